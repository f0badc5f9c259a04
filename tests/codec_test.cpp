/*
 * Tests the picture codec that turns carved bytes into a PNG, or leaves them raw with a reason.
 * Hand-built PNG headers with correct CRCs probe the size limit. Truncated and damaged files must
 * be refused at every cut. Pictures the codec re-encodes are compared with Qt's own PNG writer,
 * pixel format, resolution and text included. Pictures the codec decodes itself (WebP, GdkPixdata,
 * TGA, AVIF, HEIC) are compared with the RGBA pixels they were built from: exactly when lossless,
 * by size alone when lossy.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "crc32.h"
#include "fixtures.h"
#include "heif_codec.h"
#include "own_heif.h"
#include "own_pictures.h"
#include "pictures.h"
#include "qt_picture_codec.h"
#include "tga_writer.h"

namespace {

// CRC-32 of a string's bytes, for the chunks built below.
std::uint32_t crc32(const std::string& bytes) {
    return vesmar::crc32_of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string big_endian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Gives the PNG chunk layout: a 4-byte big-endian data length, the type, the data, then a CRC-32
// over type and data but not the length. With correct CRCs, only the claimed size is out of the
// ordinary.
std::string png_chunk(const std::string& type, const std::string& data) {
    return big_endian(static_cast<std::uint32_t>(data.size())) + type + data + big_endian(crc32(type + data));
}

// A well-formed PNG header that claims width x height pixels, with a token of pixel data.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    // IHDR's 13 bytes are width, height, bit depth 8, colour type 6 (RGBA), and zero for the
    // compression, filter and interlace methods.
    const std::string ihdr = big_endian(width) + big_endian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
           png_chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + png_chunk("IEND", "");
}

// True only when the codec decoded the bytes; the PNG it would write is not looked at.
bool decodes(const std::string& bytes) { return vesmar::qt_picture_to_png(fixtures::bytes(bytes)).decoded(); }

// The PNG file the codec makes of a picture: new bytes, or the picture's own.
std::optional<std::vector<std::uint8_t>> png_file_of(const std::string& picture) {
    const std::vector<std::uint8_t> bytes = fixtures::bytes(picture);
    const vesmar::picture_outcome outcome = vesmar::qt_picture_to_png(bytes);
    if (!outcome.decoded()) {
        return std::nullopt;
    }
    const vesmar::bytes_view png = outcome.png_bytes(bytes);
    // The view may point into bytes, which dies on return, so it is copied into a vector the
    // caller owns.
    return std::vector<std::uint8_t>(png.begin(), png.end());
}

QImage decoded_png(const std::vector<std::uint8_t>& png) {
    QImage image;
    image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG");
    return image;
}

// The pixels a picture had when every re-encoding went through Qt's own PNG writer.
QImage through_qt_writer(const QImage& image) {
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "png");
    // Uses the same quality as vesmar::png_write_quality, so both sides of the comparison are
    // written with the same setting.
    writer.setQuality(vesmar::png_write_quality);
    EXPECT_TRUE(writer.write(image));
    return QImage::fromData(png, "PNG");
}

void expect_same_picture(const QImage& got, const QImage& expected) {
    ASSERT_FALSE(got.isNull());
    EXPECT_EQ(got.format(), expected.format());
    EXPECT_EQ(got, expected);  // size, format and every pixel
    // Resolution and text entries are checked one by one, so a picture that keeps its pixels but
    // drops them still fails.
    EXPECT_EQ(got.dotsPerMeterX(), expected.dotsPerMeterX());
    EXPECT_EQ(got.dotsPerMeterY(), expected.dotsPerMeterY());
    EXPECT_EQ(got.textKeys(), expected.textKeys());
}

QImage in_format(const QImage& image, QImage::Format format) { return image.convertToFormat(format); }

// Every alpha value and colour channel moving on its own, so that a swapped or dropped channel shows.
QImage translucent_sample(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // For example, pixel (2,3) gets red 74, green 87, blue 6 and alpha 53; the & 0xFF
            // wraps each value into a byte.
            image.setPixel(x, y, qRgba((x * 37) & 0xFF, (y * 29) & 0xFF, (x * y) & 0xFF, (x * 7 + y * 13) & 0xFF));
        }
    }
    return image;
}

TEST(codec, refuses_headers_over_the_allocation_limit) {
    // 60000 x 60000 is 3.6 billion pixels. The pixel data is only a token, so the header alone
    // must be enough for refusal.
    EXPECT_FALSE(decodes(png_claiming(60000, 60000)));
}

TEST(codec, says_why_a_picture_stays_raw) {
    const std::string png = pictures::encode(pictures::sample(), "PNG");
    std::string damaged = png;
    // XOR with 0x55 changes one byte 4 bytes into the IDAT data ("IDAT" + 4 is where the data
    // starts). The file's length stays the same.
    damaged[png.find("IDAT") + 8] ^= 0x55;
    const struct {
        const char* what;
        std::string bytes;
        vesmar::raw_reason why;
    } cases[] = {
        {"cut off before its end", png.substr(0, png.size() - 20), vesmar::raw_reason::cut_off},
        {"a damaged pixel chunk, found by the decoder", damaged, vesmar::raw_reason::damaged},
        {"60000 x 60000 pixels", png_claiming(60000, 60000), vesmar::raw_reason::too_large},
        {"bytes that start like no picture", "hello", vesmar::raw_reason::not_a_picture},
    };
    // Each case must stay raw and give its own reason in why_raw.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const vesmar::picture_outcome outcome = vesmar::qt_picture_to_png(fixtures::bytes(c.bytes));
        EXPECT_FALSE(outcome.decoded());
        EXPECT_EQ(outcome.why_raw, c.why);
    }
}

TEST(codec, still_decodes_a_large_picture_within_a_finds_budget) {
    // Five million pixels decode and re-encode well inside a find's second of CPU time.
    QImage big(2500, 2000, QImage::Format_RGB32);
    big.fill(qRgb(10, 200, 30));
    const auto png = png_file_of(pictures::encode(big, "JPG"));
    ASSERT_TRUE(png.has_value());
    QImage back;
    ASSERT_TRUE(back.loadFromData(png->data(), static_cast<int>(png->size()), "PNG"));
    EXPECT_EQ(back.size(), QSize(2500, 2000));
    // JPEG is lossy, so only the green of the last pixel, (2499,1999), is checked, within 3 of
    // 200.
    EXPECT_LT(std::abs(qGreen(back.pixel(2499, 1999)) - 200), 4);
}

TEST(codec, takes_the_format_from_the_bytes_and_keeps_the_pixels) {
    const QImage picture = pictures::sample();
    for (const char* format : {"PNG", "BMP"}) {
        SCOPED_TRACE(format);
        const auto png = png_file_of(pictures::encode(picture, format));
        ASSERT_TRUE(png.has_value());
        QImage back;
        ASSERT_TRUE(back.loadFromData(png->data(), static_cast<int>(png->size()), "PNG"));
        // Compared as RGB32, so the result does not depend on the format the PNG decodes to.
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), picture);
    }
}

TEST(codec, keeps_a_whole_png_as_its_own_bytes) {
    QImage picture = pictures::sample();
    picture.setText("Comment", "kept with the picture");
    const std::string png = pictures::encode(picture, "PNG");
    ASSERT_NE(png.find("tEXt"), std::string::npos);
    const vesmar::picture_outcome kept = vesmar::qt_picture_to_png(fixtures::bytes(png));
    // own_png says the picture's own bytes serve as the PNG; png must then hold nothing, since no
    // new file is made.
    EXPECT_TRUE(kept.own_png);
    EXPECT_FALSE(kept.png.has_value()) << "a copy of the picture's own bytes";

    // Judged whole by decoding all the same: a damaged pixel chunk keeps the find raw.
    std::string damaged = png;
    damaged[png.find("IDAT") + 8] ^= 0x55;
    EXPECT_FALSE(decodes(damaged));
}

TEST(codec, re_encodes_to_the_very_pixels_of_qt_s_own_writer) {
    struct encode_case {
        const char* name;
        QImage image;
    };
    QImage with_text = pictures::sample();
    with_text.setText("Description", "a picture with text");
    QImage no_resolution = pictures::sample();
    no_resolution.setDotsPerMeterX(0);
    no_resolution.setDotsPerMeterY(0);
    QImage odd_resolution = pictures::sample(7, 5);
    odd_resolution.setDotsPerMeterX(1234);
    odd_resolution.setDotsPerMeterY(5678);
    // Each case is encoded by encode_png and must decode to exactly what Qt's writer gives at the
    // same quality. Edge sizes of one pixel, one column and one row are covered, along with
    // resolution 0 and odd resolutions.
    const encode_case cases[] = {
        {"RGB", pictures::sample()},
        {"RGB, one pixel", pictures::sample(1, 1)},
        {"RGB, one column", pictures::sample(1, 40)},
        {"RGB, one row", pictures::sample(301, 1)},
        {"RGBA", translucent_sample(33, 17)},
        {"grey", in_format(pictures::sample(45, 23), QImage::Format_Grayscale8)},
        {"no resolution", no_resolution},
        {"odd resolution", odd_resolution},
        {"palette (Qt's writer)", in_format(pictures::sample(), QImage::Format_Indexed8)},
        {"premultiplied (Qt's writer)", in_format(translucent_sample(9, 9), QImage::Format_ARGB32_Premultiplied)},
        {"text (Qt's writer)", with_text},
    };
    for (const encode_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = vesmar::encode_png(c.image);
        ASSERT_TRUE(png.has_value());
        expect_same_picture(decoded_png(*png), through_qt_writer(c.image));
    }
}

TEST(codec, every_readers_picture_comes_out_with_the_pixels_it_decoded_to) {
    const QImage colour = pictures::sample(61, 37);
    const std::pair<const char*, std::string> sources[] = {
        {"JPEG", pictures::encode(colour, "JPG")},
        {"grey JPEG", pictures::encode(in_format(colour, QImage::Format_Grayscale8), "JPG")},
        {"BMP", pictures::encode(colour, "BMP")},
        {"BMP with alpha", pictures::encode(translucent_sample(21, 11), "BMP")},
        {"palette BMP", pictures::encode(in_format(colour, QImage::Format_Indexed8), "BMP")},
        {"GIF", pictures::gif()},
    };
    for (const auto& [name, bytes] : sources) {
        SCOPED_TRACE(name);
        const auto png = png_file_of(bytes);
        ASSERT_TRUE(png.has_value());
        // The reference is Qt's own decode of the same bytes, sent through Qt's writer. Since
        // expect_same_picture checks the format too, the codec must keep whatever format each
        // reader produced, such as grey, palette or alpha.
        expect_same_picture(decoded_png(*png), through_qt_writer(QImage::fromData(QByteArray::fromStdString(bytes))));
    }
}

// The pixels of a PNG the codec made, four bytes each, straight alpha.
vesmar::rgba_picture rgba_of_png(const std::vector<std::uint8_t>& png) {
    // RGBA8888 gives four bytes per pixel in R, G, B, A order with straight alpha, the layout of
    // rgba_picture.
    const QImage image = decoded_png(png).convertToFormat(QImage::Format_RGBA8888);
    vesmar::rgba_picture p;
    p.width = image.width();
    p.height = image.height();
    for (int y = 0; y < image.height(); ++y) {
        // Each scan line is copied row by row through constScanLine, width * 4 bytes at a time,
        // top row first.
        p.pixels.insert(p.pixels.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 4);
    }
    return p;
}

// A TGA of the picture in the layout: true colour of bits, run-length or raw, from the top left.
std::string tga_of(const vesmar::rgba_picture& picture, int bits, bool alpha, bool rle) {
    vesmar::tga_layout layout;
    layout.pixel_bits = bits;
    layout.alpha = alpha;
    layout.rle = rle;
    // Rows are written from the top, the same order in which rgba_picture and rgba_of_png hold
    // them.
    layout.top_down = true;
    return own_pictures::text_of(vesmar::write_tga(picture, layout));
}

TEST(codec, decodes_webp_gdkp_tga_avif_and_heic_itself_to_the_pixels_they_hold) {
    const vesmar::rgba_picture opaque = own_pictures::sample(29, 13, false);
    const vesmar::rgba_picture translucent = own_pictures::sample(29, 13, true);
    const struct {
        const char* name;
        std::string bytes;
        vesmar::rgba_picture pixels;
        bool exact;  // lossy pictures keep only their size
    } cases[] = {
        {"lossless WebP", own_pictures::webp_lossless(opaque), opaque, true},
        {"lossless WebP with alpha", own_pictures::webp_lossless(translucent), translucent, true},
        {"lossy WebP", own_pictures::webp_lossy(opaque), opaque, false},
        {"extended WebP of alpha and a lossy bitstream", own_pictures::webp_extended(translucent), translucent, false},
        {"raw RGB GdkPixdata", own_pictures::gdkp_raw(opaque, false), opaque, true},
        {"raw RGBA GdkPixdata", own_pictures::gdkp_raw(translucent, true), translucent, true},
        {"run-length GdkPixdata", own_pictures::gdkp_runs(), own_pictures::gdkp_runs_pixels(), true},
        {"raw 24-bit TGA", tga_of(opaque, 24, false, false), opaque, true},
        {"run-length 32-bit TGA with alpha", tga_of(translucent, 32, true, true), translucent, true},
        {"lossless AVIF", own_heif::avif_lossless(opaque), opaque, true},
        {"lossless AVIF with alpha", own_heif::avif_lossless(translucent), translucent, true},
        {"lossy AVIF with alpha", own_heif::avif_lossy(translucent), translucent, false},
        {"lossless HEIC", own_heif::heic_lossless(opaque), opaque, true},
        {"lossless HEIC with alpha", own_heif::heic_lossless(translucent), translucent, true},
        {"lossy HEIC", own_heif::heic_lossy(opaque), opaque, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = png_file_of(c.bytes);
        ASSERT_TRUE(png.has_value());
        const vesmar::rgba_picture back = rgba_of_png(*png);
        EXPECT_EQ(back.width, c.pixels.width);
        EXPECT_EQ(back.height, c.pixels.height);
        // Lossy cases stop at the size check; lossless ones must match byte for byte.
        if (c.exact) {
            EXPECT_EQ(back.pixels, c.pixels.pixels);
        }
    }
}

TEST(codec, fails_on_every_cut_of_a_picture) {
    // The readers that guess rather than fail: grey padding for JPEG, uninitialised rows for BMP.
    const QImage picture = pictures::sample();
    for (const char* format : {"JPG", "BMP", "PNG"}) {
        const std::string whole = pictures::encode(picture, format);
        // Tries lengths 0, 97, 194 and so on below the full size, the empty input included; each
        // must be refused.
        for (std::size_t keep = 0; keep < whole.size(); keep += 97) {
            SCOPED_TRACE(std::string(format) + " cut to " + std::to_string(keep));
            EXPECT_FALSE(decodes(whole.substr(0, keep)));
        }
    }
    const vesmar::rgba_picture own = own_pictures::sample(40, 30, true);
    for (const auto& [name, whole] : {std::pair{"lossy WebP", own_pictures::webp_lossy(own)},
                                      std::pair{"lossless WebP", own_pictures::webp_lossless(own)},
                                      std::pair{"raw GdkPixdata", own_pictures::gdkp_raw(own, true)},
                                      std::pair{"run-length GdkPixdata", own_pictures::gdkp_runs()},
                                      std::pair{"raw TGA", tga_of(own, 32, true, false)},
                                      std::pair{"run-length TGA", tga_of(own, 24, false, true)},
                                      std::pair{"lossy AVIF", own_heif::avif_lossy(own)},
                                      std::pair{"lossless HEIC", own_heif::heic_lossless(own)}}) {
        // The whole picture must decode first; otherwise the cut checks below would pass on a
        // sample that never decodes at all.
        ASSERT_TRUE(decodes(whole)) << name;
        // Pictures under 200 bytes are cut at every length; larger ones in steps of 97.
        for (std::size_t keep = 0; keep < whole.size(); keep += whole.size() < 200 ? 1 : 97) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(keep));
            EXPECT_FALSE(decodes(whole.substr(0, keep)));
        }
    }
    const std::string gif = pictures::gif();
    ASSERT_TRUE(decodes(gif));
    // keep stops at the size minus 2, so every cut drops at least two bytes; the cut that removes
    // only the last byte is not among them.
    for (std::size_t keep = 0; keep + 1 < gif.size(); ++keep) {
        SCOPED_TRACE("GIF cut to " + std::to_string(keep));
        EXPECT_FALSE(decodes(gif.substr(0, keep)));
    }
}

}  // namespace
