#include "offsets_gutter.h"

#include <algorithm>

#include <QPainter>

#include "text_view.h"
#include "theme.h"

namespace {

const QColor offset_colour{0x8A, 0x93, 0x9E};

}  // namespace

offsets_gutter::offsets_gutter(text_view* view) : QWidget(view), view_(view) {}

int offsets_gutter::needed_width() const {
    int digits = 8;
    for (std::uint64_t o = view_->store().largest_origin() >> 32; o != 0; o >>= 4) {
        ++digits;
    }
    return (digits + 2) * view_->cell_width();
}

void offsets_gutter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::frame);
    painter.setFont(view_->font());
    painter.setPen(offset_colour);
    const text_store& store = view_->store();
    const int lh = view_->line_height();
    const int ascent = view_->fontMetrics().ascent();
    const std::uint64_t top = view_->top_line();
    const std::uint64_t last = std::min(store.line_count(), top + view_->visible_lines() + 1);
    for (std::uint64_t line = top; line < last; ++line) {
        const std::uint64_t origin = store.origin(store.line_start(line));
        if (origin != no_origin) {
            painter.drawText(view_->cell_width(), static_cast<int>(line - top) * lh + ascent, QString::number(origin, 16));
        }
    }
}
