/*
 * Paints each row of a record_list_view and turns mouse input on it into actions. Heading rows,
 * for streams and images, are drawn as rounded bars with a fold mark; record rows get a frame, an
 * optional thumbnail, a text label and two buttons painted from hidden QPushButtons so they follow
 * the style. row_layout::within gives the geometry that painting, hit testing and tooltips all
 * use, so they agree on where each button lies. Hover is tracked through an event filter on the
 * viewport and presses through editorEvent, a finished click calls the view's open_row or
 * choose_row, and both repaint only the rows they touch.
 */
#include "row_delegate.h"

#include <QFileInfo>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>

#include "row_model.h"
#include "row_view.h"
#include "theme.h"
#include "thumbnail_cache.h"

using vesmar::resource_record;

namespace {

// Never shown; parented to the view so it takes the view's style and any style sheet matched by
// its object name, it serves only as the model draw_button paints from.
QPushButton* hidden_button(QAbstractItemView* view, const QString& text, const char* name) {
    auto* button = new QPushButton(text, view);
    button->setObjectName(name);
    button->hide();
    return button;
}

// One line in the direction of its first strong letter, so a row that starts in Hebrew reads right
// to left as a right-to-left label would show it, yet starts at the left edge of rect.
void draw_in_natural_direction(QPainter* painter, const QRect& rect, const QString& text) {
    const Qt::TextFlag direction = text.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    // Elided to rect's width first, so a long line ends in an ellipsis rather than spilling;
    // AlignAbsolute makes AlignLeft mean the left edge even in a right-to-left layout.
    const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width());
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter | Qt::TextSingleLine | direction,
                      shown);
}

// The focus frame's width; wide enough to be seen at a glance on the dark rows.
constexpr qreal focus_frame_width = 2.0;

}  // namespace

QString cannot_replace_text() {
    return QStringLiteral("לא ניתן להחליף פריט זה: המקום שלו חורג מסוף הקובץ");
}

QString open_button_tip() { return QStringLiteral("פתח את הקובץ שחולץ בתוכנת ברירת המחדל (Enter)"); }

QString choose_button_tip() { return QStringLiteral("בחר פריט זה להחלפה (רווח)"); }

// The message depends on whether the file is still there: present means no program opened it, gone
// means it was removed.
QString cannot_open_text(const QString& path) {
    const QFileInfo file(path);
    return file.exists() ? QStringLiteral("לא נמצאה תוכנה שפותחת את הקובץ ") + file.fileName()
                         : QStringLiteral("הקובץ ") + file.fileName() + QStringLiteral(" כבר לא קיים");
}

// For a row 400 pixels wide from x 0: open spans 345..394, 5 pixels in from the frame's right;
// choose spans 255..334, 10 pixels before open; without a thumbnail the label runs from 10 and is
// 255-15-10 = 230 wide.
row_layout row_layout::within(const QRect& row, bool with_thumbnail) {
    row_layout l;
    l.frame = row.adjusted(0, 2, 0, -2);
    l.chosen_bar = QRect(l.frame.left() + 3, l.frame.top() + 4, 4, l.frame.height() - 8);
    // Both buttons are centred vertically in the frame.
    const int button_top = l.frame.top() + (l.frame.height() - button_height) / 2;
    l.open = QRect(l.frame.right() - 5 - 50 + 1, button_top, 50, button_height);
    l.choose = QRect(l.open.left() - 5 - 5 - 80, button_top, 80, button_height);
    int label_left = l.frame.left() + 10;
    if (with_thumbnail) {
        l.thumbnail = QRect(QPoint(label_left, l.frame.top() + (l.frame.height() - thumbnail_box.height()) / 2),
                            thumbnail_box);
        label_left = l.thumbnail.right() + 1 + 10;
    }
    l.label = QRect(label_left, l.frame.top(), l.choose.left() - 5 - 10 - label_left, l.frame.height());
    return l;
}

record_row_delegate::record_row_delegate(record_list_view* view)
    : QStyledItemDelegate(view),
      view_(view),
      open_look_(hidden_button(view, QStringLiteral("פתח"), "row_open")),
      choose_look_(hidden_button(view, QStringLiteral("החלף"), "row_choose")) {
    // Mouse tracking sends MouseMove with no button pressed, which the viewport filter needs for
    // hover.
    view_->setMouseTracking(true);
    view_->viewport()->installEventFilter(this);
}

QSize record_row_delegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every row has the same height and the full width offered.
    return {option.rect.width(), row_layout::row_height};
}

record_row_delegate::row_button record_row_delegate::button_at(const QRect& row, const QPoint& pos) const {
    // Button places don't depend on with_thumbnail, so the layout's default serves for hit
    // testing.
    const row_layout l = row_layout::within(row);
    if (l.open.contains(pos)) {
        return row_button::open;
    }
    if (l.choose.contains(pos)) {
        return row_button::choose;
    }
    return row_button::none;
}

void record_row_delegate::draw_button(QPainter* painter, const QRect& rect, QPushButton* look, bool enabled,
                                      bool hovered, bool pressed) const {
    // Polished first so the button's style sheet is applied before initFrom copies its palette,
    // font and direction.
    look->ensurePolished();
    QStyleOptionButton button;
    button.initFrom(look);
    button.rect = rect;
    button.text = look->text();
    button.state = pressed ? QStyle::State_Sunken : QStyle::State_Raised;
    if (enabled) {
        button.state |= QStyle::State_Enabled;
    } else {
        // A disabled button gets no State_Enabled, the disabled colours and never the hover look.
        button.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    if (hovered && enabled) {
        button.state |= QStyle::State_MouseOver;
    }
    look->style()->drawControl(QStyle::CE_PushButton, &button, painter, look);
}

void record_row_delegate::paint_heading(QPainter* painter, const QStyleOptionViewItem& option, const QString& text,
                                        bool folded, const QColor& text_colour, int indent) const {
    const row_layout l = row_layout::within(option.rect);
    const QRect frame = l.frame.adjusted(indent, 0, 0, 0);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // Image headings, not indented, take the hover colour; stream headings, moved right by
    // stream_indent, take their own.
    painter->setBrush(indent == 0 ? theme::button_hover : theme::stream_heading);
    painter->drawRoundedRect(frame, 6, 6);
    if (option.state & QStyle::State_HasFocus) {
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(theme::focus, focus_frame_width));
        // Half the pen's width in from each side keeps the 2-pixel stroke inside the frame: an
        // inset of 1.
        const qreal inset = focus_frame_width / 2;
        painter->drawRoundedRect(QRectF(frame).adjusted(inset, inset, -inset, -inset), 6, 6);
    }
    // The fold mark points down at the finds below it, or right while they are folded away.
    const QRect mark(frame.left() + 10, frame.top(), 16, frame.height());
    painter->setPen(theme::text);
    QFont heading_font = option.font;
    heading_font.setBold(true);
    painter->setFont(heading_font);
    painter->drawText(mark, Qt::AlignCenter, folded ? QStringLiteral("▸") : QStringLiteral("▾"));
    painter->setPen(text_colour);
    // The label runs from 6 pixels after the mark to 10 before the frame's right edge.
    const QRect label(mark.right() + 1 + 6, frame.top(), frame.right() - 10 - mark.right() - 6, frame.height());
    draw_in_natural_direction(painter, label, text);
    painter->restore();
}

void record_row_delegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const record_list_model*>(index.model());
    // Stream headings are tested before image headings; a record is a row that is neither.
    if (model->is_stream_heading(index.row())) {
        const stream_heading heading = model->stream_of(index.row());
        paint_heading(painter, option, stream_heading_text(heading), heading.folded, theme::text,
                      row_layout::stream_indent);
        return;
    }
    if (model->is_heading(index.row())) {
        const image_heading heading = model->heading(index.row());
        paint_heading(painter, option, heading_text(heading), heading.folded,
                      heading.state == image_state::failed      ? theme::error
                      : heading.state == image_state::cancelled ? theme::orange
                                                                : theme::text,
                      0);
        return;
    }
    const resource_record& record = model->record(index.row());
    // The thumbnail slot exists only while the view has a thumbnail cache; without one the label
    // starts at the frame's left.
    const row_layout l = row_layout::within(option.rect, view_->thumbnails() != nullptr);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(theme::frame.lighter(118));
    painter->drawRoundedRect(l.frame, 6, 6);

    if (model->is_chosen(index.row())) {
        painter->setBrush(theme::choose_button);
        painter->drawRoundedRect(l.chosen_bar, 2, 2);
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(theme::focus, focus_frame_width));
        const qreal inset = focus_frame_width / 2;
        painter->drawRoundedRect(QRectF(l.frame).adjusted(inset, inset, -inset, -inset), 6, 6);
    }

    if (view_->thumbnails() != nullptr) {
        draw_thumbnail(painter, l.thumbnail, record);
    }
    painter->setPen(row_text_colour(record));
    painter->setFont(option.font);
    draw_in_natural_direction(painter, l.label, row_text(record));
    painter->restore();

    // Buttons are drawn after restore with the style's own painter state; hover lights a button
    // only on the row under the mouse, and the sunken look shows only on the pressed row and
    // button.
    const bool hovered_row = hover_index_ == index;
    const row_button hovered = hovered_row ? button_at(option.rect, hover_pos_) : row_button::none;
    const bool pressed_row = pressed_index_ == index;
    // Replacing needs the record to fit in its image; opening needs a non-empty path.
    draw_button(painter, l.choose, choose_look_, record.fits_in_image(), hovered == row_button::choose,
                pressed_row && pressed_button_ == row_button::choose);
    draw_button(painter, l.open, open_look_, !record.path.empty(), hovered == row_button::open,
                pressed_row && pressed_button_ == row_button::open);
}

void record_row_delegate::draw_thumbnail(QPainter* painter, const QRect& box, const resource_record& record) const {
    bool failed = false;
    // Only valid records ask the cache, which may set failed.
    const QImage thumbnail =
        record.status == vesmar::status_valid ? view_->thumbnails()->thumbnail(record.path, &failed) : QImage();
    // A ready thumbnail is centred, since it can be smaller than the box on either side.
    if (!thumbnail.isNull()) {
        const QRect placed(box.left() + (box.width() - thumbnail.width()) / 2,
                           box.top() + (box.height() - thumbnail.height()) / 2, thumbnail.width(), thumbnail.height());
        painter->drawImage(placed, thumbnail);
        return;
    }
    if (record.status == vesmar::status_valid && !failed) {
        // Waiting for its thumbnail: a quiet placeholder of the same size.
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme::frame.lighter(140));
        painter->drawRoundedRect(box, 4, 4);
        return;
    }
    // A raw picture, or one whose file is gone: its type, plainly.
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(row_text_colour(record), 1));
    painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    QFont mark_font = painter->font();
    mark_font.setPixelSize(11);
    mark_font.setBold(true);
    painter->setFont(mark_font);
    // The mark is the extension in capitals, in the row's text colour.
    painter->drawText(box, Qt::AlignCenter, QString::fromStdString(record.ext).toUpper());
}

void record_row_delegate::update_row(const QPersistentModelIndex& index) const {
    // An invalid index, as when the mouse is over empty space below the last row, repaints
    // nothing.
    if (index.isValid()) {
        view_->viewport()->update(view_->visualRect(index));
    }
}

bool record_row_delegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            // Every move repaints the hovered row, since the button under the mouse can change
            // within it; a row left behind is repainted too so it loses its hover look.
            hover_pos_ = static_cast<QMouseEvent*>(event)->position().toPoint();
            const QPersistentModelIndex now(view_->indexAt(hover_pos_));
            if (now != hover_index_) {
                update_row(hover_index_);
            }
            hover_index_ = now;
            update_row(hover_index_);
        } else if (event->type() == QEvent::Leave) {
            update_row(hover_index_);
            hover_index_ = QPersistentModelIndex();
            // A point outside every row, so no button stays lit.
            hover_pos_ = {-1, -1};
        }
    }
    // Events are never eaten here; the filter only watches.
    return QStyledItemDelegate::eventFilter(watched, event);
}

bool record_row_delegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    // Only presses, releases and double-clicks are handled below; everything else goes to the
    // base.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
        event->type() != QEvent::MouseButtonDblClick) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        // Other buttons are left to the view.
        return false;
    }
    if (view_->records()->is_heading(index.row())) {
        // A click anywhere on a heading folds or unfolds its image's finds.
        if (event->type() == QEvent::MouseButtonRelease) {
            view_->toggle_fold(index.row());
        }
        // Press and double-click on a heading are consumed too; the fold happens only on release.
        return true;
    }
    const row_button button = button_at(option.rect, mouse->position().toPoint());
    if (event->type() != QEvent::MouseButtonRelease) {
        // A double-click counts as a press: both record which row and button are down and repaint
        // the row sunken. Returning true only over a button lets a press elsewhere reach the view.
        pressed_index_ = QPersistentModelIndex(index);
        pressed_button_ = button;
        update_row(pressed_index_);
        return button != row_button::none;
    }
    // A click needs press and release on the same button of the same row: pressing choose and
    // releasing over open does nothing.
    const bool clicked = button != row_button::none && pressed_index_ == index && pressed_button_ == button;
    // The pressed row is repainted to lose its sunken look before the state is cleared.
    update_row(pressed_index_);
    pressed_index_ = QPersistentModelIndex();
    pressed_button_ = row_button::none;
    if (clicked) {
        button == row_button::open ? view_->open_row(index.row()) : view_->choose_row(index.row());
    }
    return clicked;
}

bool record_row_delegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    // Headings and other help events keep the base behaviour.
    if (event->type() != QEvent::ToolTip || !index.isValid() || view_->records()->is_heading(index.row())) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const row_layout layout = row_layout::within(option.rect, view_->thumbnails() != nullptr);
    switch (button_at(option.rect, event->pos())) {
    case row_button::open:
        // Passing the button's rect hides the tip once the mouse leaves the button.
        QToolTip::showText(event->globalPos(), open_button_tip(), view->viewport(), layout.open);
        return true;
    case row_button::choose:
        // A choose button that can't replace explains why instead of giving its usual tip.
        QToolTip::showText(event->globalPos(),
                           view_->records()->record(index.row()).fits_in_image() ? choose_button_tip()
                                                                                 : cannot_replace_text(),
                           view->viewport(), layout.choose);
        return true;
    case row_button::none:
        break;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
