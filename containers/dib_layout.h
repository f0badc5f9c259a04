#pragma once

// Where the parts of a device-independent bitmap lie, as its header tells: shared by the readers of
// BMP-like data in resources and icon files and by the writer that puts a picture back.
#include <array>
#include <cstdint>
#include <optional>

#include "signatures.h"

namespace vesmar {

// A BMP file's own header, which a DIB in a resource or an icon file lacks, and the compressions
// a DIB's header may name.
inline constexpr std::uint64_t bmp_file_header_length = 14;
inline constexpr std::uint32_t bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3;

struct dib_layout {
    std::uint64_t header_at = 0;  // 4 in a cursor resource, after its hotspot
    std::uint32_t header_size = 0;
    std::uint32_t width = 0;
    std::uint32_t rows = 0;  // of the colour part: half the header's height in an icon
    bool top_down = false;
    std::uint16_t bits = 0;
    std::uint32_t compression = 0;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha of a 16- or 32-bit pixel
    std::uint64_t palette_at = 0;
    std::uint64_t colours = 0;
    std::uint64_t palette_entry = 4;  // 3 under the old 12-byte header
    std::uint64_t pixels_at = 0;
    std::uint64_t stride = 0;

    std::uint64_t pixels_length() const { return stride * rows; }
    bool run_length_encoded() const { return compression == bi_rle8 || compression == bi_rle4; }
};

// A bitmap as a BMP file or a RT_BITMAP resource holds it, or an icon's image (its height doubled
// for the AND mask, uncompressed).
enum class dib_role { bitmap, icon };

// The layout of the DIB whose header starts at bytes[header_at], when that header is plausible
// and the palette and (uncompressed) pixels lie within bytes.
std::optional<dib_layout> read_dib_layout(bytes_view bytes, std::uint64_t header_at, dib_role role);

// The layout of an uncompressed BMP file, its pixels where its file header says they start.
std::optional<dib_layout> read_bmp_file(bytes_view bmp);

}  // namespace vesmar
