/*
 * Builds the text and colour of a find's row, keeps finds in a flat model that reveals new ones in
 * batches, and draws each row through a delegate. The model buffers every appended record, and one
 * timer per batch inserts all records not yet shown at once, so the view grows by one insertion
 * per batch rather than one per find. The view places row n at n times row_layout::row_height,
 * paints only the rows in the damaged area, and asks record_row_delegate to paint each of them.
 * The delegate lays a row out with row_layout::within, paints its frame, chosen bar, focus frame,
 * optional thumbnail and label, then draws two push buttons styled after hidden QPushButtons.
 * Mouse presses and releases on those buttons become open_row or choose_row calls on the view.
 */
#include "rows.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolTip>

#include "theme.h"
#include "thumbnail_cache.h"

using vesmar::resource_record;

namespace {

QString number(std::uint64_t n) { return QString::number(n); }

QString utf8(const std::string& text) { return QString::fromStdString(text); }

// The button is never shown. It only lends its text, palette and style to the buttons that
// draw_button paints in every row.
QPushButton* hidden_button(QAbstractItemView* view, const QString& text, const char* name) {
    auto* button = new QPushButton(text, view);
    button->setObjectName(name);
    button->hide();
    return button;
}

// One line in the direction of its first strong letter, so a row that starts in Hebrew reads right
// to left as a right-to-left label would show it, yet starts at the left edge of rect.
void draw_in_natural_direction(QPainter* painter, const QRect& rect, const QString& text) {
    // The text is elided to the rect's width before drawing. AlignAbsolute makes AlignLeft mean
    // the left edge even when the widget's layout direction is right to left.
    const Qt::TextFlag direction = text.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width());
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter | Qt::TextSingleLine | direction,
                      shown);
}

// The focus frame's width; wide enough to be seen at a glance on the dark rows.
constexpr qreal focus_frame_width = 2.0;

}  // namespace

// Fields are joined by " | ": offset and size in decimal, the extension upper-cased, and the
// status as stored. Both the model's display text and the delegate's label use this.
QString row_text(const resource_record& record) {
    return QStringLiteral("מיקום: ") + number(record.offset) + QStringLiteral(" | סוג: ") + utf8(record.ext).toUpper() +
           QStringLiteral(" | גודל: ") + number(record.size) + QStringLiteral(" | סטטוס: ") + utf8(record.status);
}

QString selection_text(const resource_record& record) {
    return QStringLiteral("נבחר: ") + utf8(record.ext) + QStringLiteral(" (מיקום ") + number(record.offset) + ")";
}

// Finds whose status is status_valid are white and all others orange. The delegate uses the same
// colour for the label and for the thumbnail's outline.
QColor row_text_colour(const resource_record& record) {
    return record.status == vesmar::status_valid ? theme::white : theme::orange;
}

QString cannot_replace_text() {
    return QStringLiteral("לא ניתן להחליף פריט זה: המקום שלו חורג מסוף הקובץ");
}

QString preview_entry_text() { return QStringLiteral("תצוגה מקדימה"); }

// A flat list: only the invisible root has children, and it has only the shown_ rows, not every
// record appended so far.
int record_list_model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

// Rows at or past rowCount() give no data. Only text and colour are answered, because the delegate
// paints everything else itself.
QVariant record_list_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const resource_record& r = record(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row_text(r);
    case Qt::ForegroundRole:
        return row_text_colour(r);
    default:
        return {};
    }
}

// A timer is scheduled only when every record so far is shown, which happens on the first append
// of a batch. With 100 shown and five appended before the timer fires, one timer runs and
// show_arrived inserts rows 100 to 104 in a single insertion.
void record_list_model::append(resource_record record) {
    if (static_cast<int>(records_.size()) == shown_) {
        QTimer::singleShot(frame_ms, this, &record_list_model::show_arrived);
    }
    records_.push_back(std::move(record));
}

// Both the previous and the new chosen row are repainted, each only if it is currently shown. A
// row outside the shown range, such as -1, matches no painted row, so no bar is drawn.
void record_list_model::set_chosen(int row) {
    const int before = std::exchange(chosen_, row);
    for (const int changed : {before, row}) {
        if (changed >= 0 && changed < rowCount()) {
            emit dataChanged(index(changed), index(changed));
        }
    }
}

// Returns early when everything is already shown. shown_ changes between beginInsertRows and
// endInsertRows, so the view reads the new count when it handles rowsInserted.
void record_list_model::show_arrived() {
    const int all = static_cast<int>(records_.size());
    if (all == shown_) {
        return;
    }
    beginInsertRows({}, shown_, all - 1);
    shown_ = all;
    endInsertRows();
}

// Worked example for a row from x 0 to 399 with no thumbnail. The frame keeps x 0 to 399 and loses
// 2 pixels at top and bottom. open spans x 345 to 394, and choose spans x 255 to 334. The label
// starts at x 10 with width 255 - 15 - 10 = 230. The buttons' places never depend on
// with_thumbnail; only the label's start moves past the thumbnail box and a 10-pixel gap.
row_layout row_layout::within(const QRect& row, bool with_thumbnail) {
    row_layout l;
    l.frame = row.adjusted(0, 2, 0, -2);
    // The chosen bar is 4 pixels wide, 3 pixels in from the frame's left, and inset 4 pixels at
    // top and bottom.
    l.chosen_bar = QRect(l.frame.left() + 3, l.frame.top() + 4, 4, l.frame.height() - 8);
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

record_list_view::record_list_view(QWidget* parent) : QAbstractItemView(parent) {
    // First, so that every setting below already finds the rows' model.
    setModel(new record_list_model(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    // A scroll bar that is always there keeps the rows' width, and their buttons' places, still
    // while the first screenful of rows arrives.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The delegate adds its hidden look buttons to the view and installs an event filter on the
    // viewport.
    setItemDelegate(new record_row_delegate(this));
    // Here a double click previews any row, because this preview_row has no heading rule.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) { preview_row(index.row()); });
}

// Top and height are computed in 64 bits and clamped to 2^30 each, so the QRect's edges fit in an
// int even for rows far down a long list.
QRect record_list_view::rows_rect(int first, int last) const {
    const qint64 top = qint64{first} * row_layout::row_height - verticalOffset();
    const qint64 height = qint64{last - first + 1} * row_layout::row_height;
    // Rows far off screen are clamped to a rectangle just as far off, which still misses the viewport.
    const qint64 far = qint64{1} << 30;
    return QRect(0, static_cast<int>(std::clamp(top, -far, far)), viewport()->width(),
                 static_cast<int>(std::min(height, far)));
}

QRect record_list_view::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model()) {
        return {};
    }
    return rows_rect(index.row(), index.row());
}

int record_list_view::verticalOffset() const { return verticalScrollBar()->value(); }

// A point maps to a row by division alone: the scrolled y over the row height. Points beside the
// viewport or past the last row give an invalid index.
QModelIndex record_list_view::indexAt(const QPoint& point) const {
    if (point.x() < 0 || point.x() >= viewport()->width()) {
        return {};
    }
    const qint64 y = qint64{point.y()} + verticalOffset();
    if (y < 0 || y / row_layout::row_height >= model()->rowCount()) {
        return {};
    }
    return model()->index(static_cast<int>(y / row_layout::row_height), 0);
}

// EnsureVisible moves the list only when the row is cut off at the top or the bottom. The new
// offset never goes below zero.
void record_list_view::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) {
        return;
    }
    const qint64 top = qint64{index.row()} * row_layout::row_height - verticalOffset();
    const qint64 bottom = top + row_layout::row_height - 1;
    const int height = viewport()->height();
    // The shifts a tree view of such rows makes, to the pixel, so a row brought into sight by a
    // key lands where it always has.
    const bool above = top < 0 || height < row_layout::row_height;
    const bool below = bottom > height - 1 && row_layout::row_height < height;
    qint64 shift = 0;
    if (hint == PositionAtTop || (hint == EnsureVisible && above)) {
        shift = top;
    } else if (hint == PositionAtBottom || (hint == EnsureVisible && below)) {
        shift = bottom - height;
    } else if (hint == PositionAtCenter) {
        shift = top - (height - row_layout::row_height) / 2;
    }
    verticalScrollBar()->setValue(
        static_cast<int>(std::clamp<qint64>(verticalOffset() + shift, 0, std::numeric_limits<int>::max())));
}

// Paging moves by one viewport's height of pixels, counted from the current row's top and
// converted back into a row, then clamped into the list.
QModelIndex record_list_view::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = model()->rowCount();
    const QModelIndex current = currentIndex();
    if (rows == 0) {
        return {};
    }
    if (!current.isValid()) {
        return model()->index(0, 0);
    }
    // A page key moves to the row a viewport's height above or below the current row's top,
    // as a tree view does.
    const int height = viewport()->height();
    int row = current.row();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp: {
        const qint64 y = qint64{row} * row_layout::row_height - height;
        row = y < 0 ? 0 : static_cast<int>(y / row_layout::row_height);
        break;
    }
    case MovePageDown:
        row = static_cast<int>(std::min<qint64>(rows - 1, (qint64{row} * row_layout::row_height + height) / row_layout::row_height));
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    return model()->index(std::clamp(row, 0, rows - 1), 0);
}

// Rectangles above or below all the rows give an empty range, and the command is applied all the
// same.
void record_list_view::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const int rows = model()->rowCount();
    const QRect within = rect.normalized();
    const qint64 top = qint64{within.top()} + verticalOffset();
    const qint64 bottom = qint64{within.bottom()} + verticalOffset();
    const int first = static_cast<int>(std::clamp<qint64>(top / row_layout::row_height, 0, rows));
    const int last = static_cast<int>(std::clamp<qint64>(bottom / row_layout::row_height, -1, rows - 1));
    QItemSelection selection;
    if (bottom >= 0 && first <= last) {
        selection.select(model()->index(first, 0), model()->index(last, 0));
    }
    selectionModel()->select(selection, command);
}

QRegion record_list_view::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (range.isValid() && range.parent() == rootIndex()) {
            region += rows_rect(range.top(), range.bottom()).intersected(viewport()->rect());
        }
    }
    return region;
}

// The scroll range is the content height minus the viewport height, in 64 bits and clamped to the
// int range; the horizontal bar never scrolls.
void record_list_view::updateGeometries() {
    const int height = viewport()->height();
    const qint64 content = qint64{model()->rowCount()} * row_layout::row_height;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(height);
    bar->setSingleStep(std::max(height / (height / row_layout::row_height + 1), 2));
    bar->setRange(0, static_cast<int>(std::clamp<qint64>(content - height, 0, std::numeric_limits<int>::max())));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

// Only the new rows that fall inside the viewport are repainted, after the scroll range has grown
// to include them.
void record_list_view::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    const QRect arrived = rows_rect(start, end).intersected(viewport()->rect());
    if (!arrived.isEmpty()) {
        viewport()->update(arrived);
    }
}

// Ownership of the cache passes to the view, and each ready thumbnail repaints the whole viewport.
void record_list_view::show_thumbnails(thumbnail_cache* cache) {
    thumbnails_ = cache;
    cache->setParent(this);
    connect(cache, &thumbnail_cache::ready, viewport(), [this] { viewport()->update(); });
}

// Rows outside the damaged rectangle are never visited, so painting costs the same for any list
// length.
void record_list_view::paintEvent(QPaintEvent* event) {
    // Asked for before the rows on screen, so those, asked for last, are made first.
    ask_for_rows_ahead();
    const int rows = model()->rowCount();
    const QRect area = event->rect();
    const qint64 offset = verticalOffset();
    const int first = static_cast<int>(std::max<qint64>(0, (area.top() + offset) / row_layout::row_height));
    const int last = static_cast<int>(std::min<qint64>(rows - 1, (area.bottom() + offset) / row_layout::row_height));
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const bool focused = hasFocus() || viewport()->hasFocus();
    const QModelIndex current = currentIndex();
    QPainter painter(viewport());
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0);
        QStyleOptionViewItem row_option = option;
        row_option.rect = visualRect(index);
        row_option.state.setFlag(QStyle::State_HasFocus, focused && index == current);
        itemDelegateForIndex(index)->paint(&painter, row_option, index);
    }
}

// Every row in both off-screen ranges is read through record(), and only finds with status_valid
// are requested.
void record_list_view::ask_for_rows_ahead() {
    if (thumbnails_ == nullptr) {
        return;
    }
    const QModelIndex top = indexAt(QPoint(0, 0));
    if (!top.isValid()) {
        return;
    }
    const int page = viewport()->height() / row_layout::row_height + 1;
    const int rows = records()->rowCount();
    // The screenful below is asked for before the one above: the more likely next is asked last.
    for (const int from : {top.row() - page, top.row() + page}) {
        for (int row = std::max(0, from); row < std::min(rows, from + page); ++row) {
            const resource_record& record = records()->record(row);
            if (record.status == vesmar::status_valid) {
                thumbnails_->request(record.path);
            }
        }
    }
}

void record_list_view::set_commands(row_command on_open, row_command on_choose) {
    on_open_ = std::move(on_open);
    on_choose_ = std::move(on_choose);
}

// Only Enter, Return and Space without modifiers and the preview keys are handled here. Every
// other key goes to the base class, which moves the cursor through moveCursor.
void record_list_view::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    const bool opens = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool chooses = event->key() == Qt::Key_Space;
    if ((opens || chooses) && event->modifiers() == Qt::NoModifier) {
        if (current.isValid()) {
            opens ? open_row(current.row()) : choose_row(current.row());
        }
        event->accept();
        return;
    }
    const bool previews = (event->key() == Qt::Key_F3 && event->modifiers() == Qt::NoModifier) ||
                          (event->key() == Qt::Key_P && event->modifiers() == Qt::ControlModifier);
    if (previews) {
        if (current.isValid()) {
            preview_row(current.row());
        }
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

// This menu holds a single preview entry, for the row under the pointer or the current row.
void record_list_view::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid()) {
        return;
    }
    setCurrentIndex(index);
    QMenu menu(this);
    menu.setLayoutDirection(Qt::RightToLeft);
    const int row = index.row();
    menu.addAction(preview_entry_text(), this, [this, row] { preview_row(row); });
    menu.exec(event->globalPos());
}

// Mouse tracking lets MouseMove events reach the viewport's filter with no button held, which is
// how hover is followed.
record_row_delegate::record_row_delegate(record_list_view* view)
    : QStyledItemDelegate(view),
      view_(view),
      open_look_(hidden_button(view, QStringLiteral("פתח"), "row_open")),
      choose_look_(hidden_button(view, QStringLiteral("החלף"), "row_choose")) {
    view_->setMouseTracking(true);
    view_->viewport()->installEventFilter(this);
}

// Every row is as wide as the option and as high as the fixed row height, matching the view's
// arithmetic.
QSize record_row_delegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), row_layout::row_height};
}

// Calls within without the thumbnail flag, which is enough here because the open and choose
// rectangles come out the same either way.
record_row_delegate::row_button record_row_delegate::button_at(const QRect& row, const QPoint& pos) const {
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
    // Polishing first makes sure the look button's style and palette are applied before they are
    // copied into the option.
    look->ensurePolished();
    QStyleOptionButton button;
    button.initFrom(look);
    button.rect = rect;
    button.text = look->text();
    button.state = pressed ? QStyle::State_Sunken : QStyle::State_Raised;
    // A disabled button gets the Disabled colour group and never shows hover. A pressed button is
    // drawn sunken, any other raised.
    if (enabled) {
        button.state |= QStyle::State_Enabled;
    } else {
        button.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    if (hovered && enabled) {
        button.state |= QStyle::State_MouseOver;
    }
    look->style()->drawControl(QStyle::CE_PushButton, &button, painter, look);
}

void record_row_delegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const record_list_model*>(index.model());
    const resource_record& record = model->record(index.row());
    const row_layout l = row_layout::within(option.rect, view_->thumbnails() != nullptr);

    // save and restore bracket the row's own drawing, so draw_button below starts from the painter
    // state that the view handed over.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(theme::frame.lighter(118));
    painter->drawRoundedRect(l.frame, 6, 6);

    if (model->chosen() == index.row()) {
        painter->setBrush(theme::choose_button);
        painter->drawRoundedRect(l.chosen_bar, 2, 2);
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->setBrush(Qt::NoBrush);
        // The pen is centred on the path, so an inset of half its width keeps the 2-pixel focus
        // frame inside the row's frame.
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

    // Hover is tested against the pointer position that eventFilter keeps, so only the row under
    // the pointer shows a hovered button. A button looks sunken only in the row where it was
    // pressed.
    const bool hovered_row = hover_index_ == index;
    const row_button hovered = hovered_row ? button_at(option.rect, hover_pos_) : row_button::none;
    const bool pressed_row = pressed_index_ == index;
    // choose is disabled for finds whose fits_in_image() is false; open is always enabled.
    draw_button(painter, l.choose, choose_look_, record.fits_in_image(), hovered == row_button::choose,
                pressed_row && pressed_button_ == row_button::choose);
    draw_button(painter, l.open, open_look_, true, hovered == row_button::open,
                pressed_row && pressed_button_ == row_button::open);
}

// Draws one of three things: a loaded thumbnail centred in the box, a placeholder while a valid
// find's thumbnail is pending, or an outline with the upper-cased extension in the row's text
// colour. A 60 by 40 thumbnail in an 80 by 80 box is placed 10 pixels in from the left and 20
// pixels down.
void record_row_delegate::draw_thumbnail(QPainter* painter, const QRect& box, const resource_record& record) const {
    bool failed = false;
    const QImage thumbnail =
        record.status == vesmar::status_valid ? view_->thumbnails()->thumbnail(record.path, &failed) : QImage();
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
    painter->drawText(box, Qt::AlignCenter, utf8(record.ext).toUpper());
}

// Invalid indexes, such as a cleared hover or press, repaint nothing.
void record_row_delegate::update_row(const QPersistentModelIndex& index) const {
    if (index.isValid()) {
        view_->viewport()->update(view_->visualRect(index));
    }
}

// When the pointer crosses into another row, both the old and the new row are repainted. Within
// one row, every move still repaints the row, because which button is hovered can change. Leave
// clears the hover, and (-1, -1) lies on no button. The event is always passed on.
bool record_row_delegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport()) {
        if (event->type() == QEvent::MouseMove) {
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
            hover_pos_ = {-1, -1};
        }
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

bool record_row_delegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    // Only left-button presses, releases and double clicks are handled here. Other mouse buttons
    // return false, and other events go to the base class.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
        event->type() != QEvent::MouseButtonDblClick) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    const row_button button = button_at(option.rect, mouse->position().toPoint());
    // A press or double click records the row and the button. It is consumed only when it lands on
    // a button, so elsewhere the view handles it as usual.
    if (event->type() != QEvent::MouseButtonRelease) {
        pressed_index_ = QPersistentModelIndex(index);
        pressed_button_ = button;
        update_row(pressed_index_);
        return button != row_button::none;
    }
    // A click needs the release on the same button of the same row as the press: pressing open and
    // releasing on choose runs nothing. The pressed state is cleared either way.
    const bool clicked = button != row_button::none && pressed_index_ == index && pressed_button_ == button;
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
    // A tooltip appears only over a disabled choose button and says why it is disabled. Passing
    // the button's rectangle makes Qt hide the tip once the pointer leaves it. Any other help
    // request goes to the base class.
    if (event->type() == QEvent::ToolTip && index.isValid() &&
        button_at(option.rect, event->pos()) == row_button::choose &&
        !view_->records()->record(index.row()).fits_in_image()) {
        QToolTip::showText(event->globalPos(), cannot_replace_text(), view->viewport(),
                           row_layout::within(option.rect, view_->thumbnails() != nullptr).choose);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
