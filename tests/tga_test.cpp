/*
 * Checks the TGA decoder, the header reader, the structure walk that finds where a TGA ends, and
 * carving, all on files built byte by byte with the tga_files helpers. Each decoding case pairs a
 * file with the RGBA pixels it must give, and outline_picture must also accept it as a tga. The
 * refusal cases use exact-size copies, so a sanitizer catches any read past the end. The structure
 * cases put filler before and after each file and expect ends counted from the find's offset, the
 * same whether the bytes are held whole or read back in pieces. Carving must never report a TGA,
 * since a TGA header starts with no fixed bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fixtures.h"
#include "picture_checks.h"
#include "signatures.h"
#include "structure.h"
#include "tga_files.h"
#include "tga_pixels.h"

using tga_files::bytes;
using tga_files::header;
using tga_files::header_fields;

namespace {

using rgba = std::array<int, 4>;

// Expected pixels, as red, green, blue and alpha from 0 to 255.
const rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};

// Stored as 24-bit colours are: blue, green, red.
const std::string red24 = bytes({0, 0, 255}), green24 = bytes({0, 255, 0}), blue24 = bytes({255, 0, 0}),
                  white24 = bytes({255, 255, 255});

// Points at the string's bytes, so the string must outlive the view.
vesmar::bytes_view view_of(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Groups the decoded bytes four at a time in the same order as rgba; a trailing partial group is
// dropped.
std::vector<rgba> pixels_of(const vesmar::rgba_picture& p) {
    std::vector<rgba> out;
    for (std::size_t i = 0; i + 3 < p.pixels.size(); i += 4) {
        out.push_back({p.pixels[i], p.pixels[i + 1], p.pixels[i + 2], p.pixels[i + 3]});
    }
    return out;
}

// A colour-mapped header: image type 1, 8-bit indices and a map of length entries of entry_bits
// each. The default descriptor 0x20 stores rows top first, so the indices run in reading order.
header_fields mapped(std::uint8_t entry_bits, std::uint16_t length, std::uint8_t descriptor = 0x20) {
    header_fields h;
    h.image_type = 1;
    h.pixel_bits = 8;
    h.descriptor = descriptor;
    h.colour_map_type = 1;
    h.map_length = length;
    h.map_entry_bits = entry_bits;
    return h;
}

// Copies h and replaces only the image type, pixel depth and descriptor.
header_fields with(header_fields h, std::uint8_t image_type, std::uint8_t pixel_bits, std::uint8_t descriptor) {
    h.image_type = image_type;
    h.pixel_bits = pixel_bits;
    h.descriptor = descriptor;
    return h;
}

// Default fields: type 2 true colour, 24 bits, 2 x 2, descriptor 0, so rows are stored bottom row
// first, with no map and no id.
const header_fields true_colour{};

}  // namespace

// Every type, depth and corner a TGA is written in: the 2 x 2 red, green (top row), blue, white
// (bottom row) or the pixels each case names, read back exactly.
TEST(decode_tga, reads_every_type_depth_and_origin_to_the_pixels_stored) {
    header_fields map_past_two = mapped(24, 4);
    // With the first entry at 2, the indices 2 to 5 address the four entries.
    map_past_two.map_first = 2;
    header_fields wide_indices = mapped(24, 4);
    // Each index takes two little-endian bytes.
    wide_indices.pixel_bits = 16;
    // A true-colour file that still carries a 2-entry, 24-bit map; the decoder must skip its 6
    // bytes, the two green24 in that case, before the pixels.
    header_fields unused_map = true_colour;
    unused_map.colour_map_type = 1;
    unused_map.map_length = 2;
    unused_map.map_entry_bits = 24;
    unused_map.descriptor = 0x20;
    header_fields named = mapped(24, 4);
    // The 3 id bytes sit between the header and the map and must be skipped.
    named.id = "abc";
    // Run-length true colour three pixels wide, so its case decodes 6 pixels in two rows.
    header_fields three_wide = with(true_colour, 10, 24, 0x20);
    three_wide.width = 3;
    // Entries 0 to 3 are red, green, blue and white.
    const std::string map24 = red24 + green24 + blue24 + white24;
    // Descriptor 0x10 mirrors columns and 0x20 puts the top row first, so each origin case stores
    // the same picture in its own order. In the bottom-left case, blue and white come first. A
    // 15-bit value of 16 must come out as 132 rather than 16 shifted to 128, and descriptor 0x28
    // gives eight alpha bits while 0x20 gives none, which leaves the pixels opaque.
    const struct {
        const char* name;
        std::string file;
        std::vector<rgba> pixels;
        int width = 2;
    } cases[] = {
        {"24-bit from the bottom left", header(true_colour) + blue24 + white24 + red24 + green24, {red, green, blue, white}},
        {"24-bit from the top left", header(with(true_colour, 2, 24, 0x20)) + red24 + green24 + blue24 + white24,
         {red, green, blue, white}},
        {"24-bit from the bottom right", header(with(true_colour, 2, 24, 0x10)) + white24 + blue24 + green24 + red24,
         {red, green, blue, white}},
        {"24-bit from the top right", header(with(true_colour, 2, 24, 0x30)) + green24 + red24 + white24 + blue24,
         {red, green, blue, white}},
        {"32-bit with eight alpha bits",
         header(with(true_colour, 2, 32, 0x28)) + red24 + bytes({0x10}) + green24 + bytes({0x80}) + blue24 + bytes({0xFF}) +
             white24 + bytes({0}),
         {{255, 0, 0, 0x10}, {0, 255, 0, 0x80}, blue, {255, 255, 255, 0}}},
        {"32-bit whose descriptor counts no alpha bits is opaque",
         header(with(true_colour, 2, 32, 0x20)) + red24 + bytes({0x10}) + green24 + bytes({0}) + blue24 + bytes({0}) +
             white24 + bytes({0}),
         {red, green, blue, white}},
        {"16-bit whose top bit is alpha",
         header(with(true_colour, 2, 16, 0x21)) + bytes({0x00, 0x7C, 0xE0, 0x83, 0x1F, 0x80, 0xFF, 0xFF}),
         {{255, 0, 0, 0}, green, blue, white}},
        {"15-bit, five bits spread over eight",
         header(with(true_colour, 2, 15, 0x20)) + bytes({0x00, 0x7C, 0xE0, 0x03, 0x10, 0x42, 0xFF, 0x7F}),
         {red, green, {132, 132, 132, 255}, white}},
        {"8-bit grey", header(with(true_colour, 3, 8, 0x20)) + bytes({0, 0x40, 0x80, 0xFF}),
         {{0, 0, 0, 255}, {64, 64, 64, 255}, {128, 128, 128, 255}, white}},
        {"16-bit grey with alpha", header(with(true_colour, 3, 16, 0x28)) + bytes({0x40, 0xFF, 0x80, 0, 0xC0, 0x7F, 0xFF, 0xFF}),
         {{64, 64, 64, 255}, {128, 128, 128, 0}, {192, 192, 192, 127}, white}},
        {"8-bit indices into 24-bit entries", header(mapped(24, 4)) + map24 + bytes({3, 2, 1, 0}), {white, blue, green, red}},
        {"a map whose first entry is index 2", header(map_past_two) + map24 + bytes({2, 3, 4, 5}), {red, green, blue, white}},
        {"16-bit indices", header(wide_indices) + map24 + bytes({1, 0, 0, 0, 3, 0, 2, 0}), {green, red, white, blue}},
        {"16-bit entries whose top bit is alpha",
         header(mapped(16, 4, 0x21)) + bytes({0x00, 0x7C, 0xE0, 0x83, 0x1F, 0x80, 0xFF, 0xFF}) + bytes({0, 1, 2, 3}),
         {{255, 0, 0, 0}, green, blue, white}},
        {"32-bit entries with alpha",
         header(mapped(32, 2, 0x28)) + red24 + bytes({0x30}) + blue24 + bytes({0xFF}) + bytes({0, 1, 1, 0}),
         {{255, 0, 0, 0x30}, blue, blue, {255, 0, 0, 0x30}}},
        {"true colour carrying a map it does not use", header(unused_map) + green24 + green24 + red24 + green24 + blue24 + white24,
         {red, green, blue, white}},
        {"an id field before the map", header(named) + map24 + bytes({0, 1, 2, 3}), {red, green, blue, white}},
        {"a repeat packet across a row", header(with(true_colour, 10, 24, 0x20)) + bytes({0x82}) + red24 + bytes({0x00}) + blue24,
         {red, red, red, blue}},
        {"a packet of pixels as they are across a row",
         header(three_wide) + bytes({0x03}) + red24 + green24 + blue24 + white24 + bytes({0x81}) + green24,
         {red, green, blue, white, green, green},
         3},
        {"run-length packets from the bottom left",
         header(with(true_colour, 10, 24, 0)) + bytes({0x81}) + blue24 + bytes({0x01}) + red24 + green24,
         {red, green, blue, blue}},
        {"run-length indices", header(with(mapped(24, 2), 9, 8, 0x20)) + red24 + blue24 + bytes({0x81, 0, 0x01, 1, 0}),
         {red, red, blue, red}},
        {"run-length grey", header(with(true_colour, 11, 8, 0x20)) + bytes({0x83, 0x80}),
         {{128, 128, 128, 255}, {128, 128, 128, 255}, {128, 128, 128, 255}, {128, 128, 128, 255}}},
    };
    // Every decoded picture must match in width, height and pixels, and the outline pass must
    // accept the same file as a tga.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = vesmar::decode_tga(view_of(c.file));
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->width, c.width);
        // The height follows from the pixel count: 6 pixels 3 wide give 2 rows.
        EXPECT_EQ(picture->height, static_cast<int>(c.pixels.size()) / c.width);
        EXPECT_EQ(pixels_of(*picture), c.pixels);
        const auto outline = vesmar::outline_picture(view_of(c.file));
        ASSERT_TRUE(outline.has_value()) << "the codec's checks must pass what the decoder reads";
        EXPECT_EQ(outline->format, vesmar::picture_format::tga);
    }
}

TEST(decode_tga, refuses_pixels_past_its_bytes_and_indices_past_its_map_without_reading_past_them) {
    // 65535 x 65535 pixels of 4 bytes need about 17.2 billion bytes, yet only 100 follow the
    // header.
    header_fields huge = with(true_colour, 2, 32, 0);
    huge.width = 65535;
    huge.height = 65535;
    header_fields map_past_one = mapped(24, 2);
    // With the first entry at 2 and a length of 2, only the indices 2 and 3 are in the map; 1
    // falls before it.
    map_past_one.map_first = 2;
    const struct {
        const char* name;
        std::string file;
        bool outline_passes;  // only decoding finds what is wrong
    } cases[] = {
        {"a header cut short", header(true_colour).substr(0, 17), false},
        {"raw pixels one byte short", header(true_colour) + std::string(11, '\x40'), false},
        {"a colour map cut short", header(mapped(24, 256)) + std::string(10, '\x40'), false},
        {"pixels as they are past the bytes", header(with(true_colour, 10, 24, 0)) + bytes({0x03}) + red24 + red24, false},
        {"a repeat past the last pixel", header(with(true_colour, 10, 24, 0)) + bytes({0x84}) + red24, false},
        {"packets that stop short of the last pixel", header(with(true_colour, 10, 24, 0)) + bytes({0x82}) + red24, false},
        {"65535 x 65535 over a token of pixels", header(huge) + std::string(100, '\x40'), false},
        {"an index past the map", header(mapped(24, 2)) + red24 + blue24 + bytes({0, 1, 2, 0}), true},
        {"an index before the map's first entry", header(map_past_one) + red24 + blue24 + bytes({2, 3, 1, 2}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that a sanitizer sees any read past the end.
        const std::vector<std::uint8_t> exact(c.file.begin(), c.file.end());
        EXPECT_FALSE(vesmar::decode_tga(exact).has_value());
        // Only the two bad-index cases pass the outline, because their header and sizes are well
        // formed.
        EXPECT_EQ(vesmar::outline_picture(exact).has_value(), c.outline_passes);
    }
}

TEST(read_tga_header, takes_only_headers_a_tga_writer_makes) {
    // A true-colour header whose map fields are set although it has no map.
    const auto without_map_but = [](std::uint16_t first, std::uint16_t length) {
        header_fields h = true_colour;
        h.map_first = first;
        h.map_length = length;
        return h;
    };
    header_fields grey_with_map = mapped(24, 2);
    grey_with_map.image_type = 3;
    header_fields no_width = true_colour, no_height = true_colour;
    no_width.width = 0;
    no_height.height = 0;
    header_fields map_type_two = mapped(24, 2);
    map_type_two.colour_map_type = 2;
    header_fields unmapped_indices = mapped(24, 2);
    unmapped_indices.colour_map_type = 0;
    unmapped_indices.map_length = 0;
    unmapped_indices.map_entry_bits = 0;
    // Despite the name, map_entry_bits is set to 24 here; with no map, this header is still
    // accepted.
    header_fields entry_depth_unset = true_colour;
    entry_depth_unset.map_entry_bits = 24;
    const struct {
        const char* name;
        header_fields fields;
        bool real;
    } cases[] = {
        {"24-bit true colour", true_colour, true},
        {"no map but an entry depth filled in", entry_depth_unset, true},
        {"colour-mapped with 8-bit indices", mapped(24, 2), true},
        {"no image", with(true_colour, 0, 24, 0), false},
        {"image type 4", with(true_colour, 4, 24, 0), false},
        {"image type 32", with(true_colour, 32, 24, 0), false},
        {"image type 12", with(true_colour, 12, 24, 0), false},
        {"colour-map type 2", map_type_two, false},
        {"indices without a map", unmapped_indices, false},
        {"grey with a map", grey_with_map, false},
        {"24-bit grey", with(true_colour, 3, 24, 0), false},
        {"8-bit true colour", with(true_colour, 2, 8, 0), false},
        {"24-bit indices", with(mapped(24, 2), 1, 24, 0), false},
        {"8-bit map entries", mapped(8, 2), false},
        {"no map entries", mapped(24, 0), false},
        {"no map but a first entry", without_map_but(1, 0), false},
        {"no map but a length", without_map_but(0, 3), false},
        {"alpha bits on 24-bit colour", with(true_colour, 2, 24, 0x08), false},
        {"four alpha bits on 32-bit colour", with(true_colour, 2, 32, 0x04), false},
        {"alpha bits on 24-bit map entries", mapped(24, 2, 0x08), false},
        {"the descriptor's reserved bits set", with(true_colour, 2, 24, 0x40), false},
        {"no width", no_width, false},
        {"no height", no_height, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the header and id bytes are given, so each verdict rests on those fields alone.
        EXPECT_EQ(vesmar::read_tga_header(view_of(header(c.fields))).has_value(), c.real);
    }
}

namespace {

constexpr std::uint64_t at = 7;  // the find's offset: the footer's offsets count from it

// The walk of a TGA at offset at in image, over the bytes held and read back in small pieces: both
// must read the same.
vesmar::structure_reading walk(const std::string& image) {
    // Both readings share this copy, so the reader below returns the same bytes the held view has.
    const std::vector<std::uint8_t> data(image.begin(), image.end());
    vesmar::image_bytes held(data);
    const vesmar::structure_reading whole = vesmar::tga_structure(at, held);
    // Copies into.size() bytes starting at offset; the image is declared as data.size() bytes
    // long.
    const vesmar::range_reader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    };
    vesmar::image_bytes pieces(read, data.size());
    const vesmar::structure_reading read_back = vesmar::tga_structure(at, pieces);
    EXPECT_EQ(read_back.end, whole.end);
    EXPECT_EQ(read_back.chance, whole.chance);
    EXPECT_EQ(read_back.fault, whole.fault);
    return whole;
}

}  // namespace

TEST(tga_structure, ends_past_the_pixels_or_the_footer_that_follows_them) {
    // Seven filler bytes put the TGA at offset at in the image.
    const std::string before = fixtures::plain_filler(at);
    // Forty bytes follow each file, so an end must come from the structure and not from the
    // image's end.
    const std::string tail = fixtures::plain_filler(40);
    const std::string raw = header(true_colour) + blue24 + white24 + red24 + green24;  // 30 bytes
    const std::string packets = header(with(true_colour, 10, 24, 0x20)) + bytes({0x82}) + red24 + bytes({0x00}) + blue24;
    header_fields named = mapped(24, 4);
    named.id = "abc";
    const std::string with_map = header(named) + red24 + green24 + blue24 + white24 + bytes({0, 1, 2, 3});
    // Twenty bytes that a footer can name as its developer area.
    const std::string developer_area = fixtures::plain_filler(20);
    using vesmar::structure_fault;
    // The footer is 26 bytes: two 4-byte offsets and an 18-byte signature. The offsets count from
    // the find, so footer(30) names an extension right after the 30 pixel bytes and the end is 30
    // + 495 + 26 = 551. A footer naming an offset inside the pixels, or one that follows bytes it
    // does not name, is left out, and the end stays at 30.
    const struct {
        const char* name;
        std::string file;
        std::uint64_t end;  // from the find; no_position when it reads no end
        structure_fault fault = structure_fault::none;
        bool chance = false;
    } cases[] = {
        {"raw pixels, the bytes after them not its own", raw + tail, 30},
        {"a footer right after the pixels", raw + tga_files::footer() + tail, 56},
        {"a footer after the extension area it names",
         raw + tga_files::extension_area() + tga_files::footer(30) + tail, 30 + 495 + 26},
        {"a footer after the developer and extension areas it names",
         raw + developer_area + tga_files::extension_area() + tga_files::footer(50, 30) + tail, 30 + 20 + 495 + 26},
        {"a footer naming an area inside the pixels is none of its own", raw + tga_files::footer(12) + tail, 30},
        {"a footer past bytes it does not name is none of its own", raw + developer_area + tga_files::footer() + tail, 30},
        {"run-length packets across a row", packets + tail, 18 + 1 + 3 + 1 + 3},
        {"an id field and a colour map before the pixels", with_map + tail, 18 + 3 + 12 + 4},
        {"raw pixels cut off by the image's end", raw.substr(0, 29), vesmar::no_position, structure_fault::cut_off},
        {"packets cut off by the image's end", packets.substr(0, packets.size() - 1), vesmar::no_position,
         structure_fault::cut_off},
        {"a header cut off by the image's end", raw.substr(0, 10), vesmar::no_position, structure_fault::cut_off},
        {"a repeat past the last pixel", header(with(true_colour, 10, 24, 0)) + bytes({0x84}) + red24 + tail,
         vesmar::no_position, structure_fault::damaged},
        {"a header no TGA writer makes", header(with(true_colour, 2, 24, 0x40)) + std::string(12, '\0') + tail,
         vesmar::no_position, structure_fault::damaged, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vesmar::structure_reading reading = walk(before + c.file);
        // Ends are checked against the image, so a 30-byte file found at 7 ends at 37.
        EXPECT_EQ(reading.end, c.end == vesmar::no_position ? c.end : at + c.end);
        EXPECT_EQ(reading.fault, c.fault);
        EXPECT_EQ(reading.chance, c.chance);
    }
}

TEST(tga_structure, no_tga_is_ever_carved_for_want_of_a_magic) {
    const std::string tga = header(true_colour) + blue24 + white24 + red24 + green24;
    // Three copies of the same TGA: one at the start, one after four other bytes, and one after
    // 300 bytes of filler.
    const std::string image = tga + "GdkP" + tga + fixtures::plain_filler(300) + tga;
    const std::vector<std::uint8_t> data(image.begin(), image.end());
    // The test runs both carve and carve_reference with structural end rules, and each must report
    // no find tagged tga.
    for (const auto carve : {&vesmar::carve, &vesmar::carve_reference}) {
        std::size_t tgas = 0;
        carve(data, [&](const vesmar::find& f) { tgas += f.sig().tag == "tga" ? 1 : 0; }, vesmar::end_rules::structural);
        EXPECT_EQ(tgas, 0u);
    }
}
