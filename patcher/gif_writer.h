#pragma once

#include <cstdint>
#include <vector>

#include "rgba_picture.h"

namespace vesmar {

// A one-frame GIF89a of a palette picture through giflib; the first colour whose alpha is below
// half becomes the transparent one. Throws std::runtime_error on failure.
std::vector<std::uint8_t> write_gif(const indexed_picture& picture);

}  // namespace vesmar
