/*
 * Draws and scrolls the text view. Its 64-bit line and column positions are mapped onto int scroll
 * bars that move in steps. Only the visible lines are painted, with search hits and the selection
 * filled as rectangles on the cell grid. The offsets gutter is placed in the viewport's left
 * margin. Inserting or removing blocks keeps the caret, the undo history and the section names
 * consistent with the text.
 */
#include "text_view.h"

#include <algorithm>
#include <climits>

#include <QEvent>
#include <QPainter>
#include <QScrollBar>

#include "offsets_gutter.h"
#include "text_cells.h"
#include "theme.h"

namespace {

const QColor hit_colour{0x6B, 0x55, 0x10};

// Always at least 1, so dividing by it is safe. Example: a range of 3,000,000,000 gives
// 3,000,000,000 / 2,147,483,647 + 1 = 2, and the bar maximum of 1,500,000,000 fits in an int.
std::uint64_t steps_for(std::uint64_t range) { return range / INT_MAX + 1; }

}  // namespace

text_view::text_view(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // The font is fitted before any metrics are read, so cell_width is already a whole cell.
    fit_font_to_cells();
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, theme::text_view);
    viewport()->setPalette(palette);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The gutter asks the view for its current scroll state on every paint instead of keeping its
    // own copy. It stays hidden until offsets are shown.
    gutter_ = new offsets_gutter(this, store_, [this] {
        return text_lines_on_screen{top_line_, visible_lines(), line_height(), cell_width(), font()};
    });
    gutter_->hide();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // While the view sets a bar itself, the remainder lost by dividing must not come back
        // through here. Example: top 5 with step 2 sets the bar to 2, and this handler would turn
        // that into top 4.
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

// Both metrics are at least 1, so visible_lines, visible_columns and position_at never divide by
// zero.
int text_view::line_height() const { return std::max(1, fontMetrics().height()); }

int text_view::cell_width() const { return std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M'))); }

// Runs of letters drawn at once stay on the grid of whole cells.
void text_view::fit_font_to_cells() {
    const QFont spaced = spaced_to_whole_cells(font());
    // setFont raises a FontChange that calls this again. The second time the spaced font equals
    // the current one, so the recursion stops.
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
    // At least one line, even when the viewport is shorter than a line.
    return static_cast<std::uint64_t>(std::max(1, viewport()->height() / line_height()));
}

std::uint64_t text_view::visible_columns() const {
    return static_cast<std::uint64_t>(std::max(1, viewport()->width() / cell_width()));
}

// Walks the pieces and sums their sizes into positions. Adjacent pieces from the given blocks
// merge into one stretch. Example: pieces A(3), B(4), A(2) with blocks {A, B} give the single
// stretch [0, 9).
void text_view::remove_text_of(const std::vector<const text_block*>& blocks) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;
    std::uint64_t pos = 0;
    for (const text_piece& piece : store_.pieces()) {
        if (std::find(blocks.begin(), blocks.end(), piece.block.get()) != blocks.end()) {
            if (!stretches.empty() && stretches.back().second == pos) {
                stretches.back().second = pos + piece.size();
            } else {
                stretches.emplace_back(pos, pos + piece.size());
            }
        }
        pos += piece.size();
    }
    // From the end, so that the stretches before stay where they were.
    for (auto it = stretches.rbegin(); it != stretches.rend(); ++it) {
        store_.erase(it->first, it->second);
    }
    std::erase_if(sections_, [&](const auto& section) {
        return std::find(blocks.begin(), blocks.end(), section.first) != blocks.end();
    });
    // The history and the old caret may point into removed text or past the new end, so both are
    // reset.
    undo_ = text_undo();
    caret_ = anchor_ = 0;
    after_edit();
}

void text_view::clear() {
    store_ = text_store();
    undo_ = text_undo();
    sections_.clear();
    caret_ = anchor_ = 0;
    top_line_ = left_column_ = 0;
    after_edit();
}

// Names are not checked for duplicates. section_at returns the first name stored for a block.
void text_view::name_section(const text_block* block, const QString& name) { sections_.emplace_back(block, name); }

QString text_view::section_at(std::uint64_t pos) const {
    // Positions at or past the end, such as a caret after the last character, belong to no
    // section.
    if (pos >= store_.size()) {
        return {};
    }
    // The piece that holds the single byte at pos; its block tells where the byte came from.
    const text_pieces held = store_.pieces(pos, pos + 1);
    if (held.empty()) {
        return {};
    }
    for (const auto& [block, name] : sections_) {
        if (block == held.front().block.get()) {
            return name;
        }
    }
    return {};
}

void text_view::insert_at_start(std::string text) { insert_block(make_text_block(std::move(text))); }

void text_view::insert_block(std::shared_ptr<const text_block> block) {
    const std::uint64_t added = block->bytes().size();
    // An empty block changes nothing and emits no signal.
    if (added == 0) {
        return;
    }
    const bool was_empty = store_.size() == 0;
    store_.prepend(std::move(block));
    // In an empty store, the caret and anchor stay at 0, before the new text. Otherwise they move
    // by the added length and stay on the same characters, so caret 10 plus 100 added bytes
    // becomes 110.
    if (!was_empty) {
        caret_ += added;
        anchor_ += added;
    }
    undo_.shift(added);
    // Hit positions are stale once text moves, so the hits are dropped until a new search sends
    // fresh ones.
    hits_.reset();
    place_gutter();  // offsets past 4 GiB need a wider gutter
    update_scroll_ranges();
    viewport()->update();
    gutter_->update();
    emit text_edited();
}

// Builds the whole text in memory as one string.
QString text_view::toPlainText() const { return QString::fromStdString(store_.text()); }

std::uint64_t text_view::column_of(std::uint64_t pos) const {
    // Counts characters, not bytes, from the line's start, so a multi-byte UTF-8 character takes a
    // single column.
    return store_.characters(store_.line_start(store_.line_of(pos)), pos);
}

std::uint64_t text_view::position_at_column(std::uint64_t line, std::uint64_t column) const {
    return store_.advance(store_.line_start(line), column, store_.line_end(line));
}

std::uint64_t text_view::position_at(QPoint point) const {
    const auto row = static_cast<std::uint64_t>(std::max(0, point.y()) / line_height());
    const std::uint64_t line = std::min(top_line_ + row, store_.line_count() - 1);
    // Half a cell is added so that a click on a character's right half places the caret after it.
    // Example: with cell 8 and x = 13, (13 + 4) / 8 gives cell 2.
    const auto cells = static_cast<std::uint64_t>((std::max(0, point.x()) + cell_width() / 2) / cell_width());
    return position_at_column(line, left_column_ + cells);
}

void text_view::update_scroll_ranges() {
    const std::uint64_t lines = store_.line_count();
    // The last line may rest on the bottom row. Example: 100 lines with 30 visible give a top of
    // at most 70.
    const std::uint64_t max_top = lines > visible_lines() ? lines - visible_lines() : 0;
    // The extra column leaves room for the caret after the end of the longest line.
    const std::uint64_t columns = store_.longest_line() + 1;
    const std::uint64_t max_left = columns > visible_columns() ? columns - visible_columns() : 0;
    lines_per_step_ = steps_for(max_top);
    columns_per_step_ = steps_for(max_left);
    syncing_bars_ = true;
    verticalScrollBar()->setRange(0, static_cast<int>(max_top / lines_per_step_));
    verticalScrollBar()->setPageStep(static_cast<int>(std::min<std::uint64_t>(visible_lines(), INT_MAX)));
    horizontalScrollBar()->setRange(0, static_cast<int>(max_left / columns_per_step_));
    // The page step is in bar units and never below 1, even when the step is wider than the
    // screen.
    horizontalScrollBar()->setPageStep(static_cast<int>(std::max<std::uint64_t>(1, visible_columns() / columns_per_step_)));
    syncing_bars_ = false;
    // Clamps the current position to the new limits, for example after text is removed or the
    // window grows.
    scroll_to(std::min(top_line_, max_top), std::min(left_column_, max_left));
}

void text_view::scroll_to(std::uint64_t top_line, std::uint64_t left_column) {
    top_line_ = top_line;
    left_column_ = left_column;
    syncing_bars_ = true;
    // The bar shows the position divided by the step. The exact value stays in top_line_ because
    // the guard keeps the handler from rounding it.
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
    // Covers the partly shown cell at the right edge, with one cell to spare.
    const std::uint64_t columns = visible_columns() + 2;
    const std::uint64_t start = store_.line_start(line);
    const std::uint64_t end = store_.line_end(line);
    const std::uint64_t first = store_.advance(start, left_column_, end);  // the first character on screen
    // Columns from the left edge of the screen to pos, for a pos at or after first.
    const auto screen_column = [&](std::uint64_t pos) { return store_.characters(first, std::min(pos, end)); };
    const auto mark = [&](std::uint64_t from, std::uint64_t to, std::uint64_t extra, const QColor& colour) {
        // Ranges that end before the first character on screen lie off to the left.
        if (to < first) {
            return;
        }
        const std::uint64_t c0 = from <= first ? 0 : screen_column(from);
        // extra adds one cell past the line's end when the selection runs on past it, so the line
        // break shows as selected.
        const std::uint64_t c1 = std::min(columns, screen_column(to) + extra);
        if (c1 > c0) {
            painter.fillRect(QRect(pixels(c0, cw), y, pixels(c1 - c0, cw), lh), colour);
        }
    };

    const std::uint64_t last = store_.advance(first, columns, end);  // the last character on screen
    if (hits_ && !hits_->empty()) {
        // Finds the first hit that starts at or after the screen's first character, then steps
        // back one when the hit before reaches into the screen. Example: a hit at 8 of length 5
        // with first at 10 ends at 13 and is drawn.
        auto it = std::lower_bound(hits_->begin(), hits_->end(), first,
                                   [](const search_hit& h, std::uint64_t pos) { return h.pos < pos; });
        if (it != hits_->begin() && std::prev(it)->pos + std::prev(it)->length > first) {
            --it;
        }
        // Hits are in text order, so the loop stops at the first hit past the screen or past the
        // line's end.
        for (; it != hits_->end() && it->pos <= last && it->pos <= end; ++it) {
            mark(it->pos, it->pos + it->length, 0, hit_colour);
        }
    }
    // The selection is filled after the hits, so where they overlap the selection shows on top.
    const auto [from, to] = selection();
    if (from < to && from <= end && to > start) {
        mark(from, to, to > end ? 1 : 0, theme::button);
    }

    // Text is drawn from x = 0, so cell 0 holds column left_column_.
    draw_on_cells(painter, store_.text(first, std::min(end, last)), y + ascent, cw);
}

void text_view::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(theme::text);
    const int lh = line_height();
    const std::uint64_t first = top_line_;
    // The extra line paints the one partly shown at the bottom, clamped to the lines that exist.
    const std::uint64_t last = std::min(store_.line_count(), first + visible_lines() + 1);
    for (std::uint64_t line = first; line < last; ++line) {
        paint_line(painter, line, static_cast<int>(line - first) * lh);
    }
    // The caret is drawn only while the view has focus; the focus handlers below repaint when this
    // changes.
    if (hasFocus()) {
        const std::uint64_t line = store_.line_of(caret_);
        const std::uint64_t column = column_of(caret_);
        // Using <= allows the caret in the cell just past the last full one, which the two spare
        // painted columns cover.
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
    // The left viewport margin makes room for the gutter, which is placed in that margin at the
    // content area's left edge.
    setViewportMargins(offsets_shown_ ? width : 0, 0, 0, 0);
    gutter_->setGeometry(inside.left(), inside.top(), width, viewport()->height());
    gutter_->setVisible(offsets_shown_);
}

void text_view::set_offsets_shown(bool shown) {
    offsets_shown_ = shown;
    place_gutter();
    // The viewport's width changed, and with it the visible columns and the horizontal range.
    update_scroll_ranges();
}

void text_view::set_hits(std::shared_ptr<const std::vector<search_hit>> hits) {
    hits_ = std::move(hits);
    viewport()->update();
}

const std::vector<search_hit>& text_view::hits() const {
    // A static empty vector lets callers get a reference even when no hits are held.
    static const std::vector<search_hit> none;
    return hits_ ? *hits_ : none;
}

// Forward with a selection starts at from + 1, skipping the hit the selection sits on; otherwise
// it takes the first hit at or after the caret. Backward takes the last hit starting before from.
// Both wrap around. Example: hits at 5, 20 and 40 with 20..23 selected give 40 forward and 5 back.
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
    // The gutter's height and the scroll ranges follow the new viewport size.
    place_gutter();
    update_scroll_ranges();
}

void text_view::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // Repaints so the caret appears, or disappears on focus out.
    viewport()->update();
}

void text_view::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}
