#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <string>

#include "crc32.h"
#include "fixtures.h"
#include "pictures.h"
#include "qt_picture_codec.h"

namespace {

std::uint32_t crc32(const std::string& bytes) {
    return vesmar::crc32_of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string big_endian(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
    return big_endian(static_cast<std::uint32_t>(data.size())) + type + data + big_endian(crc32(type + data));
}

// A well-formed PNG header that claims width x height pixels, with a token of pixel data.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    const std::string ihdr = big_endian(width) + big_endian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
           png_chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + png_chunk("IEND", "");
}

bool decodes(const std::string& bytes) { return vesmar::qt_picture_to_png(fixtures::bytes(bytes)).has_value(); }

TEST(codec, refuses_headers_over_the_allocation_limit) {
    EXPECT_FALSE(decodes(png_claiming(60000, 60000)));
}

TEST(codec, still_decodes_a_large_picture_within_a_finds_budget) {
    // Five million pixels decode and re-encode well inside a find's second of CPU time.
    QImage big(2500, 2000, QImage::Format_RGB32);
    big.fill(qRgb(10, 200, 30));
    const auto png = vesmar::qt_picture_to_png(fixtures::bytes(pictures::encode(big, "JPG")));
    ASSERT_TRUE(png.has_value());
    QImage back;
    ASSERT_TRUE(back.loadFromData(png->data(), static_cast<int>(png->size()), "PNG"));
    EXPECT_EQ(back.size(), QSize(2500, 2000));
    EXPECT_LT(std::abs(qGreen(back.pixel(2499, 1999)) - 200), 4);
}

TEST(codec, takes_the_format_from_the_bytes_and_keeps_the_pixels) {
    const QImage picture = pictures::sample();
    for (const char* format : {"PNG", "BMP"}) {
        SCOPED_TRACE(format);
        const auto png = vesmar::qt_picture_to_png(fixtures::bytes(pictures::encode(picture, format)));
        ASSERT_TRUE(png.has_value());
        QImage back;
        ASSERT_TRUE(back.loadFromData(png->data(), static_cast<int>(png->size()), "PNG"));
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), picture);
    }
}

TEST(codec, fails_on_every_cut_of_a_picture) {
    // The readers that guess rather than fail: grey padding for JPEG, uninitialised rows for BMP.
    const QImage picture = pictures::sample();
    for (const char* format : {"JPG", "BMP", "PNG"}) {
        const std::string whole = pictures::encode(picture, format);
        for (std::size_t keep = 0; keep < whole.size(); keep += 97) {
            SCOPED_TRACE(std::string(format) + " cut to " + std::to_string(keep));
            EXPECT_FALSE(decodes(whole.substr(0, keep)));
        }
    }
    const std::string gif = pictures::gif();
    ASSERT_TRUE(decodes(gif));
    for (std::size_t keep = 0; keep + 1 < gif.size(); ++keep) {
        SCOPED_TRACE("GIF cut to " + std::to_string(keep));
        EXPECT_FALSE(decodes(gif.substr(0, keep)));
    }
}

}  // namespace
