#pragma once

#include <cstdint>
#include <functional>

#include <QFont>
#include <QWidget>

#include "text_store.h"

// Where the lines of the text sit on screen, as the view beside the gutter lays them out.
struct text_lines_on_screen {
    std::uint64_t top_line = 0;
    std::uint64_t visible_lines = 0;
    int line_height = 1;
    int cell_width = 1;
    QFont font;
};

// The strip beside the strings that shows, in hex, the image offset of each line's first byte. It
// is not part of the text: it only reads the store and follows the lines on screen.
class offsets_gutter : public QWidget {
public:
    offsets_gutter(QWidget* parent, const text_store& store, std::function<text_lines_on_screen()> lines);

    // Wide enough for the largest offset the text shows.
    int needed_width() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const text_store& store_;
    std::function<text_lines_on_screen()> lines_;
};
