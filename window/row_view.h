#pragma once

#include <cstdint>
#include <functional>

#include <QAbstractItemView>
#include <QRect>

#include "row_model.h"

class QMenu;
class thumbnail_cache;

// The text of the rows' context-menu entry that previews a find.
QString preview_entry_text();
// The text of the entry that shows the image's bytes from a find's offset on as raw pixels.
QString raw_view_entry_text();
// A find's offset as the context menu copies it: plain decimal, or hex with "0x" in front.
QString offset_decimal_text(std::uint64_t offset);
QString offset_hex_text(std::uint64_t offset);
// The text of the context-menu entry that takes an image's heading and finds out of the lists.
QString close_image_entry_text();

// A list of finds that works by keys as well as by mouse: the current row moves with the arrow,
// page and Home/End keys, Enter or Return opens it and Space chooses it. A double click, F3,
// Ctrl+P or the context menu previews it. On an image's heading row, or a stream's within it,
// Enter, Space or a click folds or unfolds its finds, Left folds and Right unfolds them (Left on a
// find, or on a folded stream heading, goes to the heading it is listed under), and Ctrl+W or the
// context menu closes the image's results.
// Every row has the same height and the width of the list, so where a row lies is a product:
// rows arriving cost the same whether a hundred or a million are shown already, and a repaint
// walks only the rows on screen.
class record_list_view : public QAbstractItemView {
    Q_OBJECT
public:
    using row_command = std::function<void(int row)>;
    explicit record_list_view(QWidget* parent);
    void set_commands(row_command on_open, row_command on_choose);
    void set_preview_command(row_command on_preview) { on_preview_ = std::move(on_preview); }
    void set_save_command(row_command on_save) { on_save_ = std::move(on_save); }
    void set_raw_view_command(row_command on_raw_view) { on_raw_view_ = std::move(on_raw_view); }
    using image_command = std::function<void(std::uint64_t image_id)>;
    void set_close_command(image_command on_close) { on_close_ = std::move(on_close); }
    // Picture rows show thumbnails from cache, which stays the view's; none for a list of sounds.
    void show_thumbnails(thumbnail_cache* cache);
    thumbnail_cache* thumbnails() const { return thumbnails_; }

    record_list_model* records() const { return static_cast<record_list_model*>(model()); }
    // Each command is for a find's row; on a heading, opening folds or unfolds it instead.
    void open_row(int row);
    void choose_row(int row) const;
    void preview_row(int row) const;
    void toggle_fold(int heading_row);
    // Closes the results of the image the row belongs to.
    void close_image_of(int row) const;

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
    // A find's row's entries: its preview and raw pixels, copies of its offset, its file's folder,
    // saving its file.
    void add_find_entries(QMenu& menu, int row);
    // The rows from first to last, as the viewport shows them (may lie partly or wholly outside it).
    QRect rows_rect(int first, int last) const;

    thumbnail_cache* thumbnails_ = nullptr;
    row_command on_open_;
    row_command on_choose_;
    row_command on_preview_;
    row_command on_save_;
    row_command on_raw_view_;
    image_command on_close_;
};
