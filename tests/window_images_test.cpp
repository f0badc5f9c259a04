// Many images in one window, driven as a user would: each image's finds under a heading that folds,
// its own section of text, closing one image's results or all of them, the filter bar, and a save
// over a loaded image scanned again.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "appearance.h"
#include "fixtures.h"
#include "structures.h"
#include "qt_hebrew.h"
#include "row_delegate.h"
#include "row_model.h"
#include "row_view.h"
#include "search_bar.h"
#include "strings_panel.h"
#include "text_view.h"
#include "theme.h"
#include "vesmar.h"
#include "window_settings.h"
#include "window_support.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;
using window_support::dialog_script;
using window_support::finds_shown;
using window_support::qpath;
using window_support::record;

namespace {

// Exercises one Vesmar window holding several images at once, through keys, clicks and context
// menus as a user would. two_images writes two images with known finds and text into one folder,
// and load_into scans them in order, each to its completion box. The helpers read rows through the
// list's record_list_model, whose rows mix image headings with finds. run_context_entry opens a
// list's keyboard context menu and triggers an entry by its text. init and cleanupTestCase forget
// the saved settings, so each test starts with nothing remembered, and the first test's second
// window sees only what the first one saved.
record_list_model* model_of(QAbstractItemView* list) { return static_cast<record_list_model*>(list->model()); }

// The display data of column 0, the same for a heading as for a find.
QString shown_text(QAbstractItemView* list, int row) { return list->model()->index(row, 0).data().toString(); }

// The texts of every row of a list, headings included.
QStringList shown_rows(QAbstractItemView* list) {
    QStringList rows;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        rows += shown_text(list, row);
    }
    return rows;
}

// Two sounds and a line of text in a.bin, one sound and another line in b.bin, one folder for both;
// each image long enough for its sounds' default slots, so that any of them can be chosen.
struct two_images {
    fixtures::temp_dir dir;
    // RIFF sits at 0 and ID3 at 4 + 10 = 14, the offset the chosen mp3 reports later; text of a
    // starts at 14 + 3 + 3 = 20.
    std::string a = "RIFF" + plain_filler(10) + "ID3" + plain_filler(3) + "text of a" + plain_filler(60000);
    // RIFF sits at 5 and text of b at 5 + 4 + 3 = 12, which is 0xc, the Ctrl+G target that lands
    // in b.bin.
    std::string b = plain_filler(5) + "RIFF" + plain_filler(3) + "text of b" + plain_filler(60000);

    two_images() {
        fixtures::write_file(dir / "a.bin", a);
        fixtures::write_file(dir / "b.bin", b);
    }
    // Loads both into the window, one after the other, each to its completion.
    void load_into(Vesmar& w) {
        dialog_script script;
        for (const char* name : {"a.bin", "b.bin"}) {
            // One dismiss per image, for its completion box; done() holds only once that box
            // closed, so a.bin's scan ends before b.bin's starts.
            script.dismiss();
            w.load_image(qpath(dir / name));
            QTRY_VERIFY(script.done());
        }
    }
};

void show_active(Vesmar& w) {
    w.show();
    w.activateWindow();
    // Waits for activation, as the focus and key events in these tests need an active window.
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// Runs the entry named text of the context menu a list opens by keyboard on its current row.
void run_context_entry(QAbstractItemView* list, const QString& text) {
    bool found = false;
    // The menu runs modally inside sendEvent below, so this timer, queued first, finds the open
    // popup, triggers the entry with the matching text and closes the menu so that sendEvent can
    // return.
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu != nullptr);
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                found = true;
                action->trigger();
            }
        }
        menu->close();
    });
    const QPoint at = list->visualRect(list->currentIndex()).center();
    // A keyboard-reason event at the centre of the current row, so the menu is for that row
    // whatever the mouse position.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    QVERIFY(found);
}

}  // namespace

class window_images_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        apply_dark_appearance(*qApp);
        speak_hebrew(*qApp);
    }
    // Each test starts as a first run would.
    void init() { forget_settings(); }
    void cleanupTestCase() { forget_settings(); }

    void a_new_window_remembers_the_recent_images_the_folder_the_size_and_the_filter() {
        two_images images;
        {
            Vesmar w;
            show_active(w);
            images.load_into(w);
            w.combo_sort->setCurrentIndex(2);
            w.edit_offset->setText(QStringLiteral("0x1"));
            w.resize(1100, 760);
            w.close();
        }
        Vesmar w;
        QCOMPARE(w.size(), QSize(1100, 760));
        QCOMPARE(w.combo_sort->currentIndex(), 2);
        QCOMPARE(w.edit_offset->text(), QStringLiteral("0x1"));
        // Restoring the combo's index also restores the model's filter; index 2 is sorting by
        // size.
        QCOMPARE(model_of(w.list_img)->filter().sort, find_filter::order::size);
        // The recent images, the latest first, from the menu of the button beside the load button.
        QVERIFY(!w.btn_recent->toolTip().isEmpty());
        // Emitted by hand so the menu fills its entries without being shown.
        emit w.btn_recent->menu()->aboutToShow();
        QStringList entries;
        for (QAction* action : w.btn_recent->menu()->actions()) {
            if (action->isSeparator()) {
                break;  // the scan's choices follow
            }
            entries += action->text().remove(QChar(0x200E));  // the mark that keeps a path left to right
        }
        // b.bin was loaded last, so it comes first.
        QCOMPARE(entries, (QStringList{qpath(images.dir / "b.bin"), qpath(images.dir / "a.bin")}));
        dialog_script script;
        script.dismiss();
        // Entry 1 is a.bin, the older one; triggering it loads a.bin into this fresh window as its
        // first heading.
        w.btn_recent->menu()->actions().at(1)->trigger();
        QTRY_VERIFY(script.done());
        QCOMPARE(model_of(w.list_audio)->heading(0).path, qpath(images.dir / "a.bin"));
        // The open dialog starts in the last image's folder.
        Vesmar fresh;
        script.cancel();
        QTest::mouseClick(fresh.btn_load, Qt::LeftButton);
        QVERIFY(script.done());
        // Both images share one folder, and the fresh window's open dialog starts there.
        QCOMPARE(script.seen.back().folder, qpath(images.dir.path()));
    }

    void each_image_has_a_heading_that_folds_by_keys_and_clicks() {
        two_images images;
        Vesmar w;
        show_active(w);
        images.load_into(w);
        w.tabview->setCurrentIndex(1);
        // a.bin's heading counts 2 finds and b.bin's 1, so the audio list has 5 rows, with
        // headings at 0 and 3 and finds at 1, 2 and 4. The image list holds only the two headings,
        // each with 0 finds.
        QCOMPARE(shown_rows(w.list_audio),
                 (QStringList{QStringLiteral("קובץ: a.bin | גודל: %1 | ממצאים: 2").arg(images.a.size()),
                              row_text(model_of(w.list_audio)->record(1)), row_text(model_of(w.list_audio)->record(2)),
                              QStringLiteral("קובץ: b.bin | גודל: %1 | ממצאים: 1").arg(images.b.size()),
                              row_text(model_of(w.list_audio)->record(4))}));
        QCOMPARE(shown_rows(w.list_img), (QStringList{QStringLiteral("קובץ: a.bin | גודל: %1 | ממצאים: 0").arg(images.a.size()),
                                                      QStringLiteral("קובץ: b.bin | גודל: %1 | ממצאים: 0").arg(images.b.size())}));
        QCOMPARE(model_of(w.list_audio)->record(4).image, images.dir / "b.bin");
        // The status totals the finds of both images: 2 + 1 = 3.
        QCOMPARE(w.lbl_status->text(), QStringLiteral("סיום: 3 משאבים + טקסט"));

        QAbstractItemView* list = w.list_audio;
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(list->currentIndex().row(), 0);
        // Return on a.bin's heading folds it, hiding its two finds: 5 rows become 3.
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(list->model()->rowCount(), 3);
        QVERIFY(model_of(list)->heading(0).folded);
        // The second row on screen is b.bin's heading now, in a heading's colour.
        const QRect second = list->visualRect(list->model()->index(1, 0));
        QTRY_COMPARE(window_support::colour_at(list->viewport(), {second.center().x(), second.top() + 3}),
                     theme::button_hover);
        // Right unfolds a.bin back to 5 rows, and Left folds it again to 3.
        QTest::keyClick(list, Qt::Key_Right);
        QCOMPARE(list->model()->rowCount(), 5);
        QTest::keyClick(list, Qt::Key_Left);
        QCOMPARE(list->model()->rowCount(), 3);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 1);
        QVERIFY(model_of(list)->is_heading(1));
        // Space on b.bin's heading folds it as well, leaving only the two headings.
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(list->model()->rowCount(), 2);
        QVERIFY(!w.selected_res.has_value());  // a heading is never chosen

        // A click on a heading unfolds it; Left on a find goes to its heading.
        const row_layout first = row_layout::within(list->visualRect(list->model()->index(0, 0)));
        // The click goes to the label area of the first heading as row_layout places it, and
        // unfolds a.bin: 4 rows.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.label.center());
        QCOMPARE(list->model()->rowCount(), 4);
        // Row 2 is a.bin's second find, and Left takes the cursor to its heading at row 0.
        list->setCurrentIndex(list->model()->index(2, 0));
        QTest::keyClick(list, Qt::Key_Left);
        QCOMPARE(list->currentIndex().row(), 0);

        // The chosen find names its image.
        list->setCurrentIndex(list->model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_Space);
        // Space chooses the find on row 1; the info line gives its type, its offset 14 from
        // two_images and its image's name.
        QCOMPARE(w.lbl_info->text(), QStringLiteral("נבחר: mp3 (מיקום 14) בקובץ a.bin"));
    }

    void each_image_has_its_own_section_of_text_and_search_says_which() {
        two_images images;
        Vesmar w;
        show_active(w);
        images.load_into(w);
        // b.bin, loaded later, gets the first section; each section opens with a heading line for
        // its image.
        QCOMPARE(w.textbox->toPlainText(),
                 QStringLiteral("═══ b.bin ═══\nRIFF\ntext of b\n═══ a.bin ═══\nRIFF\ntext of a\n"));
        // The lines under each heading come from its image, at their offsets there.
        const text_store& store = w.textbox->store();
        // Heading lines have no origin. The others carry their offset within their own image: 12
        // for text of b, 0 for a.bin's RIFF and 20 for text of a.
        QCOMPARE(store.origin(store.line_start(0)), no_origin);
        QCOMPARE(store.origin(store.line_start(2)), images.b.find("text of b"));
        QCOMPARE(store.origin(store.line_start(3)), no_origin);
        QCOMPARE(store.origin(store.line_start(4)), std::uint64_t{0});
        QCOMPARE(store.origin(store.line_start(5)), images.a.find("text of a"));

        w.tabview->setCurrentIndex(2);
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.textbox->setFocus();
        auto* panel = qobject_cast<strings_panel*>(w.textbox->parentWidget());
        QVERIFY(panel != nullptr);
        QTest::keySequence(w.textbox, QKeySequence::Find);
        QTest::keyClicks(panel->bar()->field, "RIFF");
        // RIFF occurs once in each section, hence 2 results.
        QTRY_COMPARE(panel->bar()->lbl_count->text(), QStringLiteral("2 תוצאות"));
        QStringList stepped;  // the first hit on top, in b.bin's section, whichever the caret reaches first
        for (int step = 0; step < 2; ++step) {
            QTest::keyClick(panel->bar()->field, Qt::Key_Return);
            stepped += panel->bar()->lbl_count->text();
        }
        // Sorted because the first Return may land on either hit depending on the caret; hit 1
        // must still name b.bin and hit 2 a.bin.
        stepped.sort();
        QCOMPARE(stepped, (QStringList{QStringLiteral("1 מתוך 2 · בקובץ b.bin"), QStringLiteral("2 מתוך 2 · בקובץ a.bin")}));
        QTest::keyClick(panel->bar()->field, Qt::Key_Escape);

        // Ctrl+G says which image the line it went to came from.
        for (const auto& [target, image] : {std::pair{"0xc", "b.bin"}, std::pair{"0x0", "a.bin"}}) {
            dialog_script script;
            // The Ctrl+G prompt is an input dialog, handled as the script's next file step: it is
            // given the offset and accepted.
            script.then_file([target = QString::fromLatin1(target)](QWidget* modal) {
                auto* dialog = qobject_cast<QInputDialog*>(modal);
                QVERIFY(dialog != nullptr);
                dialog->setTextValue(target);
                dialog->accept();
            });
            QApplication::setActiveWindow(&w);
            QVERIFY(QTest::qWaitForWindowActive(&w));
            w.textbox->setFocus();
            QTest::keyClick(w.textbox, Qt::Key_G, Qt::ControlModifier);
            QTRY_VERIFY(script.done());
            QCOMPARE(panel->lbl_section->text(), QStringLiteral("בקובץ ") + QString::fromLatin1(image));
        }
    }

    void closing_an_image_takes_its_rows_and_text_away() {
        two_images images;
        Vesmar w;
        show_active(w);
        images.load_into(w);
        w.tabview->setCurrentIndex(1);
        QAbstractItemView* list = w.list_audio;
        list->setFocus();
        list->setCurrentIndex(list->model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_Space);
        // Choosing a find enables the replace button; closing its image must disable it again.
        QVERIFY(w.btn_replace->isEnabled());

        // Ctrl+W does nothing on a find's row, and closes the image on its heading.
        QTest::keyClick(list, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(list->model()->rowCount(), 5);
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_W, Qt::ControlModifier);
        // With a.bin closed, b.bin's heading becomes row 0 and its find row 1; the image list
        // keeps b.bin's heading alone, and the text keeps only b.bin's section.
        QCOMPARE(model_of(list)->heading(0).path, qpath(images.dir / "b.bin"));
        QCOMPARE(list->model()->rowCount(), 2);
        QCOMPARE(w.list_img->model()->rowCount(), 1);
        QCOMPARE(w.textbox->toPlainText(), QStringLiteral("═══ b.bin ═══\nRIFF\ntext of b\n"));
        // Its chosen find went with it.
        QVERIFY(!w.selected_res.has_value());
        QVERIFY(!w.btn_replace->isEnabled());
        QCOMPARE(w.lbl_info->text(), QStringLiteral("בחר פריט להחלפה"));

        // A heading's context menu folds and unfolds its image's finds.
        list->setCurrentIndex(list->model()->index(0, 0));
        run_context_entry(list, QStringLiteral("קפל את הממצאים"));
        QCOMPARE(list->model()->rowCount(), 1);
        run_context_entry(list, QStringLiteral("הצג את הממצאים"));
        QCOMPARE(list->model()->rowCount(), 2);

        // The context menu closes an image from any of its rows.
        list->setCurrentIndex(list->model()->index(1, 0));
        // Called from b.bin's find row, the entry closes its image: both lists and the text end up
        // empty.
        run_context_entry(list, close_image_entry_text());
        QCOMPARE(list->model()->rowCount(), 0);
        QCOMPARE(w.list_img->model()->rowCount(), 0);
        QCOMPARE(w.textbox->toPlainText(), QString());
    }

    void clear_all_empties_the_lists_and_the_text() {
        two_images images;
        Vesmar w;
        show_active(w);
        images.load_into(w);
        QCOMPARE(w.btn_clear->text(), QStringLiteral("נקה הכל"));
        QVERIFY(!w.btn_clear->toolTip().isEmpty());
        // Focus by tab and then Return presses the button as a keyboard user would.
        w.btn_clear->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w.btn_clear, Qt::Key_Return);
        QCOMPARE(w.list_img->model()->rowCount(), 0);
        QCOMPARE(w.list_audio->model()->rowCount(), 0);
        QCOMPARE(w.textbox->toPlainText(), QString());
        QCOMPARE(w.lbl_status->text(), QStringLiteral("המתנה לקובץ..."));

        // A later load lists only itself.
        dialog_script script;
        script.dismiss();
        w.load_image(qpath(images.dir / "b.bin"));
        QTRY_VERIFY(script.done());
        // Only b.bin's heading and its one find remain, with nothing kept from before the clear.
        QCOMPARE(w.list_audio->model()->rowCount(), 2);
        QCOMPARE(w.lbl_status->text(), QStringLiteral("סיום: 1 משאבים + טקסט"));
    }

    void the_filter_bar_narrows_and_sorts_the_rows() {
        Vesmar w;
        show_active(w);
        vesmar::resource_record chance = record("image", "jpg", 0x400, 50000, vesmar::status_raw);
        chance.chance = true;
        const vesmar::resource_record png = record("image", "png", 4821, 300, vesmar::status_valid);
        const vesmar::resource_record raw = record("image", "bmp", 77, 40, vesmar::status_raw);
        for (const auto& r : {png, chance, raw}) {
            w.add_item_to_list(r);
        }
        QAbstractItemView* list = w.list_img;
        // The records go straight into the list without an image, so the list shows three rows and
        // no heading, in the order added.
        QTRY_COMPARE(list->model()->rowCount(), 3);
        // A chance find says it does not look like a picture, in the orange of a raw one.
        QVERIFY(shown_text(list, 1).endsWith(QStringLiteral("סטטוס: לא נראה כתמונה")));
        QCOMPARE(row_text_colour(chance), theme::orange);

        struct step {
            QWidget* control;
            std::function<void()> keys;
            QStringList rows;
        };
        // The steps build on each other, each acting on the control that has focus. The two show
        // steps narrow the list to png, then to png and raw, leaving the chance find out. The sort
        // step puts raw (offset 77, size 40) before png (offset 4821, size 300). The offset text
        // 48 keeps only png, and 0x4d, which is 77, keeps only raw. With the offset cleared, one
        // step down the type combo keeps only png.
        const std::vector<step> steps{
            {w.combo_show, [&] { QTest::keyClick(w.combo_show, Qt::Key_Down); }, {row_text(png)}},
            {w.combo_show, [&] { QTest::keyClick(w.combo_show, Qt::Key_Down); }, {row_text(png), row_text(raw)}},
            {w.combo_sort, [&] { QTest::keyClick(w.combo_sort, Qt::Key_Down); }, {row_text(raw), row_text(png)}},
            {w.edit_offset, [&] { QTest::keyClicks(w.edit_offset, "48"); }, {row_text(png)}},
            {w.edit_offset, [&] { w.edit_offset->clear(); QTest::keyClicks(w.edit_offset, "0x4d"); }, {row_text(raw)}},
            {w.combo_type, [&] {
                 w.edit_offset->clear();
                 QTest::keyClick(w.combo_type, Qt::Key_Down);
             },
             {row_text(png)}},
        };
        for (const step& s : steps) {
            s.control->setFocus(Qt::TabFocusReason);
            s.keys();
            QCOMPARE(shown_rows(list), s.rows);
        }
    }

    void headings_count_the_finds_the_filter_shows() {
        two_images images;
        Vesmar w;
        show_active(w);
        images.load_into(w);
        w.combo_type->setFocus(Qt::TabFocusReason);
        // Bounded by the item count, so the loop ends even without an MP3 entry.
        for (int i = 0; i < w.combo_type->count() && w.combo_type->currentText() != QStringLiteral("MP3"); ++i) {
            QTest::keyClick(w.combo_type, Qt::Key_Down);
        }
        QCOMPARE(w.combo_type->currentText(), QStringLiteral("MP3"));
        // The heading keeps a.bin's total of 2 and adds that the filter shows 1 of them.
        QCOMPARE(shown_text(w.list_audio, 0), QStringLiteral("קובץ: a.bin | גודל: %1 | ממצאים: 2 (מוצגים: 1)").arg(images.a.size()));
        QCOMPARE(finds_shown(w.list_audio), 1);
    }

    void escape_or_the_stop_button_cancels_a_running_scan_and_keeps_its_rows_data() {
        QTest::addColumn<bool>("by_escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("the stop button") << false;
    }
    void escape_or_the_stop_button_cancels_a_running_scan_and_keeps_its_rows() {
        QFETCH(bool, by_escape);
        fixtures::temp_dir dir;
        // Two hundred thousand small raw bitmaps: far more than are written before the cancel.
        std::string image;
        for (int i = 0; i < 200000; ++i) {
            // Each bitmap is 6 header bytes and 8 of filler, so the image is 14 × 200000 =
            // 2,800,000 bytes.
            image += std::string("BM\x0e\0\0\0", 6) + plain_filler(8);
        }
        fixtures::write_file(dir / "many.bin", image);
        Vesmar w;
        show_active(w);
        // The cancel button is visible only while a scan runs.
        QVERIFY(!w.btn_cancel->isVisible());
        w.load_image(qpath(dir / "many.bin"));
        QVERIFY(w.btn_cancel->isVisible());
        QVERIFY(!w.btn_cancel->toolTip().isEmpty());
        // Waiting for the first rows makes the cancel land mid-scan, with some rows written and
        // most not.
        QTRY_VERIFY(finds_shown(w.list_img) > 0);
        // The status names the image, its finds so far and how far the scan is.
        QTRY_VERIFY2(w.lbl_status->text().startsWith(QStringLiteral("סורק many.bin: ")), qPrintable(w.lbl_status->text()));
        QVERIFY(w.lbl_status->text().endsWith('%'));
        if (by_escape) {
            QTest::keyClick(&w, Qt::Key_Escape);
        } else {
            w.btn_cancel->setFocus(Qt::TabFocusReason);
            QTest::keyClick(w.btn_cancel, Qt::Key_Return);
        }
        // Gives the scan up to 20 seconds to report the cancel on its heading.
        QTRY_COMPARE_WITH_TIMEOUT(model_of(w.list_img)->heading(0).state, image_state::cancelled, 20000);
        QVERIFY(shown_text(w.list_img, 0).endsWith(QStringLiteral(" | בוטל")));
        QVERIFY(!w.btn_cancel->isVisible());
        const int kept = finds_shown(w.list_img);
        QVERIFY(kept > 0 && kept < 200000);
        QVERIFY(w.lbl_status->text().contains(QStringLiteral("בוטלה")));
        // After 200 ms the count must be unchanged: no row arrives after the cancel.
        QTest::qWait(200);
        QCOMPARE(finds_shown(w.list_img), kept);
        // Every row kept has its file.
        for (const vesmar::resource_record& r : window_support::finds_of(w.list_img)) {
            QVERIFY2(fs::is_regular_file(r.path), r.path.c_str());
        }
    }

    void saving_over_a_loaded_image_scans_it_again() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "a.bin", plain_filler(20) + "RIFF" + plain_filler(60000));
        fixtures::write_file(dir / "new.dat", std::string("ID3"));
        Vesmar w;
        show_active(w);
        dialog_script script;
        script.dismiss();
        w.load_image(qpath(dir / "a.bin"));
        QTRY_VERIFY(script.done());
        w.tabview->setCurrentIndex(1);
        w.list_audio->setFocus();
        w.list_audio->setCurrentIndex(w.list_audio->model()->index(1, 0));
        QTest::keyClick(w.list_audio, Qt::Key_Space);

        // The saved box, then the new scan's completion.
        script.choose(qpath(dir / "new.dat")).choose(qpath(dir / "a.bin")).dismiss().dismiss();
        w.btn_replace->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w.btn_replace, Qt::Key_Return);
        QTRY_VERIFY(script.done());
        // Saving onto a.bin itself rescans it in place. There is still one image and one find, now
        // an mp3 whose file starts with new.dat's ID3.
        QCOMPARE(model_of(w.list_audio)->images().size(), 1u);
        QCOMPARE(w.list_audio->model()->rowCount(), 2);
        QCOMPARE(model_of(w.list_audio)->record(1).ext, std::string("mp3"));
        QCOMPARE(fixtures::read_file(model_of(w.list_audio)->record(1).path).substr(0, 3), std::string("ID3"));
    }

    // The load menu's scan choices, remembered: fixed slot ends list only the first of two WAVs
    // back to back (the second lies in its 50000-byte slot), and skipping chance finds lists a
    // RIFF of another form without writing its file.
    void the_scan_choices_rule_the_next_scans_data() {
        QTest::addColumn<bool>("fixed_ends");
        QTest::addColumn<bool>("skip_chance");
        QTest::addColumn<int>("sounds");
        QTest::addColumn<qulonglong>("first_size");
        QTest::addColumn<bool>("chance_has_a_file");
        // The second WAV starts at 4044, where the first ends by its structure. With fixed ends
        // the first WAV's size is its 50000-byte slot instead, which takes in the second WAV,
        // leaving one sound.
        QTest::newRow("structural ends") << false << false << 3 << 4044ULL << true;
        QTest::newRow("fixed ends") << true << false << 1 << 50000ULL << false;
        QTest::newRow("no files for chance finds") << false << true << 3 << 4044ULL << false;
    }
    void the_scan_choices_rule_the_next_scans() {
        QFETCH(bool, fixed_ends);
        QFETCH(bool, skip_chance);
        QFETCH(int, sounds);
        QFETCH(qulonglong, first_size);
        QFETCH(bool, chance_has_a_file);
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", structures::wav(4000) + structures::wav(4000) + structures::riff_avi() +
                                                    plain_filler(60000));
        {
            // The choices are set in a window of their own, read back from storage, and then used
            // by a fresh window's scan.
            Vesmar chooser;
            emit chooser.btn_recent->menu()->aboutToShow();
            for (QAction* action : chooser.btn_recent->menu()->actions()) {
                // Only the two scan choices follow the row; any other checkable entry is compared
                // with its own state and so never triggered.
                const bool wanted = action->text() == fixed_ends_choice_text()    ? fixed_ends
                                    : action->text() == skip_chance_choice_text() ? skip_chance
                                                                                  : action->isChecked();
                if (action->isCheckable() && action->isChecked() != wanted) {
                    action->trigger();
                }
            }
        }
        QCOMPARE(remembered_scan_choices().fixed_ends, fixed_ends);
        QCOMPARE(remembered_scan_choices().skip_chance, skip_chance);
        Vesmar w;
        dialog_script script;
        script.dismiss();
        w.load_image(qpath(dir / "image.bin"));
        QTRY_VERIFY(script.done());
        const auto found = window_support::finds_of(w.list_audio);
        QCOMPARE(static_cast<int>(found.size()), sounds);
        QCOMPARE(found[0].size, static_cast<std::uint64_t>(first_size));
        // Three sounds means two WAVs and a chance find for the RIFF of another form. The chance
        // find's file exists only when chance files are not skipped, while the first WAV's file
        // always does.
        if (sounds == 3) {
            QCOMPARE(found[1].offset, 4044u);
            QVERIFY(found[2].chance);
            QCOMPARE(!found[2].path.empty(), chance_has_a_file);
            QVERIFY(!found[0].path.empty());
        } else {
            // With fixed ends the lone find's end is marked as estimated.
            QVERIFY(found[0].end_estimated);
        }
    }
};

QTEST_MAIN(window_images_test)
#include "window_images_test.moc"
