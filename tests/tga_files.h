#pragma once

// TGA files laid out byte by byte: the 18-byte header, then whatever id, colour map and pixel
// bytes a test gives, and a TGA 2.0 footer.
#include <cstdint>
#include <string>

#include "structures.h"

namespace tga_files {

struct header_fields {
    std::uint8_t image_type = 2;
    std::uint8_t pixel_bits = 24;
    std::uint16_t width = 2;
    std::uint16_t height = 2;
    std::uint8_t descriptor = 0;
    std::uint8_t colour_map_type = 0;
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;
    std::uint8_t map_entry_bits = 0;
    std::string id = {};
};

inline std::string header(const header_fields& h) {
    return std::string(1, static_cast<char>(h.id.size())) + static_cast<char>(h.colour_map_type) +
           static_cast<char>(h.image_type) + structures::le16(h.map_first) + structures::le16(h.map_length) +
           static_cast<char>(h.map_entry_bits) + structures::le16(0) + structures::le16(0) + structures::le16(h.width) +
           structures::le16(h.height) + static_cast<char>(h.pixel_bits) + static_cast<char>(h.descriptor) + h.id;
}

// A TGA 2.0 footer naming its extension and developer areas (0: none).
inline std::string footer(std::uint32_t extension = 0, std::uint32_t developer = 0) {
    return structures::le32(extension) + structures::le32(developer) + std::string("TRUEVISION-XFILE.\0", 18);
}

// An extension area of the length TGA 2.0 gives it, its size field first.
inline std::string extension_area() { return structures::le16(495) + std::string(493, '\0'); }

inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

}  // namespace tga_files
