#include "dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// How far each further completion box stands from the one before it: enough to leave the
// earlier box's title and text in sight.
constexpr int box_step = 40;
int open_completion_boxes = 0;

}  // namespace

QString ask_image_to_load(QWidget* parent, const QString& start_folder) {
    return QFileDialog::getOpenFileName(parent, QString(), start_folder,
                                        QStringLiteral("BIN Files (*.bin);;All Files (*.*)"));
}

QString ask_replacement_file(QWidget* parent, const QString& start_folder) {
    // "*" rather than "*.*": on Linux "*.*" hides every file without a dot in its name.
    return QFileDialog::getOpenFileName(parent, QStringLiteral("בחר קובץ להחלפה"), start_folder,
                                        QStringLiteral("All (*)"));
}

QString patched_copy_path(const QString& image) {
    const QFileInfo info(image);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("_patched.bin"));
}

QString folder_of(const QString& path) {
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

void show_completion_box(QWidget* parent, const QString& text, const QString& image) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("סיום"), text, QMessageBox::Ok, parent);
    box.setInformativeText(QFileInfo(image).fileName());
    if (open_completion_boxes > 0) {
        box.adjustSize();
        const QPoint centre = parent != nullptr ? parent->frameGeometry().center() : box.geometry().center();
        const QPoint step(box_step * open_completion_boxes, box_step * open_completion_boxes);
        box.move(centre - QPoint(box.width() / 2, box.height() / 2) + step);
    }
    ++open_completion_boxes;
    box.exec();
    --open_completion_boxes;
}

void show_saved_box(QWidget* parent, const QString& saved_path) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("הצלחה"), QStringLiteral("הקובץ נשמר!"), QMessageBox::Ok,
                    parent);
    box.setInformativeText(saved_path);
    box.exec();
}
