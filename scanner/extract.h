#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "resource_record.h"
#include "safe_write.h"
#include "signatures.h"

namespace vesmar {

inline constexpr std::string_view extraction_folder_name = "Full_Extraction";

// What a codec made of one picture: the bytes of its PNG file, or why it has none.
struct picture_outcome {
    std::optional<std::vector<std::uint8_t>> png;  // the picture written anew as PNG
    bool own_png = false;  // it decoded whole and is a PNG already: its own bytes are the file, uncopied
    raw_reason why_raw = raw_reason::unknown;  // why there is no PNG, when the codec can tell
    std::chrono::duration<double> cpu{};  // the processor time decoding it took

    picture_outcome(std::optional<std::vector<std::uint8_t>> png = std::nullopt) : png(std::move(png)) {}
    picture_outcome(std::nullopt_t) {}
    static picture_outcome raw(raw_reason why) {
        picture_outcome outcome;
        outcome.why_raw = why;
        return outcome;
    }

    bool decoded() const { return png.has_value() || own_png; }
    // The PNG file's bytes for this picture: the new ones, or the picture's own.
    bytes_view png_bytes(bytes_view picture) const { return png ? bytes_view(*png) : picture; }
};

// Turns a picture's bytes into the bytes of a PNG file, or says why it gives none when the picture
// is not whole and decodable. It sees only the find's bytes.
using picture_codec = std::function<picture_outcome(bytes_view picture)>;

// Thrown by a codec that cannot work at all (its decoder does not start): it ends the scan, where
// any other codec failure only keeps that one find raw.
class codec_unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The processor time a scan may spend decoding the pictures of an image of this length by default:
// a minute, and half a minute more for each GiB.
std::chrono::duration<double> default_decoding_budget(std::uint64_t image_size);

// The codec held to a scan's budget of decoding time: once its pictures have cost that much, every
// later one stays raw (raw_reason::over_scan_budget) without being decoded. Copies share the budget.
picture_codec within_decoding_budget(picture_codec codec, std::chrono::duration<double> budget);

// The folder beside the image that receives its finds.
std::filesystem::path extraction_folder_for(const std::filesystem::path& image);

// Writes one find into extract_dir and describes it. Pictures go through the codec and are written
// raw, with the codec's reason, when it gives no PNG; sounds are written raw. A failed write throws,
// the PNG's as much as a raw one's: a picture that decoded is never passed off as raw.
resource_record extract_find(const find& f, bytes_view slot, const std::filesystem::path& extract_dir,
                             std::uint64_t id, const picture_codec& codec);

// Writes a find whose slot is too large to hold and to decode, raw, its bytes coming in pieces.
resource_record extract_find_in_pieces(const find& f, const byte_stream& slot, const std::filesystem::path& extract_dir,
                                       std::uint64_t id);

// The record of a find that was carved but not extracted: no path, no status.
resource_record describe_find(const find& f, std::uint64_t id);

}  // namespace vesmar
