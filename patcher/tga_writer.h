#pragma once

#include <cstdint>
#include <vector>

#include "rgba_picture.h"
#include "tga_header.h"

namespace vesmar {

// How a TGA's pixels are laid out, as a find's header gives them: true colour of 15, 16, 24 or 32
// bits, grey of 8 or 16 (with alpha) bits, or indices of 8 or 16 bits into a map of 15, 16, 24 or
// 32-bit entries; alpha bits or none, raw or run-length encoded, from the corner its origin names,
// behind its id field.
struct tga_layout {
    tga_colour colour = tga_colour::true_colour;
    int pixel_bits = 32;
    int map_entry_bits = 24;  // colour-mapped only
    int map_length = 256;     // colour-mapped only: the most entries its map may have
    bool alpha = false;
    bool rle = false;
    bool top_down = false;
    bool right_to_left = false;
    std::vector<std::uint8_t> id;
};

// The layout of a TGA whose header read_tga_header accepts; the id field as much as the bytes hold.
tga_layout tga_layout_of(const tga_header& header, bytes_view bytes);

// Length of a raw TGA of this size and layout with colours entries in its map (none but for a
// colour-mapped one): fixed by them alone.
std::uint64_t tga_raw_length(int width, int height, const tga_layout& layout, int colours = 0);

// A true-colour or grey TGA of the picture in the layout: colours narrowed to its depth, grey
// taken as the colours' luma, alpha kept only where the layout has alpha bits.
std::vector<std::uint8_t> write_tga(const rgba_picture& picture, const tga_layout& layout);

// A colour-mapped TGA of the picture, its palette as the map, in the layout.
std::vector<std::uint8_t> write_tga(const indexed_picture& picture, const tga_layout& layout);

}  // namespace vesmar
