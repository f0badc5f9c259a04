#pragma once

#include <cstdint>
#include <vector>

namespace vesmar {

// Pixels as four bytes each (red, green, blue, alpha), rows top to bottom without padding.
struct rgba_picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    bool opaque() const {
        for (std::size_t i = 3; i < pixels.size(); i += 4) {
            if (pixels[i] != 0xFF) {
                return false;
            }
        }
        return true;
    }
};

// A picture of at most 256 colours: one palette index per pixel, rows without padding.
struct indexed_picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> palette;  // four bytes (RGBA) per colour
    std::vector<std::uint8_t> indices;

    int colours() const { return static_cast<int>(palette.size() / 4); }
};

}  // namespace vesmar
