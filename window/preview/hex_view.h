#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include <QAbstractScrollArea>

#include "hex_lines.h"

// The bytes of one slot, 16 a line with their offsets in the image's own coordinates. Only the
// lines on screen are read from the image and drawn, so a slot of any length opens at once.
class hex_view : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit hex_view(QWidget* parent);

    void show_slot(std::filesystem::path image, std::uint64_t offset, std::uint64_t size, std::uint64_t image_size);
    const vesmar::hex_lines& lines() const { return lines_; }
    // The text of one line as drawn, read from the image now; empty when it cannot be read.
    QString line_text(std::uint64_t line) const;
    std::uint64_t first_line_on_screen() const;
    // The line drawn at a point of the viewport, or the last line when the point lies below them.
    std::uint64_t line_at(QPoint point) const;

    // Offers the raw view of the image's pixels from a line's start in the context menu, when the
    // bytes shown are the image's own; nothing offers it (the default) for other files' bytes.
    using raw_view_command = std::function<void(std::uint64_t offset)>;
    void offer_raw_view(raw_view_command command) { raw_view_ = std::move(command); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int line_height() const;
    int text_width() const;
    int lines_on_screen() const;
    void update_scroll_range();

    std::filesystem::path image_;
    vesmar::hex_lines lines_;
    raw_view_command raw_view_;
};

// The hex view's context menu entry that opens the raw view from the line under it.
QString raw_view_from_here_text();
