/*
 * Reads the headers of device-independent bitmaps (the 12-byte core header, and BITMAPINFOHEADER
 * with the longer headers that extend it) into a dib_layout that locates the palette and pixel
 * rows, then uses that layout in both directions. Going out, bmp_file_for_dib and
 * bmp_file_for_icon put a 14-byte BMP file header before the DIB; the icon path also drops the AND
 * mask and halves the height. Coming back, read_bmp_file reads the new picture,
 * refuse_unless_alike checks it against the old DIB's size, depth and palette, and its palette and
 * rows are written over a copy of the old DIB. The result therefore keeps the old header, masks
 * and everything after the colour rows. Run-length data can be turned into a BMP file but is
 * refused on the way back.
 */
#include "dib.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "dib_layout.h"
#include "little_endian.h"

namespace vesmar {

namespace {

constexpr std::uint64_t file_header_length = bmp_file_header_length;
// Header sizes are counted from the header's own size field, so a cursor's hotspot is not part of
// them.
constexpr std::uint32_t core_header_size = 12;
constexpr std::uint32_t info_header_size = 40;
// This is the largest width and the largest absolute height read_dib_layout accepts.
constexpr std::uint32_t max_side = 65535;

// 12 is the core header and 40 is BITMAPINFOHEADER; 52, 56, 108 and 124 are the longer headers
// that extend it. Any other size makes read_dib_layout return nothing.
bool known_header_size(std::uint32_t size) {
    return size == core_header_size || size == info_header_size || size == 52 || size == 56 || size == 108 ||
           size == 124;
}

bool known_depth(std::uint16_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// RLE8 and RLE4 pass only at their own depth, only bottom-up, and only for a plain bitmap, never
// for an icon image. Bitfields pass only at 16 or 32 bits, and an unknown compression refuses the
// header.
bool compression_suits(std::uint32_t compression, std::uint16_t bits, bool top_down, dib_role role) {
    switch (compression) {
    case bi_rgb: return true;
    case bi_rle8: return bits == 8 && !top_down && role == dib_role::bitmap;
    case bi_rle4: return bits == 4 && !top_down && role == dib_role::bitmap;
    case bi_bitfields: return bits == 16 || bits == 32;
    default: return false;
    }
}

// These are the channel masks a 16- or 32-bit pixel has without BI_BITFIELDS: 5-5-5 with no alpha,
// and 8-8-8-8 with alpha in the top byte. Other depths get none, and copy_row never uses masks at
// those depths.
std::array<std::uint32_t, 4> default_masks(std::uint16_t bits) {
    if (bits == 16) {
        return {0x7C00, 0x03E0, 0x001F, 0};
    }
    if (bits == 32) {
        return {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    }
    return {};
}

// The 12-byte header of OS/2 and early Windows: 16-bit sides, bottom-up, a palette of RGB triples.
bool read_core_header(bytes_view bytes, std::uint64_t at, dib_layout& layout, std::int64_t& height) {
    layout.width = read_u16_le(bytes, at + 4);
    // The height is read unsigned from a 16-bit field, so a core header is never top-down.
    height = read_u16_le(bytes, at + 6);
    layout.bits = read_u16_le(bytes, at + 10);
    layout.palette_entry = 3;
    // The planes field must be 1; 16 and 32 bits are refused under this header, so a 24-bit core
    // image has no palette.
    return read_u16_le(bytes, at + 8) == 1 && known_depth(layout.bits) && layout.bits != 16 && layout.bits != 32;
}

// BITMAPINFOHEADER and the later headers that extend it.
bool read_info_header(bytes_view bytes, std::uint64_t at, dib_role role, dib_layout& layout, std::int64_t& height,
                      std::uint64_t& masks_after_header, std::uint32_t& colours_used) {
    const auto width = static_cast<std::int32_t>(read_u32_le(bytes, at + 4));
    // The height is a signed 32-bit field; a negative value marks top-down rows, and
    // compression_suits uses it to refuse RLE.
    height = static_cast<std::int32_t>(read_u32_le(bytes, at + 8));
    layout.bits = read_u16_le(bytes, at + 14);
    layout.compression = read_u32_le(bytes, at + 16);
    // This is biClrUsed. Zero here lets read_dib_layout assume the full palette for the depth.
    colours_used = read_u32_le(bytes, at + 32);
    if (width < 1 || read_u16_le(bytes, at + 12) != 1 || !known_depth(layout.bits) ||
        !compression_suits(layout.compression, layout.bits, height < 0, role)) {
        return false;
    }
    layout.width = static_cast<std::uint32_t>(width);
    layout.masks = default_masks(layout.bits);
    if (layout.compression == bi_bitfields) {
        // BITMAPINFOHEADER keeps three masks after itself; the later headers hold them (and alpha).
        const std::uint64_t masks_at = at + info_header_size;
        // The three masks push the palette back only for the 40-byte header. In the longer
        // headers, offset 40 still lies inside the header itself.
        masks_after_header = layout.header_size == info_header_size ? 12 : 0;
        if (!holds(bytes, masks_at, 12)) {
            return false;
        }
        // The alpha mask sits at offset 52 and is read only for headers of at least 56 bytes.
        // Otherwise it is zero, which moved_channel treats as no alpha channel.
        layout.masks = {read_u32_le(bytes, masks_at), read_u32_le(bytes, masks_at + 4), read_u32_le(bytes, masks_at + 8),
                        layout.header_size >= 56 ? read_u32_le(bytes, masks_at + 12) : 0};
    }
    return true;
}

// Rows are padded to whole 32-bit words. Width 3 at 24 bits is 72 bits, rounded up to 96, so 12
// bytes; width 5 at 1 bit takes 4 bytes.
std::uint64_t row_stride(std::uint32_t width, std::uint16_t bits) {
    return (std::uint64_t{width} * bits + 31) / 32 * 4;
}

// Only the low 32 bits of v are written, least significant byte first. Callers that write a file
// length check that it fits before calling.
void put_u32_le(std::uint8_t* at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The 14 bytes of a BMP file's header, in a vector with room for the length it announces.
std::vector<std::uint8_t> with_file_header(std::uint64_t pixels_at, std::uint64_t length) {
    // The reserved bytes 6 to 9 stay zero. Reserving length lets the callers' inserts, which add
    // up to exactly that length, fill the vector without reallocating.
    std::vector<std::uint8_t> out(file_header_length, 0);
    out[0] = 'B';
    out[1] = 'M';
    put_u32_le(out.data() + 2, length);
    put_u32_le(out.data() + 10, pixels_at);
    out.reserve(length);
    return out;
}

std::uint32_t palette_index(const std::uint8_t* row, std::uint32_t x, std::uint16_t bits) {
    // Indices are packed from the most significant bit of each byte. At 4 bits, x 0 is the high
    // nibble (shift 4) and x 1 the low nibble (shift 0). Callers pass only depths of 8 bits or
    // less.
    const std::uint64_t bit = std::uint64_t{x} * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1U << bits) - 1);
}

// The colours of its palette a BMP file's pixels need: up to the highest index they use. An index
// past its own palette names no colour, and is copied as it is (some bitmaps have them).
std::uint64_t colours_used_by_pixels(bytes_view bmp, const dib_layout& bmp_layout) {
    std::uint64_t used = 0;
    for (std::uint32_t y = 0; y < bmp_layout.rows; ++y) {
        const std::uint8_t* row = bmp.data() + bmp_layout.pixels_at + y * bmp_layout.stride;
        for (std::uint32_t x = 0; x < bmp_layout.width; ++x) {
            const std::uint64_t index = palette_index(row, x, bmp_layout.bits);
            if (index < bmp_layout.colours) {
                used = std::max(used, index + 1);
            }
        }
    }
    return used;
}

// Size and depth are checked first, so the palette scan reads the new pixels at the old depth.
// Only palette images are checked for colours, and the count compared is the old palette's length,
// not the largest its depth allows.
void refuse_unless_alike(bytes_view bmp, const dib_layout& in, const dib_layout& old) {
    if (in.width != old.width || in.rows != old.rows) {
        throw std::invalid_argument("the new picture is " + std::to_string(in.width) + "x" + std::to_string(in.rows) +
                                    ", the old one " + std::to_string(old.width) + "x" + std::to_string(old.rows));
    }
    if (in.bits != old.bits) {
        throw std::invalid_argument("the new picture has " + std::to_string(in.bits) + " bits per pixel, the old one " +
                                    std::to_string(old.bits));
    }
    if (old.bits <= 8) {
        const std::uint64_t used = colours_used_by_pixels(bmp, in);
        if (used > old.colours) {
            throw std::invalid_argument("the new picture uses " + std::to_string(used) + " colours, the old one holds " +
                                        std::to_string(old.colours));
        }
    }
}

void write_palette(bytes_view bmp, const dib_layout& in, std::uint8_t* out, const dib_layout& old) {
    // Exactly old.colours entries are written, keeping the old palette's length and entry size.
    // Entries past the new palette stay zero. Converting between four-byte and three-byte entries
    // copies only the first three bytes.
    for (std::uint64_t i = 0; i < old.colours; ++i) {
        std::uint8_t* entry = out + old.palette_at + i * old.palette_entry;
        std::fill_n(entry, old.palette_entry, 0);
        if (i < in.colours) {
            // The fourth byte too, where both have one: a round trip gives back every byte.
            std::copy_n(bmp.data() + in.palette_at + i * in.palette_entry, std::min(in.palette_entry, old.palette_entry),
                        entry);
        }
    }
}

// A channel of v under mask `from` at the width of mask `to`, shifted into place; a channel the
// source lacks is full (an opaque alpha).
std::uint32_t moved_channel(std::uint32_t v, std::uint32_t from, std::uint32_t to) {
    if (to == 0) {
        // A channel the old layout lacks gets nothing.
        return 0;
    }
    const int to_bits = std::popcount(to);
    const std::uint64_t to_max = (std::uint64_t{1} << to_bits) - 1;
    std::uint64_t value = to_max;
    if (from != 0) {
        const int from_bits = std::popcount(from);
        const std::uint64_t from_max = (std::uint64_t{1} << from_bits) - 1;
        const std::uint64_t raw = (v & from) >> std::countr_zero(from);
        // The value is scaled with rounding. A 5-bit 16 becomes (16*255+15)/31 = 132 in 8 bits,
        // and 31 becomes 255; an 8-bit 255 becomes (255*31+127)/255 = 31 in 5 bits.
        value = (raw * to_max + from_max / 2) / from_max;
    }
    return static_cast<std::uint32_t>(value << std::countr_zero(to)) & to;
}

void copy_row(const std::uint8_t* from, const dib_layout& in, std::uint8_t* to, const dib_layout& old) {
    // Only red, green and blue are compared, so equal colour masks copy the raw bytes, alpha bits
    // included.
    const bool same_channels = std::equal(in.masks.begin(), in.masks.begin() + 3, old.masks.begin());
    if (old.bits <= 8 || old.bits == 24 || same_channels) {
        // Width and depth were checked equal, so both strides are the same and old.stride covers
        // the new row too.
        std::memcpy(to, from, old.stride);
        return;
    }
    // Otherwise each pixel is gathered little-endian, each of its four channels is moved from the
    // new masks to the old ones, and the pixel is stored in the old layout.
    const unsigned pixel_bytes = old.bits / 8;
    for (std::uint32_t x = 0; x < old.width; ++x, from += pixel_bytes, to += pixel_bytes) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < pixel_bytes; ++i) {
            v |= std::uint32_t{from[i]} << (8 * i);
        }
        std::uint32_t moved = 0;
        for (std::size_t c = 0; c < 4; ++c) {
            moved |= moved_channel(v, in.masks[c], old.masks[c]);
        }
        for (unsigned i = 0; i < pixel_bytes; ++i) {
            to[i] = static_cast<std::uint8_t>(moved >> (8 * i));
        }
    }
}

// The old DIB with its palette and colour rows made from the BMP file.
std::vector<std::uint8_t> with_colour_part_of(bytes_view bmp, bytes_view old_dib, const dib_layout& old) {
    const std::optional<dib_layout> in = read_bmp_file(bmp);
    if (!in) {
        throw std::invalid_argument("the new picture is not an uncompressed BMP file");
    }
    refuse_unless_alike(bmp, *in, old);
    // Starting from a copy of the whole old DIB keeps its header, masks, AND mask and hotspot, and
    // makes the result exactly as long as the old DIB.
    std::vector<std::uint8_t> out(old_dib.begin(), old_dib.end());
    if (old.bits <= 8) {
        write_palette(bmp, *in, out.data(), old);
    }
    for (std::uint32_t r = 0; r < old.rows; ++r) {
        // r counts stored rows of the old DIB, y is that row's place from the top, and in_row is
        // where the BMP stores the same picture row. With 4 rows, the old DIB bottom-up and the
        // new one top-down, r 0 gives y 3 and in_row 3.
        const std::uint32_t y = old.top_down ? r : old.rows - 1 - r;
        const std::uint32_t in_row = in->top_down ? y : in->rows - 1 - y;
        copy_row(bmp.data() + in->pixels_at + in_row * in->stride, *in, out.data() + old.pixels_at + r * old.stride, old);
    }
    return out;
}

dib_layout writable_layout(bytes_view old_dib, std::uint64_t header_at, dib_role role) {
    const std::optional<dib_layout> old = read_dib_layout(old_dib, header_at, role);
    if (!old) {
        throw std::invalid_argument("the picture to replace is not a bitmap this program reads");
    }
    // Run-length rows have no fixed stride, so rows could not be put back in place.
    if (old->run_length_encoded()) {
        throw std::invalid_argument("the picture to replace is run-length compressed, which is not written back");
    }
    return *old;
}

// A cursor resource's image begins after its hotspot, so its header lies at this offset.
constexpr std::uint64_t cursor_hotspot_length = 4;

}  // namespace

std::optional<dib_layout> read_bmp_file(bytes_view bmp) {
    if (!holds(bmp, 0, file_header_length) || bmp[0] != 'B' || bmp[1] != 'M') {
        return std::nullopt;
    }
    std::optional<dib_layout> layout = read_dib_layout(bmp, file_header_length, dib_role::bitmap);
    // bfOffBits may leave a gap after the palette but may not point into it, and the uncompressed
    // rows must fit from there. It then replaces the computed pixel offset.
    const std::uint64_t pixels_at = read_u32_le(bmp, 10);
    if (!layout || layout->run_length_encoded() || pixels_at < layout->pixels_at ||
        !holds(bmp, pixels_at, layout->pixels_length())) {
        return std::nullopt;
    }
    layout->pixels_at = pixels_at;
    return layout;
}

std::optional<dib_layout> read_dib_layout(bytes_view bytes, std::uint64_t header_at, dib_role role) {
    // At first only the size field is known to be present; the whole header is bounded before any
    // other field is read.
    if (!holds(bytes, header_at, 4)) {
        return std::nullopt;
    }
    dib_layout layout;
    layout.header_at = header_at;
    layout.header_size = read_u32_le(bytes, header_at);
    if (!known_header_size(layout.header_size) || !holds(bytes, header_at, layout.header_size)) {
        return std::nullopt;
    }
    std::int64_t height = 0;
    std::uint64_t masks_after_header = 0;
    std::uint32_t colours_used = 0;
    // The core header has no colour count, so colours_used stays 0 and the full palette for its
    // depth is assumed.
    const bool read = layout.header_size == core_header_size
                          ? read_core_header(bytes, header_at, layout, height)
                          : read_info_header(bytes, header_at, role, layout, height, masks_after_header, colours_used);
    // An icon's height covers the colour rows and the AND mask together, so it must be at least 2.
    // Halving leaves the colour rows, and an odd height rounds down.
    if (!read || layout.width > max_side || height == 0 || height < -std::int64_t{max_side} || height > max_side ||
        (role == dib_role::icon && height < 2)) {
        return std::nullopt;
    }
    layout.top_down = height < 0;
    const auto rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
    layout.rows = role == dib_role::icon ? rows / 2 : rows;
    const std::uint64_t palette_limit = layout.bits <= 8 ? std::uint64_t{1} << layout.bits : 256;
    if (colours_used > palette_limit) {
        return std::nullopt;
    }
    // With biClrUsed 0 at 8 bits, the palette has 256 entries, 1024 bytes before the pixels. Above
    // 8 bits, a nonzero count up to 256 is kept as a palette before the pixels, and zero means no
    // palette.
    layout.colours = colours_used != 0 || layout.bits > 8 ? colours_used : palette_limit;
    layout.palette_at = header_at + layout.header_size + masks_after_header;
    layout.pixels_at = layout.palette_at + layout.colours * layout.palette_entry;
    layout.stride = row_stride(layout.width, layout.bits);
    // Run-length data has no length fixed by stride and rows, so for it only the palette is
    // bounded.
    if (!holds(bytes, layout.palette_at, layout.pixels_at - layout.palette_at) ||
        (!layout.run_length_encoded() && !holds(bytes, layout.pixels_at, layout.pixels_length()))) {
        return std::nullopt;
    }
    return layout;
}

std::optional<std::vector<std::uint8_t>> bmp_file_for_dib(bytes_view dib) {
    const std::optional<dib_layout> layout = read_dib_layout(dib, 0, dib_role::bitmap);
    // The file length must fit bfSize's 32 bits.
    if (!layout || dib.size() > 0xFFFFFFFF - file_header_length) {
        return std::nullopt;
    }
    // The whole DIB is copied, compressed or not, including anything after its pixels. bfOffBits
    // is the pixel offset within the DIB plus the 14 header bytes.
    std::vector<std::uint8_t> out = with_file_header(file_header_length + layout->pixels_at, file_header_length + dib.size());
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

std::optional<std::vector<std::uint8_t>> bmp_file_for_icon(bytes_view dib, bool cursor_resource) {
    const std::uint64_t at = cursor_resource ? cursor_hotspot_length : 0;
    const std::optional<dib_layout> layout = read_dib_layout(dib, at, dib_role::icon);
    if (!layout) {
        return std::nullopt;
    }
    // This span covers header, masks and palette, but not a cursor's hotspot.
    const std::uint64_t before_pixels = layout->pixels_at - at;
    if (file_header_length + before_pixels + layout->pixels_length() > 0xFFFFFFFF) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out =
        with_file_header(file_header_length + before_pixels, file_header_length + before_pixels + layout->pixels_length());
    out.insert(out.end(), dib.begin() + static_cast<std::ptrdiff_t>(at),
               dib.begin() + static_cast<std::ptrdiff_t>(layout->pixels_at));
    std::uint8_t* header = out.data() + file_header_length;
    // The copied header gets the halved height: 16 bits at offset 6 in the core header, otherwise
    // 32 bits at offset 8, with biSizeImage at offset 20 set to the colour rows' length. Only
    // those rows are appended, so the AND mask is left out.
    if (layout->header_size == core_header_size) {
        header[6] = static_cast<std::uint8_t>(layout->rows);
        header[7] = static_cast<std::uint8_t>(layout->rows >> 8);
    } else {
        put_u32_le(header + 8, layout->rows);
        put_u32_le(header + 20, static_cast<std::uint32_t>(layout->pixels_length()));
    }
    const bytes_view pixels = dib.subspan(layout->pixels_at, layout->pixels_length());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::vector<std::uint8_t> dib_from_bmp_file(bytes_view bmp, bytes_view old_dib) {
    return with_colour_part_of(bmp, old_dib, writable_layout(old_dib, 0, dib_role::bitmap));
}

std::vector<std::uint8_t> icon_from_bmp_file(bytes_view bmp, bytes_view old_dib, bool cursor_resource) {
    const std::uint64_t at = cursor_resource ? cursor_hotspot_length : 0;
    // The header is found after the hotspot. The hotspot and the AND mask survive through the copy
    // of old_dib that with_colour_part_of starts from.
    return with_colour_part_of(bmp, old_dib, writable_layout(old_dib, at, dib_role::icon));
}

}  // namespace vesmar
