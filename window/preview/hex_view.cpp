/*
 * Draws the bytes of one slot of a file as hex lines, with a vertical scroll bar that moves one
 * line per step. `show_slot` stores the path and the line layout from `vesmar::hex_lines` and
 * resets both bars. `paintEvent` then reads only the lines now on screen, in a single read.
 * `line_at` and `line_text` let callers map a point to a line and get its text. The context menu
 * is offered only after `offer_raw_view` has given a command, and it passes that command the start
 * offset of the chosen line.
 */
#include "hex_view.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include "image_file.h"
#include "theme.h"

// The fixed-pitch system font keeps every line the same width, so `text_width` measured once fits
// every row; the vertical bar stays on so the width never jumps as slots change.
hex_view::hex_view(QWidget* parent) : QAbstractScrollArea(parent) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    setFont(font);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The lines read left to right whatever the window's direction.
    setLayoutDirection(Qt::LeftToRight);
}

void hex_view::show_slot(std::filesystem::path image, std::uint64_t offset, std::uint64_t size,
                         std::uint64_t image_size) {
    // Both bars go back to 0 before the range is recomputed, so a new slot always opens at its
    // first line.
    image_ = std::move(image);
    lines_ = vesmar::hex_lines::of_slot(offset, size, image_size);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    update_scroll_range();
    viewport()->update();
}

int hex_view::line_height() const { return fontMetrics().height(); }

int hex_view::text_width() const {
    // Measures a line with no bytes plus one '0' per byte of a full line; with the fixed font this
    // is the width every drawn row is given.
    return fontMetrics().horizontalAdvance(QString::fromStdString(vesmar::hex_line(0, {})) +
                                           QString(static_cast<int>(vesmar::hex_bytes_per_line), QLatin1Char('0')));
}

// At least 1, so a viewport shorter than one line still counts as one page and the scroll range
// stays sane.
int hex_view::lines_on_screen() const { return std::max(1, viewport()->height() / line_height()); }

std::uint64_t hex_view::first_line_on_screen() const { return static_cast<std::uint64_t>(verticalScrollBar()->value()); }

std::uint64_t hex_view::line_at(QPoint point) const {
    // The 2 px taken off matches the 2 px top offset of each row in `paintEvent`. With a line
    // height of 16 and y = 37, below = 35 / 16 = 2, so the third line on screen.
    const std::uint64_t below = static_cast<std::uint64_t>(std::max(0, point.y() - 2) / line_height());
    const std::uint64_t line = first_line_on_screen() + below;
    // Points below the last line map to the last line; with no lines the answer is 0.
    return lines_.line_count() == 0 ? 0 : std::min(line, lines_.line_count() - 1);
}

// The label of the menu entry; the menu adds the offset in hex after it.
QString raw_view_from_here_text() { return QStringLiteral("תצוגת פיקסלים גולמית מכאן…"); }

// From the keyboard the menu takes the first line on screen, the lines having no cursor of their own.
void hex_view::contextMenuEvent(QContextMenuEvent* event) {
    // No menu at all unless a raw-view command was given and the slot has lines.
    if (!raw_view_ || lines_.line_count() == 0) {
        return;
    }
    const std::uint64_t line = event->reason() == QContextMenuEvent::Mouse ? line_at(event->pos()) : first_line_on_screen();
    const std::uint64_t offset = lines_.line_start(line);
    QMenu menu(this);
    menu.setLayoutDirection(Qt::RightToLeft);
    // The offset is shown in upper-case hex, e.g. 4096 becomes "(0x1000)". The lambda keeps its
    // own copy of the offset, so the entry opens at the line chosen when the menu was built.
    menu.addAction(raw_view_from_here_text() + QStringLiteral(" (0x") + QString::number(offset, 16).toUpper() +
                       QStringLiteral(")"),
                   this, [this, offset] { raw_view_(offset); });
    menu.exec(event->globalPos());
}

void hex_view::update_scroll_range() {
    // One scroll step per line; a slot of 32 GiB still has fewer lines than an int holds.
    const std::uint64_t count = std::min<std::uint64_t>(lines_.line_count(), std::numeric_limits<int>::max());
    const int page = lines_on_screen();
    // The maximum value is the line count less one page, so the last page fills the screen: 1000
    // lines with 40 on screen gives a range of 0 to 960.
    verticalScrollBar()->setRange(0, std::max<int>(0, static_cast<int>(count) - page));
    verticalScrollBar()->setPageStep(page);
    // The 12 px cover the 6 px left margin used in `paintEvent` and the same again on the right.
    horizontalScrollBar()->setRange(0, std::max(0, text_width() + 12 - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void hex_view::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    update_scroll_range();
}

// Each call reads the file again, separately from the reads made for drawing; a line of length 0
// or a failed read both give an empty string.
QString hex_view::line_text(std::uint64_t line) const {
    const std::uint64_t length = lines_.line_length(line);
    if (length == 0) {
        return {};
    }
    try {
        const std::vector<std::uint8_t> bytes = vesmar::read_file_part(image_, lines_.line_start(line), length);
        return QString::fromStdString(vesmar::hex_line(lines_.line_start(line), bytes));
    } catch (const std::exception&) {
        return {};
    }
}

void hex_view::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), theme::frame.darker(115));
    painter.setPen(theme::text);
    const std::uint64_t first = first_line_on_screen();
    const std::uint64_t count =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(lines_on_screen()) + 1, lines_.line_count() - std::min(first, lines_.line_count()));
    if (count == 0) {
        return;
    }
    // One read for the whole screen rather than one per line.
    std::vector<std::uint8_t> bytes;
    try {
        const std::uint64_t start = lines_.line_start(first);
        // Clipped at the slot's end, so the last line may be shorter than a full line.
        const std::uint64_t length = std::min(count * vesmar::hex_bytes_per_line, lines_.end - start);
        bytes = vesmar::read_file_part(image_, start, static_cast<std::size_t>(length));
    } catch (const std::exception& failure) {
        // A failed read replaces the whole screen with the error text instead of drawing partial
        // lines.
        painter.drawText(viewport()->rect().adjusted(6, 6, -6, -6), Qt::AlignLeft | Qt::AlignTop,
                         QStringLiteral("לא ניתן לקרוא את הקובץ: ") + QString::fromLocal8Bit(failure.what()));
        return;
    }
    // Horizontal scrolling moves the text left from its 6 px margin.
    const int x = 6 - horizontalScrollBar()->value();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t from = static_cast<std::size_t>(i * vesmar::hex_bytes_per_line);
        if (from >= bytes.size()) {
            break;  // the image has become shorter since the scan
        }
        // Each row takes its own part of the one buffer; only the final row can be short.
        const auto line = vesmar::bytes_view(bytes).subspan(from, std::min<std::size_t>(vesmar::hex_bytes_per_line, bytes.size() - from));
        // Forced left to right: in a right-to-left application the bars and dots, which have no
        // direction of their own, would otherwise be mirrored.
        const QRect row(x, static_cast<int>(i) * line_height() + 2, text_width(), line_height());
        painter.drawText(row, Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter | Qt::TextForceLeftToRight,
                         QString::fromStdString(vesmar::hex_line(lines_.line_start(first + i), line)));
    }
}
