/*
 * Implements selection, clipboard, undo and redo, caret movement and keyboard and mouse editing
 * for text_view, working on the byte store store_. The selection is the span between anchor_ and
 * caret_, put in ascending order by selection(). Every edit goes through store_ (replace or
 * splice), records the removed and inserted pieces in undo_, leaves an empty selection after the
 * new bytes, and then calls after_edit to refresh everything that depends on the text. Caret moves
 * go through move_caret, which clamps to the store size and keeps preferred_column_ for up and
 * down moves.
 */
#include "text_view.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include "offsets_gutter.h"
#include "text_clipboard.h"

namespace {

// A byte is part of a word when it is an ASCII letter or digit, an underscore, or any byte at or
// above 0x80. Every byte of a multi-byte UTF-8 character therefore counts, so a double-click takes
// non-ASCII words whole. Casting to unsigned char first keeps std::isalnum's argument in range for
// those high bytes.
bool is_word_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return std::isalnum(b) || b == '_' || b >= 0x80;
}

}  // namespace

// Ordered whichever side the caret is on: caret 3 with anchor 10 gives {3, 10}. When caret equals
// anchor the span is empty.
std::pair<std::uint64_t, std::uint64_t> text_view::selection() const {
    return {std::min(caret_, anchor_), std::max(caret_, anchor_)};
}

QString text_view::selected_text() const {
    const auto [from, to] = selection();
    return QString::fromStdString(store_.text(from, to));
}

void text_view::select(std::uint64_t from, std::uint64_t to) {
    // Clamped here because move_caret clamps only the caret; keep_anchor=true then leaves this
    // anchor in place while the caret goes to `to`.
    anchor_ = std::min(from, store_.size());
    move_caret(to, true);
}

void text_view::select_all() {
    // Sets caret_ directly rather than through move_caret, so the view neither scrolls nor changes
    // preferred_column_.
    anchor_ = 0;
    caret_ = store_.size();
    viewport()->update();
}

void text_view::copy() const {
    const auto [from, to] = selection();
    // An empty selection leaves the clipboard as it was. Otherwise the clipboard takes ownership
    // of the new mime object, which carries store_'s pieces rather than one flattened string.
    if (from < to) {
        QApplication::clipboard()->setMimeData(new text_clipboard_data(store_.pieces(from, to)));
    }
}

void text_view::cut() {
    // Copy must come first, because the bytes are gone once replace_selection runs. With nothing
    // selected, replace_selection returns at once and nothing is removed.
    copy();
    replace_selection({});
}

void text_view::paste() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // The cast succeeds only when the clipboard holds a text_clipboard_data object, the kind that
    // copy puts there.
    if (const auto* own = qobject_cast<const text_clipboard_data*>(data)) {
        // Our own copy goes back in as the pieces it is, however large.
        const auto [from, to] = selection();
        // splice swaps [from, to) for the copied pieces and returns what it took out, which undo_
        // needs to restore it.
        text_pieces removed = store_.splice(from, to, own->pieces());
        const std::uint64_t added = total_size(own->pieces());
        undo_.record({from, std::move(removed), own->pieces(), false});
        // The caret lands after the pasted bytes with an empty selection: from 5 and 100 added
        // bytes give caret 105.
        caret_ = anchor_ = from + added;
        after_edit();
        return;
    }
    // Any other clipboard content is taken as plain text, encoded as UTF-8, and goes through the
    // ordinary replace path.
    const QByteArray bytes = QApplication::clipboard()->text().toUtf8();
    replace_selection(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void text_view::undo() {
    // With nothing to undo, the optional is empty and caret and selection stay. Otherwise the
    // returned range becomes the selection, from first to second.
    if (const auto range = undo_.undo(store_)) {
        anchor_ = range->first;
        caret_ = range->second;
        after_edit();
    }
}

void text_view::redo() {
    if (const auto range = undo_.redo(store_)) {
        // Unlike undo, redo leaves an empty selection at the end of the returned range.
        anchor_ = caret_ = range->second;
        after_edit();
    }
}

// Steps past the byte at pos and then over every byte is_continuation accepts, so the result is
// the next character start. At or past the end it returns size(), never more.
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

// Steps back one byte and then back over bytes is_continuation accepts, stopping at 0.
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

// keep_anchor extends the selection instead of collapsing it. keep_column is set only by vertical
// moves, so a run of up and down moves keeps the column it started from.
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
    // Nothing selected and nothing to insert means no change and no empty undo step.
    if (from == to && bytes.empty()) {
        return;
    }
    auto [removed, inserted] = store_.replace(from, to, bytes);
    undo_.record({from, std::move(removed), std::move(inserted), typed});
    // The caret goes after the inserted bytes: replacing 4..9 with "ab" puts caret and anchor at
    // 6.
    caret_ = anchor_ = from + bytes.size();
    after_edit();
}

void text_view::after_edit() {
    hits_.reset();  // their places are stale; a running search brings new ones
    // After the edit, the caret's column becomes the one that vertical moves keep.
    preferred_column_ = column_of(caret_);
    // The ranges are updated before ensure_caret_visible, because the edit may have changed the
    // length they must cover. text_edited is emitted last, once the view is consistent.
    update_scroll_ranges();
    ensure_caret_visible();
    viewport()->update();
    gutter_->update();
    emit text_edited();
}

void text_view::go_to_line(std::uint64_t number) {
    // Line numbers count from 1. Both 0 and 1 go to the first line, and a number past the end goes
    // to the last: 1000 in a 10-line store gives index 9.
    const std::uint64_t line = std::min(number == 0 ? 0 : number - 1, store_.line_count() - 1);
    move_caret(store_.line_start(line), false);
}

bool text_view::go_to_offset(std::uint64_t offset) {
    // line_at_origin maps an offset in store_.origin's numbering to a line. When no line holds it,
    // the caret stays and false is returned.
    const std::optional<std::uint64_t> line = store_.line_at_origin(offset);
    if (!line) {
        return false;
    }
    const std::uint64_t start = store_.line_start(*line);
    const std::uint64_t origin = store_.origin(start);
    const std::uint64_t end = store_.line_end(*line);
    // When the offset falls inside the line's span, the caret goes to that byte, otherwise to the
    // line start. A line stored at 40 with origin 1000 and length 20, given offset 1005, puts the
    // caret at 45. Testing offset >= origin first keeps the unsigned subtraction from wrapping.
    move_caret(offset >= origin && offset - origin <= end - start ? start + (offset - origin) : start, false);
    return true;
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
    // The first row whose move or select key matches wins. A select key keeps the anchor and
    // extends the selection, and the vertical flag keeps preferred_column_. False lets
    // keyPressEvent try its other keys.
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
    // Besides the platform Redo keys, Ctrl+Y and Ctrl+Shift+Z are both accepted. Redo is tested
    // before Undo, so a combination that matches both goes to redo.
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
        // With no selection, the anchor steps one character back, so replace_selection deletes
        // that character. At position 0 the span stays empty and nothing happens.
        if (caret_ == anchor_) {
            anchor_ = previous_char(caret_);
        }
        replace_selection({});
    } else if (event->matches(QKeySequence::Delete)) {
        // Delete does the same forward. At the end, next_char returns size() and nothing is
        // removed.
        if (caret_ == anchor_) {
            anchor_ = next_char(caret_);
        }
        replace_selection({});
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return and Enter insert a line break with typed false. Tab and printable text pass typed
        // true.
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
        // Shift-click extends the selection from the current anchor; a plain click collapses it at
        // the clicked position.
        move_caret(position_at(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    }
}

void text_view::mouseMoveEvent(QMouseEvent* event) {
    // Dragging with the left button held keeps the anchor from the press, so the selection follows
    // the pointer.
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
    // The word grows left and right over word bytes without crossing the line's start or end. A
    // click on a non-word byte leaves an empty selection at the click.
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
    // Undo and redo are enabled from undo_'s state, and copy and cut only with a selection. Paste
    // is always offered. exec runs the menu modally while it lives on the stack.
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
