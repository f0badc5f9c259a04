#pragma once

// The boxes of a HEIF (ISO base media file format, as AVIF and HEIC lay it out), read without
// decoding anything: which compression its primary image uses, the size it declares, its alpha.
#include <cstdint>
#include <optional>

#include "signatures.h"

namespace vesmar {

enum class heif_compression { av1, hevc };

// What a HEIF's boxes say of its primary image.
struct heif_layout {
    heif_compression compression = heif_compression::av1;
    std::uint64_t width = 0;  // its spatial extent, before any crop or rotation
    std::uint64_t height = 0;
    std::uint64_t largest_pixels = 0;  // the most pixels any image in the file declares
    bool alpha = false;  // an alpha image is attached to it
};

struct heif_reading {
    std::optional<heif_layout> layout;  // nothing when the boxes do not make a HEIF picture
    bool cut_off = false;  // a box runs on past the bytes
    bool heif_brand = false;  // its file type names a HEIF brand
};

// The layout of the HEIF the bytes hold: a file type box naming a HEIF brand first, every box
// inside its parent and the bytes, a primary item coded in AV1 or HEVC (itself or, for a grid or
// overlay, the images it is made of) with a spatial extent.
heif_reading read_heif_layout(bytes_view bytes);

}  // namespace vesmar
