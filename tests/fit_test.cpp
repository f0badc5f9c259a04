/*
 * Tests fitting a chosen picture into the byte slot of a picture found in an image.
 * target_of_decoded_find or target_of_find reads a find's bytes into a fit_target holding its
 * format, size and layout. fit_picture then encodes the user's pixels in that same format and
 * layout, searching quality or colour count for the highest result no longer than the slot. It
 * throws fit_error when nothing fits, or fit_cancelled when its progress callback returns false.
 * Other tests round-trip every TGA layout through write_tga and decode_tga, and run load_scaled
 * and probe_picture_file on written files and on broken or hostile ones.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bmp_writer.h"
#include "fit_picture.h"
#include "fixtures.h"
#include "gdkp_pixels.h"
#include "gif_writer.h"
#include "heif_codec.h"
#include "hostile.h"
#include "own_heif.h"
#include "own_pictures.h"
#include "pictures.h"
#include "qt_fit.h"
#include "quantize.h"
#include "signatures.h"
#include "slot_patch.h"
#include "structure.h"
#include "tga_pixels.h"
#include "tga_writer.h"

namespace fs = std::filesystem;

namespace {

// Copies a string's chars into bytes, for the encoders and fixtures that hand back std::string.
std::vector<std::uint8_t> to_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A photo-like picture: smooth gradients under fine noise, which no codec squeezes for free.
QImage photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A 32-bit linear congruential step that wraps modulo 2^32 from a fixed seed, so every
            // call with the same size gives the same pixels.
            noise = noise * 1103515245 + 12345;
            // Keeps the top five bits, so n lies in 0..31.
            const int n = static_cast<int>(noise >> 27);
            // Each channel is a ramp plus n, wrapped by & 0xFF: at width 160, x = 159 gives red
            // 159 * 255 / 160 = 253, and with n = 31 that makes 284, which wraps to 28, so bright
            // edges hold sharp jumps too.
            image.setPixel(x, y, qRgb((x * 255 / width + n) & 0xFF, (y * 255 / height + n) & 0xFF, ((x + y) / 3 + n) & 0xFF));
        }
    }
    return image;
}

// Converting to RGBA8888 puts each pixel's bytes in R, G, B, A order; only width * 4 bytes of each
// scan line are copied, so rows come out tightly packed whatever the image's bytes per line.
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

// Reads the find's layout by its tag; a find that does not decode records a test failure and
// yields a default target, so the remaining checks still run and report.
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
        // The target must carry the find's progressive flag and sampling, read from the find's own
        // bytes.
        const vesmar::fit_target target = target_of(find_bytes, "jpg");
        EXPECT_EQ(target.jpeg.progressive, c.progressive);
        EXPECT_EQ(target.jpeg.luma_h, c.luma_h);
        EXPECT_EQ(target.jpeg.luma_v, c.luma_v);

        // The slot is exactly as long as the find, as when a picture replaces a find of this very
        // length.
        const std::uint64_t slot = find_bytes.size();
        const vesmar::fitted_picture fitted = vesmar::fit_picture(source, target, slot, vesmar::strict_pixel_size);
        EXPECT_LE(fitted.bytes.size(), slot);
        ASSERT_GE(fitted.quality, 1);
        // The quality must be the highest that fits: one step more must overflow the slot, a check
        // that only makes sense below 100.
        if (fitted.quality < 100) {
            vesmar::jpeg_options better = target.jpeg;
            better.quality = fitted.quality + 1;
            EXPECT_GT(vesmar::write_jpeg(source, better).size(), slot) << "a higher quality fitted too";
        }
        // The fitted bytes are read back as a 160x120 find to show that the fitted JPEG kept the
        // original's progressive flag and sampling.
        const vesmar::fit_target again = vesmar::target_of_find(vesmar::picture_format::jpeg, fitted.bytes, 160, 120);
        EXPECT_EQ(again.jpeg.progressive, c.progressive);
        EXPECT_EQ(again.jpeg.luma_h, c.luma_h);
        EXPECT_EQ(again.jpeg.luma_v, c.luma_v);
    }
}

// A fitted picture laid over its find is carved again as one whole find, ending where the fitted
// bytes end: the scan reads each format's own structure, so a GIF whose LZW data holds a ';' byte
// (as a fitted GIF of any size does) is not cut there, and a JPEG is not cut at a marker-like pair.
TEST(fit_picture, a_fitted_picture_is_carved_whole_again) {
    const vesmar::rgba_picture source = rgba_of(photo(160, 120));
    const struct {
        const char* tag;
        std::vector<std::uint8_t> find;
    } cases[] = {
        {"gif", vesmar::write_gif(vesmar::quantize(source, 256))},
        {"jpg", vesmar::write_jpeg(source, {80, false, false, 2, 2})},
        {"png", to_bytes(pictures::encode(photo(160, 120), "PNG"))},
        {"webp", vesmar::encode_webp_lossy(source, 80)},
        {"gdkp", to_bytes(own_pictures::gdkp_raw(source, false))},
        {"gdkp", vesmar::write_gdkp(source, {true, true})},
        {"avif", vesmar::encode_heif_lossy(source, vesmar::heif_compression::av1, 80, false)},
        {"heic", vesmar::encode_heif_lossy(source, vesmar::heif_compression::hevc, 80, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const vesmar::fit_target target = target_of(c.find, c.tag);
        // The same photo mirrored left to right: same size and kind of content, but different
        // bytes.
        const vesmar::rgba_picture other = rgba_of(photo(160, 120).mirrored(true, false));
        const vesmar::fitted_picture fitted =
            vesmar::fit_picture(other, target, c.find.size(), vesmar::strict_pixel_size);
        if (std::string_view(c.tag) == "gif") {
            // The search starts at byte 6, past the GIF signature; if no ';' lies before the last
            // byte the case would not test a ';' inside the data, so the assert stops it.
            const auto semicolon = std::find(fitted.bytes.begin() + 6, fitted.bytes.end(), std::uint8_t{';'});
            ASSERT_LT(semicolon + 1, fitted.bytes.end()) << "the case needs a ';' before the trailer";
        }
        // The find sits between two runs of filler at offset at; patch_slot writes the fitted
        // bytes over the find's slot, which may be longer than they are.
        std::vector<std::uint8_t> image = to_bytes(fixtures::plain_filler(300));
        const std::uint64_t at = image.size();
        image.insert(image.end(), c.find.begin(), c.find.end());
        const auto after = to_bytes(fixtures::plain_filler(300));
        image.insert(image.end(), after.begin(), after.end());
        vesmar::patch_slot(image, at, c.find.size(), fitted.bytes);

        std::vector<vesmar::find> finds;
        // Finds of other tags are ignored, so only the fitted picture's own carve is counted.
        vesmar::carve(image, [&](const vesmar::find& f) {
            if (f.sig().tag == c.tag) {
                finds.push_back(f);
            }
        });
        // Exactly one find must come back, starting where the slot starts, ending at the fitted
        // length rather than at the slot's end, and not marked as chance.
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].offset, at);
        EXPECT_EQ(finds[0].end, at + fitted.bytes.size());
        EXPECT_FALSE(finds[0].chance);
    }
}

TEST(fit_picture, png_stays_lossless_when_it_fits_and_gives_up_colours_when_not) {
    // A flat colour at alpha 128, which a lossless PNG must keep exactly.
    const QImage flat = [] {
        QImage image(64, 48, QImage::Format_ARGB32);
        image.fill(qRgba(10, 200, 30, 128));
        return image;
    }();
    const vesmar::rgba_picture source = rgba_of(flat);
    const auto find_bytes = to_bytes(pictures::encode(flat, "png"));
    const vesmar::fit_target target = target_of(find_bytes, "png");

    // With a 100000-byte slot the lossless form fits, and colours 0 marks that no colour count had
    // to be chosen.
    const vesmar::fitted_picture lossless = vesmar::fit_picture(source, target, 100000, vesmar::strict_pixel_size);
    EXPECT_EQ(lossless.colours, 0);
    QImage back;
    ASSERT_TRUE(back.loadFromData(lossless.bytes.data(), static_cast<int>(lossless.bytes.size())));
    // Compared in ARGB32, so alpha 128 must survive as well.
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), flat) << "lossless must give the same pixels, alpha included";

    const vesmar::rgba_picture busy = rgba_of(photo(64, 48));
    // A slot of ~0ULL never limits the fit, so this gives the noisy photo's lossless length.
    const std::uint64_t lossless_length = vesmar::fit_picture(busy, target, ~0ULL, vesmar::strict_pixel_size).bytes.size();
    // Half that length cannot hold the lossless form, so the fit must fall back to a palette of 2
    // to 256 colours.
    const vesmar::fitted_picture reduced = vesmar::fit_picture(busy, target, lossless_length / 2, vesmar::strict_pixel_size);
    EXPECT_LE(reduced.bytes.size(), lossless_length / 2);
    EXPECT_GE(reduced.colours, 2);
    EXPECT_LE(reduced.colours, 256);
}

TEST(fit_picture, webp_stays_lossless_when_it_fits_and_takes_the_highest_quality_that_fits_when_not) {
    const vesmar::rgba_picture translucent = own_pictures::sample(64, 48, true);
    const auto find_bytes = vesmar::encode_webp_lossless(translucent);
    const vesmar::fit_target target = target_of(find_bytes, "webp");

    // The slot is the find's own lossless length; quality 0 reports that the lossless path was
    // taken.
    const vesmar::fitted_picture lossless = vesmar::fit_picture(translucent, target, find_bytes.size(), vesmar::strict_pixel_size);
    EXPECT_EQ(lossless.quality, 0);
    const auto back = vesmar::decode_webp(lossless.bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pixels, translucent.pixels) << "lossless must give the same pixels, alpha included";

    const vesmar::rgba_picture busy = rgba_of(photo(64, 48));
    // room is this picture's length at quality 50, so quality 50 fits and the search must land at
    // 50 or above; this relies on the encoder giving the same length for the same input and
    // quality.
    const std::uint64_t room = vesmar::encode_webp_lossy(busy, 50).size();
    const vesmar::fitted_picture lossy = vesmar::fit_picture(busy, target, room, vesmar::strict_pixel_size);
    EXPECT_LE(lossy.bytes.size(), room);
    EXPECT_GE(lossy.quality, 50);
    // Highest that fits means either quality 100, or quality + 1 already overflows room.
    EXPECT_TRUE(lossy.quality == 100 || vesmar::encode_webp_lossy(busy, lossy.quality + 1).size() > room)
        << "quality " << lossy.quality << " is not the highest that fits";
}

TEST(fit_picture, heif_keeps_the_finds_compression_and_alpha_lossless_when_it_fits_else_the_highest_quality_that_fits) {
    struct heif_case {
        const char* tag;
        vesmar::heif_compression compression;
        bool alpha;
    } cases[] = {
        {"avif", vesmar::heif_compression::av1, false},
        {"avif", vesmar::heif_compression::av1, true},
        {"heic", vesmar::heif_compression::hevc, false},
        {"heic", vesmar::heif_compression::hevc, true},
    };
    const vesmar::rgba_picture translucent = own_heif::smooth(64, 48, true);
    const vesmar::rgba_picture busy = rgba_of(photo(64, 48));
    for (const heif_case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + (c.alpha ? " with alpha" : ""));
        // The find is lossy at quality 60, with or without alpha as the case says; the target read
        // from it must keep its size, compression and alpha.
        const auto find_bytes = vesmar::encode_heif_lossy(busy, c.compression, 60, c.alpha);
        const vesmar::fit_target target = target_of(find_bytes, c.tag);
        EXPECT_EQ(target.width, 64);
        EXPECT_EQ(target.height, 48);
        EXPECT_EQ(vesmar::keeps_alpha(target), c.alpha);

        // An unlimited slot takes the lossless path (quality 0), and the written layout must keep
        // the find's compression and alpha.
        const vesmar::fitted_picture lossless = vesmar::fit_picture(translucent, target, ~0ULL, vesmar::strict_pixel_size);
        EXPECT_EQ(lossless.quality, 0);
        const vesmar::heif_reading written = vesmar::read_heif_layout(lossless.bytes);
        ASSERT_TRUE(written.layout.has_value());
        EXPECT_EQ(written.layout->compression, c.compression);
        EXPECT_EQ(written.layout->alpha, c.alpha);
        const auto back = vesmar::decode_heif(lossless.bytes);
        ASSERT_TRUE(back.has_value());
        // Colour bytes must match exactly; alpha bytes, every fourth, come back as 255 when the
        // find had no alpha.
        for (std::size_t i = 0; i < back->pixels.size(); ++i) {
            const bool alpha_byte = i % 4 == 3;
            ASSERT_EQ(back->pixels[i], alpha_byte && !c.alpha ? 0xFF : translucent.pixels[i]) << "byte " << i;
        }

        // Same room as in the WebP test: the quality 50 length, so the search must reach at least
        // 50.
        const std::uint64_t room = vesmar::encode_heif_lossy(busy, c.compression, 50, c.alpha).size();
        const vesmar::fitted_picture lossy = vesmar::fit_picture(busy, target, room, vesmar::strict_pixel_size);
        EXPECT_LE(lossy.bytes.size(), room);
        EXPECT_GE(lossy.quality, 50);
        EXPECT_TRUE(lossy.quality == 100 ||
                    vesmar::encode_heif_lossy(busy, c.compression, lossy.quality + 1, c.alpha).size() > room)
            << "quality " << lossy.quality << " is not the highest that fits";
        EXPECT_EQ(vesmar::read_heif_layout(lossy.bytes).layout->compression, c.compression);
    }
}

TEST(fit_picture, gdkp_keeps_the_originals_colours_and_encoding) {
    const vesmar::rgba_picture translucent = own_pictures::sample(37, 21, true);
    // All four pairs of alpha and run-length encoding.
    for (const vesmar::gdkp_layout layout : {vesmar::gdkp_layout{false, false}, vesmar::gdkp_layout{true, false},
                                             vesmar::gdkp_layout{false, true}, vesmar::gdkp_layout{true, true}}) {
        SCOPED_TRACE(std::string(layout.alpha ? "RGBA" : "RGB") + (layout.rle ? ", runs" : ", raw"));
        const auto find_bytes = vesmar::write_gdkp(rgba_of(photo(37, 21)), layout);
        const vesmar::fit_target target = target_of(find_bytes, "gdkp");
        EXPECT_EQ(target.gdkp.alpha, layout.alpha);
        EXPECT_EQ(target.gdkp.rle, layout.rle);
        EXPECT_EQ(vesmar::keeps_alpha(target), layout.alpha);

        // With no limit, the fit must write exactly what write_gdkp gives for the find's layout,
        // so the layout comes from the find alone.
        const auto fitted = vesmar::fit_picture(translucent, target, ~0ULL, vesmar::strict_pixel_size);
        EXPECT_EQ(fitted.bytes, vesmar::write_gdkp(translucent, layout));
        const auto back = vesmar::decode_gdkp(fitted.bytes);
        ASSERT_TRUE(back.has_value());
        // Every fourth byte is alpha; when the layout has no alpha it decodes as 255.
        for (std::size_t i = 0; i < back->pixels.size(); ++i) {
            const bool alpha_byte = i % 4 == 3;
            ASSERT_EQ(back->pixels[i], alpha_byte && !layout.alpha ? 0xFF : translucent.pixels[i]) << "byte " << i;
        }
    }
}

// A picture whose channels take only 0, 132 and 255, which 5-bit colours hold exactly; with
// translucent, alpha 0 or 255 too, which one alpha bit holds.
vesmar::rgba_picture five_bit_exact(int width, int height, bool translucent) {
    const std::uint8_t levels[] = {0, 132, 255};
    vesmar::rgba_picture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red cycles with x, green with x + y and blue with x * y, each over the three levels;
            // when translucent, alpha is 0 where (x + 2y) % 3 is 0, so pixel (0, 0) is (0, 0, 0,
            // 0).
            p.pixels.insert(p.pixels.end(), {levels[x % 3], levels[(x + y) % 3], levels[(x * y) % 3],
                                             static_cast<std::uint8_t>(translucent && (x + 2 * y) % 3 == 0 ? 0 : 255)});
        }
    }
    return p;
}

// Runs longer than a packet holds, a run that ends a row, runs of two and single pixels between;
// in 0, 132 and 255 alone, as five_bit_exact.
vesmar::rgba_picture flat_runs(int width, int height) {
    const std::uint8_t levels[] = {0, 132, 255};
    vesmar::rgba_picture p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // part is 0 below x = 150, then changes every two pixels through 1, 2 and 3, and is 4
            // + y for the last 20 pixels: at width 300 that gives a 150-pixel run, runs of two
            // from 150 to 279, and a 20-pixel run ending each row.
            const int part = x < 150 ? 0 : x < width - 20 ? 1 + (x / 2) % 3 : 4 + y;
            p.pixels.insert(p.pixels.end(),
                            {levels[part % 3], 132, levels[y % 3], static_cast<std::uint8_t>(part == 2 ? 0 : 255)});
        }
    }
    return p;
}

// The picture in grey, alpha kept.
vesmar::rgba_picture greyed(vesmar::rgba_picture p) {
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
        // Red is copied into green and blue.
        p.pixels[i + 1] = p.pixels[i + 2] = p.pixels[i];
    }
    return p;
}

// Gives the expected pixels for layouts with no alpha, which decode every pixel as opaque.
vesmar::rgba_picture opaque(vesmar::rgba_picture p) {
    for (std::size_t i = 3; i < p.pixels.size(); i += 4) {
        p.pixels[i] = 255;
    }
    return p;
}

// Arguments in order: colour type, bits per pixel, alpha, run-length, top-down rows, right-to-left
// columns.
vesmar::tga_layout tga(vesmar::tga_colour colour, int bits, bool alpha, bool rle, bool top_down, bool right_to_left) {
    vesmar::tga_layout layout;
    layout.colour = colour;
    layout.pixel_bits = bits;
    layout.alpha = alpha;
    layout.rle = rle;
    layout.top_down = top_down;
    layout.right_to_left = right_to_left;
    return layout;
}

// Index bits go in pixel_bits and entry bits in map_entry_bits; the origin is the bottom left,
// read left to right.
vesmar::tga_layout mapped_tga(int index_bits, int entry_bits, bool alpha, bool rle) {
    vesmar::tga_layout layout = tga(vesmar::tga_colour::mapped, index_bits, alpha, rle, false, false);
    layout.map_entry_bits = entry_bits;
    return layout;
}

// Where a TGA's walk ends it, from its start.
std::uint64_t tga_walk_end(const std::vector<std::uint8_t>& file) {
    // The structure walk from offset 0 gives where a scan would end this TGA.
    vesmar::image_bytes bytes(file);
    return vesmar::tga_structure(0, bytes).end;
}

// The layout a TGA's own header gives, as a fit reads it.
vesmar::tga_layout layout_read_back(const std::vector<std::uint8_t>& file) {
    // A header that does not read records a failure and yields a default layout, so the field
    // checks still report.
    const auto header = vesmar::read_tga_header(file);
    EXPECT_TRUE(header.has_value());
    return header ? vesmar::tga_layout_of(*header, file) : vesmar::tga_layout{};
}

void expect_same_layout(const vesmar::tga_layout& got, const vesmar::tga_layout& wanted) {
    EXPECT_EQ(got.colour, wanted.colour);
    EXPECT_EQ(got.pixel_bits, wanted.pixel_bits);
    EXPECT_EQ(got.alpha, wanted.alpha);
    EXPECT_EQ(got.rle, wanted.rle);
    EXPECT_EQ(got.top_down, wanted.top_down);
    EXPECT_EQ(got.right_to_left, wanted.right_to_left);
    EXPECT_EQ(got.id, wanted.id);
    // map_entry_bits is compared only for colour-mapped layouts.
    if (wanted.colour == vesmar::tga_colour::mapped) {
        EXPECT_EQ(got.map_entry_bits, wanted.map_entry_bits);
    }
}

TEST(write_tga, every_layout_decodes_back_to_the_pixels_its_depth_holds) {
    using vesmar::tga_colour;
    const vesmar::rgba_picture translucent = own_pictures::sample(29, 13, true);
    const vesmar::rgba_picture exact = five_bit_exact(29, 13, true);
    const vesmar::rgba_picture grey = greyed(own_pictures::sample(29, 13, true));
    const vesmar::rgba_picture runs = flat_runs(300, 3);
    // 24-bit, run-length, rows from the bottom left, with a three-byte id field that must survive.
    vesmar::tga_layout named = tga(tga_colour::true_colour, 24, false, true, false, false);
    named.id = {'v', 'e', 's'};
    // back is the expected decode: opaque(...) where the layout holds no alpha, and at 15 and 16
    // bits the 0, 132 and 255 levels of five_bit_exact, which those depths hold exactly.
    const struct {
        const char* name;
        vesmar::tga_layout layout;
        vesmar::rgba_picture picture;
        vesmar::rgba_picture back;
    } cases[] = {
        {"24-bit from the bottom left", tga(tga_colour::true_colour, 24, false, false, false, false), translucent,
         opaque(translucent)},
        {"24-bit run-length, an id field kept", named, translucent, opaque(translucent)},
        {"32-bit with alpha, run-length from the top left", tga(tga_colour::true_colour, 32, true, true, true, false),
         translucent, translucent},
        {"32-bit without alpha bits", tga(tga_colour::true_colour, 32, false, false, true, true), translucent,
         opaque(translucent)},
        {"16-bit with an alpha bit from the bottom right", tga(tga_colour::true_colour, 16, true, false, false, true), exact,
         exact},
        {"15-bit run-length from the top right", tga(tga_colour::true_colour, 15, false, true, true, true), exact,
         opaque(exact)},
        {"8-bit grey", tga(tga_colour::grey, 8, false, false, false, false), grey, opaque(grey)},
        {"16-bit grey with alpha, run-length", tga(tga_colour::grey, 16, true, true, true, false), grey, grey},
        {"32-bit run-length over runs longer than a packet", tga(tga_colour::true_colour, 32, true, true, false, false), runs,
         runs},
        {"16-bit run-length over runs from the top right", tga(tga_colour::true_colour, 16, true, true, true, true), runs,
         runs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> file = vesmar::write_tga(c.picture, c.layout);
        const auto back = vesmar::decode_tga(file);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->pixels, c.back.pixels);
        expect_same_layout(layout_read_back(file), c.layout);
        EXPECT_EQ(tga_walk_end(file), file.size()) << "the walk must end a written TGA at its last byte";
    }

    vesmar::indexed_picture indexed;
    indexed.width = 5;
    indexed.height = 3;
    // Three RGBA entries: opaque red, (0, 132, 255) at alpha 0, and opaque white; the 15 indices
    // fill the 5x3 picture.
    indexed.palette = {255, 0, 0, 255, 0, 132, 255, 0, 255, 255, 255, 255};
    indexed.indices = {0, 1, 2, 2, 2, 2, 2, 1, 0, 0, 1, 1, 1, 1, 1};
    const std::vector<std::uint8_t> expected = {255, 0, 0, 255, 0, 132, 255, 0, 255, 255, 255, 255};
    // 8-bit and 16-bit indices into 24-, 16-, 32- and 15-bit entries, two of them run-length.
    for (const vesmar::tga_layout& layout : {mapped_tga(8, 24, false, false), mapped_tga(8, 16, true, true),
                                             mapped_tga(16, 32, true, true), mapped_tga(16, 15, false, false)}) {
        SCOPED_TRACE("indices of " + std::to_string(layout.pixel_bits) + " bits into entries of " +
                     std::to_string(layout.map_entry_bits) + (layout.rle ? ", run-length" : ""));
        const std::vector<std::uint8_t> file = vesmar::write_tga(indexed, layout);
        const auto back = vesmar::decode_tga(file);
        ASSERT_TRUE(back.has_value());
        for (std::size_t i = 0; i < indexed.indices.size(); ++i) {
            // The origin is the bottom left: the decoder turns the rows the right way up.
            for (std::size_t channel = 0; channel < 4; ++channel) {
                // Without alpha every pixel decodes opaque, so entry 1's alpha 0 is expected as
                // 255.
                const std::uint8_t wanted = channel == 3 && !layout.alpha ? 255 : expected[indexed.indices[i] * 4 + channel];
                ASSERT_EQ(back->pixels[i * 4 + channel], wanted) << "pixel " << i << " channel " << channel;
            }
        }
        expect_same_layout(layout_read_back(file), layout);
        EXPECT_EQ(tga_walk_end(file), file.size());
    }
}

TEST(fit_picture, tga_keeps_the_finds_type_depth_encoding_and_origin_within_its_slot) {
    using vesmar::tga_colour;
    const vesmar::rgba_picture original = rgba_of(photo(40, 30));
    // user is the mirrored photo, the picture that replaces each find.
    const vesmar::rgba_picture user = rgba_of(photo(40, 30).mirrored(true, false));
    vesmar::tga_layout named = tga(tga_colour::true_colour, 24, false, false, true, false);
    named.id = {'i', 'd'};
    const struct {
        const char* name;
        vesmar::tga_layout layout;
        std::vector<std::uint8_t> find;
    } cases[] = {
        {"24-bit raw with an id field", named, vesmar::write_tga(original, named)},
        {"32-bit with alpha, run-length", tga(tga_colour::true_colour, 32, true, true, false, true),
         vesmar::write_tga(original, tga(tga_colour::true_colour, 32, true, true, false, true))},
        {"16-bit from the top right", tga(tga_colour::true_colour, 16, true, false, true, true),
         vesmar::write_tga(original, tga(tga_colour::true_colour, 16, true, false, true, true))},
        {"8-bit grey", tga(tga_colour::grey, 8, false, false, false, false),
         vesmar::write_tga(original, tga(tga_colour::grey, 8, false, false, false, false))},
        {"a map of 16 colours", mapped_tga(8, 24, false, false),
         vesmar::write_tga(vesmar::quantize(original, 16), mapped_tga(8, 24, false, false))},
        {"a run-length map of 40 colours with alpha", mapped_tga(8, 32, true, true),
         vesmar::write_tga(vesmar::quantize(original, 40), mapped_tga(8, 32, true, true))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vesmar::fit_target target = target_of(c.find, "tga");
        EXPECT_EQ(vesmar::keeps_alpha(target), c.layout.alpha);
        // The slot is the find's own length; the fit must stay within it and keep the find's
        // layout, id field and origin included.
        const auto fitted = vesmar::fit_picture(user, target, c.find.size(), vesmar::strict_pixel_size);
        EXPECT_LE(fitted.bytes.size(), c.find.size());
        expect_same_layout(layout_read_back(fitted.bytes), c.layout);
        EXPECT_EQ(tga_walk_end(fitted.bytes), fitted.bytes.size());
        const auto back = vesmar::decode_tga(fitted.bytes);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->width, 40);
        EXPECT_EQ(back->height, 30);
        // For a colour map, the fitted map may not be longer than the find's, and colours must
        // report the fitted map's length.
        if (c.layout.colour == tga_colour::mapped) {
            const auto find_header = vesmar::read_tga_header(c.find);
            const auto fitted_header = vesmar::read_tga_header(fitted.bytes);
            ASSERT_TRUE(find_header && fitted_header);
            EXPECT_LE(fitted_header->map_length, find_header->map_length) << "no more colours than the find's map";
            EXPECT_EQ(fitted.colours, fitted_header->map_length);
        }
    }
}

TEST(fit_picture, bmp_keeps_the_originals_depth_and_row_order) {
    const vesmar::rgba_picture source = rgba_of(photo(37, 21));  // odd width: rows need padding
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        for (bool top_down : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (top_down ? " bits, top-down" : " bits, bottom-up"));
            const vesmar::bmp_layout layout{bits, top_down};
            // 1-, 4- and 8-bit finds are first quantized to 1 << bits colours (2, 16 and 256);
            // deeper ones keep the photo's colours.
            const auto find_bytes = bits <= 8 ? vesmar::write_bmp(vesmar::quantize(source, 1 << bits), layout)
                                              : vesmar::write_bmp(source, layout);
            const vesmar::fit_target target = target_of(find_bytes, "bmp");
            EXPECT_EQ(target.bmp.bits, bits);
            EXPECT_EQ(target.bmp.top_down, top_down);

            const auto fitted = vesmar::fit_picture(source, target, find_bytes.size(), vesmar::strict_pixel_size);
            // At 24 bits a row of 37 pixels takes 111 bytes, padded to 112, so the length does not
            // depend on the pixels at all.
            EXPECT_EQ(fitted.bytes.size(), find_bytes.size()) << "a BMP's length is fixed by its size and depth";
            if (bits >= 24) {
                EXPECT_EQ(fitted.bytes, find_bytes) << "no colour is lost at this depth";
            }
            // So one byte less than the find can never hold the picture, and fit_error is
            // expected.
            EXPECT_THROW(vesmar::fit_picture(source, target, find_bytes.size() - 1, vesmar::strict_pixel_size),
                         vesmar::fit_error);
        }
    }
}

TEST(fit_picture, refuses_a_slot_too_small_for_any_quality_with_the_reason_after_the_floor_alone) {
    const vesmar::rgba_picture source = rgba_of(photo(160, 120));
    struct refusal {
        const char* tag;
        std::vector<std::uint8_t> find;
        const char* reason;
        int encodings;  // the floor alone; PNG's lossless form may be smaller, so it is tried too
    } cases[] = {
        {"jpg", vesmar::write_jpeg(source, {}), "באיכות 1", 1},
        {"png", to_bytes(pictures::encode(photo(160, 120), "png")), "ב-2 צבעים", 2},
        {"gif", vesmar::write_gif(vesmar::quantize(source, 16)), "ב-2 צבעים", 1},
        {"bmp", vesmar::write_bmp(source, {24, false}), "תופס תמיד", 0},
        {"webp", vesmar::encode_webp_lossy(source, 80), "באיכות 1", 2},
        {"gdkp", vesmar::write_gdkp(source, {false, false}), "תופס תמיד", 0},
        {"gdkp", vesmar::write_gdkp(source, {true, true}), "בקידוד רצפים", 1},
        {"tga", vesmar::write_tga(source, tga(vesmar::tga_colour::true_colour, 24, false, false, false, false)), "תופס תמיד",
         0},
        {"tga", vesmar::write_tga(source, tga(vesmar::tga_colour::true_colour, 32, true, true, false, false)),
         "בקידוד רצפים", 1},
        {"tga", vesmar::write_tga(vesmar::quantize(source, 64), mapped_tga(8, 24, false, true)), "ב-2 צבעים", 1},
        {"avif", vesmar::encode_heif_lossy(source, vesmar::heif_compression::av1, 80, false), "באיכות 1", 2},
        {"heic", vesmar::encode_heif_lossy(source, vesmar::heif_compression::hevc, 80, true), "באיכות 1", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const vesmar::fit_target target = target_of(c.find, c.tag);
        int encodings = 0;
        // Returning true lets the fit go on; encodings keeps the last step number heard, and stays
        // 0 when none is heard.
        const auto count = [&](int done, int) {
            encodings = done;
            return true;
        };
        try {
            // 100 bytes is far below any encoding of 160x120 pixels, so every case must throw.
            vesmar::fit_picture(source, target, 100, vesmar::strict_pixel_size, count);
            ADD_FAILURE() << "a 100-byte slot took a 160x120 picture";
        } catch (const vesmar::fit_error& e) {
            // The message must hold the case's reason text and also the slot length 100.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("מקום פנוי: 100"), std::string::npos) << e.what();
        }
        // The fixed-length layouts (BMP, raw GDKP, raw TGA) make no encoding; the others stop
        // after the floor, or after the floor and the lossless form.
        EXPECT_EQ(encodings, c.encodings);
    }
}

TEST(fit_picture, tells_its_progress_and_stops_when_told) {
    const vesmar::rgba_picture source = rgba_of(photo(64, 48));
    const auto find_bytes = to_bytes(pictures::encode(photo(64, 48), "png"));
    const vesmar::fit_target target = target_of(find_bytes, "png");
    // Half the lossless length: the fit searches the colours.
    const std::uint64_t slot = find_bytes.size() / 2;

    std::vector<std::pair<int, int>> heard;
    const vesmar::fitted_picture fitted =
        vesmar::fit_picture(source, target, slot, vesmar::strict_pixel_size, [&](int done, int most) {
            heard.emplace_back(done, most);
            return true;
        });
    EXPECT_GE(fitted.colours, 2);
    ASSERT_GE(heard.size(), 4u) << "lossless, the floor, the top and the check at least";
    // Step numbers count up from 0 one at a time, the total stays what the first call gave, and no
    // step passes it.
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].first, static_cast<int>(i));
        EXPECT_EQ(heard[i].second, heard[0].second) << "the most steps stays what it was said to be";
        EXPECT_LE(heard[i].first, heard[i].second);
    }

    // Stops at the first step, the second and the last one heard: the callback returns false once
    // done reaches stop_at, and the fit must throw fit_cancelled without calling it again.
    for (int stop_at : {0, 1, static_cast<int>(heard.size()) - 1}) {
        SCOPED_TRACE("stopped at step " + std::to_string(stop_at));
        int last = -1;
        EXPECT_THROW(vesmar::fit_picture(source, target, slot, vesmar::strict_pixel_size,
                                         [&](int done, int) {
                                             last = done;
                                             return done < stop_at;
                                         }),
                     vesmar::fit_cancelled);
        EXPECT_EQ(last, stop_at) << "no step after the one told to stop";
    }
}

TEST(fit_picture, gives_up_on_a_target_over_the_pixel_limit_before_reading_the_picture) {
    fixtures::temp_dir dir;
    vesmar::fit_target huge;
    huge.format = vesmar::picture_format::png;
    huge.width = 4097;
    huge.height = static_cast<int>(vesmar::fit_pixel_limit / 4096);
    // largest is 4096 wide at a height of fit_pixel_limit / 4096 rounded down, so its area stays
    // within the limit; huge is one column wider and is expected to be refused.
    vesmar::fit_target largest = huge;
    largest.width = 4096;
    try {
        // The file does not exist, so getting the size error shows the target is checked before
        // the picture is read.
        vesmar::fit_picture_file(dir / "missing.png", huge, 1 << 20, false);
        ADD_FAILURE() << "a target of " << huge.width << "x" << huge.height << " was taken on";
    } catch (const vesmar::fit_error& e) {
        EXPECT_NE(std::string(e.what()).find("גדול מדי להתאמת תמונה: 4097×"), std::string::npos) << e.what();
    }
    try {
        // At 4096 wide the target passes the size check, so the missing file is what fails.
        vesmar::fit_picture_file(dir / "missing.png", largest, 1 << 20, false);
        ADD_FAILURE() << "a missing picture was read";
    } catch (const vesmar::fit_error& e) {
        EXPECT_NE(std::string(e.what()).find("לא ניתן לקרוא את התמונה"), std::string::npos) << e.what();
    }
}

TEST(fit_picture, a_result_the_strict_codec_rejects_is_never_offered) {
    const vesmar::rgba_picture source = rgba_of(photo(16, 16));
    const auto find_bytes = to_bytes(pictures::encode(photo(16, 16), "png"));
    const vesmar::fit_target target = target_of(find_bytes, "png");
    // The fourth argument reads a result back to its width and height: refuses reports no decode,
    // misreads reports 16x15 for a 16x16 picture, and either must make the fit throw.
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
    // A format no find has, which the header checks do not know: drawn all the same.
    ASSERT_TRUE(wide.save(QString::fromStdString((dir / "wide.ppm").string())));
    // Formats Qt does not read here, which our own decoders do.
    const vesmar::rgba_picture white = rgba_of(wide);
    fixtures::write_file(dir / "wide.webp", own_pictures::webp_lossless(white));
    fixtures::write_file(dir / "wide.gdkp", own_pictures::gdkp_raw(white, false));
    const std::vector<std::uint8_t> wide_tga =
        vesmar::write_tga(white, tga(vesmar::tga_colour::true_colour, 24, false, true, false, false));
    fixtures::write_file(dir / "wide.tga", std::string(wide_tga.begin(), wide_tga.end()));
    // text_of turns the encoded bytes into the string that write_file takes.
    fixtures::write_file(dir / "wide.avif", own_heif::text_of(vesmar::encode_heif_lossless(white, vesmar::heif_compression::av1, false)));
    struct scale_case {
        const char* file;
        vesmar::picture_format format;
        bool keep_aspect;
        QRgb corner;  // the top-left pixel: the picture, or padding
    } cases[] = {
        {"wide.png", vesmar::picture_format::jpeg, false, qRgba(255, 255, 255, 255)},
        {"wide.png", vesmar::picture_format::jpeg, true, qRgba(0, 0, 0, 255)},
        {"wide.png", vesmar::picture_format::png, true, qRgba(0, 0, 0, 0)},
        {"wide.ppm", vesmar::picture_format::png, true, qRgba(0, 0, 0, 0)},
        {"wide.webp", vesmar::picture_format::webp, true, qRgba(0, 0, 0, 0)},
        {"wide.gdkp", vesmar::picture_format::jpeg, false, qRgba(255, 255, 255, 255)},
        {"wide.tga", vesmar::picture_format::png, true, qRgba(0, 0, 0, 0)},
        {"wide.avif", vesmar::picture_format::png, true, qRgba(0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + std::string(vesmar::tag_of(c.format)) +
                     (c.keep_aspect ? " keeping the aspect" : " stretched"));
        // A 50x50 target: stretched, the 200x100 picture fills it; kept to its aspect it shrinks
        // to 50x25 with padding above and below, so the top-left pixel is padding, opaque black
        // for a JPEG target and transparent for the others.
        vesmar::fit_target target;
        target.format = c.format;
        target.width = 50;
        target.height = 50;
        const vesmar::rgba_picture p = vesmar::load_scaled(dir / c.file, target, c.keep_aspect);
        ASSERT_EQ(p.width, 50);
        ASSERT_EQ(p.height, 50);
        EXPECT_EQ(qRgba(p.pixels[0], p.pixels[1], p.pixels[2], p.pixels[3]), c.corner);
        // Pixel (25, 25), at byte (25 * 50 + 25) * 4 = 5100, lies inside the picture in every
        // case, so it must be white.
        const std::size_t middle = (25 * 50 + 25) * 4;
        EXPECT_EQ(qRgba(p.pixels[middle], p.pixels[middle + 1], p.pixels[middle + 2], p.pixels[middle + 3]),
                  qRgba(255, 255, 255, 255));
    }
    vesmar::fit_target small;
    small.width = small.height = 5;
    // A missing file must throw fit_error.
    EXPECT_THROW(vesmar::load_scaled(dir / "missing.png", small, false), vesmar::fit_error);
}

TEST(probe_picture_file, knows_the_formats_only_our_own_decoders_read_by_their_header_checks) {
    fixtures::temp_dir dir;
    const vesmar::rgba_picture picture = own_pictures::sample(30, 20, true);
    const std::string webp = own_pictures::webp_lossless(picture);
    fixtures::write_file(dir / "a.webp", webp);
    fixtures::write_file(dir / "a.gdkp", own_pictures::gdkp_raw(picture, true));
    // The cut copies lose their last 3 bytes (1 for the TGA below), and probing must reject them.
    fixtures::write_file(dir / "cut.webp", webp.substr(0, webp.size() - 3));
    const std::vector<std::uint8_t> tga_file =
        vesmar::write_tga(picture, tga(vesmar::tga_colour::true_colour, 32, true, true, false, false));
    fixtures::write_file(dir / "a.tga", std::string(tga_file.begin(), tga_file.end()));
    fixtures::write_file(dir / "cut.tga", std::string(tga_file.begin(), tga_file.end() - 1));
    const std::string avif = own_heif::text_of(vesmar::encode_heif_lossy(picture, vesmar::heif_compression::av1, 70, true));
    fixtures::write_file(dir / "a.avif", avif);
    fixtures::write_file(dir / "a.heic", own_heif::text_of(vesmar::encode_heif_lossy(picture, vesmar::heif_compression::hevc, 70, false)));
    fixtures::write_file(dir / "cut.avif", avif.substr(0, avif.size() - 3));
    for (const char* tag : {"webp", "gdkp", "tga", "avif", "heic"}) {
        SCOPED_TRACE(tag);
        const auto info = vesmar::probe_picture_file(dir / (std::string("a.") + tag));
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->format, tag);
        EXPECT_EQ(info->width, 30);
        EXPECT_EQ(info->height, 20);
        vesmar::fit_target target;
        target.format = *vesmar::picture_format_of_tag(tag);
        target.width = 30;
        target.height = 20;
        // already_fits must accept each probed file against a target of its own format and 30x20
        // size, with 5000 given for both lengths.
        EXPECT_TRUE(vesmar::already_fits(*info, 5000, target, 5000));
    }
    EXPECT_FALSE(vesmar::probe_picture_file(dir / "cut.webp").has_value());
    EXPECT_FALSE(vesmar::probe_picture_file(dir / "cut.tga").has_value());
    EXPECT_FALSE(vesmar::probe_picture_file(dir / "cut.avif").has_value());
}

TEST(load_scaled, decodes_the_users_picture_under_a_finds_limits_and_says_why_it_cannot) {
    const std::string jpeg = pictures::encode(pictures::sample(64, 48), "jpg");
    std::string png_with_a_broken_checksum = pictures::encode(pictures::sample(64, 48), "png");
    // The chunk length is the 4 big-endian bytes just before "IDAT"; only its low two are read,
    // enough for this small picture: bytes 0x01 0x23 would give 291.
    const std::size_t idat = png_with_a_broken_checksum.find("IDAT");
    const std::size_t idat_length = static_cast<unsigned char>(png_with_a_broken_checksum[idat - 2]) << 8 |
                                    static_cast<unsigned char>(png_with_a_broken_checksum[idat - 1]);
    // The CRC follows the 4-byte tag and the data, so flipping bits there with 0x5A leaves every
    // pixel byte whole but fails the checksum.
    png_with_a_broken_checksum[idat + 4 + idat_length] ^= 0x5A;
    const struct {
        const char* name;
        std::string picture;
        const char* reason;
    } cases[] = {
        // 150 bytes that a decoder in this process would have answered with 8 GB of coefficients.
        {"a progressive JPEG claiming 65500 x 65500", hostile::progressive_jpeg_claiming(65500), "גדולה מדי"},
        {"a GIF claiming a screen of 11585 x 11585 without pixels", hostile::gif_screen_without_pixels(), "פגומה"},
        {"a JPEG of more scans than a find may have",
         hostile::progressive_jpeg_with_scans(vesmar::jpeg_scan_limit + 1, 64), "פגומה"},
        {"an RLE BMP that ends its pixels at once", hostile::rle8_bmp_ending_at_once(), "פגומה"},
        {"a JPEG cut short", jpeg.substr(0, jpeg.size() / 2), "קטועה"},
        {"a PNG whose pixels fail their checksum", png_with_a_broken_checksum, "התמונה שבחרת פגומה"},
        {"no picture at all", "abc", "לא ניתן לקרוא את התמונה"},
    };
    fixtures::temp_dir dir;
    vesmar::fit_target target;
    target.format = vesmar::picture_format::jpeg;
    target.width = 64;
    target.height = 48;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file.
        fixtures::write_file(dir / "picture", c.picture);
        try {
            // Every case must throw fit_error with a message that holds the case's reason.
            vesmar::load_scaled(dir / "picture", target, false);
            ADD_FAILURE() << "the picture was taken";
        } catch (const vesmar::fit_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

}  // namespace
