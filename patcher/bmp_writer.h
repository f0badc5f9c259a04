#pragma once

#include <cstdint>
#include <vector>

#include "rgba_picture.h"

namespace vesmar {

// The row layout of an uncompressed BMP: bits per pixel (1, 4, 8, 16, 24 or 32) and row order.
struct bmp_layout {
    int bits = 24;
    bool top_down = false;  // a negative height in the header; bottom-up otherwise
};

// Whether bits is a depth written here, uncompressed.
bool bmp_depth_supported(int bits);

// Length of an uncompressed BMP of this size and layout: fixed by them alone.
std::uint64_t bmp_length(int width, int height, const bmp_layout& layout);

// An uncompressed BMP (BITMAPINFOHEADER); 1, 4 and 8 bits take the palette picture, the others
// the truecolour one (16 bits as 5-5-5).
std::vector<std::uint8_t> write_bmp(const rgba_picture& picture, const bmp_layout& layout);
std::vector<std::uint8_t> write_bmp(const indexed_picture& picture, const bmp_layout& layout);

}  // namespace vesmar
