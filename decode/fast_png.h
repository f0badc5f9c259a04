#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vesmar {

// The PNG colour types of 8-bit channels the fast writer makes, by their number in IHDR.
enum class png_colour : std::uint8_t { grey = 0, rgb = 2, rgba = 6 };

constexpr int channels_of(png_colour colour) {
    return colour == png_colour::grey ? 1 : colour == png_colour::rgb ? 3 : 4;
}

struct png_layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    png_colour colour = png_colour::rgb;
    // A pHYs chunk is written when either is set, as Qt's writer does.
    std::uint32_t dots_per_meter_x = 0;
    std::uint32_t dots_per_meter_y = 0;
};

// Fills `row` with row y of the picture: width × channels bytes, channels in PNG order.
using png_row_source = std::function<void(std::uint32_t y, std::uint8_t* row)>;

// A PNG made for speed, not size: every row filtered against the row above (the cheapest filter
// that still turns smooth pictures into runs), then deflated at libdeflate's fastest level, which
// outruns zlib's fastest and packs tighter. Holds the filtered rows and the output whole; throws
// std::bad_alloc when they do not fit.
std::vector<std::uint8_t> write_png_fast(const png_layout& layout, const png_row_source& rows);

}  // namespace vesmar
