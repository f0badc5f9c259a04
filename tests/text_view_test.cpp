#include <gtest/gtest.h>

#include <string>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include "text_view.h"

namespace {

constexpr std::uint64_t giant = 100'000'000;

// Every step on a line longer than any pixel range: moves, selections, clicks after scrolling far
// right, typing, undo; under the sanitizers any overflow of the view's arithmetic aborts here.
TEST(text_view, works_on_a_single_line_of_100_mb) {
    text_view view;
    view.resize(500, 300);
    view.show();
    view.insert_at_start(std::string(giant, 'a'));
    view.setFocus();
    QApplication::processEvents();

    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(view.selection(), std::make_pair(giant, giant));
    EXPECT_GT(view.horizontalScrollBar()->value(), 0) << "End scrolls the caret into view";
    EXPECT_FALSE(view.grab().isNull());

    QTest::keyClick(&view, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(view.selection(), std::make_pair(std::uint64_t{0}, giant));
    QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(100, 5));
    const std::uint64_t clicked = view.selection().first;
    EXPECT_GT(clicked, giant - 1000);
    EXPECT_LE(clicked, giant);
    EXPECT_FALSE(view.grab().isNull());

    QTest::keySequence(&view, QKeySequence::SelectAll);
    QTest::keyClicks(&view, "xy");
    EXPECT_EQ(view.store().text(), "xy");
    QTest::keySequence(&view, QKeySequence::Undo);
    EXPECT_EQ(view.store().size(), giant);
    EXPECT_EQ(view.store().line_count(), 1u);
    EXPECT_EQ(view.selection(), std::make_pair(std::uint64_t{0}, giant)) << "the restored text comes back selected";

    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClicks(&view, "b");
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(view.selected_text(), QStringLiteral("b"));
    QTest::keyClick(&view, Qt::Key_Y, Qt::ControlModifier);  // nothing to redo after a new edit
    EXPECT_EQ(view.store().size(), giant + 1);
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.store().size(), giant + 1);
    EXPECT_EQ(view.store().at(giant), 'b');
    EXPECT_FALSE(view.grab().isNull());
}

TEST(text_view, copies_without_making_the_text_twice_and_pastes_it_back) {
    text_view view;
    view.insert_at_start("one\ntwo\n");
    view.select_all();
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("one\ntwo\n"));
    view.select(0, 3);
    view.paste();
    EXPECT_EQ(view.store().text(), "one\ntwo\n\ntwo\n");
    view.undo();
    EXPECT_EQ(view.store().text(), "one\ntwo\n");
}

}  // namespace
