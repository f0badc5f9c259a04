/*
 * Checks that find_all over a text_store's pieces finds literal and regex matches with or without
 * case and reports each hit's position and length. It also checks that every match stays inside
 * one line even when the line spans pieces, that bad regexes are refused with a reason, and that
 * the search stops when cancelled. search builds a text_pattern and runs find_all with a cancel
 * flag that stays false. positions keeps only the offsets so whole lists of hits compare at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "spilled_text.h"
#include "text_search.h"
#include "text_store.h"

namespace {

// Expected hits for one pattern. The length is checked against every hit, so a case with no hits
// passes whatever length it holds.
struct search_case {
    const char* name;
    std::string pattern;
    bool regex;
    bool match_case;
    std::vector<std::uint64_t> hits;  // positions
    std::uint64_t length;             // of every hit
};

// Lines at 0, 4, 8, 12 and 15; the last holds "Abc" and then "abc" at 18.
const std::string text = "abc\nABC\nAbc\nxy\nAbcabc\n";

std::vector<search_hit> search(const text_store& store, const std::string& pattern, bool regex, bool match_case) {
    const text_pattern p(pattern, regex, match_case);
    const std::atomic<bool> cancelled{false};
    return find_all(store.pieces(), p, cancelled);
}

std::vector<std::uint64_t> positions(const std::vector<search_hit>& hits) {
    std::vector<std::uint64_t> out;
    for (const search_hit& h : hits) {
        out.push_back(h.pos);
    }
    return out;
}

TEST(text_search, finds_every_match_within_lines) {
    // Traced on the text above, 'abc' with case hits 0 and 18, and without case adds 4, 8 and 15.
    // '[aA]b[cC]$' skips 4 because 'ABC' has a capital B, and skips 15 because 'Abc' there is
    // followed by 'abc' and not by the line's end.
    const search_case cases[] = {
        {"literal matching case", "abc", false, true, {0, 18}, 3},
        {"literal ignoring case", "abc", false, false, {0, 4, 8, 15, 18}, 3},
        {"a regex special character taken literally", ".", false, true, {}, 1},
        {"regex", "[aA]b[cC]$", true, true, {0, 8, 18}, 3},
        {"regex ignoring case, anchored at each line's start", "^abc", true, false, {0, 4, 8, 15}, 3},
        {"no hit spans a line break", "c\\nA", true, true, {}, 3},
        {"whitespace never matches a line feed", "c\\sA", true, true, {}, 3},
        {"zero hits", "nothing", false, true, {}, 7},
        {"a pattern that matches empty text marks nothing empty", "z*", true, true, {}, 0},
    };
    // Each block maker in fixtures gives the store the same text, and every case must hold for
    // each of them.
    for (const fixtures::block_maker& maker : fixtures::block_makers) {
        SCOPED_TRACE(maker.name);
        text_store store;
        store.prepend(maker.make(text, {}));
        for (const search_case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::vector<search_hit> hits = search(store, c.pattern, c.regex, c.match_case);
            EXPECT_EQ(positions(hits), c.hits);
            for (const search_hit& h : hits) {
                EXPECT_EQ(h.length, c.length);
            }
        }
    }
}

TEST(text_search, finds_matches_in_lines_that_run_across_pieces) {
    for (const fixtures::block_maker& maker : fixtures::block_makers) {
        SCOPED_TRACE(maker.name);
        text_store store;
        store.prepend(maker.make("hello world\nsecond line\n", {}));
        store.insert(5, ",");  // splits the first line over three pieces
        store.insert(store.size(), "third world");
        ASSERT_EQ(store.text(), "hello, world\nsecond line\nthird world");
        EXPECT_EQ(positions(search(store, "o, w", false, true)), (std::vector<std::uint64_t>{4}));
        // 'world$' hits 7 in the first line and 31 in the last, which has no line feed after it.
        // '^s' hits 13, since the comma moved the second line's start from 12 to 13.
        EXPECT_EQ(positions(search(store, "world$", true, true)), (std::vector<std::uint64_t>{7, 31}));
        EXPECT_EQ(positions(search(store, "^s", true, true)), (std::vector<std::uint64_t>{13}));
    }
}

TEST(text_search, a_refused_pattern_gives_its_reason_and_no_hits) {
    // Each of these regexes is refused. Its reason may not contain '(?m)', though none of the
    // patterns holds it.
    for (const char* bad : {"(", "a{2,1}", "[z-a]", "(?<=a)b", "(a)\\1"}) {
        SCOPED_TRACE(bad);
        const text_pattern p(bad, true, true);
        EXPECT_FALSE(p.error().empty());
        EXPECT_EQ(p.error().find("(?m)"), std::string::npos) << p.error();
        text_store store;
        store.prepend(std::string("(abc\n"));
        const std::atomic<bool> cancelled{false};
        EXPECT_TRUE(find_all(store.pieces(), p, cancelled).empty());
    }
    EXPECT_TRUE(text_pattern("(", false, true).error().empty()) << "a literal is never refused";
}

TEST(text_search, stops_when_cancelled) {
    text_store store;
    std::string big;
    for (int i = 0; i < 200000; ++i) {
        big += "line with a hit\n";
    }
    store.prepend(std::move(big));
    const text_pattern p("hit", false, true);
    // The flag is set before the search starts. Getting fewer than all 200000 hits shows find_all
    // read it, without fixing how many hits come back before it stops.
    const std::atomic<bool> cancelled{true};
    EXPECT_LT(find_all(store.pieces(), p, cancelled).size(), 200000u);
}

}  // namespace
