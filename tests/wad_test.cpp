/*
 * Tests the vesmar WAD reader and the picture and flat codecs against byte images built in code by
 * wad_lumps. A whole WAD goes through read_wad_header, then read_wad_directory on the bytes from
 * the header's directory offset, then classify_lumps, which asks a callback for each lump's bytes
 * and sets its form. Picture tests use grey_palette, where colour i is grey i below 250, so
 * indices_of can turn decoded pixels back into indices and grey_picture can build pictures from
 * indices for encoding. Other tests hand single lumps, headers or directories to one function,
 * with fields cut short or corrupted.
 */
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wad.h"
#include "wad_lumps.h"

namespace {

using namespace wad_lumps;
using vesmar::lump_form;

// 3 x 5, offsets (-2, 7): two posts in the first column, none in the second, one in the third.
bytes small_patch() { return patch_lump(3, 5, -2, 7, {{{0, {1, 2}}, {3, {3}}}, {}, {{1, {250, 200, 100, 50}}}}); }

// Runs the three reading steps in order. On a missing header it records a non-fatal failure and
// returns no lumps, so the caller's size assertion stops the test.
std::vector<vesmar::wad_lump> read_and_classify(const bytes& wad) {
    const std::optional<vesmar::wad_header> header = vesmar::read_wad_header(wad);
    if (!header) {
        ADD_FAILURE() << "no header";
        return {};
    }
    const vesmar::bytes_view all(wad);
    // The WAD's full size goes with the directory bytes so that entries lying outside the file can
    // be left out.
    std::vector<vesmar::wad_lump> lumps =
        vesmar::read_wad_directory(all.subspan(static_cast<std::size_t>(header->directory)), header->lumps, wad.size());
    // Each lump's bytes are the stretch of the WAD from its offset for its directory size.
    vesmar::classify_lumps(lumps, [&](const vesmar::wad_lump& l) {
        return all.subspan(static_cast<std::size_t>(l.offset), l.size);
    });
    return lumps;
}

TEST(wad, lists_every_lump_where_it_lies_and_tells_what_each_holds) {
    // Offsets follow from the sizes. PLAYPAL is 14 * 768 = 10752 bytes at 12, and PICT starts at
    // 10764 with 42 bytes. FLOOR1 is 4096 bytes and DSPISTOL is 8 + 10 + 32 = 50, which puts the
    // directory at 12 + 14950 = 14962. The last name is split into two literals because "\x01b"
    // would be read as a single hex escape.
    const bytes wad = pwad({{"PLAYPAL", palette_lump()},
                            {"PICT", small_patch()},
                            {"F_START", {}},
                            {"FLOOR1", flat_lump()},
                            {"F_END", {}},
                            {"DSPISTOL", dmx_lump(11025, {0x80, 0x90, 0x70, 0xFF, 0x00, 0x80, 0x81, 0x82, 0x83, 0x84}, true)},
                            {"MAP01", {}},
                            {std::string("A\x01" "b\x7F"), text_bytes("hello, wad")}});
    ASSERT_EQ(vesmar::read_wad_header(wad)->lumps, 8U);
    EXPECT_EQ(vesmar::read_wad_header(wad)->directory, 14962U);
    const std::vector<vesmar::wad_lump> lumps = read_and_classify(wad);
    // Empty lumps take the offset of the lump after them. The last name is expected back with its
    // 0x01 and 0x7F bytes shown as underscores.
    const struct {
        const char* name;
        std::uint64_t offset;
        std::uint32_t size;
        lump_form form;
    } expected[] = {
        {"PLAYPAL", 12, 10752, lump_form::palette}, {"PICT", 10764, 42, lump_form::picture},
        {"F_START", 10806, 0, lump_form::marker},   {"FLOOR1", 10806, 4096, lump_form::flat},
        {"F_END", 14902, 0, lump_form::marker},     {"DSPISTOL", 14902, 50, lump_form::sound},
        {"MAP01", 14952, 0, lump_form::marker},     {"A_b_", 14952, 10, lump_form::other},
    };
    // Asserted rather than expected, so that the loop never indexes past the table.
    ASSERT_EQ(lumps.size(), std::size(expected));
    for (std::size_t i = 0; i < lumps.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(lumps[i].name, expected[i].name);
        EXPECT_EQ(lumps[i].offset, expected[i].offset);
        EXPECT_EQ(lumps[i].size, expected[i].size);
        EXPECT_EQ(lumps[i].form, expected[i].form);
    }
}

// FF_START and FF_END open and close a flat range just as F_START and F_END do.
TEST(wad, a_flat_is_only_a_flat_between_the_flat_markers) {
    // The same 4096 bytes after F_END, and a lump of another size among flats, are no flats.
    const bytes wad = pwad({{"FF_START", {}},
                            {"FLOOR1", flat_lump()},
                            {"SHORT", bytes(100, 7)},
                            {"FF_END", {}},
                            {"FLOOR2", flat_lump()}});
    const std::vector<vesmar::wad_lump> lumps = read_and_classify(wad);
    ASSERT_EQ(lumps.size(), 5U);
    EXPECT_EQ(lumps[1].form, lump_form::flat);
    EXPECT_EQ(lumps[2].form, lump_form::other);
    EXPECT_EQ(lumps[4].form, lump_form::other);
}

// The picture's bytes read as a DMX header give format 3, rate 100 and sample count 20 | 0 << 16 =
// 20. Rate alone must separate the two, and 100, like 3999, is too low for a sound.
TEST(wad, a_sound_is_told_from_a_three_column_picture_by_its_rate) {
    // A picture 3 wide reads as format 3, its height as a rate and its offsets as a sample count.
    const bytes picture = patch_lump(3, 100, 20, 0, {{{0, {1}}}, {{0, {2}}}, {{0, {3}}}});
    const struct {
        const char* name;
        bytes lump;
        lump_form form;
    } cases[] = {
        {"a sound at 11025 Hz", dmx_lump(11025, bytes(30, 0x80), true), lump_form::sound},
        {"a sound at 44100 Hz", dmx_lump(44100, bytes(30, 0x80), false), lump_form::sound},
        {"a rate too low for a sound", dmx_lump(3999, bytes(30, 0x80), true), lump_form::other},
        {"a three-column picture", picture, lump_form::picture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory entry gives only the size. The callback ignores it and returns the case's
        // whole lump.
        std::vector<vesmar::wad_lump> lumps{{"LUMP", 0, static_cast<std::uint32_t>(c.lump.size()), lump_form::other}};
        vesmar::classify_lumps(lumps, [&](const vesmar::wad_lump&) { return vesmar::bytes_view(c.lump); });
        EXPECT_EQ(lumps[0].form, c.form);
    }
}

// PICT and DSPISTOL are each handed their full encoding less its last byte, so their forms must
// come from the bytes actually given and not from the directory size.
TEST(wad, a_lump_cut_off_by_the_wads_end_is_not_classified_by_bytes_it_lacks) {
    std::vector<vesmar::wad_lump> lumps = {{"PLAYPAL", 12, 768, lump_form::other},
                                           {"PICT", 780, 42, lump_form::other},
                                           {"DSPISTOL", 822, 50, lump_form::other}};
    const bytes patch = small_patch();
    const bytes sound = dmx_lump(11025, bytes(10, 0x80), true);
    vesmar::classify_lumps(lumps, [&](const vesmar::wad_lump& l) {
        const bytes& whole = l.name == "PICT" ? patch : sound;
        return vesmar::bytes_view(whole).first(l.name == "PLAYPAL" ? 700 : whole.size() - 1);
    });
    for (const vesmar::wad_lump& l : lumps) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.form, lump_form::other);
    }
}

TEST(wad_header, is_read_only_when_its_counts_are_sane) {
    // Twelve bytes: the four-character magic, the lump count, then the directory offset.
    const auto header = [](const char* magic, std::uint32_t lumps, std::uint32_t directory) {
        bytes b = text_bytes(magic);
        put32(b, lumps);
        put32(b, directory);
        return b;
    };
    // The directory of 16-byte entries must end at or before 2^32. For example, 1 lump at
    // 0xFFFFFFF0 ends exactly at 0x100000000, and 65536 lumps take 0x100000 bytes, so 0xFFF00000
    // is their last accepted offset. The count must be 1 to 65536.
    const struct {
        const char* name;
        bytes first_bytes;
        bool read;
    } cases[] = {
        {"an IWAD", header("IWAD", 1, 12), true},
        {"the most lumps", header("PWAD", 65536, 0), true},
        {"a directory ending at 4 GiB", header("PWAD", 1, 0xFFFFFFF0), true},
        {"no lumps", header("PWAD", 0, 12), false},
        {"too many lumps", header("PWAD", 65537, 12), false},
        {"a negative lump count", header("PWAD", 0xFFFFFFFF, 12), false},
        {"a directory past 4 GiB", header("PWAD", 1, 0xFFFFFFF1), false},
        {"many lumps ending at 4 GiB", header("PWAD", 65536, 0xFFF00000), true},
        {"many lumps past 4 GiB", header("PWAD", 65536, 0xFFF00001), false},
        {"another magic", header("WAD2", 1, 12), false},
        {"cut short", without_last(header("PWAD", 1, 12), 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vesmar::read_wad_header(c.first_bytes).has_value(), c.read);
    }
}

TEST(wad_directory, leaves_out_lumps_outside_the_wad_and_entries_it_does_not_hold) {
    // One 16-byte directory entry: offset, size, and the name padded with zeros to 8 bytes.
    const auto entry = [](std::uint32_t offset, std::uint32_t size, const std::string& name) {
        bytes b;
        put32(b, offset);
        put32(b, size);
        bytes n = text_bytes(name);
        n.resize(8, 0);
        b.insert(b.end(), n.begin(), n.end());
        return b;
    };
    bytes directory;
    // With a WAD of 1000 bytes, ATEND ends exactly at the end and is kept, while PASTEND starts
    // past it and OVERHANG ends at 1001. WRAP's end would wrap to 0xFFFFFFFE in 32 bits, so the
    // end must be computed wider. WHOLE covers the header and is still kept.
    for (const bytes& e : {entry(12, 100, "INSIDE"), entry(1000, 0, "ATEND"), entry(1001, 0, "PASTEND"),
                           entry(900, 101, "OVERHANG"), entry(0xFFFFFFFF, 0xFFFFFFFF, "WRAP"),
                           entry(0, 1000, "WHOLE"), entry(12, 1, "HALF")}) {
        directory.insert(directory.end(), e.begin(), e.end());
    }
    // HALF keeps its offset and size but loses its name.
    directory.resize(directory.size() - 8);  // the last entry is cut in half
    // A count of 65536 is above the seven entries present, so reading stops where the bytes run
    // out.
    const std::vector<vesmar::wad_lump> lumps = vesmar::read_wad_directory(directory, 65536, 1000);
    std::vector<std::string> names;
    for (const vesmar::wad_lump& l : lumps) {
        names.push_back(l.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"INSIDE", "ATEND", "WHOLE"}));
    // No more than the header's count, however long the directory.
    EXPECT_EQ(vesmar::read_wad_directory(directory, 1, 1000).size(), 1U);
}

// A picture's pixels as palette indices, -1 for transparent.
std::vector<int> indices_of(const vesmar::wad_picture& picture) {
    // Each opaque pixel is matched on its red channel to the first palette entry with that grey.
    // Because colours 250 to 255 repeat 0 to 5, a pixel drawn from index 250 reads back as 0, and
    // a grey with no match gives 256.
    const vesmar::wad_palette palette = grey_palette();
    std::vector<int> out;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        if (picture.rgba[i + 3] == 0) {
            out.push_back(-1);
            continue;
        }
        int index = 0;
        while (index < 256 && palette[3 * index] != picture.rgba[i]) {
            ++index;
        }
        out.push_back(index);
    }
    return out;
}

// The rows are laid out in row-major order. Column 0's posts start at rows 0 and 3, column 1 has
// none, and column 2's four pixels fill rows 1 to 4.
TEST(wad_picture, decodes_posts_over_transparency_with_its_offsets) {
    const std::optional<vesmar::wad_picture> picture = vesmar::decode_wad_picture(small_patch(), grey_palette());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 3);
    EXPECT_EQ(picture->height, 5);
    EXPECT_EQ(picture->left, -2);
    EXPECT_EQ(picture->top, 7);
    // Colour 250 repeats colour 0.
    EXPECT_EQ(indices_of(*picture), (std::vector<int>{1,  -1, -1,   //
                                                      2,  -1, 0,    //
                                                      -1, -1, 200,  //
                                                      3,  -1, 100,  //
                                                      -1, -1, 50}));
    // Pixel 5 is row 1, column 2, drawn from index 250. Its black must still be opaque and not
    // taken for transparency.
    EXPECT_EQ(picture->rgba[4 * 5 + 3], 0xFF);
}

// A picture of these indices (-1 transparent) in the grey palette.
vesmar::wad_picture grey_picture(int width, int height, const std::function<int(int x, int y)>& index) {
    // The fields are width, height, left 5, top -3, then four bytes per pixel. The tests check
    // these offsets after a round trip.
    vesmar::wad_picture picture{width, height, 5, -3, bytes(4 * static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = index(x, y);
            std::uint8_t* pixel = &picture.rgba[4 * (static_cast<std::size_t>(y) * width + x)];
            // Transparent pixels get black with alpha 0. Indices stay below 250, so each grey maps
            // back to exactly one index.
            pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(i < 0 ? 0 : i);
            pixel[3] = i < 0 ? 0 : 255;
        }
    }
    return picture;
}

TEST(wad_picture, decoded_encoded_and_decoded_again_keeps_every_pixel) {
    const struct {
        const char* name;
        vesmar::wad_picture picture;
    } cases[] = {
        {"one pixel", grey_picture(1, 1, [](int, int) { return 9; })},
        {"holes", grey_picture(7, 5, [](int x, int y) { return (x * y) % 3 == 0 ? -1 : x * 10 + y; })},
        {"an empty column", grey_picture(3, 4, [](int x, int y) { return x == 1 ? -1 : y; })},
        {"taller than 128", grey_picture(2, 200, [](int x, int y) { return x == 0 || y % 50 < 30 ? y : -1; })},
        {"taller than 254", grey_picture(3, 700, [](int x, int y) {
             // Column 0 is opaque on all 700 rows, column 1 only on the last row, and column 2 in
             // runs of 20 rows every 300. Posts must therefore start past row 254.
             return x == 0 ? y % 250 : x == 1 ? (y == 699 ? 1 : -1) : (y % 300 < 20 ? 2 : -1);
         })},
    };
    const vesmar::wad_palette palette = grey_palette();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Its limit of 1 MiB is far above any of these encodings, so the length limit never
        // applies here.
        const bytes lump = vesmar::encode_wad_picture(c.picture, palette, 1 << 20);
        EXPECT_TRUE(vesmar::is_wad_picture(lump));
        const std::optional<vesmar::wad_picture> decoded = vesmar::decode_wad_picture(lump, palette);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->left, 5);
        EXPECT_EQ(decoded->top, -3);
        EXPECT_EQ(decoded->rgba, c.picture.rgba);
        const std::optional<vesmar::wad_picture> again =
            vesmar::decode_wad_picture(vesmar::encode_wad_picture(*decoded, palette, 1 << 20), palette);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->rgba, c.picture.rgba);
    }
    // small_patch uses index 250, which decodes to grey 0 and encodes back as index 0. The check
    // therefore compares decoded pixels, not lump bytes.
    const std::optional<vesmar::wad_picture> small = vesmar::decode_wad_picture(small_patch(), palette);
    const std::optional<vesmar::wad_picture> small_again =
        vesmar::decode_wad_picture(vesmar::encode_wad_picture(*small, palette, 1 << 20), palette);
    ASSERT_TRUE(small_again);
    EXPECT_EQ(small_again->rgba, small->rgba);
}

// The posts of a one-column lump: the bytes after its offset table.
bytes column_bytes(const bytes& lump) { return bytes(lump.begin() + 12, lump.end()); }

TEST(wad_picture, posts_break_at_every_128_rows_and_tall_ones_step_from_row_254) {
    const vesmar::wad_palette palette = grey_palette();
    const bytes opaque = vesmar::encode_wad_picture(grey_picture(1, 200, [](int, int) { return 7; }), palette, 4096);
    // Each post is its top, its length, a pad byte, the pixels and another pad byte. Of 200 rows,
    // the first post takes 128 and the second takes the remaining 72 from row 128, and 0xFF ends
    // the chain.
    bytes expected{0, 128, 0};
    expected.insert(expected.end(), 128, 7);
    expected.insert(expected.end(), {0, 128, 72, 0});
    expected.insert(expected.end(), 72, 7);
    expected.insert(expected.end(), {0, 0xFF});
    EXPECT_EQ(column_bytes(opaque), expected);
    // Row 290: a zero-length post stated at 254, then 36 rows on from it.
    const bytes tall =
        vesmar::encode_wad_picture(grey_picture(1, 300, [](int, int y) { return y == 290 ? 9 : -1; }), palette, 4096);
    // The top byte cannot pass 254. A post of length 0 stated at 254 is followed by tops counted
    // from it, so 254 + 36 reaches row 290.
    EXPECT_EQ(column_bytes(tall), (bytes{254, 0, 0, 0, 36, 1, 0, 9, 0, 0xFF}));
}

// Greys 10, 12, 11 go to index 11, and 252 goes to 249, the last grey present. Black takes index 0
// over its repeat at 250. Alpha 128 still counts as opaque, while 127 leaves only the chain's
// 0xFF.
TEST(wad_picture, takes_each_colour_to_the_nearest_in_the_palette_and_faint_ones_to_nothing) {
    const struct {
        const char* name;
        std::array<std::uint8_t, 4> rgba;
        bytes column;
    } cases[] = {
        {"between greys", {10, 12, 11, 255}, {0, 1, 0, 11, 0, 0xFF}},
        {"past the last grey", {252, 252, 252, 255}, {0, 1, 0, 249, 0, 0xFF}},
        {"black, the first of two", {0, 0, 0, 255}, {0, 1, 0, 0, 0, 0xFF}},
        {"half transparent", {100, 100, 100, 128}, {0, 1, 0, 100, 0, 0xFF}},
        {"more than half transparent", {100, 100, 100, 127}, {0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One opaque pixel encodes to 8 + 4 + 6 = 18 bytes, within the limit of 100.
        const vesmar::wad_picture picture{1, 1, 0, 0, bytes(c.rgba.begin(), c.rgba.end())};
        EXPECT_EQ(column_bytes(vesmar::encode_wad_picture(picture, grey_palette(), 100)), c.column);
    }
}

TEST(wad_picture, encoding_refuses_a_picture_it_cannot_make_or_that_is_too_long) {
    const vesmar::wad_picture fine = grey_picture(4, 4, [](int x, int) { return x; });
    // Its exact encoded length, used below as a limit that just holds and, one byte less, one that
    // fails.
    const std::size_t length = vesmar::encode_wad_picture(fine, grey_palette(), 1 << 20).size();
    vesmar::wad_picture mismatched = fine;
    // The pixel data is now one byte short of 4 * width * height.
    mismatched.rgba.pop_back();
    const struct {
        const char* name;
        vesmar::wad_picture picture;
        std::size_t max_length;
        bool made;
    } cases[] = {
        {"exactly its length", fine, length, true},
        {"a byte too long", fine, length - 1, false},
        {"pixels that do not match its size", mismatched, 1 << 20, false},
        {"no width", vesmar::wad_picture{0, 4, 0, 0, {}}, 1 << 20, false},
        {"too tall", grey_picture(1, 4097, [](int, int) { return 1; }), 1 << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.made) {
            EXPECT_EQ(vesmar::encode_wad_picture(c.picture, grey_palette(), c.max_length).size(), length);
        } else {
            EXPECT_THROW(vesmar::encode_wad_picture(c.picture, grey_palette(), c.max_length), std::invalid_argument);
        }
    }
}

TEST(wad_picture, a_broken_column_makes_no_picture) {
    // Column 0 takes bytes 20 to 31 in two posts, column 1 is a lone 0xFF at 32, and column 2's
    // single post runs from 33 to 41.
    const bytes fine = small_patch();  // columns at 20, 32 and 33; 42 bytes
    const struct {
        const char* name;
        std::function<void(bytes&)> break_it;
    } cases[] = {
        {"no width", [](bytes& b) { b[0] = b[1] = 0; }},
        {"too wide", [](bytes& b) { set32(b, 0, 4097 | 5 << 16); }},
        {"no height", [](bytes& b) { b[2] = b[3] = 0; }},
        {"a negative height", [](bytes& b) { b[2] = b[3] = 0xFF; }},
        {"a column offset into the table", [](bytes& b) { set32(b, 12, 16); }},
        {"a column offset at the end", [](bytes& b) { set32(b, 16, 42); }},
        {"a column offset far past the end", [](bytes& b) { set32(b, 16, 0xFFFFFFF0); }},
        {"a chain without 0xFF", [](bytes& b) { b.pop_back(); }},
        {"a post longer than the lump", [](bytes& b) { b[34] = 9; }},
        {"a table longer than the lump", [](bytes& b) { b.resize(16); }},
        {"a post cut after its top", [](bytes& b) {
             // Only column 2's top byte is left. Setting it to 1 keeps it from reading as the 0xFF
             // that ends a chain.
             b.resize(34);
             b[33] = 1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes broken = fine;
        c.break_it(broken);
        // The check, the decoder and the classifier must all reject the same lump.
        EXPECT_FALSE(vesmar::is_wad_picture(broken));
        EXPECT_FALSE(vesmar::decode_wad_picture(broken, grey_palette()));
        std::vector<vesmar::wad_lump> lumps{{"PICT", 0, static_cast<std::uint32_t>(broken.size()), lump_form::other}};
        vesmar::classify_lumps(lumps, [&](const vesmar::wad_lump&) { return vesmar::bytes_view(broken); });
        EXPECT_EQ(lumps[0].form, lump_form::other);
    }
}

TEST(wad_picture, columns_may_share_a_chain_or_its_end) {
    // The first and last column start at one chain, the middle one at its second post.
    bytes lump = patch_lump(3, 4, 0, 0, {{{0, {5}}, {2, {6, 7}}}});
    // The single chain moves from byte 12 to 20, and the offset patch_lump wrote is overwritten
    // below.
    lump.insert(lump.begin() + 12, 8, 0);  // room for two more offsets
    set32(lump, 8, 20);
    // The first post takes 5 bytes (0, 1, 0, 5, 0), so 25 is where the second post starts.
    set32(lump, 12, 20 + 5);
    set32(lump, 16, 20);
    const std::optional<vesmar::wad_picture> picture = vesmar::decode_wad_picture(lump, grey_palette());
    ASSERT_TRUE(picture);
    EXPECT_EQ(indices_of(*picture), (std::vector<int>{5,  -1, 5,   //
                                                      -1, -1, -1,  //
                                                      6,  6,  6,   //
                                                      7,  7,  7}));
}

TEST(wad_flat, decodes_opaque_and_encodes_back_to_its_bytes) {
    const std::optional<vesmar::wad_picture> flat = vesmar::decode_flat(flat_lump(), grey_palette());
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->width, 64);
    EXPECT_EQ(flat->height, 64);
    // Pixel 65 is row 1, column 1, holding 65 % 250. flat_lump never uses indices 250 to 255, so
    // encoding returns its exact bytes.
    EXPECT_EQ(indices_of(*flat)[65], 65);
    EXPECT_EQ(vesmar::encode_flat(*flat, grey_palette()), flat_lump());
    // A flat must be exactly 4096 bytes, so one byte short makes no flat, and a 64 x 32 picture
    // cannot be encoded as one.
    EXPECT_FALSE(vesmar::decode_flat(bytes(4095, 1), grey_palette()));
    EXPECT_THROW(vesmar::encode_flat(grey_picture(64, 32, [](int, int) { return 1; }), grey_palette()),
                 std::invalid_argument);
}

}  // namespace
