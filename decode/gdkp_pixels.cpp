#include "gdkp_pixels.h"

#include <algorithm>
#include <cstring>

namespace vesmar {

namespace {

std::uint32_t be32_at(bytes_view b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The run-length stream as GTK writes it: a byte n with its top bit set repeats the one pixel after
// it n - 128 times; any other n is followed by n pixels as they are. Runs go on across rows. Calls
// put(pixel, count) for each run of count copies of one pixel (repeat) or count pixels in a row
// (literal); stops false at a run past pixel_count pixels or past the end of the stream.
template <typename Put>
bool follow_runs(bytes_view stream, std::uint64_t channels, std::uint64_t pixel_count, Put put) {
    std::uint64_t at = 0, done = 0;
    while (done < pixel_count) {
        if (at >= stream.size()) {
            return false;
        }
        const std::uint64_t n = stream[at++];
        const bool repeat = (n & 0x80) != 0;
        const std::uint64_t count = repeat ? n - 0x80 : n;
        const std::uint64_t bytes = repeat ? channels : count * channels;
        if (count > pixel_count - done || bytes > stream.size() - at) {
            return false;
        }
        put(stream.data() + at, count, repeat, done);
        at += bytes;
        done += count;
    }
    return true;
}

}  // namespace

std::optional<gdkp_header> read_gdkp_header(bytes_view bytes) {
    if (bytes.size() < gdkp_header_length || std::memcmp(bytes.data(), "GdkP", 4) != 0) {
        return std::nullopt;
    }
    gdkp_header h{be32_at(bytes, 4), be32_at(bytes, 8), be32_at(bytes, 12), be32_at(bytes, 16), be32_at(bytes, 20)};
    const std::uint32_t colour = h.type & 0xFF;
    const std::uint32_t encoding = h.type & 0x0F000000;
    const bool known_type = (h.type & ~std::uint32_t{0x0FFF00FF}) == 0 && (h.type & 0xFF0000) == gdkp_sample_width_8 &&
                            (colour == gdkp_colour_rgb || colour == gdkp_colour_rgba) &&
                            (encoding == gdkp_encoding_raw || encoding == gdkp_encoding_rle);
    if (!known_type || h.width == 0 || h.height == 0 || h.rowstride < h.width * h.channels() ||
        h.length <= gdkp_header_length) {
        return std::nullopt;
    }
    return h;
}

bool gdkp_runs_fill_exactly(const gdkp_header& header, bytes_view stream, std::uint64_t pixel_count) {
    return follow_runs(stream, header.channels(), pixel_count, [](const std::uint8_t*, std::uint64_t, bool, std::uint64_t) {});
}

std::optional<rgba_picture> decode_gdkp(bytes_view bytes) {
    const std::optional<gdkp_header> h = read_gdkp_header(bytes);
    if (!h || h->length > bytes.size()) {
        return std::nullopt;
    }
    const bytes_view data = bytes.subspan(gdkp_header_length, h->length - gdkp_header_length);
    const std::uint64_t channels = h->channels();
    const std::uint64_t width = h->width, height = h->height, rowstride = h->rowstride;
    rgba_picture picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    // Every pixel comes out opaque unless it carries its own alpha.
    const auto put_pixel = [&](std::uint8_t* out, const std::uint8_t* in) {
        std::memcpy(out, in, channels);
        if (channels == 3) {
            out[3] = 0xFF;
        }
    };
    if (!h->rle()) {
        if (height - 1 > data.size() / rowstride || rowstride * (height - 1) + width * channels > data.size()) {
            return std::nullopt;
        }
        picture.pixels.resize(width * height * 4);
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                put_pixel(&picture.pixels[(y * width + x) * 4], &data[y * rowstride + x * channels]);
            }
        }
        return picture;
    }
    // Runs fill rows of rowstride bytes as one stream, a row's padding with them: only whole
    // pixels, and the width's worth of each row, are kept.
    if (rowstride % channels != 0) {
        return std::nullopt;
    }
    const std::uint64_t stride_pixels = rowstride / channels;
    const std::uint64_t pixel_count = stride_pixels * height;
    if (!gdkp_runs_fill_exactly(*h, data, pixel_count)) {
        return std::nullopt;
    }
    picture.pixels.resize(width * height * 4);
    const auto put_at = [&](std::uint64_t index, const std::uint8_t* in) {
        const std::uint64_t y = index / stride_pixels, x = index % stride_pixels;
        if (x < width) {
            put_pixel(&picture.pixels[(y * width + x) * 4], in);
        }
    };
    follow_runs(data, channels, pixel_count, [&](const std::uint8_t* in, std::uint64_t count, bool repeat, std::uint64_t done) {
        for (std::uint64_t i = 0; i < count; ++i) {
            put_at(done + i, repeat ? in : in + i * channels);
        }
    });
    return picture;
}

}  // namespace vesmar
