#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>

#include "text_search.h"
#include "text_store.h"
#include "text_undo.h"

// A plain-text view for texts of millions of lines and lines of any length: it keeps one compact
// store, draws only the characters on screen and scrolls by lines and columns, all in 64-bit
// positions. No wrapping; every character, control bytes and tabs included, takes one cell. The
// user can place the caret, select, copy, cut, paste, type, undo and redo; a gutter can show where
// each line sits in the image. What it draws and where (cells, scrolling, painting, the gutter,
// the hits) is in text_view.cpp; the caret, the selection and the edits by keys and mouse are in
// text_view_editing.cpp.
class offsets_gutter;

class text_view : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit text_view(QWidget* parent = nullptr);

    // Puts text in front of everything the view holds; the caret and selection stay on their text.
    void insert_at_start(std::string text);
    // The same with a block built elsewhere (off the UI thread): linking it in costs next to nothing.
    void insert_block(std::shared_ptr<const text_block> block);
    // Takes out every stretch of text that came from one of blocks, as when the image they were
    // harvested from is closed; the undo history is forgotten, as it may hold them.
    void remove_text_of(const std::vector<const text_block*>& blocks);
    // Empties the view, its history with it.
    void clear();
    // Names the section of text that block brings, as a hit or a line in it is said to be in.
    void name_section(const text_block* block, const QString& name);
    // The name of the section the byte at pos came from; empty when it was typed or has none.
    QString section_at(std::uint64_t pos) const;
    std::uint64_t caret() const { return caret_; }
    QString toPlainText() const;
    const text_store& store() const { return store_; }

    QString selected_text() const;
    std::pair<std::uint64_t, std::uint64_t> selection() const;
    void select(std::uint64_t from, std::uint64_t to);
    void select_all();
    void copy() const;
    void cut();
    void paste();
    void undo();
    void redo();

    void set_offsets_shown(bool shown);
    bool offsets_shown() const { return offsets_shown_; }
    // Line numbers count from 1, as the user sees them.
    void go_to_line(std::uint64_t number);
    bool go_to_offset(std::uint64_t offset);

    int line_height() const;
    int cell_width() const;
    std::uint64_t top_line() const { return top_line_; }
    std::uint64_t visible_lines() const;

    // Marks every hit; they must be in text order and stay valid until the text changes.
    void set_hits(std::shared_ptr<const std::vector<search_hit>> hits);
    const std::vector<search_hit>& hits() const;
    // The hit at or after the caret (or before it, going back), wrapping round; none when no hits.
    std::optional<std::size_t> hit_near_caret(bool forward) const;

signals:
    void text_edited();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Tab types a tab, as in any text editor, instead of moving the focus on.
    bool focusNextPrevChild(bool) override { return false; }

private:
    std::uint64_t visible_columns() const;
    std::uint64_t column_of(std::uint64_t pos) const;
    std::uint64_t position_at_column(std::uint64_t line, std::uint64_t column) const;
    std::uint64_t position_at(QPoint point) const;
    std::uint64_t next_char(std::uint64_t pos) const;
    std::uint64_t previous_char(std::uint64_t pos) const;
    std::uint64_t vertical_move(std::int64_t lines) const;

    bool handle_movement(QKeyEvent* event);
    void move_caret(std::uint64_t pos, bool keep_anchor, bool keep_column = false);
    void replace_selection(std::string_view bytes, bool typed = false);
    void after_edit();
    void update_scroll_ranges();
    void scroll_to(std::uint64_t top_line, std::uint64_t left_column);
    void ensure_caret_visible();
    void fit_font_to_cells();
    void paint_line(QPainter& painter, std::uint64_t line, int y) const;
    void place_gutter();

    text_store store_;
    text_undo undo_;
    std::uint64_t caret_ = 0;
    std::uint64_t anchor_ = 0;
    std::uint64_t preferred_column_ = 0;
    std::uint64_t top_line_ = 0;
    std::uint64_t left_column_ = 0;
    // The scroll bars count in units of this many lines or columns, so their int range never ends
    // before the text does.
    std::uint64_t lines_per_step_ = 1;
    std::uint64_t columns_per_step_ = 1;
    bool syncing_bars_ = false;
    bool offsets_shown_ = false;
    offsets_gutter* gutter_ = nullptr;
    std::shared_ptr<const std::vector<search_hit>> hits_;
    std::vector<std::pair<const text_block*, QString>> sections_;
};
