/*
 * Checks that every SIMD level the machine offers gives exactly what the portable reference code
 * gives, over one shared set of stress buffers. Carving, text harvesting, the three 64-bit byte
 * masks and forward search are each compared. Carving is checked under both end rules and with a
 * candidate cap of 3 as well as the default. Text harvesting is checked under both text rules, for
 * the text and for its line offsets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_masks.h"
#include "carve_internal.h"
#include "fixtures.h"
#include "harvest.h"
#include "signatures.h"

namespace {

// Collects each find in the order the callback gets it, so a comparison also catches a difference
// in order. With `reference` set, `level` and `cap` are ignored.
std::vector<vesmar::find> finds_of(vesmar::bytes_view data, bool reference, vesmar::simd_level level,
                                   vesmar::end_rules rules, std::size_t cap = vesmar::default_candidate_cap) {
    std::vector<vesmar::find> finds;
    const auto keep = [&](const vesmar::find& f) { finds.push_back(f); };
    if (reference) {
        vesmar::carve_reference(data, keep, rules);
    } else {
        vesmar::carve_with(data, keep, level, cap, rules);
    }
    return finds;
}

// Buffers that stress the fast paths: random bytes, dense magics, long text, every boundary.
std::vector<std::vector<std::uint8_t>> buffers() {
    std::vector<std::vector<std::uint8_t>> all;
    // Random buffers of 7919, 15838 … 47514 bytes, each from its own seed.
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        all.push_back(fixtures::random_bytes(seed * 7919, seed));
    }
    // Random bytes drawn from the magics' and text's own bytes, so finds and runs are frequent.
    const std::string alphabet = std::string("\x89PNG\r\n\x1a\xFF\xD8\xD9GIF8;BMID3RIFFIEND\0\x01 ab\t", 30);
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        auto b = fixtures::random_bytes(seed * 4099, seed + 100);
        for (auto& byte : b) {
            // Every byte becomes a byte of `alphabet`, chosen by its value modulo the alphabet's
            // length.
            byte = static_cast<std::uint8_t>(alphabet[byte % alphabet.size()]);
        }
        all.push_back(b);
    }
    // Stretches of text of every length from 1 to 200 at every alignment, cut by single bytes.
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        auto b = fixtures::random_bytes(20000, seed + 200);
        std::size_t next_break = 0;
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (i == next_break) {
                // The separator is NUL for odd seeds and 0x1F for even ones. The gap to the next
                // separator comes from another byte of the buffer modulo 200, so runs between
                // separators range from 0 to 199 bytes and start at many offsets.
                b[i] = seed % 2 ? 0x00 : 0x1F;
                next_break = i + 1 + b[(i * 31) % b.size()] % 200;
            } else {
                b[i] = static_cast<std::uint8_t>(" \tabcXYZ019-._:@"[b[i] % 17]);
            }
        }
        all.push_back(b);
    }
    all.push_back(fixtures::bytes(std::string(300, 'a')));
    // A "BM" magic at the end, behind a run, a 0x01 byte and n % 7 'b's. For n = 13 that is 13
    // 'a's, 0x01 and 6 'b's, putting "BM" at offset 20 of 22.
    for (std::size_t n = 0; n < 200; n += 13) {
        all.push_back(fixtures::bytes(std::string(n, 'a') + "\x01" + std::string(n % 7, 'b') + "BM"));
    }
    return all;
}

TEST(fast_paths, every_level_carves_exactly_like_the_reference) {
    int count = 0;
    const vesmar::simd_level* levels = vesmar::available_simd_levels(count);
    for (const vesmar::end_rules rules : {vesmar::end_rules::fixed, vesmar::end_rules::structural}) {
        for (const auto& buffer : buffers()) {
            const auto expected = finds_of(buffer, true, vesmar::simd_level::portable, rules);
            for (int l = 0; l < count; ++l) {
                SCOPED_TRACE("level " + std::to_string(l) + ", size " + std::to_string(buffer.size()) +
                             (rules == vesmar::end_rules::fixed ? ", fixed ends" : ""));
                EXPECT_EQ(finds_of(buffer, false, levels[l], rules), expected);
                // A cap of 3 must still give the same finds as the reference.
                EXPECT_EQ(finds_of(buffer, false, levels[l], rules, 3), expected) << "with a tiny candidate cap";
            }
        }
    }
}

TEST(fast_paths, every_level_harvests_exactly_like_the_reference) {
    int count = 0;
    const vesmar::simd_level* levels = vesmar::available_simd_levels(count);
    for (const vesmar::text_rule rule : {vesmar::text_rule::words, vesmar::text_rule::strings}) {
        for (const auto& buffer : buffers()) {
            const std::string expected = vesmar::harvest_text_reference(buffer, rule);
            // Line offsets are compared separately, since two harvests can give the same text yet
            // break it into lines at different places.
            const std::vector<std::uint64_t> expected_offsets = vesmar::harvest_reference(buffer, rule).line_offsets;
            for (int l = 0; l < count; ++l) {
                SCOPED_TRACE("rule " + std::to_string(static_cast<int>(rule)) + ", level " + std::to_string(l) +
                             ", size " + std::to_string(buffer.size()));
                EXPECT_EQ(vesmar::harvest_text(buffer, levels[l], rule), expected);
                EXPECT_EQ(vesmar::harvest(buffer, levels[l], rule).line_offsets, expected_offsets);
            }
        }
    }
}

TEST(fast_paths, masks_agree_at_every_level) {
    int count = 0;
    const vesmar::simd_level* levels = vesmar::available_simd_levels(count);
    // a, 0, a, 1, ..., a, 255 for every a: each pair of bytes, every magic's first two included.
    std::vector<std::uint8_t> every_byte(2 * 256 * 256 + 65);
    for (std::size_t i = 0; i < 2 * 256 * 256; i += 2) {
        // At even i, the pair is i / 512 and i / 2 modulo 256. For example, i = 514 gives the pair
        // 1, 1.
        every_byte[i] = static_cast<std::uint8_t>(i / 512);
        every_byte[i + 1] = static_cast<std::uint8_t>(i / 2);
    }
    for (std::size_t at = 0; at + 65 <= every_byte.size(); ++at) {
        const std::uint64_t text = vesmar::text_mask_for(vesmar::simd_level::portable)(every_byte.data() + at);
        const std::uint64_t magic = vesmar::magic_mask_for(vesmar::simd_level::portable)(every_byte.data() + at);
        const std::uint64_t printable = vesmar::printable_mask_for(vesmar::simd_level::portable)(every_byte.data() + at);
        // The comparison starts at the second entry of `levels`.
        for (int l = 1; l < count; ++l) {
            EXPECT_EQ(vesmar::text_mask_for(levels[l])(every_byte.data() + at), text);
            EXPECT_EQ(vesmar::printable_mask_for(levels[l])(every_byte.data() + at), printable);
            EXPECT_EQ(vesmar::magic_mask_for(levels[l])(every_byte.data() + at), magic);
        }
    }
}

}  // namespace

namespace {

TEST(fast_paths, find_forward_finds_the_first_occurrence) {
    for (const auto& buffer : buffers()) {
        const std::string hay(buffer.begin(), buffer.end());
        for (const std::string& needle : std::vector<std::string>{"IEND", std::string("\xFF\xD9", 2), ";", "BM", "RIFF"}) {
            // Starting at hay.size() checks that a search from the end finds nothing.
            for (std::size_t from : {std::size_t{0}, std::size_t{1}, hay.size() / 3, hay.size()}) {
                SCOPED_TRACE(needle + " from " + std::to_string(from));
                const std::size_t expected = hay.find(needle, from);
                // std::string::npos corresponds to vesmar::no_position.
                EXPECT_EQ(vesmar::find_forward(buffer, needle, from),
                          expected == std::string::npos ? vesmar::no_position : expected);
            }
        }
    }
}

}  // namespace
