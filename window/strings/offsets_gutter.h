#pragma once

#include <cstdint>

#include <QWidget>

class text_view;

// The strip beside the strings that shows, in hex, the image offset of each line's first byte. It
// is not part of the text: it only reads the view's store and follows its scrolling.
class offsets_gutter : public QWidget {
public:
    explicit offsets_gutter(text_view* view);

    // Wide enough for the largest offset the text shows.
    int needed_width() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    text_view* view_;
};
