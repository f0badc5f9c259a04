/*
 * Encodes RGBA and indexed pictures as PNG bytes in memory: the signature, IHDR, PLTE and tRNS for
 * palettes, one IDAT holding all scanlines deflated at best compression, and IEND. Truecolour rows
 * get a filter chosen per row by a cost estimate, while indexed rows are packed at 1, 2, 4 or 8
 * bits and left unfiltered. Every chunk goes through put_chunk, which adds the length and CRC.
 */
#include "png_writer.h"

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <zlib.h>

namespace vesmar {

namespace {

// Big-endian, as PNG requires: 13 becomes 00 00 00 0D.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and data but not the length field, which is why it starts at
    // type_at.
    const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

// Window bits 15 give the zlib wrapper that IDAT expects. The output is sized by deflateBound so
// that one Z_FINISH call finishes the stream, and anything but Z_STREAM_END throws.
std::vector<std::uint8_t> deflate_strongest(const std::vector<std::uint8_t>& raw) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("PNG: zlib cannot start");
    }
    std::vector<std::uint8_t> out(deflateBound(&z, raw.size()));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("PNG: zlib failed");
    }
    return out;
}

// Thirteen bytes: width, height, depth and colour type, then compression, filter method and
// interlace all zero (deflate, adaptive filtering, no interlace).
std::vector<std::uint8_t> header(int width, int height, std::uint8_t bit_depth, std::uint8_t colour_type) {
    std::vector<std::uint8_t> ihdr;
    ihdr.reserve(13);
    put_u32(ihdr, static_cast<std::uint32_t>(width));
    put_u32(ihdr, static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), {bit_depth, colour_type, 0, 0, 0});
    return ihdr;
}

std::vector<std::uint8_t> finish(std::vector<std::uint8_t> png, const std::vector<std::uint8_t>& raw_rows) {
    put_chunk(png, "IDAT", deflate_strongest(raw_rows));
    put_chunk(png, "IEND", {});
    return png;
}

std::vector<std::uint8_t> signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

// Picks whichever of left, above and upper-left is nearest to a + b - c, with ties going to a,
// then b. For a=10, b=20, c=15: p=15 and pa=5, pb=5, pc=0, so it returns 15.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row filtered by type (0..4) with bpp bytes per pixel, previous row given (zeros at the top).
void filter_row(int type, const std::uint8_t* row, const std::uint8_t* prev, std::size_t length, int bpp,
                std::uint8_t* out) {
    for (std::size_t i = 0; i < length; ++i) {
        // Bytes before the row's first pixel count as zero, as does the row above the first row.
        const int a = i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= static_cast<std::size_t>(bpp) ? prev[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = paeth(a, b, c); break;
            default: break;
        }
        // The difference wraps modulo 256, as PNG filtering defines it.
        out[i] = static_cast<std::uint8_t>(row[i] - predicted);
    }
}

// The usual heuristic: per row, the filter whose output has the smallest sum of signed magnitudes.
std::vector<std::uint8_t> filtered_rows(const std::vector<std::uint8_t>& rows, std::size_t stride, int height, int bpp) {
    std::vector<std::uint8_t> out;
    out.reserve((stride + 1) * height);
    const std::vector<std::uint8_t> zeros(stride, 0);
    std::vector<std::uint8_t> trial(stride);
    std::vector<std::uint8_t> best(stride);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rows.data() + y * stride;
        const std::uint8_t* prev = y > 0 ? row - stride : zeros.data();
        // Cost reads each byte as signed, so 0xFF costs 1 and 0x80 costs 128. The strict
        // comparison keeps the lower type on ties.
        std::uint64_t best_cost = ~0ULL;
        int best_type = 0;
        for (int type = 0; type <= 4; ++type) {
            filter_row(type, row, prev, stride, bpp, trial.data());
            std::uint64_t cost = 0;
            for (std::uint8_t v : trial) {
                cost += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(v)));
            }
            if (cost < best_cost) {
                best_cost = cost;
                best_type = type;
                // Swapping keeps the winner, and trial becomes scratch that filter_row overwrites
                // in full next time.
                best.swap(trial);
            }
        }
        // Each scanline starts with its filter type byte.
        out.push_back(static_cast<std::uint8_t>(best_type));
        out.insert(out.end(), best.begin(), best.end());
    }
    return out;
}

// Smallest PNG depth that holds the palette: 3 colours take 2 bits, while 17 or more take 8.
int bits_for(int colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

}  // namespace

std::vector<std::uint8_t> write_png(const rgba_picture& picture) {
    // Opaque pictures drop alpha and use colour type 2 with 3 bytes per pixel; others use type 6
    // with 4.
    const bool alpha = !picture.opaque();
    const int bpp = alpha ? 4 : 3;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * bpp;
    std::vector<std::uint8_t> rows;
    if (alpha) {
        rows = picture.pixels;
    } else {
        rows.reserve(stride * picture.height);
        // Pixels are held as four bytes each, and only R, G and B are kept.
        for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
            rows.insert(rows.end(), {picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2]});
        }
    }
    std::vector<std::uint8_t> png = signature();
    put_chunk(png, "IHDR", header(picture.width, picture.height, 8, alpha ? 6 : 2));
    return finish(std::move(png), filtered_rows(rows, stride, picture.height, bpp));
}

std::vector<std::uint8_t> write_png(const indexed_picture& picture) {
    const int bits = bits_for(picture.colours());
    // Rows round up to whole bytes: width 5 at 2 bits is 10 bits, so 2 bytes.
    const std::size_t stride = (static_cast<std::size_t>(picture.width) * bits + 7) / 8;
    // Palette pictures compress best unfiltered: neighbouring indices are not neighbouring colours.
    std::vector<std::uint8_t> raw((stride + 1) * picture.height, 0);
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t* out = raw.data() + y * (stride + 1) + 1;
        const std::uint8_t* in = picture.indices.data() + static_cast<std::size_t>(y) * picture.width;
        for (int x = 0; x < picture.width; ++x) {
            const int bit = x * bits;
            // The leftmost pixel takes the high bits. With bits=2 and x=1, bit is 2 and the shift
            // is 8-2-2=4, so the index lands in bits 5..4.
            out[bit / 8] |= static_cast<std::uint8_t>(in[x] << (8 - bits - bit % 8));
        }
    }
    std::vector<std::uint8_t> plte;
    std::vector<std::uint8_t> trns;
    bool any_transparent = false;
    // Palette entries are four bytes (RGBA): RGB goes to PLTE and alpha to tRNS.
    for (std::size_t i = 0; i < picture.palette.size(); i += 4) {
        plte.insert(plte.end(), {picture.palette[i], picture.palette[i + 1], picture.palette[i + 2]});
        trns.push_back(picture.palette[i + 3]);
        any_transparent = any_transparent || picture.palette[i + 3] != 0xFF;
    }
    // Trailing opaque entries are cut, since palette entries past the end of tRNS count as opaque.
    while (!trns.empty() && trns.back() == 0xFF) {
        trns.pop_back();
    }
    std::vector<std::uint8_t> png = signature();
    put_chunk(png, "IHDR", header(picture.width, picture.height, static_cast<std::uint8_t>(bits), 3));
    put_chunk(png, "PLTE", plte);
    if (any_transparent) {
        put_chunk(png, "tRNS", trns);
    }
    return finish(std::move(png), raw);
}

}  // namespace vesmar
