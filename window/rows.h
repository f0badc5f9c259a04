#pragma once

#include <deque>
#include <functional>

#include <QAbstractListModel>
#include <QAbstractItemView>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QRect>
#include <QStyledItemDelegate>

#include "resource_record.h"

// The text a row shows for a record: location, type (upper case), size and status.
QString row_text(const vesmar::resource_record& record);
// The text the info line shows once a record is chosen.
QString selection_text(const vesmar::resource_record& record);
// White for a record stored as it should be, orange for a picture kept raw.
QColor row_text_colour(const vesmar::resource_record& record);
// Why a row's choose button is muted: its slot reaches past the end of its image.
QString cannot_replace_text();

// The records of one list, in posting order. A row costs one record. Records that arrive faster
// than the screen refreshes are gathered and shown together, within a frame of their arrival.
class record_list_model : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void append(vesmar::resource_record record);
    // Shows every record that has arrived now, without waiting for the next frame.
    void show_arrived();
    const vesmar::resource_record& record(int row) const { return records_[static_cast<std::size_t>(row)]; }
    // The row chosen for replacement, marked until another is chosen; -1 for none.
    void set_chosen(int row);
    int chosen() const { return chosen_; }

private:
    static constexpr int frame_ms = 16;
    // Every record that arrived; the first `shown_` are the rows the view knows. A deque never
    // moves its records as it grows, so arrivals cost no copying however many there are.
    std::deque<vesmar::resource_record> records_;
    int shown_ = 0;
    int chosen_ = -1;
};

// The text of the rows' context-menu entry that previews a find.
QString preview_entry_text();

// A list of finds that works by keys as well as by mouse: the current row moves with the arrow,
// page and Home/End keys, Enter or Return opens it and Space chooses it. A double click, F3,
// Ctrl+P or the context menu previews it.
// Every row has the same height and the width of the list, so where a row lies is a product:
// rows arriving cost the same whether a hundred or a million are shown already, and a repaint
// walks only the rows on screen.
class thumbnail_cache;

class record_list_view : public QAbstractItemView {
    Q_OBJECT
public:
    using row_command = std::function<void(int row)>;
    explicit record_list_view(QWidget* parent);
    void set_commands(row_command on_open, row_command on_choose);
    void set_preview_command(row_command on_preview) { on_preview_ = std::move(on_preview); }
    // Picture rows show thumbnails from cache, which stays the view's; none for a list of sounds.
    void show_thumbnails(thumbnail_cache* cache);
    thumbnail_cache* thumbnails() const { return thumbnails_; }

    record_list_model* records() const { return static_cast<record_list_model*>(model()); }
    void open_row(int row) const {
        if (on_open_) on_open_(row);
    }
    void choose_row(int row) const {
        if (on_choose_) on_choose_(row);
    }
    void preview_row(int row) const {
        if (on_preview_) on_preview_(row);
    }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Every row's text starts alike, so typing to jump to a row finds nothing, yet would walk all
    // of a million rows on each key.
    void keyboardSearch(const QString&) override {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

private:
    void ask_for_rows_ahead();
    // The rows from first to last, as the viewport shows them (may lie partly or wholly outside it).
    QRect rows_rect(int first, int last) const;

    thumbnail_cache* thumbnails_ = nullptr;
    row_command on_open_;
    row_command on_choose_;
    row_command on_preview_;
};

// Where the parts of a row lie within the row's rectangle.
struct row_layout {
    QRect frame;   // 2 px margin above and below
    QRect chosen_bar;  // the mark of the chosen row, along the frame's left edge
    QRect thumbnail;  // a picture row's thumbnail or type mark, at the start of the label area
    QRect label;   // 10 px margin left and right, after the thumbnail
    QRect choose;  // "החלף", 80 px, 5 px margin each side, left of the open button
    QRect open;    // "פתח", 50 px, 5 px margin each side, at the right edge

    // with_thumbnail: the row of a picture list, whose label makes room for a thumbnail.
    static row_layout within(const QRect& row, bool with_thumbnail = false);
    static constexpr int row_height = 40;
    static constexpr int button_height = 28;
    static constexpr QSize thumbnail_box{64, 32};
};

// Paints each row's label and its two buttons with the style's own push-button look, and turns
// clicks on the painted buttons into the view's commands.
class record_row_delegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit record_row_delegate(record_list_view* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class row_button { none, open, choose };
    row_button button_at(const QRect& row, const QPoint& pos) const;
    void draw_button(QPainter* painter, const QRect& rect, QPushButton* look, bool enabled, bool hovered,
                     bool pressed) const;
    void update_row(const QPersistentModelIndex& index) const;
    void draw_thumbnail(QPainter* painter, const QRect& box, const vesmar::resource_record& record) const;

    record_list_view* view_;
    // Hidden buttons that carry each painted button's look, so rows are drawn exactly like the
    // window's real buttons, style sheet included.
    QPushButton* open_look_;
    QPushButton* choose_look_;
    QPoint hover_pos_{-1, -1};
    QPersistentModelIndex hover_index_;
    QPersistentModelIndex pressed_index_;
    row_button pressed_button_ = row_button::none;
};
