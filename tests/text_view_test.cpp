#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include "spilled_text.h"
#include "text_search.h"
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

// Everything the user sees and does on a text spilled to file, painting, the offsets, going to a
// line or an offset, hits, selecting, copying, typing, undo and redo, comes out as on the same
// text in memory, to the pixel.
// The image's text keeps one whole cell per byte, in byte order, in a right-to-left window too: a
// full stop that starts a line stays at its left, a control byte, drawn as its control picture,
// takes one cell like any other, and the fortieth letter of a run is still on the grid however
// wide the font's letters really are. Each case's cell must look exactly as the same character
// drawn alone at the start of a line.
TEST(text_view, draws_each_byte_in_its_own_cell_in_byte_order_in_a_right_to_left_window) {
    const auto cell = [](const std::string& text, int column) {
        text_view view;
        view.setLayoutDirection(Qt::RightToLeft);
        QFont courier("Courier");  // the window's font
        courier.setPixelSize(12);
        view.setFont(courier);
        view.resize(300, 100);
        view.insert_at_start(text);
        view.select(text.size(), text.size());  // the caret after the line, out of every cell compared
        view.show();
        QApplication::processEvents();
        const QImage shot = view.viewport()->grab().toImage();
        return shot.copy(column * view.cell_width(), 0, view.cell_width(), view.line_height());
    };
    // Spaces between the characters keep a neighbour's edge pixels out of the cell compared.
    const struct {
        const char* text;
        int column;
        const char* alone;
    } cases[] = {
        {". 9 e", 0, "."},     {". 9 e", 2, "9"}, {". 9 e", 4, "e"}, {"\r I -", 0, "\r"}, {"\r I -", 2, "I"},
        {"\r I -", 4, "-"}, {"M M M M M M M M M M M M M M M M M M M M Z", 40, "Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + ", column " + std::to_string(c.column));
        EXPECT_TRUE(cell(c.text, c.column) == cell(c.alone, 0));
    }
}

TEST(text_view, a_spilled_text_shows_and_edits_as_the_same_text_in_memory) {
    std::string text;
    std::vector<std::uint64_t> origins;
    for (int i = 0; i < 500; ++i) {
        origins.push_back(0x1000 + static_cast<std::uint64_t>(i) * 64);
        text += "line " + std::to_string(i) + (i % 5 == 0 ? " \xd7\x90\xd7\x91\t." : "") + "\n";
    }
    text_view views[2];
    for (std::size_t v = 0; v < 2; ++v) {
        views[v].resize(400, 300);
        views[v].set_offsets_shown(true);
        views[v].insert_block(fixtures::block_makers[v].make(text, origins));
        views[v].show();
    }
    ASSERT_TRUE(views[1].store().pieces().front().block->sealed_bytes.on_file());
    const auto on_both = [&](const std::function<void(text_view&)>& act) {
        for (text_view& view : views) {
            act(view);
        }
    };
    const auto expect_same = [&](const char* step) {
        SCOPED_TRACE(step);
        QApplication::processEvents();
        EXPECT_EQ(views[0].store().text(), views[1].store().text());
        EXPECT_EQ(views[0].selection(), views[1].selection());
        EXPECT_EQ(views[0].top_line(), views[1].top_line());
        EXPECT_TRUE(views[0].grab().toImage() == views[1].grab().toImage());
    };
    expect_same("shown");
    on_both([](text_view& view) { EXPECT_TRUE(view.go_to_offset(0x1000 + 250 * 64 + 3)); });
    EXPECT_EQ(views[1].selection().first, views[1].store().line_start(250) + 3);
    expect_same("gone to an offset");
    on_both([](text_view& view) { view.go_to_line(400); });
    expect_same("gone to a line");
    on_both([](text_view& view) {
        const std::atomic<bool> cancelled{false};
        view.set_hits(std::make_shared<const std::vector<search_hit>>(
            find_all(view.store().pieces(), text_pattern("line 3", false, true), cancelled)));
    });
    EXPECT_EQ(views[1].hits().size(), 111u);
    expect_same("hits marked");
    on_both([](text_view& view) {
        view.select(view.store().line_start(396), view.store().line_start(399) + 2);
        view.copy();
    });
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("line 396\nline 397\nline 398\nli"));
    expect_same("selected and copied");
    on_both([](text_view& view) {
        QTest::keyClicks(&view, "typed");
        QTest::keyClick(&view, Qt::Key_Return);
        QTest::keyClick(&view, Qt::Key_PageDown, Qt::ShiftModifier);
        view.paste();
    });
    expect_same("typed and pasted");
    on_both([](text_view& view) { QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier); });
    expect_same("undone");
    on_both([](text_view& view) { QTest::keyClick(&view, Qt::Key_Y, Qt::ControlModifier); });
    expect_same("redone");
    on_both([](text_view& view) {
        view.select_all();
        view.cut();
        view.undo();
    });
    EXPECT_EQ(views[1].store().text(), views[0].store().text());
    expect_same("cut all and undone");
}

}  // namespace
