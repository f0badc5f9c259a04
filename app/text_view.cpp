/*
 * Draws and edits a text_store as a grid of fixed-width cells: a byte position maps to a line
 * through the store and to a column by walking that line with next_column. caret_ and anchor_ are
 * byte offsets whose ordered pair is the selection; preferred_column_ lets vertical moves keep
 * their column over short lines. Every edit passes through replace_selection, which erases and
 * then inserts in the store before refreshing the scroll ranges, the caret's visibility and the
 * painting. The vertical scroll value is the first line shown, the horizontal one a pixel offset.
 */
#include "text_view.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include "theme.h"

namespace {

constexpr std::uint64_t tab_width = 8;

// UTF-8 bytes of the form 10xxxxxx continue a character begun by an earlier byte.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_word_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Every byte of a multi-byte character counts, so double-clicking never splits such a
    // character.
    return std::isalnum(b) || b == '_' || b >= 0x80;
}

std::uint64_t next_column(std::uint64_t column, char c) {
    if (c == '\t') {
        // A tab jumps to the next multiple of tab_width: column 3 goes to 8, column 8 to 16.
        return (column / tab_width + 1) * tab_width;
    }
    // Continuation bytes add no column, so a multi-byte character fills one cell.
    return is_continuation(c) ? column : column + 1;
}

// What a control byte looks like on screen: its Unicode control picture.
QChar shown_as(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 ? QChar(0x2400 + b) : QChar(b);
}

}  // namespace

text_view::text_view(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, theme::text_view);
    viewport()->setPalette(palette);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Sets the ranges for the empty store so both bars start at zero.
    update_scroll_ranges();
}

int text_view::line_height() const { return fontMetrics().height(); }

// At least 1 pixel, since position_at and paint_line divide by it.
int text_view::cell_width() const { return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M'))); }

std::uint64_t text_view::first_visible_line() const { return static_cast<std::uint64_t>(verticalScrollBar()->value()); }

// At least one line, so page moves and the scroll range always have a row to work with.
int text_view::visible_lines() const { return std::max(1, viewport()->height() / line_height()); }

void text_view::insert_at_start(std::string text) {
    const std::uint64_t added = text.size();
    if (added == 0) {
        return;
    }
    const bool was_empty = store_.size() == 0;
    store_.prepend(std::move(text));
    if (!was_empty) {
        // On a store that was empty, caret and anchor stay at 0, the start of the new text.
        caret_ += added;
        anchor_ += added;
    }
    update_scroll_ranges();
    viewport()->update();
}

QString text_view::toPlainText() const {
    const std::string_view t = store_.text();
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

std::pair<std::uint64_t, std::uint64_t> text_view::selection() const {
    return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

QString text_view::selected_text() const {
    const auto [from, to] = selection();
    const std::string_view t = store_.text().substr(from, to - from);
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

void text_view::select_all() {
    anchor_ = 0;
    caret_ = store_.size();
    viewport()->update();
}

void text_view::copy() const {
    // An empty selection leaves the clipboard as it was.
    if (caret_ != anchor_) {
        QApplication::clipboard()->setText(selected_text());
    }
}

void text_view::cut() {
    copy();
    // With nothing selected, cut copies nothing and the replace only resets the caret's column.
    replace_selection({});
}

void text_view::paste() {
    // Converted to UTF-8, the encoding the store holds.
    const QByteArray bytes = QApplication::clipboard()->text().toUtf8();
    replace_selection(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::uint64_t text_view::column_of(std::uint64_t pos) const {
    const std::uint64_t line = store_.line_of(pos);
    const std::string_view text = store_.text();
    std::uint64_t column = 0;
    // Walks from the line's start, so the cost grows with the line's length: in "a\tb" the b sits
    // at column 8.
    for (std::uint64_t p = store_.line_start(line); p < pos; ++p) {
        column = next_column(column, text[p]);
    }
    return column;
}

// Returns the character boundary nearest to column in line, skipping continuation bytes; a column
// past the line's end gives the line's end.
std::uint64_t text_view::position_at_column(std::uint64_t line, std::uint64_t column) const {
    const std::string_view text = store_.text();
    const std::uint64_t end = store_.line_end(line);
    std::uint64_t p = store_.line_start(line);
    std::uint64_t at = 0;
    while (p < end) {
        std::uint64_t q = p + 1;
        while (q < end && is_continuation(text[q])) {
            ++q;
        }
        const std::uint64_t after = next_column(at, text[p]);
        // For a tab spanning columns 0 to 8, column 3 is nearer the left edge and gives the tab's
        // position, while column 4 or more gives the position after it.
        if (column < after && column - at < after - column) {
            break;  // nearer this character's left edge than its right
        }
        if (column < after) {
            return q;
        }
        at = after;
        p = q;
    }
    return p;
}

std::uint64_t text_view::position_at(QPoint point) const {
    // Points above the viewport count as the top row; rows below the text land on the last line.
    const std::int64_t row = std::max(0, point.y()) / line_height();
    const std::uint64_t line =
        std::min<std::uint64_t>(first_visible_line() + static_cast<std::uint64_t>(row), store_.line_count() - 1);
    const int x = std::max(0, point.x() + horizontalScrollBar()->value());
    // Adding half a cell rounds to the nearest cell boundary: with 10-pixel cells, x 14 gives
    // column 1 and x 16 gives column 2.
    const std::uint64_t column = static_cast<std::uint64_t>((x + cell_width() / 2) / cell_width());
    return position_at_column(line, column);
}

std::uint64_t text_view::next_char(std::uint64_t pos) const {
    const std::string_view text = store_.text();
    if (pos >= text.size()) {
        return text.size();
    }
    ++pos;
    // Skips continuation bytes so the caret never stops inside a multi-byte character.
    while (pos < text.size() && is_continuation(text[pos])) {
        ++pos;
    }
    return pos;
}

std::uint64_t text_view::previous_char(std::uint64_t pos) const {
    const std::string_view text = store_.text();
    if (pos == 0) {
        return 0;
    }
    --pos;
    // Stops at 0 even if the byte there is a continuation byte.
    while (pos > 0 && is_continuation(text[pos])) {
        --pos;
    }
    return pos;
}

std::uint64_t text_view::vertical_move(int lines) const {
    const std::int64_t target = static_cast<std::int64_t>(store_.line_of(caret_)) + lines;
    const std::int64_t last = static_cast<std::int64_t>(store_.line_count()) - 1;
    return position_at_column(static_cast<std::uint64_t>(std::clamp<std::int64_t>(target, 0, last)), preferred_column_);
}

void text_view::move_caret(std::uint64_t pos, bool keep_anchor, bool keep_column) {
    // Clamped so no position points past the text.
    caret_ = std::min<std::uint64_t>(pos, store_.size());
    if (!keep_anchor) {
        anchor_ = caret_;
    }
    if (!keep_column) {
        // Vertical moves pass keep_column, so from column 20 a move down onto a 5-column line and
        // then again down returns to column 20.
        preferred_column_ = column_of(caret_);
    }
    ensure_caret_visible();
    viewport()->update();
}

void text_view::replace_selection(std::string_view bytes) {
    const auto [from, to] = selection();
    // Erasing first leaves from valid for the insert, since no byte before it moves.
    store_.erase(from, to);
    store_.insert(from, bytes);
    caret_ = anchor_ = from + bytes.size();
    preferred_column_ = column_of(caret_);
    update_scroll_ranges();
    ensure_caret_visible();
    viewport()->update();
}

void text_view::update_scroll_ranges() {
    const auto lines = static_cast<std::int64_t>(store_.line_count());
    // Lets the last line reach the bottom row: 100 lines with 30 visible give a range of 0 to 70;
    // the clamp fits the int range of the bar.
    verticalScrollBar()->setRange(0, static_cast<int>(std::clamp<std::int64_t>(lines - visible_lines(), 0, INT32_MAX)));
    verticalScrollBar()->setPageStep(visible_lines());
    verticalScrollBar()->setSingleStep(1);
    // Uses the longest line in bytes plus one cell for a caret after its end.
    const std::int64_t width = static_cast<std::int64_t>(store_.longest_line() + 1) * cell_width();
    const std::int64_t max_x = std::clamp<std::int64_t>(width - viewport()->width(), 0, INT32_MAX);
    horizontalScrollBar()->setRange(0, static_cast<int>(max_x));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(cell_width());
}

void text_view::ensure_caret_visible() {
    const std::uint64_t line = store_.line_of(caret_);
    const std::uint64_t top = first_visible_line();
    if (line < top) {
        verticalScrollBar()->setValue(static_cast<int>(line));
    } else if (line >= top + static_cast<std::uint64_t>(visible_lines())) {
        // Scrolls just far enough that the caret's line is the bottom row.
        verticalScrollBar()->setValue(static_cast<int>(line - static_cast<std::uint64_t>(visible_lines()) + 1));
    }
    const std::int64_t x = static_cast<std::int64_t>(column_of(caret_)) * cell_width();
    const int left = horizontalScrollBar()->value();
    if (x < left) {
        horizontalScrollBar()->setValue(static_cast<int>(x));
    } else if (x + cell_width() > left + viewport()->width()) {
        // Puts the caret cell's right edge at the viewport's right edge.
        horizontalScrollBar()->setValue(static_cast<int>(x + cell_width() - viewport()->width()));
    }
}

void text_view::paint_line(QPainter& painter, std::uint64_t line, int y) const {
    const std::string_view text = store_.text();
    const int cw = cell_width();
    const int left = horizontalScrollBar()->value();
    const std::uint64_t first_column = static_cast<std::uint64_t>(left / cw);
    // The two extra columns cover cells cut by either edge.
    const std::uint64_t last_column = first_column + static_cast<std::uint64_t>(viewport()->width() / cw) + 2;
    const int ascent = fontMetrics().ascent();

    // Selection first, under the text.
    const auto [from, to] = selection();
    const std::uint64_t start = store_.line_start(line);
    const std::uint64_t end = store_.line_end(line);
    // Also true when the selection starts at the line's end, where it covers only the line feed.
    if (from < to && from <= end && to > start) {
        const std::uint64_t c0 = from <= start ? 0 : column_of(from);
        // A selection running past the line's end takes one more cell to show its line feed
        // selected.
        const std::uint64_t c1 = to > end ? column_of(end) + 1 : column_of(to);
        painter.fillRect(QRect(static_cast<int>(c0) * cw - left, y, static_cast<int>(c1 - c0) * cw, line_height()),
                         theme::button);
    }

    // ASCII runs go out in one call each; anything else one cell at a time, so that every
    // character stays on the monospace grid the caret arithmetic assumes.
    QString run;
    std::uint64_t run_column = 0;
    const auto flush = [&] {
        if (!run.isEmpty()) {
            painter.drawText(static_cast<int>(run_column) * cw - left, y + ascent, run);
            run.clear();
        }
    };
    std::uint64_t column = 0;
    // Stops once past the last column on screen, so long lines cost only their visible part.
    for (std::uint64_t p = start; p < end && column <= last_column;) {
        const char c = text[p];
        std::uint64_t q = p + 1;
        while (q < end && is_continuation(text[q])) {
            ++q;
        }
        const std::uint64_t after = next_column(column, c);
        // Characters wholly left of the viewport and tabs break the run, so the next run starts at
        // its own column.
        if (after > first_column && c != '\t') {
            // ASCII, control bytes included, joins the run; shown_as swaps control bytes for their
            // pictures.
            if (static_cast<unsigned char>(c) < 0x80) {
                if (run.isEmpty()) {
                    run_column = column;
                }
                run += shown_as(c);
            } else {
                // A non-ASCII character is drawn alone at its column, so a wide glyph cannot push
                // the next characters off their cells.
                flush();
                painter.drawText(static_cast<int>(column) * cw - left, y + ascent,
                                 QString::fromUtf8(text.data() + p, static_cast<qsizetype>(q - p)));
            }
        } else {
            flush();
        }
        column = after;
        p = q;
    }
    flush();
}

void text_view::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(theme::text);
    const int lh = line_height();
    const std::uint64_t first = first_visible_line();
    // One more line than fit covers the part-shown line at the bottom.
    const std::uint64_t last = std::min<std::uint64_t>(store_.line_count(), first + static_cast<std::uint64_t>(visible_lines()) + 1);
    for (std::uint64_t line = first; line < last; ++line) {
        paint_line(painter, line, static_cast<int>(line - first) * lh);
    }
    // The caret shows only with focus; the focus handlers repaint when it changes.
    if (hasFocus()) {
        const std::uint64_t line = store_.line_of(caret_);
        if (line >= first && line < last) {
            // A 1-pixel bar at the left edge of the caret's cell.
            const int x = static_cast<int>(column_of(caret_)) * cell_width() - horizontalScrollBar()->value();
            const int y = static_cast<int>(line - first) * lh;
            painter.fillRect(QRect(x, y, 1, lh), theme::text);
        }
    }
}

void text_view::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Both ranges depend on the viewport's size.
    update_scroll_ranges();
}

bool text_view::handle_movement(QKeyEvent* event) {
    struct movement {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        // Called only for the entry that matches, so only one target is computed.
        std::function<std::uint64_t()> target;
        bool vertical;
    };
    const int page = visible_lines();
    const movement movements[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, [&] { return next_char(caret_); }, false},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, [&] { return previous_char(caret_); }, false},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, [&] { return vertical_move(1); }, true},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, [&] { return vertical_move(-1); }, true},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, [&] { return vertical_move(page); }, true},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, [&] { return vertical_move(-page); }, true},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine,
         [&] { return store_.line_start(store_.line_of(caret_)); }, false},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine,
         [&] { return store_.line_end(store_.line_of(caret_)); }, false},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, [] { return std::uint64_t{0}; }, false},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, [&] { return store_.size(); }, false},
    };
    for (const movement& m : movements) {
        const bool select = event->matches(m.select);
        if (select || event->matches(m.move)) {
            // A select match keeps the anchor, so the selection grows; vertical entries keep the
            // preferred column.
            move_caret(m.target(), select, m.vertical);
            return true;
        }
    }
    return false;
}

void text_view::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::SelectAll)) {
        select_all();
    } else if (handle_movement(event)) {
    } else if (event->key() == Qt::Key_Backspace) {
        // With no selection, Backspace first selects the character before the caret, so one path
        // deletes both cases.
        if (caret_ == anchor_) {
            anchor_ = previous_char(caret_);
        }
        replace_selection({});
    } else if (event->matches(QKeySequence::Delete)) {
        if (caret_ == anchor_) {
            // Delete likewise selects the character after the caret.
            anchor_ = next_char(caret_);
        }
        replace_selection({});
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        replace_selection("\n");
    } else if (event->key() == Qt::Key_Tab) {
        replace_selection("\t");
    } else if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
        const QByteArray bytes = event->text().toUtf8();
        replace_selection(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void text_view::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Shift keeps the anchor, so shift-click extends the selection.
        move_caret(position_at(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    }
}

void text_view::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        // Dragging keeps the anchor the press placed.
        move_caret(position_at(event->position().toPoint()), true);
    }
}

void text_view::mouseDoubleClickEvent(QMouseEvent* event) {
    const std::string_view text = store_.text();
    std::uint64_t from = position_at(event->position().toPoint());
    std::uint64_t to = from;
    const std::uint64_t line = store_.line_of(from);
    // Grows outward byte by byte over word bytes, never past the line's ends.
    while (from > store_.line_start(line) && is_word_byte(text[from - 1])) {
        --from;
    }
    while (to < store_.line_end(line) && is_word_byte(text[to])) {
        ++to;
    }
    // The anchor is set first and kept by move_caret, leaving the caret at the word's end.
    anchor_ = from;
    move_caret(to, true);
}

void text_view::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const bool has_selection = caret_ != anchor_;
    // Copy and cut need a selection; paste is always on.
    menu.addAction(QStringLiteral("העתק"), this, &text_view::copy)->setEnabled(has_selection);
    menu.addAction(QStringLiteral("גזור"), this, &text_view::cut)->setEnabled(has_selection);
    menu.addAction(QStringLiteral("הדבק"), this, &text_view::paste);
    menu.addSeparator();
    menu.addAction(QStringLiteral("בחר הכל"), this, &text_view::select_all);
    menu.exec(event->globalPos());
}

void text_view::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // Repaints to show the caret; focusOutEvent repaints to hide it.
    viewport()->update();
}

void text_view::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
