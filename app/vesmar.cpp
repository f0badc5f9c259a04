/*
 * Builds the main window: a load button, status label and progress bar on top, tabs for image
 * rows, audio rows and the strings text, and a replace button below. Loading starts a detached
 * thread running vesmar::run_scan; each event it raises comes back through post as a queued call,
 * so widgets are touched only on the window's thread. A row's choose button stores its record in
 * selected_res and enables replacing, which patches that record's slot in a fresh read of the
 * image and saves the result where the user says.
 */
#include "vesmar.h"

#include <iostream>
#include <thread>

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "image_file.h"
#include "qt_picture_codec.h"
#include "rows.h"
#include "scan.h"
#include "slot_patch.h"
#include "text_view.h"
#include "theme.h"

namespace {

// A fraction of 0.25 shows as 250.
constexpr int progress_resolution = 1000;  // the bar's value is a fraction in thousandths

// Buttons and the progress bar in the theme's colours; the rows' painted buttons share these rules.
QString style_sheet() {
    // Each arg call fills the lowest-numbered placeholders left, so the first fills %1 to %10 and
    // the second %11 to %13.
    return QStringLiteral(R"(
QPushButton { background-color: %1; color: %2; border: none; border-radius: 6px; padding: 6px 16px; min-height: 16px; }
QPushButton:hover { background-color: %3; }
QPushButton:pressed { background-color: %4; }
QPushButton:disabled { color: %5; }
QPushButton#btn_replace { background-color: %6; }
QPushButton#btn_replace:hover, QPushButton#btn_replace:pressed { background-color: %7; }
QPushButton#btn_replace:disabled { background-color: %6; color: %5; }
QPushButton#row_open { padding: 0px; }
QPushButton#row_choose { background-color: %8; padding: 0px; }
QPushButton#row_choose:hover, QPushButton#row_choose:pressed { background-color: %9; }
QProgressBar { background-color: %10; border: none; border-radius: 4px; min-height: 8px; max-height: 8px; }
QProgressBar::chunk { background-color: %1; border-radius: 4px; }
QScrollBar { background: %11; border: none; margin: 0px; }
QScrollBar:vertical { width: 14px; }
QScrollBar:horizontal { height: 14px; }
QScrollBar::handle { background: %12; border-radius: 5px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:hover { background: %13; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)")
        .arg(theme::button.name(), theme::text.name(), theme::button_hover.name(), theme::button_hover.darker(130).name(),
             theme::disabled_text.name(), theme::replace_button.name(), theme::replace_button.darker(130).name(),
             theme::choose_button.name(), theme::choose_button.darker(125).name(), theme::progress_track.name())
        .arg(theme::frame.name(), theme::scroll_handle.name(), theme::scroll_handle.lighter(140).name());
}

// encodeName gives the path in the local file name encoding, the bytes std::filesystem hands to
// the system.
std::filesystem::path local_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

void set_text_colour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QFrame* make_frame(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, theme::frame);
    frame->setPalette(palette);
    // Fixed height, so the frames keep their size and the tabs take the spare space.
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return frame;
}

// Places widget in column inside margins of its own; the margins of neighbours add up.
void place(QVBoxLayout* column, QWidget* widget, QMargins margins, int stretch = 0, Qt::Alignment alignment = {}) {
    auto* box = new QHBoxLayout;
    box->setContentsMargins(margins);
    box->setSpacing(0);
    box->addWidget(widget, 0, alignment);
    // The stretch goes to the column; only the tabs get a nonzero one.
    column->addLayout(box, stretch);
}

}  // namespace

// codec is handed to every scan that load_bin_file starts.
Vesmar::Vesmar() : codec(vesmar::qt_picture_to_png) {
    vesmar::start_picture_decoders();
    setWindowTitle(QStringLiteral("Vesmar V4 (Uncensored)"));
    resize(1000, 700);
    setStyleSheet(style_sheet());

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    lbl_title = new QLabel(QStringLiteral("VESMAR - הכל גלוי"), central);
    QFont title_font("Roboto Medium");
    title_font.setPixelSize(24);
    lbl_title->setFont(title_font);
    place(column, lbl_title, {0, 10, 0, 10}, 0, Qt::AlignHCenter);

    frame_top = make_frame(central, "frame_top");
    place(column, frame_top, {20, 10, 20, 10});
    // Each build step fills the frame or tab widget created just before it, so that order must
    // stay.
    build_top_frame();

    tabview = new QTabWidget(central);
    place(column, tabview, {20, 10, 20, 10}, 1);
    build_tabs();

    frame_bottom = make_frame(central, "frame_bottom");
    place(column, frame_bottom, {20, 10, 20, 10});
    build_bottom_frame();
}

void Vesmar::build_top_frame() {
    auto* row = new QHBoxLayout(frame_top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    btn_load = new QPushButton(QStringLiteral("טען קובץ BIN"), frame_top);
    btn_load->setObjectName("btn_load");
    connect(btn_load, &QPushButton::clicked, this, &Vesmar::load_bin_file);
    row->addSpacing(10);
    row->addWidget(btn_load);
    row->addSpacing(10);

    lbl_status = new QLabel(QStringLiteral("המתנה לקובץ..."), frame_top);
    set_text_colour(lbl_status, theme::gray);
    row->addSpacing(10);
    row->addWidget(lbl_status);
    row->addSpacing(10);
    row->addStretch(1);

    progress_bar = new QProgressBar(frame_top);
    // Matches progress_resolution, the scale set_progress uses.
    progress_bar->setRange(0, progress_resolution);
    progress_bar->setTextVisible(false);
    progress_bar->setFixedWidth(300);
    progress_bar->setValue(0);
    row->addSpacing(10);
    row->addWidget(progress_bar, 0, Qt::AlignVCenter);
    row->addSpacing(10);
}

void Vesmar::build_tabs() {
    tab_img = new QWidget;
    tab_audio = new QWidget;
    tab_text = new QWidget;
    tabview->addTab(tab_img, QStringLiteral("תמונות וגרפיקה"));
    tabview->addTab(tab_audio, QStringLiteral("אודיו"));
    tabview->addTab(tab_text, QStringLiteral("טקסטים (Strings)"));

    // Both lists get the same model and delegate; add_item_to_list decides which one a record
    // joins.
    list_img = create_scrollable_list(tab_img);
    list_audio = create_scrollable_list(tab_audio);

    auto* text_page = new QVBoxLayout(tab_text);
    text_page->setContentsMargins(5, 5, 5, 5);
    textbox = new text_view(tab_text);
    // A fixed-width font fits text_view, which puts every character in a cell as wide as 'M'.
    QFont text_font("Courier");
    text_font.setPixelSize(12);
    textbox->setFont(text_font);
    text_page->addWidget(textbox);
}

void Vesmar::build_bottom_frame() {
    auto* stack = new QVBoxLayout(frame_bottom);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    btn_replace = new QPushButton(QStringLiteral("החלף פריט ושמור BIN חדש 💾"), frame_bottom);
    btn_replace->setObjectName("btn_replace");
    // Stays disabled until a row's choose button calls select_for_replace.
    btn_replace->setEnabled(false);
    connect(btn_replace, &QPushButton::clicked, this, &Vesmar::replace_resource);
    stack->addSpacing(10);
    stack->addWidget(btn_replace, 0, Qt::AlignHCenter);
    stack->addSpacing(10);

    lbl_info = new QLabel(QStringLiteral("בחר פריט להחלפה"), frame_bottom);
    stack->addWidget(lbl_info, 0, Qt::AlignHCenter);
}

QAbstractItemView* Vesmar::create_scrollable_list(QWidget* parent) {
    auto* page = new QVBoxLayout(parent);
    page->setContentsMargins(0, 0, 0, 0);
    // A tree view without branches: unlike a list view it adds rows at the end without laying
    // out every earlier row again, which keeps a million rows as quick as a thousand.
    auto* view = new QTreeView(parent);
    // Uniform heights let the view skip measuring each row.
    view->setUniformRowHeights(true);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setHeaderHidden(true);
    view->header()->setStretchLastSection(true);
    // Choosing happens through the row's own button, not through view selection.
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setFrameShape(QFrame::NoFrame);
    // A scroll bar that is always there keeps the rows' width, and their buttons' places, still
    // while the first screenful of rows arrives.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Parented to the view, so it goes with it.
    view->setModel(new record_list_model(view));
    // The delegate's two callbacks open the extracted file and choose the record for replacement.
    view->setItemDelegate(new record_row_delegate(
        view, [this](const vesmar::resource_record& res) { open_extracted_file(res); },
        [this](const vesmar::resource_record& res) { select_for_replace(res); }));
    page->addWidget(view);
    return view;
}

void Vesmar::load_bin_file() {
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      QStringLiteral("BIN Files (*.bin);;All Files (*.*)"));
    if (path.isEmpty()) {
        return;
    }
    // replace_resource later reads the image from bin_path.
    bin_path = path;
    lbl_status->setText(QStringLiteral("סורק הכל... (כולל קבצים לא קריאים)"));
    set_text_colour(lbl_status, theme::orange);
    // The worker gets its own copy of the path now, so a later load never races with it.
    std::thread([this, path] { scan_file_thread(path); }).detach();
}

void Vesmar::post(std::function<void()> call) {
    // A queued call runs on the event loop of the window's thread, not on the caller's.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void Vesmar::scan_file_thread(QString path) {
    vesmar::scan_events events;
    // Each callback moves its values into the queued call, which outlives the worker's own copies.
    events.progress = [this](double fraction) { post([this, fraction] { set_progress(fraction); }); };
    events.record = [this](vesmar::resource_record res) {
        post([this, res = std::move(res)]() mutable { add_item_to_list(std::move(res)); });
    };
    events.text = [this](std::string text) {
        post([this, text = std::move(text)]() mutable { insert_text(std::move(text)); });
    };
    events.finished = [this](std::uint64_t count) { post([this, count] { finish_scan(count); }); };
    try {
        vesmar::run_scan(local_path(path), codec, events);
    } catch (const std::exception& failure) {
        // A failure ends the worker with a message on standard output; nothing is posted for it.
        std::cout << failure.what() << '\n' << std::flush;
    } catch (...) {
        std::cout << "unknown failure\n" << std::flush;
    }
}

void Vesmar::set_progress(double fraction) {
    // Thousandths, as set in build_top_frame.
    progress_bar->setValue(static_cast<int>(fraction * progress_resolution));
}

void Vesmar::finish_scan(std::uint64_t count) {
    // The completion follows the scan's last row: rows still waiting for their frame come first.
    for (QAbstractItemView* list : {list_img, list_audio}) {
        static_cast<record_list_model*>(list->model())->show_arrived();
    }
    const QString n = QString::number(count);
    lbl_status->setText(QStringLiteral("סיום: ") + n + QStringLiteral(" משאבים + טקסט"));
    set_text_colour(lbl_status, theme::green);
    // Full whatever fraction the last progress event reported.
    progress_bar->setValue(progress_resolution);
    QMessageBox::information(this, QStringLiteral("סיום"),
                             QStringLiteral("נמצאו ") + n + QStringLiteral(" קבצים.\nהטקסט חולץ ללשונית הטקסטים."));
}

void Vesmar::insert_text(std::string text) {
    textbox->insert_at_start(std::move(text));
}

void Vesmar::add_item_to_list(vesmar::resource_record res) {
    // Any type other than "audio" goes to the images list.
    QAbstractItemView* target_list = res.type == "audio" ? list_audio : list_img;
    static_cast<record_list_model*>(target_list->model())->append(std::move(res));
}

void Vesmar::select_for_replace(const vesmar::resource_record& res) {
    // Kept until the next choice; replace_resource works from it.
    selected_res = res;
    lbl_info->setText(selection_text(res));
    set_text_colour(lbl_info, theme::orange);
    btn_replace->setEnabled(true);
}

void Vesmar::open_extracted_file(const vesmar::resource_record& res) {
    const QString path = QString::fromStdString(res.path);
    // A failure is only reported on standard error.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        std::cerr << "cannot open " << res.path << " with its default application\n";
    }
}

void Vesmar::replace_resource() {
    if (!selected_res) {
        return;
    }
    // A copy, taken before the dialogs run.
    const vesmar::resource_record res = *selected_res;
    const QString new_path =
        QFileDialog::getOpenFileName(this, QStringLiteral("בחר קובץ להחלפה"), QString(), QStringLiteral("All (*.*)"));
    if (new_path.isEmpty()) {
        return;
    }
    std::error_code error;
    // The error_code overload reports an unreadable file without throwing.
    const std::uint64_t new_size = std::filesystem::file_size(local_path(new_path), error);
    if (error) {
        std::cerr << "cannot tell the length of " << new_path.toStdString() << ": " << error.message() << '\n';
        return;
    }
    // The new file may be shorter than the slot or equal to it, never longer: a 5000-byte file for
    // a 4096-byte slot is refused.
    if (new_size > res.size) {
        QMessageBox::critical(this, QStringLiteral("שגיאה"), QString::fromStdString(vesmar::too_big_message(res.size, new_size)));
        return;
    }
    try {
        // The image is read afresh from disk, so each save patches only this slot.
        vesmar::byte_buffer image = vesmar::read_whole_file(local_path(bin_path));
        const vesmar::byte_buffer new_bytes = vesmar::read_whole_file(local_path(new_path));
        // Reading and patching run before the save dialog, so a failure there is shown before the
        // user picks a name.
        vesmar::patch_slot(image.bytes(), res.offset, res.size, new_bytes.bytes());

        QFileDialog save_dialog(this);
        save_dialog.setAcceptMode(QFileDialog::AcceptSave);
        save_dialog.setDefaultSuffix(QStringLiteral("bin"));
        // Cancelling or picking no name writes nothing.
        if (save_dialog.exec() != QDialog::Accepted || save_dialog.selectedFiles().value(0).isEmpty()) {
            return;
        }
        // Through a temporary file renamed over the target: a failed save leaves the target as it
        // was, which matters most when the target is the loaded image itself.
        vesmar::write_file_atomically(local_path(save_dialog.selectedFiles().value(0)), image.bytes(),
                                      vesmar::durability::synced);
        QMessageBox::information(this, QStringLiteral("הצלחה"), QStringLiteral("הקובץ נשמר!"));
    } catch (const std::exception& failure) {
        // Any failure to read, patch or write ends up in this message box.
        QMessageBox::critical(this, QStringLiteral("שגיאה"), QString::fromStdString(failure.what()));
    }
}
