/*
 * Implements a list view over record_list_model in which every row's place is its index times
 * row_layout::row_height, so hit tests, scrolling, paging and repaints are arithmetic rather than
 * walks over rows. Heading rows fold and unfold their finds. Find rows pass open, choose, preview,
 * save and raw-view requests on through row_command callbacks that the owner sets, and Ctrl+W or a
 * menu entry hands an image's id to the close callback. Key presses and context menus both settle
 * on one row first, then branch on whether records() reports it as a heading. A thumbnail_cache,
 * once set, is fed paths from paintEvent and repaints the viewport whenever a thumbnail is ready.
 */
#include "row_view.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>

#include "row_delegate.h"
#include "thumbnail_cache.h"

using vesmar::resource_record;

QString preview_entry_text() { return QStringLiteral("תצוגה מקדימה"); }

QString raw_view_entry_text() { return QStringLiteral("תצוגת פיקסלים גולמית…"); }

QString offset_decimal_text(std::uint64_t offset) { return QString::number(offset); }

QString offset_hex_text(std::uint64_t offset) { return QStringLiteral("0x") + QString::number(offset, 16); }

QString close_image_entry_text() { return QStringLiteral("סגור את תוצאות הקובץ (Ctrl+W)"); }

// A heading has no callback of its own, so opening it flips its fold state. A find's row goes to
// on_open_, and nothing happens while that callback is unset.
void record_list_view::open_row(int row) {
    if (records()->is_heading(row)) {
        toggle_fold(row);
    } else if (on_open_) {
        on_open_(row);
    }
}

// Headings are ignored here, so Space on a heading has to be caught in keyPressEvent before it
// reaches this to fold it.
void record_list_view::choose_row(int row) const {
    if (!records()->is_heading(row) && on_choose_) {
        on_choose_(row);
    }
}

void record_list_view::preview_row(int row) const {
    if (!records()->is_heading(row) && on_preview_) {
        on_preview_(row);
    }
}

// The heading is made current again so that keyboard focus stays on it after the rows it hid or
// showed shift everything below.
void record_list_view::toggle_fold(int heading_row) {
    records()->set_folded(heading_row, !records()->is_folded(heading_row));
    setCurrentIndex(model()->index(heading_row, 0));
}

// Works on a heading or a find row alike, through the heading that records() gives for the row; an
// image id of zero calls nothing.
void record_list_view::close_image_of(int row) const {
    const image_heading heading = records()->heading(row);
    if (heading.image_id != 0 && on_close_) {
        on_close_(heading.image_id);
    }
}

record_list_view::record_list_view(QWidget* parent) : QAbstractItemView(parent) {
    // First, so that every setting below already finds the rows' model.
    setModel(new record_list_model(this));
    // No selection is used: only the current index marks a row for keyboard commands and the focus
    // frame.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    // A scroll bar that is always there keeps the rows' width, and their buttons' places, still
    // while the first screenful of rows arrives.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new record_row_delegate(this));
    // A double click on any row asks for a preview, and preview_row drops headings.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) { preview_row(index.row()); });
    // Rows folded away or closed move every row below them: the rows on screen are drawn again.
    connect(model(), &QAbstractItemModel::rowsRemoved, this, [this] {
        updateGeometries();
        viewport()->update();
    });
}

// Maps rows to viewport coordinates in 64-bit arithmetic, since a row index times the row height
// can pass the int range in very long lists. With top clamped to at most 2^30 and height to at
// most 2^30, the rectangle's bottom edge still fits in an int.
QRect record_list_view::rows_rect(int first, int last) const {
    const qint64 top = qint64{first} * row_layout::row_height - verticalOffset();
    const qint64 height = qint64{last - first + 1} * row_layout::row_height;
    // Rows far off screen are clamped to a rectangle just as far off, which still misses the viewport.
    const qint64 far = qint64{1} << 30;
    return QRect(0, static_cast<int>(std::clamp(top, -far, far)), viewport()->width(),
                 static_cast<int>(std::min(height, far)));
}

// An index from any other model has no place here and gets an empty rectangle.
QRect record_list_view::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model()) {
        return {};
    }
    return rows_rect(index.row(), index.row());
}

int record_list_view::verticalOffset() const { return verticalScrollBar()->value(); }

// Points left or right of the viewport, above the first row or below the last miss every row.
// Otherwise the row is the scrolled y divided by the row height: with rows 40 high, y 95 at offset
// 0 gives row 2.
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
    // Worked example with rows 40 high and a 300-pixel viewport at offset 0: centring row 8 gives
    // top 320 and shift 320 - 260 / 2 = 190. The row's top then sits at 130, leaving 130 pixels
    // free below it.
    if (hint == PositionAtTop || (hint == EnsureVisible && above)) {
        shift = top;
    } else if (hint == PositionAtBottom || (hint == EnsureVisible && below)) {
        shift = bottom - height;
    } else if (hint == PositionAtCenter) {
        shift = top - (height - row_layout::row_height) / 2;
    }
    // The sum is clamped to the int range, and the scroll bar then holds it within the range that
    // updateGeometries set.
    verticalScrollBar()->setValue(
        static_cast<int>(std::clamp<qint64>(verticalOffset() + shift, 0, std::numeric_limits<int>::max())));
}

QModelIndex record_list_view::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = model()->rowCount();
    const QModelIndex current = currentIndex();
    // An empty list gives an invalid index, and with no current row any movement lands on the
    // first row.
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
    // With rows 40 high and a 300-pixel viewport, from row 20: y = 800 - 300 = 500, so the cursor
    // goes to row 12. A y above the first row stops at row 0.
    case MovePageUp: {
        const qint64 y = qint64{row} * row_layout::row_height - height;
        row = y < 0 ? 0 : static_cast<int>(y / row_layout::row_height);
        break;
    }
    // Same numbers downward: (800 + 300) / 40 = 27, capped at the last row.
    case MovePageDown:
        row = static_cast<int>(std::min<qint64>(rows - 1, (qint64{row} * row_layout::row_height + height) / row_layout::row_height));
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    // Left and Right keep the row. Without modifiers they are handled in keyPressEvent and never
    // reach this.
    case MoveLeft:
    case MoveRight:
        break;
    }
    // The clamp keeps Up on the first row and Down on the last row in place.
    return model()->index(std::clamp(row, 0, rows - 1), 0);
}

// Turns a viewport rectangle into the run of rows it covers. first is clamped up to rows and last
// down to -1, so a rectangle wholly below the rows, or an empty list, gives first > last. A
// rectangle wholly above the rows gives bottom < 0. Both select an empty range, and the command is
// still applied.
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

// Only top-level ranges count, because the model is flat. Each range is cut to the viewport, so
// rows far off screen add nothing.
QRegion record_list_view::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (range.isValid() && range.parent() == rootIndex()) {
            region += rows_rect(range.top(), range.bottom()).intersected(viewport()->rect());
        }
    }
    return region;
}

// Derives scrolling from the row count alone. The single step is about one row's share of a screen
// and at least 2 pixels: a 300-pixel viewport with rows 40 high gives 300 / (7 + 1) = 37. The
// maximum is the content height minus the viewport height and never goes below zero, so a list
// shorter than the screen does not scroll.
void record_list_view::updateGeometries() {
    const int height = viewport()->height();
    const qint64 content = qint64{model()->rowCount()} * row_layout::row_height;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(height);
    bar->setSingleStep(std::max(height / (height / row_layout::row_height + 1), 2));
    bar->setRange(0, static_cast<int>(std::clamp<qint64>(content - height, 0, std::numeric_limits<int>::max())));
    horizontalScrollBar()->setRange(0, 0);
    // Called last, so the base class lays out what depends on the scroll bars after they are set.
    QAbstractItemView::updateGeometries();
}

// The base class runs first so its bookkeeping sees the new rows. Then the scroll range grows, and
// only the part of the new rows inside the viewport is repainted, so rows arriving below the
// screen cost no painting.
void record_list_view::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    const QRect arrived = rows_rect(start, end).intersected(viewport()->rect());
    if (!arrived.isEmpty()) {
        viewport()->update(arrived);
    }
}

// The cache is reparented to the view, so Qt deletes it with the view. Any ready thumbnail
// repaints the whole viewport, and using the viewport as the context object drops the connection
// when the viewport is destroyed.
void record_list_view::show_thumbnails(thumbnail_cache* cache) {
    thumbnails_ = cache;
    cache->setParent(this);
    connect(cache, &thumbnail_cache::ready, viewport(), [this] { viewport()->update(); });
}

void record_list_view::paintEvent(QPaintEvent* event) {
    // Asked for before the rows on screen, so those, asked for last, are made first.
    ask_for_rows_ahead();
    const int rows = model()->rowCount();
    const QRect area = event->rect();
    const qint64 offset = verticalOffset();
    // The rows to paint come from the damaged rectangle: its top and bottom plus the scroll
    // offset, divided by the row height. An empty list gives last = -1, and no row is painted.
    const int first = static_cast<int>(std::max<qint64>(0, (area.top() + offset) / row_layout::row_height));
    const int last = static_cast<int>(std::min<qint64>(rows - 1, (area.bottom() + offset) / row_layout::row_height));
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // Only the current row gets the focus flag, and only while the view or its viewport holds
    // focus, so the delegate draws at most one focus frame.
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

// Requests thumbnails for one screenful above and one below the screen, not for the rows on it.
// With a page of 8 and row 100 at the top, rows 92 to 99 are requested first and rows 108 to 115
// after them. Both ranges are cut to the list's bounds.
void record_list_view::ask_for_rows_ahead() {
    if (thumbnails_ == nullptr) {
        return;
    }
    const QModelIndex top = indexAt(QPoint(0, 0));
    if (!top.isValid()) {
        return;
    }
    // One row more than fits whole, which covers a row that is only partly shown.
    const int page = viewport()->height() / row_layout::row_height + 1;
    const int rows = records()->rowCount();
    // The screenful below is asked for before the one above: the more likely next is asked last.
    for (const int from : {top.row() - page, top.row() + page}) {
        for (int row = std::max(0, from); row < std::min(rows, from + page); ++row) {
            // Headings carry no file, and only finds whose status is status_valid are requested.
            if (records()->is_heading(row)) {
                continue;
            }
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

// The keys are tested in an order that matters: Ctrl+W, then Left and Right without modifiers,
// then Space on a heading, then Enter, Return and Space, then the preview keys. Each of these is
// accepted even when nothing applies, so it does not also reach the base class.
void record_list_view::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    const bool opens = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool chooses = event->key() == Qt::Key_Space;
    const bool on_heading = current.isValid() && records()->is_heading(current.row());
    // Ctrl+W acts only on a heading row, but it is swallowed on a find as well.
    if (event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier) {
        if (on_heading) {
            close_image_of(current.row());
        }
        event->accept();
        return;
    }
    const bool left = event->key() == Qt::Key_Left && event->modifiers() == Qt::NoModifier;
    const bool right = event->key() == Qt::Key_Right && event->modifiers() == Qt::NoModifier;
    if ((left || right) && current.isValid()) {
        // As in a tree: Left on a folded stream heading, or on a find, goes to the heading above it.
        const bool goes_up = left && (!on_heading || (records()->is_stream_heading(current.row()) &&
                                                      records()->is_folded(current.row())));
        if (goes_up) {
            const int heading = records()->parent_row(current.row());
            // A row with no heading above it gets a negative parent_row and stays current.
            if (heading >= 0) {
                setCurrentIndex(model()->index(heading, 0));
            }
        } else if (on_heading) {
            // Left passes true and folds; Right passes false and unfolds. Right on a find reaches
            // neither branch and does nothing.
            records()->set_folded(current.row(), left);
        }
        event->accept();
        return;
    }
    // Checked before the general Space branch because choose_row ignores headings. Enter on a
    // heading already folds it through open_row.
    if (on_heading && chooses && event->modifiers() == Qt::NoModifier) {
        toggle_fold(current.row());
        event->accept();
        return;
    }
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

void record_list_view::add_find_entries(QMenu& menu, int row) {
    const vesmar::resource_record& record = records()->record(row);
    menu.addAction(preview_entry_text(), this, [this, row] { preview_row(row); });
    // The raw-view action calls nothing while on_raw_view_ is unset.
    QAction* raw = menu.addAction(raw_view_entry_text(), this, [this, row] {
        if (on_raw_view_) on_raw_view_(row);
    });
    // A find inside streams lies compressed in the image: its offset there holds no pixels of it.
    raw->setEnabled(!record.nested());
    menu.addSeparator();
    // A find inside streams is copied by where it lies in them, as its row shows it.
    const std::uint64_t offset = record.nested() ? record.inner_offset : record.offset;
    const QString copy = record.nested() ? QStringLiteral("העתק מיקום בתוך הזרם: ") : QStringLiteral("העתק מיקום: ");
    const QString decimal = offset_decimal_text(offset);
    const QString hex = offset_hex_text(offset);
    menu.addAction(copy + decimal, this, [decimal] { QGuiApplication::clipboard()->setText(decimal); });
    menu.addAction(copy + hex, this, [hex] { QGuiApplication::clipboard()->setText(hex); });
    menu.addSeparator();
    // A scan that only carved, or skipped a chance find, wrote no file: there is nothing to show or save.
    const QString file = QString::fromStdString(record.path);
    QAction* folder = menu.addAction(QStringLiteral("פתח את התיקייה המכילה"), this, [file] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
    });
    QAction* save = menu.addAction(QStringLiteral("שמור את הממצא בשם…"), this, [this, row] {
        if (on_save_) on_save_(row);
    });
    // An empty path disables both file entries but leaves them in the menu.
    folder->setEnabled(!file.isEmpty());
    save->setEnabled(!file.isEmpty());
}

void record_list_view::contextMenuEvent(QContextMenuEvent* event) {
    // A mouse request uses the row under the pointer and a keyboard request uses the current row.
    // A click on empty space opens no menu.
    const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid()) {
        return;
    }
    // The row becomes current first, so its focus frame shows which row the menu acts on.
    setCurrentIndex(index);
    QMenu menu(this);
    // Right to left, so the Hebrew entries read in their own direction.
    menu.setLayoutDirection(Qt::RightToLeft);
    const int row = index.row();
    if (records()->is_heading(row)) {
        const bool folded = records()->is_folded(row);
        menu.addAction(folded ? QStringLiteral("הצג את הממצאים") : QStringLiteral("קפל את הממצאים"), this,
                       [this, row] { toggle_fold(row); });
    } else {
        add_find_entries(menu, row);
    }
    // The close entry is added for headings and finds alike, whenever the heading that records()
    // gives for the row has a nonzero image id.
    if (records()->heading(row).image_id != 0) {
        menu.addSeparator();
        menu.addAction(close_image_entry_text(), this, [this, row] { close_image_of(row); });
    }
    menu.exec(event->globalPos());
}
