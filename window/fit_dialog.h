#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <QDialog>
#include <QString>

#include "fit_picture.h"
#include "resource_record.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

// What became of the offer to fit the user's picture to the chosen find's slot.
struct fit_offer {
    enum class outcome {
        not_offered,  // not a case for fitting: the replacement goes on with the file as it is
        declined,     // the user said no: the same
        fitted,       // bytes hold the fitted picture to lay over the slot
        stopped,      // the user cancelled, or the fit failed and was reported: nothing more happens
    };
    outcome result = outcome::not_offered;
    std::vector<std::uint8_t> bytes;
};

// When the chosen find is a picture that decodes and the new file is a picture that is longer than
// the slot or of another format or pixel size, asks whether to convert it; on yes, fits it off the
// UI thread under a progress dialog the user may cancel, shows the preview, and gives the fitted
// bytes once the user goes on. A failure to fit is shown in the "שגיאה" box.
fit_offer offer_fit(QWidget* parent, const vesmar::resource_record& res, const QString& image_path,
                    const QString& new_path, std::uint64_t new_size);

// The fitted picture with its format, pixel size, quality and length against the slot, and the
// choice between stretching and keeping the aspect. Made empty: refit fits the picture.
class fit_preview : public QDialog {
    Q_OBJECT
public:
    fit_preview(QWidget* parent, std::filesystem::path source, const vesmar::fit_target& target,
                std::uint64_t slot_length);

    // Fits the picture as the aspect choice says, under a progress dialog (run_fit), and shows the
    // outcome; false when the user cancelled the fit, which leaves everything as it was.
    bool refit();

    // The picture as fitted now; nothing when the last fit failed (the reason is on show).
    const std::optional<vesmar::fitted_picture>& fitted() const { return fitted_; }
    const QString& failure() const { return failure_; }

    QLabel* lbl_picture = nullptr;
    QLabel* lbl_details = nullptr;
    QCheckBox* chk_keep_aspect = nullptr;
    QPushButton* btn_continue = nullptr;
    QPushButton* btn_cancel = nullptr;

private:
    void show_fit();
    void aspect_chosen(bool keep_aspect);

    std::filesystem::path source_;
    vesmar::fit_target target_;
    std::uint64_t slot_length_;
    std::optional<vesmar::fitted_picture> fitted_;
    QString failure_;
};
