// The replacement read from the image file in pieces against the image patched in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"
#include "image_file.h"
#include "other_user.h"
#include "patch_formats.h"
#include "safe_write.h"
#include "slot_patch.h"
#include "slot_replacement.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<std::uint8_t>;

// Every piece a stream hands over, joined; the longest piece is noted.
bytes gather(const vesmar::byte_stream& stream, std::size_t& longest_piece) {
    // Gathers every piece the stream produces into one buffer.
    bytes out;
    // Reset here, so a variable reused across readings reflects only this one.
    longest_piece = 0;
    // produce hands each piece to the callback in order, and the pieces joined form the whole
    // stream.
    stream.produce([&](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        longest_piece = std::max(longest_piece, piece.size());
    });
    return out;
}

// New bytes that keep some of the slot's old bytes, repeat one byte for a while and change the
// rest, so that a patch meets unchanged runs, long runs and literals inside the slot.
bytes new_bytes_over(const bytes& image, std::uint64_t offset, std::size_t n) {
    // Needs offset + n within the image, since it reads the old byte at every position.
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t old = image[offset + i];
        // Cycles through three modes, eleven bytes each. Bytes 0–10 are inverted, 11–21 alternate
        // between kept and changed, and 22–32 are a run of 0x5A; then the cycle repeats from byte
        // 33.
        switch (i / 11 % 3) {
            case 0: out[i] = static_cast<std::uint8_t>(~old); break;
            case 1: out[i] = i % 2 == 0 ? old : static_cast<std::uint8_t>(old + 1); break;
            default: out[i] = 0x5A; break;
        }
    }
    return out;
}

// slot is the length of the slot being replaced, and new_size the number of new bytes put into it,
// which may be fewer.
struct slot_case {
    const char* name;
    std::size_t image_size;
    std::uint64_t offset;
    std::uint64_t slot;
    std::size_t new_size;
    std::size_t piece_length;
};

TEST(slot_replacement, gives_the_bytes_of_the_image_patched_in_memory) {
    // A three-byte IPS record offset equal to the format's EOF marker, which a patch writer must
    // not emit as a plain offset.
    constexpr std::uint64_t eof_as_offset = 0x454F46;
    const slot_case cases[] = {
        {"a slot at 0", 3000, 0, 200, 150, 64},
        {"a slot starting one byte in", 3000, 1, 200, 200, 64},
        {"a slot starting three bytes in", 3000, 3, 40, 10, 64},
        {"a slot ending at the last byte", 3000, 2800, 200, 200, 64},
        {"a slot filled partly, the rest zeroed", 3000, 1000, 500, 120, 64},
        {"an empty file into a slot: all zero", 3000, 1000, 77, 0, 64},
        {"a slot crossing many pieces of 7 bytes", 3000, 1001, 300, 251, 7},
        {"a slot inside one piece", 3000, 130, 20, 20, 64},
        {"a slot starting and ending on piece boundaries", 3000, 640, 128, 100, 64},
        {"a slot of one piece's length across two", 3000, 100, 64, 64, 64},
        {"a slot of no bytes", 3000, 1500, 0, 0, 64},
        {"an image of no bytes", 0, 0, 0, 0, 64},
        {"an image of one piece", 64, 10, 20, 5, 64},
        {"an image many pieces long, read in default pieces", 9 << 20, 6 << 20, 300000, 200000,
         vesmar::default_piece_length},
        {"a slot at the offset that would spell EOF in IPS", eof_as_offset + 100, eof_as_offset, 20, 20,
         vesmar::default_piece_length},
    };
    fixtures::temp_dir dir;
    for (const slot_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same seed for every case, so each image depends only on its size.
        const bytes image = fixtures::random_bytes(c.image_size, 21);
        const fs::path path = dir / "image.bin";
        fixtures::write_file(path, image);
        const bytes new_bytes = new_bytes_over(image, c.offset, c.new_size);
        bytes in_memory = image;
        // The in-memory patch is the reference every streamed result must match.
        vesmar::patch_slot(in_memory, c.offset, c.slot, new_bytes);

        const vesmar::slot_replacement replacement(path, c.offset, c.slot, new_bytes, c.piece_length);
        const vesmar::byte_stream stream = replacement.patched_image();
        // A replacement never changes the image's length.
        EXPECT_EQ(stream.size, image.size());
        std::size_t longest_piece = 0;
        EXPECT_EQ(gather(stream, longest_piece), in_memory);
        EXPECT_LE(longest_piece, c.piece_length) << "the image is read in pieces, never whole";
        // The stream must be readable again and give the same bytes.
        EXPECT_EQ(gather(stream, longest_piece), in_memory) << "a second reading (a save rewritten in place)";

        // Patches built while streaming from the file must match patches computed from the two
        // whole buffers.
        EXPECT_EQ(replacement.bps_patch(), vesmar::make_bps(image, in_memory));
        EXPECT_EQ(replacement.ips_patch(), vesmar::make_ips(image, in_memory));

        fixtures::write_file(dir / "new.bin", new_bytes);
        // The same replacement, now with its new bytes read from a file instead of memory.
        const vesmar::slot_replacement from_file(path, c.offset, c.slot, vesmar::file_bytes(dir / "new.bin"),
                                                 c.piece_length);
        EXPECT_EQ(from_file.new_size(), new_bytes.size());
        EXPECT_EQ(gather(from_file.patched_image(), longest_piece), in_memory) << "the new bytes read from their file";
        EXPECT_EQ(from_file.bps_patch(), vesmar::make_bps(image, in_memory));
    }
}

TEST(slot_replacement, a_fill_stopped_at_another_find_leaves_its_bytes_in_the_copy_and_the_patches) {
    const struct {
        const char* name;
        std::uint64_t fill_end;
        std::size_t piece_length;
    } cases[] = {
        {"inside a piece", 1300, 64},
        {"on a piece boundary", 1280, 64},
        {"right where the new bytes end", 1120, 7},
        {"past the slot: the whole slot", 9000, 64},
    };
    constexpr std::uint64_t offset = 1000, slot = 500;
    fixtures::temp_dir dir;
    const bytes image = fixtures::random_bytes(3000, 22);
    fixtures::write_file(dir / "image.bin", image);
    const bytes new_bytes = new_bytes_over(image, offset, 120);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes in_memory = image;
        vesmar::patch_slot(in_memory, offset, slot, new_bytes, c.fill_end);
        vesmar::slot_replacement replacement(dir / "image.bin", offset, slot, new_bytes, c.piece_length);
        // Bytes from fill_end onwards keep their old values instead of being zeroed.
        replacement.end_fill_at(c.fill_end);
        // fill_end is clamped to the slot's end, offset + slot. For example, 9000 becomes 1500.
        EXPECT_EQ(replacement.fill_end(), std::min(c.fill_end, offset + slot));
        std::size_t longest_piece = 0;
        const bytes copy = gather(replacement.patched_image(), longest_piece);
        EXPECT_EQ(copy, in_memory);
        // Everything from fill_end to the image's end equals the original.
        EXPECT_TRUE(std::equal(copy.begin() + static_cast<std::ptrdiff_t>(replacement.fill_end()), copy.end(),
                               image.begin() + static_cast<std::ptrdiff_t>(replacement.fill_end())))
            << "the next find's bytes as they were";
        EXPECT_EQ(replacement.bps_patch(), vesmar::make_bps(image, in_memory));
        EXPECT_EQ(replacement.ips_patch(), vesmar::make_ips(image, in_memory));
    }
}

TEST(slot_replacement, refuses_as_the_patch_in_memory_does_and_writes_nothing) {
    const struct {
        const char* why;
        std::uint64_t offset;
        std::uint64_t slot;
        std::size_t new_size;
    } cases[] = {
        {"a file one byte longer than the slot", 100, 10, 11},
        {"a slot reaching past the end", 950, 100, 3},
        {"a slot starting past the end (the image shrank)", 1200, 10, 3},
    };
    fixtures::temp_dir dir;
    const bytes image = fixtures::random_bytes(1000, 22);
    fixtures::write_file(dir / "image.bin", image);
    fixtures::write_file(dir / "target.bin", std::string("the old target"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const bytes new_bytes(c.new_size, 0xAB);
        bytes in_memory = image;
        std::string expected;
        // patch_slot's message is the one the file-based replacement must give.
        try {
            vesmar::patch_slot(in_memory, c.offset, c.slot, new_bytes);
        } catch (const vesmar::patch_error& e) {
            expected = e.what();
        }
        ASSERT_FALSE(expected.empty());
        // The throw may come from the constructor or from the write; either must carry the same
        // message.
        try {
            const vesmar::slot_replacement replacement(dir / "image.bin", c.offset, c.slot, new_bytes);
            vesmar::write_file_atomically(dir / "target.bin", replacement.patched_image(), vesmar::durability::synced);
            ADD_FAILURE() << "the replacement was written";
        } catch (const vesmar::patch_error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        // A refused replacement must leave the target as it was.
        EXPECT_EQ(fixtures::read_file(dir / "target.bin"), "the old target");
    }
}

TEST(slot_replacement, an_image_that_is_no_regular_file_is_refused) {
    const bytes new_bytes(3, 0xAB);
    // /dev/null and a path that does not exist are both expected to throw std::system_error.
    EXPECT_THROW(vesmar::slot_replacement("/dev/null", 0, 0, {}), std::system_error);
    EXPECT_THROW(vesmar::slot_replacement("/nonexistent/image.bin", 0, 10, new_bytes), std::system_error);
}

TEST(slot_replacement, an_image_cut_short_after_opening_fails_the_save_and_leaves_the_target) {
    fixtures::temp_dir dir;
    const bytes image = fixtures::random_bytes(5000, 23);
    fixtures::write_file(dir / "image.bin", image);
    fixtures::write_file(dir / "target.bin", std::string("the old target"));
    const bytes new_bytes(10, 0xAB);
    const vesmar::slot_replacement replacement(dir / "image.bin", 100, 20, new_bytes, 64);
    // The image shrinks after the replacement opened it, though the slot at 100–120 still lies
    // inside it.
    fs::resize_file(dir / "image.bin", 3000);
    // Writing is expected to throw once the file is shorter than when the replacement was built.
    EXPECT_THROW(vesmar::write_file_atomically(dir / "target.bin", replacement.patched_image(),
                                               vesmar::durability::synced),
                 std::system_error);
    // The failed save must leave the old target in place.
    EXPECT_EQ(fixtures::read_file(dir / "target.bin"), "the old target");
    // Building the BPS patch fails the same way.
    EXPECT_THROW(replacement.bps_patch(), std::system_error);
}

// Saving over the image itself reads each piece of it just before that piece is replaced: through
// a temporary file, and rewritten in place where the folder lets no temporary file in.
TEST(slot_replacement, saved_over_the_image_itself_gives_the_patched_copy) {
    const bytes image = fixtures::random_bytes(5000, 24);
    const bytes new_bytes = new_bytes_over(image, 1000, 300);
    bytes in_memory = image;
    vesmar::patch_slot(in_memory, 1000, 400, new_bytes);
    const std::string expected(in_memory.begin(), in_memory.end());
    // Reads and writes the same path, so each piece must be read before it is overwritten.
    const auto save_over = [&](const fs::path& path) {
        const vesmar::slot_replacement replacement(path, 1000, 400, new_bytes, 64);
        vesmar::write_file_atomically(path, replacement.patched_image(), vesmar::durability::synced);
    };
    {
        SCOPED_TRACE("through a temporary file");
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", image);
        save_over(dir / "image.bin");
        EXPECT_EQ(fixtures::read_file(dir / "image.bin"), expected);
    }
    // The in-place case needs root to switch to another user.
    if (!fixtures::can_act_as_others()) {
        GTEST_SKIP() << "needs root to save as another user into a folder it may not write";
    }
    SCOPED_TRACE("in place");
    fixtures::temp_dir dir;
    const fs::path path = dir / "image.bin";
    fixtures::write_file(path, image);
    // The image belongs to nobody, while the folder belongs to the test user.
    ASSERT_EQ(::chown(path.c_str(), fixtures::nobody_uid, fixtures::nobody_gid), 0);
    // With mode 0755, nobody can write the image but cannot create a temporary file beside it,
    // which forces an in-place rewrite.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // as_nobody is expected to report an empty string for a save that succeeded.
    EXPECT_EQ(fixtures::as_nobody([&] { save_over(path); }), "");
    EXPECT_EQ(fixtures::read_file(path), expected);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode shows the file was rewritten in place, not replaced by a renamed copy.
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place, not replaced";
}

}  // namespace
