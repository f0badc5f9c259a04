/*
 * Paints, beside the text, the hex image offset of each line shown on screen. Through lines_ it
 * asks the view where the lines lie, and it reads each line's origin from the store. Its width is
 * sized from the store's largest origin.
 */
#include "offsets_gutter.h"

#include <algorithm>
#include <utility>

#include <QFontMetrics>
#include <QPainter>

#include "theme.h"

namespace {

const QColor offset_colour{0x8A, 0x93, 0x9E};

}  // namespace

offsets_gutter::offsets_gutter(QWidget* parent, const text_store& store, std::function<text_lines_on_screen()> lines)
    : QWidget(parent), store_(store), lines_(std::move(lines)) {}

int offsets_gutter::needed_width() const {
    int digits = 8;
    // Eight hex digits cover origins below 2^32, and each nibble above bit 32 adds one. For
    // example 0x123456789 shifts to 1, loops once and gives 9 digits, and with two cells of margin
    // the width is 11 cells.
    for (std::uint64_t o = store_.largest_origin() >> 32; o != 0; o >>= 4) {
        ++digits;
    }
    return (digits + 2) * lines_().cell_width;
}

void offsets_gutter::paintEvent(QPaintEvent*) {
    const text_lines_on_screen on_screen = lines_();
    QPainter painter(this);
    painter.fillRect(rect(), theme::frame);
    painter.setFont(on_screen.font);
    painter.setPen(offset_colour);
    const int lh = on_screen.line_height;
    const int ascent = QFontMetrics(on_screen.font).ascent();
    const std::uint64_t top = on_screen.top_line;
    // The one extra line covers a partly shown line at the bottom, and the min stops at the
    // store's last line.
    const std::uint64_t last = std::min(store_.line_count(), top + on_screen.visible_lines + 1);
    for (std::uint64_t line = top; line < last; ++line) {
        const std::uint64_t origin = store_.origin(store_.line_start(line));
        // A line whose first byte has no origin gets no number.
        if (origin != no_origin) {
            // The text starts one cell in, with its baseline at the line's top plus the font's
            // ascent.
            painter.drawText(on_screen.cell_width, static_cast<int>(line - top) * lh + ascent,
                             QString::number(origin, 16));
        }
    }
}
