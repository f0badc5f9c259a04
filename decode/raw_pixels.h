#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signatures.h"

// Pixels stored without any header, as phones keep their boot logos and consoles their sprites:
// how a run of bytes is read as a picture, written back, and named in one line of text. Plain C++.
namespace vesmar {

// How one pixel is stored. Indexed pixels narrower than a byte fill each byte from its top bit on,
// leftmost pixel first; rgb555le leaves its top bit unused.
enum class pixel_format { indexed1, indexed2, indexed4, indexed8, rgb565le, rgb565be, rgb555le, rgb888, bgr888, rgba8888, bgra8888, grey8 };
// 8x8 tiles, planes interleaved per row as the Game Boy/SNES store 2bpp and 4bpp (4bpp: planes 0/1
// for 8 rows then planes 2/3). Tiles follow each other left to right, then row of tiles by row.
enum class tile_layout { linear, planar2_8x8, planar4_8x8 };
// How one colour of an indexed picture's palette is stored. The fourth byte of a bgra8888 colour is
// not read: palettes of that layout mostly hold a reserved zero there, as a BMP's does.
enum class palette_format { rgb888, bgr888, bgra8888, bgr555le };

// Where and how the pixels lie.
struct raw_frame {
    std::uint32_t width = 0, height = 0;
    pixel_format format = pixel_format::rgb565le;
    std::uint32_t stride = 0;             // bytes per row; 0: packed (the least whole bytes a row needs). Ignored for tiles.
    tile_layout tiles = tile_layout::linear;
    std::uint64_t palette_offset = 0;     // indexed formats: where the palette lies in the image
    palette_format palette = palette_format::rgb888;
    bool operator==(const raw_frame&) const = default;
};

// The most pixels a frame may hold.
inline constexpr std::uint64_t raw_frame_max_pixels = std::uint64_t{1} << 28;

// Bytes per pixel row (stride or packed), bytes the whole frame takes, bytes its palette takes (0
// unless indexed). 0 when the frame is impossible (zero size, a stride shorter than a packed row,
// tiles with a non-multiple of 8 or a format the tiles do not take, > 2^28 pixels).
std::uint64_t raw_row_length(const raw_frame& frame);
std::uint64_t raw_frame_length(const raw_frame& frame);
std::uint64_t raw_palette_length(const raw_frame& frame);

// Whether the format's pixels are places in a palette.
bool is_indexed(pixel_format format);
// The indexed format the tiles hold, or nullopt for linear pixels, which take every format.
std::optional<pixel_format> tile_format(tile_layout tiles);

// The pixels (RGBA, rows top to bottom, 4 bytes per pixel); bytes shorter than the frame leave the
// rest transparent black; palette as raw_palette_length bytes (shorter: missing colours black).
// Empty when the frame is impossible.
std::vector<std::uint8_t> decode_raw_pixels(bytes_view bytes, bytes_view palette, const raw_frame& frame);

// Back: RGBA of exactly width x height made into the frame's bytes (indexed: nearest colour of the
// palette; padding bytes between stride and the row's bytes taken from old, which is the frame's
// old bytes, as are the bits a pixel does not use). Throws std::invalid_argument on a size
// mismatch or an impossible frame.
std::vector<std::uint8_t> encode_raw_pixels(bytes_view rgba, bytes_view palette, const raw_frame& frame, bytes_view old);

// The likeliest width for bytes in this format: the width (8..4096) whose rows correlate best with
// the row above (mean absolute difference of a row's pixel values to the previous row's, lowest
// wins, with a mild preference against tiny widths and against multiples of a width whose rows
// match nearly as well, as 2x a picture's width does). 0 when the bytes are too few.
std::uint32_t guess_raw_width(bytes_view bytes, pixel_format format);
// The most bytes guess_raw_width reads of its input: a caller need not read more.
std::uint64_t raw_width_guess_length(pixel_format format);

// "320x240 rgb565le", with " stride=N" when not packed, " tiles=planar4_8x8" when tiled,
// " palette=0x1A2B:bgr555le" when indexed; and the parse of exactly that text (nullopt on anything
// else, also impossible frames).
std::string describe_raw_frame(const raw_frame& frame);
std::optional<raw_frame> parse_raw_frame(std::string_view text);

// The format's name as describe uses it ("rgb565le"), and the list of all formats in menu order.
std::string_view pixel_format_name(pixel_format format);
std::span<const pixel_format> all_pixel_formats();
// The same for tile layouts and palette formats.
std::string_view tile_layout_name(tile_layout tiles);
std::span<const tile_layout> all_tile_layouts();
std::string_view palette_format_name(palette_format palette);
std::span<const palette_format> all_palette_formats();

}  // namespace vesmar
