#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vesmar {

inline constexpr std::string_view status_valid = "תקין";
inline constexpr std::string_view status_raw = "RAW (לא נתמך)";

// Why a picture stayed raw.
enum class raw_reason {
    unknown,
    cut_off,           // its structure runs on past the bytes of its slot
    damaged,           // its structure is broken, or the decoder found fault with it
    too_large,         // it claims more pixels than a find may cost
    not_a_picture,     // no picture format starts with its bytes
    over_budget,       // decoding it took more processor time or memory than a find of its size may
    helper_lost,       // the process decoding it crashed, stalled or was killed, also when tried again
    over_scan_budget,  // the scan had spent its time for decoding before it came to this picture
};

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
    raw_reason why_raw = raw_reason::unknown;  // for a raw picture, why the codec kept it raw, when it said
    bool chance = false;  // the find's header is not one a real file of its type could have

    // A slot that reaches past the end of its image can never be laid over it.
    bool fits_in_image() const { return offset <= image_size && size <= image_size - offset; }

    bool operator==(const resource_record&) const = default;
};

}  // namespace vesmar
