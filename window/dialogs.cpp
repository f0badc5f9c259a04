#include "dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

// How far each further box of a scan's end stands from the one before it: enough to leave the
// earlier box's title and text in sight.
constexpr int box_step = 40;
int open_scan_end_boxes = 0;

// Shows a box of a scan's end until the user dismisses it. Boxes of scans that end together stand
// apart, so a later box never hides an earlier one.
void show_apart(QMessageBox& box, QWidget* parent) {
    if (open_scan_end_boxes > 0) {
        box.adjustSize();
        const QPoint centre = parent != nullptr ? parent->frameGeometry().center() : box.geometry().center();
        const QPoint step(box_step * open_scan_end_boxes, box_step * open_scan_end_boxes);
        box.move(centre - QPoint(box.width() / 2, box.height() / 2) + step);
    }
    ++open_scan_end_boxes;
    box.exec();
    --open_scan_end_boxes;
}

QString failure_text(const QString& image, const scan_remedies& remedies) {
    QString text = QStringLiteral("הסריקה של ") + QFileInfo(image).fileName() + QStringLiteral(" נכשלה.");
    if (remedies.text_shown) {
        text += QStringLiteral("\nהטקסט חולץ ללשונית הטקסטים.");
    }
    if (remedies.another_folder) {
        text += QStringLiteral("\nאפשר לסרוק שוב בלי לחלץ את הממצאים, או לבחור להם תיקייה אחרת.");
    } else if (remedies.without_extracting) {
        text += QStringLiteral("\nאפשר לסרוק שוב בלי לחלץ את הממצאים.");
    }
    return text;
}

}  // namespace

QString all_files_filter() { return QStringLiteral("כל הקבצים (*)"); }

QString ask_image_to_load(QWidget* parent, const QString& start_folder) {
    // "*" rather than "*.*": on Linux "*.*" hides every file without a dot in its name, such as a
    // flash dump.
    return QFileDialog::getOpenFileName(parent, QString(), start_folder,
                                        QStringLiteral("קובצי BIN (*.bin);;") + all_files_filter());
}

QString ask_replacement_file(QWidget* parent, const QString& start_folder, const QString& image) {
    QString title = QStringLiteral("בחר קובץ להחלפה");
    if (!image.isEmpty()) {
        title += QStringLiteral(" ב־") + QFileInfo(image).fileName();
    }
    return QFileDialog::getOpenFileName(parent, title, start_folder, all_files_filter());
}

QString ask_find_save_path(QWidget* parent, const QString& proposed) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("שמור את הממצא בשם"), proposed, all_files_filter());
}

QString patched_copy_path(const QString& image) {
    const QFileInfo info(image);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("_patched.bin"));
}

QString folder_of(const QString& path) {
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

QString ask_extraction_folder(QWidget* parent, const QString& start_folder) {
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("בחר תיקייה לממצאים"), start_folder);
}

void show_completion_box(QWidget* parent, const QString& text, const QString& image) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("סיום"), text, QMessageBox::Ok, parent);
    box.setInformativeText(QFileInfo(image).fileName());
    show_apart(box, parent);
}

scan_remedy show_scan_failure_box(QWidget* parent, const QString& image, const QString& reason,
                                  const scan_remedies& remedies) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("שגיאה"), failure_text(image, remedies), QMessageBox::Close,
                    parent);
    // The reason in a paragraph of its own, read in its own direction: the system words it, mostly
    // in English.
    box.setInformativeText(reason);
    QPushButton* without_extracting =
        remedies.without_extracting ? box.addButton(QStringLiteral("סרוק שוב בלי לחלץ"), QMessageBox::ActionRole) : nullptr;
    QPushButton* another_folder =
        remedies.another_folder ? box.addButton(QStringLiteral("בחר תיקייה אחרת לממצאים…"), QMessageBox::ActionRole)
                                : nullptr;
    // Enter closes: a remedy starts only when chosen.
    box.setDefaultButton(QMessageBox::Close);
    box.setEscapeButton(QMessageBox::Close);
    show_apart(box, parent);
    if (box.clickedButton() != nullptr && box.clickedButton() == without_extracting) {
        return scan_remedy::without_extracting;
    }
    if (box.clickedButton() != nullptr && box.clickedButton() == another_folder) {
        return scan_remedy::another_folder;
    }
    return scan_remedy::none;
}

fill_choice ask_where_the_fill_ends(QWidget* parent, std::uint64_t next_find, std::uint64_t slot_end) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("מילוי באפסים"),
                    QStringLiteral("המילוי באפסים של המקום מגיע לממצא אחר, במיקום %1.\nלעצור את המילוי בתחילתו?")
                        .arg(next_find),
                    QMessageBox::Cancel, parent);
    box.setInformativeText(QStringLiteral("בלי לעצור, %1 הבתים האחרונים של המקום יתאפסו והממצא שם יימחק.")
                               .arg(slot_end - next_find));
    QPushButton* stop = box.addButton(QStringLiteral("עצור בממצא הבא"), QMessageBox::AcceptRole);
    QPushButton* whole = box.addButton(QStringLiteral("מלא את כל המקום"), QMessageBox::DestructiveRole);
    // Enter keeps the other find: wiping it takes a choice of its own.
    box.setDefaultButton(stop);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() != nullptr && box.clickedButton() == stop) {
        return fill_choice::stop_at_next_find;
    }
    if (box.clickedButton() != nullptr && box.clickedButton() == whole) {
        return fill_choice::whole_slot;
    }
    return fill_choice::cancelled;
}

void show_saved_box(QWidget* parent, const QString& saved_path) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("הצלחה"), QStringLiteral("הקובץ נשמר!"), QMessageBox::Ok,
                    parent);
    box.setInformativeText(saved_path);
    box.exec();
}
