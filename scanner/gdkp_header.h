#pragma once

// The header of GTK's GdkPixdata: "GdkP", then five big-endian 32-bit fields (total length, type,
// rowstride, width, height), 24 bytes in all; RGB or RGBA pixels of 8-bit samples follow, raw in
// rows of rowstride bytes or run-length encoded.
#include <cstdint>
#include <optional>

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
    // Whether raw rows of rowstride bytes, the last one only as long as its pixels, fit in n bytes.
    bool raw_rows_fit(std::uint64_t n) const;
};

// The header the bytes start with, when it is of a type GTK writes: RGB or RGBA, 8-bit samples,
// raw or run-length encoded, with a width, a height, rows that hold them and some pixel data.
std::optional<gdkp_header> read_gdkp_header(bytes_view bytes);

}  // namespace vesmar
