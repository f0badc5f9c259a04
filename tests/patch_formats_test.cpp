/*
 * Tests the BPS and IPS patch writers and readers and the CRC-32 they depend on. Round-trip tests
 * change an image with patch_slot, build patches with make_bps and make_ips, apply them with
 * apply_patch, and compare the result byte for byte while bounding the patch size. Hand-built
 * patches, often made with the patches fixtures, check each record and action kind and each
 * refusal. A refusal is caught as patch_format_error and matched by a fragment of its text.
 * apply_patch_in_pieces returns a byte_stream that hands over its result in pieces, which are
 * gathered and measured against the amount allowed to be held.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "crc32.h"
#include "fixtures.h"
#include "patches.h"
#include "patch_formats.h"
#include "slot_patch.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// 16 << 20 = 16,777,216, one past 0xFFFFFF, the largest offset that an IPS record's three-byte
// offset field can name.
constexpr std::uint64_t mib16 = 16ULL << 20;

// Closes a hand-built BPS patch with its three checksums.
bytes with_bps_footer(bytes patch, const bytes& source, const bytes& target) {
    // Only the two image checksums are computed here; the shared fixture takes them as arguments
    // when it closes the patch.
    return patches::with_bps_footer(std::move(patch), vesmar::crc32_of(source), vesmar::crc32_of(target));
}

// Every piece a patch's result hands over, joined; the longest piece is noted.
bytes gather(const vesmar::byte_stream& stream, std::size_t& longest_piece) {
    bytes out;
    longest_piece = 0;
    // The gathered bytes must equal the target. The longest piece is tracked so that the caller
    // can bound piece length by how much the reader was allowed to hold.
    stream.produce([&](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        longest_piece = std::max(longest_piece, piece.size());
    });
    return out;
}

// The text of the patch_format_error that f throws, or "" when it throws none.
template <class F>
std::string refusal_of(F&& f) {
    try {
        f();
    } catch (const vesmar::patch_format_error& e) {
        return e.what();
    }
    // An empty result means nothing was refused; searching it for any non-empty reason gives npos,
    // so the calling expectation fails.
    return "";
}

struct change_case {
    const char* name;
    std::size_t image_size;
    std::uint64_t offset;      // where the slot starts
    std::uint64_t slot;        // its length
    std::size_t new_size;      // bytes laid over it, the rest zero-filled as the window does
    // Only the case at 16 MiB is false, since its offset needs more than three bytes.
    bool ips_can;              // whether IPS can express the change
};

TEST(patch_formats, round_trip_the_window_replacement_byte_for_byte) {
    // For example, "a whole slot" lays 15,000 bytes at offset 100 over a 40,000-byte slot, so
    // 25,000 bytes become zeros; each patch must still stay under 15,200 bytes.
    const change_case cases[] = {
        {"one byte", 1000, 500, 1, 1, true},
        {"a whole slot, zero-filled tail", 200000, 100, 40000, 15000, true},
        {"a slot at offset 0", 5000, 0, 300, 200, true},
        {"a slot ending at the last byte", 5000, 4700, 300, 300, true},
        {"a slot longer than an IPS record", 300000, 7, 150000, 150000, true},
        {"a record that would start at the offset spelling EOF", 0x454F46 + 100, 0x454F46, 20, 20, true},
        {"a slot across the end of the first piece of a result", 5 << 20, (4 << 20) - 100, 300, 300, true},
        {"one byte at 16 MiB - 1", mib16 + 10, mib16 - 1, 1, 1, true},
        {"one byte at 16 MiB", mib16 + 10, mib16, 1, 1, false},
        {"an image of 0 bytes changed to itself", 0, 0, 0, 0, true},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes original = fixtures::random_bytes(c.image_size, 11);
        bytes patched = original;
        // New bytes that differ from the original everywhere, so every byte of them is a change.
        bytes new_bytes(c.new_size);
        for (std::size_t i = 0; i < c.new_size; ++i) {
            // Inverting each original byte guarantees that every new byte differs from it. For the
            // 0-byte image, new_size is 0, so the empty original is never indexed.
            new_bytes[i] = static_cast<std::uint8_t>(~original[c.offset + i]);
        }
        vesmar::patch_slot(patched, c.offset, c.slot, new_bytes);

        const bytes bps = vesmar::make_bps(original, patched);
        EXPECT_EQ(vesmar::apply_patch(bps, original), patched);
        // Only the new bytes may cost real space; about 200 bytes are allowed for headers, actions
        // and checksums.
        EXPECT_LT(bps.size(), c.new_size + 200) << "the zero fill and unchanged bytes must cost next to nothing";
        if (c.ips_can) {
            const bytes ips = vesmar::make_ips(original, patched);
            EXPECT_EQ(vesmar::apply_patch(ips, original), patched);
            EXPECT_LT(ips.size(), c.new_size + 200);
        } else {
            // At offset 16,777,216 make_ips must throw instead of writing, and its message must
            // point to BPS.
            try {
                vesmar::make_ips(original, patched);
                ADD_FAILURE() << "IPS wrote a change at 16 MiB";
            } catch (const vesmar::patch_format_error& e) {
                EXPECT_NE(std::string(e.what()).find("BPS"), std::string::npos) << "the refusal points to BPS";
            }
        }
    }
}

TEST(patch_formats, round_trip_changes_of_length) {
    const bytes source = fixtures::random_bytes(3000, 2);
    bytes longer = source;
    longer.insert(longer.end(), 500, 0x42);
    const bytes shorter(source.begin(), source.begin() + 1000);
    // The longer target has 500 bytes of 0x42 appended, and the shorter one keeps the first 1000
    // bytes, so both formats must grow and shrink a file.
    for (const bytes* target : {static_cast<const bytes*>(&longer), &shorter}) {
        EXPECT_EQ(vesmar::apply_patch(vesmar::make_bps(source, *target), source), *target);
        EXPECT_EQ(vesmar::apply_patch(vesmar::make_ips(source, *target), source), *target);
    }
}

TEST(patch_formats, bps_refuses_another_image_and_a_damaged_patch) {
    const bytes source = fixtures::random_bytes(2000, 3);
    bytes target = source;
    target[100] ^= 0xFF;
    const bytes bps = vesmar::make_bps(source, target);

    bytes other_image = source;
    // Flipping one bit of the last byte keeps the length at 2000, so only the source checksum can
    // tell the images apart; the next line checks that a 1999-byte image is refused too.
    other_image[1999] ^= 1;  // same length, other checksum
    try {
        vesmar::apply_patch(bps, other_image);
        ADD_FAILURE() << "a patch for another image was applied";
    } catch (const vesmar::patch_format_error& e) {
        EXPECT_NE(std::string(e.what()).find("לקובץ אחר"), std::string::npos) << e.what();
    }
    EXPECT_THROW(vesmar::apply_patch(bps, bytes(source.begin(), source.end() - 1)), vesmar::patch_format_error);

    bytes damaged = bps;
    // Flipping one bit in the middle of the patch must make it fail to apply.
    damaged[damaged.size() / 2] ^= 0x10;
    EXPECT_THROW(vesmar::apply_patch(damaged, source), vesmar::patch_format_error);
}

TEST(patch_formats, every_cut_short_patch_is_refused) {
    const bytes source = fixtures::random_bytes(500, 4);
    bytes target = source;
    std::fill_n(target.begin() + 50, 100, 0);
    target[400] = 7;
    for (const bytes& patch : {vesmar::make_bps(source, target), vesmar::make_ips(source, target)}) {
        // Every prefix, from the empty patch up to one byte short of the whole, must be refused by
        // both formats.
        for (std::size_t n = 0; n < patch.size(); ++n) {
            SCOPED_TRACE(n);
            const bytes cut(patch.begin(), patch.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_THROW(vesmar::apply_patch(cut, source), vesmar::patch_format_error);
        }
    }
}

TEST(patch_formats, a_hand_built_ips_with_an_rle_record_applies_as_the_format_says) {
    const bytes source = fixtures::bytes("abcdefghij");
    // Each record is a three-byte big-endian offset and a two-byte size. A size of 0 means a run
    // with a two-byte count and one fill byte. Tracing "abcdefghij": "XY" at 1 gives "aXYdefghij",
    // three "*" at 5 give "aXYde***ij", and "!" at 12 grows the file to 13 bytes with zeros at 10
    // and 11.
    const bytes patch = {'P', 'A', 'T', 'C', 'H',
                         0, 0, 1, 0, 2, 'X', 'Y',        // literal record: "XY" at 1
                         0, 0, 5, 0, 0, 0, 3, '*',       // RLE record: three "*" at 5
                         0, 0, 12, 0, 1, '!',            // past the end: the file grows, the gap is zero
                         'E', 'O', 'F'};
    EXPECT_EQ(vesmar::apply_patch(patch, source), fixtures::bytes(std::string("aXYde***ij\0\0!", 13)));

    // The three bytes after EOF give a length of 4, which cuts the 10-byte source down to "abcd".
    bytes truncating = {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F', 0, 0, 4};
    EXPECT_EQ(vesmar::apply_patch(truncating, source), fixtures::bytes("abcd"));
}

TEST(patch_formats, a_hand_built_bps_with_every_action_applies_as_the_format_says) {
    const bytes source = fixtures::bytes("0123456789");
    const bytes target = fixtures::bytes("01AB6789898989");
    // After "BPS1" come the source size 10, target size 14 and metadata length 0, each as a
    // one-byte number whose 0x80 bit ends it. Each action byte holds (length − 1) << 2 with the
    // kind in its low two bits: 0 source read, 1 target read, 2 source copy, 3 target copy.
    bytes patch = {'B', 'P', 'S', '1', 0x80 | 10, 0x80 | 14, 0x80 | 0};
    patch.push_back(0x80 | ((2 - 1) << 2 | 0));  // source read "01"
    patch.insert(patch.end(), {0x80 | ((2 - 1) << 2 | 1), 'A', 'B'});  // target read "AB"
    patch.insert(patch.end(), {0x80 | ((4 - 1) << 2 | 2), 0x80 | (6 << 1)});  // source copy "6789" from +6
    // The target copy starts at output 6 ("89") while writing at 8, so it reads bytes it has just
    // written and repeats "89" three times, giving "01AB6789898989".
    patch.insert(patch.end(), {0x80 | ((6 - 1) << 2 | 3), 0x80 | (6 << 1)});  // target copy from 6, overlapping itself
    EXPECT_EQ(vesmar::apply_patch(with_bps_footer(patch, source, target), source), target);
}

TEST(patch_formats, refuses_what_is_no_patch_and_actions_out_of_bounds) {
    const bytes source = fixtures::bytes("0123456789");
    EXPECT_THROW(vesmar::apply_patch(fixtures::bytes("not a patch"), source), vesmar::patch_format_error);
    // A source copy from before the start, and a target copy of bytes not yet written.
    const bytes target = fixtures::bytes("0123");
    // The first action copies 4 source bytes after moving by (1 << 1 | 1), that is −1, before the
    // source start. The second copies 4 target bytes from 0 before any have been written.
    for (const bytes& action : {bytes{0x80 | ((4 - 1) << 2 | 2), 0x80 | (1 << 1 | 1)},
                                bytes{0x80 | ((4 - 1) << 2 | 3), 0x80 | 0}}) {
        // The header declares a source of 10 and a target of 4, so only the action can cause the
        // refusal.
        bytes patch = {'B', 'P', 'S', '1', 0x80 | 10, 0x80 | 4, 0x80 | 0};
        patch.insert(patch.end(), action.begin(), action.end());
        EXPECT_THROW(vesmar::apply_patch(with_bps_footer(patch, source, target), source), vesmar::patch_format_error);
    }
}

TEST(patch_formats, a_bps_patch_is_checked_whole_before_anything_of_its_declared_size_is_made) {
    // 1 << 36 bytes is 64 GiB, the largest result accepted; one byte more is refused with its own
    // reason.
    constexpr std::uint64_t gib64 = std::uint64_t{1} << 36;
    const bytes source = fixtures::bytes("0123456789");
    bytes one_byte;
    patches::put_action(one_byte, patches::target_read, 1);
    one_byte.push_back('x');
    bytes past_the_source;
    patches::put_action(past_the_source, patches::source_read, source.size() + 1);
    const struct {
        const char* name;
        bytes patch;
        bytes source;
        const char* reason;
    } cases[] = {
        {"no action", patches::bps_declaring(gib64), {}, "קטוע"},
        {"one byte made", patches::bps(source, gib64, one_byte, 0), source, "קטוע"},
        {"a read past the source", patches::bps(source, gib64, past_the_source, 0), source, "קורא מעבר לסוף המקור"},
        {"made for another source", patches::bps(fixtures::bytes("another"), gib64, {}, 0), source, "לקובץ אחר"},
        {"more than 64 GiB", patches::bps_declaring(gib64 + 1), {}, "מבקש תוצאה"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case declares 64 GiB, so an immediate refusal shows that the whole patch is
        // checked before output is made.
        const std::string refusal = refusal_of([&] { vesmar::apply_patch_in_pieces(c.patch, c.source); });
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
    }
    // A patch that can make its 64 GiB tells their number without making them.
    EXPECT_EQ(vesmar::apply_patch_in_pieces(patches::bps_of_repeated_byte(gib64, 0), {}).size, gib64);
}

TEST(patch_formats, bps_target_copies_make_the_same_result_whatever_is_held_in_memory) {
    using patches::put_action, patches::put_move;
    const bytes source = fixtures::random_bytes(300, 6);
    struct copy_case {
        const char* name;
        bytes actions;
        bytes target;
    };
    std::vector<copy_case> cases;
    {
        copy_case c{"copies of what came before, near and from the start", {}, fixtures::random_bytes(200, 7)};
        put_action(c.actions, patches::target_read, 200);
        c.actions.insert(c.actions.end(), c.target.begin(), c.target.end());
        // Target copies start at relative offset 0. After copying 200, the offset is 200.
        put_action(c.actions, patches::target_copy, 200);  // all of it again
        put_move(c.actions, 0);
        c.target.insert(c.target.end(), c.target.begin(), c.target.begin() + 200);
        put_action(c.actions, patches::source_copy, 100);
        // Source copies keep their own offset: moving 50 from 0 copies source bytes 50..149, so
        // the output reaches 500.
        put_move(c.actions, 50);
        c.target.insert(c.target.end(), source.begin() + 50, source.begin() + 150);
        put_action(c.actions, patches::target_copy, 1000);  // the last ten bytes, a hundred times over
        // The target offset is 200 + 290 = 490, the last ten output bytes. Copying 1000 over its
        // own writing repeats them 100 times, so the offset ends at 1490.
        put_move(c.actions, 490 - 200);
        const bytes last_ten(c.target.end() - 10, c.target.end());
        for (int k = 0; k < 100; ++k) {
            c.target.insert(c.target.end(), last_ten.begin(), last_ten.end());
        }
        put_action(c.actions, patches::target_copy, 400);  // from the start again
        // Moving by −1490 brings the offset back to 0, for a total target of 200 + 200 + 100 +
        // 1000 + 400 = 1900 bytes.
        put_move(c.actions, -1490);
        c.target.insert(c.target.end(), c.target.begin(), c.target.begin() + 400);
        cases.push_back(c);
    }
    {
        const bytes far = fixtures::random_bytes(100 << 10, 8);
        copy_case c{"a copy from 100 KiB back, overlapping its own end", {}, far};
        put_action(c.actions, patches::target_read, far.size());
        c.actions.insert(c.actions.end(), far.begin(), far.end());
        // The copy of 102,450 bytes from 0 runs 50 bytes past where it began writing, so the tail
        // repeats the first 50 bytes.
        put_action(c.actions, patches::target_copy, far.size() + 50);
        put_move(c.actions, 0);
        c.target.insert(c.target.end(), far.begin(), far.end());
        c.target.insert(c.target.end(), far.begin(), far.begin() + 50);
        cases.push_back(c);
    }
    for (const copy_case& c : cases) {
        const bytes patch = patches::bps(source, c.target.size(), c.actions, vesmar::crc32_of(c.target));
        // Limits go down to 0. In every case the result must be the same, and each piece may not
        // exceed the limit, or 1 byte when the limit is 0.
        for (const std::uint64_t held : {vesmar::held_target_limit, std::uint64_t{100} << 10, std::uint64_t{4096},
                                         std::uint64_t{7}, std::uint64_t{1}, std::uint64_t{0}}) {
            SCOPED_TRACE(std::string(c.name) + ", holding " + std::to_string(held) + " bytes");
            const vesmar::byte_stream result = vesmar::apply_patch_in_pieces(patch, source, held);
            EXPECT_EQ(result.size, c.target.size());
            std::size_t longest_piece = 0;
            EXPECT_EQ(gather(result, longest_piece), c.target);
            EXPECT_LE(longest_piece, std::max<std::uint64_t>(held, 1));
        }
    }
}

TEST(patch_formats, an_ips_run_of_no_bytes_is_refused_by_its_offset) {
    const bytes source(4096, 0x11);
    const struct {
        const char* name;
        bytes patch;
        const char* reason;
    } cases[] = {
        {"at the last offset IPS names", patches::ips({patches::ips_run(0xFFFFFF, 0, 0)}), "במיקום 16777215 "},
        {"after a good record", patches::ips({patches::ips_run(0, 3, 'a'), patches::ips_run(5, 0, 'b')}), "במיקום 5 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = refusal_of([&] { vesmar::apply_patch_in_pieces(c.patch, source); });
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
    }
    // A record of no bytes is how IPS spells a run: a run of one byte at the last offset grows the
    // file to 16 MiB with zeros up to it.
    const bytes grown = vesmar::apply_patch(patches::ips({patches::ips_run(0xFFFFFF, 1, 0x22)}), source);
    ASSERT_EQ(grown.size(), mib16);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), grown.begin()));
    EXPECT_TRUE(std::all_of(grown.begin() + 4096, grown.end() - 1, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(grown.back(), 0x22);
}

TEST(crc32, matches_the_check_value) {
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(vesmar::crc32_of(fixtures::bytes("123456789")), 0xCBF43926U);
}

// The checksum as plainly as it can be said: one bit at a time.
std::uint32_t bitwise_crc32(const bytes& data) {
    // Standard reflected CRC-32: start with all ones, shift out each bit using polynomial
    // 0xEDB88320, and invert at the end.
    std::uint32_t crc = ~0U;
    for (std::uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) {
            crc = crc & 1 ? 0xEDB88320U ^ (crc >> 1) : crc >> 1;
        }
    }
    return ~crc;
}

TEST(crc32, of_every_length_and_split_matches_one_bit_at_a_time) {
    const bytes data = fixtures::random_bytes(70, 5);
    for (std::size_t length = 0; length <= data.size(); ++length) {
        const bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
        const std::uint32_t expected = bitwise_crc32(part);
        for (std::size_t split = 0; split <= length; split += 3) {
            SCOPED_TRACE(std::to_string(length) + " bytes split at " + std::to_string(split));
            const std::span<const std::uint8_t> all(part);
            // The second argument carries the checksum of the first part, so chaining must match
            // the one-pass value for splits at 0, 3, 6 and so on, including an empty first part.
            EXPECT_EQ(vesmar::crc32_of(all.subspan(split), vesmar::crc32_of(all.first(split))), expected);
        }
    }
}

}  // namespace
