/*
 * Converts between RGBA pixel arrays and BMP files. bmp_file_for_rgba writes one fixed layout: a
 * bottom-up 32-bit BITMAPV4HEADER file with BI_BITFIELDS masks, with each RGBA pixel stored as B,
 * G, R, A bytes. rgba_of_bmp_file reads a wider set of files. read_readable_bmp checks the layout,
 * then one of two pixel readers fills a zeroed RGBA buffer, top row first, using file_row to find
 * each picture row in the file. The reader and the writer both limit each side to max_side.
 */
#include "rgba_bmp.h"

#include <array>
#include <bit>
#include <stdexcept>

#include "dib_layout.h"
#include "little_endian.h"

namespace vesmar {

namespace {

constexpr std::size_t file_header_length = bmp_file_header_length;
// This is the size of a BITMAPV4HEADER. The fields bmp_file_for_rgba writes cover its first 60
// bytes, and the resize there zero-fills the remaining 48.
constexpr std::size_t v4_header_length = 108;
constexpr std::uint32_t lcs_srgb = 0x73524742;  // "sRGB"
constexpr std::uint32_t pixels_per_metre = 2835;  // 72 dpi
constexpr int max_side = 32768;

// One colour channel as a mask gives it, scaled to 0..255.
class channel {
public:
    // A zero mask leaves shift_ and top_ at zero, and of() then gives the absent value. Otherwise
    // top_ is the mask moved down to bit zero: 0x00FF0000 gives shift 16 and top 255, and 0x7C00
    // gives shift 10 and top 31.
    channel(std::uint32_t mask, std::uint8_t absent) : mask_(mask), absent_(absent) {
        if (mask != 0) {
            shift_ = std::countr_zero(mask);
            top_ = mask >> shift_;
        }
    }
    // A mask is one run of set bits.
    bool valid() const { return (top_ & (top_ + 1)) == 0; }
    std::uint8_t of(std::uint32_t pixel) const {
        if (mask_ == 0) {
            return absent_;
        }
        // Scales the field so that its largest value becomes 255, rounding down. With top 31, a
        // field of 16 gives 16 * 255 / 31 = 131, and 31 gives 255. The product is taken in 64 bits
        // because a 32-bit field times 255 can pass 32 bits.
        return static_cast<std::uint8_t>(std::uint64_t{(pixel & mask_) >> shift_} * 255 / top_);
    }

private:
    std::uint32_t mask_;
    std::uint8_t absent_;
    int shift_ = 0;
    std::uint64_t top_ = 0;
};

// The layout of a BMP file this reader takes: 8 bits with a palette, 24, or 32 under BI_RGB or
// BI_BITFIELDS, no wider or higher than max_side.
std::optional<dib_layout> read_readable_bmp(bytes_view bmp) {
    std::optional<dib_layout> layout = read_bmp_file(bmp);
    // Sides past max_side are refused before any pixel buffer is sized from them.
    if (!layout || layout->width < 1 || layout->width > std::uint32_t{max_side} || layout->rows > std::uint32_t{max_side}) {
        return std::nullopt;
    }
    const bool known = (layout->bits == 8 && layout->compression == bi_rgb) ||
                       (layout->bits == 24 && layout->compression == bi_rgb) ||
                       (layout->bits == 32 && (layout->compression == bi_rgb || layout->compression == bi_bitfields));
    return known ? layout : std::nullopt;
}

std::size_t file_row(const dib_layout& info, std::uint32_t y) {
    // Picture rows run top to bottom, but a bottom-up file stores the last picture row first. With
    // 10 rows, picture row 0 is file row 9.
    return static_cast<std::size_t>(info.top_down ? y : info.rows - 1 - y);
}

bool read_palette_pixels(bytes_view bmp, const dib_layout& info, wad_picture& picture) {
    for (std::uint32_t y = 0; y < info.rows; ++y) {
        const std::size_t row = info.pixels_at + file_row(info, y) * info.stride;
        for (std::uint32_t x = 0; x < info.width; ++x) {
            const std::size_t index = bmp[row + x];
            // An index at or past the palette's colour count fails the whole read instead of
            // reading past the palette.
            if (index >= info.colours) {
                return false;
            }
            const std::size_t c = info.palette_at + info.palette_entry * index;
            const std::size_t out = 4 * (static_cast<std::size_t>(y) * info.width + x);
            // Palette entries are stored blue, green, red, with palette_entry bytes between
            // entries. Palette pixels are always opaque.
            picture.rgba[out] = bmp[c + 2];
            picture.rgba[out + 1] = bmp[c + 1];
            picture.rgba[out + 2] = bmp[c];
            picture.rgba[out + 3] = 0xFF;
        }
    }
    return true;
}

// The channels of a 32-bit file: BI_RGB is blue, green, red and a byte taken for alpha.
std::optional<std::array<channel, 4>> channels_of(const dib_layout& info) {
    // Channel order is output order, so masks[0] fills red and masks[3] fills alpha. A zero colour
    // mask reads as 0, and a zero alpha mask reads as 0xFF.
    const std::array<channel, 4> channels{channel(info.masks[0], 0), channel(info.masks[1], 0),
                                          channel(info.masks[2], 0), channel(info.masks[3], 0xFF)};
    for (const channel& c : channels) {
        if (!c.valid()) {
            return std::nullopt;
        }
    }
    return channels;
}

bool read_true_colour_pixels(bytes_view bmp, const dib_layout& info, wad_picture& picture) {
    const std::size_t bytes_per_pixel = static_cast<std::size_t>(info.bits / 8);
    std::optional<std::array<channel, 4>> channels;
    // Only 32-bit files use the masks. A mask that is not one run of set bits fails the read.
    if (info.bits == 32) {
        channels = channels_of(info);
        if (!channels) {
            return false;
        }
    }
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < info.rows; ++y) {
        const std::size_t row = info.pixels_at + file_row(info, y) * info.stride;
        for (std::uint32_t x = 0; x < info.width; ++x) {
            const std::size_t in = row + bytes_per_pixel * x;
            std::uint8_t* out = &picture.rgba[4 * (static_cast<std::size_t>(y) * info.width + x)];
            if (info.bits == 24) {
                out[0] = bmp[in + 2];
                out[1] = bmp[in + 1];
                out[2] = bmp[in];
                out[3] = 0xFF;
                continue;
            }
            // A 32-bit pixel is read as one little-endian word and split by the masks.
            const std::uint32_t pixel = read_u32_le(bmp, in);
            for (int c = 0; c < 4; ++c) {
                out[c] = (*channels)[static_cast<std::size_t>(c)].of(pixel);
            }
            any_alpha = any_alpha || out[3] != 0;
        }
    }
    // Many writers leave the fourth byte of BI_RGB pixels zero: such a file is opaque.
    if (info.bits == 32 && info.compression == bi_rgb && !any_alpha) {
        // Only BI_RGB is fixed up. A BI_BITFIELDS file whose alpha mask gives zero everywhere
        // stays fully transparent.
        for (std::size_t i = 3; i < picture.rgba.size(); i += 4) {
            picture.rgba[i] = 0xFF;
        }
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> bmp_file_for_rgba(int width, int height, bytes_view rgba) {
    if (width < 1 || width > max_side || height < 1 || height > max_side) {
        throw std::invalid_argument("a BMP here is 1 to 32768 pixels wide and high");
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (rgba.size() != 4 * pixels) {
        throw std::invalid_argument("the pixels do not match the width and height");
    }
    // No palette sits between the headers and the pixels. Four-byte pixels keep every row a
    // multiple of four bytes, so rows need no padding.
    const std::size_t pixels_at = file_header_length + v4_header_length;
    std::vector<std::uint8_t> out;
    out.reserve(pixels_at + 4 * pixels);
    out.insert(out.end(), {'B', 'M'});
    append_le(out, pixels_at + 4 * pixels, 4);
    append_le(out, 0, 4);
    append_le(out, pixels_at, 4);
    append_le(out, v4_header_length, 4);
    append_le(out, static_cast<std::uint32_t>(width), 4);
    append_le(out, static_cast<std::uint32_t>(height), 4);  // positive: bottom-up
    append_le(out, 1, 2);                                   // planes
    append_le(out, 32, 2);
    append_le(out, bi_bitfields, 4);
    append_le(out, 4 * pixels, 4);
    append_le(out, pixels_per_metre, 4);
    append_le(out, pixels_per_metre, 4);
    append_le(out, 0, 4);  // colours used
    append_le(out, 0, 4);  // colours important
    // Red, green, blue and alpha masks that match the pixel writes below, which put B, G, R, A
    // into each little-endian word.
    for (const std::uint32_t mask : {0x00FF0000U, 0x0000FF00U, 0x000000FFU, 0xFF000000U}) {
        append_le(out, mask, 4);
    }
    append_le(out, lcs_srgb, 4);
    out.resize(pixels_at, 0);  // endpoints and gammas, unused with sRGB
    // The positive height makes the file bottom-up, so the bottom picture row is written first.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = 4 * (static_cast<std::size_t>(y) * width + x);
            out.insert(out.end(), {rgba[at + 2], rgba[at + 1], rgba[at], rgba[at + 3]});
        }
    }
    return out;
}

std::optional<wad_picture> rgba_of_bmp_file(bytes_view bmp) {
    const std::optional<dib_layout> info = read_readable_bmp(bmp);
    if (!info) {
        return std::nullopt;
    }
    // The int casts hold because read_readable_bmp kept both sides within max_side.
    wad_picture picture{static_cast<int>(info->width), static_cast<int>(info->rows), 0, 0, {}};
    picture.rgba.assign(4 * static_cast<std::size_t>(info->width) * info->rows, 0);
    // 8-bit files go through the palette; 24- and 32-bit files go through byte order or masks. A
    // failed reader gives nullopt, never a partly filled picture.
    const bool read = info->bits == 8 ? read_palette_pixels(bmp, *info, picture)
                                      : read_true_colour_pixels(bmp, *info, picture);
    if (!read) {
        return std::nullopt;
    }
    return picture;
}

}  // namespace vesmar
