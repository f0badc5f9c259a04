#include "fit_progress.h"

#include <memory>
#include <string>

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

fit_progress_dialog::fit_progress_dialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("התאמת תמונה"));
    setMinimumWidth(360);
    auto* column = new QVBoxLayout(this);
    lbl_stage = new QLabel(QStringLiteral("ממיר את התמונה…"), this);
    column->addWidget(lbl_stage);
    bar = new QProgressBar(this);
    bar->setRange(0, 0);  // busy until the fit counts its steps, once the picture is read
    bar->setTextVisible(false);
    column->addWidget(bar);
    auto* buttons = new QDialogButtonBox(this);
    btn_cancel = buttons->addButton(QStringLiteral("ביטול"), QDialogButtonBox::RejectRole);
    btn_cancel->setToolTip(QStringLiteral("עצור את ההתאמה; שום דבר לא נכתב (Escape)"));
    buttons->setCenterButtons(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &fit_progress_dialog::reject);
}

void fit_progress_dialog::ask_to_stop() {
    if (stop_asked_.exchange(true)) {
        return;
    }
    lbl_stage->setText(QStringLiteral("עוצר את ההמרה…"));
    btn_cancel->setEnabled(false);
}

void fit_progress_dialog::show_step(int done, int most) {
    bar->setRange(0, most);
    bar->setValue(done);
}

void fit_progress_dialog::reject() {
    // The dialog closes when the fit's thread ends, which it does at its next step.
    ask_to_stop();
}

fit_run run_fit(QWidget* parent, const fit_job& fit) {
    fit_progress_dialog dialog(parent);
    // Written by the fit's thread, read only once it has ended.
    std::optional<vesmar::fitted_picture> fitted;
    std::string failure;
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            fitted = fit([&dialog](int done, int most) {
                QMetaObject::invokeMethod(&dialog, [&dialog, done, most] { dialog.show_step(done, most); },
                                          Qt::QueuedConnection);
                return !dialog.stop_asked();
            });
        } catch (const vesmar::fit_cancelled&) {
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }));
    bool ended = false;
    QObject::connect(worker.get(), &QThread::finished, &dialog, [&] {
        ended = true;
        dialog.accept();
    });
    worker->start();
    dialog.exec();
    // The dialog closes before the fit ends only when the program is quitting.
    if (!ended) {
        dialog.ask_to_stop();
    }
    worker->wait();
    if (dialog.stop_asked()) {
        return {true, std::nullopt, {}};
    }
    return {false, std::move(fitted), QString::fromStdString(failure)};
}
