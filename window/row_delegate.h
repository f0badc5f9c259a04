#pragma once

#include <QPersistentModelIndex>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>

#include "resource_record.h"
#include "row_model.h"

class record_list_view;

// Why a row's choose button is muted: its slot reaches past the end of its image.
QString cannot_replace_text();
// What a row's open and choose buttons say when the pointer rests on them.
QString open_button_tip();
QString choose_button_tip();
// What the window says when a row's file could not be opened: it is gone, or the desktop has no
// application for it.
QString cannot_open_text(const QString& path);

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
    // A stream's heading is set in this far from its image's, as the finds under it belong to both.
    static constexpr int stream_indent = 24;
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
    // An image's heading (indent 0), or a stream's set in by indent within it.
    void paint_heading(QPainter* painter, const QStyleOptionViewItem& option, const QString& text, bool folded,
                       const QColor& text_colour, int indent) const;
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
