#include "fit_dialog.h"

#include <limits>

#include <QCheckBox>
#include <QFile>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "fit_progress.h"
#include "nested_replacement.h"
#include "qt_fit.h"
#include "user_picture.h"

namespace {

constexpr QSize preview_box(480, 360);

std::filesystem::path local_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString format_name(vesmar::picture_format format) {
    return QString::fromLatin1(vesmar::tag_of(format).data()).toUpper();
}

// " מתוך N בתים" after a fitted picture's length; nothing when the room has no fixed length.
QString room_text(std::uint64_t slot_length) {
    if (slot_length == std::numeric_limits<std::uint64_t>::max()) {
        return QStringLiteral(" בתים");
    }
    return QStringLiteral(" מתוך ") + QString::number(slot_length) + QStringLiteral(" בתים");
}

QString pixel_size(int width, int height) { return QString::number(width) + QStringLiteral("×") + QString::number(height); }

// The chosen find's target, when it is a picture that decodes from the image as it is on disk now.
std::optional<vesmar::fit_target> decoded_find_target(const vesmar::resource_record& res, const QString& image_path) {
    if (res.type != "image" || res.status != vesmar::status_valid) {
        return std::nullopt;
    }
    try {
        // A find inside streams is compressed in the image, or a member given a header: its
        // slot is in what its streams open to (its extracted file is a PNG for any other format).
        const auto slot = res.nested()
                              ? vesmar::read_nested_slot(local_path(image_path), res.streams, res.inner_offset, res.size)
                              : vesmar::read_file_range(local_path(image_path), res.offset, res.size);
        if (slot.size() != res.size) {
            return std::nullopt;  // a slot past the end cannot be replaced at all; the bounds test says so
        }
        return vesmar::target_of_decoded_find(res.ext, slot);
    } catch (const std::exception&) {
        return std::nullopt;  // the replacement's own read reports it
    }
}

}  // namespace

fit_preview::fit_preview(QWidget* parent, std::filesystem::path source, const vesmar::fit_target& target,
                         std::uint64_t slot_length)
    : QDialog(parent), source_(std::move(source)), target_(target), slot_length_(slot_length) {
    setWindowTitle(QStringLiteral("התאמת תמונה"));
    auto* column = new QVBoxLayout(this);
    lbl_picture = new QLabel(this);
    lbl_picture->setAlignment(Qt::AlignCenter);
    lbl_picture->setMinimumSize(preview_box / 2);
    column->addWidget(lbl_picture, 1);
    lbl_details = new QLabel(this);
    lbl_details->setAlignment(Qt::AlignCenter);
    column->addWidget(lbl_details);
    chk_keep_aspect = new QCheckBox(QStringLiteral("שמור על יחס הגובה-רוחב (השאר ריפוד)"), this);
    column->addWidget(chk_keep_aspect, 0, Qt::AlignCenter);
    // The button box orders the two buttons as the platform and the reading direction expect.
    auto* buttons = new QDialogButtonBox(this);
    btn_continue = buttons->addButton(QStringLiteral("המשך לשמירה"), QDialogButtonBox::AcceptRole);
    btn_cancel = buttons->addButton(QStringLiteral("ביטול"), QDialogButtonBox::RejectRole);
    btn_continue->setToolTip(QStringLiteral("המשך לבחירת המקום לשמירת העותק המתוקן"));
    btn_cancel->setToolTip(QStringLiteral("אל תחליף; שום דבר לא נכתב (Escape)"));
    chk_keep_aspect->setToolTip(QStringLiteral("הקטן את התמונה בלי לעוות אותה, ומלא את השאר בריפוד"));
    buttons->setCenterButtons(true);
    column->addWidget(buttons);
    btn_continue->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(chk_keep_aspect, &QCheckBox::toggled, this, &fit_preview::aspect_chosen);
}

bool fit_preview::refit() {
    const bool keep_aspect = chk_keep_aspect->isChecked();
    // Over the preview once it shows; before, over the window.
    QWidget* over = isVisible() ? this : parentWidget();
    fit_run run = run_fit(over, [source = source_, target = target_, slot_length = slot_length_,
                                 keep_aspect](const vesmar::fit_progress& progress) {
        return vesmar::fit_picture_file(source, target, slot_length, keep_aspect, progress);
    });
    if (run.cancelled) {
        return false;
    }
    fitted_ = std::move(run.fitted);
    failure_ = run.failure;
    show_fit();
    return true;
}

void fit_preview::aspect_chosen(bool keep_aspect) {
    if (!refit()) {
        const QSignalBlocker unchanged(chk_keep_aspect);
        chk_keep_aspect->setChecked(!keep_aspect);
    }
}

void fit_preview::show_fit() {
    btn_continue->setEnabled(fitted_.has_value());
    if (!fitted_) {
        lbl_picture->clear();
        lbl_details->setText(failure_);
        return;
    }
    QImage shown;
    shown.loadFromData(fitted_->bytes.data(), static_cast<int>(fitted_->bytes.size()));
    lbl_picture->setPixmap(QPixmap::fromImage(shown.size().boundedTo(preview_box) == shown.size()
                                                  ? shown
                                                  : shown.scaled(preview_box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    QString quality = QStringLiteral("ללא אובדן");
    if (fitted_->quality > 0) {
        quality = QStringLiteral("איכות ") + QString::number(fitted_->quality);
    } else if (fitted_->colours > 0) {
        quality = QString::number(fitted_->colours) + QStringLiteral(" צבעים");
    }
    // One fact a line: Latin, digits and Hebrew mixed on one line read in a jumbled order.
    lbl_details->setText(format_name(target_.format) + QStringLiteral(" ") + pixel_size(target_.width, target_.height) +
                         QStringLiteral("\n") + quality + QStringLiteral("\n") +
                         QString::number(fitted_->bytes.size()) + room_text(slot_length_));
}

fit_offer offer_fit(QWidget* parent, const vesmar::resource_record& res, const QString& image_path,
                    const QString& new_path, std::uint64_t new_size) {
    const auto picture = vesmar::probe_picture_file(local_path(new_path));
    if (!picture) {
        return {};
    }
    const auto target = decoded_find_target(res, image_path);
    if (!target || vesmar::already_fits(*picture, new_size, *target, res.room_for_new_file())) {
        return {};
    }
    // The helper that will decode the picture starts while the user reads the question.
    vesmar::start_picture_drawer();
    QString question = QStringLiteral("התמונה שבחרת אינה מתאימה לפריט כמו שהיא.\nלהמיר אותה ל-") +
                       format_name(target->format) + QStringLiteral(" בגודל ") + pixel_size(target->width, target->height);
    question += res.member_file() ? QStringLiteral("?")
                                  : QStringLiteral(" שנכנס ב-") + QString::number(res.size) + QStringLiteral(" בתים?");
    if (QMessageBox::question(parent, QStringLiteral("התאמת תמונה"), question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::Yes) != QMessageBox::Yes) {
        return {fit_offer::outcome::declined, {}};
    }
    fit_preview preview(parent, local_path(new_path), *target, res.room_for_new_file());
    if (!preview.refit()) {
        return {fit_offer::outcome::stopped, {}};
    }
    if (!preview.fitted()) {
        QMessageBox::critical(parent, QStringLiteral("שגיאה"), preview.failure());
        return {fit_offer::outcome::stopped, {}};
    }
    if (preview.exec() != QDialog::Accepted || !preview.fitted()) {
        return {fit_offer::outcome::stopped, {}};
    }
    return {fit_offer::outcome::fitted, preview.fitted()->bytes};
}
