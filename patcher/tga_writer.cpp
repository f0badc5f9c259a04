/*
 * Turns an RGBA or indexed picture into TGA bytes in a layout taken from an existing TGA, and
 * reads such a layout back out of a header. Each writer builds the header with header_of, then
 * collects every pixel's stored bytes with stored_pixels, in the order the layout's origin reads
 * them, through a per-pixel store callback. finish then appends those bytes behind the header,
 * either raw or as run-length packets. The indexed writer also puts its palette as the colour map
 * between the two. tga_raw_length gives the unencoded size such a file has, matching the header
 * and id that header_of writes.
 */
#include "tga_writer.h"

#include <algorithm>
#include <cstring>

namespace vesmar {

namespace {

// Packets as a TGA writer makes them: at most 128 pixels each, none crossing a row.
constexpr std::size_t longest_packet = 128;

// Low byte first; bits above 16 are dropped.
void put_le16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The bits of a stored colour of this depth that hold alpha, when it has any.
unsigned alpha_bits_of(unsigned bits) { return bits == 32 ? 8 : bits == 16 ? 1 : 0; }

// One colour stored at bits 15, 16, 24 or 32: blue, green, red, then alpha where there is room.
void put_colour(std::vector<std::uint8_t>& out, const std::uint8_t* rgba, unsigned bits, bool alpha) {
    if (bits <= 16) {
        // Only 16-bit colours carry the top attribute bit, set when the layout has no alpha or
        // alpha is at least 128; 15-bit colours leave it zero.
        const bool opaque = !alpha || rgba[3] >= 128;
        const unsigned top = bits == 16 && opaque ? 0x8000u : 0u;
        // Each channel keeps its top five bits, red highest: opaque red (255,0,0) at 16 bits gives
        // 0x8000|0x7C00 = 0xFC00, stored as 00 FC.
        put_le16(out, top | (rgba[0] >> 3u) << 10 | (rgba[1] >> 3u) << 5 | rgba[2] >> 3u);
        return;
    }
    out.insert(out.end(), {rgba[2], rgba[1], rgba[0]});
    if (bits == 32) {
        // Without alpha in the layout, a 32-bit colour stores 255 so it reads as opaque.
        out.push_back(alpha ? rgba[3] : std::uint8_t{255});
    }
}

std::uint8_t luma(const std::uint8_t* rgba) {
    // Weights per thousand, with 500 added to round to nearest: pure red 255 gives
    // (76245+500)/1000 = 76.
    return static_cast<std::uint8_t>((rgba[0] * 299u + rgba[1] * 587u + rgba[2] * 114u + 500u) / 1000u);
}

std::vector<std::uint8_t> header_of(int width, int height, const tga_layout& layout, int colours) {
    const bool mapped = layout.colour == tga_colour::mapped;
    // Alpha depth follows the map entries for mapped images; grey carries 8 alpha bits only at 16
    // bits; true colour uses 8 at 32 bits and 1 at 16.
    const unsigned alpha_bits = !layout.alpha ? 0
                                : mapped      ? alpha_bits_of(static_cast<unsigned>(layout.map_entry_bits))
                                : layout.colour == tga_colour::grey ? (layout.pixel_bits == 16 ? 8u : 0u)
                                                                    : alpha_bits_of(static_cast<unsigned>(layout.pixel_bits));
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(layout.id.size(), 255)));
    out.push_back(mapped ? 1 : 0);
    // The image type is the colour code, with the RLE bit added when encoded.
    out.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(layout.colour) | (layout.rle ? tga_rle_type_bit : 0u)));
    put_le16(out, 0);
    // The map starts at index 0 and has one entry per colour; non-mapped images declare no map.
    put_le16(out, mapped ? static_cast<unsigned>(colours) : 0u);
    out.push_back(mapped ? static_cast<std::uint8_t>(layout.map_entry_bits) : 0);
    put_le16(out, 0);
    put_le16(out, 0);
    put_le16(out, static_cast<unsigned>(width));
    put_le16(out, static_cast<unsigned>(height));
    out.push_back(static_cast<std::uint8_t>(layout.pixel_bits));
    // Descriptor: alpha depth in the low bits, plus the origin's bits.
    out.push_back(static_cast<std::uint8_t>(alpha_bits | (layout.top_down ? tga_top_down : 0u) |
                                            (layout.right_to_left ? tga_right_to_left : 0u)));
    out.insert(out.end(), layout.id.begin(), layout.id.begin() + out[0]);
    return out;
}

// Each pixel's stored bytes, one after another in the order the layout's origin reads them.
template <typename Store>
std::vector<std::uint8_t> stored_pixels(int width, int height, const tga_layout& layout, std::size_t pixel_bytes,
                                        Store store) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * pixel_bytes);
    for (int row = 0; row < height; ++row) {
        // Unless top-down, stored rows start from the picture's last row: with height 3, stored
        // row 0 is y = 2.
        const int y = layout.top_down ? row : height - 1 - row;
        for (int column = 0; column < width; ++column) {
            const int x = layout.right_to_left ? width - 1 - column : column;
            store(out, static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
        }
    }
    return out;
}

// The stored pixels in packets, row by row: a repeat packet where two or more of the same follow
// each other, a raw packet of the others between.
void put_packets(const std::vector<std::uint8_t>& stored, std::size_t width, std::size_t pixel_bytes,
                 std::vector<std::uint8_t>& out) {
    const auto same = [&](std::size_t a, std::size_t b) {
        return std::memcmp(&stored[a * pixel_bytes], &stored[b * pixel_bytes], pixel_bytes) == 0;
    };
    const auto put = [&](std::size_t first, std::size_t count) {
        out.insert(out.end(), stored.begin() + static_cast<std::ptrdiff_t>(first * pixel_bytes),
                   stored.begin() + static_cast<std::ptrdiff_t>((first + count) * pixel_bytes));
    };
    // Packets restart at each row, so none spans two rows.
    for (std::size_t row = 0; row * width * pixel_bytes < stored.size(); ++row) {
        const std::size_t end = (row + 1) * width;
        for (std::size_t i = row * width; i < end;) {
            std::size_t repeat = 1;
            // Counts equal pixels from i, up to 128 and never past the row's end.
            while (i + repeat < end && repeat < longest_packet && same(i, i + repeat)) {
                ++repeat;
            }
            if (repeat >= 2) {
                // A repeat header is 0x80 plus count minus one, followed by one pixel: five equal
                // pixels give 0x84 and that pixel; 128 give 0xFF.
                out.push_back(static_cast<std::uint8_t>(0x80 | (repeat - 1)));
                put(i, 1);
                i += repeat;
                continue;
            }
            std::size_t literal = 1;
            // A raw packet stops before two of the same, which a repeat packet takes.
            const auto repeat_starts = [&](std::size_t at) { return at + 1 < end && same(at, at + 1); };
            // Pixels A B C C give a raw packet 0x01 A B, stopping before the pair, then a repeat
            // packet 0x81 C.
            while (i + literal < end && literal < longest_packet && !repeat_starts(i + literal)) {
                ++literal;
            }
            out.push_back(static_cast<std::uint8_t>(literal - 1));
            put(i, literal);
            i += literal;
        }
    }
}

std::vector<std::uint8_t> finish(std::vector<std::uint8_t> out, const std::vector<std::uint8_t>& stored, int width,
                                 const tga_layout& layout, std::size_t pixel_bytes) {
    if (layout.rle) {
        put_packets(stored, static_cast<std::size_t>(width), pixel_bytes, out);
    } else {
        out.insert(out.end(), stored.begin(), stored.end());
    }
    return out;
}

}  // namespace

tga_layout tga_layout_of(const tga_header& header, bytes_view bytes) {
    tga_layout layout;
    layout.colour = header.colour();
    layout.pixel_bits = header.pixel_bits;
    layout.map_entry_bits = header.map_entry_bits;
    layout.map_length = header.map_length;
    layout.alpha = header.alpha_bits() > 0;
    layout.rle = header.rle();
    layout.top_down = header.top_down();
    layout.right_to_left = header.right_to_left();
    // Clamped to the bytes given, so a truncated input yields a shorter id, and an empty one when
    // nothing follows the header.
    const std::size_t id_end = std::min<std::size_t>(bytes.size(), tga_header_length + header.id_length);
    if (id_end > tga_header_length) {
        layout.id.assign(bytes.begin() + tga_header_length, bytes.begin() + static_cast<std::ptrdiff_t>(id_end));
    }
    return layout;
}

std::uint64_t tga_raw_length(int width, int height, const tga_layout& layout, int colours) {
    // Depths round up to whole bytes: 15 bits take 2.
    const std::uint64_t entry_bytes = (static_cast<unsigned>(layout.map_entry_bits) + 7) / 8;
    const std::uint64_t map = layout.colour == tga_colour::mapped ? static_cast<std::uint64_t>(colours) * entry_bytes : 0;
    const std::uint64_t pixel_bytes = (static_cast<unsigned>(layout.pixel_bits) + 7) / 8;
    // The id is capped at 255 exactly as header_of caps it, so this matches write_tga's output
    // whenever rle is off.
    return tga_header_length + std::min<std::size_t>(layout.id.size(), 255) + map +
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * pixel_bytes;
}

std::vector<std::uint8_t> write_tga(const rgba_picture& picture, const tga_layout& layout) {
    const auto bits = static_cast<unsigned>(layout.pixel_bits);
    const std::size_t pixel_bytes = (bits + 7) / 8;
    const bool grey = layout.colour == tga_colour::grey;
    const std::vector<std::uint8_t> stored =
        stored_pixels(picture.width, picture.height, layout, pixel_bytes, [&](std::vector<std::uint8_t>& out, std::size_t i) {
            const std::uint8_t* p = &picture.pixels[i * 4];
            // Grey pixels store one luma byte, plus an alpha byte at 16 bits (255 without alpha).
            if (!grey) {
                put_colour(out, p, bits, layout.alpha);
                return;
            }
            out.push_back(luma(p));
            if (bits == 16) {
                out.push_back(layout.alpha ? p[3] : std::uint8_t{255});
            }
        });
    // Passing 0 colours makes a header that declares no colour map.
    return finish(header_of(picture.width, picture.height, layout, 0), stored, picture.width, layout, pixel_bytes);
}

std::vector<std::uint8_t> write_tga(const indexed_picture& picture, const tga_layout& layout) {
    // Indices are single bytes; a 16-bit layout stores each with a zero high byte.
    const std::size_t pixel_bytes = layout.pixel_bits == 16 ? 2 : 1;
    std::vector<std::uint8_t> out = header_of(picture.width, picture.height, layout, picture.colours());
    // The map entries come right after the header and id, each written at the map entry depth.
    for (int c = 0; c < picture.colours(); ++c) {
        put_colour(out, &picture.palette[static_cast<std::size_t>(c) * 4], static_cast<unsigned>(layout.map_entry_bits),
                   layout.alpha);
    }
    const auto store = [&](std::vector<std::uint8_t>& indices, std::size_t i) {
        indices.push_back(picture.indices[i]);
        if (pixel_bytes == 2) {
            indices.push_back(0);
        }
    };
    const std::vector<std::uint8_t> stored = stored_pixels(picture.width, picture.height, layout, pixel_bytes, store);
    return finish(std::move(out), stored, picture.width, layout, pixel_bytes);
}

}  // namespace vesmar
