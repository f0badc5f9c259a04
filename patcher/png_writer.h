#pragma once

#include <cstdint>
#include <vector>

#include "rgba_picture.h"

namespace vesmar {

// A truecolour PNG (RGB when every pixel is opaque, RGBA otherwise) at zlib's strongest level,
// each row with the filter that suits it best.
std::vector<std::uint8_t> write_png(const rgba_picture& picture);

// A palette PNG, indices packed to the fewest bits the palette allows, with a transparency chunk
// when any colour is not opaque.
std::vector<std::uint8_t> write_png(const indexed_picture& picture);

}  // namespace vesmar
