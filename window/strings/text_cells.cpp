#include "text_cells.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "text_store.h"

namespace {

// What a control byte looks like on screen: its Unicode control picture.
QChar shown_as(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 ? QChar(0x2400 + b) : b == 0x7F ? QChar(0x2421) : QChar(b);
}

}  // namespace

int pixels(std::uint64_t columns, int cell) {
    return static_cast<int>(std::min<std::uint64_t>(columns, INT_MAX / 4 / static_cast<std::uint64_t>(cell))) * cell;
}

QFont spaced_to_whole_cells(const QFont& font) {
    QFont spaced = font;
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    const qreal advance = QFontMetricsF(spaced).horizontalAdvance(QLatin1Char('M'));
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, std::max<qreal>(1, std::round(advance)) - advance);
    return spaced;
}

// Printable ASCII runs go out in one call each; anything else, control pictures included (the
// font may lack them, and a fallback's advance differs), one cell at a time.
void draw_on_cells(QPainter& painter, std::string_view bytes, int baseline, int cell) {
    const Qt::LayoutDirection direction = painter.layoutDirection();
    painter.setLayoutDirection(Qt::LeftToRight);  // ".9eFA" keeps its full stop at the left
    QString run;
    std::uint64_t run_column = 0;
    const auto flush = [&] {
        if (!run.isEmpty()) {
            painter.drawText(pixels(run_column, cell), baseline, run);
            run.clear();
        }
    };
    std::uint64_t column = 0;
    for (std::size_t p = 0; p < bytes.size();) {
        std::size_t q = p + 1;
        while (q < bytes.size() && is_continuation(bytes[q])) {
            ++q;
        }
        const auto b = static_cast<unsigned char>(bytes[p]);
        if (b >= 0x20 && b < 0x7F) {
            if (run.isEmpty()) {
                run_column = column;
            }
            run += QChar(b);
        } else {
            flush();
            const QString one = b < 0x80 ? QString(shown_as(bytes[p]))
                                         : QString::fromUtf8(bytes.data() + p, static_cast<qsizetype>(q - p));
            painter.drawText(pixels(column, cell), baseline, one);
        }
        ++column;
        p = q;
    }
    flush();
    painter.setLayoutDirection(direction);
}
