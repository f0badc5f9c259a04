#pragma once

#include "signatures.h"

class QImage;

namespace vesmar {

// Stretches the channels of a BMP whose pixels are bit fields of fewer than 8 bits (16-bit BMPs:
// 5-5-5 by default, or the masks it gives, such as 5-6-5) over the full 0-255 range, so that white
// is 255. Qt's reader only shifts them, which turns white into 248 (252 for 6 bits). `decoded` is
// what Qt's reader made of `bmp`; any other picture is left as it is.
void widen_bmp_channels(bytes_view bmp, QImage& decoded);

}  // namespace vesmar
