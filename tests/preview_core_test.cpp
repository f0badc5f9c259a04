// What the preview shows without a window: hex lines of a slot, and why a picture stayed raw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "hex_lines.h"
#include "image_file.h"
#include "picture_checks.h"

namespace {

std::vector<std::uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + "CRC!";
}

// The structure of a PNG, enough for the header checks (they leave the CRCs to the decoder).
std::string png(std::uint32_t width, std::uint32_t height, bool with_end = true, std::size_t ihdr_length = 13) {
    std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    ihdr.resize(ihdr_length, '\0');
    std::string p = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", std::string(64, 'x'));
    return with_end ? p + png_chunk("IEND", "") : p;
}

TEST(hex_lines, slot_lines_in_the_image_coordinates_stopping_at_the_image_end) {
    // A 40-byte slot at 1000 in an image of 1030 bytes: 30 bytes are there, in two lines.
    const vesmar::hex_lines lines = vesmar::hex_lines::of_slot(1000, 40, 1030);
    EXPECT_EQ(lines.first, 1000u);
    EXPECT_EQ(lines.end, 1030u);
    EXPECT_EQ(lines.line_count(), 2u);
    EXPECT_EQ(lines.line_start(1), 1016u);
    EXPECT_EQ(lines.line_length(0), 16u);
    EXPECT_EQ(lines.line_length(1), 14u);
    EXPECT_EQ(lines.line_length(2), 0u);

    EXPECT_EQ(vesmar::hex_lines::of_slot(2000, 10, 1030).line_count(), 0u) << "a slot wholly past the end";
    EXPECT_EQ(vesmar::hex_lines::of_slot(0, 32, 1000).line_count(), 2u);
}

TEST(hex_lines, a_line_shows_offset_bytes_and_printable_text) {
    const std::string full = std::string("\x89PNG\r\n\x1a\n", 8) + "ABCDEFG\x7F";
    EXPECT_EQ(vesmar::hex_line(0x3E8, as_bytes(full)),
              "0000000003E8  89 50 4E 47 0D 0A 1A 0A  41 42 43 44 45 46 47 7F  |.PNG....ABCDEFG.|");
    // A short last line keeps the text column where the full lines have it.
    const std::string short_line = vesmar::hex_line(0x3F8, as_bytes("hi!"));
    EXPECT_EQ(short_line, "0000000003F8  68 69 21" + std::string(40, ' ') + "  |hi!|");
    EXPECT_EQ(short_line.find('|'), vesmar::hex_line(0, as_bytes(full)).find('|'));
}

TEST(hex_lines, first_and_last_lines_of_a_slot_past_the_image_end_read_from_the_image) {
    fixtures::temp_dir dir;
    std::string image = fixtures::plain_filler(100) + "0123456789abcdefXYZ";  // 119 bytes
    fixtures::write_file(dir / "image.bin", image);
    // A slot at 100 of 50 bytes reaches 31 bytes past the end.
    const vesmar::hex_lines lines = vesmar::hex_lines::of_slot(100, 50, image.size());
    ASSERT_EQ(lines.line_count(), 2u);
    const auto first = vesmar::read_file_part(dir / "image.bin", lines.line_start(0), lines.line_length(0));
    const auto last = vesmar::read_file_part(dir / "image.bin", lines.line_start(1), lines.line_length(1));
    EXPECT_EQ(vesmar::hex_line(lines.line_start(0), first),
              "000000000064  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|");
    EXPECT_EQ(vesmar::hex_line(lines.line_start(1), last),
              "000000000074  58 59 5A" + std::string(40, ' ') + "  |XYZ|");
    EXPECT_EQ(vesmar::read_file_part(dir / "image.bin", 118, 10).size(), 1u) << "a read stops at the file's end";
    EXPECT_THROW(vesmar::read_file_part(dir / "missing.bin", 0, 1), std::system_error);
}

TEST(raw_reason, the_header_checks_say_why_a_picture_stays_raw) {
    struct reason_case {
        const char* what;
        std::string bytes;
        vesmar::raw_reason expected;
    };
    const std::string gif_cut = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF", 15);
    const reason_case cases[] = {
        {"a PNG whose slot ends before its IEND", png(16, 16, false), vesmar::raw_reason::cut_off},
        {"a GIF cut inside its colour table", gif_cut, vesmar::raw_reason::cut_off},
        {"a PNG claiming 100000 x 100000 pixels", png(100000, 100000), vesmar::raw_reason::too_large},
        {"a PNG with a header chunk of the wrong length", png(16, 16, true, 12), vesmar::raw_reason::damaged},
        {"a PNG of no width", png(0, 16), vesmar::raw_reason::damaged},
        {"bytes that start like no picture", "not a picture at all", vesmar::raw_reason::not_a_picture},
        {"a PNG that passes the checks, so its decoder refused it", png(4, 4), vesmar::raw_reason::damaged},
    };
    for (const reason_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vesmar::why_picture_stayed_raw(as_bytes(c.bytes)), c.expected);
    }
    // The same checks let a whole picture's outline through, with no reason to refuse it.
    const vesmar::picture_verdict whole = vesmar::check_picture(as_bytes(png(4, 4)));
    ASSERT_TRUE(whole.outline);
    EXPECT_EQ(whole.outline->width, 4u);
    EXPECT_EQ(whole.refusal, vesmar::raw_reason::unknown);
}

}  // namespace
