// The window's offer to fit a picture to the chosen find's slot, driven as a user would.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include "appearance.h"
#include "fit_dialog.h"
#include "fixtures.h"
#include "pictures.h"
#include "qt_fit.h"
#include "vesmar.h"
#include "window_support.h"

namespace fs = std::filesystem;
using window_support::dialog_script;

namespace {

QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

constexpr std::size_t lead = 300;

// An image holding one decoded JPEG find of 64x48 at offset 300.
struct jpeg_slot_image {
    fixtures::temp_dir dir;
    std::string find = pictures::encode(pictures::sample(64, 48), "jpg");
    std::vector<std::uint8_t> bytes = fixtures::bytes(fixtures::plain_filler(lead) + find + fixtures::plain_filler(500));

    jpeg_slot_image() { fixtures::write_file(dir / "image.bin", bytes); }
    vesmar::resource_record record() const {
        return window_support::record("image", "jpg", lead, find.size(), vesmar::status_valid, "/nowhere",
                                      dir / "image.bin", bytes.size());
    }
};

// Presses one of a question box's buttons, noting the box.
dialog_script::answer press(QMessageBox::StandardButton button, std::vector<window_support::shown_box>& seen) {
    return [button, &seen](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box != nullptr);
        seen.push_back({box->windowTitle(), box->text(), box->icon(), box->informativeText(), {}, box->layoutDirection()});
        box->button(button)->click();
    };
}

}  // namespace

class fit_window_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { apply_dark_appearance(*qApp); }

    void a_picture_of_another_size_is_fitted_after_a_yes_and_a_preview() {
        jpeg_slot_image image;
        QVERIFY(pictures::sample(900, 700).save(qpath(image.dir / "photo.png")));
        Vesmar w;
        w.bin_path = qpath(image.dir / "image.bin");
        w.select_for_replace(image.record());

        std::vector<window_support::shown_box> questions;
        QString details;
        bool could_keep_aspect = false;
        dialog_script script;
        script.choose(qpath(image.dir / "photo.png"))
            .then_box(press(QMessageBox::Yes, questions))
            .then_file([&](QWidget* dialog) {
                auto* preview = qobject_cast<fit_preview*>(dialog);
                QVERIFY(preview != nullptr);
                could_keep_aspect = preview->chk_keep_aspect->isEnabled();
                preview->chk_keep_aspect->setChecked(true);  // refits, padded
                details = preview->lbl_details->text();
                QVERIFY(!preview->lbl_picture->pixmap().isNull());
                preview->btn_continue->click();
            })
            .choose(qpath(image.dir / "fitted.bin"))
            .dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 20000);

        QCOMPARE(questions.at(0).title, QStringLiteral("התאמת תמונה"));
        QVERIFY2(questions.at(0).text.contains(QStringLiteral("JPG בגודל 64×48")), qPrintable(questions.at(0).text));
        QVERIFY(could_keep_aspect);
        QVERIFY2(details.startsWith(QStringLiteral("JPG 64×48\nאיכות ")), qPrintable(details));
        QVERIFY2(details.endsWith(QStringLiteral(" מתוך ") + QString::number(image.find.size()) + QStringLiteral(" בתים")),
                 qPrintable(details));
        QCOMPARE(script.boxes.back().text, QStringLiteral("הקובץ נשמר!"));

        const auto saved = fixtures::bytes(fixtures::read_file(image.dir / "fitted.bin"));
        QCOMPARE(saved.size(), image.bytes.size());
        QVERIFY(std::equal(saved.begin(), saved.begin() + lead, image.bytes.begin()));
        QVERIFY(std::equal(saved.begin() + lead + image.find.size(), saved.end(), image.bytes.begin() + lead + image.find.size()));
        QCOMPARE(vesmar::strict_pixel_size(std::span(saved).subspan(lead, image.find.size())), std::pair(64, 48));
    }

    void no_keeps_the_plain_replacement_and_its_too_big_box() {
        jpeg_slot_image image;
        QVERIFY(pictures::sample(400, 300).save(qpath(image.dir / "big.png")));
        Vesmar w;
        w.bin_path = qpath(image.dir / "image.bin");
        w.select_for_replace(image.record());
        std::vector<window_support::shown_box> questions;
        dialog_script script;
        script.choose(qpath(image.dir / "big.png")).then_box(press(QMessageBox::No, questions)).dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        QCOMPARE(questions.size(), 1u);
        QVERIFY(script.boxes.at(0).text.startsWith(QStringLiteral("הקובץ גדול מדי!")));
        QCOMPARE(script.file_dialogs.size(), 1u);
    }

    void cancelling_the_preview_writes_nothing() {
        jpeg_slot_image image;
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
        QTest::qWait(50);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(std::distance(fs::directory_iterator(image.dir.path()), fs::directory_iterator()), 2);
    }

    void no_question_for_a_file_that_already_fits_or_a_find_that_does_not_decode() {
        jpeg_slot_image image;
        const std::string same_kind = pictures::encode(pictures::sample(64, 48), "jpg");
        fixtures::write_file(image.dir / "same.jpg", same_kind);
        QVERIFY(pictures::sample(10, 10).save(qpath(image.dir / "other.png")));
        struct case_ {
            const char* name;
            fs::path file;
            vesmar::resource_record res;
        };
        vesmar::resource_record raw = image.record();
        raw.status = std::string(vesmar::status_raw);
        vesmar::resource_record sound = image.record();
        sound.type = "audio";
        sound.ext = "wav";
        for (const case_& c : {case_{"same format and size", image.dir / "same.jpg", image.record()},
                               case_{"a find kept raw", image.dir / "other.png", raw},
                               case_{"a sound", image.dir / "other.png", sound}}) {
            Vesmar w;
            w.bin_path = qpath(image.dir / "image.bin");
            w.select_for_replace(c.res);
            dialog_script script;
            script.choose(qpath(c.file)).choose(qpath(image.dir / "plain.bin")).dismiss();
            QTest::mouseClick(w.btn_replace, Qt::LeftButton);
            QTRY_VERIFY2(script.done(), c.name);
            QCOMPARE(script.boxes.size(), 1u);
            QCOMPARE(script.boxes.at(0).text, QStringLiteral("הקובץ נשמר!"));
            const std::string file = fixtures::read_file(c.file);
            auto expected = image.bytes;
            std::copy(file.begin(), file.end(), expected.begin() + lead);
            std::fill(expected.begin() + lead + file.size(), expected.begin() + lead + image.find.size(), 0);
            QCOMPARE(fixtures::read_file(image.dir / "plain.bin"), std::string(expected.begin(), expected.end()));
        }
    }
};

QTEST_MAIN(fit_window_test)
#include "fit_window_test.moc"
