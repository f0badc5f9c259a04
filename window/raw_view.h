#pragma once

#include <cstdint>
#include <optional>

#include <QDialog>
#include <QImage>
#include <QString>

#include "raw_pixels.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;

// An offset as the user writes it: decimal digits, or hex after "0x"; nothing for anything else.
std::optional<std::uint64_t> offset_of_text(const QString& text);

// An image's bytes from an offset on, shown as pixels without any header, in the frame the
// controls describe; it reads the frame's bytes and its palette's, never the whole image. A small
// picture is shown larger, each pixel a square. "שמור כממצא" hands the frame on and closes.
class raw_view : public QDialog {
    Q_OBJECT
public:
    raw_view(QWidget* parent, QString image_path, std::uint64_t offset);

    // The frame the controls describe; a palette only for indexed pixels.
    vesmar::raw_frame frame() const;
    // Where the pixels start, when the offset's text reads as one.
    std::optional<std::uint64_t> offset() const;
    // The pixels as read, one to one, and how many times larger they are shown.
    const QImage& picture() const { return picture_; }
    int shown_scale() const { return scale_; }

    QLineEdit* edit_offset = nullptr;
    QSpinBox* spin_width = nullptr;
    QPushButton* btn_guess = nullptr;
    QSpinBox* spin_height = nullptr;
    QComboBox* combo_format = nullptr;
    QSpinBox* spin_stride = nullptr;
    QComboBox* combo_tiles = nullptr;
    QLineEdit* edit_palette_offset = nullptr;
    QComboBox* combo_palette = nullptr;
    QLabel* lbl_picture = nullptr;
    QLabel* lbl_details = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_close = nullptr;

signals:
    // The user keeps the frame at offset of the image as a find: frame_text is describe_raw_frame's.
    void save_as_find(QString image_path, quint64 offset, QString frame_text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* build_controls();
    // Reads the frame's bytes and shows them, or why it cannot.
    void show_pixels();
    void show_failure(const QString& reason);
    void draw_picture();
    void guess_width();
    void format_chosen();
    void tiles_chosen();
    void save();

    QString image_path_;
    QScrollArea* picture_area_ = nullptr;
    QImage picture_;
    int scale_ = 1;
};
