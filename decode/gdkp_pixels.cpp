#include "gdkp_pixels.h"

#include <algorithm>
#include <cstring>

namespace vesmar {

namespace {

// The run-length stream as GTK writes it: a byte n with its top bit set repeats the one pixel after
// it n - 128 times; any other n is followed by n pixels as they are. Runs go on across rows. Calls
// put(bytes, count, repeat, done) for each run: count copies of the one pixel at bytes (repeat) or
// count pixels there as they are, after done pixels. False at a run past pixel_count pixels or past
// the end of the stream, before anything of that run is put.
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
        if (!h->raw_rows_fit(data.size())) {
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
