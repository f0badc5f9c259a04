#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

#include "fit_picture.h"

class QLabel;
class QProgressBar;
class QPushButton;

// The bar of a fit under way off the UI thread, modal over the window, with the cancel button.
// Cancelling (the button, Escape or closing the dialog) asks the fit to stop; the dialog then says
// it is stopping and stays until the fit's thread has ended, so nothing of the fit outlives it.
class fit_progress_dialog : public QDialog {
    Q_OBJECT
public:
    explicit fit_progress_dialog(QWidget* parent);

    // Whether the fit has been asked to stop; safe to ask from the fit's thread.
    bool stop_asked() const { return stop_asked_.load(); }
    void ask_to_stop();
    // Shows `done` of `most` steps of the fit.
    void show_step(int done, int most);
    void reject() override;

    QLabel* lbl_stage = nullptr;
    QProgressBar* bar = nullptr;
    QPushButton* btn_cancel = nullptr;

private:
    std::atomic<bool> stop_asked_{false};
};

// What became of a fit run under a fit_progress_dialog.
struct fit_run {
    bool cancelled = false;
    std::optional<vesmar::fitted_picture> fitted;  // the picture, when the fit succeeded
    QString failure;                               // why it failed, when it did
};

using fit_job = std::function<vesmar::fitted_picture(const vesmar::fit_progress& progress)>;

// Runs the fit on a thread of its own under a fit_progress_dialog over parent, the window staying
// responsive, and gives its outcome once the thread has ended. A cancelled fit gives neither picture
// nor failure, even when it finished before it heard of the cancel.
fit_run run_fit(QWidget* parent, const fit_job& fit);
