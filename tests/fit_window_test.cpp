// The window's offer to fit a picture to the chosen find's slot, driven as a user would.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "appearance.h"
#include "fit_dialog.h"
#include "fit_progress.h"
#include "fixtures.h"
#include "hostile.h"
#include "pictures.h"
#include "qt_fit.h"
#include "vesmar.h"
#include "window_support.h"

namespace fs = std::filesystem;
using window_support::dialog_script;

namespace {

QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

constexpr std::size_t lead = 300;

// An image holding one decoded picture find at offset 300: a JPEG of 64x48 unless told otherwise.
struct slot_image {
    fixtures::temp_dir dir;
    std::string tag;
    std::string find;
    // Members are built in declaration order, so find is already set from the constructor when
    // this initializer reads it; moving find below bytes would build the image around an empty
    // find. The image is 300 filler bytes, the find, then 500 more, so its size is 800 plus
    // find.size().
    std::vector<std::uint8_t> bytes = fixtures::bytes(fixtures::plain_filler(lead) + find + fixtures::plain_filler(500));

    // The default argument encodes a fresh 64x48 sample as JPEG each time a slot_image is built
    // without a find.
    explicit slot_image(std::string find_ = pictures::encode(pictures::sample(64, 48), "jpg"), std::string tag_ = "jpg")
        : tag(std::move(tag_)), find(std::move(find_)) {
        fixtures::write_file(dir / "image.bin", bytes);
    }
    // The tests copy this record and change its status, type or ext to cover finds that should
    // skip the fitting question.
    vesmar::resource_record record() const {
        return window_support::record("image", tag, lead, find.size(), vesmar::status_valid, "/nowhere",
                                      dir / "image.bin", bytes.size());
    }
    // Counts every entry in the folder. The tests write image.bin and one picture, so a count of 2
    // means no output file was written.
    std::size_t files() const { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()); }
};

// Fine noise over gradients: no PNG of it is small, so fitting it into a PNG slot searches the
// colours for a second or more.
QImage noisy(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed makes the same noise on every run, which keeps the fit's duration steady.
    std::uint32_t noise = 7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A linear congruential step on a 32-bit unsigned value, so it wraps modulo 2^32
            // without overflow.
            noise = noise * 1103515245 + 12345;
            // The top six bits give n in 0..63. Each channel adds a different multiple of n to its
            // gradient and keeps the low 8 bits.
            const int n = static_cast<int>(noise >> 26);
            image.setPixel(x, y, qRgb((x + n) & 0xFF, (y + 2 * n) & 0xFF, (x + y + 3 * n) & 0xFF));
        }
    }
    return image;
}

// A PNG slot of 480x360 that a noisy picture fits only in fewer colours.
slot_image slow_to_fit_slot() { return slot_image(pictures::encode(pictures::sample(480, 360), "png"), "png"); }

// Presses one of a question box's buttons, noting the box.
dialog_script::answer press(QMessageBox::StandardButton button, std::vector<window_support::shown_box>& seen) {
    // seen is captured by reference, so the caller's vector must outlive the script. Each test
    // keeps it in scope until script.done().
    return [button, &seen](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // A failing QVERIFY returns from this lambda, so no button is pressed and the script
        // stalls until the caller's wait times out.
        QVERIFY(box != nullptr);
        // The fifth field is left empty.
        seen.push_back({box->windowTitle(), box->text(), box->icon(), box->informativeText(), {}, box->layoutDirection()});
        box->button(button)->click();
    };
}

}  // namespace

class fit_window_test : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every test, so each dialog below is shown under the dark appearance.
    void initTestCase() { apply_dark_appearance(*qApp); }

    void a_picture_of_another_size_is_fitted_after_a_yes_and_a_preview() {
        slot_image image;
        // The picture differs from the 64x48 JPEG slot in both size and format, which is what
        // makes the window ask about fitting.
        QVERIFY(pictures::sample(900, 700).save(qpath(image.dir / "photo.png")));
        Vesmar w;
        w.bin_path = qpath(image.dir / "image.bin");
        w.select_for_replace(image.record());

        std::vector<window_support::shown_box> questions;
        QString details;
        bool could_keep_aspect = false;
        dialog_script script;
        // Steps in order: pick the picture, answer Yes, work the fit_preview dialog, pick the save
        // target fitted.bin, then dismiss the final box.
        script.choose(qpath(image.dir / "photo.png"))
            .then_box(press(QMessageBox::Yes, questions))
            .then_file([&](QWidget* dialog) {
                auto* preview = qobject_cast<fit_preview*>(dialog);
                QVERIFY(preview != nullptr);
                // Recorded before the box is checked, so the check below tests that the option was
                // offered, not its state after the click.
                could_keep_aspect = preview->chk_keep_aspect->isEnabled();
                preview->chk_keep_aspect->setChecked(true);  // refits, padded
                details = preview->lbl_details->text();
                QVERIFY(!preview->lbl_picture->pixmap().isNull());
                preview->btn_continue->click();
            })
            .choose(qpath(image.dir / "fitted.bin"))
            .dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        // The fit can be slow, so the wait allows 20 seconds instead of the default.
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 20000);

        QCOMPARE(questions.at(0).title, QStringLiteral("התאמת תמונה"));
        QVERIFY2(questions.at(0).text.contains(QStringLiteral("JPG בגודל 64×48")), qPrintable(questions.at(0).text));
        QVERIFY(could_keep_aspect);
        // The details begin with the slot's format and size and end with a count out of
        // find.size() bytes.
        QVERIFY2(details.startsWith(QStringLiteral("JPG 64×48\nאיכות ")), qPrintable(details));
        QVERIFY2(details.endsWith(QStringLiteral(" מתוך ") + QString::number(image.find.size()) + QStringLiteral(" בתים")),
                 qPrintable(details));
        QCOMPARE(script.boxes.back().text, QStringLiteral("הקובץ נשמר!"));

        const auto saved = fixtures::bytes(fixtures::read_file(image.dir / "fitted.bin"));
        // The save must keep the file length and every byte outside the slot from offset 300 to
        // 300 plus find.size().
        QCOMPARE(saved.size(), image.bytes.size());
        QVERIFY(std::equal(saved.begin(), saved.begin() + lead, image.bytes.begin()));
        QVERIFY(std::equal(saved.begin() + lead + image.find.size(), saved.end(), image.bytes.begin() + lead + image.find.size()));
        // Decoding just the slot's bytes must give the slot's own 64x48, so the fitted picture
        // fits the slot exactly.
        QCOMPARE(vesmar::strict_pixel_size(std::span(saved).subspan(lead, image.find.size())), std::pair(64, 48));
    }

    void no_keeps_the_plain_replacement_and_its_too_big_box() {
        slot_image image;
        QVERIFY(pictures::sample(400, 300).save(qpath(image.dir / "big.png")));
        Vesmar w;
        w.bin_path = qpath(image.dir / "image.bin");
        w.select_for_replace(image.record());
        std::vector<window_support::shown_box> questions;
        dialog_script script;
        // No question is answered No, and the script then dismisses the box that follows.
        script.choose(qpath(image.dir / "big.png")).then_box(press(QMessageBox::No, questions)).dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        // Only one question, and only the picture's file dialog: with No no preview opens and no
        // save target is asked for.
        QCOMPARE(questions.size(), 1u);
        QVERIFY(script.boxes.at(0).text.startsWith(QStringLiteral("הקובץ גדול מדי!")));
        QCOMPARE(script.file_dialogs.size(), 1u);
    }

    void cancelling_the_preview_writes_nothing() {
        slot_image image;
        // A picture smaller than the slot still gets the question and the preview.
        QVERIFY(pictures::sample(30, 30).save(qpath(image.dir / "small.png")));
        Vesmar w;
        w.bin_path = qpath(image.dir / "image.bin");
        w.select_for_replace(image.record());
        std::vector<window_support::shown_box> questions;
        dialog_script script;
        script.choose(qpath(image.dir / "small.png"))
            .then_box(press(QMessageBox::Yes, questions))
            .then_file([](QWidget* dialog) { qobject_cast<fit_preview*>(dialog)->btn_cancel->click(); });
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        // Lets pending events run, so a dialog shown late would be caught by the check that no
        // modal window remains.
        QTest::qWait(50);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(image.files(), 2u);
    }

    void cancelling_the_running_fit_changes_nothing() {
        // Each way of cancelling runs against a fresh slot, window and script.
        const struct {
            const char* name;
            std::function<void(fit_progress_dialog*)> cancel;
        } ways[] = {
            {"the cancel button", [](fit_progress_dialog* d) { d->btn_cancel->click(); }},
            {"Escape", [](fit_progress_dialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        };
        for (const auto& way : ways) {
            // A 480x360 PNG slot fed noisy PNG content, so the fit runs long enough to be
            // cancelled while it works.
            slot_image image = slow_to_fit_slot();
            QVERIFY(noisy(480, 360).save(qpath(image.dir / "noisy.png")));
            Vesmar w;
            w.bin_path = qpath(image.dir / "image.bin");
            w.select_for_replace(image.record());
            std::vector<window_support::shown_box> questions;
            QString title, cancel_text, stopping_text;
            bool could_cancel_again = true;
            dialog_script script;
            script.choose(qpath(image.dir / "noisy.png"))
                .then_box(press(QMessageBox::Yes, questions))
                .then_progress([&](QWidget* dialog) {
                    auto* progress = qobject_cast<fit_progress_dialog*>(dialog);
                    QVERIFY(progress != nullptr);
                    title = progress->windowTitle();
                    cancel_text = progress->btn_cancel->text();
                    // The bar counts the fit's steps once the picture is read, while the fit runs on.
                    QTRY_VERIFY_WITH_TIMEOUT(progress->bar->maximum() > 0, 20000);
                    // Cancels only once the bar has a maximum, so the stop comes while the fit is
                    // running.
                    way.cancel(progress);
                    // Read right after the cancel, before the fit stops: the stage label shows the
                    // stopping text and the cancel button is disabled.
                    stopping_text = progress->lbl_stage->text();
                    could_cancel_again = progress->btn_cancel->isEnabled();
                });
            QTest::mouseClick(w.btn_replace, Qt::LeftButton);
            QTRY_VERIFY2_WITH_TIMEOUT(script.done(), way.name, 20000);
            // The progress dialog closes only when the running fit has stopped, so this waits for
            // it separately from the script.
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 20000);

            QCOMPARE(title, QStringLiteral("התאמת תמונה"));
            QCOMPARE(cancel_text, QStringLiteral("ביטול"));
            QCOMPARE(stopping_text, QStringLiteral("עוצר את ההמרה…"));
            QVERIFY(!could_cancel_again);
            // No message box at all: no error, no question after the first and no saved box.
            QVERIFY2(script.boxes.empty(), way.name);
            QCOMPARE(script.file_dialogs.size(), 1u);
            QCOMPARE(image.files(), 2u);
            // The source image.bin must be byte-for-byte unchanged and the replace button enabled
            // again for another try.
            QCOMPARE(fixtures::bytes(fixtures::read_file(image.dir / "image.bin")), image.bytes);
            QVERIFY(w.btn_replace->isEnabled());
        }
    }

    void cancelling_a_refit_keeps_the_fit_on_show_and_the_aspect_choice() {
        slot_image image = slow_to_fit_slot();
        // 480x300 against a 480x360 slot, so ticking keep-aspect changes the fit and starts a
        // refit.
        QVERIFY(noisy(480, 300).save(qpath(image.dir / "noisy.png")));
        Vesmar w;
        w.bin_path = qpath(image.dir / "image.bin");
        w.select_for_replace(image.record());
        std::vector<window_support::shown_box> questions;
        QString details_before, details_after;
        bool keeps_aspect = true;
        bool still_fitted = false;
        dialog_script script;
        script.choose(qpath(image.dir / "noisy.png"))
            .then_box(press(QMessageBox::Yes, questions))
            .then_file([&](QWidget* dialog) {
                auto* preview = qobject_cast<fit_preview*>(dialog);
                QVERIFY(preview != nullptr);
                details_before = preview->lbl_details->text();
                // The refit's progress dialog comes up inside the click; cancel it as soon as it does.
                QTimer watch;
                // The timer polls every 5 ms for the refit's modal progress dialog and stops after
                // its first cancel. It is on the lambda's stack, so it ends with this step.
                QObject::connect(&watch, &QTimer::timeout, [&] {
                    if (auto* progress = qobject_cast<fit_progress_dialog*>(QApplication::activeModalWidget())) {
                        progress->btn_cancel->click();
                        watch.stop();
                    }
                });
                watch.start(5);
                // The click returns only after the refit is cancelled, so the reads that follow
                // see the state the cancel left.
                preview->chk_keep_aspect->click();
                keeps_aspect = preview->chk_keep_aspect->isChecked();
                details_after = preview->lbl_details->text();
                // The earlier fit must still be held and Continue still enabled.
                still_fitted = preview->fitted().has_value() && preview->btn_continue->isEnabled();
                // Cancelling the preview afterwards keeps anything from being written.
                preview->btn_cancel->click();
            });
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 20000);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

        QVERIFY(!keeps_aspect);
        QVERIFY2(details_before.startsWith(QStringLiteral("PNG 480×360\n")), qPrintable(details_before));
        QCOMPARE(details_after, details_before);
        QVERIFY(still_fitted);
        QCOMPARE(image.files(), 2u);
    }

    void a_picture_or_a_find_past_the_limits_is_refused_in_the_error_box() {
        // A black bilevel PNG 4097 pixels wide and fit_pixel_limit / 4096 high. The expected
        // refusal names the 4097 width.
        const auto huge_find = hostile::black_bilevel_png(4097, static_cast<std::uint32_t>(vesmar::fit_pixel_limit / 4096));
        const struct {
            const char* name;
            std::string find, tag;
            std::string picture;
            QString reason;
        } cases[] = {
            {"a progressive JPEG claiming 65500 x 65500", pictures::encode(pictures::sample(64, 48), "jpg"), "jpg",
             hostile::progressive_jpeg_claiming(65500), QStringLiteral("התמונה שבחרת גדולה מדי")},
            {"a find over the pixel limit", huge_find, "png", pictures::encode(pictures::sample(40, 30), "png"),
             QStringLiteral("הפריט גדול מדי להתאמת תמונה: 4097×")},
        };
        for (const auto& c : cases) {
            // The slot is built from each case's own find and tag instead of the default JPEG.
            slot_image image(c.find, c.tag);
            fixtures::write_file(image.dir / "picture", c.picture);
            Vesmar w;
            w.bin_path = qpath(image.dir / "image.bin");
            w.select_for_replace(image.record());
            std::vector<window_support::shown_box> questions;
            dialog_script script;
            script.choose(qpath(image.dir / "picture")).then_box(press(QMessageBox::Yes, questions)).dismiss();
            QTest::mouseClick(w.btn_replace, Qt::LeftButton);
            QTRY_VERIFY2_WITH_TIMEOUT(script.done(), c.name, 20000);
            // Only one box, the error box. Its text starts with the case's reason, one file dialog
            // was shown and no file was written.
            QCOMPARE(script.boxes.size(), 1u);
            QCOMPARE(script.boxes.at(0).title, QStringLiteral("שגיאה"));
            QVERIFY2(script.boxes.at(0).text.startsWith(c.reason), qPrintable(script.boxes.at(0).text));
            QCOMPARE(script.file_dialogs.size(), 1u);
            QCOMPARE(image.files(), 2u);
        }
    }

    void no_question_for_a_file_that_already_fits_or_a_find_that_does_not_decode() {
        slot_image image;
        const std::string same_kind = pictures::encode(pictures::sample(64, 48), "jpg");
        fixtures::write_file(image.dir / "same.jpg", same_kind);
        QVERIFY(pictures::sample(10, 10).save(qpath(image.dir / "other.png")));
        // Each case pairs a file to pick with the record to select, and expects straight plain
        // replacement with no question.
        struct case_ {
            const char* name;
            fs::path file;
            vesmar::resource_record res;
        };
        vesmar::resource_record raw = image.record();
        // Marking the find raw must skip the question even though other.png differs from the slot.
        raw.status = std::string(vesmar::status_raw);
        vesmar::resource_record sound = image.record();
        // An audio record with ext wav must skip the question for a picture file too.
        sound.type = "audio";
        sound.ext = "wav";
        for (const case_& c : {case_{"same format and size", image.dir / "same.jpg", image.record()},
                               case_{"a find kept raw", image.dir / "other.png", raw},
                               case_{"a sound", image.dir / "other.png", sound}}) {
            Vesmar w;
            w.bin_path = qpath(image.dir / "image.bin");
            w.select_for_replace(c.res);
            dialog_script script;
            // The second choice is the save target, reached straight after the first because no
            // question comes between them.
            script.choose(qpath(c.file)).choose(qpath(image.dir / "plain.bin")).dismiss();
            QTest::mouseClick(w.btn_replace, Qt::LeftButton);
            QTRY_VERIFY2(script.done(), c.name);
            QCOMPARE(script.boxes.size(), 1u);
            QCOMPARE(script.boxes.at(0).text, QStringLiteral("הקובץ נשמר!"));
            const std::string file = fixtures::read_file(c.file);
            auto expected = image.bytes;
            // Plain replacement writes the chosen file at offset 300 and zero-fills the rest of
            // the slot. For same.jpg the file is exactly find.size() long, so the fill range is
            // empty.
            std::copy(file.begin(), file.end(), expected.begin() + lead);
            std::fill(expected.begin() + lead + file.size(), expected.begin() + lead + image.find.size(), 0);
            QCOMPARE(fixtures::read_file(image.dir / "plain.bin"), std::string(expected.begin(), expected.end()));
        }
    }
};

QTEST_MAIN(fit_window_test)
#include "fit_window_test.moc"
