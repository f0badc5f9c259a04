// Replacing a find from the window: what it refuses, the patched copies it saves, and that a failed
// save leaves every file as it was.
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include "appearance.h"
#include "fixtures.h"
#include "qt_hebrew.h"
#include "scratch_mount.h"
#include "vesmar.h"
#include "window_support.h"

namespace fs = std::filesystem;
using vesmar::resource_record;
using window_support::dialog_script;
using window_support::qpath;
using window_support::record;

class replacement_window_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        apply_dark_appearance(*qApp);
        speak_hebrew(*qApp);
    }

    void replacement_refuses_and_cancels_without_writing_data() {
        // Each row gives a slot's offset and size, the byte length of the replacement file, and
        // the text the error box must show.
        QTest::addColumn<qulonglong>("offset");
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<int>("new_size");
        QTest::addColumn<QString>("box");  // the error box's text, or empty when none shows
        // Ten free bytes against an eleven-byte file: a replacement that is larger by even one
        // byte is refused.
        QTest::newRow("one byte too big") << 100ULL << 10ULL << 11 << QStringLiteral("הקובץ גדול מדי!\nמקום פנוי: 10\nשלך: 11");
        // 995 + 50000 is well past the 1000-byte image, so the slot itself is rejected, whatever
        // the size of the new file.
        QTest::newRow("slot past the end") << 995ULL << 50000ULL << 3
                                           << QStringLiteral("מחוץ לטווח: מיקום 995 + גודל 50000 חורג מאורך הקובץ 1000");
    }
    void replacement_refuses_and_cancels_without_writing() {
        QFETCH(qulonglong, offset);
        QFETCH(qulonglong, size);
        QFETCH(int, new_size);
        QFETCH(QString, box);
        fixtures::temp_dir dir;
        const auto image = fixtures::random_bytes(1000, 7);
        fixtures::write_file(dir / "image.bin", image);
        fixtures::write_file(dir / "new.dat", std::string(static_cast<std::size_t>(new_size), 'N'));
        Vesmar w;
        w.select_for_replace(record("image", "png", offset, size, vesmar::status_valid, "/nowhere", dir / "image.bin", 1000));
        // The selection and the info label are copied now, so the test can show that a refused
        // replacement leaves both unchanged.
        const resource_record chosen = *w.selected_res;
        const QString info = w.lbl_info->text();

        dialog_script script;
        script.choose(qpath(dir / "new.dat")).dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        // Only the chooser for the new file appeared, which means the refusal comes before any
        // save dialog is opened.
        QCOMPARE(script.file_dialogs.size(), 1u);  // no save dialog
        QCOMPARE(script.file_dialogs.at(0), (QStringList{QStringLiteral("בחר קובץ להחלפה ב־image.bin"), all_files_filter()}));
        QCOMPARE(script.boxes.at(0).title, QStringLiteral("שגיאה"));
        QCOMPARE(script.boxes.at(0).text, box);
        QCOMPARE(script.boxes.at(0).icon, QMessageBox::Critical);
        QCOMPARE(*w.selected_res, chosen);
        QCOMPARE(w.lbl_info->text(), info);

        // Cancelling either dialog shows nothing and writes nothing.
        dialog_script cancels;
        // Cancelling the very first dialog must end the replacement quietly.
        cancels.cancel();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QVERIFY(cancels.done());
        // A valid ten-byte slot is selected, and new.dat is rewritten below as three bytes so it
        // fits. This way the second cancel really reaches the save dialog.
        w.select_for_replace(record("image", "png", 100, 10, vesmar::status_valid, "/nowhere", dir / "image.bin", 1000));
        cancels.choose(qpath(dir / "new.dat")).cancel();
        fixtures::write_file(dir / "new.dat", std::string("NNN"));
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(cancels.done());
        QVERIFY(cancels.boxes.empty());
        QCOMPARE(fixtures::read_file(dir / "image.bin"), std::string(image.begin(), image.end()));
        // Only image.bin and new.dat remain in the folder, so cancelling left no partial copy or
        // temporary file behind.
        QCOMPARE(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
        QVERIFY(w.btn_replace->isEnabled());
    }

    void replacement_saves_patched_copies_that_add_up_over_the_loaded_file() {
        fixtures::temp_dir dir;
        auto expected = fixtures::random_bytes(1000, 9);
        fixtures::write_file(dir / "image.bin", expected);
        fixtures::write_file(dir / "three.dat", std::string("abc"));
        Vesmar w;
        w.select_for_replace(record("image", "png", 100, 10, vesmar::status_valid, "/nowhere", dir / "image.bin", 1000));

        dialog_script script;
        // The save name is given with no suffix. The dialog's default suffix, bin, makes the copy
        // copy.bin.
        script.choose(qpath(dir / "three.dat")).choose(qpath(dir / "copy")).dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        // Index 1 is the second file dialog, the one that saves.
        QCOMPARE(script.default_suffixes.at(1), QStringLiteral("bin"));
        QCOMPARE(script.boxes.at(0).title, QStringLiteral("הצלחה"));
        QCOMPARE(script.boxes.at(0).text, QStringLiteral("הקובץ נשמר!"));
        auto first_copy = expected;
        // The three new bytes land at offset 100. The remaining seven bytes of the ten-byte slot,
        // 103 to 109, are zeroed.
        std::copy_n("abc", 3, first_copy.begin() + 100);
        std::fill_n(first_copy.begin() + 103, 7, 0);
        QCOMPARE(fixtures::read_file(dir / "copy.bin"), std::string(first_copy.begin(), first_copy.end()));
        // Saving to a new name never writes the loaded image.
        QCOMPARE(fixtures::read_file(dir / "image.bin"), std::string(expected.begin(), expected.end()));

        // Saved over the loaded image, then another slot: the second copy holds both changes.
        script.choose(qpath(dir / "three.dat")).choose(qpath(dir / "image.bin")).dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        w.select_for_replace(record("audio", "wav", 500, 4, vesmar::status_valid, "/nowhere", dir / "image.bin", 1000));
        script.choose(qpath(dir / "three.dat")).choose(qpath(dir / "both.bin")).dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        // The four-byte slot at 500 gets abc and then one zero at 503. The change at 100 is still
        // there because it came through the saved-over image.
        std::copy_n("abc", 3, first_copy.begin() + 500);
        first_copy[503] = 0;
        QCOMPARE(fixtures::read_file(dir / "both.bin"), std::string(first_copy.begin(), first_copy.end()));
        QCOMPARE(w.lbl_info->text(), QStringLiteral("נבחר: wav (מיקום 500) בקובץ image.bin"));
    }


    void a_failed_save_leaves_the_target_as_it_was() {
        fixtures::temp_dir dir;
        const auto image = fixtures::random_bytes(1000, 5);
        fixtures::write_file(dir / "image.bin", image);
        fixtures::write_file(dir / "new.dat", std::string("abc"));
        // A directory named like the target file makes opening that path for writing fail. The
        // second target fails because its folder does not exist.
        fs::create_directory(dir / "taken.bin");
        Vesmar w;
        w.select_for_replace(record("image", "png", 100, 10, vesmar::status_valid, "/nowhere", dir / "image.bin", 1000));
        dialog_script script;
        // Both failures reuse the same script, so the newest error box is the last one in the
        // list.
        for (const fs::path& target : {dir / "taken.bin", dir / "missing-folder" / "x.bin"}) {
            script.choose(qpath(dir / "new.dat")).choose(qpath(target)).dismiss();
            QTest::mouseClick(w.btn_replace, Qt::LeftButton);
            QTRY_VERIFY(script.done());
            QCOMPARE(script.boxes.back().title, QStringLiteral("שגיאה"));
            QVERIFY(!script.boxes.back().text.isEmpty());
        }
        QVERIFY(fs::is_directory(dir / "taken.bin"));
        // Nothing was written into the directory that blocked the save, and the missing folder was
        // not created.
        QVERIFY(fs::is_empty(dir / "taken.bin"));
        QVERIFY(!fs::exists(dir / "missing-folder"));
        QCOMPARE(fixtures::read_file(dir / "image.bin"), std::string(image.begin(), image.end()));
    }


    void the_fill_stops_at_the_next_find_unless_told_data() {
        QTest::addColumn<QString>("answer");  // the keys pressed in the question
        // The fill begins at 2000, where the 1000 new bytes end, because the slot starts at 1000.
        QTest::addColumn<int>("fill_end");    // where the zero fill ends; 0 when nothing is saved
        // The MP3's magic is at 5096, so stopping there leaves the zeros running from 2000 to
        // 5095.
        QTest::newRow("Enter stops the fill where the next sound starts") << QStringLiteral("enter") << 5096;
        // The whole WAV slot runs from 1000 up to 51000.
        QTest::newRow("Tab to the whole slot and Space wipes it") << QStringLiteral("whole") << 51000;
        QTest::newRow("Escape saves nothing") << QStringLiteral("escape") << 0;
    }
    void the_fill_stops_at_the_next_find_unless_told() {
        QFETCH(QString, answer);
        QFETCH(int, fill_end);
        // A WAV's default slot of 50000 bytes runs over the MP3 that follows it at 5096.
        fixtures::temp_dir dir;
        using fixtures::plain_filler;
        // The RIFF, size and WAVE fields take 12 bytes starting at 1000, and the filler adds 4084
        // more. Together they put ID3 at 1000 + 12 + 4084 = 5096.
        const std::string image = plain_filler(1000) + "RIFF" + std::string("\xF8\x0F\x00\x00", 4) + "WAVE" +
                                  plain_filler(4084) + "ID3" + plain_filler(60000);
        fixtures::write_file(dir / "image.bin", image);
        const std::string new_bytes(1000, 'N');
        fixtures::write_file(dir / "new.dat", new_bytes);
        Vesmar w;
        // The window knows the image's finds from its rows. The WAV's slot is only the default
        // length, a guess; a chance magic inside it is not spared.
        resource_record wav = record("audio", "wav", 1000, 50000, vesmar::status_valid, "/nowhere",
                                     dir / "image.bin", image.size());
        // Marks the WAV's end as a guess, which is what lets the fill be checked against the later
        // finds.
        wav.end_estimated = true;
        resource_record chance_bmp = record("image", "bmp", 3000, 50000, vesmar::status_raw, "/nowhere",
                                            dir / "image.bin", image.size());
        // The BMP at 3000 sits inside the fill but is marked as a chance match. The question
        // therefore names 5096 and not 3000.
        chance_bmp.chance = true;
        w.add_item_to_list(chance_bmp);
        w.add_item_to_list(wav);
        w.add_item_to_list(record("audio", "mp3", 5096, 50000, vesmar::status_valid, "/nowhere", dir / "image.bin",
                                  image.size()));
        // Waits until the rows hold the three finds: two in the audio list and one in the image
        // list.
        QTRY_COMPARE(w.list_audio->model()->rowCount(), 2);
        QTRY_COMPARE(w.list_img->model()->rowCount(), 1);
        w.select_for_replace(wav);

        dialog_script script;
        std::vector<window_support::shown_box> questions;
        // The question box is handled by this callback instead of being recorded in boxes. That is
        // why boxes.at(0) is the success box further down.
        script.choose(qpath(dir / "new.dat")).then_box([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY2(box != nullptr, "expected the question");
            questions.push_back({box->windowTitle(), box->text(), box->icon(), box->informativeText(), {},
                                 box->layoutDirection()});
            if (answer == QStringLiteral("enter")) {
                QTest::keyClick(box, Qt::Key_Return);
            } else if (answer == QStringLiteral("escape")) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                // At most four Tabs are pressed, moving along the push buttons until the
                // whole-slot button has focus. The limit stops the loop if that button is never
                // found, and Space then presses whatever has focus.
                for (int tabs = 0; tabs < 4 && qobject_cast<QPushButton*>(box->focusWidget()) != nullptr &&
                                   static_cast<QPushButton*>(box->focusWidget())->text() != QStringLiteral("מלא את כל המקום");
                     ++tabs) {
                    QTest::keyClick(box->focusWidget(), Qt::Key_Tab);
                }
                QTest::keyClick(box->focusWidget(), Qt::Key_Space);
            }
        });
        // Only an answer that saves goes on to the save dialog. Escape ends the replacement before
        // it.
        if (fill_end > 0) {
            script.choose(qpath(dir / "copy.bin")).dismiss();
        }
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());

        QCOMPARE(questions.size(), 1u);
        QCOMPARE(questions.at(0).title, QStringLiteral("מילוי באפסים"));
        QCOMPARE(questions.at(0).text,
                 QStringLiteral("המילוי באפסים של המקום מגיע לממצא אחר, במיקום 5096.\nלעצור את המילוי בתחילתו?"));
        QCOMPARE(questions.at(0).icon, QMessageBox::Question);
        QCOMPARE(questions.at(0).direction, Qt::RightToLeft);
        if (fill_end == 0) {
            // After Escape, only the chooser for the new file was shown, and no copy exists.
            QCOMPARE(script.file_dialogs.size(), 1u);  // no save dialog
            QVERIFY(!fs::exists(dir / "copy.bin"));
        } else {
            QCOMPARE(script.boxes.at(0).title, QStringLiteral("הצלחה"));
            std::string expected = image;
            expected.replace(1000, new_bytes.size(), new_bytes);
            // The zeros run from the end of the new bytes up to fill_end. Bytes from there on,
            // including the ID3 when Enter was pressed, stay as they were.
            std::fill(expected.begin() + 2000, expected.begin() + fill_end, '\0');
            QCOMPARE(fixtures::read_file(dir / "copy.bin"), expected);
        }
        QCOMPARE(fixtures::read_file(dir / "image.bin"), image);
    }

    void a_failed_save_over_the_loaded_image_leaves_it_whole() {
        // A 256 KiB tmpfs holds the 150 KiB image and leaves about 106 KiB free. That is less than
        // another full copy of the image, so the save runs out of space.
        fixtures::scratch_mount disk("256k");
        if (!disk.mounted()) {
            // Mounting may not be permitted in every environment, so the test is skipped there
            // instead of failing.
            QSKIP("cannot mount a tmpfs here");
        }
        const auto image = fixtures::random_bytes(150 * 1024, 11);
        fixtures::write_file(disk / "image.bin", image);
        fixtures::write_file(disk / "new.dat", std::string("abc"));
        Vesmar w;
        w.select_for_replace(
            record("image", "png", 100, 10, vesmar::status_valid, "/nowhere", disk / "image.bin", 150 * 1024));
        dialog_script script;
        script.choose(qpath(disk / "new.dat")).choose(qpath(disk / "image.bin")).dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxes.at(0).title, QStringLiteral("שגיאה"));
        // The error box carries the system's message for ENOSPC, which is shown when the check
        // fails.
        QVERIFY2(script.boxes.at(0).text.contains(QStringLiteral("No space left on device")),
                 qPrintable(script.boxes.at(0).text));
        QCOMPARE(fixtures::read_file(disk / "image.bin"), std::string(image.begin(), image.end()));
        // After the failed save, the image is whole, and only image.bin and new.dat remain on the
        // mount.
        QCOMPARE(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 2);
    }
};

QTEST_MAIN(replacement_window_test)
#include "replacement_window_test.moc"
