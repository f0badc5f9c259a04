#pragma once

// The strings tab's text on a grid of whole monospace cells, one per character, which the caret,
// the selection and the hits are placed on.
#include <cstdint>
#include <string_view>

#include <QFont>

class QPainter;

// Pixels of a column count that is known to be on screen, or near it.
int pixels(std::uint64_t columns, int cell);

// The font with its letters spaced to a whole number of pixels: a monospace font's advance seldom
// is one (Liberation Mono at 12 px: 7.1875), and a run drawn at once would drift off the grid.
QFont spaced_to_whole_cells(const QFont& font);

// Draws the characters of bytes (UTF-8) one cell each from x = 0, left to right in byte order
// whatever the painter's direction; control bytes show as their control pictures.
void draw_on_cells(QPainter& painter, std::string_view bytes, int baseline, int cell);
