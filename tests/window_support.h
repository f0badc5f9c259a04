#pragma once

// Helpers for driving the real window headless: answering its modal dialogs as they come, and
// catching what a scan worker writes to standard output.
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "fit_progress.h"
#include "resource_record.h"
#include "row_model.h"
#include "window_settings.h"

namespace window_support {

// The window's settings go to a folder of this test program's own, never to the user's: set
// before any window is made, and removed as the program ends.
inline const bool settings_kept_apart = [] {
    static const QString folder =
        QDir::tempPath() + QStringLiteral("/vesmar-test-settings-") + QString::number(::getpid());
    keep_settings_in(folder);
    std::atexit([] { QDir(folder).removeRecursively(); });
    return true;
}();

inline QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

inline QColor text_colour(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// The rows of a list that show finds, leaving out the images' headings.
inline int finds_shown(const QAbstractItemView* list) {
    const auto* rows = static_cast<const record_list_model*>(list->model());
    int finds = 0;
    for (int row = 0; row < rows->rowCount(); ++row) {
        finds += rows->is_heading(row) ? 0 : 1;
    }
    return finds;
}

// The finds a list shows, from the top, leaving out the images' headings.
inline std::vector<vesmar::resource_record> finds_of(const QAbstractItemView* list) {
    const auto* rows = static_cast<const record_list_model*>(list->model());
    std::vector<vesmar::resource_record> finds;
    for (int row = 0; row < rows->rowCount(); ++row) {
        if (!rows->is_heading(row)) {
            finds.push_back(rows->record(row));
        }
    }
    return finds;
}

// The colour a user sees at a point of a widget.
inline QColor colour_at(QWidget* w, QPoint p) { return w->grab().toImage().pixelColor(p); }

// A record as a scan of image would post it.
inline vesmar::resource_record record(std::string type, std::string ext, std::uint64_t offset, std::uint64_t size,
                                      std::string_view status, std::string path = "/nowhere",
                                      std::filesystem::path image = "/nowhere.bin", std::uint64_t image_size = 1u << 30) {
    vesmar::resource_record r;
    r.type = std::move(type);
    r.ext = std::move(ext);
    r.offset = offset;
    r.size = size;
    r.path = std::move(path);
    r.status = std::string(status);
    r.image = std::move(image);
    r.image_size = image_size;
    return r;
}

struct shown_box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QString informative_text;
    QStringList button_texts;
    Qt::LayoutDirection direction;
};

// What a file dialog showed when it came up.
struct seen_dialog {
    QStringList title_and_filters;  // the title, then the name filters
    QString folder;                 // the folder it started in
    QString proposed;               // the file it proposed, if any
    QString default_suffix;
    QString accept_text;            // the text of its accept button
    Qt::LayoutDirection direction;
};

// Answers modal dialogs from a timer: file dialogs (and the window's other dialogs), message boxes
// and fits' progress dialogs each in the order they appear, one answer each. Kept apart because a
// scan's completion box may pop up over a file dialog at any moment. A progress dialog with no
// answer waiting is left to close by itself when its fit ends.
class dialog_script : public QObject {
public:
    using answer = std::function<void(QWidget*)>;

    dialog_script() {
        connect(&timer_, &QTimer::timeout, this, &dialog_script::tick);
        timer_.start(5);
    }

    dialog_script& then_file(answer a) {
        file_answers_.push_back(std::move(a));
        return *this;
    }
    dialog_script& then_box(answer a) {
        box_answers_.push_back(std::move(a));
        return *this;
    }
    dialog_script& then_progress(answer a) {
        progress_answers_.push_back(std::move(a));
        return *this;
    }
    // Picks path in a file dialog (open or save); done() skips the dialog's own checks, so any
    // path, even one that cannot be written, comes back as the user's choice.
    dialog_script& choose(const QString& path) {
        return then_file([this, path](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY2(dialog != nullptr, "expected a file dialog");
            seen_file_dialog(dialog);
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
    }
    // Takes whatever the dialog proposes, as a user pressing its accept button at once.
    dialog_script& accept_proposed() {
        return then_file([this](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY2(dialog != nullptr, "expected a file dialog");
            seen_file_dialog(dialog);
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
    }
    dialog_script& cancel() {
        return then_file([this](QWidget* w) {
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                seen_file_dialog(dialog);
            }
            qobject_cast<QDialog*>(w)->reject();
        });
    }
    // Dismisses a message box, noting what it said.
    dialog_script& dismiss() {
        return then_box([this](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY2(box != nullptr, "expected a message box");
            QStringList buttons;
            for (QAbstractButton* button : box->buttons()) {
                buttons += button->text();
            }
            boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->informativeText(), buttons,
                             box->layoutDirection()});
            box->accept();
        });
    }

    bool done() const { return file_answers_.empty() && box_answers_.empty() && progress_answers_.empty(); }
    std::vector<shown_box> boxes;
    std::vector<QStringList> file_dialogs;  // title, then name filters, of each file dialog seen
    std::vector<QString> default_suffixes;
    std::vector<seen_dialog> seen;

private:
    void seen_file_dialog(QFileDialog* dialog) {
        QStringList title_and_filters{dialog->windowTitle()};
        title_and_filters += dialog->nameFilters();
        file_dialogs.push_back(title_and_filters);
        default_suffixes.push_back(dialog->defaultSuffix());
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QAbstractButton* accept =
            buttons == nullptr ? nullptr
                               : buttons->button(dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                                 : QDialogButtonBox::Open);
        seen.push_back({title_and_filters, dialog->directory().absolutePath(), dialog->selectedFiles().value(0),
                        dialog->defaultSuffix(), accept != nullptr ? accept->text() : QString(),
                        dialog->layoutDirection()});
    }
    void tick() {
        // An answer that waits runs the event loop, and with it this timer: one answer at a time.
        if (answering_) {
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            return;
        }
        std::deque<answer>& answers = qobject_cast<QMessageBox*>(modal)         ? box_answers_
                                      : qobject_cast<fit_progress_dialog*>(modal) ? progress_answers_
                                                                                  : file_answers_;
        if (answers.empty()) {
            return;
        }
        answer a = std::move(answers.front());
        answers.pop_front();
        answering_ = true;
        a(modal);
        answering_ = false;
    }

    QTimer timer_;
    bool answering_ = false;
    std::deque<answer> file_answers_;
    std::deque<answer> box_answers_;
    std::deque<answer> progress_answers_;
};

// Catches std::cout for as long as it lives; safe to read while a worker thread writes.
class captured_stdout : public std::streambuf {
public:
    captured_stdout() : old_(std::cout.rdbuf(this)) {}
    ~captured_stdout() override { std::cout.rdbuf(old_); }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            std::lock_guard lock(mutex_);
            text_.push_back(static_cast<char>(c));
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::streambuf* old_;
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace window_support
