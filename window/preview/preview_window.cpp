/*
 * A window that previews one record. Its top part is a stack with three pages: a picture page with
 * zoom, a sound page with a player, and a page giving the reason a picture stayed raw. Below it,
 * in a splitter, a `hex_view` shows the record's slot bytes. `show_record` stops any sound, picks
 * one page from the record's type and status, and then fills the hex view. The picture page shares
 * `picture_`, `fitted_` and `scale_`: `fit_picture` and `zoom_picture` set them and `draw_picture`
 * renders from them. The viewport's event filter redraws a fitted picture whenever the room it has
 * changes.
 */
#include "preview_window.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include <QAudioOutput>
#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "extracted_picture.h"
#include "hex_view.h"
#include "image_file.h"
#include "picture_checks.h"
#include "row_model.h"
#include "row_view.h"
#include "theme.h"

using vesmar::resource_record;

namespace {

// Each zoom in or out multiplies or divides the scale by 1.25, so two steps from 1:1 give 1.5625.
// The scale is always clamped to 1/64 through 64.
constexpr double zoom_step = 1.25;
constexpr double smallest_scale = 1.0 / 64;
constexpr double largest_scale = 64;

QString number(std::uint64_t n) { return QString::number(n); }

QString minutes_and_seconds(qint64 ms) {
    // Negative times show as 0:00; 125000 ms gives "2:05", with the seconds padded to two digits.
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QPushButton* tool_button(QWidget* parent, const QString& text, const char* name, const QString& tip) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    return button;
}

// Each key gets its own shortcut, owned by the window. The window context makes it fire whatever
// widget in the window has focus.
void on_keys(QWidget* window, std::initializer_list<QKeySequence> keys, const std::function<void()>& act) {
    for (const QKeySequence& key : keys) {
        auto* shortcut = new QShortcut(key, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, act);
    }
}

void set_text_colour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// Every non-audio record whose status is not `status_valid` counts as a raw picture. `show_record`
// checks for audio first, so sounds never reach the raw page.
bool is_raw_picture(const resource_record& record) {
    return record.type != "audio" && record.status != vesmar::status_valid;
}

}  // namespace

QString raw_reason_text(const resource_record& record) {
    // An empty path means no file was extracted, so there is nothing to check.
    if (record.path.empty()) {
        return QStringLiteral("לא חולץ: הסריקה רצה בלי לחלץ קבצים");
    }
    // The codec's own word, when the record carries it; else the header checks over the raw file,
    // which holds exactly the bytes the codec was given.
    vesmar::raw_reason why = record.why_raw;
    if (why == vesmar::raw_reason::unknown) {
        try {
            const vesmar::byte_buffer bytes = vesmar::read_whole_file(record.path);
            why = vesmar::why_picture_stayed_raw(bytes.bytes());
        } catch (const std::exception&) {
            // If the file cannot be read, the result is empty, and `show_raw` then falls back to
            // the record's status text.
            return {};
        }
    }
    switch (why) {
    case vesmar::raw_reason::cut_off:
        // A cut-off picture gets one of two texts, chosen by `record.fits_in_image()`.
        return record.fits_in_image() ? QStringLiteral("נשמרה גולמית: התמונה נחתכת בסוף המקום שלה")
                                      : QStringLiteral("נשמרה גולמית: התמונה נחתכת בסוף הקובץ");
    case vesmar::raw_reason::damaged:
        return QStringLiteral("נשמרה גולמית: התמונה פגומה");
    case vesmar::raw_reason::too_large:
        return QStringLiteral("נשמרה גולמית: התמונה גדולה מדי לפענוח");
    case vesmar::raw_reason::not_a_sound:
        return QStringLiteral("נשמר גולמי: אין כאן צליל מהסוג הזה");
    case vesmar::raw_reason::not_a_picture:
        return QStringLiteral("נשמרה גולמית: אין כאן תמונה");
    case vesmar::raw_reason::over_budget:
        return QStringLiteral("נשמרה גולמית: פענוח התמונה חרג מזמן המעבד או מהזיכרון שתמונה בגודלה מקבלת");
    case vesmar::raw_reason::helper_lost:
        return QStringLiteral("נשמרה גולמית: תהליך הפענוח קרס, נתקע או נהרג, גם בניסיון השני");
    case vesmar::raw_reason::over_scan_budget:
        return QStringLiteral("נשמרה גולמית: הסריקה מיצתה את זמן הפענוח שלה לפני שהגיעה לתמונה");
    case vesmar::raw_reason::unknown:
        break;
    }
    // Reached only for `unknown`, including when the header checks cannot tell either.
    return {};
}

// Rounded to a whole percent: 1.5625 gives 156.25, shown as "156%".
QString zoom_percent_text(double scale) { return QString::number(std::lround(scale * 100)) + QStringLiteral("%"); }

QString cannot_play_text() { return QStringLiteral("לא ניתן לנגן את הקובץ"); }

preview_window::preview_window(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("preview_window");
    setWindowTitle(preview_entry_text());
    resize(820, 640);
    // The window is laid out left to right; the Hebrew labels inside keep their own direction.
    setLayoutDirection(Qt::LeftToRight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    lbl_header = new QLabel(this);
    lbl_header->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(lbl_header);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    pages_ = new QStackedWidget(splitter);
    page_picture_ = build_picture_page();
    page_sound_ = build_sound_page();
    page_raw_ = build_raw_page();
    // The stack holds the pages in this order: picture, sound, raw. Pages are always switched by
    // widget, not by index.
    for (QWidget* page : {page_picture_, page_sound_, page_raw_}) {
        pages_->addWidget(page);
    }
    hex = new hex_view(splitter);
    splitter->addWidget(pages_);
    splitter->addWidget(hex);
    // The pages get three parts of the height for every two given to the hex view.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    column->addWidget(splitter, 1);
    add_keys();
}

void preview_window::add_keys() {
    on_keys(this, {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] { close(); });
    // Ctrl+= is Ctrl++ without Shift on most keyboards; both zoom in.
    on_keys(this, {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus)},
            [this] { zoom_in(); });
    on_keys(this, {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [this] { zoom_out(); });
    on_keys(this, {QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { zoom_picture(1.0); });
}

void preview_window::zoom_in() {
    // With no picture, for instance on the sound or raw page, the zoom keys and buttons leave
    // `scale_` alone.
    if (!picture_.isNull()) {
        zoom_picture(scale_ * zoom_step);
    }
}

void preview_window::zoom_out() {
    if (!picture_.isNull()) {
        zoom_picture(scale_ / zoom_step);
    }
}

QWidget* preview_window::build_picture_page() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    auto* fit = tool_button(page, QStringLiteral("התאם לחלון"), "btn_fit", QStringLiteral("הקטן או הגדל את התמונה לגודל החלון"));
    auto* actual = tool_button(page, QStringLiteral("1:1"), "btn_actual_size", QStringLiteral("גודל אמיתי, פיקסל לפיקסל (Ctrl+0)"));
    auto* zoom_in_button = tool_button(page, QStringLiteral("+"), "btn_zoom_in", QStringLiteral("הגדל (Ctrl+=)"));
    auto* zoom_out_button = tool_button(page, QStringLiteral("−"), "btn_zoom_out", QStringLiteral("הקטן (Ctrl+-)"));
    connect(fit, &QPushButton::clicked, this, &preview_window::fit_picture);
    connect(actual, &QPushButton::clicked, this, [this] { zoom_picture(1.0); });
    connect(zoom_in_button, &QPushButton::clicked, this, &preview_window::zoom_in);
    connect(zoom_out_button, &QPushButton::clicked, this, &preview_window::zoom_out);
    lbl_zoom = new QLabel(page);
    lbl_zoom->setObjectName("lbl_zoom");
    lbl_zoom->setToolTip(QStringLiteral("קנה המידה של התמונה המוצגת"));
    lbl_picture_info = new QLabel(page);
    for (QWidget* w : {static_cast<QWidget*>(fit), static_cast<QWidget*>(actual), static_cast<QWidget*>(zoom_in_button),
                       static_cast<QWidget*>(zoom_out_button), static_cast<QWidget*>(lbl_zoom)}) {
        bar->addWidget(w);
    }
    bar->addSpacing(10);
    bar->addWidget(lbl_picture_info, 1);
    column->addLayout(bar);

    picture_area_ = new QScrollArea(page);
    picture_area_->setAlignment(Qt::AlignCenter);
    picture_area_->setFrameShape(QFrame::NoFrame);
    picture_label_ = new QLabel;
    picture_area_->setWidget(picture_label_);
    // The filter lets a fitted picture be redrawn whenever its viewport is resized.
    picture_area_->viewport()->installEventFilter(this);
    column->addWidget(picture_area_, 1);
    return page;
}

QWidget* preview_window::build_sound_page() {
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    btn_play = tool_button(page, QStringLiteral("נגן"), "btn_play", QStringLiteral("נגן או השהה את הצליל"));
    btn_play->setFixedWidth(90);
    sound_position = new QSlider(Qt::Horizontal, page);
    lbl_sound_time = new QLabel(page);
    row->addWidget(btn_play);
    row->addWidget(sound_position, 1);
    row->addWidget(lbl_sound_time);

    player = new QMediaPlayer(this);
    // Qt 6.4's GStreamer player finds a sound's duration only with an output attached; on a
    // machine without an audio device the output plays into nothing.
    player->setAudioOutput(new QAudioOutput(player));
    connect(btn_play, &QPushButton::clicked, this, &preview_window::play_or_pause);
    connect(player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        // The slider works in milliseconds, cast to int; before a duration is known its range
        // stays 0 to 0.
        sound_position->setRange(0, static_cast<int>(ms));
        show_sound_time();
    });
    connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        // While the user drags the slider, playback updates leave the thumb alone so it does not
        // jump back.
        if (!sound_position->isSliderDown()) {
            sound_position->setValue(static_cast<int>(ms));
        }
        show_sound_time();
    });
    connect(player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        btn_play->setText(state == QMediaPlayer::PlayingState ? QStringLiteral("השהה") : QStringLiteral("נגן"));
    });
    connect(player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error != QMediaPlayer::NoError) {
            lbl_sound_time->setText(cannot_play_text());
        }
    });
    // Seeks only when the user moves the slider, not when playback moves it.
    connect(sound_position, &QSlider::sliderMoved, player, [this](int ms) { player->setPosition(ms); });
    return page;
}

QWidget* preview_window::build_raw_page() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    lbl_raw_reason = new QLabel(page);
    lbl_raw_reason->setAlignment(Qt::AlignCenter);
    lbl_raw_reason->setWordWrap(true);
    set_text_colour(lbl_raw_reason, theme::orange);
    column->addWidget(lbl_raw_reason, 1);
    return page;
}

void preview_window::show_record(const resource_record& record) {
    record_ = record;
    lbl_header->setText(record.nested() ? row_text(record) + QStringLiteral(" | זרם: ") + stream_path_text(record.streams)
                                        : row_text(record));
    set_text_colour(lbl_header, row_text_colour(record));
    setWindowTitle(preview_entry_text() + QStringLiteral(" — ") + QString::fromStdString(record.ext).toUpper() +
                   QStringLiteral(" ") + (record.nested() ? offset_hex_text(record.inner_offset) : number(record.offset)));
    // Stopping and clearing the source before any page is chosen silences an earlier sound even
    // when the new record is a picture.
    player->stop();
    player->setSource({});
    if (record.type == "audio") {
        show_sound(record);
    } else if (is_raw_picture(record)) {
        show_raw(record);
    } else {
        show_picture(record);
    }
    show_slot_bytes(record);
}

void preview_window::show_slot_bytes(const resource_record& record) {
    if (!record.nested()) {
        hex->show_slot(record.image, record.offset, record.size, record.image_size);
        // The raw view is offered only when an opener was set. The lambda keeps its own copy of
        // the image path, so it opens that record's image even after the window has moved on.
        hex->offer_raw_view(open_raw_view_ ? hex_view::raw_view_command([this, image = record.image](std::uint64_t offset) {
            open_raw_view_(image, offset);
        })
                                           : hex_view::raw_view_command());
        return;
    }
    // A nested record's bytes do not lie in the image, so no raw view is offered for them.
    hex->offer_raw_view({});
    // The image holds a find inside streams compressed: its bytes are those of its extracted file.
    std::error_code error;
    // An empty path or a failed size lookup both end in a slot of length 0, which the hex view
    // shows as no lines.
    const std::uint64_t length = record.path.empty() ? 0 : std::filesystem::file_size(record.path, error);
    hex->show_slot(record.path, 0, error ? 0 : length, error ? 0 : length);
}

void preview_window::show_picture(const resource_record& record) {
    // Decoded again for each record shown; a null image means the extracted file could not be
    // read.
    picture_ = vesmar::decode_extracted_picture(record.path);
    const QString slot = QStringLiteral(" | אורך המקום: ") + number(record.size) + QStringLiteral(" בתים");
    const QString format = QStringLiteral(" | תבנית: ") + QString::fromStdString(record.ext).toUpper();
    if (picture_.isNull()) {
        lbl_picture_info->setText(QStringLiteral("לא ניתן לקרוא את הקובץ שחולץ") + format + slot);
    } else {
        lbl_picture_info->setText(number(picture_.width()) + QStringLiteral(" × ") + number(picture_.height()) +
                                  QStringLiteral(" פיקסלים") + format + slot);
    }
    pages_->setCurrentWidget(page_picture_);
    // Each new picture opens fitted, whatever zoom the previous one had.
    fit_picture();
}

void preview_window::show_sound(const resource_record& record) {
    // Clearing the picture makes the zoom keys do nothing while a sound is shown.
    picture_ = {};
    sound_position->setRange(0, 0);
    player->setSource(QUrl::fromLocalFile(QString::fromStdString(record.path)));
    show_sound_time();
    pages_->setCurrentWidget(page_sound_);
}

void preview_window::show_raw(const resource_record& record) {
    picture_ = {};
    const QString reason = raw_reason_text(record);
    // An empty reason falls back to the raw status string.
    lbl_raw_reason->setText(reason.isEmpty() ? QString::fromStdString(record.status) : reason);
    pages_->setCurrentWidget(page_raw_);
}

void preview_window::fit_picture() {
    fitted_ = true;
    draw_picture();
}

void preview_window::zoom_picture(double scale) {
    // Any fixed zoom, 1:1 included, ends fitting until `fit_picture` is called again, so later
    // resizes leave the scale alone.
    fitted_ = false;
    scale_ = std::clamp(scale, smallest_scale, largest_scale);
    draw_picture();
}

void preview_window::draw_picture() {
    if (picture_.isNull()) {
        // With no picture, the label is emptied and shrunk so the scroll area shows nothing and no
        // scroll bars.
        picture_label_->clear();
        picture_label_->resize(0, 0);
        lbl_zoom->clear();
        return;
    }
    if (fitted_) {
        const QSize room = picture_area_->viewport()->size();
        // The smaller of the two ratios keeps the whole picture in view: a 1600 × 900 picture in
        // an 800 × 600 viewport gives min(0.5, 0.667) = 0.5, drawn at 800 × 450.
        scale_ = std::min(static_cast<double>(room.width()) / picture_.width(),
                          static_cast<double>(room.height()) / picture_.height());
        scale_ = std::clamp(scale_, smallest_scale, largest_scale);
    }
    // At least 1 px on each side, so even a 1/64 scale of a tiny picture still draws.
    const QSize shown(std::max(1, static_cast<int>(std::lround(picture_.width() * scale_))),
                      std::max(1, static_cast<int>(std::lround(picture_.height() * scale_))));
    // Enlarged pixels stay sharp squares; reduced pictures are smoothed.
    const Qt::TransformationMode mode = scale_ >= 1.0 ? Qt::FastTransformation : Qt::SmoothTransformation;
    picture_label_->setPixmap(QPixmap::fromImage(picture_.scaled(shown, Qt::IgnoreAspectRatio, mode)));
    picture_label_->resize(shown);
    lbl_zoom->setText(zoom_percent_text(scale_));
}

bool preview_window::eventFilter(QObject* watched, QEvent* event) {
    // The picture's room is known only once the layout has sized it.
    if (watched == picture_area_->viewport() && event->type() == QEvent::Resize && fitted_) {
        draw_picture();
    }
    // Events always go on to the base class, so the viewport still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void preview_window::play_or_pause() {
    if (player->playbackState() == QMediaPlayer::PlayingState) {
        player->pause();
        return;
    }
    player->play();
}

void preview_window::show_sound_time() {
    // Shows both times as m:ss, e.g. "0:12 / 2:05"; the duration reads 0:00 until the player
    // reports it.
    lbl_sound_time->setText(minutes_and_seconds(player->position()) + QStringLiteral(" / ") +
                            minutes_and_seconds(player->duration()));
}

// Once connected, each change of the list's current row is sent to the preview window. `preview`
// may return nullptr before that window exists.
void follow_current_row(record_list_view* list, std::function<preview_window*()> preview) {
    QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged, list,
                     [list, preview = std::move(preview)](const QModelIndex& current) {
                         preview_window* shown = preview();
                         // Nothing changes while the window is hidden, the index is invalid, or
                         // the row is a heading rather than a record.
                         if (shown != nullptr && shown->isVisible() && current.isValid() &&
                             !list->records()->is_heading(current.row())) {
                             shown->show_record(list->records()->record(current.row()));
                         }
                     });
}
