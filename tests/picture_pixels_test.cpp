// Pictures handed out of a decoder helper as plain pixels: what the helper lays out, and the window
// takes nothing but an exact layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <QImage>

#include "fixtures.h"
#include "picture_pixels.h"
#include "pictures.h"

namespace {

std::vector<std::uint8_t> layout(std::uint32_t width, std::uint32_t height, std::size_t pixel_bytes) {
    // Eight header bytes, the width and then the height in the host's byte order, followed by
    // pixel_bytes of 0x7F; a layout is exact at four bytes per pixel.
    std::vector<std::uint8_t> bytes(8 + pixel_bytes, 0x7F);
    std::memcpy(bytes.data(), &width, 4);
    std::memcpy(bytes.data() + 4, &height, 4);
    return bytes;
}

TEST(picture_pixels, a_picture_comes_back_as_its_own_pixels_or_fitted_into_a_box) {
    const QImage sample = pictures::sample(48, 32);
    for (const char* format : {"PNG", "BMP", "JPG"}) {
        SCOPED_TRACE(format);
        const auto bytes = fixtures::bytes(pictures::encode(sample, format));
        // An empty box leaves the picture at its own size.
        const auto whole = vesmar::picture_to_pixels_here(bytes, {});
        ASSERT_TRUE(whole);
        const QImage shown = vesmar::pixels_to_image(*whole);
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(bytes.data(), static_cast<int>(bytes.size())));
        // The pixels must equal Qt's own decoding of the same bytes, converted to ARGB32.
        EXPECT_EQ(shown, decoded.convertToFormat(QImage::Format_ARGB32));

        const auto fitted = vesmar::picture_to_pixels_here(bytes, {12, 12});
        ASSERT_TRUE(fitted);
        // 48x32 fitted into a 12x12 box is scaled by a quarter, to 12x8.
        EXPECT_EQ(vesmar::pixels_to_image(*fitted).size(), QSize(12, 8));
    }
    // A PNG signature followed by nothing decodable gives no result.
    EXPECT_FALSE(vesmar::picture_to_pixels_here(fixtures::bytes("\x89PNG\r\n\x1a\n but no more"), {}));
}

TEST(picture_pixels, anything_but_an_exact_layout_gives_no_picture) {
    struct bad_layout {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // A 2^30 by 2^30 picture needs 2^62 bytes, a product that a 32-bit computation would wrap to
    // 0, the pixel length given in that case.
    const bad_layout cases[] = {
        {"nothing", {}},
        {"half a header", std::vector<std::uint8_t>(7, 1)},
        {"no width", layout(0, 4, 0)},
        {"no height", layout(4, 0, 0)},
        {"a pixel short", layout(3, 2, 3 * 2 * 4 - 4)},
        {"a byte over", layout(3, 2, 3 * 2 * 4 + 1)},
        {"a size that wraps around", layout(0x40000000, 0x40000000, 0)},
    };
    for (const bad_layout& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(vesmar::pixels_to_image(c.bytes).isNull());
    }
    // 3x2 with exactly 24 pixel bytes is the one exact layout here.
    EXPECT_EQ(vesmar::pixels_to_image(layout(3, 2, 3 * 2 * 4)).size(), QSize(3, 2));
}

TEST(picture_pixels, fitting_keeps_the_aspect_and_never_enlarges) {
    struct fit {
        QSize picture;
        QSize box;
        QSize fitted;
    };
    // 640x480 into 64x32 scales by 32/480 to 42.67 wide, rounded to 43; 32x640 gives 1.6, rounded
    // to 2; 10000x1 is held to 64 wide and keeps its one row; 48x32 already fits and stays as it
    // is.
    const fit cases[] = {
        {{48, 32}, {64, 32}, {48, 32}}, {{640, 480}, {64, 32}, {43, 32}}, {{32, 640}, {64, 32}, {2, 32}},
        {{10000, 1}, {64, 32}, {64, 1}},
    };
    for (const fit& c : cases) {
        EXPECT_EQ(vesmar::fitted_size(c.picture, c.box), c.fitted);
    }
}

}  // namespace
