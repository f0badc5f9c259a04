// The window's dialogs and ways in: Qt's texts in Hebrew and right to left, file dialogs that
// start where the user is, completion boxes that can be told apart, an image named at start or
// dropped on the window, and what vesmar does without a display or when asked on its command line.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <map>

#include "appearance.h"
#include "entry.h"
#include "fixtures.h"
#include "qt_hebrew.h"
#include "row_view.h"
#include "vesmar.h"
#include "window_support.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;
using window_support::dialog_script;
using window_support::qpath;
using window_support::record;

namespace {

// The finds a list shows, its images' headings left out.
int rows_of(QAbstractItemView* list) { return window_support::finds_shown(list); }

}  // namespace

// Drives a real Vesmar window through its dialogs with window_support's dialog_script. Before the
// click that opens a dialog, the script is queued with what to do with each file dialog and
// message box. Afterwards seen holds what it recorded of the file dialogs and boxes holds the
// message boxes. initTestCase installs the dark appearance and Qt's Hebrew translations once, so
// every test meets right-to-left Qt texts. The last tests start the program at VESMAR_PATH as a
// separate process, with the display variables removed or replaced by offscreen, and judge it only
// by its exit status and its two output streams.
class window_dialogs_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        apply_dark_appearance(*qApp);
        // Stops the run at once without the translations, since every Hebrew text compared below
        // comes from them.
        QVERIFY2(speak_hebrew(*qApp), "Qt's Hebrew translations (qt6-translations-l10n) are missing");
    }

    void dialogs_speak_hebrew_right_to_left_while_the_window_keeps_its_layout() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", "RIFF" + plain_filler(60000));
        fixtures::write_file(dir / "new.dat", "ab");
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        dialog_script script;
        script.choose(qpath(dir / "image.bin")).dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        w.tabview->setCurrentIndex(1);
        // QTRY waits because the scan completes asynchronously; the single RIFF in image.bin gives
        // exactly one find.
        QTRY_COMPARE(rows_of(w.list_audio), 1);
        static_cast<record_list_view*>(w.list_audio)->choose_row(1);  // under its image's heading
        script.choose(qpath(dir / "new.dat")).choose(qpath(dir / "copy.bin")).dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());

        // Loading took one open dialog and one completion box; replacing took an open dialog for
        // new.dat, a save dialog for copy.bin and the saved box: three file dialogs and two boxes
        // in all.
        QCOMPARE(script.seen.size(), 3u);
        QCOMPARE(script.seen.at(0).accept_text, QStringLiteral("&פתח"));
        QCOMPARE(script.seen.at(1).accept_text, QStringLiteral("&פתח"));
        QCOMPARE(script.seen.at(2).accept_text, QStringLiteral("&שמור"));
        for (const auto& dialog : script.seen) {
            QCOMPARE(dialog.direction, Qt::RightToLeft);
        }
        QCOMPARE(script.boxes.size(), 2u);
        for (const auto& box : script.boxes) {
            QCOMPARE(box.button_texts, QStringList{QStringLiteral("אישור")});
            QCOMPARE(box.direction, Qt::RightToLeft);
        }
        // Only the dialogs turn right to left. The main window stays left to right, which the x
        // order of load button, status label and progress bar confirms.
        QCOMPARE(w.layoutDirection(), Qt::LeftToRight);
        QVERIFY(w.btn_load->x() < w.lbl_status->x());
        QVERIFY(w.lbl_status->x() < w.progress_bar->x());
    }

    void file_dialogs_start_where_the_user_is() {
        fixtures::temp_dir dir;
        fs::create_directories(dir / "images");
        fs::create_directories(dir / "mine");
        fixtures::write_file(dir / "images" / "firmware.v2.bin", plain_filler(20) + "RIFF" + plain_filler(60000));
        fixtures::write_file(dir / "mine" / "new", "xyz");  // no extension: "כל הקבצים (*)" must list it
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        dialog_script script;
        script.choose(qpath(dir / "images" / "firmware.v2.bin")).dismiss().cancel();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY(script.boxes.size() == 1);
        // The cancelled dialog returns inside the click itself, so done() holds without waiting;
        // this second open dialog must start in the folder of the image just loaded.
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QVERIFY(script.done());
        QCOMPARE(script.seen.at(1).folder, qpath(dir / "images"));

        w.tabview->setCurrentIndex(1);
        QTRY_COMPARE(rows_of(w.list_audio), 1);
        static_cast<record_list_view*>(w.list_audio)->choose_row(1);  // under its image's heading
        script
            .choose(qpath(dir / "mine" / "new"))
            .accept_proposed()
            .dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        // The dialog picking the replacement data still starts in images, as nothing was replaced
        // before. The save dialog proposes the image's name with _patched before its last
        // extension, so firmware.v2.bin becomes firmware.v2_patched.bin.
        QCOMPARE(script.seen.at(2).folder, qpath(dir / "images"));
        const QString proposed = qpath(dir / "images" / "firmware.v2_patched.bin");
        QCOMPARE(script.seen.at(3).folder, qpath(dir / "images"));
        QCOMPARE(script.seen.at(3).proposed, proposed);
        // The saved box gives the full saved path as its informative text, and accepting the
        // proposal wrote the file beside the image.
        QCOMPARE(script.boxes.back().text, QStringLiteral("הקובץ נשמר!"));
        QCOMPARE(script.boxes.back().informative_text, proposed);
        QVERIFY(fs::exists(dir / "images" / "firmware.v2_patched.bin"));

        // The next replacement starts where the last replacement file came from.
        script.cancel();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QVERIFY(script.done());
        // The last dialog is the cancelled one, starting in mine, where new was chosen.
        QCOMPARE(script.seen.back().folder, qpath(dir / "mine"));
    }

    void the_first_replacement_dialog_starts_beside_the_image() {
        fixtures::temp_dir dir;
        Vesmar w;
        w.select_for_replace(record("image", "png", 0, 10, vesmar::status_valid, "/nowhere", dir / "x.bin", 100));
        dialog_script script;
        script.cancel();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QVERIFY(script.done());
        // Nothing was opened before, so the folder comes from the record's image x.bin, which is
        // dir, and not from /nowhere.
        QCOMPARE(script.seen.at(0).folder, qpath(dir.path()));
    }

    void completion_boxes_name_their_image_and_stand_apart() {
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        std::map<QString, QRect> open_boxes;  // each visible box's place, by the image it names
        dialog_script script;
        script
            .then_box([&](QWidget*) {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible()) {
                        open_boxes[box->informativeText()] = box->geometry();
                    }
                }
            })
            .dismiss()
            .dismiss();
        // Both calls are queued, so the second runs inside the first box's modal loop and two
        // boxes are open at once. The script meets the later box first, which is why boxes.at(0)
        // names second.bin.
        QMetaObject::invokeMethod(&w, [&] { w.finish_scan(3, QStringLiteral("/data/first.bin")); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(&w, [&] { w.finish_scan(5, QStringLiteral("/data/second.bin")); }, Qt::QueuedConnection);
        QTRY_VERIFY(script.done());

        QCOMPARE(script.boxes.size(), 2u);
        QCOMPARE(script.boxes.at(0).informative_text, QStringLiteral("second.bin"));
        QCOMPARE(script.boxes.at(0).text, QStringLiteral("נמצאו 5 קבצים.\nהטקסט חולץ ללשונית הטקסטים."));
        QCOMPARE(script.boxes.at(1).informative_text, QStringLiteral("first.bin"));
        QCOMPARE(script.boxes.at(1).title, QStringLiteral("סיום"));
        // Both boxes were visible when the callback ran; the later box must not cover both corners
        // of the earlier one, and must sit at least 20 pixels lower.
        QCOMPARE(open_boxes.size(), 2u);
        const QRect first = open_boxes.at(QStringLiteral("first.bin"));
        const QRect second = open_boxes.at(QStringLiteral("second.bin"));
        QVERIFY2(!second.contains(first.topLeft()) || !second.contains(first.bottomRight()),
                 "the later box hides the earlier one");
        QVERIFY(second.top() - first.top() >= 20);
    }

    // The program is ending: a box then would keep it running with no window to return to.
    void a_scan_that_ends_after_the_window_closed_shows_no_box() {
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.close();
        int boxes = 0;
        QTimer dismiss;  // a box that shows anyway is counted and closed, so the test ends either way
        connect(&dismiss, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++boxes;
                box->reject();
            }
        });
        // Polls every 10 ms for a modal dialog; without it a box shown by the synchronous calls
        // below would block the test.
        dismiss.start(10);
        // Both the completion path and the failure path are run after close; boxes stays 0 only if
        // neither opened a dialog.
        w.finish_scan(3, QStringLiteral("/data/late.bin"));
        w.fail_scan(QStringLiteral("/data/late.bin"), QStringLiteral("the disk is full"), {.without_extracting = true});
        QCOMPARE(boxes, 0);
    }

    void an_image_named_at_start_or_dropped_loads() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "named.bin", "RIFF" + plain_filler(10));
        fixtures::write_file(dir / "dropped.bin", "ID3" + plain_filler(10) + "RIFF" + plain_filler(10));
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        dialog_script script;
        script.dismiss().dismiss();

        // With only the program name there is no image and bin_path stays empty; the second
        // argument is loaded as the image.
        load_from_arguments(w, {QStringLiteral("vesmar")});
        QVERIFY(w.bin_path.isEmpty());
        load_from_arguments(w, {QStringLiteral("vesmar"), qpath(dir / "named.bin")});
        QCOMPARE(w.bin_path, qpath(dir / "named.bin"));
        QTRY_COMPARE(script.boxes.size(), 1u);
        // named.bin holds one RIFF, so one find once its completion box is dismissed.
        QCOMPARE(rows_of(w.list_audio), 1);

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(qpath(dir / "dropped.bin"))});
        // The window has to accept the enter event for a local file url; only then does the drop
        // below load it.
        QDragEnterEvent enter(QPoint(500, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(500, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &drop);
        QCOMPARE(w.bin_path, qpath(dir / "dropped.bin"));
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxes.at(1).informative_text, QStringLiteral("dropped.bin"));
        // dropped.bin brings its ID3 and RIFF finds, and named.bin's one is kept: 3 finds in all.
        QCOMPARE(rows_of(w.list_audio), 3);

        // Something that is no local file is refused at the door.
        QMimeData web;
        web.setUrls({QUrl(QStringLiteral("https://example.org/x.bin"))});
        QDragEnterEvent refused(QPoint(500, 300), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
        // Cleared first, so acceptance could only come from the window's handler.
        refused.setAccepted(false);
        QApplication::sendEvent(&w, &refused);
        QVERIFY(!refused.isAccepted());
    }

    void without_a_display_vesmar_says_so_in_one_line() {
        QProcess vesmar;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With these removed no display can be reached, which is the case under test.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            env.remove(name);
        }
        vesmar.setProcessEnvironment(env);
        vesmar.start(QStringLiteral(VESMAR_PATH), {QStringLiteral("image.bin")});
        QVERIFY(vesmar.waitForFinished(10000));
        QCOMPARE(vesmar.exitStatus(), QProcess::NormalExit);
        // Exit status 1 and one newline-ended line on standard error naming a graphical session
        // and vesmar-scan, with nothing written to standard output.
        QCOMPARE(vesmar.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(vesmar.readAllStandardError());
        QCOMPARE(said.count('\n'), 1);
        QVERIFY(said.endsWith('\n'));
        QVERIFY2(said.contains(QStringLiteral("graphical session")) && said.contains(QStringLiteral("vesmar-scan")),
                 qPrintable(said));
        QVERIFY(vesmar.readAllStandardOutput().isEmpty());
    }

    // Each row runs with and without a display, so the answer must not depend on one. Help and
    // version exit 0 with their text on standard output. An unknown option exits 2 with nothing on
    // standard output, its message and then the hint to --help on standard error, even when an
    // image follows it.
    void the_command_line_is_answered_without_a_window_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("with_display");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out_starts");
        QTest::addColumn<QString>("err");
        const QString try_help = QStringLiteral("Try 'vesmar --help' for the usage.\n");
        for (const bool display : {false, true}) {
            const QString where = display ? QStringLiteral(", with a display") : QStringLiteral(", without a display");
            QTest::newRow(qPrintable("--help" + where))
                << QStringList{QStringLiteral("--help")} << display << 0 << QStringLiteral("Usage: vesmar [OPTION]... [IMAGE]\n")
                << QString();
            QTest::newRow(qPrintable("--version" + where))
                << QStringList{QStringLiteral("--version")} << display << 0 << QStringLiteral("vesmar ") << QString();
            QTest::newRow(qPrintable("an unknown option" + where))
                << QStringList{QStringLiteral("--frobnicate"), QStringLiteral("image.bin")} << display << 2 << QString()
                << QStringLiteral("vesmar: unknown option '--frobnicate'\n") + try_help;
        }
    }
    void the_command_line_is_answered_without_a_window() {
        QFETCH(QStringList, args);
        QFETCH(bool, with_display);
        QFETCH(int, status);
        QFETCH(QString, out_starts);
        QFETCH(QString, err);
        QProcess vesmar;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            env.remove(name);
        }
        if (with_display) {
            // offscreen gives Qt a platform without a real display, so a window could open here,
            // and then the wait below would time out.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        vesmar.setProcessEnvironment(env);
        vesmar.start(QStringLiteral(VESMAR_PATH), args);
        // A window would stay open until closed.
        QVERIFY2(vesmar.waitForFinished(10000), "vesmar opened its window");
        QCOMPARE(vesmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vesmar.exitCode(), status);
        const QString out = QString::fromLocal8Bit(vesmar.readAllStandardOutput());
        // An empty out_starts means standard output must be empty; otherwise only its opening is
        // compared, as the usage and version go on past it.
        QVERIFY2(out_starts.isEmpty() ? out.isEmpty() : out.startsWith(out_starts), qPrintable(out));
        QVERIFY(out.isEmpty() || out.endsWith('\n'));
        QCOMPARE(QString::fromLocal8Bit(vesmar.readAllStandardError()), err);
    }
};

QTEST_MAIN(window_dialogs_test)
#include "window_dialogs_test.moc"
