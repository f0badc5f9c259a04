#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QString>

#include "dialogs.h"
#include "extract.h"
#include "find_filter.h"
#include "resource_record.h"
#include "scan.h"

class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QAbstractItemView;
class QProgressBar;
class QShortcut;
class QPushButton;
class QTabWidget;
class QWidget;
class text_view;
class strings_panel;
class preview_window;
struct text_block;

// The main window: loading, the scan worker's body, completion, rows, selection and replacement.
// The texts of the load menu's two scan choices.
QString fixed_ends_choice_text();
QString skip_chance_choice_text();

class Vesmar : public QMainWindow {
    Q_OBJECT
public:
    Vesmar();

    QAbstractItemView* create_scrollable_list(QWidget* parent);
    void load_bin_file();
    // Loads and scans the image at path, as choosing it in the open dialog does.
    void load_image(const QString& path);
    // The scan's thread: reports the finds, the text and the end of the scan, or why it failed.
    // image_id: the image's heading in the lists, 0 for none.
    // cancelled: set from the window to end the scan after the find it is at; its rows stay.
    void scan_file_thread(QString path, vesmar::scan_options options = {}, std::uint64_t image_id = 0,
                          std::shared_ptr<std::atomic<bool>> cancelled = {});
    // image: the file the scan read, named in the completion box; image_id: its heading.
    void finish_scan(std::uint64_t count, const QString& image = {}, std::uint64_t image_id = 0);
    // Ends a scan that failed: its rows stay, the status line names the image in the error colour,
    // and a box tells why and offers the remedies, which start a new scan when chosen.
    void fail_scan(const QString& image, const QString& reason, scan_remedies remedies, std::uint64_t image_id = 0);
    // Ends every scan as the window closes for good: they post nothing more, and each file they
    // are writing is finished or removed, so that the program may end at once.
    void stop_scans();
    // image_id: the heading the find goes under; 0 lists it on its own. A find of an image whose
    // results were closed is dropped.
    void add_item_to_list(vesmar::resource_record res, std::uint64_t image_id = 0);
    // Takes an image's heading, finds and text out of the window; a running scan of it goes on
    // unseen.
    void close_image(std::uint64_t image_id);
    // Closes every image's results.
    void clear_all();
    // Ends every running scan after the find it is at: the rows so far stay, its heading says so.
    void cancel_scans();
    // Shows only the finds the filter bar's choices let through, in its order.
    void apply_filter();
    void select_for_replace(const vesmar::resource_record& res);
    void replace_resource();

    QString bin_path;
    std::optional<vesmar::resource_record> selected_res;

    QLabel* lbl_title = nullptr;
    QFrame* frame_top = nullptr;
    QPushButton* btn_load = nullptr;
    QPushButton* btn_recent = nullptr;
    QMenu* menu_recent = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_cancel = nullptr;
    QFrame* frame_filter = nullptr;
    QComboBox* combo_show = nullptr;
    QComboBox* combo_type = nullptr;
    QLineEdit* edit_offset = nullptr;
    QComboBox* combo_sort = nullptr;
    QLabel* lbl_status = nullptr;
    QProgressBar* progress_bar = nullptr;
    QTabWidget* tabview = nullptr;
    QWidget* tab_img = nullptr;
    QWidget* tab_audio = nullptr;
    QWidget* tab_text = nullptr;
    QAbstractItemView* list_img = nullptr;
    QAbstractItemView* list_audio = nullptr;
    text_view* textbox = nullptr;
    strings_panel* strings_tab = nullptr;
    preview_window* preview = nullptr;
    QFrame* frame_bottom = nullptr;
    QPushButton* btn_replace = nullptr;
    QLabel* lbl_info = nullptr;

    // The picture codec every scan of this window uses; a test may put another in its place
    // before loading.
    vesmar::picture_codec codec;
    // The opener of the compressed streams every scan of this window looks inside, in the sandboxed
    // helpers; a test may put another in its place before loading, or none to look inside none.
    vesmar::stream_opener open_stream;

    // Runs call on the UI thread after every call posted before it, in turns bounded by the clock;
    // the way a scan's thread reaches the window.
    void post(std::function<void()> call);

protected:
    // Remembers the window's size and place for the next run.
    void closeEvent(QCloseEvent* event) override;

private:
    void show_filter(const find_filter& filter);
    void show_recent_images();
    // The scan's choices under the recent images: fixed slot ends, and no files for chance finds.
    void add_scan_choices(QMenu* menu);
    // An image loaded into the window: its heading in both lists and its section of text.
    // The pixels the user framed in each image, by its path, as scans take them.
    std::map<QString, vesmar::stream_path> framed_pixels_;
    struct loaded_image {
        std::uint64_t id = 0;
        QString path;
        std::uint64_t finds = 0;  // so far
        bool running = true;
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
        std::vector<std::shared_ptr<const text_block>> text;  // its heading line and text in the strings tab
    };
    loaded_image* loaded(std::uint64_t image_id);
    // Loaded images whose file is the one at path.
    std::vector<std::uint64_t> images_at(const QString& path) const;
    void forget_selection();
    // A save over a loaded image makes its rows stale: its results are closed and it is scanned again.
    void rescan_if_loaded(const QString& saved);
    // Pixels the user framed at offset of image become a find of it: listed, from now on, after
    // the finds of its streams each time it is scanned, beginning at once.
    void keep_framed_pixels(const QString& image, std::uint64_t offset, const QString& frame_text);
    void build_top_frame();
    void build_filter_bar();
    void build_tabs();
    void build_bottom_frame();
    void start_scan(const QString& path, const vesmar::scan_options& options);
    // Hands a scan's text from its thread to the strings tab, under the image's heading line.
    void send_text(vesmar::spilled_text harvested, std::uint64_t image_id);
    // Harvests the text of an image without extracting, by the given rule: an image whose finds
    // could not be extracted, or the loaded one again when the rule changes; whether it reached
    // the strings tab.
    bool harvest_text_alone(const QString& path, vesmar::text_rule rule, std::uint64_t image_id);
    // Harvests the loaded image's text again by the strings tab's new rule, beside the window.
    void harvest_again(vesmar::text_rule rule);
    void set_progress(double fraction, std::uint64_t image_id);
    // The scan of the image was cancelled: what it found so far stays.
    void end_cancelled_scan(std::uint64_t image_id);
    // The cancel button and Escape work while some scan runs.
    void show_running();
    void insert_text(std::shared_ptr<const text_block> text, std::uint64_t image_id);
    void open_extracted_file(const vesmar::resource_record& res);
    void run_posted_calls();
    void choose_row(QAbstractItemView* list, int row);
    void show_preview(const vesmar::resource_record& res);
    // The image's bytes from the find's offset on as pixels without a header, in a dialog of their own.
    // The raw view of an image's pixels from an offset.
    void show_raw_view(const QString& image, std::uint64_t offset);
    // The offsets of the listed finds of replaced's image that its zero fill must spare: none when
    // its slot is its own, else every real find of the image.
    std::vector<std::uint64_t> finds_to_spare(const vesmar::resource_record& replaced) const;
    // Copies a find's extracted file to where the user says, whole or not at all.
    void save_find_as(const vesmar::resource_record& res);

    std::vector<loaded_image> images_;
    std::uint64_t next_image_id_ = 1;
    std::uint64_t selected_image_id_ = 0;
    QShortcut* cancel_shortcut_ = nullptr;  // the image of the chosen find, 0 for none listed
    // Where the last replacement file came from: the replacement's open dialog starts there.
    QString replacement_folder_;
    // The scan's calls waiting for the UI thread, in the order they were posted.
    std::mutex posted_mutex_;
    std::deque<std::function<void()>> posted_;
    bool run_waiting_ = false;  // a turn of run_posted_calls is queued
    // The window was closed: the program is ending, and a scan that ends now shows no box, which
    // would keep it running with no window to return to.
    bool closed_ = false;
    std::atomic<bool> closing_{false};  // set by stop_scans: the scans' threads post nothing more
};
