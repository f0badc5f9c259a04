/*
 * Checks vesmar::spill, a buffer of chars or 64-bit offsets that stays in memory up to a limit and
 * past it goes to a temporary file in the folder scoped_tmpdir sets. Each test drives it through
 * appends and truncates, and checks that seal hands back exactly the elements kept, as sealed_text
 * or sealed_offsets. A plain string or vector is kept beside each spill as the reference. The
 * tests also check that the file never shows in the folder, that sealed bytes outlive the spill
 * and can be written out atomically, and that a missing or full folder raises a system_error
 * naming the folder and leaves nothing behind.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "fixtures.h"
#include "scoped_tmpdir.h"
#include "scratch_mount.h"
#include "text_spill.h"

namespace fs = std::filesystem;
using fixtures::scoped_tmpdir;

namespace {

std::string as_string(std::span<const char> bytes) { return {bytes.data(), bytes.size()}; }

// Bytes that differ from one position to the next, so a piece in the wrong place shows.
std::string pattern(std::size_t n, std::size_t from) {
    // Letters 'a' to 'w' by (from + i) modulo 23, where from is the offset of the first byte. For
    // example, pattern(5, 20) gives 'uvwab', so each byte carries its place in the reference.
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>('a' + (from + i) % 23);
    }
    return s;
}

// A folder is empty when its first directory entry already equals the end iterator.
bool folder_is_empty(const fs::path& folder) { return fs::directory_iterator(folder) == fs::directory_iterator(); }

}  // namespace

TEST(text_spill, gives_back_exactly_what_was_appended_and_not_cut_back) {
    // Positive steps append that many bytes, negative ones cut the spill back to that size.
    struct test_case {
        const char* name;
        std::uint64_t memory_limit;
        std::size_t buffer_size;
        std::vector<long> steps;
        bool on_file;
    };
    // Once past the limit a spill stays on file, even when cut back to nothing, as the cases with
    // -0 expect. A limit of zero puts the first byte on file.
    const test_case cases[] = {
        {"sealing an empty spill", 64, 16, {}, false},
        {"all in memory", 64, 16, {10, 20, 34}, false},
        {"cut back in memory", 64, 16, {40, -15, 20}, false},
        {"crossing the limit in one append", 64, 16, {10, 100}, true},
        {"crossing the limit in small appends", 64, 16, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, true},
        {"cut back within the buffer", 64, 16, {70, 5, -72, 3}, true},
        {"cut back into flushed bytes", 64, 16, {200, -150, 40}, true},
        {"cut back across the limit", 64, 16, {200, -30, 10}, true},
        {"cut back to nothing on file", 64, 16, {200, -0, 25}, true},
        {"cut back to nothing, then sealed", 64, 16, {200, -0}, true},
        {"a limit of zero", 0, 16, {1, 1, 1}, true},
        {"appends larger than the buffer", 8, 16, {50, 3, 70, -60, 100}, true},
    };
    fixtures::temp_dir tmp;
    const scoped_tmpdir in(tmp.path());
    for (const test_case& c : cases) {
        SCOPED_TRACE(c.name);
        vesmar::spill<char> spill(c.memory_limit, c.buffer_size);
        std::string reference;
        for (const long step : c.steps) {
            // A step of -0 equals 0, so it goes to truncate(0) and not to an append.
            if (step > 0) {
                const std::string more = pattern(static_cast<std::size_t>(step), reference.size());
                spill.append(more);
                reference += more;
            } else {
                spill.truncate(static_cast<std::uint64_t>(-step));
                reference.resize(static_cast<std::size_t>(-step));
            }
            ASSERT_EQ(spill.size(), reference.size());
        }
        // on_file is read before seal, because a sealed spill starts again empty.
        EXPECT_EQ(spill.on_file(), c.on_file);
        const vesmar::sealed_text sealed = spill.seal();
        EXPECT_EQ(as_string(sealed.view()), reference);
        EXPECT_EQ(spill.size(), 0u) << "a sealed spill starts again empty";
    }
    // Each sealed result is gone by the end of its loop pass, and with it every temporary file.
    EXPECT_TRUE(folder_is_empty(tmp.path()));
}

TEST(text_spill, an_array_of_offsets_spills_and_is_cut_back_by_elements) {
    fixtures::temp_dir tmp;
    const scoped_tmpdir in(tmp.path());
    vesmar::spill<std::uint64_t> spill(64, 40);
    std::vector<std::uint64_t> reference;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        // i * 0x1'0000'0001 puts i in both 32-bit halves, so a half in the wrong place or a cut at
        // the wrong element shows. truncate(3) keeps three elements.
        spill.push_back(i * 0x1'0000'0001);
        reference.push_back(i * 0x1'0000'0001);
    }
    spill.truncate(3);
    reference.resize(3);
    const std::vector<std::uint64_t> more = {7, 8, 9};
    spill.append(more);
    reference.insert(reference.end(), more.begin(), more.end());
    ASSERT_TRUE(spill.on_file());
    const vesmar::sealed_offsets sealed = spill.seal();
    EXPECT_EQ(std::vector<std::uint64_t>(sealed.view().begin(), sealed.view().end()), reference);
}

TEST(text_spill, a_large_spill_through_a_small_limit_gives_back_its_bytes_after_the_spill_is_gone) {
    fixtures::temp_dir tmp;
    const scoped_tmpdir in(tmp.path());
    // 12 MiB go through a limit of 4096 and a buffer of 64 KiB, in pieces of 0 to 204799 bytes
    // drawn from a seeded generator, so the run repeats.
    const std::vector<std::uint8_t> random = fixtures::random_bytes(12 << 20, 7);
    const std::string bytes(random.begin(), random.end());
    std::mt19937 gen(11);
    vesmar::sealed_text sealed;
    {
        vesmar::spill<char> spill(4096, 64 * 1024);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - at, gen() % (200 * 1024));
            spill.append(std::string_view(bytes).substr(at, n));
            at += n;
        }
        EXPECT_TRUE(folder_is_empty(tmp.path())) << "the spilled file is never seen in the folder";
        sealed = spill.seal();
    }
    // sealed outlives the spill's scope and is still read from the file, which the folder no
    // longer shows.
    ASSERT_TRUE(sealed.on_file());
    EXPECT_TRUE(as_string(sealed.view()) == bytes);
    EXPECT_TRUE(folder_is_empty(tmp.path()));

    // Written out in pieces, each let go of: the file is whole and the map still reads the same.
    fixtures::temp_dir out;
    vesmar::write_file_atomically(out / "text.txt", vesmar::stream_of(sealed));
    EXPECT_TRUE(fixtures::read_file(out / "text.txt") == bytes);
    EXPECT_TRUE(as_string(sealed.view()) == bytes);
}

TEST(text_spill, a_temporary_folder_that_cannot_take_the_file_is_a_clear_error) {
    fixtures::temp_dir tmp;
    const fs::path missing = tmp / "no such folder";
    // With a limit of 16, 'within the limit' is exactly 16 bytes and stays in memory. 'past it'
    // makes the spill open its file in the missing folder, which must throw ENOENT with the folder
    // and 'temporary file' in its message, and must not create the folder.
    const scoped_tmpdir in(missing);
    vesmar::spill<char> spill(16);
    spill.append(std::string_view("within the limit"));
    try {
        spill.append(std::string_view("past it"));
        FAIL() << "a spill into a missing folder went through";
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code().value(), ENOENT);
        EXPECT_NE(std::string(failure.what()).find(missing.string()), std::string::npos) << failure.what();
        EXPECT_NE(std::string(failure.what()).find("temporary file"), std::string::npos) << failure.what();
    }
    EXPECT_FALSE(fs::exists(missing));
}

TEST(text_spill, a_full_temporary_folder_is_a_clear_error_and_leaves_nothing) {
    // A 256 KiB tmpfs, skipped where it cannot be mounted. With a limit of 0, sixteen appends of
    // 64 KiB come to 1 MiB, so an append or the seal must fail with ENOSPC. The folder must be
    // empty once the spill is destroyed.
    fixtures::scratch_mount disk("256k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    const scoped_tmpdir in(disk.path());
    {
        vesmar::spill<char> spill(0, 64 * 1024);
        try {
            for (int i = 0; i < 16; ++i) {
                spill.append(pattern(64 * 1024, 0));
            }
            spill.seal();
            FAIL() << "a megabyte went into a tmpfs of 256 KiB";
        } catch (const std::system_error& failure) {
            EXPECT_EQ(failure.code().value(), ENOSPC);
            EXPECT_NE(std::string(failure.what()).find(disk.path().string()), std::string::npos) << failure.what();
        }
    }
    EXPECT_TRUE(folder_is_empty(disk.path()));
}
