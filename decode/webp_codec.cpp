/*
 * Wraps libwebp. decode_webp reads the headers first, then sends animations to the animation
 * decoder and still pictures to a single RGBA decode, and either result is copied into an owned
 * rgba_picture. The two encoders first check that the picture's size and pixel count suit a WebP.
 * They then copy libwebp's output into a vector and free libwebp's buffer.
 */
#include "webp_codec.h"

#include <memory>
#include <new>
#include <stdexcept>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

namespace vesmar {

namespace {

rgba_picture picture_of(const std::uint8_t* rgba, int width, int height) {
    rgba_picture picture;
    picture.width = width;
    picture.height = height;
    // Copies width × height × 4 bytes out of the library's buffer, so the picture outlives that
    // buffer.
    picture.pixels.assign(rgba, rgba + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    return picture;
}

// Every frame must decode, though only the first is kept, as for a GIF.
std::optional<rgba_picture> first_frame_of_animation(bytes_view picture) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return std::nullopt;
    }
    options.color_mode = MODE_RGBA;
    // Decodes on the calling thread.
    options.use_threads = 0;
    const WebPData data{picture.data(), picture.size()};
    const std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                                     WebPAnimDecoderDelete);
    WebPAnimInfo info;
    // A decoder that cannot be built, or an animation with no frames, gives nothing.
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) || info.frame_count == 0) {
        return std::nullopt;
    }
    std::optional<rgba_picture> first;
    for (std::uint32_t frame = 0; frame < info.frame_count; ++frame) {
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
            return std::nullopt;
        }
        // The decoder reuses its canvas on each call, so the first frame is copied before the next
        // one is drawn over it.
        if (!first) {
            first = picture_of(canvas, static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height));
        }
    }
    return first;
}

std::vector<std::uint8_t> encoded(std::size_t length, std::uint8_t* bytes) {
    if (length == 0) {
        throw std::bad_alloc();  // the simple encoder's one failure on a picture of a valid size
    }
    // Owns libwebp's buffer, so WebPFree runs after the copy.
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> owned(bytes, WebPFree);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

void require_whole(const rgba_picture& picture) {
    // A 2 × 2 picture needs exactly 16 bytes of pixels; checking before the encoder reads them
    // keeps its reads within the vector.
    if (picture.width <= 0 || picture.height <= 0 || picture.width > WEBP_MAX_DIMENSION ||
        picture.height > WEBP_MAX_DIMENSION ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4) {
        throw std::invalid_argument("a WebP cannot hold a picture of this size");
    }
}

}  // namespace

std::optional<rgba_picture> decode_webp(bytes_view picture) {
    WebPBitstreamFeatures features;
    // Only the headers are read here, so a picture libwebp cannot parse returns nothing without a
    // decode.
    if (WebPGetFeatures(picture.data(), picture.size(), &features) != VP8_STATUS_OK) {
        return std::nullopt;
    }
    if (features.has_animation) {
        return first_frame_of_animation(picture);
    }
    int width = 0, height = 0;
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> rgba(
        WebPDecodeRGBA(picture.data(), picture.size(), &width, &height), WebPFree);
    if (!rgba) {
        return std::nullopt;
    }
    return picture_of(rgba.get(), width, height);
}

std::vector<std::uint8_t> encode_webp_lossy(const rgba_picture& picture, int quality) {
    require_whole(picture);
    std::uint8_t* out = nullptr;
    // Rows are packed, so the stride is width × 4 bytes.
    const std::size_t length = WebPEncodeRGBA(picture.pixels.data(), picture.width, picture.height, picture.width * 4,
                                              static_cast<float>(quality), &out);
    return encoded(length, out);
}

std::vector<std::uint8_t> encode_webp_lossless(const rgba_picture& picture) {
    require_whole(picture);
    std::uint8_t* out = nullptr;
    const std::size_t length =
        WebPEncodeLosslessRGBA(picture.pixels.data(), picture.width, picture.height, picture.width * 4, &out);
    return encoded(length, out);
}

}  // namespace vesmar
