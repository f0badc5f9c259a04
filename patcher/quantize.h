#pragma once

#include "rgba_picture.h"

namespace vesmar {

// Reduces a picture to at most max_colours colours (2..256) with dithering, through libimagequant.
// Throws std::runtime_error when the library fails.
indexed_picture quantize(const rgba_picture& picture, int max_colours);

}  // namespace vesmar
