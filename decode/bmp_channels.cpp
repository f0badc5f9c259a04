/*
 * Fixes the channel values Qt produces for BMPs whose pixels use bit fields narrower than 8 bits.
 * masks_of reads the channel masks from the BMP header, or uses the 5-5-5 default for uncompressed
 * 16-bit pixels. widening turns each mask's bit count into a 256-entry table that maps Qt's
 * shifted value to a rounded 0-255 value. widen_bmp_channels then runs every pixel of a 32-bit
 * QImage through the four tables.
 */
#include "bmp_channels.h"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include <QImage>

namespace vesmar {

namespace {

constexpr std::uint32_t bmp_rgb = 0;
constexpr std::uint32_t bmp_bitfields = 3;
constexpr std::uint32_t bmp_alpha_bitfields = 6;
// Past the file header and the 40-byte info header: where bit fields' masks lie, in either the
// longer headers that hold them or the three (four) that follow the short one.
constexpr std::size_t masks_at = 14 + 40;

// Reads `length` bytes at `at` as a little-endian value; callers must already know that at +
// length lies within bytes.
std::uint32_t le(bytes_view bytes, std::size_t at, int length) {
    std::uint32_t value = 0;
    for (int i = length - 1; i >= 0; --i) {
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

struct channel_masks {
    std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

std::optional<channel_masks> masks_of(bytes_view bmp) {
    if (bmp.size() < masks_at) {
        return std::nullopt;
    }
    const std::uint32_t header_size = le(bmp, 14, 4);
    const std::uint32_t bits = le(bmp, 28, 2);
    const std::uint32_t compression = le(bmp, 30, 4);
    // A header shorter than 40 bytes lays these fields out otherwise, and only 16- and 32-bit
    // pixels carry bit fields.
    if (header_size < 40 || (bits != 16 && bits != 32)) {
        return std::nullopt;
    }
    if (compression == bmp_rgb) {
        // Uncompressed 32-bit pixels have full 8-bit channels and need no widening.
        return bits == 16 ? std::optional(channel_masks{0x7C00, 0x03E0, 0x001F, 0}) : std::nullopt;
    }
    if (compression != bmp_bitfields && compression != bmp_alpha_bitfields) {
        return std::nullopt;
    }
    // A header of 56 bytes or more stores an alpha mask after the three colour masks, even with
    // plain bit fields.
    const bool has_alpha_mask = compression == bmp_alpha_bitfields || header_size >= 56;
    if (bmp.size() < masks_at + (has_alpha_mask ? 16 : 12)) {
        return std::nullopt;
    }
    return channel_masks{le(bmp, masks_at, 4), le(bmp, masks_at + 4, 4), le(bmp, masks_at + 8, 4),
                         has_alpha_mask ? le(bmp, masks_at + 12, 4) : 0};
}

// A channel's values as the reader shifted them up, spread over 0-255 again; nothing for a channel
// of 8 bits or more (or none), which the reader already takes whole.
std::optional<std::array<std::uint8_t, 256>> widening(std::uint32_t mask) {
    const int bits = std::popcount(mask);
    if (bits == 0 || bits >= 8) {
        return std::nullopt;
    }
    const std::uint32_t top = (1u << bits) - 1;
    std::array<std::uint8_t, 256> widened{};
    for (std::uint32_t shifted = 0; shifted < 256; ++shifted) {
        // For 5 bits (top 31), shifted 248 gives value 31 and (31*255+15)/31 = 255, while shifted
        // 128 gives 16 and 4095/31 = 132.
        const std::uint32_t value = shifted >> (8 - bits);
        widened[shifted] = static_cast<std::uint8_t>((value * 255 + top / 2) / top);
    }
    return widened;
}

std::array<std::uint8_t, 256> unchanged() {
    std::array<std::uint8_t, 256> same{};
    for (std::size_t v = 0; v < same.size(); ++v) {
        same[v] = static_cast<std::uint8_t>(v);
    }
    return same;
}

}  // namespace

void widen_bmp_channels(bytes_view bmp, QImage& decoded) {
    const std::optional<channel_masks> masks = masks_of(bmp);
    // Only these formats let each scan line be read as QRgb values below.
    if (!masks || (decoded.format() != QImage::Format_RGB32 && decoded.format() != QImage::Format_ARGB32)) {
        return;
    }
    const auto red = widening(masks->red), green = widening(masks->green), blue = widening(masks->blue);
    const auto alpha = decoded.hasAlphaChannel() ? widening(masks->alpha) : std::nullopt;
    if (!red && !green && !blue && !alpha) {
        return;
    }
    // Channels that need no widening map through this identity table, so a single loop can handle
    // every case.
    const std::array<std::uint8_t, 256> same = unchanged();
    const auto& r = red ? *red : same;
    const auto& g = green ? *green : same;
    const auto& b = blue ? *blue : same;
    const auto& a = alpha ? *alpha : same;
    for (int y = 0; y < decoded.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(decoded.scanLine(y));
        for (int x = 0; x < decoded.width(); ++x) {
            const QRgb p = row[x];
            row[x] = qRgba(r[qRed(p)], g[qGreen(p)], b[qBlue(p)], a[qAlpha(p)]);
        }
    }
}

}  // namespace vesmar
