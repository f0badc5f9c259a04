/*
 * Reads the 24-byte GdkPixdata prefix into a gdkp_header only when every field describes a layout
 * GTK writes. raw_rows_fit then checks that raw pixel rows fit a byte count.
 */
#include "gdkp_header.h"

#include <cstring>

namespace vesmar {

namespace {

std::uint32_t be32_at(bytes_view b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

bool gdkp_header::raw_rows_fit(std::uint64_t n) const {
    const std::uint64_t rows_before_last = height - 1;
    // The division test bounds rows_before_last before the multiply so the sum cannot overflow.
    // For example, height 2, rowstride 12, width 3 and RGB need 12 + 9 = 21 bytes.
    return rows_before_last <= n / rowstride && rowstride * rows_before_last + width * channels() <= n;
}

std::optional<gdkp_header> read_gdkp_header(bytes_view bytes) {
    if (bytes.size() < gdkp_header_length || std::memcmp(bytes.data(), "GdkP", 4) != 0) {
        return std::nullopt;
    }
    gdkp_header h{be32_at(bytes, 4), be32_at(bytes, 8), be32_at(bytes, 12), be32_at(bytes, 16), be32_at(bytes, 20)};
    const std::uint32_t colour = h.type & 0xFF;
    const std::uint32_t encoding = h.type & 0x0F000000;
    // No bits may be set outside the colour, sample-width and encoding fields.
    const bool known_type = (h.type & ~std::uint32_t{0x0FFF00FF}) == 0 && (h.type & 0xFF0000) == gdkp_sample_width_8 &&
                            (colour == gdkp_colour_rgb || colour == gdkp_colour_rgba) &&
                            (encoding == gdkp_encoding_raw || encoding == gdkp_encoding_rle);
    // The row check multiplies in 64 bits so that width times channels cannot wrap. The length
    // must exceed the header so that some pixel data follows.
    if (!known_type || h.width == 0 || h.height == 0 || h.rowstride < std::uint64_t{h.width} * h.channels() ||
        h.length <= gdkp_header_length) {
        return std::nullopt;
    }
    return h;
}

}  // namespace vesmar
