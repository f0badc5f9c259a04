#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QSize>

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

}  // namespace vesmar
