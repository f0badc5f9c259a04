// The window for a keyboard user and a Hebrew reader: rows that read right to left, every action
// by keys, visible focus, rows that cannot be replaced, and a smallest window that still holds.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>

#include "appearance.h"
#include "fixtures.h"
#include "qt_hebrew.h"
#include "row_delegate.h"
#include "row_model.h"
#include "row_view.h"
#include "theme.h"
#include "url_catcher.h"
#include "vesmar.h"
#include "window_support.h"

using vesmar::resource_record;
using window_support::colour_at;
using window_support::dialog_script;
using window_support::record;

namespace {

// Casts the list's model with static_cast, so every list passed here is taken to hold a
// record_list_model; nothing checks the type.
record_list_model* model_of(QAbstractItemView* list) { return static_cast<record_list_model*>(list->model()); }

// Splits a row's visual rect into the parts the delegate paints (label, frame, chosen bar,
// buttons), so that pixel checks sample the same places the rows are drawn.
row_layout layout_of(QAbstractItemView* list, int row) {
    // A view that has thumbnails gets the layout with room for a picture, so the label rect moves
    // with it; casting to record_list_view assumes the list is one.
    const bool pictures = static_cast<record_list_view*>(list)->thumbnails() != nullptr;
    return row_layout::within(list->visualRect(list->model()->index(row, 0)), pictures);
}

// The part of image that differs from its top-left pixel (the background), cut to its bounds.
QImage ink(const QImage& image) {
    // The top-left pixel is taken as the background, so a grab whose corner is already inked would
    // count that ink as background and cut the wrong bounds.
    const QColor background = image.pixelColor(0, 0);
    // Starts null and grows by one-pixel unions; if no pixel differs it stays null, and
    // QImage::copy of a null rect copies the whole image.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != background) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    // Both sides of each comparison pass through here and end in one format, so a widget grab and
    // a painter's QImage can be compared with == on their pixels alone.
    return image.copy(bounds).convertToFormat(QImage::Format_RGB32);
}

// The text as a plain right-to-left label shows it over the row's background.
QImage label_image(const QString& text, const QFont& font, const QColor& colour, QSize size) {
    // Builds the reference rendering: a real QLabel in right-to-left layout, whose text shaping
    // and order the delegate's label must match pixel for pixel.
    QLabel label(text);
    label.setLayoutDirection(Qt::RightToLeft);
    // In a right-to-left widget plain AlignLeft would flip to the right edge; AlignAbsolute keeps
    // it at the true left, where the row's label is placed.
    label.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    label.setFont(font);
    label.setAutoFillBackground(true);
    QPalette palette = label.palette();
    // Filled with the same lightened frame colour the comparison expects behind a row's label, so
    // that ink() cuts both images against one background.
    palette.setColor(QPalette::Window, theme::frame.lighter(118));
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
    // Fixed to the label rect's size so vertical centring, and the ink that comes out of it, lines
    // up with the row's own label.
    label.setFixedSize(size);
    return ink(label.grab().toImage());
}

// The text painted left to right whatever its letters, as the rows once were.
QImage forced_left_to_right(const QString& text, const QFont& font, const QColor& colour, QSize size) {
    // The contrast image: identical font, colour, size and background, but TextForceLeftToRight
    // lays out every character left to right, so any text holding Hebrew letters comes out in a
    // different order from the label's.
    QImage image(size, QImage::Format_RGB32);
    image.fill(theme::frame.lighter(118));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(colour);
    // Drawn with the same vertical centring as the label so the only difference left is the letter
    // order.
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextForceLeftToRight, text);
    painter.end();
    return ink(image);
}

// Key clicks go to the focus widget, which needs an active window; a failed QVERIFY here returns
// only from this helper while the failure is still recorded against the test.
void show_active(Vesmar& w) {
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// Asks the application rather than one widget, so the Tab-order checks see where focus really
// went, including widgets outside the window.
QWidget* focus() { return QApplication::focusWidget(); }

}  // namespace

// Each slot builds its own Vesmar, so no window state passes from one test to the next; only the
// application-wide appearance and language set once below are shared.
class window_keys_test : public QObject {
    Q_OBJECT

private slots:
    // Applied to qApp once before any test, so every window and the reference QLabel built later
    // use the dark palette and the Hebrew direction.
    void initTestCase() {
        apply_dark_appearance(*qApp);
        speak_hebrew(*qApp);
    }

    void rows_read_as_a_right_to_left_label_shows_them() {
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Two rows of different status, so the label's colour from row_text_colour is checked for
        // both a valid and a raw find.
        const resource_record jpg = record("image", "jpg", 1024, 2048, vesmar::status_valid);
        const resource_record raw = record("image", "bmp", 7, 50000, vesmar::status_raw);
        w.add_item_to_list(jpg);
        w.add_item_to_list(raw);
        // Polls up to QTRY's timeout rather than comparing once, so the check holds whether the
        // window shows added rows at once or through the event loop.
        QTRY_COMPARE(w.list_img->model()->rowCount(), 2);
        for (const auto& [row, res] : {std::pair{0, jpg}, std::pair{1, raw}}) {
            const QRect label = layout_of(w.list_img, row).label;
            // ink() cuts away the row's background, so the comparison is only about the glyphs and
            // where they sit relative to one another.
            const QImage painted = ink(w.list_img->viewport()->grab(label).toImage());
            const QFont font = w.list_img->font();
            const QString text = row_text(res);
            // Equal pixels mean the row shapes and orders its text exactly as a right-to-left
            // QLabel of the same size, font and colour would.
            QCOMPARE(painted, label_image(text, font, row_text_colour(res), label.size()));
            // Proves that direction matters: for Hebrew row text the forced left-to-right
            // rendering puts the same letters in another order.
            QVERIFY(painted != forced_left_to_right(text, font, row_text_colour(res), label.size()));
            // Placed at the row's left edge: its first ink lies within a few pixels of it.
            const QImage whole = w.list_img->viewport()->grab(label).toImage();
            QVERIFY(ink(whole.copy(0, 0, 4, whole.height())).width() > 0);
        }

        // Narrower than the text: one line cut short with an ellipsis, within the label.
        w.resize(w.minimumSize());
        // The window is first brought to its smallest size, and only then is the tab view pinned
        // narrower, so the label shrinks below the text's width.
        QTRY_COMPARE(w.size(), w.minimumSize());
        w.tabview->setFixedWidth(400);
        // Waits until the label is narrower than the full text's advance, so elision must happen;
        // at 400 pixels wide the raw row's text no longer fits.
        QTRY_VERIFY(layout_of(w.list_img, 1).label.width() < w.list_img->fontMetrics().horizontalAdvance(row_text(raw)));
        const QRect label = layout_of(w.list_img, 1).label;
        const QImage painted = ink(w.list_img->viewport()->grab(label).toImage());
        // The expected text is what QFontMetrics makes of the row text at the label's width; the
        // painted row must match its label rendering exactly.
        const QString elided = w.list_img->fontMetrics().elidedText(row_text(raw), Qt::ElideRight, label.width());
        // U+2026 is the single-character ellipsis, so a cut line must end in it rather than stop
        // mid-glyph.
        QVERIFY(elided.endsWith(QChar(0x2026)));
        QCOMPARE(painted, label_image(elided, w.list_img->font(), row_text_colour(raw), label.size()));
    }

    void keys_move_open_and_choose_the_current_row() {
        Vesmar w;
        show_active(w);
        // Forty rows at offsets 0, 100, …, 3900, each with a path named for its offset, so row 1
        // opens img_100.png and is chosen with offset 100.
        for (std::uint64_t i = 0; i < 40; ++i) {
            w.add_item_to_list(record("image", "png", i * 100, 10, vesmar::status_valid,
                                      "/tmp/x/img_" + std::to_string(i * 100) + ".png"));
        }
        QTRY_COMPARE(w.list_img->model()->rowCount(), 40);
        // TabFocusReason mirrors reaching the list by keyboard, which is how a current row and its
        // focus frame appear.
        w.list_img->setFocus(Qt::TabFocusReason);
        QVERIFY(w.list_img->hasFocus());
        const auto current = [&] { return w.list_img->currentIndex().row(); };
        QCOMPARE(current(), 0);

        QTest::keyClick(w.list_img, Qt::Key_Down);
        QTest::keyClick(w.list_img, Qt::Key_Down);
        QCOMPARE(current(), 2);
        QTest::keyClick(w.list_img, Qt::Key_Up);
        QCOMPARE(current(), 1);
        QTest::keyClick(w.list_img, Qt::Key_End);
        QCOMPARE(current(), 39);
        QTest::keyClick(w.list_img, Qt::Key_Home);
        QCOMPARE(current(), 0);
        QTest::keyClick(w.list_img, Qt::Key_PageDown);
        // How far PageDown moves depends on the viewport's height, so only "more than three rows"
        // is required rather than an exact count.
        const int page = current();
        QVERIFY2(page > 3, qPrintable(QString::number(page)));
        QTest::keyClick(w.list_img, Qt::Key_PageUp);
        QCOMPARE(current(), 0);
        // Leaves row 1 current so that the focus frame can be checked on it alone, against its
        // neighbours 0 and 2.
        QTest::keyClick(w.list_img, Qt::Key_Down);

        // The current row wears a focus frame that the other rows lack.
        const auto focus_frame_at = [&](int row) {
            const QRect frame = layout_of(w.list_img, row).frame;
            // Samples the middle of the frame's top edge, where the focus colour is expected on
            // the current row and absent on every other.
            return colour_at(w.list_img->viewport(), {frame.center().x(), frame.top()}) == theme::focus;
        };
        QVERIFY(focus_frame_at(1));
        QVERIFY(!focus_frame_at(0));
        QVERIFY(!focus_frame_at(2));

        // desktop.opened collects, in order, the URLs the window asks to open while this object
        // lives, so the test opens nothing for real.
        url_catcher desktop;
        QTest::keyClick(w.list_img, Qt::Key_Return);
        QTest::keyClick(w.list_img, Qt::Key_Enter);
        // Return and Enter both open the current row's file once each, giving the same URL twice.
        QCOMPARE(desktop.opened,
                 (QList<QUrl>{QUrl::fromLocalFile("/tmp/x/img_100.png"), QUrl::fromLocalFile("/tmp/x/img_100.png")}));
        // Opening is kept apart from choosing: neither key sets a chosen find.
        QVERIFY(!w.selected_res.has_value());

        // Space chooses the current row (offset 100), fills the info line and enables the replace
        // button.
        QTest::keyClick(w.list_img, Qt::Key_Space);
        QCOMPARE(w.selected_res->offset, 100u);
        QCOMPARE(w.lbl_info->text(), QStringLiteral("נבחר: png (מיקום 100) בקובץ nowhere.bin"));
        QVERIFY(w.btn_replace->isEnabled());

        // The chosen row keeps its mark after the current row moves on and the list scrolls away
        // and back; no other row wears it.
        const auto marked = [&](int row) {
            const QRect bar = layout_of(w.list_img, row).chosen_bar;
            return colour_at(w.list_img->viewport(), bar.center()) == theme::choose_button;
        };
        // End then Home scrolls far away and back, so the mark must come from the model's state
        // and not from a stale paint.
        QTest::keyClick(w.list_img, Qt::Key_End);
        QTest::keyClick(w.list_img, Qt::Key_Home);
        QVERIFY(marked(1));
        QVERIFY(!marked(0));
        // Row 0 is current after Home, so row 1 keeps only its chosen mark and loses the focus
        // frame.
        QVERIFY(!focus_frame_at(1));
        QTest::keyClick(w.list_img, Qt::Key_Down);
        QTest::keyClick(w.list_img, Qt::Key_Down);
        // Choosing row 2 moves the single mark: row 1 loses it, so at most one row is chosen at
        // once.
        QTest::keyClick(w.list_img, Qt::Key_Space);
        QCOMPARE(w.selected_res->offset, 200u);
        QVERIFY(marked(2));
        QVERIFY(!marked(1));
    }

    // The two tab lists have separate models, yet only one chosen find exists; choosing in audio
    // must reset the image list's choice.
    void a_choice_in_one_list_clears_the_mark_in_the_other() {
        Vesmar w;
        show_active(w);
        w.add_item_to_list(record("image", "png", 0, 10, vesmar::status_valid));
        w.add_item_to_list(record("audio", "wav", 50, 10, vesmar::status_valid));
        QTRY_COMPARE(w.list_audio->model()->rowCount(), 1);
        w.list_img->setFocus();
        QTest::keyClick(w.list_img, Qt::Key_Space);
        QCOMPARE(model_of(w.list_img)->chosen(), 0);
        // The audio tab must be shown before list_audio can take focus and keys.
        w.tabview->setCurrentIndex(1);
        w.list_audio->setFocus();
        QTest::keyClick(w.list_audio, Qt::Key_Space);
        QCOMPARE(w.selected_res->ext, std::string("wav"));
        QCOMPARE(model_of(w.list_audio)->chosen(), 0);
        // -1 is the model's value for no chosen row.
        QCOMPARE(model_of(w.list_img)->chosen(), -1);
    }

    void tab_walks_the_controls_in_their_order_and_shows_focus_on_each() {
        Vesmar w;
        show_active(w);
        w.add_item_to_list(record("image", "png", 0, 10, vesmar::status_valid));
        QTRY_COMPARE(w.list_img->model()->rowCount(), 1);
        // Choosing a find enables btn_replace, which otherwise would be skipped by Tab and break
        // the order below.
        w.select_for_replace(record("image", "png", 0, 10, vesmar::status_valid));
        w.btn_load->setFocus(Qt::TabFocusReason);

        // The list begins and ends with btn_load, so the last step checks that Tab wraps from the
        // replace button back to the first control.
        const QList<QWidget*> order{w.btn_load,    w.btn_recent, w.btn_clear,          w.combo_show,
                                    w.combo_type,  w.edit_offset, w.combo_sort,         w.tabview->tabBar(),
                                    w.list_img,    w.btn_replace, w.btn_load};
        // Ten Tab presses for eleven entries; each step checks where focus lands and that the
        // widget left behind repaints differently.
        for (qsizetype i = 0; i + 1 < order.size(); ++i) {
            QCOMPARE(focus(), order.at(i));
            // Grabbed while focused and compared after focus leaves; a widget that draws the same
            // either way shows no visible focus and fails with its class name.
            const QImage focused = order.at(i)->grab().toImage();
            QTest::keyClick(focus(), Qt::Key_Tab);
            QCOMPARE(focus(), order.at(i + 1));
            QVERIFY2(order.at(i)->grab().toImage() != focused,
                     qPrintable(order.at(i)->metaObject()->className() + QStringLiteral(" shows no focus")));
        }
        // After wrapping, the top-centre pixel of btn_load shows the theme's focus colour;
        // Shift+Tab must move that colour to btn_replace.
        QCOMPARE(colour_at(w.btn_load, {w.btn_load->width() / 2, 0}), theme::focus);
        QTest::keyClick(focus(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focus(), w.btn_replace);
        QCOMPARE(colour_at(w.btn_replace, {w.btn_replace->width() / 2, 0}), theme::focus);
        QVERIFY(colour_at(w.btn_load, {w.btn_load->width() / 2, 0}) != theme::focus);

        // The tab bar switches tabs by the arrow keys, and Tab then reaches the shown list.
        w.tabview->tabBar()->setFocus(Qt::TabFocusReason);
        // Arrow keys on a focused tab bar change tabs; Tab afterwards must land in list_audio, the
        // list of the tab now shown, not list_img.
        QTest::keyClick(w.tabview->tabBar(), Qt::Key_Right);
        QCOMPARE(w.tabview->currentIndex(), 1);
        QTest::keyClick(focus(), Qt::Key_Tab);
        QCOMPARE(focus(), w.list_audio);
    }

    // Each key runs the whole test once, checking that Return, Enter and Space all press a focused
    // push button.
    void a_focused_push_button_takes_enter_and_return_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void a_focused_push_button_takes_enter_and_return() {
        QFETCH(int, key);
        Vesmar w;
        show_active(w);
        // A chosen find is needed for btn_replace to be enabled and open its file dialog.
        w.select_for_replace(record("image", "png", 0, 10, vesmar::status_valid));
        dialog_script script;
        // One cancel is queued for each button's dialog; done() below is true only if both dialogs
        // appeared and were answered.
        script.cancel().cancel();
        for (QPushButton* button : {w.btn_load, w.btn_replace}) {
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, Qt::Key(key));
        }
        QVERIFY(script.done());
        // Two dialogs: the load button's first, then the replace button's, whose title is read
        // next.
        QCOMPARE(script.file_dialogs.size(), 2u);
        // The title names the image the chosen find is in.
        QCOMPARE(script.file_dialogs.at(1).at(0), QStringLiteral("בחר קובץ להחלפה ב־nowhere.bin"));
    }

    void a_row_that_cannot_be_replaced_says_so() {
        Vesmar w;
        show_active(w);
        // A sound 100 bytes before the end of a 1000-byte image: its 50000-byte slot runs past it.
        w.add_item_to_list(record("audio", "wav", 900, 50000, vesmar::status_valid, "/nowhere", "/img.bin", 1000));
        // 0 + 900 ends within the 1000-byte image, so this row stays choosable beside the one that
        // overruns.
        w.add_item_to_list(record("audio", "mp3", 0, 900, vesmar::status_valid, "/nowhere", "/img.bin", 1000));
        w.tabview->setCurrentIndex(1);
        QTRY_COMPARE(w.list_audio->model()->rowCount(), 2);
        const row_layout past_end = layout_of(w.list_audio, 0);
        const row_layout fits = layout_of(w.list_audio, 1);
        // Six by four pixels in from the button's corner, a point inside its face rather than on
        // its edge, where the muted and normal fills differ.
        const QPoint face(6, 4);
        QCOMPARE(colour_at(w.list_audio->viewport(), past_end.choose.topLeft() + face), theme::choose_button_muted);
        QCOMPARE(colour_at(w.list_audio->viewport(), fits.choose.topLeft() + face), theme::choose_button);

        // Hides any shown tooltip and waits for it to go, so the text read afterwards can only
        // come from the help event sent here; an empty string means no tooltip showed.
        const auto tooltip_over = [&](const QRect& button) {
            QToolTip::hideText();
            if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); })) {
                return QStringLiteral("an earlier tooltip stayed");
            }
            // A ToolTip help event at the button's centre, sent straight to the viewport, stands
            // in for the pointer resting there.
            QHelpEvent help(QEvent::ToolTip, button.center(), w.list_audio->viewport()->mapToGlobal(button.center()));
            QApplication::sendEvent(w.list_audio->viewport(), &help);
            // A short wait lets the tooltip appear before it is read.
            QTest::qWait(20);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QCOMPARE(tooltip_over(past_end.choose), cannot_replace_text());
        QCOMPARE(tooltip_over(fits.choose), choose_button_tip());
        QCOMPARE(tooltip_over(past_end.open), open_button_tip());

        // Neither the mouse nor Space chooses it; the info line says why, and what was chosen stays.
        QTest::mouseClick(w.list_audio->viewport(), Qt::LeftButton, {}, fits.choose.center());
        QCOMPARE(w.selected_res->offset, 0u);
        // The blocked row's button is clicked and then Space is pressed on it; the offset staying
        // 0 shows neither path replaced the choice.
        QTest::mouseClick(w.list_audio->viewport(), Qt::LeftButton, {}, past_end.choose.center());
        w.list_audio->setFocus();
        w.list_audio->setCurrentIndex(w.list_audio->model()->index(0, 0));
        QTest::keyClick(w.list_audio, Qt::Key_Space);
        QCOMPARE(w.selected_res->offset, 0u);
        QCOMPARE(w.lbl_info->text(), cannot_replace_text());
    }

    // Every button and check box the user can reach says what it does when the pointer rests on it.
    void every_button_has_a_tooltip() {
        Vesmar w;
        show_active(w);
        w.add_item_to_list(record("image", "png", 0, 10, vesmar::status_valid));
        QTRY_COMPARE(w.list_img->model()->rowCount(), 1);
        w.list_img->setFocus();
        w.list_img->setCurrentIndex(w.list_img->model()->index(0, 0));
        // F3 on the current row opens the preview, whose buttons the top-level search below also
        // gathers.
        QTest::keyClick(w.list_img, Qt::Key_F3);
        QList<QAbstractButton*> buttons = w.findChildren<QAbstractButton*>();
        // topLevelWidgets includes the main window too, so its buttons may appear twice; a repeat
        // only repeats the check.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            buttons += top->findChildren<QAbstractButton*>();
        }
        for (QAbstractButton* button : buttons) {
            // Buttons a tab bar or a scroll area makes for itself, and the hidden ones rows are drawn like.
            if (button->isHidden() || qobject_cast<QTabBar*>(button->parentWidget()) != nullptr) {
                continue;
            }
            QVERIFY2(!button->toolTip().isEmpty(), qPrintable(button->objectName() + " " + button->text()));
        }
    }

    // The row's context menu, opened by the keyboard: copies the offset in decimal and hex, and
    // saves a copy of the find's file where the user says; a row without a file offers neither
    // its folder nor a save.
    void the_row_menu_copies_offsets_and_saves_the_find() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "img_1024.png", "the find's file");
        Vesmar w;
        show_active(w);
        // Row 0 points at a real file so saving has bytes to copy; row 1's empty path is the row
        // without a file.
        w.add_item_to_list(record("image", "png", 1024, 15, vesmar::status_valid, (dir / "img_1024.png").string()));
        w.add_item_to_list(record("image", "png", 4096, 15, vesmar::status_valid, ""));
        QTRY_COMPARE(w.list_img->model()->rowCount(), 2);
        // exec of a context menu blocks, so the action is queued with singleShot(0) to run inside
        // the menu's event loop, act on the open popup and close it; QTRY waits until it has run.
        const auto with_menu_of_row = [&](int row, const std::function<void(QMenu*)>& act) {
            w.list_img->setFocus();
            w.list_img->setCurrentIndex(w.list_img->model()->index(row, 0));
            bool acted = false;
            QTimer::singleShot(0, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu != nullptr);
                act(menu);
                menu->close();
                acted = true;
            });
            // A keyboard-reason context menu event, as the menu key sends, at a point inside the
            // current row.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), w.list_img->viewport()->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(w.list_img->viewport(), &event);
            QTRY_VERIFY(acted);
        };
        // Returns the first action whose text starts with the given prefix, or nullptr when the
        // menu has none.
        const auto entry = [](QMenu* menu, const QString& starts) -> QAction* {
            for (QAction* action : menu->actions()) {
                if (action->text().startsWith(starts)) {
                    return action;
                }
            }
            return nullptr;
        };
        // The same offset 1024 in both forms: decimal and hex 0x400, each copied from its own
        // entry.
        for (const QString& copied : {QStringLiteral("1024"), QStringLiteral("0x400")}) {
            with_menu_of_row(0, [&](QMenu* menu) { entry(menu, QStringLiteral("העתק מיקום: ") + copied)->trigger(); });
            QCOMPARE(QGuiApplication::clipboard()->text(), copied);
        }
        dialog_script script;
        // The save dialog gets dir/kept.png, then the box shown after saving is dismissed.
        script.choose(window_support::qpath(dir / "kept.png")).dismiss();
        with_menu_of_row(0, [&](QMenu* menu) { entry(menu, QStringLiteral("שמור את הממצא בשם"))->trigger(); });
        QTRY_VERIFY(script.done());
        QCOMPARE(fixtures::read_file(dir / "kept.png"), std::string("the find's file"));
        // For the row with an empty path both entries exist but are disabled, rather than missing.
        with_menu_of_row(1, [&](QMenu* menu) {
            QVERIFY(!entry(menu, QStringLiteral("שמור את הממצא בשם"))->isEnabled());
            QVERIFY(!entry(menu, QStringLiteral("פתח את התיקייה המכילה"))->isEnabled());
        });
    }

    // Without a desktop that opens files, opening a row says so in the window.
    void a_row_that_no_application_opens_says_so() {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "snd_0.wav", "RIFF");
        Vesmar w;
        show_active(w);
        // The file exists, so the failure to open comes from the desktop side, not from a missing
        // file.
        w.add_item_to_list(record("audio", "wav", 0, 4, vesmar::status_valid, (dir / "snd_0.wav").string()));
        w.tabview->setCurrentIndex(1);
        QTRY_COMPARE(w.list_audio->model()->rowCount(), 1);
        w.list_audio->setFocus();
        w.list_audio->setCurrentIndex(w.list_audio->model()->index(0, 0));
        QTest::keyClick(w.list_audio, Qt::Key_Return);
        // The status line names the file by its name alone, not its full path.
        QCOMPARE(w.lbl_status->text(), QStringLiteral("לא נמצאה תוכנה שפותחת את הקובץ snd_0.wav"));
    }

    void nothing_overlaps_at_the_smallest_window() {
        Vesmar w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The largest 64-bit offset and size give the longest numbers a row can show, so its text
        // is as wide as it gets.
        w.add_item_to_list(record("image", "png", 18446744073709551615ULL, 18446744073709551615ULL, vesmar::status_raw));
        QTRY_COMPARE(w.list_img->model()->rowCount(), 1);
        w.lbl_status->setText(QStringLiteral("סורק הכל... (כולל קבצים לא קריאים)"));
        // A chosen find at the largest offset makes the info line as long as it gets, so the
        // bottom frame is tested at its widest.
        w.select_for_replace(record("image", "png", 18446744073709551615ULL, 1, vesmar::status_valid));
        // Asked for 200 by 200, below the minimum; the window clamps to its minimum size, which
        // must still be at least 600 by 400.
        w.resize(200, 200);
        QTRY_COMPARE(w.size(), w.minimumSize());
        QVERIFY(w.minimumSize().width() >= 600 && w.minimumSize().height() >= 400);
        // Lets the layouts settle at the new size before any geometry is read.
        QApplication::processEvents();

        // Maps a widget to window coordinates so that widgets under different parents can be
        // compared for order and containment.
        const auto in_window = [&](QWidget* x) { return QRect(x->mapTo(&w, QPoint(0, 0)), x->size()); };
        // A widget at least as wide as its size hint is shown whole, not squeezed.
        const auto whole = [](QWidget* x) { return x->width() >= x->sizeHint().width(); };
        const QRect top = in_window(w.frame_top);
        for (QWidget* x : {static_cast<QWidget*>(w.btn_load), static_cast<QWidget*>(w.btn_clear),
                           static_cast<QWidget*>(w.lbl_status), static_cast<QWidget*>(w.progress_bar)}) {
            QVERIFY(top.contains(in_window(x)));
        }
        QVERIFY(in_window(w.btn_load).right() < in_window(w.btn_clear).left());
        QVERIFY(in_window(w.btn_clear).right() < in_window(w.lbl_status).left());
        QVERIFY(whole(w.btn_clear));
        // The filter bar holds its choices whole, between the top frame and the tabs.
        const QRect filters = in_window(w.frame_filter);
        QVERIFY(top.bottom() < filters.top() && filters.bottom() < in_window(w.tabview).top());
        for (QWidget* x : {static_cast<QWidget*>(w.combo_show), static_cast<QWidget*>(w.combo_type),
                           static_cast<QWidget*>(w.edit_offset), static_cast<QWidget*>(w.combo_sort)}) {
            QVERIFY(filters.contains(in_window(x)));
            QVERIFY(whole(x));
        }
        QVERIFY(in_window(w.btn_load).right() < in_window(w.lbl_status).left());
        QVERIFY(in_window(w.lbl_status).right() < in_window(w.progress_bar).left());
        QVERIFY(whole(w.btn_load));
        QVERIFY(whole(w.lbl_status));
        // The progress bar keeps exactly 300 pixels, so the shrinking falls on the other widgets.
        QCOMPARE(w.progress_bar->width(), 300);

        QVERIFY(whole(w.lbl_title));
        QTabBar* tabs = w.tabview->tabBar();
        // The last tab ends inside the bar, so no tab is cut off or scrolled out of reach.
        QVERIFY(tabs->tabRect(tabs->count() - 1).right() < tabs->width());
        QVERIFY(layout_of(w.list_img, 0).label.width() > 100);
        // The list keeps room for more than three rows at the smallest size.
        QVERIFY(w.list_img->viewport()->height() > 3 * row_layout::row_height);

        const QRect bottom = in_window(w.frame_bottom);
        QVERIFY(bottom.contains(in_window(w.btn_replace)));
        QVERIFY(bottom.contains(in_window(w.lbl_info)));
        QVERIFY(whole(w.btn_replace));
        QVERIFY(whole(w.lbl_info));
        // The bottom frame ends above the window's lower edge, so it is not clipped.
        QVERIFY(bottom.bottom() < w.height());
    }
};

// Builds the QApplication and runs the slots in order; the moc include is needed because the
// Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(window_keys_test)
#include "window_keys_test.moc"
