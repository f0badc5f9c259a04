// The strings tab through the real window: search as the user types, the offsets gutter, going to
// a line or an offset, undo, and saving the text.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>

#include "appearance.h"
#include "fixtures.h"
#include "search_bar.h"
#include "spilled_text.h"
#include "strings_panel.h"
#include "text_view.h"
#include "vesmar.h"
#include "window_support.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;
using window_support::dialog_script;

namespace {

QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

strings_panel* panel_of(Vesmar& w) { return w.tab_text->findChild<strings_panel*>(); }

std::pair<std::uint64_t, std::uint64_t> span(std::uint64_t from, std::uint64_t to) { return {from, to}; }

// Shows the window on its strings tab, active, so that its shortcuts work; again after a dialog,
// since the headless platform does not give the activation back.
void show_strings_tab(Vesmar& w) {
    w.show();
    w.tabview->setCurrentIndex(2);
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.textbox->setFocus();
}

void answer_input(dialog_script& script, const QString& text) {
    script.then_file([text](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        QVERIFY2(dialog != nullptr, "expected an input dialog");
        dialog->setTextValue(text);
        dialog->accept();
    });
}

// A scan's text may come in memory or spilled to file; the tab works the same on either.
void text_kinds() {
    QTest::addColumn<int>("kind");
    for (int k = 0; k < 2; ++k) {
        QTest::newRow(fixtures::block_makers[k].name) << k;
    }
}

}  // namespace

class strings_tab_test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { apply_dark_appearance(*qApp); }
    // Search options are remembered between windows: each test starts from the defaults.
    void init() { forget_settings(); }

    void search_runs_as_the_user_types_and_steps_through_the_hits_data() { text_kinds(); }
    void search_runs_as_the_user_types_and_steps_through_the_hits() {
        QFETCH(int, kind);
        Vesmar w;
        show_strings_tab(w);
        w.textbox->insert_block(fixtures::block_makers[kind].make("alpha beta\nGamma alpha\nno match\n", {}));
        search_bar* bar = panel_of(w)->bar();
        QVERIFY(!bar->isVisible());
        QTest::keySequence(w.textbox, QKeySequence::Find);
        QVERIFY(bar->isVisible());
        QVERIFY(bar->field->hasFocus());

        QTest::keyClicks(bar->field, "alpha");
        QTRY_COMPARE(bar->lbl_count->text(), QStringLiteral("2 תוצאות"));
        QCOMPARE(w.textbox->hits().size(), 2u);
        // Every hit on screen is marked: the foot of its first cell, below the letters, is coloured.
        const QFontMetrics metrics(w.textbox->font());
        const QPoint on_hit(metrics.horizontalAdvance('M') / 2, metrics.height() - 1);
        const QPoint off_hit(metrics.horizontalAdvance('M') * 7, metrics.height() - 1);
        const QImage shown = w.textbox->viewport()->grab().toImage();
        QVERIFY(shown.pixelColor(on_hit) != shown.pixelColor(off_hit));
        const QPoint second_hit(metrics.horizontalAdvance('M') * 6 + on_hit.x(), metrics.height() * 2 - 1);
        QCOMPARE(shown.pixelColor(second_hit), shown.pixelColor(on_hit));
        QTest::keyClick(bar->field, Qt::Key_Return);
        QCOMPARE(w.textbox->selection(), span(0, 5));
        QTest::keyClick(bar->field, Qt::Key_Return);
        QCOMPARE(w.textbox->selection(), span(17, 22));
        QCOMPARE(bar->lbl_count->text(), QStringLiteral("2 מתוך 2"));
        QTest::keyClick(w.textbox, Qt::Key_F3);
        QCOMPARE(w.textbox->selection(), span(0, 5));  // next wraps round to the first
        QTest::keyClick(w.textbox, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(w.textbox->selection(), span(17, 22));

        bar->check_regex->setChecked(true);
        bar->field->setText(QStringLiteral("(a"));
        QVERIFY2(bar->lbl_count->text().startsWith(QStringLiteral("ביטוי שגוי: ")), qPrintable(bar->lbl_count->text()));
        QVERIFY(w.textbox->hits().empty());
        bar->field->setText(QStringLiteral("^[a-z]+"));
        QTRY_COMPARE(bar->lbl_count->text(), QStringLiteral("3 תוצאות"));
        bar->check_case->setChecked(true);
        QTRY_COMPARE(bar->lbl_count->text(), QStringLiteral("2 תוצאות"));
        {
            // The next window's search starts with the options left here.
            Vesmar next;
            QVERIFY(panel_of(next)->bar()->check_regex->isChecked());
            QVERIFY(panel_of(next)->bar()->check_case->isChecked());
        }
        bar->field->setText(QStringLiteral("zzz"));
        QTRY_COMPARE(bar->lbl_count->text(), QStringLiteral("אין תוצאות"));

        // An edit makes the old hits stale; the search runs again over the new text.
        bar->field->setText(QStringLiteral("beta"));
        QTRY_COMPARE(w.textbox->hits().size(), 1u);
        w.textbox->select(0, 0);
        w.textbox->setFocus();
        QTest::keyClicks(w.textbox, "beta ");
        QTRY_COMPARE(w.textbox->hits().size(), 2u);

        QTest::keyClick(bar->field, Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QVERIFY(w.textbox->hits().empty());
    }

    void offsets_show_where_each_line_sits_and_ctrl_g_goes_there() {
        fixtures::temp_dir dir;
        const std::string image = plain_filler(100) + "first" + plain_filler(37) + "second\nline" + plain_filler(5);
        fixtures::write_file(dir / "image.bin", image);
        Vesmar w;
        show_strings_tab(w);
        dialog_script script;
        script.choose(qpath(dir / "image.bin")).dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        show_strings_tab(w);  // back from the completion box
        const text_store& store = w.textbox->store();
        // Under a line naming the image, which came from no image and so shows no offset.
        const std::string heading = "═══ image.bin ═══\n";
        QCOMPARE(store.text(), heading + "first\nsecond\nline\n");
        QCOMPARE(store.origin(store.line_start(0)), no_origin);
        QCOMPARE(store.origin(store.line_start(1)), 100u);
        QCOMPARE(store.origin(store.line_start(2)), 142u);
        QCOMPARE(store.origin(store.line_start(3)), 149u);

        strings_panel* panel = panel_of(w);
        w.textbox->setFocus();
        const int text_left = w.textbox->viewport()->x();
        QTest::keyClick(w.textbox, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(w.textbox->offsets_shown());
        QVERIFY(panel->btn_offsets->isChecked());
        QVERIFY2(w.textbox->viewport()->x() > text_left, "the gutter sits beside the text, not in it");

        // The gutter is not part of the text: a copy of everything is the text alone.
        QTest::keySequence(w.textbox, QKeySequence::SelectAll);
        QTest::keySequence(w.textbox, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(heading) + QStringLiteral("first\nsecond\nline\n"));

        answer_input(script, QStringLiteral("0x96"));  // 150, the "i" of "line"
        show_strings_tab(w);
        QTest::keyClick(w.textbox, Qt::Key_G, Qt::ControlModifier);
        QTRY_VERIFY(script.done());
        QCOMPARE(w.textbox->selection(), span(heading.size() + 14, heading.size() + 14));
        answer_input(script, QStringLiteral("3"));
        show_strings_tab(w);
        QTest::keyClick(w.textbox, Qt::Key_G, Qt::ControlModifier);
        QTRY_VERIFY(script.done());
        QCOMPARE(w.textbox->selection(), span(heading.size() + 6, heading.size() + 6));
        answer_input(script, QStringLiteral("0x10"));
        script.dismiss();
        show_strings_tab(w);
        QTest::keyClick(w.textbox, Qt::Key_G, Qt::ControlModifier);
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxes.back().title, QStringLiteral("שגיאה"));

        show_strings_tab(w);
        QTest::keyClick(w.textbox, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!w.textbox->offsets_shown());
        QCOMPARE(w.textbox->viewport()->x(), text_left);
    }

    void the_strings_rule_reads_the_text_again_and_rules_the_next_scans() {
        fixtures::temp_dir dir;
        const std::string image = plain_filler(10) + "/usr/local/share/x.txt" + plain_filler(7) + "key=value" + plain_filler(3);
        fixtures::write_file(dir / "image.bin", image);
        // Each image's text comes under a heading line of its own.
        const std::string heading = "═══ image.bin ═══\n";
        const std::string words = heading + "local\nshare\nx.txt\nvalue\n";
        const std::string strings = heading + "/usr/local/share/x.txt\nkey=value\n";
        Vesmar w;
        strings_panel* panel = panel_of(w);
        QVERIFY(!panel->btn_strings_rule->isChecked());
        QVERIFY(panel->btn_strings_rule->toolTip().contains(QStringLiteral("strings -a -n 4")));
        show_strings_tab(w);
        // Switched with nothing loaded, the rule waits for the next scan.
        QTest::mouseClick(panel->btn_strings_rule, Qt::LeftButton);
        QTest::mouseClick(panel->btn_strings_rule, Qt::LeftButton);
        dialog_script script;
        script.choose(qpath(dir / "image.bin")).dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        const text_store& store = w.textbox->store();
        QTRY_COMPARE(store.text(), words);

        // Switching reads the loaded image's text again by the new rule, on top of what was there.
        show_strings_tab(w);
        QTest::mouseClick(panel->btn_strings_rule, Qt::LeftButton);
        QVERIFY(panel->btn_strings_rule->isChecked());
        QTRY_COMPARE(store.text(), strings + words);
        QCOMPARE(store.origin(store.line_start(1)), 10u);
        QCOMPARE(store.origin(store.line_start(2)), 39u);

        // The next scan harvests by it too.
        script.choose(qpath(dir / "image.bin")).dismiss();
        QTest::mouseClick(w.btn_load, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        QTRY_COMPARE(store.text(), strings + strings + words);
    }

    void undo_and_save_as_write_the_text_as_edited_data() { text_kinds(); }
    void undo_and_save_as_write_the_text_as_edited() {
        QFETCH(int, kind);
        fixtures::temp_dir dir;
        Vesmar w;
        show_strings_tab(w);
        w.textbox->insert_block(fixtures::block_makers[kind].make("one\ntwo\nthree four five\n", {}));
        QTest::keyClicks(w.textbox, "new ");
        QTest::keyClick(w.textbox, Qt::Key_Down);
        QTest::keyClick(w.textbox, Qt::Key_Home);
        QTest::keyClick(w.textbox, Qt::Key_Delete);
        QCOMPARE(w.textbox->toPlainText(), QStringLiteral("new one\nwo\nthree four five\n"));
        QTest::keyClick(w.textbox, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.textbox->toPlainText(), QStringLiteral("new one\ntwo\nthree four five\n"));
        QTest::keyClick(w.textbox, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.textbox->toPlainText(), QStringLiteral("one\ntwo\nthree four five\n"));  // typed characters are one step
        QTest::keyClick(w.textbox, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(w.textbox->toPlainText(), QStringLiteral("new one\ntwo\nthree four five\n"));

        dialog_script script;
        script.choose(qpath(dir / "strings.txt")).dismiss();
        QTest::mouseClick(panel_of(w)->btn_save_as, Qt::LeftButton);
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxes.at(0).text, QStringLiteral("הטקסט נשמר!"));
        QCOMPARE(fixtures::read_file(dir / "strings.txt"), std::string("new one\ntwo\nthree four five\n"));

        script.choose(qpath(dir / "missing-folder" / "strings.txt")).dismiss();
        show_strings_tab(w);
        QTest::keyClick(w.textbox, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(script.done());
        QCOMPARE(script.boxes.at(1).title, QStringLiteral("שגיאה"));
        QVERIFY(!fs::exists(dir / "missing-folder"));
    }
};

QTEST_MAIN(strings_tab_test)
#include "strings_tab_test.moc"
