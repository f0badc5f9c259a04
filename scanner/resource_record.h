#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "streams.h"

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
    not_a_sound,       // a sound's magic on bytes no sound of its type starts with (a RIFF of another form)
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
    raw_reason why_raw = raw_reason::unknown;  // for a raw find, why it stayed raw, when that is known
    bool chance = false;         // its header is none a real file of its type could have: the magic by chance
    bool end_estimated = false;  // its slot is only the default length: nothing read placed its end
    std::uint32_t width = 0;   // a picture stored as PNG: its pixel size; 0 when not known
    std::uint32_t height = 0;
    // A find inside compressed streams: the streams, outermost first, and where its slot starts in
    // the bytes the innermost one decompresses to (size is the slot's length there). offset is then
    // the outermost stream's offset in the image. Empty for a find in the image's own bytes.
    stream_path streams = {};
    std::uint64_t inner_offset = 0;

    bool nested() const { return !streams.empty(); }
    // A find that is the whole file a container's member makes (a resource, a lump, framed pixels):
    // a new file goes back into the member's own layout, so its length is not the slot's to judge.
    bool member_file() const { return nested() && is_view_kind(streams.back().kind); }
    // The most bytes a new file for this find may hold: its slot's, or for a member file any.
    std::uint64_t room_for_new_file() const {
        return member_file() ? std::numeric_limits<std::uint64_t>::max() : size;
    }
    // A slot that reaches past the end of its image can never be laid over it; a nested find's
    // outermost stream must lie within it.
    bool fits_in_image() const {
        const std::uint64_t length = nested() ? streams.front().length : size;
        return offset <= image_size && length <= image_size - offset;
    }

    bool operator==(const resource_record&) const = default;
};

}  // namespace vesmar
