// vesmar-patch: the window's replacement without the window, for scripts and batch work.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QCoreApplication>

#include "fit_picture.h"
#include "image_file.h"
#include "nested_replacement.h"
#include "nested_scan.h"
#include "patch_command_line.h"
#include "patch_formats.h"
#include "qt_fit.h"
#include "safe_write.h"
#include "scan.h"
#include "signatures.h"
#include "slot_patch.h"
#include "slot_replacement.h"
#include "stream_locate.h"
#include "user_error.h"
#include "views.h"

namespace {

using namespace vesmar_patch;

class failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string describe(const vesmar::find& f) { return std::to_string(f.offset) + " (" + std::string(f.sig().tag) + ")"; }

// Every find of some bytes, handed to the callback: the image's carve, or a stream content's.
using carve_of = std::function<void(const vesmar::find_callback&)>;

// The find at offset among the finds of `where`, or a failure naming the finds on either side of
// it. The offsets of the real finds after it go into later_finds, for a guessed slot's fill to
// stop at the next one.
vesmar::find find_at(const carve_of& carve, const std::string& where, std::uint64_t offset,
                     std::vector<std::uint64_t>& later_finds) {
    std::optional<vesmar::find> at, before, after;
    carve([&](const vesmar::find& f) {
        if (f.offset > offset && !f.chance) {
            later_finds.push_back(f.offset);
        }
        if (f.offset == offset) {
            at = f;
        } else if (f.offset < offset && (!before || f.offset > before->offset)) {
            before = f;
        } else if (f.offset > offset && (!after || f.offset < after->offset)) {
            after = f;
        }
    });
    if (at) {
        return *at;
    }
    std::string message = "no find at offset " + std::to_string(offset);
    if (where != "the image") {
        message += " in " + where;
    }
    if (!before && !after) {
        throw failure(message + "; " + where + " has no finds");
    }
    message += "; nearest finds:";
    for (const auto& f : {before, after}) {
        if (f) {
            message.append(" ").append(describe(*f));
        }
    }
    throw failure(message);
}

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

void refuse_longer_than_slot(std::uint64_t length, std::uint64_t slot_size) {
    if (length > slot_size) {
        throw vesmar::patch_error(vesmar::too_big_text(slot_size, length));
    }
}

// A pipe's bytes, read only as far as the slot's length and one byte more: enough to know it is
// too long without reading it all.
std::vector<std::uint8_t> bytes_of_pipe(const std::filesystem::path& file, std::uint64_t slot_size) {
    const vesmar::file_descriptor fd = vesmar::open_for_reading(file);
    constexpr std::uint64_t step = std::uint64_t{1} << 20;
    std::vector<std::uint8_t> bytes;
    std::size_t came = 0;
    while (came == bytes.size() && bytes.size() <= slot_size) {
        const std::size_t before = bytes.size();
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(before + step, slot_size + 1)));
        came = before + vesmar::read_up_to(fd.get(), std::span(bytes).subspan(before), file);
    }
    bytes.resize(came);
    refuse_longer_than_slot(bytes.size(), slot_size);
    return bytes;
}

// The bytes of a find's slot, read when a fit needs them.
using slot_reader = std::function<std::vector<std::uint8_t>()>;

// The picture fitted to the find (its slot's bytes read by read_slot), and a line saying what it became.
// room: the most bytes the fitted picture may take, the slot's unless told.
std::vector<std::uint8_t> fitted_bytes(const command_line& cl, const vesmar::find& f, const slot_reader& read_slot,
                                       std::string& what, std::optional<std::uint64_t> room = std::nullopt) {
    if (f.sig().kind != vesmar::media_kind::picture) {
        throw failure("the find at " + std::to_string(f.offset) + " is a sound; only pictures are fitted");
    }
    // A slot longer than a decoder takes cannot decode whole; nor is it read into memory.
    const bool within_decoder = f.size() <= vesmar::sweep_settings{}.largest_slot_held;
    const auto target = within_decoder ? vesmar::target_of_decoded_find(f.sig().tag, read_slot()) : std::nullopt;
    if (!target) {
        throw failure("the find at " + std::to_string(f.offset) + " does not decode as a whole picture, so its pixel size is unknown");
    }
    vesmar::fitted_picture fitted = vesmar::fit_picture_file(cl.file, *target, room.value_or(f.size()), cl.keep_aspect);
    what = std::string(f.sig().tag) + " " + size_text(target->width, target->height);
    if (fitted.quality > 0) {
        what += " quality " + std::to_string(fitted.quality);
    }
    if (fitted.colours > 0) {
        what += " " + std::to_string(fitted.colours) + " colours";
    }
    if (fitted.quality == 0 && fitted.colours == 0) {
        what += " lossless";
    }
    return std::move(fitted.bytes);
}

// The slot's replacement, and a line saying what is laid over it. FILE as it is stays on its disk
// and is read in pieces as it is laid, once its length is known to fit; the bytes of a fitted
// picture or of a pipe are held in `held`.
void make_replacement(const command_line& cl, const vesmar::find& f, std::optional<vesmar::slot_replacement>& replacement,
                      std::vector<std::uint8_t>& held, std::string& what) {
    if (cl.fit) {
        held = fitted_bytes(cl, f, [&] { return vesmar::read_file_part(cl.image, f.offset, f.size()); }, what);
        replacement.emplace(cl.image, f.offset, f.size(), held);
        return;
    }
    what = cl.file.string() + " as it is";
    if (vesmar::is_special_file(cl.file)) {
        held = bytes_of_pipe(cl.file, f.size());
        replacement.emplace(cl.image, f.offset, f.size(), held);
        return;
    }
    vesmar::file_bytes file(cl.file);
    refuse_longer_than_slot(file.size(), f.size());
    replacement.emplace(cl.image, f.offset, f.size(), std::move(file));
}

void write_output(const std::filesystem::path& out, const vesmar::byte_stream& bytes) {
    vesmar::write_file_atomically(out, bytes, vesmar::durability::synced);
}

void write_output(const std::filesystem::path& out, std::span<const std::uint8_t> bytes) {
    vesmar::write_file_atomically(out, bytes, vesmar::durability::synced);
}

// Stops the slot's zero fill where another find starts, as the window does by default, and says so.
void spare_the_next_find(vesmar::slot_replacement& replacement, const vesmar::find& f,
                         const std::vector<std::uint64_t>& later_finds) {
    if (vesmar::slot_is_the_finds_own(f.chance, f.end_estimated)) {
        return;
    }
    const std::optional<std::uint64_t> next =
        vesmar::first_find_in_fill(f.offset, f.size(), replacement.new_size(), later_finds);
    if (!next) {
        return;
    }
    replacement.end_fill_at(*next);
    std::cerr << "vesmar-patch: the zero fill stops at offset " << *next << ", where another find starts; the last "
              << f.end - *next << " bytes of the slot are left as they are\n";
}

// Writes what OUT is to hold, the patched copy or a patch, and gives the words that say which.
template <typename replacement_type>
std::string write_result(const command_line& cl, const replacement_type& replacement) {
    if (cl.format == output_kind::image) {
        write_output(cl.out, replacement.patched_image());
        return "";
    }
    const std::vector<std::uint8_t> patch = cl.format == output_kind::bps ? replacement.bps_patch() : replacement.ips_patch();
    write_output(cl.out, patch);
    return std::string(cl.format == output_kind::bps ? " as a BPS patch of " : " as an IPS patch of ") +
           std::to_string(patch.size()) + " bytes";
}

void run_replacement(const command_line& cl) {
    // Knowing the slot at the offset takes every find before it: the carve sweeps the file.
    std::vector<std::uint64_t> later_finds;
    const vesmar::find f = find_at([&](const vesmar::find_callback& on_find) { vesmar::carve_file(cl.image, on_find); },
                                   "the image", cl.offset, later_finds);
    std::string what;
    std::vector<std::uint8_t> held;
    std::optional<vesmar::slot_replacement> replacement;
    make_replacement(cl, f, replacement, held, what);
    spare_the_next_find(*replacement, f, later_finds);
    const std::string written = write_result(cl, *replacement);
    std::cout << what << ": " << replacement->new_size() << " of " << f.size() << " bytes of the slot at " << f.offset
              << " -> " << cl.out.string() << written << '\n';
}

std::string stream_named(const vesmar::stream_step& step) { return "the " + vesmar::stream_in_words(step); }

// A slot inside streams, as the command line names it: the streams, outermost first, what each
// opened to, and where the slot lies in the innermost one's content.
struct nested_slot {
    vesmar::stream_path streams;
    std::vector<std::vector<std::uint8_t>> contents;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::optional<vesmar::find> find;  // the find at the slot, when one is named or needed
    std::string where;                 // the streams in words, outermost first
};

// The outermost stream or member the command line names, opened: a zip member, else a resource or
// lump, of that name; the pixels --raw frames; the stream at OFFSET.
std::optional<vesmar::located_stream> outermost_named(const command_line& cl) {
    if (cl.member) {
        if (auto zip_member = vesmar::image_member_named(cl.image, *cl.member)) {
            return zip_member;
        }
        return vesmar::image_view_member_named(cl.image, *cl.member);
    }
    if (cl.raw) {
        return vesmar::image_framed_member(cl.image, vesmar::raw_view_step(cl.offset, *cl.raw));
    }
    return vesmar::image_stream_at(cl.image, cl.offset);
}

// The streams OFFSET/MID/.../INNER or --member NAME [INNER] name, opened, and the slot: the find at
// INNER, or without INNER the whole member.
nested_slot locate_nested_slot(const command_line& cl) {
    std::optional<vesmar::located_stream> outer = outermost_named(cl);
    if (!outer) {
        throw failure(cl.member ? "no zip member, resource, icon file image or lump named " + in_quotes(*cl.member) + " opens in the image"
                      : cl.raw  ? "the pixels framed at " + std::to_string(cl.offset) + " lie past the image's end"
                                : "no stream opens at offset " + std::to_string(cl.offset) +
                                      " (a zip member, gzip, xz, zlib or LZMA alone stream)");
    }
    nested_slot slot{{outer->step}, {}, 0, 0, std::nullopt, stream_named(outer->step)};
    slot.contents.push_back(std::move(outer->content));
    // Every offset before the last names a stream within the content above it.
    for (std::size_t i = 0; i + 1 < cl.inner.size(); ++i) {
        const std::uint64_t at = cl.inner[i];
        const std::span<const std::uint8_t> above(slot.contents.back());
        auto inner = at < above.size() ? vesmar::stream_here(above.subspan(at), at) : std::nullopt;
        if (!inner) {
            throw failure("no stream opens at offset " + std::to_string(at) + " in " + slot.where);
        }
        slot.streams.push_back(inner->step);
        slot.contents.push_back(std::move(inner->content));
        slot.where = stream_named(inner->step) + " in " + slot.where;
    }
    const std::span<const std::uint8_t> content(slot.contents.back());
    const bool whole_member = cl.inner.empty();
    if (whole_member && !cl.fit) {
        slot.size = content.size();
        return slot;
    }
    // A fitted picture takes the find's own format: the member's is the find at its start.
    std::vector<std::uint64_t> later_finds;
    const std::string& member = slot.streams.back().member;
    slot.find = find_at(
        [&](const vesmar::find_callback& on_find) {
            vesmar::carve_member(content, member, on_find, vesmar::end_rules::structural);
        },
        slot.where, whole_member ? 0 : cl.inner.back(), later_finds);
    slot.offset = slot.find->offset;
    slot.size = whole_member ? content.size() : slot.find->size();
    if (slot.find->end > content.size()) {
        throw failure("the find at " + std::to_string(slot.offset) + " runs past the end of " + slot.where);
    }
    return slot;
}

// The bytes to lay over a nested slot, held: the rebuilt streams need all of them at once.
// A member file (a resource, lump or framed pixels given a header) is made back into the member's own
// layout, which alone says whether a new file fits: one of any length a stream may hold is taken.
// Whether the slot is a whole file a container's member made (a resource, lump or framed pixels
// given a header), which the new file replaces by being made back into the member's layout.
bool member_file(const nested_slot& slot) {
    return vesmar::is_view_kind(slot.streams.back().kind) && slot.offset == 0 && slot.size == slot.contents.back().size();
}

std::vector<std::uint8_t> new_bytes_for(const command_line& cl, const nested_slot& slot, std::string& what) {
    const std::uint64_t room = member_file(slot) ? vesmar::stream_content_limit : slot.size;
    if (cl.fit) {
        const auto from = slot.contents.back().begin() + static_cast<std::ptrdiff_t>(slot.offset);
        return fitted_bytes(cl, *slot.find, [&] { return std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(slot.size)); }, what, room);
    }
    what = cl.file.string() + " as it is";
    if (vesmar::is_special_file(cl.file)) {
        return bytes_of_pipe(cl.file, room);
    }
    refuse_longer_than_slot(vesmar::file_bytes(cl.file).size(), room);
    const vesmar::byte_buffer file = vesmar::read_whole_file(cl.file);
    return {file.bytes().begin(), file.bytes().end()};
}

void run_nested_replacement(const command_line& cl) {
    nested_slot slot = locate_nested_slot(cl);
    std::string what;
    const std::vector<std::uint8_t> bytes = new_bytes_for(cl, slot, what);
    const bool made_into_member = member_file(slot);  // before the contents move into the replacement
    const vesmar::nested_replacement replacement(cl.image, slot.streams, std::move(slot.contents), slot.offset,
                                                 slot.size, bytes);
    if (slot.streams.front().kind == vesmar::stream_kind::zip && !replacement.directory_mended()) {
        std::cerr << "vesmar-patch: no central directory after the member names it; only the member itself is "
                     "mended\n";
    }
    const std::string written = write_result(cl, replacement);
    if (made_into_member) {
        std::cout << what << ": " << replacement.new_size() << " bytes, made into " << slot.where
                  << " in its own layout within its " << replacement.room() << " bytes -> ";
    } else {
        std::cout << what << ": " << replacement.new_size() << " of " << slot.size << " bytes of the slot at "
                  << slot.offset << " in " << slot.where << ", rebuilt within its " << replacement.room() << " bytes -> ";
    }
    std::cout << cl.out.string() << written << '\n';
}

// Refuses a result larger than the room left on the disk OUT goes to, before a byte is written: a
// save writes it whole beside OUT first. A pipe or a device takes the bytes as they come.
void refuse_without_room(const std::filesystem::path& out, std::uint64_t size) {
    std::error_code error;
    const auto status = std::filesystem::status(out, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return;
    }
    const std::filesystem::path folder = std::filesystem::weakly_canonical(std::filesystem::absolute(out)).parent_path();
    const std::filesystem::space_info room = std::filesystem::space(folder, error);
    if (!error && size > room.available) {
        throw failure("the result is " + std::to_string(size) + " bytes; " + folder.string() + " has room for " +
                      std::to_string(room.available));
    }
}

void run_apply(const command_line& cl) {
    const vesmar::byte_buffer patch = vesmar::read_whole_file(cl.file);
    const vesmar::byte_buffer image = vesmar::read_whole_file(cl.image);
    const vesmar::byte_stream result = vesmar::apply_patch_in_pieces(patch.bytes(), image.bytes());
    refuse_without_room(cl.out, result.size);
    write_output(cl.out, result);
    std::cout << "applied " << cl.file.string() << " to " << cl.image.string() << ": " << result.size
              << " bytes -> " << cl.out.string() << '\n';
}

// Why this command line would go wrong before anything is read; nothing when it may run.
std::optional<std::string> refusal(const command_line& cl) {
    if (!cl.apply && cl.format != output_kind::image && vesmar::same_file(cl.out, cl.image)) {
        return "-o " + cl.out.string() + " is the image itself; the patch would replace it";
    }
    return std::nullopt;
}

// A reason on one line, whatever line breaks a name in it holds.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Asking for help or the version is answered whatever else the line holds, as vesmar-scan does.
    for (int i = 1; i < argc; ++i) {
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        if (help || std::strcmp(argv[i], "--version") == 0) {
            std::fputs(help ? usage : "vesmar-patch " VESMAR_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    const auto parsed = parse(argc, argv);
    if (const auto* error = std::get_if<command_line_error>(&parsed)) {
        std::cerr << "vesmar-patch: " << error->reason << "\nTry 'vesmar-patch --help' for the usage.\n";
        return 2;
    }
    const auto* cl = &std::get<command_line>(parsed);
    if (const std::optional<std::string> why = refusal(*cl)) {
        std::cerr << "vesmar-patch: " << *why << '\n';
        return 2;
    }
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);  // lets Qt find its image format plugins
    try {
        if (cl->apply) {
            run_apply(*cl);
        } else if (cl->member || cl->raw || !cl->inner.empty()) {
            run_nested_replacement(*cl);
        } else {
            run_replacement(*cl);
        }
    } catch (const vesmar::user_error& e) {
        // what() is the window's Hebrew; this program speaks English.
        std::cerr << "vesmar-patch: " << one_line(e.english()) << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "vesmar-patch: " << one_line(e.what()) << '\n';
        return 1;
    }
    std::fflush(stdout);
    return std::ferror(stdout) ? 1 : 0;
}
