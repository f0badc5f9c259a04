// Thumbnails in the picture rows, headless: made for decoded pictures only, and held within their
// budget while the user scrolls through 100,000 rows.
#include <string>

#include <QScrollBar>
#include <QTest>

#include "appearance.h"
#include "fixtures.h"
#include "pictures.h"
#include "row_delegate.h"
#include "row_view.h"
#include "thumbnail_cache.h"
#include "vesmar.h"
#include "window_support.h"

using window_support::record;

// QTest runs each private slot as one test, with initTestCase once before the rest, so every
// window opened below paints in the dark appearance.
class thumbnails_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { apply_dark_appearance(*qApp); }

    void a_decoded_picture_shows_its_thumbnail_and_a_raw_one_its_type() {
        fixtures::temp_dir dir;
        const QImage sample = pictures::sample(48, 32);
        fixtures::write_file(dir / "img_0.png", pictures::encode(sample, "png"));
        // A raw find whose bytes happen to be a whole PNG still gets no thumbnail: raw files are
        // never decoded in the window.
        fixtures::write_file(dir / "raw_100.png", pictures::encode(sample, "png"));
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.add_item_to_list(record("image", "png", 0, 500, vesmar::status_valid, (dir / "img_0.png").string()));
        w.add_item_to_list(record("image", "png", 100, 500, vesmar::status_raw, (dir / "raw_100.png").string()));
        // The third record is an audio find pointing at the same PNG; it goes to the audio list,
        // which is why the picture list settles at two rows.
        w.add_item_to_list(record("audio", "wav", 200, 500, vesmar::status_valid, (dir / "img_0.png").string()));
        // The QTRY_ macros keep spinning the event loop until the condition holds or their timeout
        // passes, since rows and thumbnails can arrive after the call that asked for them.
        QTRY_COMPARE(w.list_img->model()->rowCount(), 2);

        auto* list = static_cast<record_list_view*>(w.list_img);
        thumbnail_cache* cache = list->thumbnails();
        QVERIFY(cache != nullptr);
        // Only the picture list has a cache; the audio list answers null.
        QVERIFY(static_cast<record_list_view*>(w.list_audio)->thumbnails() == nullptr);
        QTRY_VERIFY(cache->holds((dir / "img_0.png").string()));
        // This is checked only once the valid picture's thumbnail is held, so the raw file had the
        // same time to be made and was not.
        QVERIFY(!cache->holds((dir / "raw_100.png").string()));

        // Painted at the start of the label area, centred in its box, at the picture's own pixels.
        const row_layout valid = row_layout::within(list->visualRect(list->model()->index(0, 0)), true);
        // The 48-pixel-wide sample, centred in its box, starts at left + (width - 48) / 2, and +
        // 24 lands on its middle column; in a box 64 wide that is left + 8 + 24. The y is the
        // sample's row 16, counted from the box's top.
        const QPoint middle(valid.thumbnail.left() + (valid.thumbnail.width() - 48) / 2 + 24, valid.thumbnail.top() + 16);
        QTRY_COMPARE(list->viewport()->grab().toImage().pixelColor(middle), sample.pixelColor(24, 16));
        QVERIFY(valid.label.left() > valid.thumbnail.right());

        // The raw row's box holds only the row's own orange mark and the frame behind it.
        const row_layout raw = row_layout::within(list->visualRect(list->model()->index(1, 0)), true);
        const QImage box = list->viewport()->grab(raw.thumbnail).toImage();
        // The background is read two pixels below the box's top centre, a spot the mark is taken
        // not to cover.
        const QColor background = box.pixelColor(box.width() / 2, 2);
        int marked = 0;
        for (int y = 0; y < box.height(); ++y) {
            for (int x = 0; x < box.width(); ++x) {
                const QColor c = box.pixelColor(x, y);
                // A pixel passes only as the background or with red ≥ green ≥ blue, so any pixel
                // of another hue inside the box fails the test.
                QVERIFY2(c == background || (c.red() >= c.green() && c.green() >= c.blue()),
                         "nothing but an orange mark");
                // Exact orange pixels are counted to prove the mark was painted at all, and not
                // only that nothing else was.
                marked += c == QColor("orange");
            }
        }
        QVERIFY(marked > 0);
    }

    void the_cache_stays_within_its_budget_through_100000_rows() {
        fixtures::temp_dir dir;
        constexpr int files = 300;
        for (int i = 0; i < files; ++i) {
            // Widths 64 to 70 cycle with i % 7, so the thumbnails come in several byte sizes.
            fixtures::write_file(dir / ("img_" + std::to_string(i) + ".png"),
                                 pictures::encode(pictures::sample(64 + i % 7, 32), "png"));
        }
        record_list_view list(nullptr);
        // 100 × 1024 = 102400 bytes.
        constexpr std::size_t budget = 100 * 1024;  // room for a dozen thumbnails
        auto* cache = new thumbnail_cache(row_layout::thumbnail_box, budget, nullptr);
        list.show_thumbnails(cache);
        list.resize(700, 500);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        for (int row = 0; row < 100000; ++row) {
            // Row r points at file r % 300, so the 100,000 rows reuse the same 300 files again and
            // again.
            list.records()->append(record("image", "png", static_cast<std::uint64_t>(row), 500, vesmar::status_valid,
                                          (dir / ("img_" + std::to_string(row % files) + ".png")).string()));
        }
        list.records()->show_arrived();
        QScrollBar* bar = list.verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        std::size_t most = 0;
        // Jumps of 9973 through the scroll range; the short wait lets thumbnail work for the rows
        // now shown run, and the peak of used bytes is kept for the check after the loop.
        for (int at = 0; at < bar->maximum(); at += 9973) {
            bar->setValue(at);
            QTest::qWait(2);
            most = std::max(most, cache->used_bytes());
            QVERIFY(cache->used_bytes() <= budget);
        }
        bar->setValue(bar->maximum());
        const QModelIndex last = list.model()->index(99999, 0);
        // After the jump to the end, the last row's picture must come to be held, so the cache
        // still takes new thumbnails once it has been full.
        QTRY_VERIFY(cache->holds(list.records()->record(99999).path));
        QVERIFY(cache->used_bytes() <= budget);
        QVERIFY2(most > budget / 2, "the scroll filled the cache, so the bound was put to the test");
        QVERIFY(list.visualRect(last).isValid());
    }
};

QTEST_MAIN(thumbnails_test)
#include "thumbnails_test.moc"
