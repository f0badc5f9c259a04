#include "extract.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "streams.h"

namespace vesmar {

namespace {

std::string file_name(std::string_view prefix, std::uint64_t offset, std::string_view ext) {
    std::string name(prefix);
    name += std::to_string(offset);
    name += '.';
    name += ext;
    return name;
}

// What the codec makes of a picture; any failure of its own (but a codec that cannot work at all)
// only keeps the picture raw.
picture_outcome decode_find(bytes_view slot, const picture_codec& codec) {
    try {
        return codec(slot);
    } catch (const codec_unavailable&) {
        throw;
    } catch (...) {
        return picture_outcome::raw(raw_reason::unknown);
    }
}

// The pixel size a PNG file's header gives, which the codec's PNG always has: nothing otherwise.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_pixel_size(bytes_view png) {
    constexpr std::size_t width_at = 16, height_at = 20;  // past the signature, IHDR's length and type
    if (png.size() < height_at + 4 || std::string_view(reinterpret_cast<const char*>(png.data()) + 12, 4) != "IHDR") {
        return std::nullopt;
    }
    const auto big_endian = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
               std::uint32_t{png[at + 3]};
    };
    return std::pair{big_endian(width_at), big_endian(height_at)};
}

// The scan's share of processor time for decoding, and what its pictures have cost so far.
struct decoding_budget {
    std::chrono::duration<double> allowed;
    std::mutex mutex;
    std::chrono::duration<double> spent{};
};

std::string uid_text(uid_t uid) { return "uid " + std::to_string(uid); }

bool mine_or_roots(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// The folder itself, never a link in its place; -1 with errno otherwise.
int open_folder_itself(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder a link at path names, when the link is the user's or root's. The link is read through
// a descriptor of its own, so the one whose owner was checked is the one followed. -1 with errno
// when path is no link.
int open_folder_through_link(const std::filesystem::path& path) {
    const file_descriptor link(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (link.get() < 0 || ::fstatat(link.get(), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    if (!S_ISLNK(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (!mine_or_roots(st.st_uid)) {
        throw extraction_folder_error(path.string() + " is a link that belongs to another user (" +
                                      uid_text(st.st_uid) + "); it is not followed");
    }
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) == target.size()) {
        return -1;
    }
    target.resize(static_cast<std::size_t>(n));
    const std::filesystem::path named = path.parent_path() / target;  // an absolute target replaces the folder
    return ::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A sound is whole only when its structure read whole; any other is kept raw with the reason.
// One whose header no sound of its type has is no sound of ours at all.
void set_sound_status(const find& f, resource_record& record) {
    record.status = status_raw;
    if (f.chance) {
        record.why_raw = raw_reason::not_a_sound;
        return;
    }
    switch (f.fault) {
    case structure_fault::none:
        record.status = status_valid;
        return;
    case structure_fault::cut_off:
        record.why_raw = raw_reason::cut_off;
        return;
    case structure_fault::damaged:
        record.why_raw = raw_reason::damaged;
        return;
    case structure_fault::too_long:
        record.why_raw = raw_reason::too_large;
        return;
    }
}

// How an image is named in the marker of the folder that holds its finds: the same file however
// the scan was given it, relative, absolute or through a linked folder.
std::string marker_text(const std::filesystem::path& image) {
    std::error_code failed;
    const std::filesystem::path named = std::filesystem::weakly_canonical(image, failed);
    return (failed ? std::filesystem::absolute(image, failed).lexically_normal() : named).string() + '\n';
}

// Whether name is one the other image's streams give their folders (KIND_OFFSET).
bool names_a_stream_folder(std::string_view name) {
    const std::size_t underscore = name.find('_');
    if (underscore == std::string_view::npos || !stream_kind_named(name.substr(0, underscore))) {
        return false;
    }
    const std::string_view offset = name.substr(underscore + 1);
    return !offset.empty() && offset.find_first_not_of("0123456789") == std::string_view::npos;
}

// The folder named after an image inside a folder taken by another image. An image named as a
// stream's folder would take that folder, holding only the member's folders and so no files, and
// write its finds over the stream's: it gets "_image" after its name.
std::string own_folder_name(const std::filesystem::path& image) {
    std::error_code ignored;
    const std::string name = std::filesystem::absolute(image, ignored).lexically_normal().filename().string();
    if (name.empty() || name == "." || name == ".." || name.starts_with(".vesmar-")) {
        return "image";
    }
    return names_a_stream_folder(name) ? name + "_image" : name;
}

// The marker's text, or nullopt when the folder has no marker.
std::optional<std::string> read_marker(int folder_fd, const std::filesystem::path& shown) {
    const file_descriptor fd(::openat(folder_fd, std::string(extraction_folder::marker_name).c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw extraction_folder_error(shown.string() + ": cannot read its marker: " + std::strerror(errno));
    }
    constexpr std::size_t longest_marker = 64 * 1024;
    std::string text(longest_marker, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw extraction_folder_error(shown.string() + ": cannot read its marker: " + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

}  // namespace

bool extraction_folder::holds_files() const {
    DIR* listing = ::fdopendir(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr) {
        throw extraction_folder_error(path_.string() + ": cannot list it: " + std::strerror(errno));
    }
    bool found = false;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (name.starts_with(".vesmar-") && name.ends_with(".part"))) {
            continue;
        }
        struct stat st {};
        if (::fstatat(fd_.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
            found = true;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

bool extraction_folder::take_for(const std::string& image) const {
    if (const std::optional<std::string> owner = read_marker(fd_.get(), path_)) {
        return *owner == image;
    }
    if (holds_files()) {
        return false;
    }
    // Written under a name of its own and linked into place: a link never replaces a marker
    // another scan made meanwhile, and the marker is whole whenever it is there.
    static std::atomic<std::uint64_t> counter{0};
    const std::string temporary =
        ".vesmar-marker-" + std::to_string(::getpid()) + '-' + std::to_string(counter.fetch_add(1)) + ".part";
    // A program ending at once waits for the marker to be linked and its temporary name removed.
    const temporary_write counted(path_ / temporary);
    const file_descriptor fd(
        ::openat(fd_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        throw extraction_folder_error(path_.string() + ": cannot mark it: " + std::strerror(errno));
    }
    const bool written = ::write(fd.get(), image.data(), image.size()) == static_cast<ssize_t>(image.size());
    const int saved = errno;
    const int linked = written ? ::linkat(fd_.get(), temporary.c_str(), fd_.get(),
                                          std::string(marker_name).c_str(), 0) : -1;
    const int link_error = errno;
    ::unlinkat(fd_.get(), temporary.c_str(), 0);
    if (!written) {
        throw extraction_folder_error(path_.string() + ": cannot mark it: " + std::strerror(saved));
    }
    if (linked != 0 && link_error != EEXIST) {
        throw extraction_folder_error(path_.string() + ": cannot mark it: " + std::strerror(link_error));
    }
    // Another scan may have marked it first.
    return linked == 0 || read_marker(fd_.get(), path_) == image;
}

extraction_folder extraction_folder::open_for_image(const std::filesystem::path& path,
                                                    const std::filesystem::path& image) {
    const std::string marker = marker_text(image);
    // Deeper only for images of the same name from different folders sharing one folder of finds.
    constexpr int deepest = 8;
    std::filesystem::path candidate = path;
    for (int depth = 0; depth < deepest; ++depth) {
        extraction_folder folder = open(candidate);
        if (folder.take_for(marker)) {
            return folder;
        }
        candidate /= own_folder_name(image);
    }
    throw extraction_folder_error(path.string() + ": every folder for the finds of " + image.string() +
                                  " holds another image's finds");
}

extraction_folder extraction_folder::open(const std::filesystem::path& path) {
    int fd = open_folder_itself(path);
    if (fd < 0 && errno == ENOENT) {
        std::error_code made;
        std::filesystem::create_directories(path, made);
        if (made) {
            throw extraction_folder_error(path.string() + ": cannot make the folder: " + made.message());
        }
        fd = open_folder_itself(path);
    }
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        fd = open_folder_through_link(path);
    }
    if (fd < 0) {
        throw extraction_folder_error(path.string() + ": " + std::strerror(errno));
    }
    file_descriptor folder(fd);
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) {
        throw extraction_folder_error(path.string() + ": " + std::strerror(errno));
    }
    if (!mine_or_roots(st.st_uid)) {
        throw extraction_folder_error(path.string() + " belongs to another user (" + uid_text(st.st_uid) +
                                      "); the finds are not written into it");
    }
    return extraction_folder(path, std::move(folder));
}

std::filesystem::path extraction_folder::write(const std::string& name, const byte_stream& bytes) const {
    const std::filesystem::path shown = path_ / name;
    write_file_in_folder(fd_.get(), name, bytes, shown);
    return shown;
}

std::filesystem::path extraction_folder::write(const std::string& name, bytes_view bytes) const {
    return write(name, byte_stream{bytes.size(), [bytes](const piece_sink& put) { put(bytes); }});
}

void extraction_folder::remove(const std::filesystem::path& written) const {
    ::unlinkat(fd_.get(), written.filename().c_str(), 0);
}

std::filesystem::path extraction_folder_for(const std::filesystem::path& image) {
    return image.parent_path() / extraction_folder_name;
}

std::chrono::duration<double> default_decoding_budget(std::uint64_t image_size) {
    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    return std::chrono::duration<double>(60.0 + 30.0 * static_cast<double>(image_size) / gib);
}

picture_codec within_decoding_budget(picture_codec codec, std::chrono::duration<double> budget) {
    auto shared = std::make_shared<decoding_budget>();
    shared->allowed = budget;
    return [codec = std::move(codec), shared](bytes_view picture) {
        {
            const std::lock_guard lock(shared->mutex);
            if (shared->spent >= shared->allowed) {
                return picture_outcome::raw(raw_reason::over_scan_budget);
            }
        }
        picture_outcome outcome = codec(picture);
        const std::lock_guard lock(shared->mutex);
        shared->spent += outcome.cpu;
        return outcome;
    };
}

resource_record describe_find(const find& f, std::uint64_t id) {
    const signature& sig = f.sig();
    resource_record record;
    record.id = id;
    record.type = sig.kind == media_kind::sound ? "audio" : "image";
    record.ext = sig.tag;
    record.offset = f.offset;
    record.size = f.size();
    record.chance = f.chance;
    record.end_estimated = f.end_estimated;
    return record;
}

resource_record describe_unwritten_chance_find(const find& f, std::uint64_t id) {
    resource_record record = describe_find(f, id);
    record.status = status_raw;
    record.why_raw = f.sig().kind == media_kind::sound ? raw_reason::not_a_sound : raw_reason::not_a_picture;
    return record;
}

resource_record extract_find(const find& f, bytes_view slot, const extraction_folder& folder, std::uint64_t id,
                             const picture_codec& codec) {
    resource_record record = describe_find(f, id);
    record.status = status_valid;
    if (f.sig().kind == media_kind::picture) {
        const picture_outcome outcome = decode_find(slot, codec);
        if (outcome.decoded()) {
            const bytes_view png = outcome.png_bytes(slot);
            record.path = folder.write(file_name("img_", f.offset, "png"), png).string();
            if (const auto size = png_pixel_size(png)) {
                std::tie(record.width, record.height) = *size;
            }
            return record;
        }
        record.status = status_raw;
        record.why_raw = outcome.why_raw;
        record.path = folder.write(file_name("raw_", f.offset, f.sig().tag), slot).string();
        return record;
    }
    set_sound_status(f, record);
    record.path = folder.write(file_name("sound_", f.offset, f.sig().tag), slot).string();
    return record;
}

resource_record extract_find_in_pieces(const find& f, const byte_stream& slot, const extraction_folder& folder,
                                       std::uint64_t id) {
    resource_record record = describe_find(f, id);
    const bool picture = f.sig().kind == media_kind::picture;
    if (picture) {
        record.status = status_raw;
    } else {
        set_sound_status(f, record);
    }
    record.path = folder.write(file_name(picture ? "raw_" : "sound_", f.offset, f.sig().tag), slot).string();
    return record;
}

}  // namespace vesmar
