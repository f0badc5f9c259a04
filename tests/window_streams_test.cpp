// Finds inside compressed streams in the real window, driven as a user would: each path of streams
// has a heading within its image's that folds and counts, its rows give their offsets in the
// stream, the filter bar works on them, and the info line and the preview name the streams.
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "appearance.h"
#include "compressed.h"
#include "pictures.h"
#include "unpack.h"
#include "fixtures.h"
#include "preview_window.h"
#include "qt_hebrew.h"
#include "row_delegate.h"
#include "row_model.h"
#include "theme.h"
#include "vesmar.h"
#include "window_settings.h"
#include "window_support.h"

namespace fs = std::filesystem;
using window_support::dialog_script;
using window_support::qpath;

// Registers stream_path with the meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(vesmar::stream_path)

namespace {

// Assumes the list's model is a record_list_model; the static_cast does no check.
record_list_model* model_of(QAbstractItemView* list) { return static_cast<record_list_model*>(list->model()); }

// The display text of every row from top to bottom, headings included, so a test compares the
// whole visible list in one QCOMPARE.
QStringList shown_rows(QAbstractItemView* list) {
    QStringList rows;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        rows += list->model()->index(row, 0).data().toString();
    }
    return rows;
}

// Key clicks need an active window; a failed QVERIFY here returns only from this helper, with the
// failure still recorded.
void show_active(Vesmar& w) {
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// A zip member named textures/wall.png at 0x1A2B3C; jpg and png are both found inside it, so one
// stream heading gathers two finds.
const vesmar::stream_step zip_wall{vesmar::stream_kind::zip, 0x1A2B3C, 9000, "textures/wall.png"};
const vesmar::stream_step zip_a{vesmar::stream_kind::zip, 0x100, 4000, "a.bin"};
// Paired with zip_a into a two-step path, a gzip stream inside the member a.bin, which the heading
// shows outermost first.
const vesmar::stream_step gzip_in_a{vesmar::stream_kind::gzip, 0x40, 2000, ""};

// A find as the scan posts one it made inside streams: offset is the outermost stream's.
vesmar::resource_record nested(std::string ext, std::uint64_t inner_offset, vesmar::stream_path streams,
                               const fs::path& image) {
    // The record's own offset is the first step's, so a nested find sorts and filters by where its
    // outermost stream starts; the offset inside the stream is set separately.
    vesmar::resource_record r = window_support::record("image", std::move(ext), streams.front().offset, 300,
                                                       vesmar::status_valid, "/nowhere", image, 1u << 30);
    r.streams = std::move(streams);
    r.inner_offset = inner_offset;
    return r;
}

// One image loaded into the window, with a picture of its own and three inside streams, posted to
// the window as a scan's are: the image's own first, then the nested ones, two in one zip member
// (the one at 0x400 found first) and one in a gzip stream inside another member.
struct image_with_streams {
    // Declared first so that image, built from dir on the next line, sees an initialized
    // directory; members initialize in declaration order.
    fixtures::temp_dir dir;
    fs::path image = dir / "one.bin";
    // Sixty thousand bytes; their count appears in the image heading's text built by heading().
    std::string bytes = fixtures::plain_filler(60000);
    vesmar::resource_record own = window_support::record("image", "png", 4821, 300, vesmar::status_valid, "/nowhere",
                                                         image, 1u << 30);
    // jpg is posted before png though its inner offset is larger, so the unsorted list keeps
    // posting order and the sorted one flips them.
    vesmar::resource_record jpg = nested("jpg", 0x400, {zip_wall}, image);
    vesmar::resource_record png = nested("png", 0x40, {zip_wall}, image);
    vesmar::resource_record gif = nested("gif", 0x10, {zip_a, gzip_in_a}, image);
    // Filled by load_into from the heading the scan made, then passed with every posted find so
    // they join that image.
    std::uint64_t image_id = 0;

    // Writes the image, loads it through the window's scan, dismisses the box the scan ends with,
    // reads the image's id from heading row 0, then posts the four finds and shows them.
    void load_into(Vesmar& w) {
        fixtures::write_file(image, bytes);
        dialog_script script;
        script.dismiss();
        w.load_image(qpath(image));
        // Waits until the scan's box has appeared and been dismissed, so the scan has finished
        // before finds are posted by hand.
        QTRY_VERIFY(script.done());
        image_id = model_of(w.list_img)->heading(0).image_id;
        for (const vesmar::resource_record& r : {own, jpg, png, gif}) {
            w.add_item_to_list(r, image_id);
        }
        // Every posting in these tests is followed by show_arrived before rows are read.
        model_of(w.list_img)->show_arrived();
        show_active(w);  // again, once the scan's completion box is gone
    }
    // The image heading's text with the given counts appended, such as "4" or "4 (…: 1)" when a
    // filter hides some.
    QString heading(const QString& counts) const {
        return QStringLiteral("קובץ: one.bin | גודל: %1 | ממצאים: ").arg(bytes.size()) + counts;
    }
};

// Headings for the two streams, without their counts; each test appends the count it expects.
const QString wall_heading = QStringLiteral("זרם: zip: textures/wall.png @ 0x1A2B3C | ממצאים: ");
const QString chain_heading = QStringLiteral("זרם: zip: a.bin @ 0x100 → gzip @ 0x40 | ממצאים: ");

}  // namespace

class window_streams_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        apply_dark_appearance(*qApp);
        speak_hebrew(*qApp);
    }
    // Each window starts from the default filter, whatever the last one was left with.
    void init() { forget_settings(); }
    void cleanupTestCase() { forget_settings(); }

    // Six paths, each with the path text expected and the heading's leading word; the pe and raw
    // rows take leading words different from the compressed streams'.
    void a_stream_heading_names_its_streams_data() {
        QTest::addColumn<vesmar::stream_path>("streams");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("word");
        QTest::newRow("a zip member") << vesmar::stream_path{zip_wall}
                                      << QStringLiteral("zip: textures/wall.png @ 0x1A2B3C") << QStringLiteral("זרם: ");
        QTest::newRow("a stream without a member's name")
            << vesmar::stream_path{{vesmar::stream_kind::xz, 0xFF, 10, "", {}, 0}} << QStringLiteral("xz @ 0xFF") << QStringLiteral("זרם: ");
        // A stream at offset 0 still prints its offset, as 0x0.
        QTest::newRow("a stream at the image's start")
            << vesmar::stream_path{{vesmar::stream_kind::zlib, 0, 10, "", {}, 0}} << QStringLiteral("zlib @ 0x0") << QStringLiteral("זרם: ");
        QTest::newRow("a chain, outermost first")
            << vesmar::stream_path{zip_a, gzip_in_a, {vesmar::stream_kind::lzma, 0x2000, 10, "", {}, 0}}
            << QStringLiteral("zip: a.bin @ 0x100 → gzip @ 0x40 → lzma @ 0x2000") << QStringLiteral("זרם: ");
        QTest::newRow("a program's resource")
            << vesmar::stream_path{{vesmar::stream_kind::pe, 0x1A2B0, 40, "ICON/3/1033", "icon", 0x1000}}
            << QStringLiteral("pe: ICON/3/1033 @ 0x1A2B0") << QStringLiteral("משאב: ");
        // A raw step shows its pixel-format text in place of a member's name.
        QTest::newRow("pixels a user framed")
            << vesmar::stream_path{{vesmar::stream_kind::raw, 0x10, 64, "", "8x4 rgb565le", 0}}
            << QStringLiteral("raw: 8x4 rgb565le @ 0x10") << QStringLiteral("פיקסלים: ");
    }

    void a_stream_heading_names_its_streams() {
        QFETCH(vesmar::stream_path, streams);
        QFETCH(QString, text);
        QFETCH(QString, word);
        QCOMPARE(stream_path_text(streams), text);
        // Counts 3 and 3 without the flag give the bare count; 3 and 1 with the flag add the shown
        // count in parentheses.
        QCOMPARE(stream_heading_text({streams, 3, 3, false}), word + text + QStringLiteral(" | ממצאים: 3"));
        QCOMPARE(stream_heading_text({streams, 3, 1, true}), word + text + QStringLiteral(" | ממצאים: 3 (מוצגים: 1)"));
    }

    void finds_inside_streams_sit_under_their_streams_heading_within_their_images() {
        image_with_streams fixture;
        Vesmar w;
        fixture.load_into(w);
        // Seven rows: the image heading counting all four finds, the image's own find, the wall
        // heading with its two finds in posting order, then the chain heading with the gif.
        QCOMPARE(shown_rows(w.list_img),
                 (QStringList{fixture.heading("4"), row_text(fixture.own), wall_heading + "2",
                              QStringLiteral("בתוך הזרם: 0x400 | סוג: JPG | גודל: 300 | סטטוס: תקין"),
                              QStringLiteral("בתוך הזרם: 0x40 | סוג: PNG | גודל: 300 | סטטוס: תקין"),
                              chain_heading + "1", QStringLiteral("בתוך הזרם: 0x10 | סוג: GIF | גודל: 300 | סטטוס: תקין")}));
        // The image's own find reads as it always has.
        QCOMPARE(row_text(fixture.own), QStringLiteral("מיקום: 4821 | סוג: PNG | גודל: 300 | סטטוס: תקין"));
        const record_list_model* rows = model_of(w.list_img);
        // Row 2 is both a heading and a stream heading, while row 0 is a heading that is not a
        // stream's.
        QVERIFY(rows->is_heading(2) && rows->is_stream_heading(2) && !rows->is_stream_heading(0));
        QCOMPARE(rows->heading(2).image_id, fixture.image_id);
        // stream_of gives the heading a find sits under: the png at row 4 belongs to the wall
        // stream.
        QVERIFY(rows->stream_of(4).streams == vesmar::stream_path{zip_wall});
        QVERIFY(rows->record(6) == fixture.gif);
        // Counts finds only, so four of the seven rows; headings are not counted.
        QCOMPARE(window_support::finds_shown(w.list_img), 4);
        // A stream's heading is set in from its image's, in a colour of its own.
        const QRect row = w.list_img->visualRect(w.list_img->model()->index(2, 0));
        // Polls until painted; a point just below the heading row's top edge carries the stream
        // heading's colour.
        QTRY_COMPARE(window_support::colour_at(w.list_img->viewport(), {row.center().x(), row.top() + 3}),
                     theme::stream_heading);
        // Half the indent in from the row's left edge the colour is absent, showing the heading
        // starts stream_indent pixels in.
        QVERIFY(window_support::colour_at(w.list_img->viewport(), {row.left() + row_layout::stream_indent / 2,
                                                                   row.center().y()}) != theme::stream_heading);
    }

    void a_streams_heading_folds_as_an_images_does() {
        image_with_streams fixture;
        Vesmar w;
        fixture.load_into(w);
        QAbstractItemView* list = w.list_img;
        list->setFocus();
        // Each helper returns an action rather than running it, so every step below is data:
        // actions, then the rows and current row expected.
        const auto key = [list](Qt::Key k) { return [list, k] { QTest::keyClick(list, k); }; };
        const auto go_to = [list](int row) { return [list, row] { list->setCurrentIndex(list->model()->index(row, 0)); }; };
        const auto click = [list](int row) {
            return [list, row] {
                const row_layout l = row_layout::within(list->visualRect(list->model()->index(row, 0)));
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, l.label.center());
            };
        };
        struct step {
            const char* what;
            std::vector<std::function<void()>> actions;
            int rows;
            int current;
        };
        // With seven rows shown, folding the wall stream hides its two finds (7 to 5); the click
        // on row 5, the chain heading, hides its one (7 to 6); folding the image leaves only its
        // heading.
        const std::vector<step> steps{
            {"Enter on a stream heading folds its finds", {go_to(2), key(Qt::Key_Return)}, 5, 2},
            {"Space unfolds them", {key(Qt::Key_Space)}, 7, 2},
            {"Left folds them", {key(Qt::Key_Left)}, 5, 2},
            {"Left on a folded stream heading goes to its image's", {key(Qt::Key_Left)}, 5, 0},
            {"Right unfolds them", {go_to(2), key(Qt::Key_Right)}, 7, 2},
            {"a click folds another stream's", {click(5)}, 6, 5},
            {"Left on a find in a stream goes to the stream's heading", {go_to(3), key(Qt::Key_Left)}, 6, 2},
            {"Left on the image's own find goes to the image's heading", {go_to(1), key(Qt::Key_Left)}, 6, 0},
            {"folding the image folds its streams", {key(Qt::Key_Left)}, 1, 0},
            {"unfolding it brings each stream back as it was", {key(Qt::Key_Right)}, 6, 0},
        };
        // The steps run in order and each starts from the state the one before left.
        for (const step& s : steps) {
            for (const auto& action : s.actions) {
                action();
            }
            QVERIFY2(list->model()->rowCount() == s.rows, s.what);
            QVERIFY2(list->currentIndex().row() == s.current, s.what);
        }
        // After the image is unfolded, the chain stream at row 5 comes back still folded, as it
        // was before.
        QVERIFY(model_of(list)->is_folded(5));
        QVERIFY(!w.selected_res.has_value());  // a heading is never chosen

        // A find arriving in a folded stream counts in both headings and takes no row.
        w.add_item_to_list(nested("bmp", 0x80, {zip_a, gzip_in_a}, fixture.image), fixture.image_id);
        model_of(list)->show_arrived();
        QCOMPARE(list->model()->rowCount(), 6);
        QCOMPARE(shown_rows(list).at(5), chain_heading + "2");
        QCOMPARE(shown_rows(list).at(0), fixture.heading("5"));
        // A find of a stream not listed yet brings its heading along.
        const vesmar::stream_step lzma{vesmar::stream_kind::lzma, 0x30000, 100, ""};
        // A path not listed yet, a single lzma stream, adds its heading and the find at the end,
        // rows 6 and 7.
        w.add_item_to_list(nested("png", 0x8, {lzma}, fixture.image), fixture.image_id);
        model_of(list)->show_arrived();
        QCOMPARE(shown_rows(list).mid(6), (QStringList{QStringLiteral("זרם: lzma @ 0x30000 | ממצאים: 1"),
                                                      QStringLiteral("בתוך הזרם: 0x8 | סוג: PNG | גודל: 300 | סטטוס: תקין")}));
    }

    void the_filter_bar_works_inside_streams_and_keeps_their_finds_under_them() {
        image_with_streams fixture;
        Vesmar w;
        fixture.load_into(w);
        const QString jpg_row = row_text(fixture.jpg);
        const QString png_row = row_text(fixture.png);
        const QString gif_row = row_text(fixture.gif);
        struct step {
            const char* what;
            std::function<void()> choose;
            QStringList rows;
        };
        // Clears the offset box then types, so each step's text replaces the last instead of
        // appending to it.
        const auto offset_text = [&](const char* text) {
            return [&w, text] {
                w.edit_offset->clear();
                QTest::keyClicks(w.edit_offset, text);
            };
        };
        // Filters accumulate across steps: the sort chosen in one step stays for the type step
        // after it, while the offset box is cleared there.
        const std::vector<step> steps{
            {"an offset within a stream", offset_text("0x400"),
             {fixture.heading("4 (מוצגים: 1)"), wall_heading + "2 (מוצגים: 1)", jpg_row}},
            {"a stream heading's offset shows every find under it", offset_text("0x1a2b"),
             {fixture.heading("4 (מוצגים: 2)"), wall_heading + "2", jpg_row, png_row}},
            {"an inner stream's offset in a chain", offset_text("0x100"),
             {fixture.heading("4 (מוצגים: 1)"), chain_heading + "1", gif_row}},
            {"an offset in the image's own bytes", offset_text("4821"),
             {fixture.heading("4 (מוצגים: 1)"), row_text(fixture.own)}},
            {"sorted by offset, each stream's finds stay under its heading",
             [&] {
                 w.edit_offset->clear();
                 // Sorting by offset puts png (0x40) before jpg (0x400) inside the wall stream,
                 // and each stream's finds stay under its own heading.
                 w.combo_sort->setCurrentIndex(1);
             },
             {fixture.heading("4"), row_text(fixture.own), wall_heading + "2", png_row, jpg_row, chain_heading + "1",
              gif_row}},
            {"one type", [&] { w.combo_type->setCurrentIndex(w.combo_type->findText("PNG")); },
             {fixture.heading("4 (מוצגים: 2)"), row_text(fixture.own), wall_heading + "2 (מוצגים: 1)", png_row}},
        };
        for (const step& s : steps) {
            s.choose();
            QCOMPARE(shown_rows(w.list_img), s.rows);
        }
    }

    void the_info_line_and_the_preview_name_the_streams() {
        image_with_streams fixture;
        Vesmar w;
        fixture.load_into(w);
        QAbstractItemView* list = w.list_img;
        list->setFocus();
        // Row 6 is the gif, inside the zip member and the gzip stream within it.
        list->setCurrentIndex(list->model()->index(6, 0));
        QTest::keyClick(list, Qt::Key_Space);
        // The info line gives the find's offset inside its stream and the path of streams,
        // outermost first.
        QCOMPARE(w.lbl_info->text(),
                 QStringLiteral("נבחר: gif (מיקום 0x10 בתוך zip: a.bin @ 0x100 → gzip @ 0x40) בקובץ one.bin"));
        QVERIFY(model_of(list)->is_chosen(6));
        QVERIFY(w.selected_res == fixture.gif);
        // F3 opens the preview, whose header is the row's text followed by the stream path.
        QTest::keyClick(list, Qt::Key_F3);
        QVERIFY(w.preview != nullptr);
        QCOMPARE(w.preview->lbl_header->text(),
                 row_text(fixture.gif) + QStringLiteral(" | זרם: zip: a.bin @ 0x100 → gzip @ 0x40"));
        // Folding the other stream leaves the chosen find marked where it now stands.
        list->setCurrentIndex(list->model()->index(2, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(model_of(list)->chosen(), 4);
        QVERIFY(model_of(list)->is_chosen(4));
    }

    void a_context_menu_copies_a_finds_offset_in_its_stream_and_folds_a_stream() {
        image_with_streams fixture;
        Vesmar w;
        fixture.load_into(w);
        QAbstractItemView* list = w.list_img;
        // Runs the entry whose text starts with starts, of the menu the row's context menu key opens.
        const auto run_entry = [list](int row, const QString& starts) {
            list->setFocus();
            list->setCurrentIndex(list->model()->index(row, 0));
            bool found = false;
            QTimer::singleShot(0, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu != nullptr);
                for (QAction* action : menu->actions()) {
                    if (!found && action->text().startsWith(starts)) {
                        found = true;
                        action->trigger();
                    }
                }
                menu->close();
            });
            // The event is placed at the centre of the current row so the menu is for that row.
            const QPoint at = list->visualRect(list->currentIndex()).center();
            QContextMenuEvent event(QContextMenuEvent::Keyboard, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &event);
            QVERIFY(found);
        };
        struct copy {
            int row;
            QString entry;
            QString copied;
        };
        // Row 1, the image's own find, copies its offset 4821; row 3, the jpg, copies its offset
        // inside the stream, 0x400, in decimal (1024) and in hex.
        const std::vector<copy> copies{
            {1, QStringLiteral("העתק מיקום: "), QStringLiteral("4821")},
            {3, QStringLiteral("העתק מיקום בתוך הזרם: "), QStringLiteral("1024")},
            {3, QStringLiteral("העתק מיקום בתוך הזרם: "), QStringLiteral("0x400")},
        };
        for (const copy& c : copies) {
            run_entry(c.row, c.entry + c.copied);
            QCOMPARE(QGuiApplication::clipboard()->text(), c.copied);
        }
        // The menu on a stream heading folds it (7 rows to 5) and then shows it again.
        run_entry(2, QStringLiteral("קפל את הממצאים"));
        QVERIFY(model_of(list)->is_folded(2));
        QCOMPARE(list->model()->rowCount(), 5);
        run_entry(2, QStringLiteral("הצג את הממצאים"));
        QCOMPARE(list->model()->rowCount(), 7);
    }

    // The whole way through: a real scan lists the picture inside a zip member under its stream's
    // heading, and its replacement rebuilds the member, whose archive then tests whole.
    void a_find_inside_a_zip_member_is_scanned_and_replaced_through_its_member() {
        fixtures::temp_dir dir;
        // A real 40 by 30 PNG, so the scan finds it by its own bytes.
        const std::string png = pictures::encode(pictures::sample(40, 30), "PNG");
        // 5000 bytes of padding before the picture put it at inner offset 5000 within the member.
        const std::string content = std::string(5000, 't') + png + std::string(3000, 'u');
        const std::string archive = compressed::zip_archive({{"art/logo.dat", content}});
        const std::vector<std::uint8_t> noise = fixtures::random_bytes(70000, 11);
        // 4000 bytes of noise before the archive put it at offset 4000, which is 0xFA0, the offset
        // the stream heading must show.
        const std::string before(noise.begin(), noise.begin() + 4000);
        const std::string after(noise.begin() + 4000, noise.end());
        fixtures::write_file(dir / "pack.bin", before + archive + after);
        // Three bytes of new content, much shorter than the PNG, to replace it with.
        fixtures::write_file(dir / "new.dat", std::string("abc"));

        Vesmar w;
        dialog_script finished;
        finished.dismiss();
        w.load_image(qpath(dir / "pack.bin"));
        QTRY_VERIFY(finished.done());
        const QStringList rows = shown_rows(w.list_img);
        QVERIFY2(rows.filter(QStringLiteral("זרם: zip: art/logo.dat @ 0xFA0")).size() == 1, qPrintable(rows.join('\n')));
        const vesmar::resource_record* found = nullptr;
        // Keeps the last row that is a nested find rather than a heading; this archive holds one
        // such find.
        for (int row = 0; row < w.list_img->model()->rowCount(); ++row) {
            if (!model_of(w.list_img)->is_heading(row) && !model_of(w.list_img)->is_stream_heading(row) && model_of(w.list_img)->record(row).nested()) {
                found = &model_of(w.list_img)->record(row);
            }
        }
        QVERIFY(found != nullptr);
        QCOMPARE(found->inner_offset, 5000u);
        QCOMPARE(found->size, png.size());

        w.select_for_replace(*found);
        dialog_script script;
        // The first file dialog takes the new content, the second the output path, and the box
        // after saving is dismissed.
        script.choose(qpath(dir / "new.dat")).choose(qpath(dir / "copy")).dismiss();
        QTest::mouseClick(w.btn_replace, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxes.at(0).text, QStringLiteral("הקובץ נשמר!"));

        // The saved copy is read from copy.bin, the name the test expects the window to save
        // under.
        const std::string copy = fixtures::read_file(dir / "copy.bin");
        // Same total size: the member is rebuilt and the archive keeps its length, so the bytes
        // around it stay in place.
        QCOMPARE(copy.size(), before.size() + archive.size() + after.size());
        QVERIFY(copy.starts_with(before) && copy.ends_with(after));
        const std::string patched_archive = copy.substr(before.size(), archive.size());
        fixtures::write_file(dir / "patched.zip", patched_archive);
        // unzip -t checks every member's data against its CRC; a nonzero exit fails the test, and
        // unzip must be on the path.
        QCOMPARE(std::system(("unzip -tqq '" + (dir / "patched.zip").string() + "' >/dev/null").c_str()), 0);
        // Reopens the patched archive through the scanner's own zip reader to get the member's new
        // content.
        const vesmar::opened_stream member = vesmar::open_stream_here(
            vesmar::stream_kind::zip,
            {reinterpret_cast<const std::uint8_t*>(patched_archive.data()), patched_archive.size()});
        QCOMPARE(member.outcome, vesmar::stream_outcome::opened);
        std::string expected = content;
        // The new content fills the PNG's place, padded with zero bytes to the PNG's size, and the
        // padding around it is unchanged.
        expected.replace(5000, png.size(), "abc" + std::string(png.size() - 3, '\0'));
        QVERIFY(std::string(member.content.begin(), member.content.end()) == expected);
    }
};

// Builds the QApplication and runs the slots in order; the moc include is needed for the Q_OBJECT
// class in this .cpp file.
QTEST_MAIN(window_streams_test)
#include "window_streams_test.moc"
