#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QSize>

#include "qt_picture_codec.h"
#include "signatures.h"

namespace vesmar {

// A picture handed out of a decoder helper as plain pixels, for the window to show: its width and
// its height, each a native 32-bit number, then its rows of 32-bit ARGB (QImage::Format_ARGB32).
// Nothing in it is left for a decoder to interpret, so a helper that was led astray by a hostile
// picture can hand the window nothing worse than wrong pixels.

// What a helper makes of one picture when asked for pixels: decodes it strictly (as the scan
// does), shrinks it to fit box unless box is empty, and lays out its pixels; nothing when it does
// not decode whole.
std::optional<std::vector<std::uint8_t>> picture_to_pixels_here(bytes_view picture, QSize box);

// The picture that pixels describe; a null image when they are not exactly such a layout.
QImage pixels_to_image(bytes_view pixels);

// The words that ask a decoder helper for pixels fitted into box (decode_sandbox's job), and the
// box a helper's command line asks for; nothing when it asks for the scan's PNG.
std::vector<std::string> pixels_job(QSize box);
std::optional<QSize> pixels_job_box(int argc, char* argv[]);

// The size of a picture shrunk to fit box, keeping its aspect; never enlarged.
QSize fitted_size(QSize picture, QSize box);

// The words that ask a decoder helper to draw users' pictures to fit (decode_sandbox's job), and
// whether a helper's command line asks for that. Each request to such a helper carries its own
// box, as every fit has its own target: a sandbox for each box would start helpers for each fit.
std::vector<std::string> drawing_job();
bool is_drawing_job(int argc, char* argv[]);

// A request to a drawing helper: the box, then the picture.
std::vector<std::uint8_t> drawing_request(bytes_view picture, drawing_box box);

// What a drawing helper makes of a request: the user's picture at its size in the box
// (decode_user_picture), as pixels; nothing when it does not decode or the request is malformed.
std::optional<std::vector<std::uint8_t>> draw_user_picture_here(bytes_view request);

}  // namespace vesmar
