/*
 * Checks read_icon_directory and read_icon_group against files built with the windows_resources
 * helpers. For ICO and CUR files, a valid file must list each image's size, depth, hotspot,
 * offset, length and PNG flag. Spoiling one field at a time must then give no directory at all. A
 * sweep of random bytes behind a correct magic must never yield a directory. For group resources,
 * each entry must give its id, size and depth, and anything malformed must give an empty list.
 */
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "icon_directory.h"
#include "windows_resources.h"

namespace {

namespace wr = windows_resources;
using wr::bytes;

// Wraps a byte vector as a view without copying it, so the vector must outlive the view.
vesmar::bytes_view view(const bytes& b) { return {b.data(), b.size()}; }

// A 16x16 8-bit image of 1384 bytes at 38, then a 256x256 PNG of 80 bytes at 1422.
bytes two_image_ico() {
    // The offsets follow from the layout. The 6 header bytes and two 16-byte entries put the first
    // image at 38. Its 40-byte header, 1024-byte 256-colour palette, 256 pixel bytes and 64 mask
    // bytes make 1384, so the PNG starts at 1422. A width and height of 0 stand for 256.
    return wr::icon_file(1, {{16, 16, 1, 8, wr::icon_image(16, 16, 8)}, {0, 0, 1, 32, wr::png_start(256)}});
}

void expect_entry(const vesmar::icon_entry& e, const vesmar::icon_entry& expected) {
    EXPECT_EQ(e.width, expected.width);
    EXPECT_EQ(e.height, expected.height);
    EXPECT_EQ(e.bits, expected.bits);
    EXPECT_EQ(e.hotspot_x, expected.hotspot_x);
    EXPECT_EQ(e.hotspot_y, expected.hotspot_y);
    EXPECT_EQ(e.offset, expected.offset);
    EXPECT_EQ(e.size, expected.size);
    EXPECT_EQ(e.png, expected.png);
}

TEST(read_icon_directory, lists_the_images_of_ico_and_cur_files_where_they_lie) {
    struct file_case {
        const char* name;
        bytes file;
        std::vector<vesmar::icon_entry> entries;
    };
    const file_case cases[] = {
        {"ICO of a DIB and a PNG", two_image_ico(),
         {{16, 16, 8, 0, 0, 38, 1384, false}, {256, 256, 32, 0, 0, 1422, 80, true}}},
        // The entry's bit count left 0: the image's own.
        {"ICO without bit counts", wr::icon_file(1, {{32, 32, 0, 0, wr::icon_image(32, 32, 4)}}),
         {{32, 32, 4, 0, 0, 22, 744, false}}},
        // A CUR keeps its hotspot where an ICO keeps planes and bit count.
        {"CUR", wr::icon_file(2, {{32, 32, 5, 7, wr::icon_image(32, 32, 1)}}), {{32, 32, 1, 5, 7, 22, 304, false}}},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A single entry puts its image at 22, which is 6 + 16. A 32x32 4-bit image is 40 + 64 +
        // 512 + 128 = 744 bytes, and a 1-bit one is 40 + 8 + 128 + 128 = 304.
        const std::optional<std::vector<vesmar::icon_entry>> entries = vesmar::read_icon_directory(view(c.file));
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), c.entries.size());
        for (std::size_t i = 0; i < entries->size(); ++i) {
            expect_entry((*entries)[i], c.entries[i]);
        }
    }
}

TEST(read_icon_directory, refuses_what_is_no_icon_file) {
    struct hostile_case {
        const char* name;
        std::function<void(bytes&)> spoil;
    };
    // Each entry is 16 bytes from offset 6, with its length at +8 and its image offset at +12. The
    // first bitmap's header starts at 38, with its width at +4 and its bit count at +14. For
    // example, a first length of 1394 ends that image at 1432, past 1422. A count of 255 needs 6 +
    // 255 × 16 = 4086 directory bytes.
    const hostile_case cases[] = {
        {"no entries", [](bytes& b) { wr::set16(b, 4, 0); }},
        {"reserved field set", [](bytes& b) { wr::set16(b, 0, 1); }},
        {"type 3", [](bytes& b) { wr::set16(b, 2, 3); }},
        {"256 entries", [](bytes& b) { wr::set16(b, 4, 256); }},
        {"more entries than the file holds", [](bytes& b) { wr::set16(b, 4, 255); }},
        {"cut inside the directory", [](bytes& b) { b.resize(20); }},
        {"image inside the directory", [](bytes& b) { wr::set32(b, 6 + 16 + 12, 30); }},
        {"images overlapping", [](bytes& b) { wr::set32(b, 6 + 8, 1384 + 10); }},
        {"the same image twice", [](bytes& b) {
             wr::set32(b, 6 + 16 + 8, 1384);
             wr::set32(b, 6 + 16 + 12, 38);
         }},
        {"image past the end", [](bytes& b) { wr::set32(b, 6 + 16 + 8, 81); }},
        {"image at an offset that wraps", [](bytes& b) { wr::set32(b, 6 + 16 + 12, 0xFFFFFFF0); }},
        {"image smaller than a bitmap header", [](bytes& b) { wr::set32(b, 6 + 16 + 8, 39); }},
        {"image neither PNG nor bitmap", [](bytes& b) { std::fill_n(b.begin() + 38, 40, 0x5A); }},
        {"bitmap of no known depth", [](bytes& b) { wr::set16(b, 38 + 14, 7); }},
        {"bitmap whose pixels run past its image", [](bytes& b) { wr::set32(b, 38 + 4, 200); }},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils a fresh file, so its spoil is the only fault the reader meets.
        bytes ico = two_image_ico();
        c.spoil(ico);
        EXPECT_FALSE(vesmar::read_icon_directory(view(ico)));
    }
}

TEST(read_icon_directory, refuses_random_bytes_after_an_icon_or_cursor_magic) {
    for (std::uint32_t seed = 0; seed < 2000; ++seed) {
        bytes b = fixtures::random_bytes(4096, seed);
        b[0] = 0;
        b[1] = 0;
        // Byte 2 alternates between types 1 and 2, so both icon and cursor headers are swept.
        b[2] = static_cast<std::uint8_t>(1 + seed % 2);
        b[3] = 0;
        // Half of them with a likely count of images.
        if (seed % 4 < 2) {
            // Counts of 1 to 5 pass the header's count check, so these seeds go on to meet the
            // entry and image checks.
            b[4] = static_cast<std::uint8_t>(1 + seed % 5);
            b[5] = 0;
        }
        ASSERT_FALSE(vesmar::read_icon_directory(view(b))) << "seed " << seed;
    }
}

// Group entries report a stored width of 0 as 256. A cursor group's stored height of 64 comes back
// as 32, the doubled height halved.
TEST(read_icon_group, lists_the_ids_and_sizes_of_an_icon_or_cursor_group) {
    struct group_case {
        const char* name;
        bytes group;
        std::vector<vesmar::group_entry> entries;
    };
    const group_case cases[] = {
        {"icons", wr::icon_group(1, {{32, 32, 4, 744, 1}, {0, 0, 32, 80, 2}}), {{1, 32, 32, 4}, {2, 256, 256, 32}}},
        {"cursors, their heights doubled", wr::icon_group(2, {{32, 64, 1, 304, 7}}), {{7, 32, 32, 1}}},
    };
    for (const group_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike the directory reader, this one returns a plain vector, which is empty when the
        // group is refused.
        const std::vector<vesmar::group_entry> entries = vesmar::read_icon_group(view(c.group));
        ASSERT_EQ(entries.size(), c.entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].id, c.entries[i].id);
            EXPECT_EQ(entries[i].width, c.entries[i].width);
            EXPECT_EQ(entries[i].height, c.entries[i].height);
            EXPECT_EQ(entries[i].bits, c.entries[i].bits);
        }
    }
}

TEST(read_icon_group, is_empty_for_what_is_no_group) {
    const bytes group = wr::icon_group(1, {{32, 32, 4, 744, 1}, {0, 0, 32, 80, 2}});
    bytes reserved = group;
    reserved[0] = 1;
    bytes type_3 = group;
    type_3[2] = 3;
    // The cases are: nothing, one byte short, the reserved word set, type 3, and a 6-byte header
    // that claims 65535 entries with none present.
    const bytes cases[] = {{}, bytes(group.begin(), group.end() - 1), reserved, type_3, bytes{0, 0, 1, 0, 0xFF, 0xFF}};
    for (const bytes& c : cases) {
        EXPECT_TRUE(vesmar::read_icon_group(view(c)).empty());
    }
}

}  // namespace
