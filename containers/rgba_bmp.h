#pragma once

// RGBA pixels as a BMP file and back: the file form that formats without a file header of their
// own (WAD pictures and flats among them) are shown and taken back in.
#include <cstdint>
#include <optional>
#include <vector>

#include "signatures.h"
#include "wad.h"

namespace vesmar {

// A 32-bit bottom-up BMP whose alpha readers keep: a BITMAPV4HEADER with BI_BITFIELDS masks for
// red, green, blue and alpha. rgba holds width * height * 4 bytes, rows top to bottom; throws
// std::invalid_argument when it does not, or when a side is not 1..32768.
std::vector<std::uint8_t> bmp_file_for_rgba(int width, int height, bytes_view rgba);

// The pixels of an uncompressed BMP of 8 (palette), 24 or 32 bits (BI_RGB or BI_BITFIELDS), in
// either row order; left/top are zero. A 32-bit BI_RGB file's fourth bytes are its alpha unless all
// of them are zero (then it is opaque). nullopt for anything else or anything broken.
std::optional<wad_picture> rgba_of_bmp_file(bytes_view bmp);

}  // namespace vesmar
