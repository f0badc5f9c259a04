/*
 * Builds a PNG in memory. Every row goes through the up filter into one buffer, libdeflate
 * deflates that buffer as zlib data in a single call, and the result is framed as IHDR, an
 * optional pHYs, one IDAT and IEND. begin_chunk writes a zero length and the type. end_chunk,
 * called once the data is appended, patches the length and appends the CRC, so each chunk must be
 * closed before the next one is begun.
 */
#include "fast_png.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

#include <libdeflate.h>

namespace vesmar {

namespace {

constexpr int fastest_level = 1;
constexpr std::uint8_t filter_up = 2;
// PNG limits a chunk's length to 2^31 - 1 bytes, which the IDAT size is checked against.
constexpr std::size_t max_chunk_length = 0x7FFFFFFF;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// Closes the chunk whose length field starts at `start`: its length, then the CRC of its type and data.
void end_chunk(std::vector<std::uint8_t>& out, std::size_t start) {
    // The 8 bytes taken off are the length placeholder and the type: IHDR has 4 + 4 + 13 = 21
    // bytes written since start, giving 13.
    const std::size_t data_length = out.size() - start - 8;
    const std::uint32_t length = static_cast<std::uint32_t>(data_length);
    for (int i = 0; i < 4; ++i) {
        out[start + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
    // The CRC covers the type and the data but not the length field, hence start + 4 and
    // data_length + 4.
    put_u32(out, libdeflate_crc32(0, out.data() + start + 4, data_length + 4));
}

std::size_t begin_chunk(std::vector<std::uint8_t>& out, std::string_view type) {
    const std::size_t start = out.size();
    put_u32(out, 0);
    out.insert(out.end(), type.begin(), type.end());
    return start;
}

// Each row as PNG stores it: its filter byte, then its bytes less the same bytes of the row above.
std::vector<std::uint8_t> filtered_rows(const png_layout& layout, const png_row_source& rows) {
    const std::size_t stride = std::size_t{layout.width} * channels_of(layout.colour);
    // Each row gets one filter byte in front of it: 10 RGB pixels by 5 rows give a stride of 30
    // and 31 × 5 = 155 bytes.
    std::vector<std::uint8_t> filtered((stride + 1) * layout.height);
    std::vector<std::uint8_t> row(stride);
    // The row above the first is all zero, so the first row's filtered bytes equal its own bytes.
    std::vector<std::uint8_t> above(stride, 0);
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        rows(y, row.data());
        std::uint8_t* out = filtered.data() + (stride + 1) * y;
        out[0] = filter_up;
        for (std::size_t i = 0; i < stride; ++i) {
            // The subtraction wraps modulo 256, as the filter expects: 3 under 250 gives 9.
            out[1 + i] = static_cast<std::uint8_t>(row[i] - above[i]);
        }
        // After the swap, above holds this row, and the next call of rows overwrites what row
        // held.
        row.swap(above);
    }
    return filtered;
}

struct compressor_deleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::vector<std::uint8_t> write_png_fast(const png_layout& layout, const png_row_source& rows) {
    // The unique_ptr frees the compressor on every exit, including the throws below.
    const std::unique_ptr<libdeflate_compressor, compressor_deleter> compressor(libdeflate_alloc_compressor(fastest_level));
    if (!compressor) {
        throw std::bad_alloc();
    }
    std::vector<std::uint8_t> filtered = filtered_rows(layout, rows);
    // The worst-case deflated size, so one compress call into a buffer of that size cannot run out
    // of room.
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered.size());

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Reserves 25 bytes for IHDR, 21 for pHYs, 12 for the IDAT's framing plus bound, and 12 for
    // IEND after the signature, so nothing below reallocates.
    png.reserve(png.size() + 25 + 21 + 12 + bound + 12);
    std::size_t chunk = begin_chunk(png, "IHDR");
    put_u32(png, layout.width);
    put_u32(png, layout.height);
    // Bit depth 8 and the colour type's number, then compression, filter and interlace methods all
    // 0.
    png.insert(png.end(), {8, static_cast<std::uint8_t>(layout.colour), 0, 0, 0});
    end_chunk(png, chunk);
    if (layout.dots_per_meter_x > 0 || layout.dots_per_meter_y > 0) {
        chunk = begin_chunk(png, "pHYs");
        put_u32(png, layout.dots_per_meter_x);
        put_u32(png, layout.dots_per_meter_y);
        png.push_back(1);  // the unit is the metre
        end_chunk(png, chunk);
    }
    // One IDAT, deflated straight into place.
    chunk = begin_chunk(png, "IDAT");
    const std::size_t data_at = png.size();
    // Room for the worst case is made first, so the IDAT's data is written straight after its
    // type.
    png.resize(data_at + bound);
    const std::size_t deflated =
        libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), png.data() + data_at, bound);
    // libdeflate returns zero when the output did not fit.
    if (deflated == 0) {
        throw std::runtime_error("PNG: libdeflate found no room within its own bound");
    }
    if (deflated > max_chunk_length) {
        throw std::length_error("PNG: the picture does not fit one IDAT chunk");
    }
    // Trims the unused tail of the bound so that end_chunk measures only the deflated bytes.
    png.resize(data_at + deflated);
    end_chunk(png, chunk);
    // IEND has no data: its length stays 0 and its CRC covers the type alone.
    end_chunk(png, begin_chunk(png, "IEND"));
    return png;
}

}  // namespace vesmar
