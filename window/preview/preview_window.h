#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include <QImage>
#include <QWidget>

#include "resource_record.h"

class QAbstractItemView;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class hex_view;
class record_list_view;

// What one find holds, without leaving the program: a picture fitted to the window, at 1:1 or
// zoomed; a sound to play; why a picture stayed raw; and the bytes of its slot.
class preview_window : public QWidget {
    Q_OBJECT
public:
    explicit preview_window(QWidget* parent);

    void show_record(const vesmar::resource_record& record);
    // Opens the raw view of an image's pixels from an offset: offered in the hex view's context
    // menu while it shows the image's own bytes.
    using raw_view_opener = std::function<void(const std::filesystem::path& image, std::uint64_t offset)>;
    void set_raw_view_opener(raw_view_opener open) { open_raw_view_ = std::move(open); }
    const vesmar::resource_record& record() const { return record_; }

    // Fitted to the window (the default), or at a fixed scale, 1.0 being 1:1.
    void fit_picture();
    void zoom_picture(double scale);
    void zoom_in();
    void zoom_out();
    double picture_scale() const { return scale_; }
    const QImage& picture() const { return picture_; }

    QLabel* lbl_header = nullptr;       // the row's own text
    QLabel* lbl_picture_info = nullptr;  // pixel size, format, slot length
    QLabel* lbl_zoom = nullptr;          // the shown scale in percent
    QLabel* lbl_raw_reason = nullptr;
    QLabel* lbl_sound_time = nullptr;    // position / duration
    QPushButton* btn_play = nullptr;
    QSlider* sound_position = nullptr;
    QMediaPlayer* player = nullptr;
    hex_view* hex = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* build_picture_page();
    QWidget* build_sound_page();
    QWidget* build_raw_page();
    void add_keys();
    void show_picture(const vesmar::resource_record& record);
    void show_sound(const vesmar::resource_record& record);
    void show_raw(const vesmar::resource_record& record);
    // The slot's bytes in the hex view: from the image, or for a find inside streams, its extracted file.
    void show_slot_bytes(const vesmar::resource_record& record);
    void draw_picture();
    void play_or_pause();
    void show_sound_time();

    vesmar::resource_record record_;
    QStackedWidget* pages_ = nullptr;
    QWidget* page_picture_ = nullptr;
    QWidget* page_sound_ = nullptr;
    QWidget* page_raw_ = nullptr;
    QScrollArea* picture_area_ = nullptr;
    QLabel* picture_label_ = nullptr;
    QImage picture_;
    bool fitted_ = true;
    double scale_ = 1.0;
    raw_view_opener open_raw_view_;
};

// A picture's shown scale as the user reads it: 1.25 is "125%".
QString zoom_percent_text(double scale);

// What the sound's time line says when its file cannot be played.
QString cannot_play_text();

// The Hebrew text that says why a picture stayed raw, as the codec told the scan or, for a record
// that does not carry it, as the header checks tell, or that it has no file (carved without
// extraction); empty when none can tell.
QString raw_reason_text(const vesmar::resource_record& record);

// Shows the preview of a list's current row whenever the row changes while the preview is open;
// preview gives the window's preview, if it has one yet.
void follow_current_row(record_list_view* list, std::function<preview_window*()> preview);
