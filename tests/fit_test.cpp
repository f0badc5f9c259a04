#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <vector>

#include "bmp_writer.h"
#include "fit_picture.h"
#include "fixtures.h"
#include "gif_writer.h"
#include "pictures.h"
#include "qt_fit.h"
#include "quantize.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> to_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A photo-like picture: smooth gradients under fine noise, which no codec squeezes for free.
QImage photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245 + 12345;
            const int n = static_cast<int>(noise >> 27);
            image.setPixel(x, y, qRgb((x * 255 / width + n) & 0xFF, (y * 255 / height + n) & 0xFF, ((x + y) / 3 + n) & 0xFF));
        }
    }
    return image;
}

vesmar::rgba_picture rgba_of(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    vesmar::rgba_picture p;
    p.width = rgba.width();
    p.height = rgba.height();
    for (int y = 0; y < rgba.height(); ++y) {
        p.pixels.insert(p.pixels.end(), rgba.constScanLine(y), rgba.constScanLine(y) + rgba.width() * 4);
    }
    return p;
}

vesmar::fit_target target_of(const std::vector<std::uint8_t>& find_bytes, std::string_view tag) {
    const auto target = vesmar::target_of_decoded_find(tag, find_bytes);
    EXPECT_TRUE(target.has_value()) << "the find itself must decode";
    return target.value_or(vesmar::fit_target{});
}

TEST(fit_picture, jpeg_takes_the_highest_quality_that_fits_and_keeps_the_originals_kind) {
    struct jpeg_case {
        const char* name;
        bool progressive;
        int luma_h, luma_v;
    } cases[] = {{"baseline 4:2:0", false, 2, 2}, {"progressive 4:4:4", true, 1, 1}, {"baseline 4:2:2", false, 2, 1}};
    const vesmar::rgba_picture source = rgba_of(photo(160, 120));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vesmar::jpeg_options original{75, c.progressive, false, c.luma_h, c.luma_v};
        const auto find_bytes = vesmar::write_jpeg(source, original);
        const vesmar::fit_target target = target_of(find_bytes, "jpg");
        EXPECT_EQ(target.jpeg.progressive, c.progressive);
        EXPECT_EQ(target.jpeg.luma_h, c.luma_h);
        EXPECT_EQ(target.jpeg.luma_v, c.luma_v);

        const std::uint64_t slot = find_bytes.size();
        const vesmar::fitted_picture fitted = vesmar::fit_picture(source, target, slot, vesmar::strict_pixel_size);
        EXPECT_LE(fitted.bytes.size(), slot);
        ASSERT_GE(fitted.quality, 1);
        if (fitted.quality < 100) {
            vesmar::jpeg_options better = target.jpeg;
            better.quality = fitted.quality + 1;
            EXPECT_GT(vesmar::write_jpeg(source, better).size(), slot) << "a higher quality fitted too";
        }
        const vesmar::fit_target again = vesmar::target_of_find(vesmar::picture_format::jpeg, fitted.bytes, 160, 120);
        EXPECT_EQ(again.jpeg.progressive, c.progressive);
        EXPECT_EQ(again.jpeg.luma_h, c.luma_h);
        EXPECT_EQ(again.jpeg.luma_v, c.luma_v);
    }
}

TEST(fit_picture, png_stays_lossless_when_it_fits_and_gives_up_colours_when_not) {
    const QImage flat = [] {
        QImage image(64, 48, QImage::Format_ARGB32);
        image.fill(qRgba(10, 200, 30, 128));
        return image;
    }();
    const vesmar::rgba_picture source = rgba_of(flat);
    const auto find_bytes = to_bytes(pictures::encode(flat, "png"));
    const vesmar::fit_target target = target_of(find_bytes, "png");

    const vesmar::fitted_picture lossless = vesmar::fit_picture(source, target, 100000, vesmar::strict_pixel_size);
    EXPECT_EQ(lossless.colours, 0);
    QImage back;
    ASSERT_TRUE(back.loadFromData(lossless.bytes.data(), static_cast<int>(lossless.bytes.size())));
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), flat) << "lossless must give the same pixels, alpha included";

    const vesmar::rgba_picture busy = rgba_of(photo(64, 48));
    const std::uint64_t lossless_length = vesmar::fit_picture(busy, target, ~0ULL, vesmar::strict_pixel_size).bytes.size();
    const vesmar::fitted_picture reduced = vesmar::fit_picture(busy, target, lossless_length / 2, vesmar::strict_pixel_size);
    EXPECT_LE(reduced.bytes.size(), lossless_length / 2);
    EXPECT_GE(reduced.colours, 2);
    EXPECT_LE(reduced.colours, 256);
}

TEST(fit_picture, bmp_keeps_the_originals_depth_and_row_order) {
    const vesmar::rgba_picture source = rgba_of(photo(37, 21));  // odd width: rows need padding
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        for (bool top_down : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (top_down ? " bits, top-down" : " bits, bottom-up"));
            const vesmar::bmp_layout layout{bits, top_down};
            const auto find_bytes = bits <= 8 ? vesmar::write_bmp(vesmar::quantize(source, 1 << bits), layout)
                                              : vesmar::write_bmp(source, layout);
            const vesmar::fit_target target = target_of(find_bytes, "bmp");
            EXPECT_EQ(target.bmp.bits, bits);
            EXPECT_EQ(target.bmp.top_down, top_down);

            const auto fitted = vesmar::fit_picture(source, target, find_bytes.size(), vesmar::strict_pixel_size);
            EXPECT_EQ(fitted.bytes.size(), find_bytes.size()) << "a BMP's length is fixed by its size and depth";
            if (bits >= 24) {
                EXPECT_EQ(fitted.bytes, find_bytes) << "no colour is lost at this depth";
            }
            EXPECT_THROW(vesmar::fit_picture(source, target, find_bytes.size() - 1, vesmar::strict_pixel_size),
                         vesmar::fit_error);
        }
    }
}

TEST(fit_picture, refuses_a_slot_too_small_for_any_quality_with_the_reason) {
    const vesmar::rgba_picture source = rgba_of(photo(160, 120));
    struct refusal {
        const char* tag;
        std::vector<std::uint8_t> find;
        const char* reason;
    } cases[] = {
        {"jpg", vesmar::write_jpeg(source, {}), "באיכות 1"},
        {"png", to_bytes(pictures::encode(photo(160, 120), "png")), "ב-2 צבעים"},
        {"gif", vesmar::write_gif(vesmar::quantize(source, 16)), "ב-2 צבעים"},
        {"bmp", vesmar::write_bmp(source, {24, false}), "תופס תמיד"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const vesmar::fit_target target = target_of(c.find, c.tag);
        try {
            vesmar::fit_picture(source, target, 100, vesmar::strict_pixel_size);
            ADD_FAILURE() << "a 100-byte slot took a 160x120 picture";
        } catch (const vesmar::fit_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("מקום פנוי: 100"), std::string::npos) << e.what();
        }
    }
}

TEST(fit_picture, a_result_the_strict_codec_rejects_is_never_offered) {
    const vesmar::rgba_picture source = rgba_of(photo(16, 16));
    const auto find_bytes = to_bytes(pictures::encode(photo(16, 16), "png"));
    const vesmar::fit_target target = target_of(find_bytes, "png");
    const auto refuses = [](std::span<const std::uint8_t>) { return std::optional<std::pair<int, int>>(); };
    const auto misreads = [](std::span<const std::uint8_t>) { return std::optional<std::pair<int, int>>({16, 15}); };
    EXPECT_THROW(vesmar::fit_picture(source, target, 100000, refuses), vesmar::fit_error);
    EXPECT_THROW(vesmar::fit_picture(source, target, 100000, misreads), vesmar::fit_error);
}

TEST(load_scaled, stretches_or_keeps_the_aspect_with_padding) {
    fixtures::temp_dir dir;
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::white);
    ASSERT_TRUE(wide.save(QString::fromStdString((dir / "wide.png").string())));
    struct scale_case {
        vesmar::picture_format format;
        bool keep_aspect;
        QRgb corner;  // the top-left pixel: the picture, or padding
    } cases[] = {
        {vesmar::picture_format::jpeg, false, qRgba(255, 255, 255, 255)},
        {vesmar::picture_format::jpeg, true, qRgba(0, 0, 0, 255)},
        {vesmar::picture_format::png, true, qRgba(0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(vesmar::tag_of(c.format)) + (c.keep_aspect ? " keeping the aspect" : " stretched"));
        vesmar::fit_target target;
        target.format = c.format;
        target.width = 50;
        target.height = 50;
        const vesmar::rgba_picture p = vesmar::load_scaled(dir / "wide.png", target, c.keep_aspect);
        ASSERT_EQ(p.width, 50);
        ASSERT_EQ(p.height, 50);
        EXPECT_EQ(qRgba(p.pixels[0], p.pixels[1], p.pixels[2], p.pixels[3]), c.corner);
        const std::size_t middle = (25 * 50 + 25) * 4;
        EXPECT_EQ(qRgba(p.pixels[middle], p.pixels[middle + 1], p.pixels[middle + 2], p.pixels[middle + 3]),
                  qRgba(255, 255, 255, 255));
    }
    vesmar::fit_target small;
    small.width = small.height = 5;
    EXPECT_THROW(vesmar::load_scaled(dir / "missing.png", small, false), vesmar::fit_error);
}

}  // namespace
