// The preview window, headless: a picture at fit, 1:1 and zoom; a sound's duration without an
// audio device; why a raw picture stayed raw; the slot's bytes; and how the rows open and steer it.
#include <cstring>
#include <string>

#include <QImageReader>
#include <QLabel>
#include <QMediaPlayer>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appearance.h"
#include "fixtures.h"
#include "hex_view.h"
#include "pictures.h"
#include "preview_window.h"
#include "qt_hebrew.h"
#include "row_delegate.h"
#include "row_model.h"
#include "row_view.h"
#include "thumbnail_cache.h"
#include "vesmar.h"
#include "window_support.h"

using vesmar::resource_record;
using window_support::record;

namespace {

// A mono 8-bit WAV of silence lasting ms milliseconds at 8000 samples a second.
std::string wav(int ms) {
    // Eight samples per millisecond at 8000 a second, one byte each because the sound is mono
    // 8-bit. So 1500 ms gives 12000 data bytes, and with the 44-byte header a 12044-byte file, the
    // size the sound test gives its record.
    const std::uint32_t samples = static_cast<std::uint32_t>(8 * ms);
    // Little-endian, lowest byte first, as RIFF stores its numbers.
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // The RIFF size is the file less its first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data chunk's header, so 36 plus the samples. The fmt fields are PCM (1), one channel,
    // 8000 samples and 8000 bytes a second, a block of 1 byte and 8 bits. 0x80 is the midpoint of
    // unsigned 8-bit samples, which makes it silence.
    return "RIFF" + le32(36 + samples) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(8000) +
           le16(1) + le16(8) + "data" + le32(samples) + std::string(samples, '\x80');
}

}  // namespace

// QTEST_MAIN runs these private slots in order, initTestCase first. A slot ending in _data fills
// the rows, and the slot of the same name without that ending runs once for each row.
class preview_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Set once for the whole application before any window is made, so every preview below is
        // built with the Hebrew texts the checks compare.
        apply_dark_appearance(*qApp);
        speak_hebrew(*qApp);
    }

    void a_picture_shows_fitted_at_1_to_1_and_zoomed_with_its_size_format_and_slot() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "img_1024.png", pictures::encode(pictures::sample(48, 32), "png"));
        fixtures::write_file(dir / "image.bin", fixtures::plain_filler(4096));
        preview_window preview(nullptr);
        preview.resize(800, 600);
        preview.show();
        // Shown and exposed at 800 × 600 first, so fitting has a real viewport to scale to.
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        preview.show_record(record("image", "jpg", 1024, 2048, vesmar::status_valid, (dir / "img_1024.png").string(),
                                   dir / "image.bin", 4096));
        QCOMPARE(preview.picture().size(), QSize(48, 32));
        const QString info = preview.lbl_picture_info->text();
        // The record says jpg while the file is a PNG. The info must therefore take JPG and 2048
        // from the record, and 48 × 32 from the decoded file.
        QVERIFY2(info.contains("48 × 32") && info.contains("JPG") && info.contains("2048"), qPrintable(info));
        QVERIFY2(preview.picture_scale() > 1.0, "a small picture is fitted up to the window");

        // Zoom steps multiply or divide by 1.25. 1:1 gives 1.0, one zoom in gives 1.25, and two
        // zooms out give 1.25 / 1.25 / 1.25 = 0.8. QCOMPARE on doubles allows for rounding.
        preview.findChild<QPushButton*>("btn_actual_size")->click();
        QCOMPARE(preview.picture_scale(), 1.0);
        preview.findChild<QPushButton*>("btn_zoom_in")->click();
        QCOMPARE(preview.picture_scale(), 1.25);
        preview.findChild<QPushButton*>("btn_zoom_out")->click();
        preview.findChild<QPushButton*>("btn_zoom_out")->click();
        QCOMPARE(preview.picture_scale(), 0.8);
        preview.findChild<QPushButton*>("btn_fit")->click();
        QVERIFY(preview.picture_scale() > 1.0);
        // The header line is the row_text of the record the preview now holds.
        QCOMPARE(preview.lbl_header->text(), row_text(preview.record()));
    }

    // The keys a user reaches for: zoom by Ctrl+= and Ctrl+-, 1:1 by Ctrl+0, the scale shown in
    // percent; Escape and Ctrl+W close the preview.
    void keys_zoom_and_close_the_preview_data() {
        // Each row is one way to close; both rows run the same zoom keys first.
        QTest::addColumn<int>("closing_key");
        QTest::addColumn<int>("closing_modifiers");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
        QTest::newRow("Ctrl+W") << int(Qt::Key_W) << int(Qt::ControlModifier);
    }
    void keys_zoom_and_close_the_preview() {
        QFETCH(int, closing_key);
        QFETCH(int, closing_modifiers);
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "img_0.png", pictures::encode(pictures::sample(40, 30), "png"));
        fixtures::write_file(dir / "image.bin", fixtures::plain_filler(4096));
        preview_window preview(nullptr);
        preview.resize(800, 600);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        preview.show_record(record("image", "png", 0, 100, vesmar::status_valid, (dir / "img_0.png").string(),
                                   dir / "image.bin", 4096));
        const struct {
            Qt::Key key;
            double scale;
            const char* shown;
        } steps[] = {{Qt::Key_0, 1.0, "100%"}, {Qt::Key_Equal, 1.25, "125%"}, {Qt::Key_Equal, 1.5625, "156%"},
                     {Qt::Key_Minus, 1.25, "125%"}, {Qt::Key_0, 1.0, "100%"}};
        // Ctrl+0 resets to 1.0 whatever came before. Two Ctrl+= give 1.25² = 1.5625, shown as 156%
        // with the fraction dropped, and Ctrl+- divides back to 1.25.
        for (const auto& step : steps) {
            QTest::keyClick(&preview, step.key, Qt::ControlModifier);
            QCOMPARE(preview.picture_scale(), step.scale);
            QCOMPARE(preview.lbl_zoom->text(), QString(step.shown));
        }
        // Closing here means hidden: the object lives on in this scope and only isVisible is
        // checked.
        QTest::keyClick(&preview, Qt::Key(closing_key), Qt::KeyboardModifiers(closing_modifiers));
        QVERIFY(!preview.isVisible());
    }

    // The extraction folder may be one that others can write into, so what lies there reaches no
    // decoder in the window's own process. Here the window's own readers take 1 MiB at most: a
    // picture that needs more shows, in the preview and as a thumbnail, only if it was decoded
    // elsewhere; what is not a picture file shows nothing, and at once.
    void extracted_files_are_decoded_outside_the_window_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("whole");
        QTest::addColumn<QSize>("thumbnail");
        // The expected 46 × 32 keeps the 1000:700 ratio: 32 × 1000 / 700 ≈ 45.7, rounded to 46.
        QTest::newRow("a picture more than the window's readers take") << "picture" << QSize(1000, 700) << QSize(46, 32);
        const QSize none(0, 0);  // a null picture's
        QTest::newRow("a pipe in the file's place") << "pipe" << none << none;
        QTest::newRow("a link to a device") << "device" << none << none;
        QTest::newRow("bytes that are no picture") << "bytes" << none << none;
    }
    void extracted_files_are_decoded_outside_the_window() {
        QFETCH(QString, kind);
        QFETCH(QSize, whole);
        QFETCH(QSize, thumbnail);
        fixtures::temp_dir dir;
        const std::filesystem::path file = dir / "img_0.png";
        if (kind == "picture") {
            fixtures::write_file(file, pictures::encode(pictures::sample(1000, 700), "png"));
        } else if (kind == "pipe") {
            // Nothing writes into this pipe, so a reader in this process that opened it would wait
            // for ever; the preview and the cache must still come back.
            QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
        } else if (kind == "device") {
            // /dev/zero never ends, so following the link and reading would never reach an end of
            // file.
            std::filesystem::create_symlink("/dev/zero", file);
        } else {
            // Starts with the PNG signature, so it looks like a picture until it is decoded.
            fixtures::write_file(file, "\x89PNG\r\n\x1a\n and no picture");
        }
        // QImageReader's limit is in MiB. This guard sets it to 1 and restores the old value on
        // leaving the scope, even when a failed QVERIFY returns early, so later slots read with
        // the usual limit.
        struct held_to_a_mebibyte {
            const int own = QImageReader::allocationLimit();
            held_to_a_mebibyte() { QImageReader::setAllocationLimit(1); }
            ~held_to_a_mebibyte() { QImageReader::setAllocationLimit(own); }
        } window_readers;
        if (kind == "picture") {
            // At 4 bytes a pixel the 1000 × 700 picture needs about 2.8 MB, over the limit, so a
            // QImage in this process fails. The preview showing it then proves it was decoded
            // elsewhere.
            QVERIFY2(QImage(QString::fromStdString(file.string())).isNull(), "the window's readers took it");
        }

        preview_window preview(nullptr);
        preview.show_record(record("image", "png", 0, 100, vesmar::status_valid, file.string(), dir / "image.bin", 100));
        QCOMPARE(preview.picture().size(), whole);

        thumbnail_cache cache(row_layout::thumbnail_box, thumbnail_cache::default_budget_bytes, nullptr);
        // The cache works in the background. request starts the work, and holds turns true once a
        // result is kept, a thumbnail or a failure; the test waits up to 10 s for it.
        cache.request(file.string());
        QTRY_VERIFY_WITH_TIMEOUT(cache.holds(file.string()), 10000);
        bool failed = false;
        QCOMPARE(cache.thumbnail(file.string(), &failed).size(), thumbnail);
        // failed is set exactly when no thumbnail was made, so an empty result is told apart from
        // one not yet there.
        QCOMPARE(failed, thumbnail.isEmpty());
    }

    void a_wav_reports_its_duration_without_playing() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "sound_0.wav", wav(1500));
        preview_window preview(nullptr);
        preview.show_record(record("audio", "wav", 0, 12044, vesmar::status_valid, (dir / "sound_0.wav").string(),
                                   dir / "sound_0.wav", 12044));
        QTRY_VERIFY_WITH_TIMEOUT(preview.player->duration() > 0, 10000);
        // Within 50 ms of the 1500 ms written; on failure the message prints the duration found.
        QVERIFY2(std::abs(preview.player->duration() - 1500) < 50, qPrintable(QString::number(preview.player->duration())));
        // 1.5 s shows as 0:01: whole seconds, not rounded up.
        QTRY_VERIFY(preview.lbl_sound_time->text().endsWith("0:01"));
        // The play button still offers to play, as loading a sound does not start it.
        QCOMPARE(preview.btn_play->text(), QStringLiteral("נגן"));

        // A sound whose file is gone says so rather than showing an empty time line.
        preview.show_record(record("audio", "wav", 0, 12044, vesmar::status_valid, (dir / "gone.wav").string(),
                                   dir / "sound_0.wav", 12044));
        QTRY_COMPARE_WITH_TIMEOUT(preview.lbl_sound_time->text(), cannot_play_text(), 10000);
    }

    void a_raw_picture_says_why_it_stayed_raw() {
        fixtures::temp_dir dir;
        const std::string png = pictures::encode(pictures::sample(), "png");
        struct raw_case {
            const char* what;
            std::string bytes;
            QString expected;
        };
        // Dropping the last 20 bytes takes the 12-byte IEND chunk and the end of the chunk before
        // it.
        const raw_case cases[] = {
            {"cut off before its end", png.substr(0, png.size() - 20), QStringLiteral("נחתכת בסוף המקום שלה")},
            {"not a picture", "hello, no picture here", QStringLiteral("אין כאן תמונה")},
        };
        preview_window preview(nullptr);
        // One preview and one file name serve every case, so each show_record must replace the
        // reason and the picture the previous record left.
        for (const raw_case& c : cases) {
            fixtures::write_file(dir / "raw_0.png", c.bytes);
            preview.show_record(record("image", "png", 0, c.bytes.size(), vesmar::status_raw,
                                       (dir / "raw_0.png").string(), dir / "raw_0.png", c.bytes.size()));
            QVERIFY2(preview.lbl_raw_reason->text().contains(c.expected), c.what);
            QVERIFY(preview.picture().isNull());
        }
        // What happened in the decoder, as the codec told the scan: the bytes alone would pass the
        // header checks and be called damaged.
        const struct {
            vesmar::raw_reason why;
            QString expected;
        } told[] = {
            {vesmar::raw_reason::over_budget, QStringLiteral("חרג מזמן המעבד או מהזיכרון")},
            {vesmar::raw_reason::helper_lost, QStringLiteral("תהליך הפענוח קרס")},
            {vesmar::raw_reason::over_scan_budget, QStringLiteral("הסריקה מיצתה את זמן הפענוח")},
            {vesmar::raw_reason::damaged, QStringLiteral("התמונה פגומה")},
        };
        // The whole, valid PNG: the reason can now come only from why_raw, set on the record
        // below.
        fixtures::write_file(dir / "raw_0.png", png);
        for (const auto& t : told) {
            resource_record r = record("image", "png", 0, png.size(), vesmar::status_raw, (dir / "raw_0.png").string(),
                                       dir / "raw_0.png", png.size());
            r.why_raw = t.why;
            preview.show_record(r);
            QVERIFY2(preview.lbl_raw_reason->text().contains(t.expected), qPrintable(t.expected));
        }
        // A slot past the image's end is cut off by the image, not by its slot.
        fixtures::write_file(dir / "raw_0.png", png.substr(0, png.size() - 20));
        // The record's slot is png.size() bytes but the image is 20 bytes shorter, so the slot
        // runs past the image's end.
        preview.show_record(record("image", "png", 0, png.size(), vesmar::status_raw, (dir / "raw_0.png").string(),
                                   dir / "raw_0.png", png.size() - 20));
        QVERIFY(preview.lbl_raw_reason->text().contains(QStringLiteral("בסוף הקובץ")));
    }

    void the_hex_view_opens_a_50_mb_slot_and_draws_its_last_line() {
        fixtures::temp_dir dir;
        const std::filesystem::path image = dir / "big.bin";
        // 50 << 20 is 52428800 bytes, 0x3200000.
        constexpr std::uint64_t size = 50u << 20;
        {
            // A sparse image: zeros, with a few bytes of text near its end.
            const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY, 0644);
            QVERIFY(fd >= 0);
            QVERIFY(::ftruncate(fd, size) == 0);
            QVERIFY(::pwrite(fd, "tail", 4, size - 4) == 4);
            ::close(fd);
        }
        preview_window preview(nullptr);
        preview.resize(800, 600);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        // A slot from 16 bytes in that reaches 100 bytes past the image's end.
        preview.show_record(record("image", "bmp", 16, size + 84, vesmar::status_raw, "/nowhere", image, size));
        const vesmar::hex_lines& lines = preview.hex->lines();
        // Lines stop at the image's end: (52428800 − 16) / 16 = 3276799 whole lines, since size is
        // a multiple of 16.
        QCOMPARE(lines.line_count(), (size - 16) / 16);
        // Offsets are the image's, not the slot's: the first line starts at 0x10.
        QCOMPARE(preview.hex->line_text(0).left(12), QStringLiteral("000000000010"));
        // The last line starts 16 bytes before the end, at 0x3200000 − 0x10 = 0x31FFFF0, and ends
        // with the four bytes written there.
        QCOMPARE(preview.hex->line_text(lines.line_count() - 1),
                 QStringLiteral("0000031FFFF0  00 00 00 00 00 00 00 00  00 00 00 00 74 61 69 6C  |............tail|"));
        preview.hex->verticalScrollBar()->setValue(preview.hex->verticalScrollBar()->maximum());
        // After scrolling to the bottom, the first line on screen is within 100 lines of the last,
        // so drawing reads from near the 50 MiB mark.
        QVERIFY(preview.hex->first_line_on_screen() > lines.line_count() - 100);
        preview.hex->grab();  // draws the last screenful, read from the image's end
    }

    void the_hex_views_menu_opens_the_raw_view_from_the_line_under_it_in_the_images_own_bytes() {
        fixtures::temp_dir dir;
        const std::filesystem::path image = dir / "image.bin";
        fixtures::write_file(image, std::string(4096, 'x'));
        fixtures::write_file(dir / "member.png", pictures::encode(pictures::sample(20, 10), "png"));
        preview_window preview(nullptr);
        preview.resize(800, 600);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        std::vector<std::pair<std::filesystem::path, std::uint64_t>> opened;
        // The opener is replaced so the test records each path and offset instead of opening a
        // window.
        preview.set_raw_view_opener(
            [&](const std::filesystem::path& at, std::uint64_t offset) { opened.emplace_back(at, offset); });
        hex_view* hex = preview.hex;
        // Opens the hex view's context menu as reason says, running its one entry; whether there was one.
        const auto open_menu = [hex](QContextMenuEvent::Reason reason, QPoint at) {
            bool ran = false;
            // Queued before the event is sent, so the menu's own event loop runs it while the
            // popup is open. When no menu opened, the processEvents below runs it; it finds no
            // popup and ran stays false.
            QTimer::singleShot(0, [&] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    QCOMPARE(menu->actions().size(), 1);
                    QVERIFY(menu->actions().front()->text().startsWith(raw_view_from_here_text()));
                    menu->actions().front()->trigger();
                    ran = true;
                    menu->close();
                }
            });
            QContextMenuEvent event(reason, at, hex->viewport()->mapToGlobal(at));
            QApplication::sendEvent(hex->viewport(), &event);
            QCoreApplication::processEvents();
            return ran;
        };
        const int line = hex->fontMetrics().height();
        preview.show_record(record("image", "bmp", 32, 2000, vesmar::status_raw, "/nowhere", image, 4096));
        QVERIFY(open_menu(QContextMenuEvent::Mouse, QPoint(40, 2 + 2 * line + line / 2)));
        QCOMPARE(opened.size(), std::size_t{1});
        QCOMPARE(opened.back().first, image);
        QCOMPARE(opened.back().second, std::uint64_t{32 + 2 * 16});
        hex->verticalScrollBar()->setValue(10);
        // A keyboard menu has no line under the pointer, so it takes the first line on screen.
        // Scrolled to 10, that is 32 + 10 × 16 = 192.
        QVERIFY(open_menu(QContextMenuEvent::Keyboard, QPoint(5, 5)));
        QCOMPARE(opened.back().second, std::uint64_t{32 + 10 * 16});  // the first line on screen

        // A find inside a stream shows its extracted file's bytes, whose offsets are no image's.
        resource_record nested = record("image", "png", 0, 100, vesmar::status_valid, (dir / "member.png").string(), image, 4096);
        nested.streams = {{vesmar::stream_kind::zip, 64, 500, "member.png"}};
        preview.show_record(nested);
        // No menu opens for a find inside a stream, so opened keeps its two entries.
        QVERIFY(!open_menu(QContextMenuEvent::Mouse, QPoint(40, 10)));
        QCOMPARE(opened.size(), std::size_t{2});
    }

    void rows_open_the_preview_by_keys_menu_and_double_click_and_it_follows_the_current_row() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "a.png", pictures::encode(pictures::sample(20, 10), "png"));
        fixtures::write_file(dir / "b.png", pictures::encode(pictures::sample(30, 15), "png"));
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Two finds at offsets 0 and 100; the offset tells below which row the preview holds.
        w.add_item_to_list(record("image", "png", 0, 100, vesmar::status_valid, (dir / "a.png").string()));
        w.add_item_to_list(record("image", "png", 100, 100, vesmar::status_valid, (dir / "b.png").string()));
        QTRY_COMPARE(w.list_img->model()->rowCount(), 2);
        w.list_img->setFocus();
        w.list_img->setCurrentIndex(w.list_img->model()->index(0, 0));
        // No preview exists until a row first asks for one.
        QVERIFY(w.preview == nullptr);

        // F3 opens the preview on the current row, the 20 × 10 picture.
        QTest::keyClick(w.list_img, Qt::Key_F3);
        QTRY_VERIFY(w.preview->isVisible());
        QCOMPARE(w.preview->picture().size(), QSize(20, 10));
        // While visible, the preview follows the current row: Down moves it to offset 100 and the
        // 30 × 15 picture.
        QTest::keyClick(w.list_img, Qt::Key_Down);
        QCOMPARE(w.preview->record().offset, 100u);
        QCOMPARE(w.preview->picture().size(), QSize(30, 15));
        // Space makes the current row the selected find.
        QTest::keyClick(w.list_img, Qt::Key_Space);
        QCOMPARE(w.selected_res->offset, 100u);

        w.preview->hide();
        QTest::keyClick(w.list_img, Qt::Key_Up);
        // A hidden preview does not follow the current row.
        QCOMPARE(w.preview->record().offset, 100u);
        // Ctrl+P shows the preview again, on the current row, now offset 0.
        QTest::keyClick(w.list_img, Qt::Key_P, Qt::ControlModifier);
        QTRY_VERIFY(w.preview->isVisible());
        QCOMPARE(w.preview->record().offset, 0u);

        w.preview->hide();
        const QRect second = w.list_img->visualRect(w.list_img->model()->index(1, 0));
        const QPoint on_label = row_layout::within(second).label.center();
        // As a real double click comes: a click, then the second press as a double click.
        QTest::mouseClick(w.list_img->viewport(), Qt::LeftButton, {}, on_label);
        QTest::mouseDClick(w.list_img->viewport(), Qt::LeftButton, {}, on_label);
        QTRY_VERIFY(w.preview->isVisible());
        QCOMPARE(w.preview->record().offset, 100u);

        w.preview->hide();
        // Queued so it runs inside the context menu's loop. The first entry must be the preview
        // entry, and triggering it opens the preview on the row clicked, the first.
        QTimer::singleShot(0, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu != nullptr);
            QCOMPARE(menu->actions().value(0)->text(), preview_entry_text());
            menu->actions().value(0)->trigger();
            menu->close();
        });
        const QRect first = w.list_img->visualRect(w.list_img->model()->index(0, 0));
        QContextMenuEvent menu_event(QContextMenuEvent::Mouse, first.center(), w.list_img->viewport()->mapToGlobal(first.center()));
        QApplication::sendEvent(w.list_img->viewport(), &menu_event);
        QTRY_VERIFY(w.preview->isVisible());
        QCOMPARE(w.preview->record().offset, 0u);
    }
};

QTEST_MAIN(preview_test)
#include "preview_test.moc"
