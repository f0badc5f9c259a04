#pragma once

#include <QImage>

#include "qt_picture_codec.h"
#include "resource_record.h"
#include "signatures.h"

namespace vesmar {

// A user's picture drawn for a fit, or why it could not be.
struct drawn_picture {
    QImage image;  // at its size in the box; null when it could not be drawn
    raw_reason why_not = raw_reason::unknown;
};

// A user's picture to fit, drawn at its size in the box by a decoder helper under a find's limits
// (decode_sandbox.h), its budget growing with the pixels it declares: a find's header checks first
// when it is in a find's format, then any format Qt reads, handed back as plain pixels
// (picture_pixels.h), so that no byte of it reaches a decoder in this process. why_not is the
// header checks' reason, or the helper's, and not_a_picture for a file that is in no find's format
// and did not decode. Throws codec_unavailable when no helper starts.
drawn_picture draw_user_picture(bytes_view picture, drawing_box box);

// Starts a helper for draw_user_picture ahead of need, without waiting for it.
void start_picture_drawer();

}  // namespace vesmar
