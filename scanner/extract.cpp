#include "extract.h"

#include <memory>
#include <mutex>

#include "image_file.h"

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

// The scan's share of processor time for decoding, and what its pictures have cost so far.
struct decoding_budget {
    std::chrono::duration<double> allowed;
    std::mutex mutex;
    std::chrono::duration<double> spent{};
};

}  // namespace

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
    return record;
}

resource_record extract_find(const find& f, bytes_view slot, const std::filesystem::path& extract_dir,
                             std::uint64_t id, const picture_codec& codec) {
    resource_record record = describe_find(f, id);
    record.status = status_valid;
    if (f.sig().kind == media_kind::picture) {
        const picture_outcome outcome = decode_find(slot, codec);
        if (outcome.decoded()) {
            const std::filesystem::path png_path = extract_dir / file_name("img_", f.offset, "png");
            write_file_atomically(png_path, outcome.png_bytes(slot));
            record.path = png_path.string();
            return record;
        }
        record.status = status_raw;
        record.why_raw = outcome.why_raw;
        const std::filesystem::path raw_path = extract_dir / file_name("raw_", f.offset, f.sig().tag);
        write_file_atomically(raw_path, slot);
        record.path = raw_path.string();
        return record;
    }
    const std::filesystem::path sound_path = extract_dir / file_name("sound_", f.offset, f.sig().tag);
    write_file_atomically(sound_path, slot);
    record.path = sound_path.string();
    return record;
}

resource_record extract_find_in_pieces(const find& f, const byte_stream& slot, const std::filesystem::path& extract_dir,
                                       std::uint64_t id) {
    resource_record record = describe_find(f, id);
    const bool picture = f.sig().kind == media_kind::picture;
    record.status = picture ? status_raw : status_valid;
    const std::filesystem::path path = extract_dir / file_name(picture ? "raw_" : "sound_", f.offset, f.sig().tag);
    write_file_atomically(path, slot);
    record.path = path.string();
    return record;
}

}  // namespace vesmar
