/*
 * Builds and drives the main window: a title, a top frame with the load, recent, clear, cancel and
 * progress controls, a filter bar, tabs holding the image and audio find lists and a text panel,
 * and a bottom frame for replacing a chosen find. A path reaches the scan through load_image and
 * start_scan. Each loaded image is an entry in images_ with an id and a cancelled flag, which
 * close_image and clear_all set. Choosing a row stores its record in selected_res and enables
 * replace_resource, which writes a patched copy and rescans that copy when it is loaded. Filter
 * choices and window geometry are restored at start and remembered on change or close.
 */
#include "vesmar.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <thread>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "appearance.h"
#include "dialogs.h"
#include "file_drop.h"
#include "find_filter.h"
#include "fit_dialog.h"
#include "preview_window.h"
#include "qt_picture_codec.h"
#include "raw_view.h"
#include "stream_sandbox.h"
#include "row_delegate.h"
#include "row_model.h"
#include "row_view.h"
#include "save_replacement.h"
#include "signatures.h"
#include "slot_patch.h"
#include "strings_panel.h"
#include "text_block.h"
#include "text_view.h"
#include "theme.h"
#include "thumbnail_cache.h"
#include "vesmar_parts.h"
#include "views.h"
#include "window_settings.h"

using namespace window_parts;

namespace {

constexpr QSize minimum_size{860, 560};

// Buttons and the progress bar in the theme's colours; the rows' painted buttons share these rules.
QString style_sheet() {
    // The first arg call fills the ten lowest placeholders, %1 to %10. The second fills the five
    // left, %11 to %15. Pressed and hover shades are made from the base colours with darker() and
    // lighter().
    return QStringLiteral(R"(
QPushButton { background-color: %1; color: %2; border: 2px solid transparent; border-radius: 6px; padding: 4px 14px; min-height: 16px; }
QPushButton:hover { background-color: %3; }
QPushButton:pressed { background-color: %4; }
QPushButton:disabled { color: %5; }
QPushButton:focus { border-color: %14; }
QPushButton#btn_replace { background-color: %6; }
QPushButton#btn_replace:hover, QPushButton#btn_replace:pressed { background-color: %7; }
QPushButton#btn_replace:disabled { background-color: %6; color: %5; }
QPushButton#row_open { padding: 0px; }
QPushButton#btn_recent { padding: 0px; }
QPushButton#btn_recent::menu-indicator { image: none; width: 0px; }
QPushButton#row_choose { background-color: %8; padding: 0px; }
QPushButton#row_choose:hover, QPushButton#row_choose:pressed { background-color: %9; }
QPushButton#row_choose:disabled { background-color: %15; color: %5; }
QTabBar::tab:focus { color: %14; text-decoration: underline; }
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
        .arg(theme::frame.name(), theme::scroll_handle.name(), theme::scroll_handle.lighter(140).name(),
             theme::focus.name(), theme::choose_button_muted.name());
}

void fill_with_frame_colour(QWidget* widget) {
    // Without auto-fill the widget would not paint its palette's Window colour and would show its
    // parent's background.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, theme::frame);
    widget->setPalette(palette);
}

QFrame* make_frame(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    fill_with_frame_colour(frame);
    // Fixed height keeps each frame at its content's height, so the tab view, placed with stretch
    // 1, takes the rest of the window.
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return frame;
}

// A push button that a user at the keyboard can press with Enter or Return once it has focus.
void take_enter(QPushButton* button) {
    button->setAutoDefault(true);
}

// Places widget in column inside margins of its own; the margins of neighbours add up.
void place(QVBoxLayout* column, QWidget* widget, QMargins margins, int stretch = 0, Qt::Alignment alignment = {}) {
    // Each widget gets its own box, so the margins apply to it alone. The top frame's bottom
    // margin of 10 plus the filter bar's top margin of 0 leave 10 px between them.
    auto* box = new QHBoxLayout;
    box->setContentsMargins(margins);
    box->setSpacing(0);
    box->addWidget(widget, 0, alignment);
    column->addLayout(box, stretch);
}

// The filter bar's choices, in the order its lists offer them.
constexpr std::array<find_filter::showing, 3> showing_choices{find_filter::showing::all, find_filter::showing::whole,
                                                              find_filter::showing::no_chance};
// Index i in combo_sort maps to order_choices[i], so this order must match the items
// build_filter_bar adds, as showing_choices must match combo_show.
constexpr std::array<find_filter::order, 4> order_choices{find_filter::order::found, find_filter::order::offset,
                                                          find_filter::order::size, find_filter::order::type};
// combo_type's first item means every type, so its item i+1 is type_choices[i].
constexpr const auto& type_choices = vesmar::tags_by_kind;

}  // namespace

// The thread is joined at once, so construction waits until start_picture_decoders returns.
Vesmar::Vesmar() : codec(vesmar::qt_picture_to_png), open_stream(vesmar::sandboxed_stream_opener()) {
    // Started from a thread of their own, whose priority they inherit.
    std::thread([] {
        yield_to_the_window();
        vesmar::start_picture_decoders();
    }).join();
    setWindowTitle(QStringLiteral("Vesmar V4 (Uncensored)"));
    resize(1000, 700);
    // The top frame needs some 800 px for its two buttons and its longest status text beside the
    // progress bar, as the filter bar does for its choices; the rest is room for long counts, and
    // the height keeps several whole rows in sight below the filter bar.
    setMinimumSize(minimum_size);
    // Dialogs follow the application's right-to-left direction; the window keeps its own layout.
    setLayoutDirection(Qt::LeftToRight);
    setStyleSheet(style_sheet());
    // A dropped file takes the same path as one picked in the load dialog.
    new file_drop(this, [this](const QString& path) { load_image(path); });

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
    build_top_frame();

    frame_filter = make_frame(central, "frame_filter");
    place(column, frame_filter, {20, 0, 20, 0});
    build_filter_bar();

    tabview = new QTabWidget(central);
    place(column, tabview, {20, 10, 20, 10}, 1);
    build_tabs();

    frame_bottom = make_frame(central, "frame_bottom");
    place(column, frame_bottom, {20, 10, 20, 10});
    build_bottom_frame();
    // Invalid or empty remembered geometry leaves the 1000 by 700 size set above.
    restoreGeometry(remembered_geometry());
    // Must run after build_tabs: setting the indexes fires apply_filter, which reaches list_img
    // and list_audio.
    show_filter(remembered_filter());
    // A keyboard user starts where the work starts.
    btn_load->setFocus();
}

// Geometry is saved before anything else. closed_ then records whether the base class accepted the
// close.
void Vesmar::closeEvent(QCloseEvent* event) {
    remember_geometry(saveGeometry());
    // A box the window still shows (a scan's completion, say) goes with it: left open, it would
    // keep the program running with no window to return to.
    while (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        // Only boxes parented to this window are closed; the first modal widget with another
        // parent ends the loop. Each is rejected and hidden, so activeModalWidget moves on to the
        // next one.
        if (box->parentWidget() != this) {
            break;
        }
        box->reject();
        box->hide();
    }
    QMainWindow::closeEvent(event);
    closed_ = event->isAccepted();
}

void Vesmar::show_filter(const find_filter& filter) {
    // A value not among the choices shows the first entry, index 0.
    const auto index_in = [](const auto& choices, const auto& chosen) {
        const auto at = std::find(choices.begin(), choices.end(), chosen);
        return at == choices.end() ? 0 : static_cast<int>(at - choices.begin());
    };
    combo_show->setCurrentIndex(index_in(showing_choices, filter.show));
    // The type list offers every signature's tag in table order, after "every type".
    const std::size_t type = vesmar::signature_index_of(filter.ext);
    // When signature_index_of returns signatures.size(), the tag is unknown or empty and the list
    // shows its first item. Otherwise it shows item index + 1.
    combo_type->setCurrentIndex(type == vesmar::signatures.size() ? 0 : static_cast<int>(type) + 1);
    edit_offset->setText(QString::fromStdString(filter.offset_text));
    combo_sort->setCurrentIndex(index_in(order_choices, filter.sort));
}

QString fixed_ends_choice_text() { return QStringLiteral("סוף כל ממצא לפי הכללים הקבועים (כמו בגרסאות קודמות)"); }

QString skip_chance_choice_text() { return QStringLiteral("בלי קבצים לממצאים מקריים"); }

void Vesmar::show_recent_images() {
    // The menu is rebuilt each time it is about to show, so it always lists the current recent
    // images and scan choices.
    menu_recent->clear();
    const QStringList recent = recent_images();
    for (const QString& path : recent) {
        // A path reads from the left even in a right-to-left menu; "&" would mark a shortcut.
        const QString shown = QChar(0x200E) + QString(path).replace('&', QStringLiteral("&&"));
        // The path is captured by value, so each action loads the path it shows.
        menu_recent->addAction(shown, this, [this, path] { load_image(path); });
    }
    if (recent.isEmpty()) {
        menu_recent->addAction(QStringLiteral("אין קבצים אחרונים"))->setEnabled(false);
    }
    add_scan_choices(menu_recent);
}

void Vesmar::add_scan_choices(QMenu* menu) {
    menu->addSeparator();
    const scan_choices now = remembered_scan_choices();
    // Each entry is a checkable action bound to one bool field through a member pointer.
    const auto choice = [&](const QString& text, bool on, bool scan_choices::*field) {
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(on);
        connect(action, &QAction::toggled, this, [field](bool checked) {
            // The remembered choices are read again at toggle time and only this field changes, so
            // a change to the other field since the menu opened is kept.
            scan_choices choices = remembered_scan_choices();
            choices.*field = checked;
            remember_scan_choices(choices);
        });
    };
    choice(fixed_ends_choice_text(), now.fixed_ends, &scan_choices::fixed_ends);
    choice(skip_chance_choice_text(), now.skip_chance, &scan_choices::skip_chance);
}

void Vesmar::build_top_frame() {
    auto* row = new QHBoxLayout(frame_top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    btn_load = new QPushButton(QStringLiteral("טען קובץ BIN"), frame_top);
    btn_load->setToolTip(QStringLiteral("בחר קובץ לסריקה; אפשר גם לגרור קובץ לחלון"));
    btn_load->setObjectName("btn_load");
    take_enter(btn_load);
    connect(btn_load, &QPushButton::clicked, this, &Vesmar::load_bin_file);
    row->addSpacing(10);
    row->addWidget(btn_load);
    row->addSpacing(2);

    // The images loaded lately, a click away from the load button.
    btn_recent = new QPushButton(QStringLiteral("▾"), frame_top);
    btn_recent->setObjectName("btn_recent");
    btn_recent->setToolTip(QStringLiteral("קבצים שנטענו לאחרונה, ואיך הסריקות הבאות פועלות"));
    btn_recent->setFixedWidth(32);
    menu_recent = new QMenu(btn_recent);
    connect(menu_recent, &QMenu::aboutToShow, this, &Vesmar::show_recent_images);
    btn_recent->setMenu(menu_recent);
    row->addWidget(btn_recent);
    row->addSpacing(10);

    btn_clear = new QPushButton(QStringLiteral("נקה הכל"), frame_top);
    btn_clear->setObjectName("btn_clear");
    btn_clear->setToolTip(QStringLiteral("הסר מהחלון את הממצאים והטקסט של כל הקבצים (הקבצים שחולצו נשארים בדיסק)"));
    take_enter(btn_clear);
    connect(btn_clear, &QPushButton::clicked, this, &Vesmar::clear_all);
    row->addWidget(btn_clear);
    row->addSpacing(10);

    lbl_status = new QLabel(QStringLiteral("המתנה לקובץ..."), frame_top);
    set_text_colour(lbl_status, theme::gray);
    row->addSpacing(10);
    row->addWidget(lbl_status);
    row->addSpacing(10);
    row->addStretch(1);

    // The cancel button starts hidden and the Escape shortcut disabled; both call cancel_scans.
    // WindowShortcut lets Escape work wherever focus is inside the window.
    btn_cancel = new QPushButton(QStringLiteral("עצור"), frame_top);
    btn_cancel->setObjectName("btn_cancel");
    btn_cancel->setToolTip(QStringLiteral("עצור את הסריקה; הממצאים שנמצאו עד כה נשארים (Escape)"));
    take_enter(btn_cancel);
    btn_cancel->hide();
    connect(btn_cancel, &QPushButton::clicked, this, &Vesmar::cancel_scans);
    row->addWidget(btn_cancel);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &Vesmar::cancel_scans);
    cancel_shortcut_ = escape;
    escape->setEnabled(false);

    progress_bar = new QProgressBar(frame_top);
    // The bar counts from 0 to progress_resolution.
    progress_bar->setRange(0, progress_resolution);
    progress_bar->setTextVisible(false);
    progress_bar->setFixedWidth(300);
    progress_bar->setValue(0);
    row->addSpacing(10);
    row->addWidget(progress_bar, 0, Qt::AlignVCenter);
    row->addSpacing(10);
}

void Vesmar::build_filter_bar() {
    // Its labels are Hebrew, so the bar reads from the right.
    frame_filter->setLayoutDirection(Qt::RightToLeft);
    auto* row = new QHBoxLayout(frame_filter);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    const auto label = [&](const QString& text) {
        auto* l = new QLabel(text, frame_filter);
        row->addWidget(l);
        return l;
    };

    label(QStringLiteral("הצג:"));
    combo_show = new QComboBox(frame_filter);
    combo_show->setObjectName("combo_show");
    // These items must stay in showing_choices' order, because apply_filter maps the index
    // straight into that array.
    combo_show->addItems({QStringLiteral("הכל"), QStringLiteral("רק תמונות שפוענחו (וקול)"),
                          QStringLiteral("בלי ממצאים מקריים")});
    combo_show->setToolTip(QStringLiteral("ממצא מקרי: בתים שנראים כתחילת קובץ, אך הכותרת שלהם לא יכולה להיות של קובץ אמיתי"));
    row->addWidget(combo_show);
    row->addSpacing(10);

    label(QStringLiteral("סוג:"));
    combo_type = new QComboBox(frame_filter);
    combo_type->setObjectName("combo_type");
    combo_type->addItem(QStringLiteral("כל הסוגים"));
    combo_type->setToolTip(QStringLiteral("הצג רק ממצאים מסוג אחד; ל-TGA אין בתי זיהוי, והוא נמצא רק לפי שמו בתוך ארכיון"));
    for (const std::string_view tag : type_choices) {
        combo_type->addItem(QString::fromLatin1(tag.data(), static_cast<qsizetype>(tag.size())).toUpper());
    }
    row->addWidget(combo_type);
    row->addSpacing(10);

    label(QStringLiteral("מיקום:"));
    edit_offset = new QLineEdit(frame_filter);
    edit_offset->setObjectName("edit_offset");
    // Offsets are typed as numbers, so this field keeps left-to-right inside the right-to-left
    // bar.
    edit_offset->setLayoutDirection(Qt::LeftToRight);
    edit_offset->setPlaceholderText(QStringLiteral("1024 / 0x400"));
    edit_offset->setToolTip(QStringLiteral("הצג רק ממצאים שהמיקום שלהם מכיל את הספרות האלה, בעשרוני או בהקסה (0x…)"));
    edit_offset->setClearButtonEnabled(true);
    edit_offset->setFixedWidth(140);
    row->addWidget(edit_offset);
    row->addSpacing(10);

    label(QStringLiteral("מיון:"));
    combo_sort = new QComboBox(frame_filter);
    combo_sort->setObjectName("combo_sort");
    combo_sort->addItems({QStringLiteral("סדר המציאה"), QStringLiteral("לפי מיקום"), QStringLiteral("לפי גודל"),
                          QStringLiteral("לפי סוג")});
    row->addWidget(combo_sort);
    row->addStretch(1);

    // Every change, including each keystroke in the offset field, rebuilds the filter through
    // apply_filter.
    for (QComboBox* combo : {combo_show, combo_type, combo_sort}) {
        connect(combo, &QComboBox::currentIndexChanged, this, &Vesmar::apply_filter);
    }
    connect(edit_offset, &QLineEdit::textChanged, this, &Vesmar::apply_filter);
}

void Vesmar::apply_filter() {
    find_filter filter;
    // currentIndex is -1 for an empty combo; max clamps it to the first choice.
    filter.show = showing_choices.at(static_cast<std::size_t>(std::max(0, combo_show->currentIndex())));
    // An empty ext means every type.
    filter.ext = combo_type->currentIndex() > 0
                     ? std::string(type_choices.at(static_cast<std::size_t>(combo_type->currentIndex() - 1)))
                     : "";
    filter.offset_text = edit_offset->text().toStdString();
    filter.sort = order_choices.at(static_cast<std::size_t>(std::max(0, combo_sort->currentIndex())));
    for (QAbstractItemView* list : {list_img, list_audio}) {
        // set_filter runs only on a list whose filter differs, so an unchanged list is not
        // filtered again.
        if (rows_of(list)->filter() != filter) {
            rows_of(list)->set_filter(filter);
        }
    }
    remember_filter(filter);
}

void Vesmar::build_tabs() {
    // The pages start without a parent; addTab reparents them into the tab widget.
    tab_img = new QWidget;
    tab_audio = new QWidget;
    tab_text = new QWidget;
    tabview->addTab(tab_img, QStringLiteral("תמונות וגרפיקה"));
    tabview->addTab(tab_audio, QStringLiteral("אודיו"));
    tabview->addTab(tab_text, QStringLiteral("טקסטים (Strings)"));

    list_img = create_scrollable_list(tab_img);
    list_audio = create_scrollable_list(tab_audio);
    // Only the image list shows thumbnails.
    static_cast<record_list_view*>(list_img)->show_thumbnails(
        new thumbnail_cache(row_layout::thumbnail_box, thumbnail_cache::default_budget_bytes, nullptr));

    fill_with_frame_colour(tab_text);  // the tab pane's own colour is the theme's blue
    auto* text_page = new QVBoxLayout(tab_text);
    text_page->setContentsMargins(5, 5, 5, 5);
    auto* strings = new strings_panel(tab_text);
    strings_tab = strings;
    // A change to the panel's text rule makes harvest_again run.
    connect(strings, &strings_panel::text_rule_changed, this, &Vesmar::harvest_again);
    textbox = strings->view();
    QFont text_font("Courier");
    text_font.setPixelSize(12);
    textbox->setFont(text_font);
    text_page->addWidget(strings);
}

void Vesmar::build_bottom_frame() {
    auto* stack = new QVBoxLayout(frame_bottom);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    btn_replace = new QPushButton(QStringLiteral("החלף פריט ושמור BIN חדש 💾"), frame_bottom);
    btn_replace->setToolTip(QStringLiteral("הנח קובץ משלך במקום הפריט שנבחר ושמור עותק מתוקן של הקובץ כולו"));
    btn_replace->setObjectName("btn_replace");
    // Disabled until select_for_replace enables it, and disabled again by forget_selection.
    btn_replace->setEnabled(false);
    take_enter(btn_replace);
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
    auto* view = new record_list_view(parent);
    // Each command captures the view and looks up the record by row when it runs, so the row is
    // read from the model as it is at that moment.
    view->set_commands([this, view](int row) { open_extracted_file(view->records()->record(row)); },
                       [this, view](int row) { choose_row(view, row); });
    view->set_preview_command([this, view](int row) { show_preview(view->records()->record(row)); });
    view->set_save_command([this, view](int row) { save_find_as(view->records()->record(row)); });
    view->set_raw_view_command([this, view](int row) {
        const vesmar::resource_record& res = view->records()->record(row);
        show_raw_view(QFile::decodeName(res.image.c_str()), res.offset);
    });
    view->set_close_command([this](std::uint64_t image_id) { close_image(image_id); });
    // Given as a function, because preview is made on first use and may still be null here.
    follow_current_row(view, [this] { return preview; });
    page->addWidget(view);
    return view;
}

void Vesmar::choose_row(QAbstractItemView* list, int row) {
    const vesmar::resource_record& res = static_cast<record_list_view*>(list)->records()->record(row);
    // A find that cannot be replaced is not chosen: the earlier choice stays, and only the info
    // label changes.
    if (!res.fits_in_image()) {
        // Its slot could never be laid over the image: say why instead of choosing what would fail.
        lbl_info->setText(cannot_replace_text());
        set_text_colour(lbl_info, theme::orange);
        return;
    }
    // The row is marked chosen in its own list and any choice in the other list is cleared with
    // -1, so one row is chosen across both lists.
    for (QAbstractItemView* each : {list_img, list_audio}) {
        if (each != nullptr) {
            static_cast<record_list_view*>(each)->records()->set_chosen(each == list ? row : -1);
        }
    }
    select_for_replace(static_cast<record_list_view*>(list)->records()->record(row));
    selected_image_id_ = rows_of(list)->heading(row).image_id;
}

void Vesmar::show_preview(const vesmar::resource_record& res) {
    // Made on first use: its media player starts the sound system, which a start need not wait for.
    if (preview == nullptr) {
        preview = new preview_window(this);
        preview->set_raw_view_opener([this](const std::filesystem::path& image, std::uint64_t offset) {
            show_raw_view(QFile::decodeName(image.c_str()), offset);
        });
    }
    preview->show_record(res);
    preview->show();
    // raise brings an already open preview to the front.
    preview->raise();
}

void Vesmar::show_raw_view(const QString& image, std::uint64_t offset) {
    // Each call opens a separate window, deleted when it closes. Its save_as_find signal feeds
    // keep_framed_pixels.
    auto* view = new raw_view(this, image, offset);
    view->setAttribute(Qt::WA_DeleteOnClose);
    connect(view, &raw_view::save_as_find, this,
            [this](const QString& image, quint64 offset, const QString& frame) { keep_framed_pixels(image, offset, frame); });
    view->show();
}

std::vector<std::uint64_t> Vesmar::finds_to_spare(const vesmar::resource_record& replaced) const {
    std::vector<std::uint64_t> offsets;
    // When slot_is_the_finds_own holds, the list stays empty.
    if (vesmar::slot_is_the_finds_own(replaced.chance, replaced.end_estimated)) {
        return offsets;
    }
    // Otherwise the list collects the offsets of every find in the same image whose chance flag is
    // not set, from both lists, for save_replacement.
    for (QAbstractItemView* list : {list_img, list_audio}) {
        // Every find of the image, also those folded away or filtered out of sight.
        static_cast<record_list_view*>(list)->records()->for_each_record([&](const vesmar::resource_record& record) {
            if (record.image == replaced.image && !record.chance) {
                offsets.push_back(record.offset);
            }
        });
    }
    return offsets;
}

void Vesmar::save_find_as(const vesmar::resource_record& res) {
    const QString source = QString::fromStdString(res.path);
    // The dialog starts in the folder of the last replacement file, or else in the image's folder.
    const QString start = folder_of(replacement_folder_.isEmpty() ? QFile::decodeName(res.image.c_str()) : replacement_folder_ + "/");
    const QString target = ask_find_save_path(this, QDir(start).filePath(QFileInfo(source).fileName()));
    // An empty target means the user cancelled.
    if (target.isEmpty()) {
        return;
    }
    try {
        // The extracted file is copied whole and written atomically with synced durability. Any
        // failure while reading or writing is shown in an error box.
        const vesmar::byte_buffer bytes = vesmar::read_whole_file(res.path);
        vesmar::write_file_atomically(QFile::encodeName(target).toStdString(), bytes.bytes(), vesmar::durability::synced);
        show_saved_box(this, target);
    } catch (const std::exception& failure) {
        QMessageBox::critical(this, QStringLiteral("שגיאה"), QString::fromStdString(failure.what()));
    }
}

void Vesmar::load_bin_file() {
    // The dialog starts beside the current image, or in last_folder when none has been loaded.
    const QString path = ask_image_to_load(this, bin_path.isEmpty() ? last_folder() : folder_of(bin_path));
    if (path.isEmpty()) {
        return;
    }
    load_image(path);
}

void Vesmar::load_image(const QString& path) {
    // A pipe or a device may never end, or block the worker in open: refused before any scan.
    if (vesmar::is_special_file(local_path(path))) {
        lbl_status->setText(QStringLiteral("לא נטען: זה צינור או התקן, לא קובץ"));
        set_text_colour(lbl_status, theme::orange);
        return;
    }
    // The path is recorded and remembered before the scan starts, and only for a file that passed
    // the check above.
    bin_path = path;
    remember_image(path);
    start_scan(path, {});
}

void Vesmar::close_image(std::uint64_t image_id) {
    // An unknown id, say one already closed, does nothing.
    loaded_image* image = loaded(image_id);
    if (image == nullptr) {
        return;
    }
    for (QAbstractItemView* list : {list_img, list_audio}) {
        rows_of(list)->remove_image(image_id);
    }
    std::vector<const text_block*> blocks;
    for (const auto& block : image->text) {
        blocks.push_back(block.get());
    }
    textbox->remove_text_of(blocks);
    *image->cancelled = true;  // nobody sees its scan any more
    std::erase_if(images_, [image_id](const loaded_image& each) { return each.id == image_id; });
    show_running();
    // The chosen find is forgotten only when it belongs to the closed image.
    if (selected_image_id_ == image_id) {
        forget_selection();
    }
}

void Vesmar::clear_all() {
    for (QAbstractItemView* list : {list_img, list_audio}) {
        rows_of(list)->clear();
    }
    textbox->clear();
    // Each scan's flag is set before images_ is cleared.
    for (const loaded_image& image : images_) {
        *image.cancelled = true;
    }
    images_.clear();
    show_running();
    forget_selection();
    lbl_status->setText(QStringLiteral("המתנה לקובץ..."));
    set_text_colour(lbl_status, theme::gray);
    progress_bar->setValue(0);
}

void Vesmar::forget_selection() {
    selected_res.reset();
    selected_image_id_ = 0;
    lbl_info->setText(QStringLiteral("בחר פריט להחלפה"));
    // Resetting to the frame's palette removes the orange text colour that select_for_replace set.
    lbl_info->setPalette(frame_bottom->palette());
    btn_replace->setEnabled(false);
}

void Vesmar::select_for_replace(const vesmar::resource_record& res) {
    selected_res = res;
    lbl_info->setText(selection_text(res));
    set_text_colour(lbl_info, theme::orange);
    btn_replace->setEnabled(true);
}

void Vesmar::open_extracted_file(const vesmar::resource_record& res) {
    if (res.path.empty()) {
        return;  // carved without extraction: there is no file to open
    }
    const QString path = QString::fromStdString(res.path);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        // When the system cannot open the file, the status line says so and nothing else changes.
        lbl_status->setText(cannot_open_text(path));
    }
}

void Vesmar::replace_resource() {
    if (!selected_res) {
        return;
    }
    // Works on a copy, so later changes to selected_res do not reach this replacement.
    const vesmar::resource_record res = *selected_res;
    const QString image_path = QFile::decodeName(res.image.c_str());
    const QString start_folder = replacement_folder_.isEmpty() ? folder_of(image_path) : replacement_folder_;
    const QString new_path = ask_replacement_file(this, start_folder, image_path);
    if (new_path.isEmpty()) {
        return;
    }
    // The folder is remembered as soon as a file is picked, even when a later step fails.
    replacement_folder_ = folder_of(new_path);
    std::error_code error;
    const std::uint64_t new_size = std::filesystem::file_size(local_path(new_path), error);
    if (error) {
        std::cerr << "cannot tell the length of " << new_path.toStdString() << ": " << error.message() << '\n';
        return;
    }
    const fit_offer fit = offer_fit(this, res, image_path, new_path, new_size);
    if (fit.result == fit_offer::outcome::stopped) {
        return;
    }
    const bool fitted = fit.result == fit_offer::outcome::fitted;
    // Without a fit, the new file must fit the find's room: with room 4096, a 5000-byte file stops
    // here with an error.
    if (!fitted && new_size > res.room_for_new_file()) {
        QMessageBox::critical(this, QStringLiteral("שגיאה"), QString::fromStdString(vesmar::too_big_message(res.size, new_size)));
        return;
    }
    try {
        // A fitted replacement uses the bytes offer_fit produced, so the file is not read from
        // disk.
        const vesmar::byte_buffer new_file = fitted ? vesmar::byte_buffer() : vesmar::read_whole_file(local_path(new_path));
        // The image the find was made in, which need not be the one loaded last.
        find_replacement replacement(res, fitted ? std::span(fit.bytes) : new_file.bytes());
        const QString target =
            save_replacement(this, patched_copy_path(image_path), replacement, finds_to_spare(res));
        // An empty target means nothing was saved.
        if (target.isEmpty()) {
            return;
        }
        show_saved_box(this, target);
        // When the saved copy is itself loaded, its rows are replaced by a fresh scan.
        rescan_if_loaded(target);
    } catch (const std::exception& failure) {
        QMessageBox::critical(this, QStringLiteral("שגיאה"), QString::fromStdString(failure.what()));
    }
}

void Vesmar::keep_framed_pixels(const QString& image, std::uint64_t offset, const QString& frame_text) {
    const std::optional<vesmar::raw_frame> frame = vesmar::parse_raw_frame(frame_text.toStdString());
    // Frame text that does not parse is ignored without a message.
    if (!frame) {
        return;
    }
    vesmar::stream_path& kept = framed_pixels_[image];
    const vesmar::stream_step step = vesmar::raw_view_step(offset, *frame);
    // Steps are kept per image path, each at most once.
    if (std::find(kept.begin(), kept.end(), step) == kept.end()) {
        kept.push_back(step);
    }
    // An image that is not open is loaded; an open one is closed and scanned again.
    if (images_at(image).empty()) {
        load_image(image);
    } else {
        rescan_if_loaded(image);
    }
}

void Vesmar::rescan_if_loaded(const QString& saved) {
    // Every loaded entry for the path is closed, and then the path is loaded once.
    const std::vector<std::uint64_t> stale = images_at(saved);
    if (stale.empty()) {
        return;
    }
    // Its rows and thumbnails show what it held before the save.
    for (const std::uint64_t image_id : stale) {
        close_image(image_id);
    }
    load_image(saved);
}
