#pragma once

// GTK's GdkPixdata decoded: its pixels from raw rows or runs, every one bounded.
#include <cstdint>
#include <optional>

#include "gdkp_header.h"
#include "rgba_picture.h"

namespace vesmar {

// Whether a run-length stream gives exactly pixel_count pixels of the header's channels before the
// end of the bytes: a run past the last pixel or a stream that stops short fails.
bool gdkp_runs_fill_exactly(const gdkp_header& header, bytes_view stream, std::uint64_t pixel_count);

// The pixels of a GdkPixdata whose header read_gdkp_header accepts and whose data, within its
// length and the bytes, gives every pixel exactly; nothing otherwise. RGB pixels come out opaque.
// Throws std::bad_alloc when the pixels do not fit in memory.
std::optional<rgba_picture> decode_gdkp(bytes_view bytes);

}  // namespace vesmar
