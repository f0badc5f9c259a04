#include "extract.h"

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

// Decoding, encoding and writing the PNG are one unit: any failure in it means "store raw".
std::optional<std::filesystem::path> store_as_png(bytes_view slot, const find& f,
                                                  const std::filesystem::path& extract_dir,
                                                  const picture_codec& codec) {
    try {
        const std::optional<std::vector<std::uint8_t>> png = codec(slot);
        if (!png) {
            return std::nullopt;
        }
        std::filesystem::path path = extract_dir / file_name("img_", f.offset, "png");
        write_file_atomically(path, *png);
        return path;
    } catch (const codec_unavailable&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::filesystem::path extraction_folder_for(const std::filesystem::path& image) {
    return image.parent_path() / extraction_folder_name;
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
        if (auto png_path = store_as_png(slot, f, extract_dir, codec)) {
            record.path = png_path->string();
            return record;
        }
        record.status = status_raw;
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
