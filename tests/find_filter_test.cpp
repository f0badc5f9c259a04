// The filter bar's logic, without the window: which finds pass and in which order they are listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <string>
#include <vector>

#include "find_filter.h"

namespace {

// Builds one record as a scan would list it: only mp3 and wav get type "audio" and every other
// extension gets "image", while decoded picks status_valid over status_raw, which the "stored
// whole" choice reads.
vesmar::resource_record find(std::string ext, std::uint64_t offset, std::uint64_t size, bool decoded,
                             bool chance = false) {
    vesmar::resource_record r;
    // The type is set from ext before the next line moves ext into the record, after which ext
    // could no longer be compared.
    r.type = ext == "mp3" || ext == "wav" ? "audio" : "image";
    r.ext = std::move(ext);
    r.offset = offset;
    r.size = size;
    r.status = decoded ? vesmar::status_valid : vesmar::status_raw;
    r.chance = chance;
    return r;
}

// Offsets 0x1f40 (8000), 0x400 (1024), 1234 (0x4d2), 0xabc (2748), 77 (0x4d), 8001 (0x1f41).
std::vector<vesmar::resource_record> sample_records() {
    // Rows 1 and 4 are the chance finds; rows 1 and 3 share size 50000 and rows 0 and 4 share 300,
    // so sorting by size has ties for offset to break.
    return {
        find("png", 8000, 300, true),         // 0
        find("jpg", 1024, 50000, false, true),  // 1: chance
        find("bmp", 1234, 40, false),         // 2: raw, not chance
        find("wav", 2748, 50000, true),       // 3: a sound
        find("gif", 77, 300, false, true),    // 4: chance
        find("png", 8001, 10, true),          // 5
    };
}

std::vector<find_key> keys_of(const std::vector<vesmar::resource_record>& records) {
    std::vector<find_key> keys;
    for (const vesmar::resource_record& r : records) {
        keys.push_back(key_of(r));
    }
    return keys;
}

TEST(find_filter, lets_through_the_finds_each_choice_names) {
    struct case_ {
        const char* what;
        find_filter filter;
        std::vector<std::uint32_t> rows;
    };
    // Offset text is tried in decimal and in hex unless a hex letter or 0x rules decimal out: "4d"
    // catches 0x4d2 (row 2) and 0x4d (row 4), "800" catches 8000 and 8001 in decimal, and "400"
    // catches only 0x400 (row 1).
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
    // Sort ties fall back to offset: by size, rows 4 and 0 both hold 300 bytes and list as 4
    // (offset 77) then 0 (offset 8000); by type, rows 0 and 5 are both PNG and keep offset order.
    const std::vector<vesmar::resource_record> records = sample_records();
    const std::vector<find_key> keys = keys_of(records);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(filtered_rows(c.filter, keys), c.rows);
        // passes takes no sort order, so for every row it must agree with membership in the
        // expected list, including the sort-only cases, where all six rows are listed.
        for (std::uint32_t i = 0; i < records.size(); ++i) {
            const bool listed = std::find(c.rows.begin(), c.rows.end(), i) != c.rows.end();
            EXPECT_EQ(passes(c.filter, records[i]), listed) << "find " << i;
        }
    }
}

TEST(find_filter, sorts_every_picture_type_before_every_sound_whatever_the_table_order) {
    // TGA's row comes after the sounds' in the table, and still sorts among the pictures.
    const std::vector<vesmar::resource_record> records{find("wav", 0, 10, true), find("gdkp", 1, 10, true),
                                                       find("mp3", 2, 10, true), find("webp", 3, 10, true),
                                                       find("png", 4, 10, true), find("tga", 5, 10, true)};
    // Expected png, webp, gdkp, tga, then mp3 and wav: each picture type ranks before both sounds,
    // whatever order the rows come in.
    EXPECT_EQ(filtered_rows({.sort = find_filter::order::type}, keys_of(records)),
              (std::vector<std::uint32_t>{4, 3, 1, 5, 2, 0}));
    EXPECT_EQ(filtered_rows({.ext = "webp"}, keys_of(records)), (std::vector<std::uint32_t>{3}));
}

TEST(find_filter, matches_a_find_inside_streams_by_its_offset_there_or_one_of_its_streams) {
    // A PNG at 0x40 (64) in a gzip stream at 0x300 (768) inside a zip member at 0x1f40 (8000).
    vesmar::resource_record nested = find("png", 8000, 300, true);
    // The outermost stream comes first: a zip member at 8000 holding a gzip stream at 0x300, in
    // which the PNG lies at inner_offset 0x40.
    nested.streams = {{vesmar::stream_kind::zip, 8000, 5000, "a.bin"}, {vesmar::stream_kind::gzip, 0x300, 900, ""}};
    nested.inner_offset = 0x40;
    struct case_ {
        const char* what;
        find_filter filter;
        bool passes;
    };
    const std::vector<case_> cases{
        {"its offset in the stream, in hex", {.offset_text = "0x40"}, true},
        {"its offset in the stream, in decimal", {.offset_text = "64"}, true},
        {"the outermost stream's offset", {.offset_text = "8000"}, true},
        {"an inner stream's offset", {.offset_text = "0x300"}, true},
        {"digits in none of them", {.offset_text = "0x41"}, false},
        {"a stream's offset, and another type", {.ext = "jpg", .offset_text = "8000"}, false},
        {"a stream's offset, and not stored whole", {.show = find_filter::showing::whole, .offset_text = "768"}, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(passes(c.filter, nested), c.passes);
        // The key holds only 0x40, so filtered_rows runs with the filter that filter_for_streams
        // builds from the find's streams, and it must list the find exactly when passes does.
        EXPECT_EQ(filtered_rows(filter_for_streams(c.filter, nested.streams), keys_of({nested})).size(),
                  c.passes ? 1u : 0u);
    }
    // Sorted by offset, finds inside a stream go by where they lie in it.
    EXPECT_EQ(key_of(nested).offset, 0x40u);
}

TEST(find_filter, filters_only_the_finds_from_the_first_one_asked) {
    const std::vector<find_key> keys = keys_of(sample_records());
    // The third argument is the first row filtered: row 0 is skipped, and the PNG at row 5 keeps
    // its full row number rather than 4.
    EXPECT_EQ(filtered_rows({.ext = "png"}, keys, 1), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(filtered_rows({}, keys, keys.size()), std::vector<std::uint32_t>{});
}

TEST(find_filter, sorts_keys_of_every_width_as_a_comparison_sort_does) {
    // Offsets and sizes whose bytes differ high and low, with ties, against std::stable_sort.
    std::vector<find_key> keys;
    for (std::uint64_t i = 0; i < 2000; ++i) {
        // An odd 64-bit multiplier spreads i's bits over every byte, and the shift by i % 64
        // varies how many remain, so the values span every width.
        const std::uint64_t mixed = (i * 0x9E3779B97F4A7C15ULL) >> (i % 64);
        // Every fifth offset is 7 and two sizes in three are i % 17, giving many ties that only a
        // stable order settles; the reference below stable-sorts row indices, so equal keys keep
        // row order.
        keys.push_back({.offset = mixed % 5 == 0 ? 7 : mixed, .size = i % 3 == 0 ? mixed : i % 17,
                        .type = static_cast<std::uint8_t>(i % 6)});
    }
    const auto by = [&](auto less) {
        std::vector<std::uint32_t> rows(keys.size());
        for (std::uint32_t i = 0; i < rows.size(); ++i) {
            rows[i] = i;
        }
        std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) { return less(keys[a], keys[b]); });
        return rows;
    };
    const auto pair_less = [](auto first) {
        return [first](const find_key& a, const find_key& b) {
            return std::pair(first(a), a.offset) < std::pair(first(b), b.offset);
        };
    };
    EXPECT_EQ(filtered_rows({.sort = find_filter::order::offset}, keys),
              by([](const find_key& a, const find_key& b) { return a.offset < b.offset; }));
    EXPECT_EQ(filtered_rows({.sort = find_filter::order::size}, keys), by(pair_less([](const find_key& f) { return f.size; })));
    EXPECT_EQ(filtered_rows({.sort = find_filter::order::type}, keys), by(pair_less([](const find_key& f) { return f.type; })));

    // As a scan finds them: a pass per type, each in order of offset, offsets shared across passes.
    keys.clear();
    for (std::uint8_t type = 0; type < 6; ++type) {
        for (std::uint64_t offset = type; offset < 3000; offset += 7 + type) {
            // Each pass steps 7 + type from offset type and is rounded down to even, so passes
            // share offsets: type 0 gives 0, 6, 14 and type 1 gives 0, 8, 16, and type 0's offset
            // 0 must stay first.
            keys.push_back({.offset = offset / 2 * 2, .size = 50000, .type = type});
        }
    }
    EXPECT_EQ(filtered_rows({.sort = find_filter::order::offset}, keys),
              by([](const find_key& a, const find_key& b) { return a.offset < b.offset; }));
}

}  // namespace
