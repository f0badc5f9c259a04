// Pixels without a header: each format read from bytes made by hand, written back over the old
// bytes, its width guessed, and its frame named in one line of text.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "raw_pixels.h"

using vesmar::palette_format;
using vesmar::pixel_format;
using vesmar::raw_frame;
using vesmar::tile_layout;

namespace {

using colour = std::array<std::uint8_t, 4>;
using bytes = std::vector<std::uint8_t>;

// Flattens colours into the byte form that decode_raw_pixels returns and encode_raw_pixels takes:
// four bytes a pixel, in the order each colour array holds them, pixels in the order given.
bytes rgba_of(const std::vector<colour>& colours) {
    bytes out;
    for (const colour& c : colours) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// nothing is the all-zero, fully transparent colour that decoding gives to pixels whose bytes ran
// out, unlike black, which keeps an alpha of 255.
constexpr colour red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255},
    black{0, 0, 0, 255}, nothing{0, 0, 0, 0};

// Four colours of an rgb888 palette, and what they read as.
const bytes four_colours{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0};
// Palette entries 0 to 3 of four_colours: three bytes each, read with an alpha of 255 added.
constexpr colour c0{0x10, 0x20, 0x30, 255}, c1{0x40, 0x50, 0x60, 255}, c2{0x70, 0x80, 0x90, 255},
    c3{0xA0, 0xB0, 0xC0, 255};

// A stride of 0 is left for rows packed end to end. The palette fields keep their defaults, which
// describe_raw_frame writes as palette=0x0:rgb888.
raw_frame frame_of(std::uint32_t width, std::uint32_t height, pixel_format format, std::uint32_t stride = 0,
                   tile_layout tiles = tile_layout::linear) {
    return {.width = width, .height = height, .format = format, .stride = stride, .tiles = tiles};
}

// An empty expected list means the frame is expected to decode to no bytes at all.
struct decode_case {
    const char* what;
    raw_frame frame;
    bytes pixels;
    bytes palette;
    std::vector<colour> expected;
};

// For rgb565le, the bytes 0x10 0x84 are read little-endian as 0x8410: red 16 of 31 reads as 132
// and green 32 of 63 as 130, not the 128 a plain shift would give. In indexed2, 0x1B splits into
// 00 01 10 11, so it gives indices 0, 1, 2, 3 from left to right. In indexed1, the width-3 row
// 0xA0 reads 1, 0, 1, and the five low bits of 0x5F are ignored. The stride case gives 8 bytes,
// not 10, because the last row is read without its padding.
TEST(raw_pixels, every_format_reads_its_pixels) {
    const decode_case cases[] = {
        {"rgb565le", frame_of(2, 2, pixel_format::rgb565le), {0x00, 0xF8, 0xE0, 0x07, 0x10, 0x84, 0x00, 0x00}, {},
         {red, green, {132, 130, 132, 255}, black}},
        {"rgb565be", frame_of(2, 2, pixel_format::rgb565be), {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0xFF, 0xFF}, {},
         {red, green, blue, white}},
        {"rgb555le, its top bit unused", frame_of(2, 2, pixel_format::rgb555le),
         {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80, 0xFF, 0xFF}, {}, {red, green, blue, white}},
        {"rgb888", frame_of(2, 2, pixel_format::rgb888), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {},
         {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {10, 11, 12, 255}}},
        {"bgr888", frame_of(2, 2, pixel_format::bgr888), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {},
         {{3, 2, 1, 255}, {6, 5, 4, 255}, {9, 8, 7, 255}, {12, 11, 10, 255}}},
        {"rgba8888", frame_of(2, 1, pixel_format::rgba8888), {1, 2, 3, 4, 5, 6, 7, 8}, {}, {{1, 2, 3, 4}, {5, 6, 7, 8}}},
        {"bgra8888", frame_of(2, 1, pixel_format::bgra8888), {1, 2, 3, 4, 5, 6, 7, 8}, {}, {{3, 2, 1, 4}, {7, 6, 5, 8}}},
        {"grey8", frame_of(2, 2, pixel_format::grey8), {0x00, 0x40, 0x80, 0xFF}, {},
         {black, {0x40, 0x40, 0x40, 255}, {0x80, 0x80, 0x80, 255}, white}},
        {"indexed8", frame_of(2, 2, pixel_format::indexed8), {3, 0, 2, 1}, four_colours, {c3, c0, c2, c1}},
        {"indexed4, the left pixel in the top half", frame_of(4, 2, pixel_format::indexed4), {0x01, 0x23, 0x32, 0x10},
         four_colours, {c0, c1, c2, c3, c3, c2, c1, c0}},
        {"indexed2, the left pixel in the top bits", frame_of(4, 2, pixel_format::indexed2), {0x1B, 0xE4},
         four_colours, {c0, c1, c2, c3, c3, c2, c1, c0}},
        {"indexed1, a byte a row", frame_of(3, 2, pixel_format::indexed1), {0xA0, 0x5F}, four_colours,
         {c1, c0, c1, c0, c1, c0}},
        {"rows a stride apart", frame_of(1, 2, pixel_format::rgb888, 5), {1, 2, 3, 0xEE, 0xEE, 4, 5, 6}, {},
         {{1, 2, 3, 255}, {4, 5, 6, 255}}},
        {"bytes that end early leave transparent pixels", frame_of(2, 2, pixel_format::rgb888),
         {1, 2, 3, 4, 5, 6, 7, 8}, {}, {{1, 2, 3, 255}, {4, 5, 6, 255}, nothing, nothing}},
        {"a palette that ends early leaves its colours black", frame_of(4, 1, pixel_format::indexed2), {0x1B},
         {0x10, 0x20, 0x30, 0x40, 0x50}, {c0, black, black, black}},
        {"an impossible frame gives no pixels", frame_of(2, 2, pixel_format::rgb888, 5), bytes(10, 1), {}, {}},
    };
    // SCOPED_TRACE puts each case's name on any failure, since every case runs through the one
    // EXPECT_EQ.
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vesmar::decode_raw_pixels(c.pixels, c.palette, c.frame), rgba_of(c.expected));
    }
}

// A picture of tile indices read through a palette whose colour i is (i, 2i, 3i).
std::vector<colour> indices_as_colours(const std::vector<int>& indices) {
    // Colour i is (i, 2i, 3i), matching sixteen_colours entry i. Indices reach only 15, so 3i
    // stays under 256.
    std::vector<colour> colours;
    for (const int i : indices) {
        colours.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i), static_cast<std::uint8_t>(3 * i), 255});
    }
    return colours;
}

// Sixteen rgb888 entries, 48 bytes: enough for any indexed4 index, and, since every entry differs,
// encoding can find each index again.
bytes sixteen_colours() {
    bytes palette;
    for (int i = 0; i < 16; ++i) {
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i), static_cast<std::uint8_t>(3 * i)});
    }
    return palette;
}

// Each case is checked three ways: its byte length, decoding to the expected indices, and encoding
// those indices back to the same bytes.
TEST(raw_pixels, planar_tiles_read_as_consoles_store_them) {
    // A Game Boy tile: each row a byte of the low plane, then one of the high plane.
    const bytes game_boy{0x3C, 0x7E, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42,
                         0x7E, 0x5E, 0x7E, 0x0A, 0x7C, 0x56, 0x38, 0x7C};
    // Row 0 worked through: low 0x3C is 00111100 and high 0x7E is 01111110. Each pixel is low bit
    // + 2 × high bit, leftmost from the top bit, giving 0, 2, 3, 3, 3, 3, 2, 0.
    const std::vector<int> game_boy_indices{
        0, 2, 3, 3, 3, 3, 2, 0,  //
        0, 3, 0, 0, 0, 0, 3, 0,  //
        0, 3, 0, 0, 0, 0, 3, 0,  //
        0, 3, 0, 0, 0, 0, 3, 0,  //
        0, 3, 1, 3, 3, 3, 3, 0,  //
        0, 1, 1, 1, 3, 1, 3, 0,  //
        0, 3, 1, 3, 1, 3, 2, 0,  //
        0, 2, 3, 3, 3, 2, 0, 0,
    };
    // A SNES tile: planes 0 and 1 of all eight rows, then planes 2 and 3.
    const bytes snes{0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xCC, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                     0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xAA, 0x0F, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};
    // Row 4 worked through: planes 0 and 1 are bytes 8 and 9 (0xF0, 0xCC), and planes 2 and 3 are
    // bytes 24 and 25 (0xAA, 0x0F). Their top bits 1, 1, 1, 0 make pixel 0 index 7.
    const std::vector<int> snes_indices{
        1,  1,  1,  1,  1,  1,  1,  1,   //
        2,  2,  2,  2,  2,  2,  2,  2,   //
        4,  4,  4,  4,  4,  4,  4,  4,   //
        8,  8,  8,  8,  8,  8,  8,  8,   //
        7,  3,  5,  1,  14, 10, 12, 8,   //
        0,  0,  0,  0,  0,  0,  0,  0,   //
        0,  0,  0,  0,  0,  0,  0,  0,   //
        15, 15, 15, 15, 15, 15, 15, 15,
    };
    // Two tiles, the first all 1, the second all 2: side by side, then one above the other.
    const bytes two_tiles{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                          0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
    // two_tiles holds a tile of all 1s (low plane 0xFF), then one of all 2s (high plane 0xFF). A
    // 16x8 frame puts the second tile to the right; an 8x16 frame puts it below.
    std::vector<int> side_by_side, one_above_the_other(64, 1);
    for (int row = 0; row < 8; ++row) {
        side_by_side.insert(side_by_side.end(), 8, 1);
        side_by_side.insert(side_by_side.end(), 8, 2);
    }
    one_above_the_other.insert(one_above_the_other.end(), 64, 2);
    const struct {
        const char* what;
        raw_frame frame;
        bytes pixels;
        std::vector<int> indices;
    } cases[] = {
        {"Game Boy 2bpp", frame_of(8, 8, pixel_format::indexed2, 0, tile_layout::planar2_8x8), game_boy, game_boy_indices},
        {"SNES 4bpp", frame_of(8, 8, pixel_format::indexed4, 0, tile_layout::planar4_8x8), snes, snes_indices},
        {"tiles left to right", frame_of(16, 8, pixel_format::indexed2, 0, tile_layout::planar2_8x8), two_tiles, side_by_side},
        {"then downwards", frame_of(8, 16, pixel_format::indexed2, 0, tile_layout::planar2_8x8), two_tiles,
         one_above_the_other},
    };
    // The expected lengths are 16 bytes per 2bpp tile and 32 per 4bpp tile, with no padding.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vesmar::raw_frame_length(c.frame), c.pixels.size());
        EXPECT_EQ(vesmar::decode_raw_pixels(c.pixels, sixteen_colours(), c.frame), rgba_of(indices_as_colours(c.indices)));
        // An empty old buffer means every output byte comes from the pixels. This passes only
        // because each index maps back from its own distinct palette colour.
        EXPECT_EQ(vesmar::encode_raw_pixels(rgba_of(indices_as_colours(c.indices)), sixteen_colours(), c.frame, {}), c.pixels);
    }
}

// All four palettes hold red, green, blue and grey 132, decoded through indices 0 to 3 of the byte
// 0x1B. The bgra8888 entries store alpha 0, yet decode with alpha 255. In bgr555le, 0x001F is red
// in the low five bits, and 0x4210 has 16 in each field, which reads as 132.
TEST(raw_pixels, every_palette_format_gives_its_colours) {
    const struct {
        palette_format format;
        bytes palette;
    } cases[] = {
        {palette_format::rgb888, {255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 132, 132}},
        {palette_format::bgr888, {0, 0, 255, 0, 255, 0, 255, 0, 0, 132, 132, 132}},
        {palette_format::bgra8888, {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 132, 132, 132, 0}},
        {palette_format::bgr555le, {0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0x10, 0x42}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(vesmar::palette_format_name(c.format)));
        // indexed2 needs four colours: 12 bytes in rgb888, 16 in bgra8888 and 8 in bgr555le.
        raw_frame frame = frame_of(4, 1, pixel_format::indexed2);
        frame.palette = c.format;
        EXPECT_EQ(vesmar::raw_palette_length(frame), c.palette.size());
        EXPECT_EQ(vesmar::decode_raw_pixels(bytes{0x1B}, c.palette, frame),
                  rgba_of({red, green, blue, {132, 132, 132, 255}}));
    }
}

// Each row sets the expected row bytes, whole-frame bytes and palette bytes. Every impossible
// frame gives 0 for all three.
TEST(raw_pixels, frame_lengths_or_zero_for_impossible_frames) {
    // frame_of leaves the palette at its default, so this sets it on a copy.
    const auto with_palette = [](raw_frame frame, palette_format palette) {
        frame.palette = palette;
        return frame;
    };
    const struct {
        const char* what;
        raw_frame frame;
        std::uint64_t row, whole, palette;
    } cases[] = {
        {"packed", frame_of(320, 240, pixel_format::rgb565le), 640, 153600, 0},
        {"a part of a byte makes a whole one", frame_of(3, 2, pixel_format::indexed1), 1, 2, 6},
        {"a stride", frame_of(3, 2, pixel_format::rgb888, 16), 16, 32, 0},
        {"a stride as long as a row", frame_of(3, 2, pixel_format::rgb888, 9), 9, 18, 0},
        {"tiles", frame_of(16, 8, pixel_format::indexed4, 0, tile_layout::planar4_8x8), 8, 64, 48},
        {"tiles pay no heed to a stride", frame_of(8, 8, pixel_format::indexed2, 100, tile_layout::planar2_8x8), 2, 16, 12},
        {"a 256-colour palette", with_palette(frame_of(2, 2, pixel_format::indexed8), palette_format::bgra8888), 2, 4, 1024},
        {"a 16-colour palette", with_palette(frame_of(2, 2, pixel_format::indexed4), palette_format::bgr555le), 1, 2, 32},
        {"the most pixels", frame_of(16384, 16384, pixel_format::grey8), 16384, std::uint64_t{1} << 28, 0},
        {"no width", frame_of(0, 2, pixel_format::rgb565le), 0, 0, 0},
        {"no height", frame_of(2, 0, pixel_format::indexed8), 0, 0, 0},
        {"too many pixels", frame_of(16384, 16385, pixel_format::grey8), 0, 0, 0},
        {"a stride shorter than a row", frame_of(3, 2, pixel_format::rgb888, 8), 0, 0, 0},
        {"tiles a width not of eights", frame_of(12, 8, pixel_format::indexed2, 0, tile_layout::planar2_8x8), 0, 0, 0},
        {"tiles a height not of eights", frame_of(8, 4, pixel_format::indexed4, 0, tile_layout::planar4_8x8), 0, 0, 0},
        {"tiles of full colour", frame_of(8, 8, pixel_format::rgb565le, 0, tile_layout::planar2_8x8), 0, 0, 0},
        {"tiles of another depth", frame_of(8, 8, pixel_format::indexed4, 0, tile_layout::planar2_8x8), 0, 0, 0},
    };
    // Worked numbers: 320 × 2 bytes = 640 a row, × 240 = 153600. Three indexed1 pixels round up to
    // one byte a row, and two colours × 3 = 6 palette bytes. A stride of 16 counts in full for the
    // last row too, giving 32. A 16x8 indexed4 frame is two 32-byte tiles, 64 in all, with 16 × 3
    // = 48 palette bytes. 16384 × 16384 = 2^28 is the limit; one more row makes the frame
    // impossible.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vesmar::raw_row_length(c.frame), c.row);
        EXPECT_EQ(vesmar::raw_frame_length(c.frame), c.whole);
        EXPECT_EQ(vesmar::raw_palette_length(c.frame), c.palette);
    }
}

// Encoding lays pixels over a copy of old: stride padding, bits past a row's last pixel, and
// rgb555's top bit all keep their old values. Missing old bytes count as zeros.
TEST(raw_pixels, writing_back_keeps_the_old_bytes_between_the_pixels) {
    const bytes black_and_white{0, 0, 0, 255, 255, 255};
    const struct {
        const char* what;
        raw_frame frame;
        bytes palette;
        bytes old;
        std::vector<colour> pixels;
        bytes expected;
    } cases[] = {
        {"the padding of a stride", frame_of(2, 2, pixel_format::rgb888, 8), {},
         {1, 2, 3, 4, 5, 6, 0xAA, 0xBB, 7, 8, 9, 10, 11, 12, 0xCC, 0xDD}, {white, white, white, white},
         {255, 255, 255, 255, 255, 255, 0xAA, 0xBB, 255, 255, 255, 255, 255, 255, 0xCC, 0xDD}},
        {"zeros past old bytes that end early", frame_of(1, 2, pixel_format::rgb888, 4), {}, {1, 2, 3, 0xAA},
         {white, white}, {255, 255, 255, 0xAA, 255, 255, 255, 0}},
        {"the bits after a row's last pixel", frame_of(3, 2, pixel_format::indexed1), black_and_white, {0x1F, 0x0A},
         {white, black, white, black, white, black}, {0xBF, 0x4A}},
        {"the unused top bit of rgb555", frame_of(2, 1, pixel_format::rgb555le), {}, {0xFF, 0xFF, 0x00, 0x00},
         {black, white}, {0x00, 0x80, 0xFF, 0x7F}},
        {"the nearest colour of the palette", frame_of(4, 1, pixel_format::indexed2), four_colours, {},
         {{0x11, 0x22, 0x33, 255}, {0xFF, 0xFF, 0xFF, 0}, {0x3F, 0x50, 0x61, 255}, {0x60, 0x70, 0x80, 255}}, {0x36}},
    };
    // In the indexed1 case, white, black, white is bits 101 in the top three, and the old 0x1F
    // supplies the low five: 0xA0 | 0x1F = 0xBF. In the palette case, (0x60, 0x70, 0x80) is 0x10
    // from c2 in each channel but 0x20 from c1. Its index is 2, and the four indices 0, 3, 1, 2
    // pack into 00 11 01 10 = 0x36. Transparent white still maps to c3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vesmar::encode_raw_pixels(rgba_of(c.pixels), c.palette, c.frame, c.old), c.expected);
    }
}

// Each call must throw std::invalid_argument. Four pixels fail a 3- or 5-pixel frame, a stride of
// 5 is shorter than a 6-byte rgb888 row, and a width of 0 makes the frame impossible.
TEST(raw_pixels, writing_back_refuses_pixels_of_another_size_or_an_impossible_frame) {
    const bytes four_pixels = rgba_of({white, white, white, white});
    EXPECT_THROW(vesmar::encode_raw_pixels(four_pixels, {}, frame_of(3, 1, pixel_format::rgb888), {}), std::invalid_argument);
    EXPECT_THROW(vesmar::encode_raw_pixels(four_pixels, {}, frame_of(5, 1, pixel_format::rgb888), {}), std::invalid_argument);
    EXPECT_THROW(vesmar::encode_raw_pixels(four_pixels, {}, frame_of(2, 2, pixel_format::rgb888, 5), {}),
                 std::invalid_argument);
    EXPECT_THROW(vesmar::encode_raw_pixels(four_pixels, {}, frame_of(0, 4, pixel_format::rgb888), {}), std::invalid_argument);
}

// A palette for the frame whose colours are no two alike.
bytes distinct_palette(const raw_frame& frame) {
    // Entry i is built from i's low byte, its complement and a fixed 7, so the entries all differ.
    // bgr555le uses i's two bytes instead, which still differ for up to 256 colours. Without this,
    // two indices could share a colour, and the round trip would write back the other index.
    bytes palette;
    // The loop stops at the frame's palette length, so non-indexed frames, whose palette length is
    // 0, get an empty palette.
    for (unsigned i = 0; palette.size() < vesmar::raw_palette_length(frame); ++i) {
        const auto low = static_cast<std::uint8_t>(i);
        switch (frame.palette) {
        case palette_format::bgr555le: palette.insert(palette.end(), {low, static_cast<std::uint8_t>(i >> 8)}); break;
        case palette_format::bgra8888: palette.insert(palette.end(), {low, static_cast<std::uint8_t>(~low), 7, 0}); break;
        default: palette.insert(palette.end(), {low, static_cast<std::uint8_t>(~low), 7}); break;
        }
    }
    return palette;
}

// Reading bytes and writing what was read back over them gives the same bytes: in every format,
// with padding, in tiles, through every palette format.
TEST(raw_pixels, bytes_read_and_written_back_stay_the_same) {
    // A width of 13 ends sub-byte rows partway through a byte. Strides 29 and 9 exceed rows of 26
    // and 7 bytes, so padding is exercised. The two tiled frames span several tiles each way.
    std::vector<raw_frame> frames;
    for (const pixel_format format : vesmar::all_pixel_formats()) {
        frames.push_back(frame_of(13, 5, format));
    }
    frames.push_back(frame_of(13, 5, pixel_format::rgb565be, 29));
    frames.push_back(frame_of(13, 5, pixel_format::indexed4, 9));
    frames.push_back(frame_of(16, 24, pixel_format::indexed2, 0, tile_layout::planar2_8x8));
    frames.push_back(frame_of(24, 16, pixel_format::indexed4, 0, tile_layout::planar4_8x8));
    for (const palette_format palette : vesmar::all_palette_formats()) {
        raw_frame frame = frame_of(13, 5, pixel_format::indexed8);
        frame.palette = palette;
        frames.push_back(frame);
    }
    for (const raw_frame& frame : frames) {
        SCOPED_TRACE(vesmar::describe_raw_frame(frame));
        const bytes palette = distinct_palette(frame);
        const bytes old = fixtures::random_bytes(vesmar::raw_frame_length(frame), 17);
        // Random old bytes cover padding, unused bits and every index, so any of them that
        // encoding changed would show here.
        EXPECT_EQ(vesmar::encode_raw_pixels(vesmar::decode_raw_pixels(old, palette, frame), palette, frame, old), old);
    }
}

// A picture whose red grows to the right and green downwards, width x 64, in format.
bytes gradient(std::uint32_t width, pixel_format format) {
    // The divisors are width − 1 and height − 1, so x = width − 1 gives red 255. A width of 1
    // would divide by zero.
    const raw_frame frame = frame_of(width, 64, format);
    bytes rgba;
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // For width 173, x = 86 gives 86 × 255 / 172 = 127.
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 255 / (width - 1)),
                                     static_cast<std::uint8_t>(y * 255 / (frame.height - 1)), 128, 255});
        }
    }
    // No palette and no old bytes are needed, since every format tested here stores colour
    // directly.
    return vesmar::encode_raw_pixels(rgba, {}, frame, {});
}

// The smooth gradient means neighbouring rows differ little, so the correct width is expected to
// stand out from the others.
TEST(raw_pixels, the_width_guess_finds_a_pictures_rows) {
    const struct {
        pixel_format format;
        std::uint32_t width;
    } cases[] = {
        {pixel_format::rgb565le, 173},
        {pixel_format::rgb888, 320},
        {pixel_format::bgra8888, 96},
        {pixel_format::rgb555le, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(vesmar::pixel_format_name(c.format)) + " " + std::to_string(c.width));
        EXPECT_EQ(vesmar::guess_raw_width(gradient(c.width, c.format), c.format), c.width);
    }
    // Thirty-one alike bytes in rgb565le and a single byte in indexed1 both give 0, which means no
    // width was found.
    EXPECT_EQ(vesmar::guess_raw_width(bytes(31, 7), pixel_format::rgb565le), 0u);
    EXPECT_EQ(vesmar::guess_raw_width(bytes(1, 7), pixel_format::indexed1), 0u);
}

// Each row alike, of columns with nothing in common, with a little noise: every multiple of the
// width matches its rows as well as the width itself.
TEST(raw_pixels, the_width_guess_reads_repeated_rows_one_at_a_time) {
    // columns holds one 100-pixel rgb888 row of 300 bytes. Each byte is the column's byte halved,
    // plus 0 to 3 of noise, so the sum stays under 256. The picture has 120 rows.
    const bytes columns = fixtures::random_bytes(100 * 3, 5);
    const bytes noise = fixtures::random_bytes(100 * 120 * 3, 6);
    bytes picture;
    for (std::size_t i = 0; i < noise.size(); ++i) {
        picture.push_back(static_cast<std::uint8_t>(columns[i % columns.size()] / 2 + noise[i] % 4));
    }
    // Widths 200 and 300 match the rows as well as 100 does, so the guess must settle on the
    // narrowest.
    EXPECT_EQ(vesmar::guess_raw_width(picture, pixel_format::rgb888), 100u);
}

// The text is the width and height, then the format, then stride, tiles and palette only when they
// differ from a linear, unpadded frame. Indexed formats always carry palette=, even at its
// default. The offset is written in uppercase hex and may take the full 64-bit range.
TEST(raw_pixels, a_frame_reads_back_from_its_text) {
    const struct {
        raw_frame frame;
        const char* text;
    } cases[] = {
        {frame_of(320, 240, pixel_format::rgb565le), "320x240 rgb565le"},
        {frame_of(320, 240, pixel_format::bgr888, 1024), "320x240 bgr888 stride=1024"},
        {{.width = 128, .height = 64, .format = pixel_format::indexed4, .tiles = tile_layout::planar4_8x8,
          .palette_offset = 0x1A2B, .palette = palette_format::bgr555le},
         "128x64 indexed4 tiles=planar4_8x8 palette=0x1A2B:bgr555le"},
        {frame_of(160, 144, pixel_format::indexed2, 0, tile_layout::planar2_8x8),
         "160x144 indexed2 tiles=planar2_8x8 palette=0x0:rgb888"},
        {{.width = 3, .height = 1, .format = pixel_format::indexed1, .stride = 4,
          .palette_offset = 0xFFFFFFFFFFFFFFFF, .palette = palette_format::bgra8888},
         "3x1 indexed1 stride=4 palette=0xFFFFFFFFFFFFFFFF:bgra8888"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vesmar::describe_raw_frame(c.frame), c.text);
        EXPECT_EQ(vesmar::parse_raw_frame(c.text), c.frame);
    }
    // Every format must survive the text round trip, and the 12 formats must have 12 distinct
    // names.
    std::set<std::string_view> names;
    for (const pixel_format format : vesmar::all_pixel_formats()) {
        const raw_frame frame = frame_of(8, 8, format);
        EXPECT_EQ(vesmar::parse_raw_frame(vesmar::describe_raw_frame(frame)), frame);
        names.insert(vesmar::pixel_format_name(format));
    }
    EXPECT_EQ(names.size(), 12u);
}

// Parsing is strict: one space between fields, with none at either end. Numbers have no sign or
// leading zero, and the stride can't be 0 or shorter than a row. Each key appears once and in
// order, with palette after tiles. tiles=linear isn't written out. Palettes need uppercase 0x hex
// with no leading zero and a known format, and are required for indexed formats but refused for
// others. Names must be known ones, and frames impossible for their lengths are refused.
TEST(raw_pixels, a_frame_text_is_read_only_as_written) {
    for (const char* text : {
             "",
             "320x240",
             "320x240 rgb565",
             "320X240 rgb565le",
             "320x240  rgb565le",
             " 320x240 rgb565le",
             "320x240 rgb565le ",
             "+320x240 rgb565le",
             "0320x240 rgb565le",
             "320x240x2 rgb565le",
             "4294967296x1 grey8",
             "0x240 rgb565le",
             "320x0 rgb565le",
             "16384x16385 grey8",
             "320x240 rgb565le stride=0",
             "320x240 rgb565le stride=639",
             "320x240 rgb565le stride=700 stride=700",
             "320x240 rgb565le stride=",
             "320x240 rgb565le tiles=linear",
             "320x240 rgb565le palette=0x0:rgb888",
             "320x240 indexed8",
             "320x240 indexed8 palette=0x1a2b:rgb888",
             "320x240 indexed8 palette=1A2B:rgb888",
             "320x240 indexed8 palette=0x01A2B:rgb888",
             "320x240 indexed8 palette=0x:rgb888",
             "320x240 indexed8 palette=0x1A2B",
             "320x240 indexed8 palette=0x1A2B:rgb999",
             "12x8 indexed2 tiles=planar2_8x8 palette=0x0:rgb888",
             "16x8 rgb565le tiles=planar2_8x8",
             "16x8 indexed2 palette=0x0:rgb888 tiles=planar2_8x8",
             "16x8 indexed2 tiles=planar9_8x8 palette=0x0:rgb888",
             "16x8 rgb565le colour=blue",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(vesmar::parse_raw_frame(text), std::nullopt);
    }
}

}  // namespace
