#include "text_view.h"

#include <algorithm>
#include <climits>
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include "offsets_gutter.h"
#include "text_cells.h"
#include "text_clipboard.h"
#include "theme.h"

namespace {

const QColor hit_colour{0x6B, 0x55, 0x10};

bool is_word_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return std::isalnum(b) || b == '_' || b >= 0x80;
}

std::uint64_t steps_for(std::uint64_t range) { return range / INT_MAX + 1; }

}  // namespace

text_view::text_view(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    fit_font_to_cells();
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, theme::text_view);
    viewport()->setPalette(palette);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    gutter_ = new offsets_gutter(this, store_, [this] {
        return text_lines_on_screen{top_line_, visible_lines(), line_height(), cell_width(), font()};
    });
    gutter_->hide();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!syncing_bars_) {
            top_line_ = static_cast<std::uint64_t>(value) * lines_per_step_;
            viewport()->update();
            gutter_->update();
        }
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!syncing_bars_) {
            left_column_ = static_cast<std::uint64_t>(value) * columns_per_step_;
            viewport()->update();
        }
    });
    update_scroll_ranges();
}

int text_view::line_height() const { return std::max(1, fontMetrics().height()); }

int text_view::cell_width() const { return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M'))); }

// Runs of letters drawn at once stay on the grid of whole cells.
void text_view::fit_font_to_cells() {
    const QFont spaced = spaced_to_whole_cells(font());
    if (spaced != font()) {
        setFont(spaced);  // its own change then finds the font fitted
    }
}

void text_view::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        fit_font_to_cells();
    }
    QAbstractScrollArea::changeEvent(event);
}

std::uint64_t text_view::visible_lines() const {
    return static_cast<std::uint64_t>(std::max(1, viewport()->height() / line_height()));
}

std::uint64_t text_view::visible_columns() const {
    return static_cast<std::uint64_t>(std::max(1, viewport()->width() / cell_width()));
}

void text_view::insert_at_start(std::string text) { insert_block(make_text_block(std::move(text))); }

void text_view::insert_block(std::shared_ptr<const text_block> block) {
    const std::uint64_t added = block->bytes().size();
    if (added == 0) {
        return;
    }
    const bool was_empty = store_.size() == 0;
    store_.prepend(std::move(block));
    if (!was_empty) {
        caret_ += added;
        anchor_ += added;
    }
    undo_.shift(added);
    hits_.reset();
    place_gutter();  // offsets past 4 GiB need a wider gutter
    update_scroll_ranges();
    viewport()->update();
    gutter_->update();
    emit text_edited();
}

QString text_view::toPlainText() const { return QString::fromStdString(store_.text()); }

std::pair<std::uint64_t, std::uint64_t> text_view::selection() const {
    return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

QString text_view::selected_text() const {
    const auto [from, to] = selection();
    return QString::fromStdString(store_.text(from, to));
}

void text_view::select(std::uint64_t from, std::uint64_t to) {
    anchor_ = std::min(from, store_.size());
    move_caret(to, true);
}

void text_view::select_all() {
    anchor_ = 0;
    caret_ = store_.size();
    viewport()->update();
}

void text_view::copy() const {
    const auto [from, to] = selection();
    if (from < to) {
        QApplication::clipboard()->setMimeData(new text_clipboard_data(store_.pieces(from, to)));
    }
}

void text_view::cut() {
    copy();
    replace_selection({});
}

void text_view::paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (const auto* own = qobject_cast<const text_clipboard_data*>(data)) {
        // Our own copy goes back in as the pieces it is, however large.
        const auto [from, to] = selection();
        text_pieces removed = store_.splice(from, to, own->pieces());
        const std::uint64_t added = total_size(own->pieces());
        undo_.record({from, std::move(removed), own->pieces(), false});
        caret_ = anchor_ = from + added;
        after_edit();
        return;
    }
    const QByteArray bytes = QApplication::clipboard()->text().toUtf8();
    replace_selection(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void text_view::undo() {
    if (const auto range = undo_.undo(store_)) {
        anchor_ = range->first;
        caret_ = range->second;
        after_edit();
    }
}

void text_view::redo() {
    if (const auto range = undo_.redo(store_)) {
        anchor_ = caret_ = range->second;
        after_edit();
    }
}

std::uint64_t text_view::column_of(std::uint64_t pos) const {
    return store_.characters(store_.line_start(store_.line_of(pos)), pos);
}

std::uint64_t text_view::position_at_column(std::uint64_t line, std::uint64_t column) const {
    return store_.advance(store_.line_start(line), column, store_.line_end(line));
}

std::uint64_t text_view::position_at(QPoint point) const {
    const auto row = static_cast<std::uint64_t>(std::max(0, point.y()) / line_height());
    const std::uint64_t line = std::min(top_line_ + row, store_.line_count() - 1);
    const auto cells = static_cast<std::uint64_t>((std::max(0, point.x()) + cell_width() / 2) / cell_width());
    return position_at_column(line, left_column_ + cells);
}

std::uint64_t text_view::next_char(std::uint64_t pos) const {
    if (pos >= store_.size()) {
        return store_.size();
    }
    ++pos;
    while (pos < store_.size() && is_continuation(store_.at(pos))) {
        ++pos;
    }
    return pos;
}

std::uint64_t text_view::previous_char(std::uint64_t pos) const {
    if (pos == 0) {
        return 0;
    }
    --pos;
    while (pos > 0 && is_continuation(store_.at(pos))) {
        --pos;
    }
    return pos;
}

std::uint64_t text_view::vertical_move(std::int64_t lines) const {
    const std::uint64_t line = store_.line_of(caret_);
    const std::uint64_t last = store_.line_count() - 1;
    std::uint64_t target = 0;
    if (lines < 0) {
        const auto up = static_cast<std::uint64_t>(-lines);
        target = line > up ? line - up : 0;
    } else {
        target = std::min(last, line + static_cast<std::uint64_t>(lines));
    }
    return position_at_column(target, preferred_column_);
}

void text_view::move_caret(std::uint64_t pos, bool keep_anchor, bool keep_column) {
    caret_ = std::min<std::uint64_t>(pos, store_.size());
    if (!keep_anchor) {
        anchor_ = caret_;
    }
    if (!keep_column) {
        preferred_column_ = column_of(caret_);
    }
    ensure_caret_visible();
    viewport()->update();
}

void text_view::replace_selection(std::string_view bytes, bool typed) {
    const auto [from, to] = selection();
    if (from == to && bytes.empty()) {
        return;
    }
    auto [removed, inserted] = store_.replace(from, to, bytes);
    undo_.record({from, std::move(removed), std::move(inserted), typed});
    caret_ = anchor_ = from + bytes.size();
    after_edit();
}

void text_view::after_edit() {
    hits_.reset();  // their places are stale; a running search brings new ones
    preferred_column_ = column_of(caret_);
    update_scroll_ranges();
    ensure_caret_visible();
    viewport()->update();
    gutter_->update();
    emit text_edited();
}

void text_view::update_scroll_ranges() {
    const std::uint64_t lines = store_.line_count();
    const std::uint64_t max_top = lines > visible_lines() ? lines - visible_lines() : 0;
    const std::uint64_t columns = store_.longest_line() + 1;
    const std::uint64_t max_left = columns > visible_columns() ? columns - visible_columns() : 0;
    lines_per_step_ = steps_for(max_top);
    columns_per_step_ = steps_for(max_left);
    syncing_bars_ = true;
    verticalScrollBar()->setRange(0, static_cast<int>(max_top / lines_per_step_));
    verticalScrollBar()->setPageStep(static_cast<int>(std::min<std::uint64_t>(visible_lines(), INT_MAX)));
    horizontalScrollBar()->setRange(0, static_cast<int>(max_left / columns_per_step_));
    horizontalScrollBar()->setPageStep(static_cast<int>(std::max<std::uint64_t>(1, visible_columns() / columns_per_step_)));
    syncing_bars_ = false;
    scroll_to(std::min(top_line_, max_top), std::min(left_column_, max_left));
}

void text_view::scroll_to(std::uint64_t top_line, std::uint64_t left_column) {
    top_line_ = top_line;
    left_column_ = left_column;
    syncing_bars_ = true;
    verticalScrollBar()->setValue(static_cast<int>(top_line_ / lines_per_step_));
    horizontalScrollBar()->setValue(static_cast<int>(left_column_ / columns_per_step_));
    syncing_bars_ = false;
    viewport()->update();
    gutter_->update();
}

void text_view::ensure_caret_visible() {
    const std::uint64_t line = store_.line_of(caret_);
    std::uint64_t top = top_line_;
    if (line < top) {
        top = line;
    } else if (line >= top + visible_lines()) {
        top = line - visible_lines() + 1;
    }
    const std::uint64_t column = column_of(caret_);
    std::uint64_t left = left_column_;
    if (column < left) {
        left = column;
    } else if (column >= left + visible_columns()) {
        left = column - visible_columns() + 1;
    }
    if (store_.longest_line() + 1 < left + visible_columns()) {
        update_scroll_ranges();  // a line grew past the longest known
    }
    scroll_to(top, left);
}

void text_view::paint_line(QPainter& painter, std::uint64_t line, int y) const {
    const int cw = cell_width();
    const int lh = line_height();
    const int ascent = fontMetrics().ascent();
    const std::uint64_t columns = visible_columns() + 2;
    const std::uint64_t start = store_.line_start(line);
    const std::uint64_t end = store_.line_end(line);
    const std::uint64_t first = store_.advance(start, left_column_, end);  // the first character on screen
    // Columns from the left edge of the screen to pos, for a pos at or after first.
    const auto screen_column = [&](std::uint64_t pos) { return store_.characters(first, std::min(pos, end)); };
    const auto mark = [&](std::uint64_t from, std::uint64_t to, std::uint64_t extra, const QColor& colour) {
        if (to < first) {
            return;
        }
        const std::uint64_t c0 = from <= first ? 0 : screen_column(from);
        const std::uint64_t c1 = std::min(columns, screen_column(to) + extra);
        if (c1 > c0) {
            painter.fillRect(QRect(pixels(c0, cw), y, pixels(c1 - c0, cw), lh), colour);
        }
    };

    const std::uint64_t last = store_.advance(first, columns, end);  // the last character on screen
    if (hits_ && !hits_->empty()) {
        auto it = std::lower_bound(hits_->begin(), hits_->end(), first,
                                   [](const search_hit& h, std::uint64_t pos) { return h.pos < pos; });
        if (it != hits_->begin() && std::prev(it)->pos + std::prev(it)->length > first) {
            --it;
        }
        for (; it != hits_->end() && it->pos <= last && it->pos <= end; ++it) {
            mark(it->pos, it->pos + it->length, 0, hit_colour);
        }
    }
    const auto [from, to] = selection();
    if (from < to && from <= end && to > start) {
        mark(from, to, to > end ? 1 : 0, theme::button);
    }

    draw_on_cells(painter, store_.text(first, std::min(end, last)), y + ascent, cw);
}

void text_view::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(theme::text);
    const int lh = line_height();
    const std::uint64_t first = top_line_;
    const std::uint64_t last = std::min(store_.line_count(), first + visible_lines() + 1);
    for (std::uint64_t line = first; line < last; ++line) {
        paint_line(painter, line, static_cast<int>(line - first) * lh);
    }
    if (hasFocus()) {
        const std::uint64_t line = store_.line_of(caret_);
        const std::uint64_t column = column_of(caret_);
        if (line >= first && line < last && column >= left_column_ && column - left_column_ <= visible_columns()) {
            const int x = pixels(column - left_column_, cell_width());
            const int y = static_cast<int>(line - first) * lh;
            painter.fillRect(QRect(x, y, 1, lh), theme::text);
        }
    }
}

void text_view::place_gutter() {
    const QRect inside = contentsRect();
    const int width = gutter_->needed_width();
    setViewportMargins(offsets_shown_ ? width : 0, 0, 0, 0);
    gutter_->setGeometry(inside.left(), inside.top(), width, viewport()->height());
    gutter_->setVisible(offsets_shown_);
}

void text_view::set_offsets_shown(bool shown) {
    offsets_shown_ = shown;
    place_gutter();
    update_scroll_ranges();
}

void text_view::go_to_line(std::uint64_t number) {
    const std::uint64_t line = std::min(number == 0 ? 0 : number - 1, store_.line_count() - 1);
    move_caret(store_.line_start(line), false);
}

bool text_view::go_to_offset(std::uint64_t offset) {
    const std::optional<std::uint64_t> line = store_.line_at_origin(offset);
    if (!line) {
        return false;
    }
    const std::uint64_t start = store_.line_start(*line);
    const std::uint64_t origin = store_.origin(start);
    const std::uint64_t end = store_.line_end(*line);
    move_caret(offset >= origin && offset - origin <= end - start ? start + (offset - origin) : start, false);
    return true;
}

void text_view::set_hits(std::shared_ptr<const std::vector<search_hit>> hits) {
    hits_ = std::move(hits);
    viewport()->update();
}

const std::vector<search_hit>& text_view::hits() const {
    static const std::vector<search_hit> none;
    return hits_ ? *hits_ : none;
}

std::optional<std::size_t> text_view::hit_near_caret(bool forward) const {
    const std::vector<search_hit>& all = hits();
    if (all.empty()) {
        return std::nullopt;
    }
    const auto [from, to] = selection();
    const auto by_pos = [](const search_hit& h, std::uint64_t pos) { return h.pos < pos; };
    if (forward) {
        // After the current hit, if the selection is one; else the first at or after the caret.
        const std::uint64_t after = from < to ? from + 1 : caret_;
        const auto it = std::lower_bound(all.begin(), all.end(), after, by_pos);
        return it == all.end() ? 0 : static_cast<std::size_t>(it - all.begin());
    }
    const auto it = std::lower_bound(all.begin(), all.end(), from, by_pos);
    return it == all.begin() ? all.size() - 1 : static_cast<std::size_t>(it - all.begin()) - 1;
}

void text_view::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    place_gutter();
    update_scroll_ranges();
}

bool text_view::handle_movement(QKeyEvent* event) {
    struct movement {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        std::function<std::uint64_t()> target;
        bool vertical;
    };
    const auto page = static_cast<std::int64_t>(visible_lines());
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
            move_caret(m.target(), select, m.vertical);
            return true;
        }
    }
    return false;
}

void text_view::keyPressEvent(QKeyEvent* event) {
    const bool redo_key = event->matches(QKeySequence::Redo) ||
                          event->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Y) ||
                          event->keyCombination() == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z);
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::SelectAll)) {
        select_all();
    } else if (redo_key) {
        redo();
    } else if (event->matches(QKeySequence::Undo)) {
        undo();
    } else if (handle_movement(event)) {
    } else if (event->key() == Qt::Key_Backspace) {
        if (caret_ == anchor_) {
            anchor_ = previous_char(caret_);
        }
        replace_selection({});
    } else if (event->matches(QKeySequence::Delete)) {
        if (caret_ == anchor_) {
            anchor_ = next_char(caret_);
        }
        replace_selection({});
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        replace_selection("\n");
    } else if (event->key() == Qt::Key_Tab) {
        replace_selection("\t", true);
    } else if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
        const QByteArray bytes = event->text().toUtf8();
        replace_selection(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), true);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void text_view::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        move_caret(position_at(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    }
}

void text_view::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        move_caret(position_at(event->position().toPoint()), true);
    }
}

void text_view::mouseDoubleClickEvent(QMouseEvent* event) {
    std::uint64_t from = position_at(event->position().toPoint());
    std::uint64_t to = from;
    const std::uint64_t line = store_.line_of(from);
    const std::uint64_t start = store_.line_start(line);
    const std::uint64_t end = store_.line_end(line);
    while (from > start && is_word_byte(store_.at(from - 1))) {
        --from;
    }
    while (to < end && is_word_byte(store_.at(to))) {
        ++to;
    }
    anchor_ = from;
    move_caret(to, true);
}

void text_view::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const bool has_selection = caret_ != anchor_;
    menu.addAction(QStringLiteral("בטל"), this, &text_view::undo)->setEnabled(undo_.can_undo());
    menu.addAction(QStringLiteral("בצע שוב"), this, &text_view::redo)->setEnabled(undo_.can_redo());
    menu.addSeparator();
    menu.addAction(QStringLiteral("העתק"), this, &text_view::copy)->setEnabled(has_selection);
    menu.addAction(QStringLiteral("גזור"), this, &text_view::cut)->setEnabled(has_selection);
    menu.addAction(QStringLiteral("הדבק"), this, &text_view::paste);
    menu.addSeparator();
    menu.addAction(QStringLiteral("בחר הכל"), this, &text_view::select_all);
    menu.exec(event->globalPos());
}

void text_view::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void text_view::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
