// The raw view: an image's bytes from an offset on shown as pixels in the frame its controls
// describe, the frame handed on as a find, and the rows' context menu that opens it.
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "appearance.h"
#include "fixtures.h"
#include "qt_hebrew.h"
#include "raw_view.h"
#include "row_view.h"
#include "vesmar.h"
#include "window_support.h"

using window_support::qpath;
using window_support::record;

namespace {

// A 16x8 RGB565 picture of four colours in bands, stored little-endian, and its colours as read.
constexpr int picture_width = 16, picture_height = 8;
// RGB565 values kept in 16 bits. 0xF800 sets only the five red bits, 0x07E0 only the six green
// bits, 0x001F only the five blue bits, and 0xFFFF sets them all, which gives the four entries of
// band_colours below in the same order.
constexpr std::array<std::uint16_t, 4> band_values{0xF800, 0x07E0, 0x001F, 0xFFFF};
const std::array<QRgb, 4> band_colours{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
// Bands are four pixels wide and move one band every two rows, so the colours run diagonally. For
// example, x=5 and y=3 give (1 + 1) % 4 = 2, which is blue.
int band_of(int x, int y) { return (x / 4 + y / 2) % 4; }

// Writes 16 * 8 pixels at two bytes each, 256 bytes in all, row by row with no padding between
// rows. That is why the stride equals width * 2 in the tests that use it.
std::string banded_picture() {
    std::string bytes;
    for (int y = 0; y < picture_height; ++y) {
        for (int x = 0; x < picture_width; ++x) {
            const std::uint16_t value = band_values[band_of(x, y)];
            // Low byte first and then high byte, so 0xF800 is stored as 0x00 followed by 0xF8.
            // This is the byte order the rgb565le format has to read back.
            bytes += static_cast<char>(value & 0xFF);
            bytes += static_cast<char>(value >> 8);
        }
    }
    return bytes;
}

// A picture whose red grows to the right and green downwards, width x 30, as RGB565 little-endian.
std::string gradient_picture(int width) {
    // Produces width * 30 * 2 bytes. Width must be above 1 because the red scale divides by width
    // - 1.
    std::string bytes;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red climbs from 0 at x=0 to 31 at x=width-1, and green from 0 at y=0 to 63 at y=29.
            // For width 40, x=39 gives 39 * 31 / 39 = 31, so the right edge is full red.
            const int value = ((x * 31 / (width - 1)) << 11) | ((y * 63 / 29) << 5);
            bytes += static_cast<char>(value & 0xFF);
            bytes += static_cast<char>(value >> 8);
        }
    }
    return bytes;
}

void choose(QComboBox* combo, vesmar::pixel_format format) {
    // findData returns -1 when the format is not in the combo, and setCurrentIndex(-1) then leaves
    // the combo with no selection rather than failing.
    combo->setCurrentIndex(combo->findData(static_cast<int>(format)));
}

}  // namespace

class raw_view_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        apply_dark_appearance(*qApp);
        speak_hebrew(*qApp);
    }

    // Surrounds the 256-byte picture with 100 bytes of filler before it and 50 after, so only a
    // frame that starts at exactly byte 100 reads the bands.
    void the_picture_at_an_offset_shows_and_is_saved_as_a_find() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", fixtures::plain_filler(100) + banded_picture() + fixtures::plain_filler(50));
        raw_view view(nullptr, qpath(dir / "image.bin"), 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.layoutDirection(), Qt::RightToLeft);
        // The starting offset of 100 is shown in hex as 0x64.
        QCOMPARE(view.edit_offset->text(), QStringLiteral("0x64"));
        // Selecting grey8 first makes the final choice of rgb565le a real change of index.
        // QComboBox sends no change signal when the same index is set again, so this still works
        // if rgb565le is already the default.
        choose(view.combo_format, vesmar::pixel_format::grey8);
        view.spin_width->setValue(picture_width);
        view.spin_height->setValue(picture_height);
        choose(view.combo_format, vesmar::pixel_format::rgb565le);

        QCOMPARE(view.picture().size(), QSize(picture_width, picture_height));
        const QImage shown = view.lbl_picture->pixmap().toImage();
        // The view enlarges the picture by a whole-number factor, so each source pixel becomes a
        // square of scale by scale on screen.
        const int scale = view.shown_scale();
        QVERIFY(scale > 1);  // a picture this small is shown larger
        QCOMPARE(shown.size(), QSize(picture_width * scale, picture_height * scale));
        for (int y = 0; y < picture_height; ++y) {
            for (int x = 0; x < picture_width; ++x) {
                QCOMPARE(view.picture().pixel(x, y), band_colours[band_of(x, y)]);
                // Each pixel a square of its own colour, its corners too: no smoothing.
                QCOMPARE(shown.pixel(x * scale, y * scale), band_colours[band_of(x, y)]);
                QCOMPARE(shown.pixel(x * scale + scale - 1, y * scale + scale - 1), band_colours[band_of(x, y)]);
            }
        }

        // The find is reported as three arguments: the image path, the offset as quint64, and the
        // text that describes the frame.
        QSignalSpy saved(&view, &raw_view::save_as_find);
        QVERIFY(view.btn_save->isEnabled());
        QTest::mouseClick(view.btn_save, Qt::LeftButton);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).toString(), qpath(dir / "image.bin"));
        QCOMPARE(saved.at(0).at(1).value<quint64>(), quint64{100});
        QCOMPARE(saved.at(0).at(2).toString(), QStringLiteral("16x8 rgb565le"));
        // A successful save also hides the dialog.
        QVERIFY(!view.isVisible());
    }

    // The offset is read as the user writes it, in decimal or hex; a frame that runs past the
    // image's end shows what there is and is no find, and one that cannot be says why.
    void the_offset_and_the_frame_as_written() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", fixtures::plain_filler(100) + banded_picture());
        // The view is never shown here; the picture and the controls follow the edits without it.
        raw_view view(nullptr, qpath(dir / "image.bin"), 0);
        view.spin_width->setValue(picture_width);
        view.spin_height->setValue(picture_height);
        // The decimal form and both hex prefixes all read as offset 100, so the frame lands on the
        // picture each time.
        for (const QString& text : {QStringLiteral("100"), QStringLiteral("0x64"), QStringLiteral("0X64")}) {
            view.edit_offset->setText(text);
            QCOMPARE(view.offset(), std::optional<std::uint64_t>(100));
            // Pixel (4,0) has x/4 = 1, which is band 1, so it must be green.
            QCOMPARE(view.picture().pixel(4, 0), band_colours[1]);
            QVERIFY(view.btn_save->isEnabled());
        }
        // 0x66 is 102. The frame then needs 102 + 256 = 358 bytes, but the file holds only 356, so
        // the last two-byte pixel is missing.
        view.edit_offset->setText(QStringLiteral("0x66"));
        // The missing pixel is left fully transparent rather than black, and a frame that is cut
        // short in this way cannot be saved.
        QCOMPARE(view.picture().pixel(picture_width - 1, picture_height - 1), qRgba(0, 0, 0, 0));
        QVERIFY(!view.btn_save->isEnabled());
        QVERIFY(view.lbl_details->text().contains(QStringLiteral("הקובץ נגמר")));

        // An empty offset text parses to no offset at all, so no picture is made.
        view.edit_offset->setText(QString());
        QVERIFY(view.picture().isNull());
        QVERIFY(!view.btn_save->isEnabled());
        view.edit_offset->setText(QStringLiteral("100"));
        // A stride of 31 bytes is one byte short of a 16-pixel RGB565 row, which needs 32. Such a
        // frame is refused outright, and the details label says why.
        view.spin_stride->setValue(2 * picture_width - 1);
        QVERIFY(view.picture().isNull());
        QVERIFY(!view.btn_save->isEnabled());
        QVERIFY(!view.lbl_details->text().isEmpty());
    }

    // Enter takes the number typed: the dialog neither saves nor closes.
    void enter_in_a_box_keeps_the_dialog_open() {
        fixtures::temp_dir dir;
        // 32768 bytes, enough for a 128 x 128 frame at two bytes per pixel, so the default frame
        // fits and Save starts out enabled.
        fixtures::write_file(dir / "image.bin", fixtures::plain_filler(128 * 128 * 2));
        raw_view view(nullptr, qpath(dir / "image.bin"), 0);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QVERIFY(view.btn_save->isEnabled());
        QSignalSpy saved(&view, &raw_view::save_as_find);
        // selectAll makes the typed 32 replace the current width instead of being added to it.
        view.spin_width->setFocus();
        view.spin_width->selectAll();
        QTest::keyClicks(view.spin_width, QStringLiteral("32"));
        QTest::keyClick(view.spin_width, Qt::Key_Return);
        // Return in the spin box applies the typed width at once.
        QCOMPARE(view.picture().width(), 32);
        view.edit_offset->setFocus();
        // Return in the offset field must neither act as the default button nor close the dialog.
        QTest::keyClick(view.edit_offset, Qt::Key_Return);
        QCOMPARE(saved.count(), 0);
        QVERIFY(view.isVisible());
    }

    void the_guess_finds_the_pictures_width() {
        fixtures::temp_dir dir;
        // 32 zero bytes sit before a gradient 40 pixels wide, and the view opens at offset 32 so
        // the guess starts on the picture's first row.
        fixtures::write_file(dir / "image.bin", std::string(32, '\0') + gradient_picture(40));
        raw_view view(nullptr, qpath(dir / "image.bin"), 32);
        QTest::mouseClick(view.btn_guess, Qt::LeftButton);
        QCOMPARE(view.spin_width->value(), 40);
        QCOMPARE(view.picture().width(), 40);
    }

    // Indexed pixels read their colours from the palette where the user says it lies; tiles take
    // the format of their depth, and leave for rows when another is chosen.
    void palette_and_tiles_follow_the_format() {
        fixtures::temp_dir dir;
        // Four RGB888 entries of three bytes each: entry 0 is 10 20 30, entry 1 is 40 50 60, entry
        // 2 is 70 80 90 and entry 3 is A0 B0 C0, all in hex.
        const std::string palette = "\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0";
        // The 2x2 indexed8 pixels are 3, 0, 2, 1 row by row. Twelve zeros then put the palette at
        // byte 16, and the trailing 768 zeros leave room for a full 256-entry palette.
        fixtures::write_file(dir / "image.bin", std::string("\x03\x00\x02\x01", 4) + std::string(12, '\0') + palette +
                                                     std::string(256 * 3, '\0'));
        raw_view view(nullptr, qpath(dir / "image.bin"), 0);
        view.spin_width->setValue(2);
        view.spin_height->setValue(2);
        // The palette controls stay disabled until an indexed format is chosen.
        QVERIFY(!view.combo_palette->isEnabled());
        QVERIFY(!view.edit_palette_offset->isEnabled());
        choose(view.combo_format, vesmar::pixel_format::indexed8);
        QVERIFY(view.combo_palette->isEnabled());
        QVERIFY(view.edit_palette_offset->isEnabled());
        view.edit_palette_offset->setText(QStringLiteral("16"));
        // Pixel (0,0) holds index 3, so it takes palette entry 3. Pixel (1,0) holds index 0, and
        // pixel (1,1) holds index 1.
        QCOMPARE(view.picture().pixel(0, 0), qRgb(0xA0, 0xB0, 0xC0));
        QCOMPARE(view.picture().pixel(1, 0), qRgb(0x10, 0x20, 0x30));
        QCOMPARE(view.picture().pixel(1, 1), qRgb(0x40, 0x50, 0x60));
        // The palette offset of 16 appears in the description as 0x10, together with its colour
        // layout.
        QCOMPARE(QString::fromStdString(vesmar::describe_raw_frame(view.frame())), QStringLiteral("2x2 indexed8 palette=0x10:rgb888"));

        // Choosing planar 8x8 tiles changes the pixel format to indexed4, since the tile layout
        // decides the depth. It also turns off the stride and the guess, which only apply to
        // linear rows.
        view.combo_tiles->setCurrentIndex(view.combo_tiles->findData(static_cast<int>(vesmar::tile_layout::planar4_8x8)));
        QCOMPARE(view.frame().format, vesmar::pixel_format::indexed4);
        QVERIFY(!view.spin_stride->isEnabled());
        QVERIFY(!view.btn_guess->isEnabled());
        // Choosing a format that tiles cannot take returns the tiles to linear rows and turns the
        // stride back on. Because rgb565le is not indexed, the palette is disabled again.
        choose(view.combo_format, vesmar::pixel_format::rgb565le);
        QCOMPARE(view.frame().tiles, vesmar::tile_layout::linear);
        QVERIFY(view.spin_stride->isEnabled());
        QVERIFY(!view.combo_palette->isEnabled());
    }

    // Every control says what it does when the pointer rests on it.
    void every_control_has_a_tooltip() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", fixtures::plain_filler(64));
        raw_view view(nullptr, qpath(dir / "image.bin"), 0);
        QList<QWidget*> controls;
        for (QWidget* widget : view.findChildren<QWidget*>()) {
            // A spin box contains a QLineEdit of its own, which has no tooltip. That inner editor
            // is skipped, and the spin box itself is counted instead.
            const bool control = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                                 qobject_cast<QComboBox*>(widget) != nullptr ||
                                 qobject_cast<QAbstractSpinBox*>(widget) != nullptr ||
                                 (qobject_cast<QLineEdit*>(widget) != nullptr &&
                                  qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) == nullptr);
            if (control) {
                controls << widget;
            }
        }
        // A lower bound on the number of controls, so that finding too few widgets cannot let the
        // check pass with nothing checked.
        QVERIFY(controls.size() >= 10);
        for (QWidget* widget : controls) {
            QVERIFY2(!widget->toolTip().isEmpty(), qPrintable(widget->metaObject()->className()));
        }
    }

    // The rows' context menu opens the raw view at the find's offset in its image; a find inside
    // streams, compressed in the image, has none to open.
    void the_row_menu_opens_the_raw_view_at_the_find() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", fixtures::plain_filler(2048));
        Vesmar w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // This find is given a stream step, which makes it nested. Such a find has no offset in
        // the image that a raw view could open.
        vesmar::resource_record nested =
            record("image", "png", 0, 15, vesmar::status_valid, "/nowhere", dir / "image.bin", 2048);
        vesmar::stream_step stream;
        stream.length = 2048;
        nested.streams = {stream};
        w.add_item_to_list(record("image", "png", 1024, 15, vesmar::status_valid, "/nowhere", dir / "image.bin", 2048));
        w.add_item_to_list(nested);
        // Three rows are expected: the plain find, the nested find, and a heading that the list
        // puts above the streams.
        QTRY_COMPARE(w.list_img->model()->rowCount(), 3);  // the streams' heading above the nested find
        record_list_model* rows = static_cast<record_list_view*>(w.list_img)->records();
        int plain_row = -1, nested_row = -1;
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (!rows->is_heading(row)) {
                (rows->record(row).nested() ? nested_row : plain_row) = row;
            }
        }
        // The context menu runs its own event loop inside sendEvent. A zero-time timer is
        // therefore used to reach the menu while it is open. If a QVERIFY fails inside that timer,
        // it returns only from the inner lambda, so acted stays false and QTRY_VERIFY fails once
        // it times out.
        const auto with_entry_of_row = [&](int row, const std::function<void(QAction*)>& act) {
            w.list_img->setFocus();
            // A Keyboard context-menu event carries no pointer position tied to a row, so the
            // current index decides which find the menu belongs to.
            w.list_img->setCurrentIndex(w.list_img->model()->index(row, 0));
            bool acted = false;
            QTimer::singleShot(0, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu != nullptr);
                QAction* entry = nullptr;
                for (QAction* action : menu->actions()) {
                    if (action->text() == raw_view_entry_text()) {
                        entry = action;
                    }
                }
                QVERIFY(entry != nullptr);
                // The menu is closed before acting on the entry, so that the action runs after the
                // popup's event loop has ended.
                menu->close();
                act(entry);
                acted = true;
            });
            const QPoint at(5, 5);
            QContextMenuEvent event(QContextMenuEvent::Keyboard, at, w.list_img->viewport()->mapToGlobal(at));
            QApplication::sendEvent(w.list_img->viewport(), &event);
            QTRY_VERIFY(acted);
        };
        // The entry for the nested find is disabled, and no raw view is created for it.
        with_entry_of_row(nested_row, [](QAction* entry) { QVERIFY(!entry->isEnabled()); });
        QVERIFY(w.findChildren<raw_view*>().isEmpty());
        with_entry_of_row(plain_row, [](QAction* entry) { entry->trigger(); });
        const QList<raw_view*> opened = w.findChildren<raw_view*>();
        QCOMPARE(opened.size(), 1);
        // The view opens at the plain find's offset of 1024, as a child of the window.
        QCOMPARE(opened.front()->offset(), std::optional<std::uint64_t>(1024));
        QVERIFY(opened.front()->isVisible());
    }
};

// QTEST_MAIN builds the QApplication that the slots use, and the moc include provides the metadata
// for Q_OBJECT in this .cpp file.
QTEST_MAIN(raw_view_test)
#include "raw_view_test.moc"
