#pragma once

// Pictures in the formats Vesmar decodes itself: WebP from libwebp's own encoder, GdkPixdata laid
// out byte by byte as GTK writes it.
#include <cstdint>
#include <string>

#include "rgba_picture.h"
#include "structures.h"
#include "webp_codec.h"

namespace own_pictures {

// Every channel moving on its own, so that a swapped or dropped channel shows; with translucent,
// alpha too, else opaque.
inline vesmar::rgba_picture sample(int width, int height, bool translucent) {
    vesmar::rgba_picture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::uint8_t* out = p.pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, out += 4) {
            out[0] = static_cast<std::uint8_t>(x * 37);
            out[1] = static_cast<std::uint8_t>(y * 29);
            out[2] = static_cast<std::uint8_t>(x * y);
            out[3] = static_cast<std::uint8_t>(translucent ? 40 + (x * 7 + y * 13) % 200 : 255);
        }
    }
    return p;
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

inline std::string webp_lossy(const vesmar::rgba_picture& p) { return text_of(vesmar::encode_webp_lossy(p, 75)); }
inline std::string webp_lossless(const vesmar::rgba_picture& p) { return text_of(vesmar::encode_webp_lossless(p)); }
// A translucent picture encoded lossy: the extended layout, VP8X, then its alpha and its bitstream.
inline std::string webp_extended(const vesmar::rgba_picture& translucent) { return webp_lossy(translucent); }

// A raw GdkPixdata of the picture, rows padded to four bytes as GTK pads them.
inline std::string gdkp_raw(const vesmar::rgba_picture& p, bool alpha) {
    const std::size_t channels = alpha ? 4 : 3;
    const std::size_t rowstride = (p.width * channels + 3) / 4 * 4;
    std::string pixels;
    for (int y = 0; y < p.height; ++y) {
        std::string row;
        for (int x = 0; x < p.width; ++x) {
            row.append(reinterpret_cast<const char*>(&p.pixels[(y * p.width + x) * 4]), channels);
        }
        pixels += row + std::string(rowstride - row.size(), '\0');
    }
    return structures::gdkp(alpha ? structures::gdkp_raw_rgba : structures::gdkp_raw_rgb,
                            static_cast<std::uint32_t>(rowstride), p.width, p.height, pixels);
}

// A 3 x 2 RGBA GdkPixdata of runs: four red pixels in a repeat, then two as they are.
inline std::string gdkp_runs() {
    return structures::gdkp(structures::gdkp_rle_rgba, 12, 3, 2,
                            std::string("\x84\xFF\x00\x00\xFF", 5) + std::string("\x02\x00\xFF\x00\x80\x00\x00\xFF\xFF", 9));
}

// The pixels gdkp_runs holds.
inline vesmar::rgba_picture gdkp_runs_pixels() {
    vesmar::rgba_picture p;
    p.width = 3;
    p.height = 2;
    p.pixels = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255};
    return p;
}

}  // namespace own_pictures
