/*
 * Tests the conversions between bare DIBs, as found in resources, and standalone BMP files.
 * bmp_file_for_dib puts a 14-byte file header in front of a DIB. dib_from_bmp_file writes a BMP's
 * pixels back in an old DIB's layout and throws invalid_argument naming what does not fit.
 * bmp_file_for_icon and icon_from_bmp_file do the same for icon images, whose header holds the
 * doubled height of colour and mask, and for cursor resources that carry a hotspot first. Pixels,
 * palettes and headers come from the windows_resources fixtures, so written bytes can be compared
 * with fixture bytes.
 */
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_writer.h"
#include "dib.h"
#include "windows_resources.h"

namespace {

namespace wr = windows_resources;
using wr::bytes;

// A span over the fixture's bytes; the vector must outlive it.
vesmar::bytes_view view(const bytes& b) { return {b.data(), b.size()}; }

// The fixtures' pattern as pictures the BMP writer takes.
vesmar::rgba_picture rgba_pattern(int width, int height, int seed = 0) {
    vesmar::rgba_picture p{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Byte 2 of the pattern value becomes red, byte 1 green, byte 0 blue and byte 3 alpha,
            // stored in RGBA order.
            const std::uint32_t v = wr::pattern(x, y, 32, seed);
            p.pixels.insert(p.pixels.end(), {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                             static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 24)});
        }
    }
    return p;
}

vesmar::indexed_picture indexed_pattern(int width, int height, int bits, int colours, int seed = 0) {
    vesmar::indexed_picture p{width, height, {}, {}};
    for (int i = 0; i < colours; ++i) {
        // Entries are R, G, B, A = 7i, 5i, 3i, 255, cast to bytes, so they wrap: entry 40 is 24,
        // 200, 120, 255.
        p.palette.insert(p.palette.end(), {static_cast<std::uint8_t>(7 * i), static_cast<std::uint8_t>(5 * i),
                                           static_cast<std::uint8_t>(3 * i), 255});
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Indices come from the same pattern the DIB fixtures use at that bit depth, so a
            // written picture can match a fixture's pixel rows.
            p.indices.push_back(static_cast<std::uint8_t>(wr::pattern(x, y, bits, seed)));
        }
    }
    return p;
}

// A DIB with a header of another size: the info header's fields, zeros up to header_size, then
// masks (BI_BITFIELDS under a 40-byte header) and the pattern's rows.
bytes dib_with_header(std::uint32_t header_size, int width, int height, int bits, std::uint32_t compression,
                      const bytes& masks) {
    bytes out = wr::info_header(width, height, bits, compression);
    // The size field at offset 0 is replaced, then the header is padded with zeros up to that
    // size; only 40 and 124 are used here.
    wr::set32(out, 0, header_size);
    out.resize(header_size, 0);
    // Under a 40-byte header, the masks follow the header. Under a larger one they go inside it at
    // offset 40, where V4 and V5 headers keep their masks, which is why the V5 case has its pixels
    // at 14 + 124.
    if (header_size == 40) {
        wr::append(out, masks);
    } else {
        std::copy(masks.begin(), masks.end(), out.begin() + 40);
    }
    wr::append(out, wr::pixel_rows(width, height, bits));
    return out;
}

bytes masks(std::initializer_list<std::uint32_t> values) {
    bytes out;
    for (const std::uint32_t v : values) {
        wr::put32(out, v);
    }
    return out;
}

// The 12-byte header of old: a 4x2 8-bit picture, its palette of 256 RGB triples.
bytes core_dib() {
    bytes out;
    // The core header is a 32-bit size, then 16-bit width, height, planes and bit count. It has no
    // colour count, so a full 256-entry palette follows.
    wr::put32(out, 12);
    wr::put16(out, 4);
    wr::put16(out, 2);
    wr::put16(out, 1);
    wr::put16(out, 8);
    for (int i = 0; i < 256; ++i) {
        // Core palette entries are three bytes each, so 768 bytes precede the pixels.
        out.insert(out.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0});
    }
    wr::append(out, wr::pixel_rows(4, 2, 8));
    return out;
}

// A run-length 8-bit 4x2 bitmap of two colours: two rows of "4 pixels of colour 1", end of bitmap.
bytes rle8_dib() {
    // Compression 1 is BI_RLE8.
    bytes out = wr::info_header(4, 2, 8, 1, 2, 8);
    wr::append(out, wr::palette(2));
    out.insert(out.end(), {4, 1, 0, 0, 4, 1, 0, 1});
    return out;
}

// A palette whose fourth bytes, reserved, are not zero: some writers put things there.
bytes with_reserved_bytes_set(bytes dib, int colours) {
    for (int i = 0; i < colours; ++i) {
        // Entry i's fourth byte lies at 40 + 4i + 3, just after the 40-byte header.
        dib[40 + 4 * i + 3] = static_cast<std::uint8_t>(0xC0 + i);
    }
    return dib;
}

struct shape_case {
    const char* name;
    bytes dib;
    std::uint32_t pixels_at;  // bfOffBits
    // Marks the shapes that dib_from_bmp_file refuses, which the round-trip test skips.
    bool compressed;
};

// pixels_at is 14 for the file header, plus the DIB header, plus what follows it: 4 bytes per
// palette entry (16 give 64, 256 give 1024, 10 give 40), 12 for three masks, or 768 for the core
// palette.
std::vector<shape_case> shapes() {
    return {
        {"8 bits, 16 colours", wr::bitmap_dib(5, 3, 8, false, 16), 14 + 40 + 64, false},
        {"8 bits, 256 colours", wr::bitmap_dib(5, 3, 8), 14 + 40 + 1024, false},
        {"4 bits", wr::bitmap_dib(7, 3, 4), 14 + 40 + 64, false},
        // The pattern's indices run to 15, past the palette: no colour, but the bitmap's own.
        {"4 bits, pixels past a palette of 10", wr::bitmap_dib(7, 3, 4, false, 10), 14 + 40 + 40, false},
        {"palette's reserved bytes set", with_reserved_bytes_set(wr::bitmap_dib(7, 3, 4), 16), 14 + 40 + 64, false},
        {"1 bit", wr::bitmap_dib(9, 2, 1), 14 + 40 + 8, false},
        {"24 bits", wr::bitmap_dib(3, 2, 24), 14 + 40, false},
        {"24 bits top-down", wr::bitmap_dib(2, 2, 24, true), 14 + 40, false},
        {"16 bits", wr::bitmap_dib(3, 2, 16), 14 + 40, false},
        {"32 bits with masks after the header", dib_with_header(40, 3, 2, 32, 3, masks({0xFF0000, 0xFF00, 0xFF})),
         14 + 40 + 12, false},
        {"32 bits under a V5 header", dib_with_header(124, 3, 2, 32, 3, masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000})),
         14 + 124, false},
        {"the 12-byte header", core_dib(), 14 + 12 + 768, false},
        {"RLE8", rle8_dib(), 14 + 40 + 8, true},
    };
}

TEST(bmp_file_for_dib, puts_the_file_header_before_the_dib_pointing_at_its_pixels) {
    for (const shape_case& c : shapes()) {
        SCOPED_TRACE(c.name);
        const std::optional<bytes> bmp = vesmar::bmp_file_for_dib(view(c.dib));
        ASSERT_TRUE(bmp);
        ASSERT_EQ(bmp->size(), 14 + c.dib.size());
        EXPECT_EQ((*bmp)[0], 'B');
        EXPECT_EQ((*bmp)[1], 'M');
        // bfSize at offset 2 counts the whole file, the reserved words at 6 are zero, and
        // bfOffBits at 10 must skip header, palette and masks.
        EXPECT_EQ(wr::get32(*bmp, 2), 14 + c.dib.size());
        EXPECT_EQ(wr::get32(*bmp, 6), 0U);
        EXPECT_EQ(wr::get32(*bmp, 10), c.pixels_at);
        EXPECT_TRUE(std::equal(c.dib.begin(), c.dib.end(), bmp->begin() + 14));
    }
}

TEST(bmp_file_for_dib, refuses_an_implausible_header) {
    struct hostile_case {
        const char* name;
        std::function<void(bytes&)> spoil;
    };
    // Each case spoils one field of a valid 5x3, 8-bit, 16-colour DIB. The header size is at
    // offset 0, width at 4, height at 8, planes at 12, bit count at 14, compression at 16 and
    // colours used at 32. Compression 2, 3 and 4 are RLE4, bit fields and JPEG. 0xFFFFFFFB is a
    // width of -5. "palette past the end" claims 256 entries where 16 are stored.
    const hostile_case cases[] = {
        {"header of 41 bytes", [](bytes& b) { wr::set32(b, 0, 41); }},
        {"header longer than the data", [](bytes& b) { b.resize(30); }},
        {"no bytes", [](bytes& b) { b.clear(); }},
        {"width 0", [](bytes& b) { wr::set32(b, 4, 0); }},
        {"width 65536", [](bytes& b) { wr::set32(b, 4, 65536); }},
        {"negative width", [](bytes& b) { wr::set32(b, 4, 0xFFFFFFFB); }},
        {"height 0", [](bytes& b) { wr::set32(b, 8, 0); }},
        {"height 65536", [](bytes& b) { wr::set32(b, 8, 65536); }},
        {"height -65536", [](bytes& b) { wr::set32(b, 8, static_cast<std::uint32_t>(-65536)); }},
        {"the most negative height", [](bytes& b) { wr::set32(b, 8, 0x80000000); }},
        {"2 planes", [](bytes& b) { wr::set16(b, 12, 2); }},
        {"3 bits", [](bytes& b) { wr::set16(b, 14, 3); }},
        {"JPEG inside", [](bytes& b) { wr::set32(b, 16, 4); }},
        {"RLE4 at 8 bits", [](bytes& b) { wr::set32(b, 16, 2); }},
        {"bit fields at 8 bits", [](bytes& b) { wr::set32(b, 16, 3); }},
        {"more colours than 8 bits hold", [](bytes& b) { wr::set32(b, 32, 300); }},
        {"more colours than 4 bits hold", [](bytes& b) {
             wr::set16(b, 14, 4);
             wr::set32(b, 32, 17);
         }},
        {"palette past the end", [](bytes& b) { wr::set32(b, 32, 256); }},
        {"pixels past the end", [](bytes& b) { b.pop_back(); }},
        {"taller than its pixels", [](bytes& b) { wr::set32(b, 8, 4); }},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes dib = wr::bitmap_dib(5, 3, 8, false, 16);
        c.spoil(dib);
        // Refusal here means an empty optional; a throw would fail the test.
        EXPECT_FALSE(vesmar::bmp_file_for_dib(view(dib)));
    }
}

TEST(dib_from_bmp_file, gives_the_dib_back_unchanged_from_its_own_bmp_file) {
    for (const shape_case& c : shapes()) {
        // Run-length DIBs are skipped because dib_from_bmp_file refuses them, as the mismatch
        // test's "run-length" case shows.
        if (c.compressed) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const bytes bmp = *vesmar::bmp_file_for_dib(view(c.dib));
        // A DIB's own BMP file must come back as exactly the same bytes.
        EXPECT_EQ(vesmar::dib_from_bmp_file(view(bmp), view(c.dib)), c.dib);
    }
}

TEST(dib_from_bmp_file, writes_a_bmp_writers_picture_in_the_old_dibs_layout) {
    struct put_back_case {
        const char* name;
        bytes old_dib;
        bytes bmp;
        bytes expected;
    };
    const vesmar::bmp_layout bottom_up{8, false};
    // Each old DIB differs from its expected result only in the last fixture argument. Matching
    // bytes therefore show that the layout (size, depth, row order, palette length) comes from the
    // old DIB and the pixels from the BMP.
    const put_back_case cases[] = {
        // The writer's 256 colours, of which the picture uses 16, into the old 16.
        {"8 bits into a palette of 16", wr::bitmap_dib(5, 3, 8, false, 16, 1),
         vesmar::write_bmp(indexed_pattern(5, 3, 8, 16), bottom_up), wr::bitmap_dib(5, 3, 8, false, 16)},
        {"4 bits, top-down into bottom-up", wr::bitmap_dib(7, 3, 4, false, 0, 1),
         vesmar::write_bmp(indexed_pattern(7, 3, 4, 16), {4, true}), wr::bitmap_dib(7, 3, 4)},
        {"1 bit, bottom-up into top-down", wr::bitmap_dib(9, 2, 1, true, 0, 1),
         vesmar::write_bmp(indexed_pattern(9, 2, 1, 2), {1, false}), wr::bitmap_dib(9, 2, 1, true)},
        // A palette of 16 into the old one of 256: the rest zeros.
        {"fewer colours than the old palette", wr::bitmap_dib(5, 3, 8, false, 0, 1),
         *vesmar::bmp_file_for_dib(view(wr::bitmap_dib(5, 3, 8, false, 16))), [] {
             bytes expected = wr::bitmap_dib(5, 3, 8);
             // Entries 16 to 255 of the old palette, bytes 40 + 64 up to 40 + 1024, are zeroed
             // because the BMP brings only 16 colours.
             std::fill(expected.begin() + 40 + 16 * 4, expected.begin() + 40 + 256 * 4, 0);
             return expected;
         }()},
        {"16 bits", wr::bitmap_dib(3, 2, 16, false, 0, 1), vesmar::write_bmp(rgba_pattern(3, 2), {16, false}),
         wr::bitmap_dib(3, 2, 16)},
        {"24 bits, top-down", wr::bitmap_dib(3, 2, 24, true, 0, 1), vesmar::write_bmp(rgba_pattern(3, 2), {24, true}),
         wr::bitmap_dib(3, 2, 24, true)},
        {"32 bits", wr::bitmap_dib(3, 2, 32, false, 0, 1), vesmar::write_bmp(rgba_pattern(3, 2), {32, false}),
         wr::bitmap_dib(3, 2, 32)},
    };
    for (const put_back_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes dib = vesmar::dib_from_bmp_file(view(c.bmp), view(c.old_dib));
        EXPECT_EQ(dib, c.expected);
    }
}

// White, red, green and blue in a row of four: each channel at its full value or none.
vesmar::rgba_picture four_primaries() {
    // Each pixel is given as R, G, B, A.
    return {4, 1, {255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}};
}

bytes one_row_of_bitfields(int bits, std::initializer_list<std::uint32_t> mask_values, const bytes& row) {
    // Compression 3 means bit fields; under a 40-byte header the three masks follow it, then the
    // single row.
    bytes out = wr::info_header(4, 1, bits, 3);
    wr::append(out, masks(mask_values));
    wr::append(out, row);
    return out;
}

TEST(dib_from_bmp_file, moves_each_channel_to_the_old_dibs_bit_fields) {
    struct channel_case {
        const char* name;
        int bits;
        std::initializer_list<std::uint32_t> masks;
        bytes expected_row;
    };
    // In the 5-6-5 row, white fills every mask, giving FF FF; red 0xF800, green 0x07E0 and blue
    // 0x001F are stored little-endian as 00 F8, E0 07 and 1F 00. With red in the low byte, the
    // 32-bit pixels are FF FF FF 00, FF 0 0 0, 0 FF 0 0 and 0 0 FF 0; the fourth byte stays zero
    // since there is no alpha mask.
    const channel_case cases[] = {
        {"5-6-5", 16, {0xF800, 0x07E0, 0x001F}, {0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00}},
        // Red in the low byte, and no alpha under a 40-byte header.
        {"32 bits, red first", 32, {0xFF, 0xFF00, 0xFF0000},
         {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0}},
    };
    for (const channel_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old row is filled with 0x33, so any byte the conversion fails to write shows up in
        // the comparison.
        const bytes old_dib = one_row_of_bitfields(c.bits, c.masks, bytes(c.expected_row.size(), 0x33));
        const bytes bmp = vesmar::write_bmp(four_primaries(), {c.bits, false});
        EXPECT_EQ(vesmar::dib_from_bmp_file(view(bmp), view(old_dib)), one_row_of_bitfields(c.bits, c.masks, c.expected_row));
    }
}

TEST(dib_from_bmp_file, says_what_differs_when_the_bmp_does_not_fit_the_old_dib) {
    struct mismatch_case {
        const char* name;
        bytes bmp;
        bytes old_dib;
        std::vector<std::string> said;
    };
    vesmar::indexed_picture twenty_one_colours = indexed_pattern(5, 3, 8, 32);
    // One pixel at index 20 makes the picture need 21 palette entries, more than the old DIB's 16;
    // the message must name both counts.
    twenty_one_colours.indices[4] = 20;
    const mismatch_case cases[] = {
        {"narrower", vesmar::write_bmp(indexed_pattern(4, 3, 8, 16), {8, false}), wr::bitmap_dib(5, 3, 8),
         {"4x3", "5x3"}},
        {"taller", vesmar::write_bmp(rgba_pattern(5, 4), {24, false}), wr::bitmap_dib(5, 3, 24), {"5x4", "5x3"}},
        {"deeper", vesmar::write_bmp(rgba_pattern(5, 3), {24, false}), wr::bitmap_dib(5, 3, 8), {"24 bits", "8"}},
        {"more colours", vesmar::write_bmp(twenty_one_colours, {8, false}), wr::bitmap_dib(5, 3, 8, false, 16),
         {"21 colours", "16"}},
        {"no BMP", wr::bitmap_dib(5, 3, 8), wr::bitmap_dib(5, 3, 8), {"not an uncompressed BMP"}},
        {"old one run-length compressed", vesmar::write_bmp(indexed_pattern(4, 2, 8, 2), {8, false}), rle8_dib(),
         {"run-length"}},
        {"old one no bitmap", vesmar::write_bmp(indexed_pattern(4, 2, 8, 2), {8, false}), bytes(60, 0x5A),
         {"not a bitmap"}},
    };
    for (const mismatch_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing requires an invalid_argument whose message contains every listed fragment; no
        // throw at all is reported as a failure.
        try {
            vesmar::dib_from_bmp_file(view(c.bmp), view(c.old_dib));
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            for (const std::string& s : c.said) {
                EXPECT_NE(std::string(e.what()).find(s), std::string::npos) << e.what();
            }
        }
    }
}

// A cursor resource is two 16-bit hotspot values followed by the icon image.
bytes cursor_resource(std::uint16_t x, std::uint16_t y, const bytes& image) {
    bytes out;
    wr::put16(out, x);
    wr::put16(out, y);
    wr::append(out, image);
    return out;
}

TEST(bmp_file_for_icon, makes_a_bmp_of_the_colour_part_alone_at_half_the_height) {
    struct icon_case {
        const char* name;
        bytes dib;
        bool cursor;
        int width, height, bits;
        std::uint32_t pixels_at;
    };
    const icon_case cases[] = {
        {"4-bit icon", wr::icon_image(32, 32, 4), false, 32, 32, 4, 14 + 40 + 64},
        {"32-bit icon", wr::icon_image(16, 16, 32), false, 16, 16, 32, 14 + 40},
        {"1-bit cursor resource", cursor_resource(5, 7, wr::icon_image(32, 32, 1)), true, 32, 32, 1, 14 + 40 + 8},
    };
    for (const icon_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<bytes> bmp = vesmar::bmp_file_for_icon(view(c.dib), c.cursor);
        ASSERT_TRUE(bmp);
        const bytes rows = wr::pixel_rows(c.width, c.height, c.bits);
        ASSERT_EQ(bmp->size(), c.pixels_at + rows.size());
        EXPECT_EQ(wr::get32(*bmp, 2), bmp->size());
        EXPECT_EQ(wr::get32(*bmp, 10), c.pixels_at);
        // The BMP's height is the colour part's, half the doubled height in the icon header, and
        // biSizeImage at 14 + 20 counts only the colour rows, so the mask is left out.
        EXPECT_EQ(wr::get32(*bmp, 14 + 8), static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(wr::get32(*bmp, 14 + 20), rows.size());
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), bmp->begin() + c.pixels_at));
        // The BMP stands alone: read as a bitmap it is the colour part.
        EXPECT_TRUE(vesmar::bmp_file_for_dib(vesmar::bytes_view(*bmp).subspan(14)));
    }
}

TEST(bmp_file_for_icon, refuses_what_is_no_icon_image) {
    bytes negative_height = wr::icon_image(32, 32, 4);
    wr::set32(negative_height, 8, static_cast<std::uint32_t>(-64));
    bytes run_length = wr::icon_image(32, 32, 4);
    wr::set32(run_length, 16, 2);
    const bytes png = wr::png_start(32);
    bytes cut = wr::icon_image(32, 32, 4);
    cut.resize(300);
    // Each must be refused: a negative height, run-length compression, an image that starts as a
    // PNG, and an image cut to 300 bytes.
    for (const bytes& c : {negative_height, run_length, png, cut}) {
        EXPECT_FALSE(vesmar::bmp_file_for_icon(view(c), false));
    }
    // Without its flag, a cursor resource's hotspot stands where the header should.
    EXPECT_FALSE(vesmar::bmp_file_for_icon(view(cursor_resource(5, 7, wr::icon_image(32, 32, 1))), false));
}

TEST(icon_from_bmp_file, replaces_the_colour_part_and_keeps_the_mask_and_hotspot) {
    struct icon_case {
        const char* name;
        bytes old_dib;
        bytes bmp;
        bool cursor;
        bytes expected;
    };
    const icon_case cases[] = {
        {"4-bit icon", wr::icon_image(32, 32, 4, 3), vesmar::write_bmp(indexed_pattern(32, 32, 4, 16), {4, false}), false,
         wr::icon_image(32, 32, 4)},
        {"32-bit icon from a top-down BMP", wr::icon_image(16, 16, 32, 3), vesmar::write_bmp(rgba_pattern(16, 16), {32, true}),
         false, wr::icon_image(16, 16, 32)},
        {"1-bit cursor resource", cursor_resource(5, 7, wr::icon_image(32, 32, 1, 1)),
         vesmar::write_bmp(indexed_pattern(32, 32, 1, 2), {1, false}), true, cursor_resource(5, 7, wr::icon_image(32, 32, 1))},
    };
    for (const icon_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vesmar::icon_from_bmp_file(view(c.bmp), view(c.old_dib), c.cursor), c.expected);
        const bytes own_bmp = *vesmar::bmp_file_for_icon(view(c.old_dib), c.cursor);
        // The icon's own BMP, put back, must give the old icon unchanged, mask and hotspot
        // included.
        EXPECT_EQ(vesmar::icon_from_bmp_file(view(own_bmp), view(c.old_dib), c.cursor), c.old_dib);
    }
}

TEST(icon_from_bmp_file, refuses_a_bmp_of_the_doubled_height) {
    const bytes bmp = vesmar::write_bmp(indexed_pattern(32, 64, 4, 16), {4, false});
    // The BMP is 64 rows tall, the icon header's doubled height, not the 32 rows of the colour
    // part, so it must be refused.
    EXPECT_THROW(vesmar::icon_from_bmp_file(view(bmp), view(wr::icon_image(32, 32, 4)), false), std::invalid_argument);
}

}  // namespace
