#pragma once

// Truevision TGA decoded: colour-mapped, true-colour and grey pixels, raw or in run-length
// packets, from any of the four corners, every read bounded.
#include <cstdint>
#include <optional>

#include "rgba_picture.h"
#include "tga_header.h"

namespace vesmar {

// Whether the picture's colour map and pixels (all its packets, for a run-length one) lie within
// the bytes.
bool tga_pixels_held(const tga_header& header, bytes_view bytes);

// The pixels of a TGA whose header read_tga_header accepts, whose colour map and pixels lie within
// the bytes and whose indices all name entries of its map; nothing otherwise, and nothing for a
// picture over decoded_picture_limit_bytes as RGBA, refused before anything is allocated. Alpha
// comes from the bits the descriptor counts as alpha; without them every pixel is opaque. Throws
// std::bad_alloc when the pixels do not fit in memory.
std::optional<rgba_picture> decode_tga(bytes_view bytes);

}  // namespace vesmar
