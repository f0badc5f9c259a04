#pragma once

// GTK's GdkPixdata: a 24-byte big-endian header, then RGB or RGBA pixels of 8-bit samples, raw in
// rows of rowstride bytes or run-length encoded.
#include <cstdint>
#include <optional>

#include "rgba_picture.h"
#include "signatures.h"

namespace vesmar {

inline constexpr std::uint64_t gdkp_header_length = 24;

inline constexpr std::uint32_t gdkp_colour_rgb = 0x01;
inline constexpr std::uint32_t gdkp_colour_rgba = 0x02;
inline constexpr std::uint32_t gdkp_sample_width_8 = 0x010000;
inline constexpr std::uint32_t gdkp_encoding_raw = 0x01000000;
inline constexpr std::uint32_t gdkp_encoding_rle = 0x02000000;

struct gdkp_header {
    std::uint32_t length = 0;  // header and pixel data together
    std::uint32_t type = 0;
    std::uint32_t rowstride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool alpha() const { return (type & 0xFF) == gdkp_colour_rgba; }
    bool rle() const { return (type & 0x0F000000) == gdkp_encoding_rle; }
    std::uint64_t channels() const { return alpha() ? 4 : 3; }
};

// The header of the GdkPixdata bytes start with, when it is of a type GTK writes: RGB or RGBA,
// 8-bit samples, raw or run-length encoded, with a width, a height and rows that hold them.
std::optional<gdkp_header> read_gdkp_header(bytes_view bytes);

// Whether a run-length stream gives exactly pixel_count pixels of the header's channels before the
// end of the bytes: a run past the last pixel or a stream that stops short fails.
bool gdkp_runs_fill_exactly(const gdkp_header& header, bytes_view stream, std::uint64_t pixel_count);

// The pixels of a GdkPixdata whose header read_gdkp_header accepts and whose data, within its
// length and the bytes, gives every pixel exactly; nothing otherwise. RGB pixels come out opaque.
// Throws std::bad_alloc when the pixels do not fit in memory.
std::optional<rgba_picture> decode_gdkp(bytes_view bytes);

}  // namespace vesmar
