#pragma once

// The header of a Truevision TGA picture: 18 bytes (id length, colour-map type, image type, the
// colour map's first entry, length and entry depth, the origin, width, height, pixel depth and the
// descriptor), then the id field, the colour map and the pixels, raw or in run-length packets. A
// TGA 2.0 file ends with a footer naming its extension and developer areas.
#include <cstdint>
#include <optional>

#include "signatures.h"

namespace vesmar {

inline constexpr std::uint64_t tga_header_length = 18;
inline constexpr std::uint64_t tga_footer_length = 26;
inline constexpr std::string_view tga_footer_signature{"TRUEVISION-XFILE.\0", 18};

// The image types a TGA writer makes: colour-mapped, true colour and grey, raw or run-length encoded.
enum class tga_colour : std::uint8_t { mapped = 1, true_colour = 2, grey = 3 };
inline constexpr std::uint8_t tga_rle_type_bit = 8;

// The descriptor's bits: how many bits of each pixel are alpha, and where its first pixel lies.
inline constexpr std::uint8_t tga_alpha_bits_mask = 0x0F;
inline constexpr std::uint8_t tga_right_to_left = 0x10;
inline constexpr std::uint8_t tga_top_down = 0x20;

struct tga_header {
    std::uint8_t id_length = 0;
    std::uint8_t colour_map_type = 0;
    std::uint8_t image_type = 0;
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;
    std::uint8_t map_entry_bits = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t pixel_bits = 0;
    std::uint8_t descriptor = 0;

    tga_colour colour() const { return static_cast<tga_colour>(image_type & 7); }
    bool rle() const { return (image_type & tga_rle_type_bit) != 0; }
    unsigned alpha_bits() const { return descriptor & tga_alpha_bits_mask; }
    bool top_down() const { return (descriptor & tga_top_down) != 0; }
    bool right_to_left() const { return (descriptor & tga_right_to_left) != 0; }
    std::uint64_t pixel_bytes() const { return (pixel_bits + 7u) / 8u; }
    std::uint64_t map_entry_bytes() const { return (map_entry_bits + 7u) / 8u; }
    std::uint64_t map_bytes() const { return colour_map_type == 1 ? map_length * map_entry_bytes() : 0; }
    std::uint64_t pixel_count() const { return std::uint64_t{width} * height; }
    // Where the pixels start: past the header, the id field and the colour map.
    std::uint64_t pixels_at() const { return tga_header_length + id_length + map_bytes(); }
};

// The header the bytes start with, when it is one a TGA writer makes: a colour-map type of 0 or 1,
// an image type of 1, 2, 3, 9, 10 or 11, a depth its type has (8 or 16-bit indices; 15, 16, 24 or
// 32-bit colour; 8-bit grey, or 16 with alpha), a colour map where the type needs one and of 15, 16,
// 24 or 32-bit entries, a width and a height, and a descriptor whose alpha bits are none or the
// pixel's spare bits and whose two reserved bits are clear.
std::optional<tga_header> read_tga_header(bytes_view bytes);

// The length of the run-length packets from the start of data that give exactly pixel_count pixels
// of pixel_bytes each: a byte n with its top bit set repeats the one pixel after it (n & 127) + 1
// times; any other n is followed by n + 1 pixels as they are. Packets may cross rows. Nothing when
// a packet runs past the last pixel or past the end of data. Calls put(pixels, count, repeat, done)
// for each packet, after done pixels.
template <typename Put>
std::optional<std::uint64_t> follow_tga_packets(bytes_view data, std::uint64_t pixel_bytes, std::uint64_t pixel_count,
                                                Put put) {
    std::uint64_t at = 0, done = 0;
    while (done < pixel_count) {
        if (at >= data.size()) {
            return std::nullopt;
        }
        const std::uint8_t n = data[at++];
        const bool repeat = (n & 0x80) != 0;
        const std::uint64_t count = (n & 0x7F) + 1u;
        const std::uint64_t length = repeat ? pixel_bytes : count * pixel_bytes;
        if (count > pixel_count - done || length > data.size() - at) {
            return std::nullopt;
        }
        put(data.data() + at, count, repeat, done);
        at += length;
        done += count;
    }
    return at;
}

}  // namespace vesmar
