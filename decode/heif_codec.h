#pragma once

// libheif behind one header: HEIF pictures, AVIF's AV1 and HEIC's HEVC, decoded to pixels and
// pixels encoded as either.
#include <cstdint>
#include <optional>
#include <vector>

#include "heif_boxes.h"
#include "rgba_picture.h"
#include "signatures.h"

namespace vesmar {

// The pixels of a HEIF's primary image as libheif decodes it whole, its transformations applied
// and its alpha kept (opaque when it has none). Nothing when it does not decode, or when the size
// it declares is over decoded_picture_limit_bytes, which is refused before anything is decoded.
// Throws std::bad_alloc when the decoder ran out of memory.
std::optional<rgba_picture> decode_heif(bytes_view picture);

// A HEIF of the picture in the compression, lossy at quality (0 to 100); its alpha kept when
// with_alpha, else it is opaque.
std::vector<std::uint8_t> encode_heif_lossy(const rgba_picture& picture, heif_compression compression, int quality,
                                            bool with_alpha);
// A HEIF of exactly the picture's pixels in the compression, alpha too when with_alpha.
std::vector<std::uint8_t> encode_heif_lossless(const rgba_picture& picture, heif_compression compression,
                                               bool with_alpha);

}  // namespace vesmar
