#include "tga_header.h"

namespace vesmar {

namespace {

std::uint16_t le16_at(bytes_view b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

bool colour_depth(unsigned bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// The bits of a stored colour of this depth left over from its red, green and blue: the most that
// may be alpha.
unsigned spare_bits(unsigned bits) { return bits == 32 ? 8 : bits == 16 ? 1 : 0; }

bool depth_of_type(const tga_header& h) {
    switch (h.colour()) {
        case tga_colour::mapped: return h.pixel_bits == 8 || h.pixel_bits == 16;
        case tga_colour::true_colour: return colour_depth(h.pixel_bits);
        case tga_colour::grey: return h.pixel_bits == 8 || h.pixel_bits == 16;
    }
    return false;
}

// A colour-mapped picture names its map; a grey one has none; a true-colour one may carry one
// it does not use. No map leaves its fields clear but for an entry depth some writers fill in.
bool map_fits_type(const tga_header& h) {
    if (h.colour_map_type == 0) {
        return h.colour() != tga_colour::mapped && h.map_first == 0 && h.map_length == 0 &&
               (h.map_entry_bits == 0 || colour_depth(h.map_entry_bits));
    }
    return h.colour() != tga_colour::grey && h.map_length > 0 && colour_depth(h.map_entry_bits) &&
           std::uint32_t{h.map_first} + h.map_length <= 65536;
}

bool alpha_bits_held(const tga_header& h) {
    unsigned spare = 0;
    switch (h.colour()) {
        case tga_colour::mapped: spare = spare_bits(h.map_entry_bits); break;
        case tga_colour::true_colour: spare = spare_bits(h.pixel_bits); break;
        case tga_colour::grey: spare = h.pixel_bits == 16 ? 8 : 0; break;
    }
    return h.alpha_bits() == 0 || h.alpha_bits() == spare;
}

}  // namespace

std::optional<tga_header> read_tga_header(bytes_view bytes) {
    if (bytes.size() < tga_header_length) {
        return std::nullopt;
    }
    tga_header h;
    h.id_length = bytes[0];
    h.colour_map_type = bytes[1];
    h.image_type = bytes[2];
    h.map_first = le16_at(bytes, 3);
    h.map_length = le16_at(bytes, 5);
    h.map_entry_bits = bytes[7];
    h.width = le16_at(bytes, 12);
    h.height = le16_at(bytes, 14);
    h.pixel_bits = bytes[16];
    h.descriptor = bytes[17];
    const unsigned kind = h.image_type & ~unsigned{tga_rle_type_bit};
    const bool known_type = kind >= 1 && kind <= 3 && (h.image_type & ~unsigned{tga_rle_type_bit | 7}) == 0;
    const bool reserved_clear = (h.descriptor & 0xC0) == 0;
    if (h.colour_map_type > 1 || !known_type || !reserved_clear || h.width == 0 || h.height == 0 || !depth_of_type(h) ||
        !map_fits_type(h) || !alpha_bits_held(h)) {
        return std::nullopt;
    }
    return h;
}

}  // namespace vesmar
