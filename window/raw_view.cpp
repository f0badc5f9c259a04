/*
 * Shows a stretch of an image file's bytes as pixels in a dialog whose controls describe the
 * frame: offset, size, pixel format, row stride, tile layout and palette. Every control change
 * ends in show_pixels, which reads from the file only the frame's bytes and its palette's, decodes
 * them to RGBA and draws them enlarged by a whole step. format_chosen and tiles_chosen keep the
 * tile layout and the pixel format agreeing; each changes the other's combo with its signals
 * blocked, so the two slots never call each other. The guess button sets the width from the bytes,
 * and saving emits the frame as a find only once its bytes were read whole.
 */
#include "raw_view.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <vector>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "appearance.h"
#include "image_file.h"
#include "row_view.h"
#include "theme.h"

namespace {

// A small picture is shown larger by whole steps until it fills this box, at most max_scale times.
constexpr QSize picture_box(512, 384);
constexpr int max_scale = 16;
// The largest frame the controls offer: 4096 x 4096 pixels, rows of at most 64 KiB.
constexpr int max_side = 4096;
constexpr int max_stride = 65536;

// QFile::encodeName gives the name in the file system's encoding, so a path with Hebrew letters
// reaches std::filesystem as the bytes the system expects.
std::filesystem::path local_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The length is passed along, so text from a string_view needn't end in a null.
QString latin(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

// Why no picture can lie in the frame; empty when one can.
QString impossible_frame_reason(const vesmar::raw_frame& frame) {
    // A non-zero length means the frame holds a picture; otherwise the cause is picked in this
    // order: tiles first, then a row stride set by hand, then the frame in general.
    if (vesmar::raw_frame_length(frame) != 0) {
        return {};
    }
    if (frame.tiles != vesmar::tile_layout::linear) {
        return QStringLiteral("לאריחים של 8×8 צריך רוחב וגובה שהם כפולות של 8");
    }
    if (frame.stride != 0) {
        return QStringLiteral("בתים לשורה: פחות ממה ששורה של פיקסלים צריכה");
    }
    return QStringLiteral("אין תמונה במסגרת הזו");
}

QLineEdit* offset_edit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    // Partial text must pass while typing, so empty text and "0x" alone are accepted here and left
    // to offset_of_text, which reads nothing from them; twenty decimal digits can go past 2^64-1,
    // and such text also reads as nothing.
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("0[xX][0-9a-fA-F]{0,16}|[0-9]{0,20}")), edit));
    // An offset reads from the left whatever the dialog's direction.
    edit->setLayoutDirection(Qt::LeftToRight);
    return edit;
}

QSpinBox* size_box(QWidget* parent, int minimum, int maximum, int value) {
    auto* box = new QSpinBox(parent);
    // The range is set before the value, since QSpinBox starts at 0..99 and would clamp a first
    // value of 128 down to 99.
    box->setRange(minimum, maximum);
    box->setValue(value);
    // The picture is read again once a number is whole, not at each digit typed.
    box->setKeyboardTracking(false);
    return box;
}

// Items keep their enum as int data, so the current item's data is cast back; chosen and choose
// must convert the same way.
template <typename value>
value chosen(const QComboBox* combo) {
    return static_cast<value>(combo->currentData().toInt());
}

template <typename value>
void choose(QComboBox* combo, value v) {
    // findData gives -1 for a value absent from the list, which leaves no item current.
    combo->setCurrentIndex(combo->findData(static_cast<int>(v)));
}

}  // namespace

// Hex is chosen by a leading "0x" in either case and the rest read base 16: "0x1F" gives 31, "42"
// gives 42. Empty text, "0x" alone, a leading sign or a number past 2^64-1 give nothing, since
// toULongLong then fails or the sign test rejects it.
std::optional<std::uint64_t> offset_of_text(const QString& text) {
    const bool hex = text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive);
    bool ok = false;
    const qulonglong value = hex ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    const bool digits_only = !text.isEmpty() && !text.startsWith(QLatin1Char('+')) && !text.startsWith(QLatin1Char('-'));
    return ok && digits_only ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// build_controls runs first and connects its signals only after filling its widgets, so no slot
// runs before btn_save and lbl_details exist below.
raw_view::raw_view(QWidget* parent, QString image_path, std::uint64_t offset)
    : QDialog(parent), image_path_(std::move(image_path)) {
    setWindowTitle(QStringLiteral("תצוגת פיקסלים גולמית"));
    auto* column = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(build_controls());
    picture_area_ = new QScrollArea(this);
    picture_area_->setAlignment(Qt::AlignCenter);
    picture_area_->setFrameShape(QFrame::NoFrame);
    picture_area_->setMinimumSize(picture_box + QSize(4, 4));
    lbl_picture = new QLabel;
    lbl_picture->setToolTip(QStringLiteral("הבתים כפיקסלים; תמונה קטנה מוגדלת, כל פיקסל ריבוע"));
    picture_area_->setWidget(lbl_picture);
    row->addWidget(picture_area_, 1);
    column->addLayout(row, 1);
    lbl_details = new QLabel(this);
    lbl_details->setAlignment(Qt::AlignCenter);
    column->addWidget(lbl_details);

    auto* buttons = new QDialogButtonBox(this);
    btn_save = buttons->addButton(QStringLiteral("שמור כממצא"), QDialogButtonBox::AcceptRole);
    btn_close = buttons->addButton(QStringLiteral("סגור"), QDialogButtonBox::RejectRole);
    btn_save->setToolTip(QStringLiteral("הוסף את הפיקסלים במסגרת הזו לממצאים של הקובץ"));
    btn_close->setToolTip(QStringLiteral("סגור בלי לשמור (Escape)"));
    buttons->setCenterButtons(true);
    column->addWidget(buttons);
    connect(btn_save, &QPushButton::clicked, this, &raw_view::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    {
        // The offset is written with its signal blocked; format_chosen then does the first read
        // once, after the tile and palette controls agree with the format.
        const QSignalBlocker quiet(edit_offset);
        edit_offset->setText(offset_hex_text(offset));
    }
    format_chosen();
}

void raw_view::keyPressEvent(QKeyEvent* event) {
    // Enter takes the number typed into a box; keeping a find takes a click of its own, or Enter
    // on its button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Escape and every other key go on to QDialog, where Escape rejects.
    QDialog::keyPressEvent(event);
}

QWidget* raw_view::build_controls() {
    auto* controls = new QWidget(this);
    auto* form = new QFormLayout(controls);
    form->setContentsMargins(0, 0, 0, 0);

    edit_offset = offset_edit(controls);
    edit_offset->setToolTip(QStringLiteral("המיקום בקובץ שבו מתחילים הפיקסלים: עשרוני, או הקסדצימלי אחרי 0x"));
    form->addRow(QStringLiteral("מיקום:"), edit_offset);

    spin_width = size_box(controls, 1, max_side, 128);
    spin_width->setToolTip(QStringLiteral("רוחב התמונה בפיקסלים"));
    btn_guess = new QPushButton(QStringLiteral("נחש"), controls);
    btn_guess->setToolTip(QStringLiteral("מצא את הרוחב שבו כל שורה דומה ביותר לשורה שמעליה"));
    auto* width_row = new QHBoxLayout;
    width_row->addWidget(spin_width, 1);
    width_row->addWidget(btn_guess);
    form->addRow(QStringLiteral("רוחב:"), width_row);

    spin_height = size_box(controls, 1, max_side, 128);
    spin_height->setToolTip(QStringLiteral("גובה התמונה בפיקסלים"));
    form->addRow(QStringLiteral("גובה:"), spin_height);

    combo_format = new QComboBox(controls);
    for (const vesmar::pixel_format format : vesmar::all_pixel_formats()) {
        combo_format->addItem(latin(vesmar::pixel_format_name(format)), static_cast<int>(format));
    }
    combo_format->setToolTip(QStringLiteral("איך נשמר כל פיקסל: סדר הצבעים, הבתים והסיביות; indexed הם מקומות בפלטה"));
    form->addRow(QStringLiteral("פורמט פיקסלים:"), combo_format);

    // Zero shows as the special text and means rows lie back to back.
    spin_stride = size_box(controls, 0, max_stride, 0);
    spin_stride->setSpecialValueText(QStringLiteral("צמוד"));
    spin_stride->setToolTip(QStringLiteral("בתים מתחילת שורה לתחילת הבאה; \"צמוד\": בלי ריפוד בין השורות"));
    form->addRow(QStringLiteral("בתים לשורה:"), spin_stride);

    combo_tiles = new QComboBox(controls);
    combo_tiles->addItem(QStringLiteral("ללא: שורה אחר שורה"), static_cast<int>(vesmar::tile_layout::linear));
    // Latin alone, nothing after its last digit: a closing bracket at the end would move to the
    // start when the combo box reads right to left.
    combo_tiles->addItem(QStringLiteral("Game Boy: 2bpp 8×8"), static_cast<int>(vesmar::tile_layout::planar2_8x8));
    combo_tiles->addItem(QStringLiteral("SNES: 4bpp 8×8"), static_cast<int>(vesmar::tile_layout::planar4_8x8));
    combo_tiles->setToolTip(QStringLiteral("אריחים של 8×8 שמישוריהם משולבים בכל שורה, כמו בקונסולות"));
    form->addRow(QStringLiteral("אריחים:"), combo_tiles);

    edit_palette_offset = offset_edit(controls);
    edit_palette_offset->setText(offset_hex_text(0));
    edit_palette_offset->setToolTip(QStringLiteral("המיקום בקובץ שבו מתחילה הפלטה של פיקסלים indexed"));
    form->addRow(QStringLiteral("מיקום הפלטה:"), edit_palette_offset);

    combo_palette = new QComboBox(controls);
    for (const vesmar::palette_format palette : vesmar::all_palette_formats()) {
        combo_palette->addItem(latin(vesmar::palette_format_name(palette)), static_cast<int>(palette));
    }
    combo_palette->setToolTip(QStringLiteral("איך נשמר כל צבע בפלטה"));
    form->addRow(QStringLiteral("פורמט הפלטה:"), combo_palette);

    // Connected last, after every control holds its first value, so filling them fires no slot;
    // format and tile changes go through their own slots, which make the two agree before drawing.
    connect(edit_offset, &QLineEdit::textChanged, this, &raw_view::show_pixels);
    connect(spin_width, &QSpinBox::valueChanged, this, &raw_view::show_pixels);
    connect(spin_height, &QSpinBox::valueChanged, this, &raw_view::show_pixels);
    connect(spin_stride, &QSpinBox::valueChanged, this, &raw_view::show_pixels);
    connect(combo_format, &QComboBox::currentIndexChanged, this, &raw_view::format_chosen);
    connect(combo_tiles, &QComboBox::currentIndexChanged, this, &raw_view::tiles_chosen);
    connect(edit_palette_offset, &QLineEdit::textChanged, this, &raw_view::show_pixels);
    connect(combo_palette, &QComboBox::currentIndexChanged, this, &raw_view::show_pixels);
    connect(btn_guess, &QPushButton::clicked, this, &raw_view::guess_width);
    return controls;
}

vesmar::raw_frame raw_view::frame() const {
    // The spin boxes' minimum of 1 keeps width and height from being zero, which draw_picture
    // divides by.
    vesmar::raw_frame frame{.width = static_cast<std::uint32_t>(spin_width->value()),
                            .height = static_cast<std::uint32_t>(spin_height->value()),
                            .format = chosen<vesmar::pixel_format>(combo_format),
                            .stride = static_cast<std::uint32_t>(spin_stride->value()),
                            .tiles = chosen<vesmar::tile_layout>(combo_tiles)};
    // Other formats leave palette_offset and palette at raw_frame's defaults; an offset that
    // doesn't read falls back to 0, though show_pixels stops before using it then.
    if (vesmar::is_indexed(frame.format)) {
        frame.palette_offset = offset_of_text(edit_palette_offset->text()).value_or(0);
        frame.palette = chosen<vesmar::palette_format>(combo_palette);
    }
    return frame;
}

std::optional<std::uint64_t> raw_view::offset() const { return offset_of_text(edit_offset->text()); }

void raw_view::format_chosen() {
    const vesmar::pixel_format format = chosen<vesmar::pixel_format>(combo_format);
    const bool indexed = vesmar::is_indexed(format);
    edit_palette_offset->setEnabled(indexed);
    combo_palette->setEnabled(indexed);
    // Tiles hold pixels of one depth each: another format leaves them for rows.
    const auto tiled = vesmar::tile_format(chosen<vesmar::tile_layout>(combo_tiles));
    // With SNES tiles chosen, picking a format other than the tiles' own resets tiles to rows;
    // tiles_chosen is called by hand because the blocked combo sends nothing, so stride and guess
    // come back and the picture is drawn once.
    if (tiled && *tiled != format) {
        const QSignalBlocker quiet(combo_tiles);
        choose(combo_tiles, vesmar::tile_layout::linear);
        tiles_chosen();
        return;
    }
    show_pixels();
}

void raw_view::tiles_chosen() {
    const auto tiled = vesmar::tile_format(chosen<vesmar::tile_layout>(combo_tiles));
    spin_stride->setEnabled(!tiled);
    // Rows of tiles are no rows of pixels: a width guessed from rows would mean nothing.
    btn_guess->setEnabled(!tiled);
    if (tiled && chosen<vesmar::pixel_format>(combo_format) != *tiled) {
        // Blocked so format_chosen doesn't run and undo the tiles; the palette enabling it would
        // do is done here by hand.
        const QSignalBlocker quiet(combo_format);
        choose(combo_format, *tiled);
        edit_palette_offset->setEnabled(true);
        combo_palette->setEnabled(true);
    }
    show_pixels();
}

void raw_view::show_pixels() {
    // Disabled first, so every failure path below leaves nothing to save.
    btn_save->setEnabled(false);
    const std::optional<std::uint64_t> start = offset();
    const std::optional<std::uint64_t> palette_start = offset_of_text(edit_palette_offset->text());
    // Both offsets must read as numbers, even while the palette controls are disabled.
    if (!start || !palette_start) {
        show_failure(QStringLiteral("המיקום אינו מספר"));
        return;
    }
    const vesmar::raw_frame shown = frame();
    const std::uint64_t length = vesmar::raw_frame_length(shown);
    if (length == 0) {
        show_failure(impossible_frame_reason(shown));
        return;
    }
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> palette;
    try {
        // read_file_part throws on a failed read and may give fewer bytes than asked when the file
        // ends; that short case is still decoded and shown.
        bytes = vesmar::read_file_part(local_path(image_path_), *start, static_cast<std::size_t>(length));
        palette = vesmar::read_file_part(local_path(image_path_), shown.palette_offset,
                                         static_cast<std::size_t>(vesmar::raw_palette_length(shown)));
    } catch (const std::exception& failure) {
        show_failure(QStringLiteral("לא ניתן לקרוא את הקובץ:\n") + QString::fromLocal8Bit(failure.what()));
        return;
    }
    const std::vector<std::uint8_t> pixels = vesmar::decode_raw_pixels(bytes, palette, shown);
    // The decoded buffer is taken as RGBA, 4 bytes a pixel; a QImage over it doesn't own the
    // vector's memory, so copy() is needed before pixels goes out of scope.
    picture_ = QImage(pixels.data(), static_cast<int>(shown.width), static_cast<int>(shown.height),
                      static_cast<qsizetype>(shown.width) * 4, QImage::Format_RGBA8888)
                   .copy();
    draw_picture();
    // One fact a line: Latin, digits and Hebrew mixed on one line read in a jumbled order.
    QString details = latin(vesmar::describe_raw_frame(shown)) + QStringLiteral("\n") + QString::number(length) +
                      QStringLiteral(" בתים");
    if (bytes.size() < length) {
        details += QStringLiteral("\nהקובץ נגמר אחרי ") + QString::number(bytes.size()) + QStringLiteral(" מהם");
    }
    lbl_details->setText(details);
    // Orange marks a frame that ran past the end of the file.
    set_text_colour(lbl_details, bytes.size() < length ? theme::orange : theme::text);
    // A find lies whole in its image.
    btn_save->setEnabled(bytes.size() == length);
}

void raw_view::show_failure(const QString& reason) {
    // Cleared so picture() gives nothing for a failed frame; adjustSize shrinks the label so the
    // scroll area drops the old picture's size.
    picture_ = QImage();
    lbl_picture->clear();
    lbl_picture->adjustSize();
    lbl_details->setText(reason);
    set_text_colour(lbl_details, theme::orange);
}

void raw_view::draw_picture() {
    // The scale is the largest whole step fitting both sides in picture_box, kept in 1..16: 32x32
    // gives min(16, 12) = 12, so 384x384; 1x1 gives 384, clamped to 16; 1000x10 gives 0, raised to
    // 1.
    scale_ = std::clamp(std::min(picture_box.width() / picture_.width(), picture_box.height() / picture_.height()), 1,
                        max_scale);
    lbl_picture->setPixmap(QPixmap::fromImage(
        scale_ == 1 ? picture_ : picture_.scaled(picture_.size() * scale_, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    lbl_picture->adjustSize();
}

void raw_view::guess_width() {
    const std::optional<std::uint64_t> start = offset();
    // Nothing happens while the offset doesn't read.
    if (!start) {
        return;
    }
    const vesmar::pixel_format format = chosen<vesmar::pixel_format>(combo_format);
    try {
        const std::vector<std::uint8_t> bytes = vesmar::read_file_part(
            local_path(image_path_), *start, static_cast<std::size_t>(vesmar::raw_width_guess_length(format)));
        const std::uint32_t width = vesmar::guess_raw_width(bytes, format);
        // A width of zero means too few bytes; the picture shown stays as it was.
        if (width == 0) {
            lbl_details->setText(QStringLiteral("מעט מדי בתים כדי לנחש רוחב"));
            set_text_colour(lbl_details, theme::orange);
            return;
        }
        // Setting the width fires valueChanged and so show_pixels; the spin box clamps a guess
        // above 4096, and an unchanged width sends no signal and draws nothing.
        spin_width->setValue(static_cast<int>(width));
    } catch (const std::exception& failure) {
        show_failure(QStringLiteral("לא ניתן לקרוא את הקובץ:\n") + QString::fromLocal8Bit(failure.what()));
    }
}

void raw_view::save() {
    // btn_save is only enabled once the whole frame was read; after emitting, accept closes the
    // dialog with the Accepted result.
    const std::optional<std::uint64_t> start = offset();
    if (!start) {
        return;
    }
    // frame() is read again here, so the saved text describes the controls as they stand.
    emit save_as_find(image_path_, *start, latin(vesmar::describe_raw_frame(frame())));
    accept();
}
