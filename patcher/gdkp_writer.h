#pragma once

#include <cstdint>
#include <vector>

#include "rgba_picture.h"

namespace vesmar {

// How a GdkPixdata's pixels are laid out: with or without alpha, raw or run-length encoded.
struct gdkp_layout {
    bool alpha = true;
    bool rle = false;
};

// Length of a raw GdkPixdata of this size and layout, rows without padding: fixed by them alone.
std::uint64_t gdkp_raw_length(int width, int height, const gdkp_layout& layout);

// A GdkPixdata of the picture in the layout, rows without padding; without alpha its alpha is
// dropped, the pixels taken as they are.
std::vector<std::uint8_t> write_gdkp(const rgba_picture& picture, const gdkp_layout& layout);

}  // namespace vesmar
