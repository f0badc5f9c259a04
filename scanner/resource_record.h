#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vesmar {

inline constexpr std::string_view status_valid = "תקין";
inline constexpr std::string_view status_raw = "RAW (לא נתמך)";

// One find as the rest of the program sees it: where its slot lies and which file holds it.
struct resource_record {
    std::uint64_t id = 0;      // number of the find within its scan, across all passes
    std::string type;          // "image" or "audio"
    std::string ext;           // the signature's tag, lower case
    std::uint64_t offset = 0;  // first magic byte, from the start of the image
    std::uint64_t size = 0;    // slot length, not cut at the end of the image
    std::string path;          // the extracted file
    std::string status;        // status_valid or status_raw
    std::filesystem::path image;   // the image the find was made in, as the scan was given it
    std::uint64_t image_size = 0;  // that image's length when it was scanned

    // A slot that reaches past the end of its image can never be laid over it.
    bool fits_in_image() const { return offset <= image_size && size <= image_size - offset; }

    bool operator==(const resource_record&) const = default;
};

}  // namespace vesmar
