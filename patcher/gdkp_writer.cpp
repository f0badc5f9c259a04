/*
 * Writes a picture as a GdkPixdata: a big-endian header of magic, total length, type flags, row
 * stride, width and height, then the pixels either raw or run-length encoded. pixel_row views the
 * RGBA pixels through a channel count of 3 or 4, so one comparing and copying path serves both
 * layouts. put_runs walks that view to make the runs.
 */
#include "gdkp_writer.h"

#include <cstring>

#include "gdkp_pixels.h"

namespace vesmar {

namespace {

// Runs as GTK writes them: at most 127 pixels each.
constexpr std::size_t longest_run = 127;

// Writes the low 32 bits of v, most significant byte first, as every header field is.
void put_be32(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// Compares and copies only the first channels_ bytes of each RGBA pixel, so without alpha two
// pixels differing only in alpha count as equal and no alpha is written.
class pixel_row {
public:
    pixel_row(const rgba_picture& picture, std::size_t channels) : picture_(picture), channels_(channels) {}
    std::size_t count() const { return picture_.pixels.size() / 4; }
    const std::uint8_t* at(std::size_t i) const { return picture_.pixels.data() + i * 4; }
    bool same(std::size_t a, std::size_t b) const { return std::memcmp(at(a), at(b), channels_) == 0; }
    void put(std::vector<std::uint8_t>& out, std::size_t i) const { out.insert(out.end(), at(i), at(i) + channels_); }

private:
    const rgba_picture& picture_;
    std::size_t channels_;
};

// Repeats of one pixel where two or more follow each other, the pixels between them as they are.
void put_runs(const pixel_row& pixels, std::vector<std::uint8_t>& out) {
    const std::size_t n = pixels.count();
    for (std::size_t i = 0; i < n;) {
        std::size_t repeat = 1;
        while (i + repeat < n && repeat < longest_run && pixels.same(i, i + repeat)) {
            ++repeat;
        }
        if (repeat >= 2) {
            // The high bit marks a run and the low seven bits hold its length, kept below 128 by
            // longest_run: A A A becomes 0x83 then one A.
            out.push_back(static_cast<std::uint8_t>(0x80 | repeat));
            pixels.put(out, i);
            i += repeat;
            continue;
        }
        std::size_t literal = 1;
        // A literal stops before a pixel that opens a pair of equal ones, so that pair can start a
        // run: B C C gives 0x01 B, then 0x82 C.
        while (i + literal < n && literal < longest_run && !(i + literal + 1 < n && pixels.same(i + literal, i + literal + 1))) {
            ++literal;
        }
        out.push_back(static_cast<std::uint8_t>(literal));
        for (std::size_t k = 0; k < literal; ++k) {
            pixels.put(out, i + k);
        }
        i += literal;
    }
}

}  // namespace

std::uint64_t gdkp_raw_length(int width, int height, const gdkp_layout& layout) {
    // Raw rows have no padding, so this is the header plus width x height x channels, the exact
    // length of write_gdkp's raw output.
    return gdkp_header_length + static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * (layout.alpha ? 4 : 3);
}

std::vector<std::uint8_t> write_gdkp(const rgba_picture& picture, const gdkp_layout& layout) {
    const std::size_t channels = layout.alpha ? 4 : 3;
    const pixel_row pixels(picture, channels);
    std::vector<std::uint8_t> data;
    if (layout.rle) {
        put_runs(pixels, data);
    } else {
        data.reserve(pixels.count() * channels);
        for (std::size_t i = 0; i < pixels.count(); ++i) {
            pixels.put(data, i);
        }
    }
    std::vector<std::uint8_t> out{'G', 'd', 'k', 'P'};
    put_be32(out, gdkp_header_length + data.size());
    put_be32(out, (layout.alpha ? gdkp_colour_rgba : gdkp_colour_rgb) | gdkp_sample_width_8 |
                      (layout.rle ? gdkp_encoding_rle : gdkp_encoding_raw));
    put_be32(out, static_cast<std::uint64_t>(picture.width) * channels);
    put_be32(out, static_cast<std::uint64_t>(picture.width));
    put_be32(out, static_cast<std::uint64_t>(picture.height));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace vesmar
