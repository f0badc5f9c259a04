#pragma once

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

// Turns a picture's bytes into the bytes of a PNG file, or gives nothing when the picture is not
// whole and decodable. It sees only the find's bytes.
using picture_codec = std::function<std::optional<std::vector<std::uint8_t>>(bytes_view picture)>;

// Thrown by a codec that cannot work at all (its decoder does not start): it ends the scan, where
// any other codec failure only keeps that one find raw.
class codec_unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder beside the image that receives its finds.
std::filesystem::path extraction_folder_for(const std::filesystem::path& image);

// Writes one find into extract_dir and describes it. Pictures go through the codec and fall back
// to their raw bytes on any failure; sounds are written raw. A failed raw write throws.
resource_record extract_find(const find& f, bytes_view slot, const std::filesystem::path& extract_dir,
                             std::uint64_t id, const picture_codec& codec);

// Writes a find whose slot is too large to hold and to decode, raw, its bytes coming in pieces.
resource_record extract_find_in_pieces(const find& f, const byte_stream& slot, const std::filesystem::path& extract_dir,
                                       std::uint64_t id);

// The record of a find that was carved but not extracted: no path, no status.
resource_record describe_find(const find& f, std::uint64_t id);

}  // namespace vesmar
