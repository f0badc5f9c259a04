/*
 * Checks a text store against a plain std::string that gets the same edits. expect_consistent
 * compares the whole text, each line, the line each byte belongs to, the longest-line bound and
 * the line count. The random-edit and undo tests replay fixed-seed sequences of prepend, insert,
 * erase and replace, and the undo test keeps stacks of earlier reference strings that each undo or
 * redo must bring back. The spilled-block tests build the same text through
 * fixtures::spilled_block and fixtures::block_in_memory and require both to report the same line
 * feeds, lengths and origins. Character counting and origin lookup are checked on small texts
 * whose expected values can be traced by hand.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "line_index.h"
#include "spilled_text.h"
#include "text_store.h"
#include "text_undo.h"

namespace {

// The store must always index its text exactly as splitting the text at every line feed would.
void expect_consistent(const text_store& store, const std::string& reference) {
    ASSERT_EQ(store.text(), reference);
    // line is the index of the line being checked and start is the byte where it begins.
    std::uint64_t line = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = reference.find('\n', start);
        // end is the line's line feed, or the text's size for the last line; so "a\n" has two
        // lines, the second empty.
        const std::size_t end = nl == std::string::npos ? reference.size() : nl;
        // Asserted before line() is called, so a missing line stops the check instead of being
        // read out of range.
        ASSERT_LT(line, store.line_count());
        EXPECT_EQ(store.line(line), reference.substr(start, end - start));
        // Only a lower bound: every line's length must fit under longest_line.
        EXPECT_GE(store.longest_line(), end - start);
        for (std::size_t p = start; p <= end && p < reference.size(); ++p) {
            ASSERT_EQ(store.line_of(p), line) << "position " << p;
        }
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
        ++line;
    }
    // line now indexes the last line, so the count is one more; an empty text has one empty line.
    EXPECT_EQ(store.line_count(), line + 1);
}

TEST(text_store, keeps_its_line_index_through_random_edits) {
    // A fixed seed makes the sequence of edits repeatable, so the step that SCOPED_TRACE reports
    // can be replayed.
    std::mt19937 gen(42);
    // Two of the six characters are line feeds, so the edits make many short and empty lines.
    const std::string alphabet = "ab\n\n\tc";
    const auto random_text = [&](std::size_t max) {
        // The length runs from 0 to max inclusive, so empty inserts are tested too.
        std::string s(gen() % (max + 1), ' ');
        for (char& c : s) {
            c = alphabet[gen() % alphabet.size()];
        }
        return s;
    };
    text_store store;
    std::string reference;
    expect_consistent(store, reference);
    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE(step);
        switch (gen() % 3) {
        case 0: {
            const std::string t = random_text(12);
            store.prepend(t);
            reference.insert(0, t);
            break;
        }
        case 1: {
            // pos may equal the size, which inserts at the very end.
            const std::size_t pos = gen() % (reference.size() + 1);
            const std::string t = random_text(6);
            store.insert(pos, t);
            reference.insert(pos, t);
            break;
        }
        default: {
            const std::size_t from = gen() % (reference.size() + 1);
            // to may run past the text's end, and from may equal to. The reference clamps to with
            // min, so the store's erase must treat a range end past the text as the text's end.
            const std::size_t to = from + gen() % 8;
            store.erase(from, to);
            reference.erase(from, std::min(to, reference.size()) - from);
        }
        }
        expect_consistent(store, reference);
        // Stops at the first failing step, since every later step would also differ from the
        // reference.
        if (testing::Test::HasFailure()) {
            return;
        }
    }
}

}  // namespace

namespace {

// Edits, undos and redos in random order must always leave the text a plain string would hold.
void undo_and_redo_restore_every_state(std::shared_ptr<const text_block> start) {
    std::mt19937 gen(7);
    text_store store;
    store.prepend(std::move(start));
    text_undo undo;
    std::string reference = store.text();
    // done holds the text before each recorded edit or redo, and undone holds the text before each
    // undo; together they form the model that the undo object is checked against.
    std::vector<std::string> done;
    std::vector<std::string> undone;
    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE(step);
        const unsigned what = gen() % 5;
        // When there is nothing to undo or redo, the step falls through to an edit instead.
        if (what == 0 && undo.can_undo()) {
            ASSERT_FALSE(done.empty());
            undo.undo(store);
            undone.push_back(reference);
            reference = done.back();
            done.pop_back();
        } else if (what == 1 && undo.can_redo()) {
            ASSERT_FALSE(undone.empty());
            undo.redo(store);
            done.push_back(reference);
            reference = undone.back();
            undone.pop_back();
        } else {
            const std::size_t from = gen() % (reference.size() + 1);
            // Unlike the first test, to is clamped here, so the recorded range always lies inside
            // the text.
            const std::size_t to = std::min(reference.size(), from + gen() % 6);
            // A prefix of 0 to 5 bytes, which may hold a line feed; a length of 4 keeps only the
            // first byte of the two-byte sequence, so edits can split a multi-byte character.
            const std::string bytes = std::string("x\ny\xd7\x90z").substr(0, gen() % 6);
            // An edit that removes nothing and inserts nothing is skipped and never recorded.
            if (from == to && bytes.empty()) {
                continue;
            }
            auto [removed, inserted] = store.replace(from, to, bytes);
            // With false, each record must undo as exactly one step, because an undo here pops
            // only one earlier string from done.
            undo.record({from, std::move(removed), std::move(inserted), false});
            done.push_back(reference);
            // A new edit drops every redo; if can_redo stayed true, the ASSERT on undone would
            // fail.
            undone.clear();
            reference.replace(from, to - from, bytes);
        }
        expect_consistent(store, reference);
        if (testing::Test::HasFailure()) {
            return;
        }
    }
}

TEST(text_store, undo_and_redo_restore_every_state) {
    // Runs the same history on the block from each maker in fixtures::block_makers.
    for (const fixtures::block_maker& maker : fixtures::block_makers) {
        SCOPED_TRACE(maker.name);
        undo_and_redo_restore_every_state(maker.make("first line\nsecond\n\nlast", {}));
    }
}

TEST(text_store, a_spilled_text_indexes_as_the_same_text_in_memory) {
    std::string text;
    std::vector<std::uint64_t> origins;
    for (int i = 0; i < 3000; ++i) {
        // One origin per line, 40 apart and starting at 7.
        origins.push_back(static_cast<std::uint64_t>(i) * 40 + 7);
        // Lines of 0 to 12 letters; every seventh line also gets a two-byte sequence.
        text += std::string(static_cast<std::size_t>(i % 13), 'a' + i % 26) + (i % 7 == 0 ? "\xd7\x90" : "") + "\n";
    }
    text += std::string(300, 'z');  // the longest line, with no line feed after it
    const auto spilled = fixtures::spilled_block(text, origins);
    // Without all three parts on file, the comparison below would only compare memory with memory.
    ASSERT_TRUE(spilled->sealed_bytes.on_file() && spilled->sealed_newline_marks.on_file() && spilled->sealed_origins.on_file());
    const auto in_memory = fixtures::block_in_memory(text, origins);
    EXPECT_EQ(spilled->longest_line, in_memory->longest_line);
    EXPECT_EQ(spilled->ascii, in_memory->ascii);
    ASSERT_EQ(spilled->newline_count(), in_memory->newline_count());
    for (std::uint64_t i = 0; i < in_memory->newline_count(); ++i) {
        ASSERT_EQ(spilled->newline(i), in_memory->newline(i)) << i;
    }
    text_store store;
    store.prepend(spilled);
    expect_consistent(store, text);
    // The last origin is 2999 * 40 + 7 = 119967.
    EXPECT_EQ(store.largest_origin(), 2999u * 40 + 7);
    // An origin inside a line is the line's origin plus the byte offset: 119967 + 3 = 119970.
    EXPECT_EQ(store.origin(store.line_start(2999) + 3), 2999u * 40 + 10);
    EXPECT_EQ(store.line_at_origin(1234 * 40 + 8), std::optional<std::uint64_t>(1234));
    EXPECT_EQ(store.characters(0, store.size()), text.size() - (3000 / 7 + 1));
}

// A spilled block notes only some line feeds and reads its way to the rest: lines far longer than
// the reach between notes, runs of exactly as many line feeds as lie between notes, and texts that
// start with, end with or have no line feed must all be found where the text has them.
TEST(text_store, a_spilled_block_finds_every_line_feed_between_its_sparse_notes) {
    // Builds one line of x characters per length, each ended by a line feed.
    const auto lines_of = [](std::initializer_list<std::size_t> lengths) {
        std::string text;
        for (const std::size_t length : lengths) {
            text += std::string(length, 'x') + "\n";
        }
        return text;
    };
    std::string short_lines;
    for (int i = 0; i < 10000; ++i) {
        short_lines += std::string(static_cast<std::size_t>(i % 13), 'a') + "\n";
    }
    // The cases size their lines just below, at and above newline_mark_reach, and the run of bare
    // line feeds uses newline_mark_every.
    const std::uint64_t reach = newline_mark_reach;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"short lines", short_lines},
        {"lines about the reach long", lines_of({reach - 2, reach - 1, reach, reach + 1, 0, 3 * reach, 1, 0, 0})},
        {"long lines among short ones",
         short_lines.substr(0, 700) + lines_of({200000}) + short_lines.substr(0, 640) + lines_of({reach}) + "tail"},
        {"line feeds only", std::string(3 * newline_mark_every + 1, '\n')},
        {"starts with a line feed", "\n" + short_lines.substr(0, 1000)},
        {"no line feed", "just one line"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spilled = fixtures::spilled_block(c.text);
        const auto in_memory = fixtures::block_in_memory(c.text);
        ASSERT_EQ(spilled->newline_count(), in_memory->newline_count());
        // Both ends of the text are always probed.
        std::vector<std::uint64_t> positions = {0, c.text.size()};
        for (std::uint64_t i = 0; i < in_memory->newline_count(); ++i) {
            ASSERT_EQ(spilled->newline(i), in_memory->newline(i)) << "line feed " << i;
            for (const std::uint64_t near : {in_memory->newline(i), in_memory->newline(i) + 1}) {
                positions.push_back(near);
                // Probes each line feed, the byte after it and the byte before each of those; the
                // guard avoids wrapping below 0 when the text starts with a line feed.
                positions.push_back(near == 0 ? 0 : near - 1);
            }
        }
        // Also samples positions inside long lines, far from any line feed.
        for (std::uint64_t pos = 0; pos < c.text.size(); pos += 1009) {
            positions.push_back(pos);
        }
        for (const std::uint64_t pos : positions) {
            ASSERT_EQ(spilled->newlines_before(pos), in_memory->newlines_before(pos)) << "position " << pos;
        }
    }
}

TEST(text_store, typed_characters_undo_as_one_step_and_scan_text_keeps_undo_in_place) {
    text_store store;
    store.prepend(std::string("abc\n"));
    text_undo undo;
    for (const char* c : {"x", "y", "z"}) {
        const std::uint64_t at = store.line_end(0);
        auto [removed, inserted] = store.replace(at, at, c);
        // With true, the three typed records merge, so one undo removes "xyz" and leaves nothing
        // more to undo.
        undo.record({at, std::move(removed), std::move(inserted), true});
    }
    EXPECT_EQ(store.text(), "abcxyz\n");
    store.prepend(std::string("scan\n"));  // a later scan's text, above the edit
    // The prepended "scan\n" is 5 bytes, so the recorded edit moves from byte 3 to byte 8; the
    // undo needs the shifted position to remove the right bytes.
    undo.shift(5);
    undo.undo(store);
    EXPECT_EQ(store.text(), "scan\nabc\n");
    EXPECT_FALSE(undo.can_undo());
    undo.redo(store);
    EXPECT_EQ(store.text(), "scan\nabcxyz\n");
}

// Columns count characters, so a UTF-8 sequence is one step and the ASCII pieces cost nothing.
TEST(text_store, counts_and_advances_by_characters) {
    text_store store;
    store.prepend(std::string("ab\xd7\x90\xd7\x91" "cd\n"));
    // Byte 2 lies between "ab" and the first sequence, so the new sequence comes first.
    store.insert(2, "\xd7\x92");
    const std::string text = store.text();
    ASSERT_EQ(text, "ab\xd7\x92\xd7\x90\xd7\x91" "cd\n");
    // Bytes 0 to 8 hold a, b and three two-byte sequences, which makes 5 characters; the whole
    // line adds c and d for 7.
    EXPECT_EQ(store.characters(0, 8), 5u);
    EXPECT_EQ(store.characters(0, store.line_end(0)), 7u);
    // advance moves a given number of characters from a start byte: 3 characters from byte 0 are
    // a, b and the sequence at bytes 2 to 3, ending at byte 4.
    EXPECT_EQ(store.advance(0, 3, store.line_end(0)), 4u);
    EXPECT_EQ(store.advance(0, 5, store.line_end(0)), 8u);
    // The limit caps advance, so asking for more characters than the line holds stops at its end,
    // byte 10.
    EXPECT_EQ(store.advance(0, 100, store.line_end(0)), store.line_end(0));
}

void knows_the_image_offset_of_each_line_through_edits(std::shared_ptr<const text_block> block) {
    text_store store;
    store.prepend(std::move(block));
    // The origins 100, 200 and 300 belong to the lines "first", "second" and "third".
    EXPECT_EQ(store.origin(store.line_start(1)), 200u);
    EXPECT_EQ(store.origin(store.line_start(3)), no_origin) << "the empty line after the last line feed";
    store.erase(store.line_start(1), store.line_start(1) + 2);  // "cond": its first byte sits 2 further in
    // Erasing "se" leaves the line starting at the byte with origin 200 + 2.
    EXPECT_EQ(store.origin(store.line_start(1)), 202u);
    store.insert(0, "typed\n");
    // Typed text has no origin, and the lines below keep theirs.
    EXPECT_EQ(store.origin(store.line_start(0)), no_origin);
    EXPECT_EQ(store.origin(store.line_start(1)), 100u);
    EXPECT_EQ(store.line_at_origin(301), std::optional<std::uint64_t>(3));
    EXPECT_EQ(store.line_at_origin(250), std::optional<std::uint64_t>(2)) << "the nearest line before";
    // An origin before every line's origin finds no line.
    EXPECT_EQ(store.line_at_origin(50), std::nullopt);
    EXPECT_EQ(store.largest_origin(), 300u);
}

TEST(text_store, knows_the_image_offset_of_each_line_through_edits) {
    for (const fixtures::block_maker& maker : fixtures::block_makers) {
        SCOPED_TRACE(maker.name);
        knows_the_image_offset_of_each_line_through_edits(maker.make("first\nsecond\nthird\n", {100, 200, 300}));
    }
}

}  // namespace
