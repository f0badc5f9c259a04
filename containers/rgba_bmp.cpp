#include "rgba_bmp.h"

#include <array>
#include <bit>
#include <stdexcept>

#include "dib_layout.h"
#include "little_endian.h"

namespace vesmar {

namespace {

constexpr std::size_t file_header_length = bmp_file_header_length;
constexpr std::size_t info_header_length = 40;
constexpr std::size_t v4_header_length = 108;
constexpr std::uint32_t lcs_srgb = 0x73524742;  // "sRGB"
constexpr std::uint32_t pixels_per_metre = 2835;  // 72 dpi
constexpr std::int64_t max_side = 32768;
// Where the colour masks lie: inside a header of 52 bytes or more, or right after a 40-byte one.
constexpr std::size_t masks_at = file_header_length + info_header_length;
constexpr std::size_t alpha_mask_at = masks_at + 12;
constexpr std::size_t header_with_alpha_mask = 56;

std::int32_t read_i32_le(bytes_view b, std::size_t at) { return static_cast<std::int32_t>(read_u32_le(b, at)); }

// One colour channel as a mask gives it, scaled to 0..255.
class channel {
public:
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
        return static_cast<std::uint8_t>(std::uint64_t{(pixel & mask_) >> shift_} * 255 / top_);
    }

private:
    std::uint32_t mask_;
    std::uint8_t absent_;
    int shift_ = 0;
    std::uint64_t top_ = 0;
};

struct bmp_info {
    int width = 0;
    int height = 0;
    bool top_down = false;
    int bits = 0;
    std::uint32_t compression = 0;
    std::size_t header_length = 0;
    std::size_t pixels_at = 0;
    std::size_t stride = 0;
};

std::optional<bmp_info> read_bmp_info(bytes_view bmp) {
    if (bmp.size() < file_header_length + info_header_length || bmp[0] != 'B' || bmp[1] != 'M') {
        return std::nullopt;
    }
    bmp_info info;
    info.pixels_at = read_u32_le(bmp, 10);
    info.header_length = read_u32_le(bmp, file_header_length);
    const std::int64_t width = read_i32_le(bmp, 18);
    const std::int64_t height = read_i32_le(bmp, 22);
    info.bits = read_u16_le(bmp, 28);
    info.compression = read_u32_le(bmp, 30);
    if (info.header_length < info_header_length || info.header_length > bmp.size() - file_header_length ||
        width < 1 || width > max_side || height == 0 || height < -max_side || height > max_side) {
        return std::nullopt;
    }
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height < 0 ? -height : height);
    info.top_down = height < 0;
    const bool known = (info.bits == 8 && info.compression == bi_rgb) || (info.bits == 24 && info.compression == bi_rgb) ||
                       (info.bits == 32 && (info.compression == bi_rgb || info.compression == bi_bitfields));
    if (!known) {
        return std::nullopt;
    }
    info.stride = (static_cast<std::size_t>(info.width) * info.bits + 31) / 32 * 4;
    if (info.pixels_at > bmp.size() || info.stride * info.height > bmp.size() - info.pixels_at) {
        return std::nullopt;
    }
    return info;
}

std::size_t file_row(const bmp_info& info, int y) {
    return static_cast<std::size_t>(info.top_down ? y : info.height - 1 - y);
}

bool read_palette_pixels(bytes_view bmp, const bmp_info& info, wad_picture& picture) {
    const std::size_t palette_at = file_header_length + info.header_length;
    const std::uint32_t used = read_u32_le(bmp, file_header_length + 32);
    const std::size_t colours = used == 0 ? 256 : used;
    if (colours > 256 || palette_at > bmp.size() || colours * 4 > bmp.size() - palette_at) {
        return false;
    }
    for (int y = 0; y < info.height; ++y) {
        const std::size_t row = info.pixels_at + file_row(info, y) * info.stride;
        for (int x = 0; x < info.width; ++x) {
            const std::size_t index = bmp[row + static_cast<std::size_t>(x)];
            if (index >= colours) {
                return false;
            }
            const std::size_t c = palette_at + 4 * index;
            const std::size_t out = 4 * (static_cast<std::size_t>(y) * info.width + x);
            picture.rgba[out] = bmp[c + 2];
            picture.rgba[out + 1] = bmp[c + 1];
            picture.rgba[out + 2] = bmp[c];
            picture.rgba[out + 3] = 0xFF;
        }
    }
    return true;
}

// The channels of a 32-bit file: BI_RGB is blue, green, red and a byte taken for alpha.
std::optional<std::array<channel, 4>> channels_of(bytes_view bmp, const bmp_info& info) {
    if (info.compression == bi_rgb) {
        return std::array<channel, 4>{channel(0x00FF0000, 0), channel(0x0000FF00, 0), channel(0x000000FF, 0),
                                      channel(0xFF000000, 0xFF)};
    }
    if (alpha_mask_at > bmp.size()) {
        return std::nullopt;
    }
    const bool alpha_listed = info.header_length >= header_with_alpha_mask;
    const std::array<channel, 4> channels{channel(read_u32_le(bmp, masks_at), 0), channel(read_u32_le(bmp, masks_at + 4), 0),
                                          channel(read_u32_le(bmp, masks_at + 8), 0),
                                          channel(alpha_listed ? read_u32_le(bmp, alpha_mask_at) : 0, 0xFF)};
    for (const channel& c : channels) {
        if (!c.valid()) {
            return std::nullopt;
        }
    }
    return channels;
}

bool read_true_colour_pixels(bytes_view bmp, const bmp_info& info, wad_picture& picture) {
    const std::size_t bytes_per_pixel = static_cast<std::size_t>(info.bits / 8);
    std::optional<std::array<channel, 4>> channels;
    if (info.bits == 32) {
        channels = channels_of(bmp, info);
        if (!channels) {
            return false;
        }
    }
    bool any_alpha = false;
    for (int y = 0; y < info.height; ++y) {
        const std::size_t row = info.pixels_at + file_row(info, y) * info.stride;
        for (int x = 0; x < info.width; ++x) {
            const std::size_t in = row + bytes_per_pixel * static_cast<std::size_t>(x);
            std::uint8_t* out = &picture.rgba[4 * (static_cast<std::size_t>(y) * info.width + x)];
            if (info.bits == 24) {
                out[0] = bmp[in + 2];
                out[1] = bmp[in + 1];
                out[2] = bmp[in];
                out[3] = 0xFF;
                continue;
            }
            const std::uint32_t pixel = read_u32_le(bmp, in);
            for (int c = 0; c < 4; ++c) {
                out[c] = (*channels)[static_cast<std::size_t>(c)].of(pixel);
            }
            any_alpha = any_alpha || out[3] != 0;
        }
    }
    // Many writers leave the fourth byte of BI_RGB pixels zero: such a file is opaque.
    if (info.bits == 32 && info.compression == bi_rgb && !any_alpha) {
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
    for (const std::uint32_t mask : {0x00FF0000U, 0x0000FF00U, 0x000000FFU, 0xFF000000U}) {
        append_le(out, mask, 4);
    }
    append_le(out, lcs_srgb, 4);
    out.resize(pixels_at, 0);  // endpoints and gammas, unused with sRGB
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = 4 * (static_cast<std::size_t>(y) * width + x);
            out.insert(out.end(), {rgba[at + 2], rgba[at + 1], rgba[at], rgba[at + 3]});
        }
    }
    return out;
}

std::optional<wad_picture> rgba_of_bmp_file(bytes_view bmp) {
    const std::optional<bmp_info> info = read_bmp_info(bmp);
    if (!info) {
        return std::nullopt;
    }
    wad_picture picture{info->width, info->height, 0, 0, {}};
    picture.rgba.assign(4 * static_cast<std::size_t>(info->width) * info->height, 0);
    const bool read = info->bits == 8 ? read_palette_pixels(bmp, *info, picture)
                                      : read_true_colour_pixels(bmp, *info, picture);
    if (!read) {
        return std::nullopt;
    }
    return picture;
}

}  // namespace vesmar
