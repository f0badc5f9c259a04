/*
 * Writes uncompressed BMPs. headers lays out the 14-byte file header and the 40-byte info header
 * from the size and layout alone. The palette follows for 1, 4 and 8 bits, and each row is written
 * and then padded to its stride. headers reserves the whole file up front using bmp_length, which
 * gives the same total.
 */
#include "bmp_writer.h"

#include <stdexcept>

namespace vesmar {

namespace {

constexpr std::uint64_t file_header_length = 14;
constexpr std::uint64_t info_header_length = 40;

// Rows round up to a multiple of 32 bits. Width 5 at 24 bits is 120 bits, rounded to 128 or 16
// bytes, and width 3 at 1 bit takes 4 bytes.
std::uint64_t row_stride(int width, int bits) { return (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4; }

// Palette depths get 2, 16 or 256 entries of four bytes each; deeper ones get none.
std::uint64_t palette_entries(int bits) { return bits <= 8 ? 1ULL << bits : 0; }

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

std::vector<std::uint8_t> headers(int width, int height, const bmp_layout& layout) {
    const std::uint64_t length = bmp_length(width, height, layout);
    // At 8 bits the pixels start at 14 + 40 + 1024 = 1078, and at 24 bits they start at 54.
    const std::uint64_t pixels_at = file_header_length + info_header_length + 4 * palette_entries(layout.bits);
    std::vector<std::uint8_t> out;
    out.reserve(length);
    out.push_back('B');
    out.push_back('M');
    put_le(out, length, 4);
    put_le(out, 0, 4);
    put_le(out, pixels_at, 4);
    put_le(out, info_header_length, 4);
    put_le(out, static_cast<std::uint32_t>(width), 4);
    // A top-down picture stores its height negated, carried as its 32-bit two's complement.
    put_le(out, static_cast<std::uint32_t>(layout.top_down ? -height : height), 4);
    put_le(out, 1, 2);
    put_le(out, static_cast<std::uint64_t>(layout.bits), 2);
    put_le(out, 0, 4);  // uncompressed
    put_le(out, length - pixels_at, 4);
    put_le(out, 2835, 4);  // 72 dpi
    put_le(out, 2835, 4);
    put_le(out, palette_entries(layout.bits), 4);
    put_le(out, 0, 4);
    return out;
}

// File rows count from the first one written, and bottom-up files write the picture's last row
// first.
int source_row(int row, int height, const bmp_layout& layout) { return layout.top_down ? row : height - 1 - row; }

}  // namespace

bool bmp_depth_supported(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

std::uint64_t bmp_length(int width, int height, const bmp_layout& layout) {
    return file_header_length + info_header_length + 4 * palette_entries(layout.bits) +
           row_stride(width, layout.bits) * static_cast<std::uint64_t>(height);
}

std::vector<std::uint8_t> write_bmp(const rgba_picture& picture, const bmp_layout& layout) {
    if (layout.bits <= 8 || !bmp_depth_supported(layout.bits)) {
        throw std::invalid_argument("BMP: a truecolour picture needs 16, 24 or 32 bits");
    }
    std::vector<std::uint8_t> out = headers(picture.width, picture.height, layout);
    const std::uint64_t stride = row_stride(picture.width, layout.bits);
    for (int row = 0; row < picture.height; ++row) {
        const std::size_t row_start = out.size();
        const std::uint8_t* p =
            picture.pixels.data() + static_cast<std::size_t>(source_row(row, picture.height, layout)) * picture.width * 4;
        for (int x = 0; x < picture.width; ++x, p += 4) {
            if (layout.bits == 16) {
                // Keeps the top five bits of each channel, with red highest, and drops alpha.
                put_le(out, static_cast<std::uint64_t>((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3)), 2);
            } else {
                out.insert(out.end(), {p[2], p[1], p[0]});
                if (layout.bits == 32) {
                    out.push_back(p[3]);
                }
            }
        }
        // Pads the row with zeros to its stride; width 5 at 24 bits writes 15 bytes and then one
        // zero.
        out.resize(row_start + stride, 0);
    }
    return out;
}

std::vector<std::uint8_t> write_bmp(const indexed_picture& picture, const bmp_layout& layout) {
    if (layout.bits > 8 || picture.colours() > (1 << layout.bits)) {
        throw std::invalid_argument("BMP: the palette does not suit the depth");
    }
    std::vector<std::uint8_t> out = headers(picture.width, picture.height, layout);
    for (std::uint64_t i = 0; i < palette_entries(layout.bits); ++i) {
        if (i < static_cast<std::uint64_t>(picture.colours())) {
            const std::uint8_t* c = picture.palette.data() + i * 4;
            // Palette entries are stored as blue, green, red and a zero byte, and entries past the
            // picture's colours are all zero.
            out.insert(out.end(), {c[2], c[1], c[0], 0});
        } else {
            out.insert(out.end(), {0, 0, 0, 0});
        }
    }
    const std::uint64_t stride = row_stride(picture.width, layout.bits);
    for (int row = 0; row < picture.height; ++row) {
        const std::size_t row_start = out.size();
        // The row is zeroed first because pixels narrower than a byte are ORed into it.
        out.resize(row_start + stride, 0);
        const std::uint8_t* in =
            picture.indices.data() + static_cast<std::size_t>(source_row(row, picture.height, layout)) * picture.width;
        for (int x = 0; x < picture.width; ++x) {
            const int bit = x * layout.bits;
            // The first pixel takes a byte's high bits. At 4 bits, x = 0 shifts by 4 into the high
            // nibble and x = 1 shifts by 0 into the low one; at 1 bit, x = 3 shifts by 4.
            out[row_start + bit / 8] |= static_cast<std::uint8_t>(in[x] << (8 - layout.bits - bit % 8));
        }
    }
    return out;
}

}  // namespace vesmar
