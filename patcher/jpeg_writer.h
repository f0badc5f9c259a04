#pragma once

#include <cstdint>
#include <vector>

#include "rgba_picture.h"

namespace vesmar {

// The choices of a JPEG encoder that a program reading the picture may depend on.
struct jpeg_options {
    int quality = 90;          // 1..100
    bool progressive = false;  // baseline otherwise
    bool grayscale = false;
    int luma_h = 2;            // sampling factors of the first component: 2x2 is 4:2:0, 2x1 4:2:2, 1x1 4:4:4
    int luma_v = 2;
};

// Encodes the picture (alpha ignored) as JPEG through libjpeg. Throws std::runtime_error on failure.
std::vector<std::uint8_t> write_jpeg(const rgba_picture& picture, const jpeg_options& options);

}  // namespace vesmar
