#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "signatures.h"

class QImage;

namespace vesmar {

// The largest picture the codec decodes, in MiB of decoded pixels: a 16-bit-per-channel
// 8000x8000 picture (about 488 MiB) still decodes, a header claiming 60000x60000 fails at once.
inline constexpr int picture_allocation_limit_mib = 512;

// Qt's zlib level for PNG output goes from quality: 80 gives level 1, about 7x faster than the
// default for a 20% larger file.
inline constexpr int png_write_quality = 80;

// Decodes a picture from its bytes alone (format taken from the content) and encodes its first
// frame as PNG. Fails on anything the decoder had to guess at: a picture cut short, a damaged
// one, one over the allocation limit.
std::optional<std::vector<std::uint8_t>> qt_picture_to_png(bytes_view picture);

// The two halves of qt_picture_to_png, apart for measuring them.
bool decode_picture(bytes_view picture, QImage& first_frame);
std::optional<std::vector<std::uint8_t>> encode_png(const QImage& image);

}  // namespace vesmar
