#pragma once

// HEIF pictures for the tests, made by libheif's own encoders through heif_codec.h, and the few
// changes to their boxes the tests make.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "heif_codec.h"
#include "rgba_picture.h"

namespace own_heif {

// Gentle gradients in every channel, which a lossy encoder keeps close; with translucent, alpha
// falling from left to right, else opaque.
inline vesmar::rgba_picture smooth(int width, int height, bool translucent) {
    vesmar::rgba_picture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.pixels.insert(p.pixels.end(),
                            {static_cast<std::uint8_t>(40 + x * 160 / width), static_cast<std::uint8_t>(200 - y * 150 / height),
                             static_cast<std::uint8_t>(60 + (x + y) * 100 / (width + height)),
                             static_cast<std::uint8_t>(translucent ? 250 - x * 200 / width : 255)});
        }
    }
    return p;
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Alpha kept where the picture has any.
inline std::string avif_lossy(const vesmar::rgba_picture& p) {
    return text_of(vesmar::encode_heif_lossy(p, vesmar::heif_compression::av1, 75, !p.opaque()));
}
inline std::string avif_lossless(const vesmar::rgba_picture& p) {
    return text_of(vesmar::encode_heif_lossless(p, vesmar::heif_compression::av1, !p.opaque()));
}
inline std::string heic_lossy(const vesmar::rgba_picture& p) {
    return text_of(vesmar::encode_heif_lossy(p, vesmar::heif_compression::hevc, 75, !p.opaque()));
}
inline std::string heic_lossless(const vesmar::rgba_picture& p) {
    return text_of(vesmar::encode_heif_lossless(p, vesmar::heif_compression::hevc, !p.opaque()));
}

inline std::size_t find_type(const std::vector<std::uint8_t>& bytes, const char* type) {
    return std::search(bytes.begin(), bytes.end(), type, type + 4) - bytes.begin();
}

// The length of the media data box libheif writes last: the coded pictures, after every other box.
inline std::size_t coded_data_length(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() - (find_type(bytes, "mdat") - 4);
}

// The file with every spatial extent it declares (the picture's, its alpha's) changed to width x
// height; the coded data stays as it was.
inline std::vector<std::uint8_t> with_extent(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
    const std::uint8_t extent[8] = {static_cast<std::uint8_t>(width >> 24),  static_cast<std::uint8_t>(width >> 16),
                                    static_cast<std::uint8_t>(width >> 8),   static_cast<std::uint8_t>(width),
                                    static_cast<std::uint8_t>(height >> 24), static_cast<std::uint8_t>(height >> 16),
                                    static_cast<std::uint8_t>(height >> 8),  static_cast<std::uint8_t>(height)};
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), "ispe", "ispe" + 4)) != bytes.end(); at += 4) {
        std::memcpy(&*(at + 8), extent, sizeof extent);  // past the type and the full box's version and flags
    }
    return bytes;
}

}  // namespace own_heif
