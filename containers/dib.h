#pragma once

// Bitmaps without their file header, as Windows resources and icon files store them, turned into
// BMP files to scan and show, and back into their old place from a BMP file of the same shape.
#include <cstdint>
#include <optional>
#include <vector>

#include "signatures.h"

namespace vesmar {

// A BMP file for a DIB as a RT_BITMAP resource stores it (BITMAPINFOHEADER or a later header,
// palette, bits, BI_RGB/BI_BITFIELDS/RLE): the 14-byte file header it lacks, with bfOffBits from
// the header size, bitfield masks and colour count (biClrUsed, or 2^bits for <=8 bits). nullopt
// when the header is implausible (header size 12/40/52/56/108/124, width 1..65535, height nonzero
// |h|<=65535, planes 1, known bit count, pixels within the data unless compressed).
std::optional<std::vector<std::uint8_t>> bmp_file_for_dib(bytes_view dib);

// A BMP file for an icon or cursor image in DIB form (as in ICO files and RT_ICON/RT_CURSOR
// resources: the height is doubled and the AND mask follows the colour bits; a cursor resource
// starts with 4 bytes of hotspot): the colour part alone, with the height halved. nullopt as above.
std::optional<std::vector<std::uint8_t>> bmp_file_for_icon(bytes_view dib, bool cursor_resource);

// Back: the bytes that take the old DIB's place, made from a BMP file (uncompressed, as this
// program's BMP writer writes: BITMAPINFOHEADER, 1/4/8/16/24/32 bits, bottom-up or top-down) of
// the same width, height and bit count: the old DIB's own header kept (its fields for size,
// compression, colours), the palette written at the old palette's length (padded with zeros, or
// refused if the new one has more colours than the old holds), rows in the old DIB's row order.
// Throws std::invalid_argument with an English message saying what differs (size, depth, more
// colours) when the BMP does not match.
std::vector<std::uint8_t> dib_from_bmp_file(bytes_view bmp, bytes_view old_dib);

// The same for an icon or cursor image: the colour part replaced, the old AND mask (and a cursor
// resource's hotspot) kept; result exactly old_dib.size() long.
std::vector<std::uint8_t> icon_from_bmp_file(bytes_view bmp, bytes_view old_dib, bool cursor_resource);

}  // namespace vesmar
