// Pictures extracted as they are: a GIF frame its codes do not fill stays raw, an animated PNG
// gives its still picture, a 16-bit BMP keeps its full range, and a decoder's remark about a
// colour profile keeps nobody raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QColorSpace>
#include <QImage>

#include "fixtures.h"
#include "hostile.h"
#include "qt_picture_codec.h"

using hostile::be32;
using hostile::le16;
using hostile::le32;
using hostile::png_chunk;

namespace {

// ---- GIF ----------------------------------------------------------------------------------------

// A frame's LZW data at code size 2: `pixels` codes of colour 1 and the end code when told. With
// clears, a clear code comes before every second one so that codes stay 3 bits wide; without, the
// table grows with every code, and the codes widen with it up to 12 bits, as a decoder follows.
std::string lzw_of(int pixels, bool end_code, bool clears) {
    constexpr std::uint32_t clear = 4, end = 5;
    std::string data;
    std::uint32_t bits = 0, width = 3, next = clear + 2;
    int held = 0;
    const auto put = [&](std::uint32_t code) {
        bits |= code << held;
        held += static_cast<int>(width);
        for (; held >= 8; held -= 8, bits >>= 8) {
            data.push_back(static_cast<char>(bits & 0xFF));
        }
    };
    for (int i = 0; i < pixels; ++i) {
        if (clears && i % 2 == 0) {
            put(clear);
        }
        put(1);
        if (!clears && i > 0 && next < 4096) {
            ++next;
        }
        if (!clears && next == 1u << width && width < 12) {
            ++width;
        }
    }
    if (end_code) {
        put(end);
    }
    if (held > 0) {
        data.push_back(static_cast<char>(bits & 0xFF));
    }
    std::string blocks;
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        blocks += static_cast<char>(block.size()) + block;
    }
    return blocks + '\0';
}

struct gif_frame {
    int pixels;  // how many pixels its codes stand for
    bool end_code = true;
    bool clears = true;
};

// A GIF of four colours, side x side pixels, whose frames each cover the whole screen.
std::string gif_of(const std::vector<gif_frame>& frames, int side = 8) {
    std::string gif = "GIF89a" + le16(side) + le16(side) + std::string("\x81\x00\x00", 3) +
                      std::string("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
    for (const gif_frame& frame : frames) {
        gif += ',';  // an image descriptor
        gif += le16(0) + le16(0) + le16(side) + le16(side) + std::string("\x00\x02", 2) +
               lzw_of(frame.pixels, frame.end_code, frame.clears);
    }
    return gif + ";";
}

// ---- PNG ----------------------------------------------------------------------------------------

std::string zlib_of(const std::string& bytes) {
    const QByteArray packed = qCompress(QByteArray::fromStdString(bytes));
    return packed.mid(4).toStdString();  // past qCompress's own length
}

// An RGBA picture's rows as a PNG's data holds them, each after its filter byte.
std::string png_rows(const QImage& picture) {
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    std::string rows;
    for (int y = 0; y < rgba.height(); ++y) {
        rows += '\0';
        rows.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), static_cast<std::size_t>(rgba.width()) * 4);
    }
    return rows;
}

std::string png_header(int width, int height) {
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           png_chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5));
}

std::string frame_control(std::uint32_t sequence, const QImage& frame) {
    return png_chunk("fcTL", be32(sequence) + be32(frame.width()) + be32(frame.height()) + be32(0) + be32(0) +
                                 std::string("\x00\x01\x00\x0A\x00\x00", 6));
}

// An animated PNG of two frames: `first` is its default image, `second` follows.
std::string animated_png(const QImage& first, const QImage& second) {
    return png_header(first.width(), first.height()) + png_chunk("acTL", be32(2) + be32(0)) +
           frame_control(0, first) + png_chunk("IDAT", zlib_of(png_rows(first))) + frame_control(1, second) +
           png_chunk("fdAT", be32(2) + zlib_of(png_rows(second))) + png_chunk("IEND", "");
}

std::string png_with_chunks_before_pixels(const QImage& picture, const std::string& chunks) {
    return png_header(picture.width(), picture.height()) + chunks + png_chunk("IDAT", zlib_of(png_rows(picture))) +
           png_chunk("IEND", "");
}

std::uint32_t adler32_of(const std::string& bytes) {
    std::uint32_t a = 1, b = 0;
    for (const char c : bytes) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

std::uint32_t crc32_of(const std::string& bytes) { return hostile::crc32(bytes); }

// A colour profile that libpng takes, by its length, checksums and missing signature, for the
// HP-Microsoft sRGB profile it knows to be broken, and warns "known incorrect sRGB profile": an
// RGB display profile without tags, its free bytes set until both checksums match libpng's record.
std::string profile_libpng_knows_as_broken_srgb() {
    constexpr std::size_t length = 3144;
    constexpr std::uint32_t adler_wanted = 0xF784F3FB, crc_wanted = 0x182EA552;
    std::string p = be32(length) + std::string(4, '\0') + std::string("\x02\x10\x00\x00", 4) + "mntrRGB XYZ " +
                    std::string(12, '\0') + "acsp" + std::string(28, '\0') + be32(0xF6D6) + be32(0x10000) +
                    be32(0xD32D) + std::string(48, '\0') + be32(0);  // no tags
    p.resize(length, '\x80');
    const auto byte = [&](std::size_t at) -> unsigned char& { return reinterpret_cast<unsigned char&>(p[at]); };
    // Adler-32 is a = 1 + the bytes' sum and b = the sum of each byte times its distance from the
    // end, plus the length: raising one byte moves a by one; raising one and lowering the next
    // moves b alone by one.
    std::uint32_t a = adler32_of(p) & 0xFFFF, b = adler32_of(p) >> 16;
    for (std::size_t at = 200; a != (adler_wanted & 0xFFFF); ++byte(at), a = (a + 1) % 65521, b = (b + length - at) % 65521) {
        at += byte(at) == 0xFF ? 1 : 0;
    }
    for (std::size_t at = 900; b != adler_wanted >> 16; ++byte(at), --byte(at + 1), b = (b + 1) % 65521) {
        at += byte(at) == 0xFF ? 2 : 0;
    }
    // Turning four bytes of 80 into 81 7F 7F 81 keeps both sums; such turns at different places
    // change the CRC by the exclusive or of what each changes it by, so some set of them meets it.
    constexpr std::size_t turns_at = 2200;
    constexpr int turns = 96;
    const auto turned = [&](std::string q, int turn) { return q.replace(turns_at + 4 * turn, 4, "\x81\x7F\x7F\x81"); };
    const std::uint32_t crc = crc32_of(p);
    std::vector<std::pair<std::uint32_t, std::bitset<turns>>> basis;  // by falling highest bit
    for (int turn = 0; turn < turns; ++turn) {
        std::pair<std::uint32_t, std::bitset<turns>> change{crc32_of(turned(p, turn)) ^ crc, {}};
        change.second.set(static_cast<std::size_t>(turn));
        for (const auto& [e, made_of] : basis) {
            if ((change.first ^ e) < change.first) {
                change.first ^= e;
                change.second ^= made_of;
            }
        }
        if (change.first != 0) {
            basis.push_back(change);
            std::sort(basis.begin(), basis.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
        }
    }
    std::uint32_t needed = crc ^ crc_wanted;
    std::bitset<turns> chosen;
    for (const auto& [e, made_of] : basis) {
        if ((needed ^ e) < needed) {
            needed ^= e;
            chosen ^= made_of;
        }
    }
    for (int turn = 0; turn < turns; ++turn) {
        if (chosen[static_cast<std::size_t>(turn)]) {
            p = turned(p, turn);
        }
    }
    return p;
}

std::string iccp_chunk(const std::string& profile) {
    return png_chunk("iCCP", std::string("ICC Profile\0\0", 13) + zlib_of(profile));
}

// ---- BMP ----------------------------------------------------------------------------------------

// A 16-bit BMP of 2x1 pixels, given as 16-bit values: 5-5-5 by default, or with the masks given.
std::string bmp16(std::uint16_t left, std::uint16_t right, std::optional<std::array<std::uint32_t, 3>> masks = {}) {
    const std::string bit_fields = masks ? le32((*masks)[0]) + le32((*masks)[1]) + le32((*masks)[2]) : "";
    const std::uint32_t pixels_at = 14 + 40 + static_cast<std::uint32_t>(bit_fields.size());
    const std::string pixels = le16(left) + le16(right);
    return "BM" + le32(pixels_at + 4) + le32(0) + le32(pixels_at) + le32(40) + le32(2) + le32(1) + le16(1) + le16(16) +
           le32(masks ? 3 : 0) + le32(4) + le32(2835) + le32(2835) + le32(0) + le32(0) + bit_fields + pixels;
}

// ---- what the codec makes of them ---------------------------------------------------------------

QImage sample(QRgb top_left) {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(10, 20, 30, 255));
    image.setPixel(0, 0, top_left);
    return image;
}

struct extraction {
    bool decoded = false;
    bool own_bytes = false;
    std::string png;  // the PNG file written for the find
    vesmar::raw_reason why_raw = vesmar::raw_reason::unknown;
};

extraction extract(const std::string& picture) {
    const std::vector<std::uint8_t> bytes = fixtures::bytes(picture);
    const vesmar::picture_outcome outcome = vesmar::qt_picture_to_png(bytes);
    extraction e{outcome.decoded(), outcome.own_png, {}, outcome.why_raw};
    if (outcome.decoded()) {
        const vesmar::bytes_view png = outcome.png_bytes(bytes);
        e.png.assign(png.begin(), png.end());
    }
    return e;
}

// The pixels of the PNG written, whatever colour space it names.
QImage pixels_of(const extraction& e) {
    QImage image = QImage::fromData(QByteArray::fromStdString(e.png), "PNG").convertToFormat(QImage::Format_ARGB32);
    image.setColorSpace(QColorSpace());
    return image;
}

TEST(faithful_pictures, a_gif_frame_its_codes_do_not_fill_stays_raw_as_damaged) {
    const struct {
        const char* what;
        std::vector<gif_frame> frames;
        int side = 8;
    } cases[] = {
        {"an 8x8 frame with 3 pixels of data", {{3}}},
        {"a first frame one pixel short", {{63}}},
        {"a whole first frame and a short second one", {{64}, {10}}},
        {"a frame whose codes never end", {{64, false}}},
        {"a short frame whose codes never end", {{3, false}}},
        {"a 64x64 frame of codes widening to 12 bits, one pixel short", {{4095, true, false}}, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const extraction e = extract(gif_of(c.frames, c.side));
        EXPECT_FALSE(e.decoded);
        EXPECT_EQ(e.why_raw, vesmar::raw_reason::damaged);
    }
}

TEST(faithful_pictures, a_gif_whose_frames_are_all_filled_decodes) {
    const struct {
        const char* what;
        std::vector<gif_frame> frames;
        int side = 8;
    } cases[] = {
        {"one frame", {{64}}},
        {"two frames", {{64}, {64}}},
        {"codes past the frame's last pixel", {{70}}},
        {"a 64x64 frame of codes widening to 12 bits", {{4096, true, false}}, 64},
        {"codes on at 12 bits once the table is full", {{80 * 80, true, false}}, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const extraction e = extract(gif_of(c.frames, c.side));
        ASSERT_TRUE(e.decoded);
        EXPECT_EQ(pixels_of(e).pixel(c.side - 1, c.side - 1), qRgb(0xFF, 0, 0));  // colour 1 down to the last pixel
    }
}

TEST(faithful_pictures, an_animated_png_gives_its_default_image_as_a_still_png) {
    const QImage first = sample(qRgba(200, 0, 0, 255));
    const QImage second = sample(qRgba(0, 0, 200, 128));
    const extraction e = extract(animated_png(first, second));
    ASSERT_TRUE(e.decoded);
    EXPECT_FALSE(e.own_bytes);
    for (const char* chunk : {"acTL", "fcTL", "fdAT"}) {
        EXPECT_EQ(e.png.find(chunk), std::string::npos) << chunk;
    }
    EXPECT_EQ(pixels_of(e), first);

    // The same picture without its animation is kept as its own bytes.
    EXPECT_TRUE(extract(png_with_chunks_before_pixels(first, "")).own_bytes);
}

TEST(faithful_pictures, a_16_bit_bmp_spans_the_full_range_of_each_channel) {
    const std::array<std::uint32_t, 3> masks_565{0xF800, 0x07E0, 0x001F};
    const struct {
        const char* what;
        std::string bmp;
        QRgb left, right;
    } cases[] = {
        {"5-5-5: white, and 16 of 31 in each channel", bmp16(0x7FFF, 16 << 10 | 16 << 5 | 16), qRgb(255, 255, 255),
         qRgb(132, 132, 132)},
        {"5-5-5: each channel alone at its top", bmp16(0x7C00, 0x03E0 | 0x0001), qRgb(255, 0, 0), qRgb(0, 255, 8)},
        {"5-6-5: white, and 32 of 63 in green", bmp16(0xFFFF, 32 << 5, masks_565), qRgb(255, 255, 255), qRgb(0, 130, 0)},
        {"5-6-5: black", bmp16(0x0000, 0x001F, masks_565), qRgb(0, 0, 0), qRgb(0, 0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const extraction e = extract(c.bmp);
        ASSERT_TRUE(e.decoded);
        const QImage image = pixels_of(e);
        EXPECT_EQ(image.pixel(0, 0), c.left);
        EXPECT_EQ(image.pixel(1, 0), c.right);
    }
}

TEST(faithful_pictures, a_remark_about_an_ancillary_chunk_keeps_the_png_but_one_about_its_pixels_does_not) {
    const QImage picture = sample(qRgba(1, 2, 3, 255));
    std::string damaged_text = png_chunk("tEXt", std::string("Comment\0hello", 13));
    damaged_text[damaged_text.size() - 1] ^= 0x01;
    std::string damaged_transparency = png_chunk("tRNS", std::string(6, '\x01'));
    const struct {
        const char* what;
        std::string chunks;
        bool decoded;
    } cases[] = {
        {"a profile libpng knows as an incorrect sRGB one", iccp_chunk(profile_libpng_knows_as_broken_srgb()), true},
        {"a profile too short to be one", iccp_chunk(be32(200) + std::string(196, '\0')), true},
        {"a gamma of zero", png_chunk("gAMA", be32(0)), true},
        {"a text chunk failing its checksum", damaged_text, true},
        {"transparency for a picture with alpha", damaged_transparency, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const extraction e = extract(png_with_chunks_before_pixels(picture, c.chunks));
        EXPECT_EQ(e.decoded, c.decoded);
        if (c.decoded) {
            EXPECT_TRUE(e.own_bytes);
            EXPECT_EQ(pixels_of(e), picture);
        }
    }
    // Pixel data beyond the picture's rows is damage, not a remark.
    const std::string too_much_data = png_header(picture.width(), picture.height()) +
                                      png_chunk("IDAT", zlib_of(png_rows(picture) + std::string(64, '\0'))) +
                                      png_chunk("IEND", "");
    EXPECT_FALSE(extract(too_much_data).decoded);
}

}  // namespace
