#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "extract.h"
#include "picture_checks.h"
#include "signatures.h"

class QImage;

namespace vesmar {

// Qt's zlib level for PNG output goes from quality: 80 gives level 1, about 7x faster than the
// default for a 20% larger file. Only pictures the fast writer does not take (fast_png.h) use it.
inline constexpr int png_write_quality = 80;

// The codec every scan uses: decodes a picture from its bytes alone (format taken from the
// content) and encodes its first frame as PNG, in a helper process held to a find's CPU time and
// memory (decode_sandbox.h); a still PNG that decodes whole is its own PNG. Fails, saying why, on
// anything the decoder had to guess at or warned about in its pixels, a picture not whole inside
// its bytes, one over the limits, and a decoder that crashed or hung.
picture_outcome qt_picture_to_png(bytes_view picture);

// Starts qt_picture_to_png's helper processes now, so that a scan's first pictures do not wait for
// them; a program that will scan calls it early.
void start_picture_decoders();

// The same, decoded in this very process with no limits beyond the header checks: what the
// helper process runs, and what the fuzzer and the benchmark's breakdown call. A still PNG that
// decodes whole comes back as its own bytes. Throws std::bad_alloc when the decoder runs out of memory.
std::optional<std::vector<std::uint8_t>> qt_picture_to_png_here(bytes_view picture);

// The two halves of qt_picture_to_png_here, apart for measuring them. encode_png writes grey, RGB
// and RGBA pictures with the fast writer (fast_png.h) and any other through Qt's writer; either
// PNG decodes to the same pixels. Both throw std::bad_alloc when memory runs out.
bool decode_picture(bytes_view picture, QImage& first_frame);
std::optional<std::vector<std::uint8_t>> encode_png(const QImage& image);

// Where a user's picture is to be drawn: at exactly width x height, or with keep_aspect at the
// largest size of its own aspect within them.
struct drawing_box {
    int width = 0;
    int height = 0;
    bool keep_aspect = false;
};

// A user's picture, in any format Qt reads, decoded at its size in the box (a JPEG straight at a
// fraction of its size) into drawn, in this very process: what a drawing helper runs
// (picture_pixels.h). A picture in a find's format must pass a find's header checks first. Fails
// on a picture cut short, but not for a decoder's mere warning, since the user sees the picture
// before anything is saved. Throws std::bad_alloc when the decoder runs out of memory.
bool decode_user_picture(bytes_view picture, drawing_box box, QImage& drawn);

}  // namespace vesmar
