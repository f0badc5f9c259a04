/*
 * Checks vesmar::patch_slot and vesmar::first_find_in_fill against plain restatements of their
 * rules. A patch writes the new bytes at the slot's offset and zeros the rest of the slot. It
 * throws patch_error and leaves the image as it was when the bytes outnumber the slot or the slot
 * does not lie inside the image. A stop from first_find_in_fill, found among the image's finds,
 * cuts the zero fill short so that it ends where the next find begins.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "slot_patch.h"

namespace {

// The patch as plainly as it can be said: byte by byte, or nothing when it does not fit.
std::optional<std::vector<std::uint8_t>> reference_patch(std::vector<std::uint8_t> image, std::uint64_t offset,
                                                         std::uint64_t size, const std::vector<std::uint8_t>& bytes) {
    // offset is checked against the size first, so image.size() - offset cannot wrap; comparing
    // size with that room, rather than offset + size with the size, keeps an offset near 2^64 from
    // overflowing.
    if (bytes.size() > size || offset > image.size() || size > image.size() - offset) {
        return std::nullopt;
    }
    for (std::uint64_t i = 0; i < size; ++i) {
        image[offset + i] = i < bytes.size() ? bytes[i] : 0;
    }
    return image;
}

struct patch_case {
    const char* name;
    std::size_t image_size;
    std::uint64_t offset;
    std::uint64_t size;
    std::size_t new_size;
};

TEST(patch_slot, matches_a_byte_by_byte_reference) {
    const patch_case cases[] = {
        {"exact fit writes no zero byte", 1000, 100, 10, 10},
        {"one byte over is refused", 1000, 100, 10, 11},
        {"an empty file zeroes the whole slot", 1000, 100, 10, 0},
        {"three bytes into a ten-byte slot", 1000, 100, 10, 3},
        {"a slot ending at the last byte", 1000, 990, 10, 4},
        {"a slot reaching past the end", 1000, 995, 50000, 3},
        {"a slot starting past the end (the image shrank)", 500, 600, 10, 3},
        {"an offset near the top of the 64-bit range", 1000, ~0ULL - 5, 10, 3},
    };
    for (const patch_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = fixtures::random_bytes(c.image_size, 1);
        const auto bytes = std::vector<std::uint8_t>(c.new_size, 0xAB);
        // reference_patch works on its own copy, so image stays the original that a refused patch
        // is compared against.
        const auto expected = reference_patch(image, c.offset, c.size, bytes);

        auto patched = image;
        if (expected) {
            vesmar::patch_slot(patched, c.offset, c.size, bytes);
            EXPECT_EQ(patched, *expected);
        } else {
            EXPECT_THROW(vesmar::patch_slot(patched, c.offset, c.size, bytes), vesmar::patch_error);
            EXPECT_EQ(patched, image) << "a refused patch must leave the image untouched";
        }
    }
}

TEST(patch_slot, the_fill_stops_at_the_first_other_find_it_would_reach) {
    const struct {
        const char* name;
        std::uint64_t new_size;
        std::vector<std::uint64_t> finds;  // the image's finds, the slot's own at 1000 among them
        std::optional<std::uint64_t> stop;
    } cases[] = {
        {"a sound's default slot reaching into the next sound", 4096, {1000, 5120, 55000}, 5120},
        {"no other find: the whole slot", 4096, {1000}, std::nullopt},
        {"the next find past the slot", 4096, {1000, 51000}, std::nullopt},
        {"a find under the new bytes, then one in the fill", 4096, {1000, 2000, 6000}, 6000},
        {"a find right where the new bytes end: no zero byte", 4096, {1000, 5096}, 5096},
        {"an empty file: the fill starts at the slot", 0, {1000, 1001}, 1001},
        {"finds in any order", 4096, {30000, 1000, 8000}, 8000},
        {"the slot's last byte starting a find", 4096, {1000, 50999}, 50999},
    };
    constexpr std::uint64_t offset = 1000, size = 50000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stop is the lowest find, other than the slot's own, at or after the new bytes' end
        // and inside the slot. With 4096 bytes at 1000 the fill spans 5096 to 50999, so 2000 is
        // skipped and 6000 stops it.
        const std::optional<std::uint64_t> stop = vesmar::first_find_in_fill(offset, size, c.new_size, c.finds);
        EXPECT_EQ(stop, c.stop);

        const auto image = fixtures::random_bytes(60000, 3);
        const auto bytes = std::vector<std::uint8_t>(c.new_size, 0xAB);
        auto patched = image;
        vesmar::patch_slot(patched, offset, size, bytes, stop.value_or(vesmar::fill_to_slot_end));
        // Without a stop the fill runs to the slot's end, 51000.
        const std::uint64_t fill_end = stop.value_or(offset + size);
        for (std::uint64_t i = 0; i < image.size(); ++i) {
            // Bytes outside offset up to fill_end keep their old value; inside that range the new
            // bytes come first, then zeros.
            const std::uint8_t expected = i < offset || i >= fill_end ? image[i] : i < offset + c.new_size ? 0xAB : 0;
            // ASSERT ends the case at its first wrong byte instead of reporting up to 60000 of
            // them.
            ASSERT_EQ(patched[i], expected) << "at " << i;
        }
    }
}

TEST(patch_slot, too_big_names_both_lengths) {
    auto image = std::vector<std::uint8_t>(100);
    try {
        vesmar::patch_slot(image, 0, 10, std::vector<std::uint8_t>(11));
        FAIL() << "an 11-byte file went into a 10-byte slot";
    } catch (const vesmar::patch_error& e) {
        // The message must name the slot's room, 10, and the file's length, 11, each on a line of
        // its own.
        EXPECT_EQ(std::string(e.what()), "הקובץ גדול מדי!\nמקום פנוי: 10\nשלך: 11");
    }
}

}  // namespace
