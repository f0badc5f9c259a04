#pragma once

#include <cstdint>
#include <optional>

#include "resource_record.h"
#include "signatures.h"

namespace vesmar {

// The most a find may cost once decoded: its pixels, 32 bits each (64 for 16-bit PNG), stay under
// this, which also bounds the decoder's own memory to a small multiple of it.
inline constexpr std::uint64_t decoded_picture_limit_bytes = std::uint64_t{256} << 20;

// Pictures claiming more scans or canvas work than these stay raw: a real picture has a handful of
// scans, and an animation's frames are each drawn over the whole canvas.
inline constexpr int jpeg_scan_limit = 100;
inline constexpr std::uint64_t jpeg_pixel_scans_limit = std::uint64_t{1} << 30;
inline constexpr std::uint64_t gif_canvas_work_limit = std::uint64_t{1} << 27;

enum class picture_format { png, jpeg, gif, bmp, webp, gdkp, tga, avif, heic };

// What the header checks learn about a picture worth handing to a decoder.
struct picture_outline {
    picture_format format;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int frames = 1;  // a GIF's or an animated WebP's frames; every one of them must decode
    bool animated = false;  // a PNG with an animation's chunks, whose picture is its default image
};

// Walks a picture's structure without decoding it: every chunk, segment, block or RLE run must lie
// inside the bytes, an RLE BMP, GdkPixdata or TGA must give every pixel a value, and the pixels claimed must be within
// what the bytes can hold and what a find may cost. Nothing when the picture is to stay raw. A TGA,
// which has no magic bytes, is read as one when no magic matches and its header is one a TGA
// writer makes.
std::optional<picture_outline> outline_picture(bytes_view picture);

struct picture_verdict {
    std::optional<picture_outline> outline;  // nothing when the picture is to stay raw
    raw_reason refusal = raw_reason::unknown;  // why, when it is
};

// The header checks of outline_picture, saying why they refuse a picture.
picture_verdict check_picture(bytes_view picture);

// Why a picture that the codec kept raw stayed raw: the header checks' reason, or damage the
// decoder found in a picture that passed them.
raw_reason why_picture_stayed_raw(bytes_view picture);

}  // namespace vesmar
