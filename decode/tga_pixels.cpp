/*
 * Decodes a TGA into RGBA only after tga_pixels_held has accepted the bytes it will read.
 * pixel_reader turns one stored pixel into a colour, using a colour map read once up front when
 * the header has one. decode_tga then places each pixel from the corner the descriptor names. Raw
 * pixels are read in storage order, and run-length ones are read packet by packet through
 * follow_tga_packets. Both feed the same placing step, and one index outside the map ends the
 * decode with nothing.
 */
#include "tga_pixels.h"

#include <array>
#include <vector>

#include "picture_checks.h"

namespace vesmar {

namespace {

using rgba = std::array<std::uint8_t, 4>;

// Five bits of a 15 or 16-bit colour spread over eight, so that 31 gives 255.
std::uint8_t widen_five(unsigned v) { return static_cast<std::uint8_t>(v << 3 | v >> 2); }

// A stored colour of bits 15, 16, 24 or 32 (blue, green, red, then alpha), its alpha used only
// when the descriptor counts alpha bits.
rgba colour_at(const std::uint8_t* p, unsigned bits, bool alpha) {
    // Two stored bytes, low first, hold five bits each of red, green and blue from the top down,
    // with bit 15 as a one-bit alpha. 0x7C00 gives red 255 and green and blue 0, and it is
    // transparent when alpha bits are counted.
    if (bits <= 16) {
        const unsigned v = p[0] | p[1] << 8;
        const bool opaque = !alpha || (v & 0x8000) != 0;
        const std::uint8_t a = opaque ? 255 : 0;
        return {widen_five(v >> 10 & 31), widen_five(v >> 5 & 31), widen_five(v & 31), a};
    }
    // Three or four bytes are stored blue first, so red comes from the third.
    return {p[2], p[1], p[0], bits == 32 && alpha ? p[3] : std::uint8_t{255}};
}

// The colour map as RGBA entries.
std::vector<rgba> read_map(const tga_header& h, bytes_view bytes) {
    std::vector<rgba> map(h.map_length);
    // Entries start just after the fixed header and the image ID, and lie map_entry_bytes apart.
    const std::uint8_t* at = bytes.data() + tga_header_length + h.id_length;
    for (rgba& entry : map) {
        entry = colour_at(at, h.map_entry_bits, h.alpha_bits() > 0);
        at += h.map_entry_bytes();
    }
    return map;
}

// Turns one stored pixel into RGBA, or says that it names no entry of the map.
class pixel_reader {
public:
    pixel_reader(const tga_header& h, bytes_view bytes) : h_(h) {
        if (h.colour_map_type == 1) {
            map_ = read_map(h, bytes);
        }
    }

    std::optional<rgba> operator()(const std::uint8_t* p) const {
        const bool alpha = h_.alpha_bits() > 0;
        switch (h_.colour()) {
            case tga_colour::mapped: {
                const unsigned index = h_.pixel_bits == 8 ? p[0] : p[0] | p[1] << 8;
                // Indices count from map_first. With map_first 16 and eight entries, 20 gives
                // entry 4, while 15 and 24 give nothing. The first test keeps the unsigned
                // subtraction from wrapping.
                if (index < h_.map_first || index - h_.map_first >= map_.size()) {
                    return std::nullopt;
                }
                return map_[index - h_.map_first];
            }
            case tga_colour::true_colour: return colour_at(p, h_.pixel_bits, alpha);
            case tga_colour::grey:
                return rgba{p[0], p[0], p[0], h_.pixel_bits == 16 && alpha ? p[1] : std::uint8_t{255}};
        }
        return std::nullopt;
    }

private:
    // Held by reference, so the header must outlive the reader, as the local one in decode_tga
    // does.
    const tga_header& h_;
    std::vector<rgba> map_;
};

}  // namespace

bool tga_pixels_held(const tga_header& h, bytes_view bytes) {
    if (h.pixels_at() > bytes.size()) {
        return false;
    }
    const bytes_view data = bytes.subspan(static_cast<std::size_t>(h.pixels_at()));
    if (!h.rle()) {
        // Dividing rather than multiplying keeps the test from overflowing; 10 bytes at 3 per
        // pixel hold 3 pixels.
        return h.pixel_count() <= data.size() / h.pixel_bytes();
    }
    // Walks every packet with a callback that does nothing, so only the bounds the walk checks
    // decide the answer.
    return follow_tga_packets(data, h.pixel_bytes(), h.pixel_count(),
                              [](const std::uint8_t*, std::uint64_t, bool, std::uint64_t) {})
        .has_value();
}

std::optional<rgba_picture> decode_tga(bytes_view bytes) {
    const std::optional<tga_header> h = read_tga_header(bytes);
    if (!h || h->pixel_count() * 4 > decoded_picture_limit_bytes || !tga_pixels_held(*h, bytes)) {
        return std::nullopt;
    }
    const pixel_reader read(*h, bytes);
    const std::uint64_t width = h->width, height = h->height, pixel_bytes = h->pixel_bytes();
    rgba_picture picture;
    picture.width = h->width;
    picture.height = h->height;
    picture.pixels.resize(h->pixel_count() * 4);
    // The i-th pixel stored, placed from the corner the descriptor names.
    bool all_named = true;
    const auto put = [&](std::uint64_t i, const std::uint8_t* stored) {
        const std::optional<rgba> colour = read(stored);
        if (!colour) {
            all_named = false;
            return;
        }
        const std::uint64_t row = i / width, column = i % width;
        // Storage order runs along rows, and a bottom-up picture stores its last row first. With
        // width 4 and height 3, bottom-up, i = 1 gives row 0, column 1 and y 2, and the colour
        // lands at byte (2 × 4 + 1) × 4 = 36.
        const std::uint64_t y = h->top_down() ? row : height - 1 - row;
        const std::uint64_t x = h->right_to_left() ? width - 1 - column : column;
        std::copy(colour->begin(), colour->end(), picture.pixels.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 4));
    };
    const bytes_view data = bytes.subspan(static_cast<std::size_t>(h->pixels_at()));
    if (!h->rle()) {
        for (std::uint64_t i = 0; i < h->pixel_count() && all_named; ++i) {
            put(i, data.data() + i * pixel_bytes);
        }
    } else {
        follow_tga_packets(data, pixel_bytes, h->pixel_count(),
                           [&](const std::uint8_t* in, std::uint64_t count, bool repeat, std::uint64_t done) {
                               for (std::uint64_t k = 0; k < count && all_named; ++k) {
                                   put(done + k, repeat ? in : in + k * pixel_bytes);
                               }
                           });
    }
    if (!all_named) {
        return std::nullopt;
    }
    return picture;
}

}  // namespace vesmar
