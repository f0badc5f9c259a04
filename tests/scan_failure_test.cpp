// A scan that fails, in the real window: it ends in the window with its reason (the status line in
// the error colour, an error box, the line on standard output), the rows and the text it got stay,
// and the box's remedies, by mouse or by keyboard, scan the image again without extracting or into
// another folder.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>

#include "appearance.h"
#include "fixtures.h"
#include "structures.h"
#include "other_user.h"
#include "pictures.h"
#include "qt_hebrew.h"
#include "row_model.h"
#include "scoped_tmpdir.h"
#include "scratch_mount.h"
#include "text_view.h"
#include "vesmar.h"
#include "window_support.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;
using window_support::captured_stdout;
using window_support::dialog_script;
using window_support::qpath;
using window_support::text_colour;

namespace {

const QString without_extracting = QStringLiteral("סרוק שוב בלי לחלץ");
const QString another_folder = QStringLiteral("בחר תיקייה אחרת לממצאים…");
const QString close_text = QStringLiteral("סגור");
const QString text_in_tab = QStringLiteral("\nהטקסט חולץ ללשונית הטקסטים.");
const QString both_remedies = QStringLiteral("\nאפשר לסרוק שוב בלי לחלץ את הממצאים, או לבחור להם תיקייה אחרת.");
const QString no_extraction_remedy = QStringLiteral("\nאפשר לסרוק שוב בלי לחלץ את הממצאים.");

// Text the harvest keeps, between finds: it shows whether the image's text reached the tab.
const std::string marker = "harvested marker line";

// Three sounds of 50000-byte slots, then the marker.
std::string three_sounds() {
    std::string image;
    for (int i = 0; i < 3; ++i) {
        image += structures::wav(49956);  // 50000 bytes each
    }
    return image + marker + plain_filler(4);
}

// Where one failing scan happens: the folder of its image, and what is arranged around it, kept for
// as long as the scan runs.
struct failure_scene {
    std::unique_ptr<fixtures::temp_dir> dir = std::make_unique<fixtures::temp_dir>();
    std::unique_ptr<fixtures::scratch_mount> mount;
    std::unique_ptr<fixtures::scoped_tmpdir> tmpdir;
    vesmar::picture_codec codec;  // in place of the window's, when set

    fs::path folder() const { return mount ? mount->path() : dir->path(); }
};

struct failure_case {
    const char* name;
    // Arranges the scene, writes image.bin in it; false when this machine cannot (not root).
    std::function<bool(failure_scene&)> arrange;
    const char* reason_holds;  // a piece of the reason the scan gives
    int rows_kept;
    bool text_shown;
    QStringList remedies;  // the remedy buttons of the box
    QString remedy_text;   // what the box says of them
};

bool write_image(const failure_scene& scene, const std::string& bytes) {
    fixtures::write_file(scene.folder() / "image.bin", bytes);
    return true;
}

const std::vector<failure_case>& failure_cases() {
    static const std::vector<failure_case> cases{
        {"a plain file in the folder's place",
         [](failure_scene& s) {
             fixtures::write_file(s.folder() / "Full_Extraction", "a plain file in the folder's place");
             return write_image(s, three_sounds());
         },
         "Full_Extraction: Not a directory", 0, true, {without_extracting, another_folder}, both_remedies},
        {"a folder in a find's way, after two finds",
         [](failure_scene& s) {
             fs::create_directories(s.folder() / "Full_Extraction" / "sound_100000.wav");
             return write_image(s, three_sounds());
         },
         "sound_100000.wav", 2, true, {without_extracting, another_folder}, both_remedies},
        {"another user's link in the folder's place",
         [](failure_scene& s) {
             fs::create_directories(s.folder() / "elsewhere");
             fs::create_directory_symlink(s.folder() / "elsewhere", s.folder() / "Full_Extraction");
             return fixtures::can_act_as_others() &&
                    ::lchown((s.folder() / "Full_Extraction").c_str(), fixtures::nobody_uid, fixtures::nobody_gid) == 0 &&
                    write_image(s, three_sounds());
         },
         "is a link that belongs to another user", 0, true, {without_extracting, another_folder}, both_remedies},
        {"another user's folder",
         [](failure_scene& s) {
             fs::create_directories(s.folder() / "Full_Extraction");
             return fixtures::can_act_as_others() &&
                    ::chown((s.folder() / "Full_Extraction").c_str(), fixtures::nobody_uid, fixtures::nobody_gid) == 0 &&
                    write_image(s, three_sounds());
         },
         "belongs to another user", 0, true, {without_extracting, another_folder}, both_remedies},
        {"a read-only folder",
         [](failure_scene& s) {
             s.mount = std::make_unique<fixtures::scratch_mount>("1m");
             return s.mount->mounted() && write_image(s, three_sounds()) && s.mount->make_read_only();
         },
         "cannot make the folder: Read-only file system", 0, true, {without_extracting, another_folder},
         both_remedies},
        {"a missing image", [](failure_scene&) { return true; }, "image.bin: No such file or directory", 0, false, {},
         {}},
        {"no decoder helper",
         [](failure_scene& s) {
             s.codec = [](vesmar::bytes_view) -> std::optional<std::vector<std::uint8_t>> {
                 throw vesmar::codec_unavailable("cannot start the picture decoder /gone/vesmar-decode: "
                                                 "No such file or directory");
             };
             return write_image(s, pictures::gif() + plain_filler(4) + marker + plain_filler(4));
         },
         "cannot start the picture decoder", 0, true, {without_extracting}, no_extraction_remedy},
        {"no temporary folder for a text too large to hold",
         [](failure_scene& s) {
             s.tmpdir = std::make_unique<fixtures::scoped_tmpdir>(s.folder() / "gone");
             std::string lines;
             while (lines.size() < vesmar::default_spill_memory + (std::size_t{1} << 20)) {
                 lines += "a line of text that the harvest keeps\n";
             }
             return write_image(s, lines);
         },
         "gone: No such file or directory", 0, false, {}, {}},
    };
    return cases;
}

// The finds both lists show, their images' headings left out.
int rows_in(const Vesmar& w) { return window_support::finds_shown(w.list_img) + window_support::finds_shown(w.list_audio); }

QString status_of_row(QAbstractItemView* list, int row) {
    return row_text(window_support::finds_of(list).at(static_cast<std::size_t>(row))).section(QStringLiteral("סטטוס: "), 1);
}

// Finds the box's button that says text.
QAbstractButton* button_of(QWidget* box, const QString& text) {
    for (QAbstractButton* button : qobject_cast<QMessageBox*>(box)->buttons()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// The widget of the box that keys go to: the one in focus, else the box itself.
QWidget* in_focus(QWidget* box) {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && box->isAncestorOf(focus) ? focus : box;
}

// Makes the scan of image fail for its folder, and answers the error box with answer.
void fail_the_first_scan(dialog_script& script, const fs::path& image, const dialog_script::answer& answer) {
    fixtures::write_file(image.parent_path() / "Full_Extraction", "a plain file in the folder's place");
    script.choose(qpath(image)).then_box(answer);
}

}  // namespace

class scan_failure_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        apply_dark_appearance(*qApp);
        QVERIFY(speak_hebrew(*qApp));
    }

    void a_failed_scan_ends_with_its_reason_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < failure_cases().size(); ++i) {
            QTest::newRow(failure_cases()[i].name) << static_cast<int>(i);
        }
    }
    void a_failed_scan_ends_with_its_reason() {
        QFETCH(int, index);
        const failure_case& c = failure_cases()[static_cast<std::size_t>(index)];
        failure_scene scene;
        if (!c.arrange(scene)) {
            QSKIP("needs root, to act as another user or to mount a file system");
        }
        captured_stdout out;
        Vesmar w;
        if (scene.codec) {
            w.codec = scene.codec;
        }
        dialog_script script;
        QString status_under_box;
        QColor colour_under_box;
        int rows_under_box = -1;
        script.choose(qpath(scene.folder() / "image.bin"))
            .then_box([&](QWidget*) {
                status_under_box = w.lbl_status->text();
                colour_under_box = text_colour(w.lbl_status);
                rows_under_box = rows_in(w);
            })
            .dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 20000);

        // The line on standard output stays, and the box gives the very same reason.
        const std::string printed = out.text();
        QVERIFY2(printed.find(c.reason_holds) != std::string::npos, printed.c_str());
        QCOMPARE(std::count(printed.begin(), printed.end(), '\n'), 1);
        QVERIFY(printed.ends_with('\n'));
        const window_support::shown_box& box = script.boxes.back();
        QCOMPARE(box.title, QStringLiteral("שגיאה"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.informative_text, QString::fromStdString(printed.substr(0, printed.size() - 1)));
        QCOMPARE(box.text, QStringLiteral("הסריקה של image.bin נכשלה.") + (c.text_shown ? text_in_tab : QString()) +
                               c.remedy_text);
        QStringList buttons = box.button_texts;
        QStringList expected_buttons = c.remedies + QStringList{close_text};
        buttons.sort();
        expected_buttons.sort();
        QCOMPARE(buttons, expected_buttons);
        QCOMPARE(box.direction, Qt::RightToLeft);

        QCOMPARE(status_under_box, QStringLiteral("הסריקה של image.bin נכשלה"));
        QCOMPARE(colour_under_box, QColor("#FF6B6B"));
        QCOMPARE(rows_under_box, c.rows_kept);
        QCOMPARE(w.textbox->toPlainText().contains(QString::fromStdString(marker)), c.text_shown);
        QTest::qWait(100);  // room for anything the scan should not post after its end
        QCOMPARE(w.lbl_status->text(), status_under_box);
        QCOMPARE(rows_in(w), c.rows_kept);
        QCOMPARE(script.boxes.size(), 1u);
    }

    void scanning_again_without_extracting_by_keyboard_lists_every_find_without_a_file() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", three_sounds());
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        dialog_script script;
        bool remedy_had_focus = false;
        fail_the_first_scan(script, dir / "image.bin", [&](QWidget* box) {
            // The box is the active window, as it is before a user's keys; Tab walks its buttons
            // and Enter presses the one in focus.
            box->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(box));
            for (int step = 0; step < 4 && in_focus(box) != button_of(box, without_extracting); ++step) {
                QTest::keyClick(in_focus(box), Qt::Key_Tab);
            }
            remedy_had_focus = in_focus(box) == button_of(box, without_extracting);
            QTest::keyClick(in_focus(box), Qt::Key_Return);
        });
        script.then_box([](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); });
        QVERIFY(w.btn_load->hasFocus());
        QTest::keyClick(w.btn_load, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 20000);
        QVERIFY(remedy_had_focus);

        QTRY_COMPARE(w.lbl_status->text(), QStringLiteral("סיום: 3 משאבים + טקסט"));
        QCOMPARE(text_colour(w.lbl_status), QColor("green"));
        QCOMPARE(window_support::finds_shown(w.list_audio), 3);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(status_of_row(w.list_audio, row), QStringLiteral("לא חולץ"));
        }
        QVERIFY(fs::is_regular_file(dir / "Full_Extraction"));
        // The failed scan showed the text already; the second scan does not show it again.
        QCOMPARE(w.textbox->toPlainText().count(QString::fromStdString(marker)), 1);
    }

    void another_folder_takes_the_finds() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", three_sounds());
        fs::create_directories(dir / "finds");
        Vesmar w;
        dialog_script script;
        fail_the_first_scan(script, dir / "image.bin", [](QWidget* box) { button_of(box, another_folder)->click(); });
        script.choose(qpath(dir / "finds")).dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 20000);

        QCOMPARE(script.file_dialogs.at(1).at(0), QStringLiteral("בחר תיקייה לממצאים"));
        QCOMPARE(script.seen.at(1).folder, qpath(dir.path()));
        QTRY_COMPARE(w.lbl_status->text(), QStringLiteral("סיום: 3 משאבים + טקסט"));
        QCOMPARE(window_support::finds_shown(w.list_audio), 3);
        for (const vesmar::resource_record& r : window_support::finds_of(w.list_audio)) {
            QCOMPARE(fs::path(r.path).parent_path(), dir / "finds");
            QVERIFY(fs::is_regular_file(r.path));
        }
        QCOMPARE(w.textbox->toPlainText().count(QString::fromStdString(marker)), 1);
    }
};

QTEST_MAIN(scan_failure_test)
#include "scan_failure_test.moc"
