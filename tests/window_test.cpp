/*
 * Drives the real Vesmar window through QtTest and checks its labels, colours, geometry, lists and
 * output files. Each private slot builds a fresh window and feeds it either images written to a
 * temporary folder or records posted straight through add_item_to_list. A dialog_script answers
 * the modal file dialogs and completion boxes that loading and replacing open, in the order they
 * appear. QTRY_ macros spin the event loop until the scan worker's rows and completion reach the
 * window. Pixel checks need the window shown and exposed first, and each slot named with a _data
 * suffix feeds its rows to the slot of the same stem.
 */
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QAbstractItemView>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <thread>

#include "appearance.h"
#include "qt_hebrew.h"
#include "fixtures.h"
#include "row_delegate.h"
#include "row_model.h"
#include "text_view.h"
#include "url_catcher.h"
#include "vesmar.h"
#include "window_support.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;
using vesmar::resource_record;
using window_support::colour_at;
using window_support::dialog_script;
using window_support::finds_shown;
using window_support::qpath;
using window_support::record;
using window_support::text_colour;

namespace {

// The status shown while a scan runs, checked right after the load click and before any result has
// arrived.
const QString scanning_text = QStringLiteral("סורק הכל... (כולל קבצים לא קריאים)");

// Casts without checking; the tests read headings and records through it, so the window's lists
// must hold a record_list_model.
record_list_model* model_of(QAbstractItemView* list) { return static_cast<record_list_model*>(list->model()); }

// Finds a button from the row_layout that within derives from the row's visual rectangle and
// clicks that button's centre, so the row must already be laid out. With choose false, the open
// button is clicked.
void click_row_button(QAbstractItemView* list, int row, bool choose) {
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    const row_layout layout = row_layout::within(rect);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, (choose ? layout.choose : layout.open).center());
}

}  // namespace

class window_test : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every test: all windows made afterwards take the dark appearance and the
    // Hebrew setup that the colour and text comparisons below expect.
    void initTestCase() {
        apply_dark_appearance(*qApp);
        speak_hebrew(*qApp);
    }

    // The state of a window just built, before any load: nothing chosen, no image path and the
    // replace button disabled.
    void shows_the_window_of_the_table() {
        Vesmar w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Vesmar V4 (Uncensored)"));
        QCOMPARE(w.size(), QSize(1000, 700));
        QCOMPARE(w.lbl_title->text(), QStringLiteral("VESMAR - הכל גלוי"));
        QCOMPARE(w.lbl_title->font().family(), QStringLiteral("Roboto Medium"));
        QCOMPARE(w.lbl_title->font().pixelSize(), 24);
        QCOMPARE(w.btn_load->text(), QStringLiteral("טען קובץ BIN"));
        QCOMPARE(w.lbl_status->text(), QStringLiteral("המתנה לקובץ..."));
        QCOMPARE(text_colour(w.lbl_status), QColor("gray"));
        QCOMPARE(w.progress_bar->value(), w.progress_bar->minimum());
        QCOMPARE(w.progress_bar->width(), 300);
        QCOMPARE(w.tabview->count(), 3);
        QCOMPARE(w.tabview->tabText(0), QStringLiteral("תמונות וגרפיקה"));
        QCOMPARE(w.tabview->tabText(1), QStringLiteral("אודיו"));
        QCOMPARE(w.tabview->tabText(2), QStringLiteral("טקסטים (Strings)"));
        QCOMPARE(w.tabview->currentIndex(), 0);
        QCOMPARE(w.textbox->font().family(), QStringLiteral("Courier"));
        QCOMPARE(w.textbox->font().pixelSize(), 12);
        QCOMPARE(w.btn_replace->text(), QStringLiteral("החלף פריט ושמור BIN חדש 💾"));
        QVERIFY(!w.btn_replace->isEnabled());
        QCOMPARE(w.lbl_info->text(), QStringLiteral("בחר פריט להחלפה"));
        QVERIFY(!w.selected_res.has_value());
        QVERIFY(w.bin_path.isEmpty());

        // Colours are read from grabbed pixels, so the window must be exposed. Each button is
        // sampled 12 pixels in from its left edge at mid-height, and the frame 5 pixels past the
        // status label's right edge.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(colour_at(w.btn_replace, {12, w.btn_replace->height() / 2}), QColor("#E74C3C"));
        QCOMPARE(colour_at(w.btn_load, {12, w.btn_load->height() / 2}), QColor("#1F6AA5"));
        QCOMPARE(colour_at(w.frame_top, {w.lbl_status->x() + w.lbl_status->width() + 5, 2}), QColor("#2B2B2B"));
    }

    // in_window maps each widget's origin into window coordinates, so widgets inside different
    // frames compare in one system.
    void places_widgets_by_geometry() {
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto in_window = [&](QWidget* x) { return QRect(x->mapTo(&w, QPoint(0, 0)), x->size()); };

        QVERIFY(in_window(w.btn_load).right() < in_window(w.lbl_status).left());
        QCOMPARE(in_window(w.btn_load).left() - in_window(w.frame_top).left(), 10);
        QCOMPARE(in_window(w.frame_top).right() - in_window(w.progress_bar).right(), 10);
        QCOMPARE(in_window(w.frame_top).left(), 20);
        // QRect::right is left plus width minus one, so the right margin is counted from width
        // minus one, giving 20 on each side.
        QCOMPARE(w.width() - 1 - in_window(w.frame_top).right(), 20);
        QVERIFY(in_window(w.lbl_title).bottom() < in_window(w.frame_top).top());
        QVERIFY(in_window(w.frame_top).bottom() < in_window(w.tabview).top());
        QVERIFY(in_window(w.tabview).bottom() < in_window(w.frame_bottom).top());
        QVERIFY(in_window(w.btn_replace).bottom() < in_window(w.lbl_info).top());
        QCOMPARE(in_window(w.btn_replace).center().x(), in_window(w.frame_bottom).center().x());

        const int tab_height = w.tabview->height();
        const int top_height = w.frame_top->height();
        const int bottom_height = w.frame_bottom->height();
        // Of the 200 extra pixels of height, all must go to the tab view and none to either frame.
        // QTRY is needed because the layout settles in the event loop; 1000 - 40 is the new width
        // less both 20-pixel margins.
        w.resize(1000, 900);
        QTRY_COMPARE(w.tabview->height(), tab_height + 200);
        QCOMPARE(w.frame_top->height(), top_height);
        QCOMPARE(w.frame_bottom->height(), bottom_height);
        QCOMPARE(w.frame_top->width(), 1000 - 40);
    }

    // The dialog's own loop runs the script's timer, which rejects the dialog, so the click
    // returns only once it has closed and done() can be checked at once.
    void cancelling_the_open_dialog_changes_nothing() {
        Vesmar w;
        dialog_script script;
        script.cancel();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QVERIFY(script.done());
        // mid(1) drops the title and leaves only the name filters.
        QCOMPARE(script.file_dialogs.at(0).mid(1),
                 (QStringList{QStringLiteral("קובצי BIN (*.bin)"), all_files_filter()}));
        QVERIFY(w.bin_path.isEmpty());
        QCOMPARE(w.lbl_status->text(), QStringLiteral("המתנה לקובץ..."));
        QCOMPARE(text_colour(w.lbl_status), QColor("gray"));
        QCOMPARE(w.progress_bar->value(), 0);
    }

    // The counts come from signatures placed in filler: 300 filler bytes give no find, RIFF after
    // 30 bytes gives one, and ID3, RIFF and a BM-led run give three.
    void completes_with_the_count_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("count");
        QTest::newRow("no finds") << QByteArray::fromStdString(plain_filler(300)) << 0;
        QTest::newRow("one find") << QByteArray::fromStdString(plain_filler(30) + "RIFF") << 1;
        QTest::newRow("three finds") << QByteArray::fromStdString("ID3" + plain_filler(30) + "RIFF" + "BM\x06" + std::string(3, '\0'))
                                     << 3;
    }
    void completes_with_the_count() {
        QFETCH(QByteArray, image);
        QFETCH(int, count);
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", image.toStdString());
        Vesmar w;
        dialog_script script;
        QColor status_under_box;
        int bar_under_box = -1;
        // The two box answers both go to the one completion box. The first only looks and leaves
        // the box open, so the next tick hands the same box to dismiss, which closes it.
        script.choose(qpath(dir / "image.bin"))
            .then_box([&](QWidget*) {
                status_under_box = text_colour(w.lbl_status);
                bar_under_box = w.progress_bar->value();
            })
            .dismiss();
        // The click returns once the open dialog is answered. The scan has begun but not ended:
        // the path is already set and the status shows the orange scanning text.
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QCOMPARE(w.bin_path, qpath(dir / "image.bin"));
        QCOMPARE(w.lbl_status->text(), scanning_text);
        QCOMPARE(text_colour(w.lbl_status), QColor("orange"));

        QTRY_VERIFY(script.done());
        // These values were taken while the completion box was up, so the window turns the status
        // green and fills the bar before it shows the box.
        QCOMPARE(status_under_box, QColor("green"));
        QCOMPARE(bar_under_box, w.progress_bar->maximum());
        const QString n = QString::number(count);
        QCOMPARE(w.lbl_status->text(), QStringLiteral("סיום: ") + n + QStringLiteral(" משאבים + טקסט"));
        QCOMPARE(text_colour(w.lbl_status), QColor("green"));
        QCOMPARE(w.progress_bar->value(), w.progress_bar->maximum());
        QCOMPARE(script.boxes.at(0).title, QStringLiteral("סיום"));
        QCOMPARE(script.boxes.at(0).text,
                 QStringLiteral("נמצאו ") + n + QStringLiteral(" קבצים.\nהטקסט חולץ ללשונית הטקסטים."));
        // Headings are left out. The finds are split between the image and sound lists by kind.
        QCOMPARE(finds_shown(w.list_img) + finds_shown(w.list_audio), count);
        // Each list starts with the image's heading: its name, size and finds of the list's kind.
        for (QAbstractItemView* list : {w.list_img, w.list_audio}) {
            QVERIFY(model_of(list)->is_heading(0));
            QCOMPARE(model_of(list)->heading(0).path, qpath(dir / "image.bin"));
            QCOMPARE(model_of(list)->heading(0).size, static_cast<std::uint64_t>(image.size()));
            QCOMPARE(model_of(list)->heading(0).finds, static_cast<std::uint64_t>(finds_shown(list)));
        }
        // The extraction folder is made beside the image, in the temporary folder.
        QVERIFY(fs::is_directory(dir / "Full_Extraction"));
    }

    // The second load starts while the first scan may still run. Each click takes its own choose
    // answer, and both completion boxes share the two dismiss answers in whatever order they
    // appear.
    void two_loads_back_to_back_both_complete() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "a.bin", "RIFF" + plain_filler(10));
        fixtures::write_file(dir / "b.bin", "RIFF" + plain_filler(10) + "ID3" + plain_filler(60000) + "RIFF");
        Vesmar w;
        dialog_script script;
        script.choose(qpath(dir / "a.bin"));
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        script.choose(qpath(dir / "b.bin")).dismiss().dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QCOMPARE(w.bin_path, qpath(dir / "b.bin"));
        QTRY_VERIFY(script.done());
        // The completion order of the two scans is not fixed, so the texts are sorted before
        // checking. a.bin holds one RIFF, while b.bin holds RIFF, ID3 and RIFF.
        QStringList texts{script.boxes.at(0).text, script.boxes.at(1).text};
        texts.sort();
        QVERIFY(texts.at(0).startsWith(QStringLiteral("נמצאו 1 ")));
        QVERIFY(texts.at(1).startsWith(QStringLiteral("נמצאו 3 ")));
        // All four finds are sounds: one from a.bin and three from b.bin.
        QCOMPARE(finds_shown(w.list_audio), 4);
        QCOMPARE(text_colour(w.lbl_status), QColor("green"));
        // The status counts the finds of both images, not only the last scan's.
        QCOMPARE(w.lbl_status->text(), QStringLiteral("סיום: 4 משאבים + טקסט"));
    }

    // Both scans post everything before the window reads any of it, so one scan's rows and
    // completion wait behind the other's completion box; they must still arrive while it is open.
    void a_completion_box_left_open_holds_up_no_other_scan() {
        fixtures::temp_dir dir;
        // Folders apart: scans that start together must not race to make one extraction folder.
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        fixtures::write_file(dir / "a" / "a.bin", "RIFF" + plain_filler(10));
        fixtures::write_file(dir / "b" / "b.bin", "RIFF" + plain_filler(10) + "ID3" + plain_filler(60000) + "RIFF");
        Vesmar w;
        // The scripted answers only reach the active modal widget, so this polls every visible
        // top-level message box to see two at once.
        const auto open_boxes = [] {
            QList<QMessageBox*> boxes;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible()) {
                    boxes.push_back(box);
                }
            }
            return boxes;
        };
        // Stays -1 unless both boxes were seen open together, which makes the final compare fail.
        int rows_under_both_boxes = -1;
        QElapsedTimer since_first_box;
        QTimer watch;
        // The first visible box starts the clock. With both boxes open, the finds are counted and
        // the boxes closed; if no second box shows within 3000 ms, whatever is open is closed
        // anyway.
        connect(&watch, &QTimer::timeout, [&] {
            const QList<QMessageBox*> boxes = open_boxes();
            if (boxes.isEmpty()) {
                return;
            }
            if (!since_first_box.isValid()) {
                since_first_box.start();
            }
            if (boxes.size() == 2) {
                rows_under_both_boxes = finds_shown(w.list_audio);
            }
            if (boxes.size() == 2 || since_first_box.elapsed() > 3000) {  // fail rather than hang
                for (QMessageBox* box : boxes) {
                    box->close();
                }
                watch.stop();
            }
        });
        watch.start(5);
        // load_image skips the open dialog, so both scans start back to back with no script.
        w.load_image(qpath(dir / "a" / "a.bin"));
        w.load_image(qpath(dir / "b" / "b.bin"));
        // Blocking the GUI thread lets both workers post all their results before the window reads
        // any of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QTRY_VERIFY_WITH_TIMEOUT(!watch.isActive(), 10000);
        // Four sound finds, one from a.bin and three from b.bin, must already be listed while both
        // boxes are open.
        QCOMPARE(rows_under_both_boxes, 4);
    }

    // The first scan leaves the bar full, so the spy sees only what the second scan changes.
    void a_new_scan_moves_the_full_bar_back() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "a.bin", "RIFF" + plain_filler(10));
        fixtures::write_file(dir / "b.bin", "RIFF" + plain_filler(100));
        Vesmar w;
        dialog_script script;
        script.choose(qpath(dir / "a.bin")).dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        QCOMPARE(w.progress_bar->value(), w.progress_bar->maximum());

        QSignalSpy moved(w.progress_bar, &QProgressBar::valueChanged);
        script.choose(qpath(dir / "b.bin")).dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        // The find at offset 0 of the new scan sets the bar to its start; the completion fills it.
        QCOMPARE(moved.size(), 2);
        QCOMPARE(moved.at(0).at(0).toInt(), 0);
        QCOMPARE(moved.at(1).at(0).toInt(), w.progress_bar->maximum());
    }

    // Valid finds are drawn white and raw finds orange. A chance find changes the status wording,
    // and a guessed end adds a note after the size.
    void rows_show_their_record_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<qulonglong>("offset");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("in_sounds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("marks");  // c: a chance find; e: its slot's end is only the default length
        const QString valid = QString::fromStdString(std::string(vesmar::status_valid));
        const QString raw = QString::fromStdString(std::string(vesmar::status_raw));
        QTest::newRow("decoded jpg") << "image" << "jpg" << 1024ULL << valid << false
                                     << QStringLiteral("מיקום: 1024 | סוג: JPG | גודל: 2048 | סטטוס: תקין") << QColor("white") << "";
        QTest::newRow("raw bmp") << "image" << "bmp" << 7ULL << raw << false
                                 << QStringLiteral("מיקום: 7 | סוג: BMP | גודל: 2048 | סטטוס: RAW (לא נתמך)")
                                 << QColor("orange") << "";
        QTest::newRow("wav at offset 0") << "audio" << "wav" << 0ULL << valid << true
                                         << QStringLiteral("מיקום: 0 | סוג: WAV | גודל: 2048 | סטטוס: תקין") << QColor("white") << "";
        QTest::newRow("chance bmp") << "image" << "bmp" << 9ULL << raw << false
                                    << QStringLiteral("מיקום: 9 | סוג: BMP | גודל: 2048 | סטטוס: לא נראה כתמונה")
                                    << QColor("orange") << "c";
        QTest::newRow("chance riff with a guessed end")
            << "audio" << "wav" << 5ULL << raw << true
            << QStringLiteral("מיקום: 5 | סוג: WAV | גודל: 2048 (סוף משוער) | סטטוס: לא נראה כצליל") << QColor("orange")
            << "ce";
        QTest::newRow("mp3 with a guessed end")
            << "audio" << "mp3" << 3ULL << valid << true
            << QStringLiteral("מיקום: 3 | סוג: MP3 | גודל: 2048 (סוף משוער) | סטטוס: תקין") << QColor("white") << "e";
    }
    // Each record is posted with size 2048, which every expected text shows.
    void rows_show_their_record() {
        QFETCH(QString, type);
        QFETCH(QString, ext);
        QFETCH(qulonglong, offset);
        QFETCH(QString, status);
        QFETCH(bool, in_sounds);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QFETCH(QString, marks);
        Vesmar w;
        // The record lands in the list of its type only, with the other list left empty.
        vesmar::resource_record shown = record(type.toStdString(), ext.toStdString(), offset, 2048, status.toStdString());
        shown.chance = marks.contains('c');
        shown.end_estimated = marks.contains('e');
        w.add_item_to_list(shown);
        QAbstractItemView* expected = in_sounds ? w.list_audio : w.list_img;
        QAbstractItemView* other = in_sounds ? w.list_img : w.list_audio;
        QTRY_COMPARE(expected->model()->rowCount(), 1);
        QCOMPARE(other->model()->rowCount(), 0);
        const QModelIndex index = expected->model()->index(0, 0);
        QCOMPARE(index.data(Qt::DisplayRole).toString(), text);

        // The colour as painted: the row's text holds pixels of its own colour and none of the other.
        w.tabview->setCurrentIndex(in_sounds ? 1 : 0);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect label = row_layout::within(expected->visualRect(index), !in_sounds).label;
        const QImage painted = expected->viewport()->grab(label).toImage();
        // The colour that must not appear is orange for white rows and white for orange ones.
        const QColor other_colour = colour == QColor("white") ? QColor("orange") : QColor("white");
        int own = 0;
        int others = 0;
        for (int y = 0; y < painted.height(); ++y) {
            for (int x = 0; x < painted.width(); ++x) {
                const QColor c = painted.pixelColor(x, y);
                own += c == colour;
                others += c == other_colour;
            }
        }
        // More than 20 pixels of the row's own colour rule out a match from a stray pixel or two.
        QVERIFY2(own > 20, qPrintable(QString::number(own)));
        QCOMPARE(others, 0);
    }

    // 100 records at offsets 0, 100, ..., 9900 are posted onto a shown window, so the rows are
    // laid out and can be painted.
    void rows_stack_in_posting_order_and_leave_the_scroll_alone() {
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (std::uint64_t i = 0; i < 100; ++i) {
            w.add_item_to_list(record("image", "png", i * 100, 10, vesmar::status_valid));
        }
        QTRY_COMPARE(w.list_img->model()->rowCount(), 100);
        const QRect first = w.list_img->visualRect(w.list_img->model()->index(0, 0));
        const QRect second = w.list_img->visualRect(w.list_img->model()->index(1, 0));
        // Rows touch with no gap, while the frames drawn inside them stand 4 pixels apart.
        QCOMPARE(second.top(), first.bottom() + 1);
        QCOMPARE(row_layout::within(second).frame.top() - row_layout::within(first).frame.bottom() - 1, 4);
        QCOMPARE(first.width(), w.list_img->viewport()->width());

        const row_layout l = row_layout::within(first);
        // The open button sits 5 pixels in from the row's right edge, with the choose button 10
        // pixels to its left; the choose colour is sampled 6 pixels inside its left edge.
        QCOMPARE(l.open.width(), 50);
        QCOMPARE(l.choose.width(), 80);
        QCOMPARE(first.right() - l.open.right(), 5);
        QCOMPARE(l.open.left() - l.choose.right() - 1, 10);
        QCOMPARE(colour_at(w.list_img->viewport(), {l.choose.left() + 6, l.choose.center().y()}), QColor("#E67E22"));

        // A row added while scrolled down must not move the view: the scroll value stays at 500.
        w.list_img->verticalScrollBar()->setValue(500);
        w.add_item_to_list(record("image", "png", 99999, 10, vesmar::status_valid));
        QTRY_COMPARE(w.list_img->model()->rowCount(), 101);
        QCOMPARE(w.list_img->verticalScrollBar()->value(), 500);
    }

    // Choosing fills selected_res, enables replace, and makes the orange info label name the
    // extension, offset and image file, here the record's default nowhere.bin.
    void choosing_rows_by_their_buttons() {
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.add_item_to_list(record("image", "jpg", 1024, 2048, vesmar::status_valid));
        w.add_item_to_list(record("image", "png", 0, 16, vesmar::status_raw));
        QTRY_COMPARE(w.list_img->model()->rowCount(), 2);

        click_row_button(w.list_img, 0, true);
        QCOMPARE(w.selected_res->offset, 1024u);
        QCOMPARE(w.lbl_info->text(), QStringLiteral("נבחר: jpg (מיקום 1024) בקובץ nowhere.bin"));
        QCOMPARE(text_colour(w.lbl_info), QColor("orange"));
        QVERIFY(w.btn_replace->isEnabled());

        click_row_button(w.list_img, 1, true);
        QCOMPARE(*w.selected_res, record("image", "png", 0, 16, vesmar::status_raw));
        QCOMPARE(w.lbl_info->text(), QStringLiteral("נבחר: png (מיקום 0) בקובץ nowhere.bin"));
        // Choosing the same row again keeps it chosen rather than clearing it.
        click_row_button(w.list_img, 1, true);
        QCOMPARE(*w.selected_res, record("image", "png", 0, 16, vesmar::status_raw));
        QCOMPARE(w.lbl_info->text(), QStringLiteral("נבחר: png (מיקום 0) בקובץ nowhere.bin"));
        QVERIFY(w.btn_replace->isEnabled());
    }

    // url_catcher collects what would be handed to the desktop. The second row's own path is
    // opened, even though its extension differs.
    void the_open_button_hands_its_file_to_the_desktop() {
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.add_item_to_list(record("image", "png", 3, 16, vesmar::status_valid, "/tmp/x/img_3.png"));
        w.add_item_to_list(record("image", "gif", 9, 16, vesmar::status_valid, "/tmp/x/img_9.png"));
        QTRY_COMPARE(w.list_img->model()->rowCount(), 2);
        url_catcher desktop;
        click_row_button(w.list_img, 1, false);
        QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile("/tmp/x/img_9.png")}));
        // Opening a find does not choose it.
        QVERIFY(!w.selected_res.has_value());
    }

    // A missing file raises no dialog: after 100 ms no modal widget is up, the choice and info
    // label are untouched, and only the status names the file.
    void the_open_button_on_a_deleted_file_says_so_and_changes_nothing_else() {
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.add_item_to_list(record("image", "png", 3, 16, vesmar::status_valid, "/nonexistent/img_3.png"));
        QTRY_COMPARE(w.list_img->model()->rowCount(), 1);
        click_row_button(w.list_img, 0, false);
        QTest::qWait(100);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(!w.selected_res.has_value());
        QCOMPARE(w.lbl_info->text(), QStringLiteral("בחר פריט להחלפה"));
        QCOMPARE(w.lbl_status->text(), QStringLiteral("הקובץ img_3.png כבר לא קיים"));
        // The row can still be chosen after the failed open.
        click_row_button(w.list_img, 0, true);
        QVERIFY(w.selected_res.has_value());
    }

    // Row 0 of each list is the image's heading, so row 1 is a.bin's wav.
    void a_choice_survives_a_second_load_and_scan() {
        fixtures::temp_dir dir;
        // Long enough for each sound's slot, so that either can be chosen.
        fixtures::write_file(dir / "a.bin", "RIFF" + plain_filler(60000));
        fixtures::write_file(dir / "b.bin", "ID3" + plain_filler(60000));
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.tabview->setCurrentIndex(1);
        dialog_script script;
        script.choose(qpath(dir / "a.bin")).dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        click_row_button(w.list_audio, 1, true);
        const resource_record chosen = *w.selected_res;

        script.choose(qpath(dir / "b.bin")).dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        // Each image under its own heading: a.bin's sound, then b.bin's.
        QCOMPARE(model_of(w.list_audio)->rowCount(), 4);
        QCOMPARE(model_of(w.list_audio)->heading(0).path, qpath(dir / "a.bin"));
        QCOMPARE(model_of(w.list_audio)->record(1), chosen);
        QCOMPARE(model_of(w.list_audio)->heading(2).path, qpath(dir / "b.bin"));
        QCOMPARE(model_of(w.list_audio)->record(3).ext, std::string("mp3"));
        QCOMPARE(*w.selected_res, chosen);
        QCOMPARE(w.lbl_info->text(), QStringLiteral("נבחר: wav (מיקום 0) בקובץ a.bin"));
        QVERIFY(w.btn_replace->isEnabled());
        click_row_button(w.list_audio, 3, true);
        QCOMPARE(w.selected_res->ext, std::string("mp3"));
    }

    // a.bin has a RIFF at offset 20, and the 70000 bytes of b.bin only serve as a second image
    // loaded after the choice.
    void replacement_patches_the_image_its_find_came_from() {
        fixtures::temp_dir dir;
        const std::string a = plain_filler(20) + "RIFF" + plain_filler(60000);
        fixtures::write_file(dir / "a.bin", a);
        const auto b = fixtures::random_bytes(70000, 3);
        fixtures::write_file(dir / "b.bin", b);
        fixtures::write_file(dir / "new.dat", std::string("xy"));
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.tabview->setCurrentIndex(1);
        dialog_script script;
        script.choose(qpath(dir / "a.bin")).dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        click_row_button(w.list_audio, 1, true);
        QCOMPARE(w.selected_res->offset, 20u);

        script.choose(qpath(dir / "b.bin")).dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        // Replacing asks for two files in turn, first the new data and then where to save, and
        // then shows a box.
        script.choose(qpath(dir / "new.dat")).choose(qpath(dir / "patched.bin")).dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        // The patch goes into a copy of a.bin, the chosen find's image, not into the last image
        // loaded. "xy" fills bytes 20 and 21, and zeros fill the rest of the 50000-byte slot,
        // bytes 22 to 50019.
        std::string expected = a;
        expected[20] = 'x';
        expected[21] = 'y';
        std::fill_n(expected.begin() + 22, 50000 - 2, '\0');
        QCOMPARE(fixtures::read_file(dir / "patched.bin"), expected);
        // Neither source image is written.
        QCOMPARE(fixtures::read_file(dir / "b.bin"), std::string(b.begin(), b.end()));
        QCOMPARE(fixtures::read_file(dir / "a.bin"), a);
    }

    // From the start, Shift+End selects the first line "alpha beta", and typing replaces that
    // selection.
    void the_text_view_lets_the_user_select_copy_and_edit() {
        text_view view;
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.insert_at_start("alpha beta\ngamma\n");
        view.setFocus();

        QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(view.selected_text(), QStringLiteral("alpha beta"));
        QTest::keySequence(&view, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("alpha beta"));

        QTest::keyClicks(&view, "ALPHA");
        QCOMPARE(view.toPlainText(), QStringLiteral("ALPHA\ngamma\n"));
        // Backspace leaves "ALPH" with the caret at column 4. Down moves it to column 4 of
        // "gamma", and Return splits that line into "gamm" and "a".
        QTest::keyClick(&view, Qt::Key_Backspace);
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(view.toPlainText(), QStringLiteral("ALPH\ngamm\na\n"));
        // Tab goes in before "a", and Backspace takes it out again, leaving the caret at the start
        // of the "a" line.
        QTest::keyClick(&view, Qt::Key_Tab);
        QCOMPARE(view.toPlainText(), QStringLiteral("ALPH\ngamm\n\ta\n"));
        QTest::keyClick(&view, Qt::Key_Backspace);

        // A later scan's text goes on top, and the caret stays on the text it was in.
        view.insert_at_start("newer\n");
        // Delete removes the "a" the caret was on, which shows the caret did not move with the
        // inserted line.
        QTest::keyClick(&view, Qt::Key_Delete);
        QCOMPARE(view.toPlainText(), QStringLiteral("newer\nALPH\ngamm\n\n"));

        QTest::keySequence(&view, QKeySequence::SelectAll);
        QTest::keySequence(&view, QKeySequence::Cut);
        QCOMPARE(view.toPlainText(), QString());
        QTest::keySequence(&view, QKeySequence::Paste);
        QCOMPARE(view.toPlainText(), QStringLiteral("newer\nALPH\ngamm\n\n"));

        // A click lands on the character under the pointer.
        const QFontMetrics metrics(view.font());
        // One line height plus 2 lands on the second line, "ALPH". Two advances of M plus a pixel
        // lands after its second character, so Shift+End selects "PH".
        const QPoint on_second_line(metrics.horizontalAdvance('M') * 2 + 1, metrics.height() + 2);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, on_second_line);
        QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(view.selected_text(), QStringLiteral("PH"));
    }

    // Each load waits for its own completion box before the next begins, so the texts arrive in
    // order. c.bin holds only filler, so its heading has no text under it.
    void each_scans_text_lands_above_the_earlier() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "a.bin", plain_filler(3) + "first scan" + plain_filler(3));
        fixtures::write_file(dir / "b.bin", plain_filler(3) + "second scan" + plain_filler(3));
        fixtures::write_file(dir / "c.bin", plain_filler(30));
        Vesmar w;
        dialog_script script;
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
            script.choose(qpath(dir / name)).dismiss();
            QTest::mouseClick(w.btn_load, Qt::LeftButton);
            QTRY_VERIFY(script.done());
        }
        // Each image's text under a line naming it, the newest on top.
        QCOMPARE(w.textbox->toPlainText(), QStringLiteral("═══ c.bin ═══\n═══ b.bin ═══\nsecond scan\n═══ a.bin ═══\nfirst scan\n"));
        QCOMPARE(script.boxes.size(), 3u);
    }
};

// QTEST_MAIN makes the QApplication and runs every private slot. The moc include is needed because
// window_test declares Q_OBJECT in this file.
QTEST_MAIN(window_test)
#include "window_test.moc"
