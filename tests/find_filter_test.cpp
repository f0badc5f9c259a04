// The filter bar's logic, without the window: which finds pass and in which order they are listed.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "find_filter.h"

namespace {

vesmar::resource_record find(std::string ext, std::uint64_t offset, std::uint64_t size, bool decoded,
                             bool chance = false) {
    vesmar::resource_record r;
    r.type = ext == "mp3" || ext == "wav" ? "audio" : "image";
    r.ext = std::move(ext);
    r.offset = offset;
    r.size = size;
    r.status = decoded ? vesmar::status_valid : vesmar::status_raw;
    r.chance = chance;
    return r;
}

// Offsets 0x1f40 (8000), 0x400 (1024), 1234 (0x4d2), 0xabc (2748), 77 (0x4d), 8001 (0x1f41).
std::deque<vesmar::resource_record> sample_finds() {
    return {
        find("png", 8000, 300, true),         // 0
        find("jpg", 1024, 50000, false, true),  // 1: chance
        find("bmp", 1234, 40, false),         // 2: raw, not chance
        find("wav", 2748, 50000, true),       // 3: a sound
        find("gif", 77, 300, false, true),    // 4: chance
        find("png", 8001, 10, true),          // 5
    };
}

TEST(find_filter, lets_through_the_finds_each_choice_names) {
    struct case_ {
        const char* what;
        find_filter filter;
        std::vector<std::uint32_t> rows;
    };
    const std::vector<case_> cases{
        {"everything", {}, {0, 1, 2, 3, 4, 5}},
        {"stored whole: decoded pictures and sounds", {.show = find_filter::showing::whole}, {0, 3, 5}},
        {"no chance finds", {.show = find_filter::showing::no_chance}, {0, 2, 3, 5}},
        {"one type", {.ext = "png"}, {0, 5}},
        {"a type with no finds", {.ext = "mp3"}, {}},
        {"a hex letter reads the digits as hex", {.offset_text = "4d"}, {2, 4}},
        {"digits in decimal or in hex", {.offset_text = "400"}, {1}},
        {"digits found in decimal", {.offset_text = "800"}, {0, 5}},
        {"hex only with 0x", {.offset_text = "0x1f4"}, {0, 5}},
        {"0x with upper case hex", {.offset_text = "0XABC"}, {3}},
        {"hex letters without 0x", {.offset_text = "abc"}, {3}},
        {"spaces around the digits", {.offset_text = " 1234 "}, {2}},
        {"no digit of an offset", {.offset_text = "z9"}, {}},
        {"type and offset together", {.ext = "png", .offset_text = "8001"}, {5}},
        {"sorted by offset", {.sort = find_filter::order::offset}, {4, 1, 2, 3, 0, 5}},
        {"sorted by size, then offset", {.sort = find_filter::order::size}, {5, 2, 4, 0, 1, 3}},
        {"sorted by type, pictures before sounds", {.sort = find_filter::order::type}, {0, 5, 1, 4, 2, 3}},
        {"filtered, then sorted", {.show = find_filter::showing::no_chance, .sort = find_filter::order::offset},
         {2, 3, 0, 5}},
    };
    const std::deque<vesmar::resource_record> finds = sample_finds();
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(filtered_rows(c.filter, finds), c.rows);
        for (std::uint32_t i = 0; i < finds.size(); ++i) {
            const bool listed = std::find(c.rows.begin(), c.rows.end(), i) != c.rows.end();
            EXPECT_EQ(passes(c.filter, finds[i]), listed) << "find " << i;
        }
    }
}

TEST(find_filter, filters_only_the_finds_from_the_first_one_asked) {
    const std::deque<vesmar::resource_record> finds = sample_finds();
    EXPECT_EQ(filtered_rows({.ext = "png"}, finds, 1), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(filtered_rows({}, finds, finds.size()), std::vector<std::uint32_t>{});
}

}  // namespace
