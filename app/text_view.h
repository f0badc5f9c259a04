#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <QAbstractScrollArea>

#include "text_store.h"

// A plain-text view for texts of millions of lines: it keeps one compact store and draws only the
// lines on screen, so inserting a gigabyte image's text costs milliseconds, not a frozen window.
// No wrapping; the user can place the caret, select, copy, cut, paste and type.
class text_view : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit text_view(QWidget* parent = nullptr);

    // Puts text in front of everything the view holds; the caret and selection stay on their text.
    void insert_at_start(std::string text);
    QString toPlainText() const;
    const text_store& store() const { return store_; }

    QString selected_text() const;
    void select_all();
    void copy() const;
    void cut();
    void paste();

protected:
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
    int line_height() const;
    int cell_width() const;
    std::uint64_t first_visible_line() const;
    int visible_lines() const;
    std::uint64_t column_of(std::uint64_t pos) const;
    std::uint64_t position_at_column(std::uint64_t line, std::uint64_t column) const;
    std::uint64_t position_at(QPoint point) const;
    std::pair<std::uint64_t, std::uint64_t> selection() const;
    std::uint64_t next_char(std::uint64_t pos) const;
    std::uint64_t previous_char(std::uint64_t pos) const;
    std::uint64_t vertical_move(int lines) const;

    bool handle_movement(QKeyEvent* event);
    void move_caret(std::uint64_t pos, bool keep_anchor, bool keep_column = false);
    void replace_selection(std::string_view bytes);
    void update_scroll_ranges();
    void ensure_caret_visible();
    void paint_line(QPainter& painter, std::uint64_t line, int y) const;

    text_store store_;
    std::uint64_t caret_ = 0;
    std::uint64_t anchor_ = 0;
    std::uint64_t preferred_column_ = 0;
};
