#pragma once

// libwebp behind one header: WebP pictures decoded to pixels and pixels encoded as WebP.
#include <cstdint>
#include <optional>
#include <vector>

#include "rgba_picture.h"
#include "signatures.h"

namespace vesmar {

// The pixels of a WebP that libwebp decodes whole: a still picture, or an animation's first frame
// as shown on its canvas once every one of its frames has decoded. Nothing when any fails. Throws
// std::bad_alloc when the decoder ran out of memory.
std::optional<rgba_picture> decode_webp(bytes_view picture);

// A still WebP of the picture: lossy at quality (0 to 100), keeping its alpha.
std::vector<std::uint8_t> encode_webp_lossy(const rgba_picture& picture, int quality);
// A still WebP of exactly the picture's pixels.
std::vector<std::uint8_t> encode_webp_lossless(const rgba_picture& picture);

}  // namespace vesmar
