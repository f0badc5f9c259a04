#pragma once

#include <filesystem>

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int line_height() const;
    int text_width() const;
    int lines_on_screen() const;
    void update_scroll_range();

    std::filesystem::path image_;
    vesmar::hex_lines lines_;
};
