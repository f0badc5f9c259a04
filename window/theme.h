#pragma once

#include <QColor>

// Colours of the dark appearance with the blue theme.
namespace theme {

inline const QColor window{0x24, 0x24, 0x24};
inline const QColor frame{0x2B, 0x2B, 0x2B};
inline const QColor button{0x1F, 0x6A, 0xA5};
inline const QColor button_hover{0x14, 0x48, 0x70};
inline const QColor disabled_text{0x99, 0x99, 0x99};
inline const QColor text{0xDC, 0xE4, 0xEE};
inline const QColor progress_track{0x4A, 0x4D, 0x50};
inline const QColor text_view{0x1D, 0x1E, 0x1E};
inline const QColor scroll_handle{0x56, 0x5B, 0x5E};

inline const QColor gray{0x80, 0x80, 0x80};
inline const QColor orange{0xFF, 0xA5, 0x00};
inline const QColor green{0x00, 0x80, 0x00};
inline const QColor white{0xFF, 0xFF, 0xFF};
// A failure in the status line: a red light enough to read on the dark frame.
inline const QColor error{0xFF, 0x6B, 0x6B};

inline const QColor replace_button{0xE7, 0x4C, 0x3C};
inline const QColor choose_button{0xE6, 0x7E, 0x22};
// A choose button whose find can never be replaced: the same hue, faded into the row.
inline const QColor choose_button_muted{0x6B, 0x4A, 0x2E};
// A stream's heading within its image's: the image heading's blue, a shade quieter.
inline const QColor stream_heading{0x1E, 0x3A, 0x52};
// The focus frame of rows and buttons: light enough to stand out on every dark surface.
inline const QColor focus{0x7F, 0xC8, 0xFF};

}  // namespace theme
