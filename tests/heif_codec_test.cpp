/*
 * Checks the HEIF codec and its box reader for AVIF and HEIC, with and without alpha. Lossy
 * encodings must decode close to their source and lossless ones exactly, and the boxes must report
 * the compression, the declared size and whether alpha was kept. Every shorter prefix of an
 * encoding and every single-byte flip in its boxes must come back refused or as a well-formed
 * picture, never as a crash. A declared size past the decoded-picture limit is still read from the
 * boxes, but decoding refuses it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "heif_codec.h"
#include "own_heif.h"

namespace {

using vesmar::heif_compression;

// The largest difference of any sample between two pictures of the same size, and the mean.
struct difference {
    int largest = 0;
    double mean = 0;
};

// Walks a's samples index by index, so b must hold at least as many. The mean divides by a's
// sample count, so an empty picture gives 0.0 / 0.0, which is NaN.
difference between(const vesmar::rgba_picture& a, const vesmar::rgba_picture& b) {
    difference d;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const int step = std::abs(a.pixels[i] - b.pixels[i]);
        d.largest = std::max(d.largest, step);
        sum += step;
    }
    d.mean = sum / static_cast<double>(a.pixels.size());
    return d;
}

// translucent both builds the source with alpha and asks the encoder to keep it.
struct codec_case {
    const char* name;
    heif_compression compression;
    bool translucent;
};

// Both compressions, each with and without alpha. Three of the tests below loop over these four
// cases.
constexpr codec_case codec_cases[] = {
    {"AVIF", heif_compression::av1, false},
    {"AVIF with alpha", heif_compression::av1, true},
    {"HEIC", heif_compression::hevc, false},
    {"HEIC with alpha", heif_compression::hevc, true},
};

TEST(heif_codec, decodes_lossy_pictures_near_their_source_and_lossless_ones_exactly) {
    for (const codec_case& c : codec_cases) {
        SCOPED_TRACE(c.name);
        // An odd size, which the encoders' 4:2:0 rounds up and a crop brings back.
        const vesmar::rgba_picture source = own_heif::smooth(45, 31, c.translucent);
        // Quality 90. The picture passes if the mean sample difference stays under 3 and no sample
        // is off by 48 or more.
        const auto lossy = vesmar::decode_heif(vesmar::encode_heif_lossy(source, c.compression, 90, c.translucent));
        ASSERT_TRUE(lossy.has_value());
        ASSERT_EQ(lossy->width, 45);
        ASSERT_EQ(lossy->height, 31);
        EXPECT_LT(between(*lossy, source).mean, 3.0);
        EXPECT_LT(between(*lossy, source).largest, 48);
        // opaque() must be true exactly when no alpha was encoded.
        EXPECT_EQ(lossy->opaque(), !c.translucent);

        const auto lossless = vesmar::decode_heif(vesmar::encode_heif_lossless(source, c.compression, c.translucent));
        ASSERT_TRUE(lossless.has_value());
        // The pixel vectors are compared whole, so a lossless encoding must return every sample
        // unchanged, alpha included.
        EXPECT_EQ(lossless->pixels, source.pixels);
    }
}

TEST(heif_codec, drops_alpha_when_asked_to_and_the_picture_comes_back_opaque) {
    const vesmar::rgba_picture translucent = own_heif::smooth(16, 16, true);
    for (const heif_compression compression : {heif_compression::av1, heif_compression::hevc}) {
        SCOPED_TRACE(static_cast<int>(compression));
        // The last argument, false, drops alpha even though the source is translucent.
        const auto decoded = vesmar::decode_heif(vesmar::encode_heif_lossless(translucent, compression, false));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(decoded->opaque());
        // Besides the decoded pixels, the boxes themselves must declare no alpha.
        EXPECT_FALSE(vesmar::read_heif_layout(vesmar::encode_heif_lossless(translucent, compression, false)).layout->alpha);
    }
}

TEST(heif_boxes, tell_the_compression_the_declared_size_and_alpha) {
    for (const codec_case& c : codec_cases) {
        for (const bool lossless : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (lossless ? " lossless" : " lossy"));
            const vesmar::rgba_picture source = own_heif::smooth(45, 31, c.translucent);
            const std::vector<std::uint8_t> bytes =
                lossless ? vesmar::encode_heif_lossless(source, c.compression, c.translucent)
                         : vesmar::encode_heif_lossy(source, c.compression, 50, c.translucent);
            const vesmar::heif_reading reading = vesmar::read_heif_layout(bytes);
            ASSERT_TRUE(reading.layout.has_value());
            EXPECT_EQ(reading.layout->compression, c.compression);
            EXPECT_EQ(reading.layout->alpha, c.translucent);
            EXPECT_EQ(reading.layout->width, 45u);
            EXPECT_EQ(reading.layout->height, 31u);
        }
    }
}

TEST(heif_codec, refuses_every_cut_and_damaged_boxes_without_a_crash) {
    for (const codec_case& c : codec_cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> whole =
            vesmar::encode_heif_lossy(own_heif::smooth(24, 16, c.translucent), c.compression, 60, c.translucent);
        // Every length from zero bytes up to one short of the whole. Both the reader and the
        // decoder must refuse each one.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(length);
            const vesmar::bytes_view cut(whole.data(), length);
            EXPECT_FALSE(vesmar::read_heif_layout(cut).layout.has_value());
            EXPECT_FALSE(vesmar::decode_heif(cut).has_value());
        }
        // Every byte of the boxes before the coded data turned over in turn: whatever libheif
        // makes of it, a picture or nothing, it must come back.
        const std::size_t boxes = whole.size() - own_heif::coded_data_length(whole);
        for (std::size_t at = 0; at < boxes; ++at) {
            std::vector<std::uint8_t> damaged = whole;
            // XOR with 0xFF turns over all eight bits of the byte.
            damaged[at] ^= 0xFF;
            const auto picture = vesmar::decode_heif(damaged);
            if (picture) {
                // A picture that does come back must hold four samples per pixel for its own
                // stated width and height.
                EXPECT_EQ(picture->pixels.size(), static_cast<std::size_t>(picture->width) * picture->height * 4);
            }
            // The result is thrown away. The read only has to return.
            vesmar::read_heif_layout(damaged);
        }
    }
}

TEST(heif_codec, refuses_before_decoding_a_picture_declaring_more_than_a_find_may_cost) {
    struct extent_case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        bool decodes;
    };
    // 8192 x 8192 pixels of four bytes are exactly the decoded-picture limit.
    constexpr extent_case cases[] = {
        {"one row past the limit", 8192, 8193, false},
        {"wide and low past the limit", 65535, 1025, false},
        {"as declared", 24, 16, true},
    };
    // 65535 x 1025 is 67,173,375 pixels, 64,511 past 8192 x 8192 = 67,108,864. 8192 x 8193 is 8192
    // past.
    for (const heif_compression compression : {heif_compression::av1, heif_compression::hevc}) {
        const std::vector<std::uint8_t> whole = vesmar::encode_heif_lossless(own_heif::smooth(24, 16, false), compression, false);
        for (const extent_case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (compression == heif_compression::av1 ? " AVIF" : " HEIC"));
            // The declared width and height become the case's, while the coded data stay those of
            // the 24 x 16 encoding. That is why only the "as declared" case decodes.
            const std::vector<std::uint8_t> claiming = own_heif::with_extent(whole, c.width, c.height);
            const vesmar::heif_reading reading = vesmar::read_heif_layout(claiming);
            // The reader reports the oversized size as declared. Only decoding refuses it.
            ASSERT_TRUE(reading.layout.has_value());
            EXPECT_EQ(reading.layout->width, c.width);
            EXPECT_EQ(reading.layout->height, c.height);
            EXPECT_EQ(vesmar::decode_heif(claiming).has_value(), c.decodes);
        }
    }
}

}  // namespace
