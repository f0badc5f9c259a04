/*
 * Tests converting RGBA pixels to BMP files and BMP files back to RGBA pixels. The first test
 * checks the 32-bit V4 file that bmp_file_for_rgba writes, byte by byte at fixed offsets, and then
 * reads it back. The next two read files whose row order, bit depth, header length or channel
 * masks vary. The last breaks a valid 8-bit file one way at a time and expects rgba_of_bmp_file to
 * return nothing. some_rgba supplies the pixels, and opaque and red_for_blue derive what a changed
 * file should read as.
 */
#include <cstdint>
#include <utility>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_writer.h"
#include "rgba_bmp.h"
#include "wad_lumps.h"

namespace {

using namespace wad_lumps;

// 3 x 2 pixels, every alpha different, so that row order, channel order and alpha all show.
bytes some_rgba() {
    // Each row is 12 bytes, four per pixel. The alphas are 255, 0 and 128 in the top row and 4, 8
    // and 12 in the bottom one, so a lost or forced alpha shows in every pixel.
    return {10, 20, 30, 255, 40, 50, 60, 0,  70, 80, 90, 128,  //
            1,  2,  3,  4,   5,  6,  7,  8, 9,  10, 11, 12};
}

TEST(rgba_bmp, is_a_bottom_up_v4_bmp_with_an_alpha_mask) {
    const bytes bmp = vesmar::bmp_file_for_rgba(3, 2, some_rgba());
    // A 14-byte file header, a 108-byte V4 header and 3 * 2 pixels of 4 bytes each make 146 bytes,
    // the "file length" below. The pixels start at 14 + 108 = 122, the "pixels at" value.
    ASSERT_EQ(bmp.size(), 14U + 108 + 3 * 2 * 4);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // Each entry gives a name, a byte offset and the little-endian 32-bit value expected there.
    // "planes and bits" reads two 16-bit fields as one word, 1 plane at 26 and 32 bits at 28,
    // hence 32 << 16 | 1. The image length is 3 * 2 * 4 = 24, and the positive height of 2 marks
    // rows stored bottom-up.
    const struct {
        const char* field;
        std::size_t at;
        std::uint32_t value;
    } fields[] = {
        {"file length", 2, 146},   {"pixels at", 10, 122},         {"header length", 14, 108},
        {"width", 18, 3},          {"height, bottom-up", 22, 2},   {"planes and bits", 26, 32 << 16 | 1},
        {"BI_BITFIELDS", 30, 3},   {"image length", 34, 24},       {"red mask", 54, 0x00FF0000},
        {"green mask", 58, 0x0000FF00}, {"blue mask", 62, 0x000000FF}, {"alpha mask", 66, 0xFF000000},
        {"sRGB", 70, 0x73524742},
    };
    for (const auto& f : fields) {
        // Names the field in any failure inside this loop.
        SCOPED_TRACE(f.field);
        EXPECT_EQ(vesmar::read_u32_le(bmp, f.at), f.value);
    }
    // The bottom row first, each pixel blue, green, red, alpha.
    EXPECT_EQ(bytes(bmp.begin() + 122, bmp.begin() + 130), (bytes{3, 2, 1, 4, 7, 6, 5, 8}));
    // A row of 3 pixels at 4 bytes is 12 bytes, already a multiple of four, so it needs no
    // padding. The top row therefore starts at 122 + 12 = 134, and its first pixel 10, 20, 30, 255
    // is stored as 30, 20, 10, 255.
    EXPECT_EQ(bytes(bmp.begin() + 134, bmp.begin() + 142), (bytes{30, 20, 10, 255, 60, 50, 40, 0}));
    // Reading back must undo both the row flip and the channel swap, and it must keep alphas of 0
    // and 128 as they were.
    const std::optional<vesmar::wad_picture> back = vesmar::rgba_of_bmp_file(bmp);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 3);
    EXPECT_EQ(back->height, 2);
    EXPECT_EQ(back->rgba, some_rgba());
}

// Sets byte 3 of each 4-byte pixel, its alpha, to 255. This is what a file without alpha should
// read as. For example, some_rgba's alpha of 0 at index 7 becomes 255.
bytes opaque(bytes rgba) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        rgba[i] = 255;
    }
    return rgba;
}

TEST(rgba_bmp, reads_the_bmp_writers_files_in_either_row_order) {
    const vesmar::rgba_picture picture{3, 2, some_rgba()};
    // The palette holds three opaque colours, and the indices 0, 1, 2 / 2, 1, 0 pick them.
    // indexed_rgba spells out that lookup: the top row is colours 0, 1, 2 and the bottom row is
    // the same colours reversed.
    const vesmar::indexed_picture indexed{3, 2, {10, 20, 30, 255, 1, 2, 3, 255, 40, 50, 60, 255}, {0, 1, 2, 2, 1, 0}};
    const bytes indexed_rgba{10, 20, 30, 255, 1, 2, 3, 255, 40, 50, 60, 255, 40, 50, 60, 255, 1, 2, 3, 255, 10, 20, 30, 255};
    // The second option passed to write_bmp chooses top-down rows when true and bottom-up rows
    // when false.
    for (const bool top_down : {false, true}) {
        const struct {
            const char* name;
            bytes file;
            bytes rgba;
        } cases[] = {
            {"8 bits", vesmar::write_bmp(indexed, {8, top_down}), indexed_rgba},
            {"24 bits", vesmar::write_bmp(picture, {24, top_down}), opaque(some_rgba())},
            {"32 bits", vesmar::write_bmp(picture, {32, top_down}), some_rgba()},
            {"32 bits, no alpha written", [&] {
                 // The loop takes offset 54 as the first pixel and zeroes bytes 57, 61 and so on,
                 // the alpha of each pixel. The expected result is opaque: a 32-bit file whose
                 // alphas are all zero is read as fully opaque, not as fully transparent.
                 bytes b = vesmar::write_bmp(picture, {32, top_down});
                 for (std::size_t i = 54 + 3; i < b.size(); i += 4) {
                     b[i] = 0;
                 }
                 return b;
             }(),
             opaque(some_rgba())},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (top_down ? ", top-down" : ", bottom-up"));
            const std::optional<vesmar::wad_picture> read = vesmar::rgba_of_bmp_file(c.file);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->width, 3);
            EXPECT_EQ(read->height, 2);
            EXPECT_EQ(read->rgba, c.rgba);
        }
    }
}

// Red and blue of each pixel swapped.
bytes red_for_blue(bytes rgba) {
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        std::swap(rgba[i], rgba[i + 2]);
    }
    return rgba;
}

TEST(rgba_bmp, reads_32_bit_pixels_by_their_masks_wherever_the_header_gives_them) {
    // The masks of this V4 file sit at 54, 58, 62 and 66, and its pixels start at 122.
    const bytes v4 = vesmar::bmp_file_for_rgba(3, 2, some_rgba());
    const struct {
        const char* name;
        std::function<void(bytes&)> change;
        // Holds the pixels expected, or nullopt where the read must fail.
        std::optional<bytes> rgba;
    } cases[] = {
        {"a V4 header", [](bytes&) {}, some_rgba()},
        {"masks after a 40-byte header, no alpha mask", [](bytes& b) { set32(b, 14, 40); }, opaque(some_rgba())},
        {"a V5 header",
         [](bytes& b) {
             // Sixteen zero bytes inserted before the pixels grow the header from 108 to 124
             // bytes, so the pixels move to 122 + 16 = 138. The file length, pixel offset and
             // header length are then rewritten to match. The four masks stay where they were.
             b.insert(b.begin() + 122, 16, 0);
             set32(b, 2, static_cast<std::uint32_t>(b.size()));
             set32(b, 10, 138);
             set32(b, 14, 124);
         },
         some_rgba()},
        {"red and blue masks swapped",
         [](bytes& b) {
             // With these masks red is read from the lowest byte of each pixel word and blue from
             // byte 2, so the channels come back swapped, as red_for_blue gives.
             set32(b, 54, 0x000000FF);
             set32(b, 62, 0x00FF0000);
         },
         red_for_blue(some_rgba())},
        {"a 5-bit green mask", [](bytes& b) { set32(b, 58, 0x0000F800); },
         [] {
             // A mask of 0x0000F800 keeps the top five bits of the green byte and scales 0..31 up
             // to 0..255. For example, green 20 gives 20 >> 3 = 2, and 2 * 255 / 31 = 16, while
             // green 80 gives 10 * 255 / 31 = 82.
             bytes rgba = some_rgba();
             for (std::size_t i = 1; i < rgba.size(); i += 4) {
                 rgba[i] = static_cast<std::uint8_t>((rgba[i] >> 3) * 255 / 31);
             }
             return rgba;
         }()},
        {"a mask in two runs", [](bytes& b) { set32(b, 54, 0x00FF00FF); }, std::nullopt},
    };
    // In the 40-byte case the three masks still follow the shorter header at 54, 58 and 62, but
    // the word at 66 is no longer read as an alpha mask, so the pixels come back opaque. A red
    // mask of 0x00FF00FF, whose set bits form two runs, must make the read fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes bmp = v4;
        c.change(bmp);
        const std::optional<vesmar::wad_picture> read = vesmar::rgba_of_bmp_file(bmp);
        // Checking presence first means the test stops before dereferencing a result that should
        // not exist, or a missing one that should.
        ASSERT_EQ(read.has_value(), c.rgba.has_value());
        if (read) {
            EXPECT_EQ(read->rgba, *c.rgba);
        }
    }
}

TEST(rgba_bmp, a_broken_or_unknown_bmp_gives_no_pixels) {
    // An 8-bit bottom-up file with two palette colours. Its 3-pixel rows take 3 bytes each, padded
    // to 4, so the last 8 bytes of the file are the pixels.
    const bytes fine = vesmar::write_bmp(vesmar::indexed_picture{3, 2, {1, 2, 3, 255, 4, 5, 6, 255}, {0, 1, 0, 1, 0, 1}},
                                         {8, false});
    const struct {
        const char* name;
        std::function<void(bytes&)> break_it;
    } cases[] = {
        {"cut inside its pixels", [](bytes& b) { b.pop_back(); }},
        {"pixels said to lie past its end", [](bytes& b) { set32(b, 10, 0xFFFFFFF0); }},
        {"a header longer than the file", [](bytes& b) { set32(b, 14, 0xFFFFFFF0); }},
        {"an index past the colours it lists", [](bytes& b) {
             // Limits the palette to 2 colours in the 40-byte header, then puts index 2 into the
             // first pixel of the bottom row.
             set32(b, 46, 2);
             b[b.size() - 8] = 2;
         }},
        {"more colours than 8 bits index", [](bytes& b) { set32(b, 46, 257); }},
        {"run-length compressed", [](bytes& b) { set32(b, 30, 1); }},
        {"16 bits", [](bytes& b) { b[28] = 16; }},
        {"no width", [](bytes& b) { set32(b, 18, 0); }},
        {"the lowest height", [](bytes& b) { set32(b, 22, 0x80000000); }},
        {"not BM", [](bytes& b) { b[0] = 'X'; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes broken = fine;
        c.break_it(broken);
        EXPECT_FALSE(vesmar::rgba_of_bmp_file(broken));
    }
    // The unbroken file does read, so each failure above comes from its one change alone.
    EXPECT_TRUE(vesmar::rgba_of_bmp_file(fine));
}

}  // namespace
