// A user's save over files that belong to others, sit in folders the user may not write, or are
// not files at all: the save does what the user's rights allow, never more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "fixtures.h"
#include "image_file.h"
#include "other_user.h"
#include "safe_write.h"
#include "scratch_mount.h"

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link, pipe or device is described as itself rather than as what it leads to. A
// failed call flags the test but still returns a zeroed struct.
struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Every save here is made with synced durability.
void save(const fs::path& path, std::string_view bytes) {
    vesmar::write_file_atomically(path, fixtures::bytes(bytes), vesmar::durability::synced);
}

// Only the target itself may be in the folder afterwards: no temporary file stays behind.
void expect_alone_in_folder(const fs::path& target) {
    // Any entry other than the target, such as a temporary file from the save, fails the test.
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
        EXPECT_EQ(entry.path(), target) << "left behind";
    }
}

// Root saves over a file owned by the unprivileged user with mode 06750. Afterwards the owner, the
// group and all twelve mode bits must be unchanged.
TEST(saving, as_root_over_a_users_file_keeps_it_the_users) {
    if (!fixtures::can_act_as_others()) {
        GTEST_SKIP() << "needs root to own a file as another user";
    }
    fixtures::temp_dir dir;
    const fs::path target = dir / "tool";
    fixtures::write_file(target, std::string("old"));
    ASSERT_EQ(::chown(target.c_str(), fixtures::nobody_uid, fixtures::nobody_gid), 0);
    ASSERT_EQ(::chmod(target.c_str(), 06750), 0);

    save(target, "new");
    EXPECT_EQ(fixtures::read_file(target), "new");
    const struct stat st = stat_of(target);
    EXPECT_EQ(st.st_uid, fixtures::nobody_uid);
    EXPECT_EQ(st.st_gid, fixtures::nobody_gid);
    EXPECT_EQ(st.st_mode & 07777, 06750u) << "same owner and group: the bits stay theirs";
}

TEST(saving, over_a_setuid_program_of_another_user_never_hands_out_setuid) {
    if (!fixtures::can_act_as_others()) {
        GTEST_SKIP() << "needs root to save as another user";
    }
    // A shared folder that everyone may write, holding root's setuid and setgid program.
    fixtures::temp_dir dir;
    // A folder that anyone may write lets the user create and rename entries in it, so the save
    // can replace the file rather than write into it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const fs::path target = dir / "tool";
    fixtures::write_file(target, std::string("old"));
    ASSERT_EQ(::chmod(target.c_str(), 06777), 0);

    // as_nobody returns the text of a failure, so an empty string means the save succeeded.
    EXPECT_EQ(fixtures::as_nobody([&] { save(target, "new"); }), "");
    EXPECT_EQ(fixtures::read_file(target), "new");
    const struct stat st = stat_of(target);
    EXPECT_EQ(st.st_uid, fixtures::nobody_uid);
    // The file now belongs to the saver, and its setuid and setgid bits are gone.
    EXPECT_EQ(st.st_mode & 07777, 0777u) << "a program of the saver's that runs as the saver is all it may be";
    expect_alone_in_folder(target);
}

TEST(saving, a_target_the_user_may_not_write_is_refused_with_the_systems_text) {
    if (!fixtures::can_act_as_others()) {
        GTEST_SKIP() << "needs root to save as another user";
    }
    fixtures::temp_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const fs::path target = dir / "image.bin";
    fixtures::write_file(target, std::string("old"));
    // The folder is writable, but root's 0644 file is not writable by the user, so the save is
    // refused even though replacing the file would be possible.
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

    const std::string failure = fixtures::as_nobody([&] { save(target, "new"); });
    // The failure carries the system's own message and the target's path. The old bytes and root's
    // ownership stay.
    EXPECT_NE(failure.find("Permission denied"), std::string::npos) << failure;
    EXPECT_NE(failure.find(target.string()), std::string::npos) << failure;
    EXPECT_EQ(fixtures::read_file(target), "old");
    EXPECT_EQ(stat_of(target).st_uid, 0u);
    expect_alone_in_folder(target);
}

// In both cases the user may write the file but may not rename over it: the folder is either
// closed to the user or sticky with the file owned by root. The save must then write into the same
// inode and keep its owner and mode.
TEST(saving, a_writable_target_that_cannot_be_replaced_is_written_in_place) {
    if (!fixtures::can_act_as_others()) {
        GTEST_SKIP() << "needs root to save as another user";
    }
    const struct {
        const char* why;
        mode_t folder_mode;
        uid_t target_owner;
        mode_t target_mode;
    } cases[] = {
        {"a folder the user may not write", 0755, fixtures::nobody_uid, 0640},
        {"a sticky folder: only the owner may rename over the file", 01777, 0, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::temp_dir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), c.folder_mode), 0);
        const fs::path target = dir / "image.bin";
        // The old content is longer than "new", so reading back exactly "new" shows the file was
        // also cut to its new length.
        fixtures::write_file(target, std::string("old and longer"));
        ASSERT_EQ(::chown(target.c_str(), c.target_owner, c.target_owner), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.target_mode), 0);
        // The inode number taken before the save proves afterwards that the same file was written,
        // not a replacement.
        const ino_t inode = stat_of(target).st_ino;

        EXPECT_EQ(fixtures::as_nobody([&] { save(target, "new"); }), "");
        EXPECT_EQ(fixtures::read_file(target), "new");
        const struct stat st = stat_of(target);
        EXPECT_EQ(st.st_ino, inode);
        EXPECT_EQ(st.st_uid, c.target_owner);
        EXPECT_EQ(st.st_mode & 07777, c.target_mode);
        expect_alone_in_folder(target);
    }
}

TEST(saving, in_place_a_file_that_outgrows_the_disk_fails_before_a_byte_changes) {
    // A 64 KiB tmpfs cannot hold 100 KiB. The scratch mount is made before the skip check, so
    // mounted() can report whether that worked.
    fixtures::scratch_mount disk("64k");
    if (!disk.mounted() || !fixtures::can_act_as_others()) {
        GTEST_SKIP() << "needs root to mount a tmpfs and to save as another user";
    }
    const fs::path folder = disk / "folder";  // nobody may not add to it, so the save goes in place
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const fs::path target = folder / "image.bin";
    // 40 KiB of old bytes fits on the disk. The 100 KiB save must fail on space without having
    // changed any of those bytes.
    const std::string old_bytes(40 * 1024, 'o');
    fixtures::write_file(target, old_bytes);
    ASSERT_EQ(::chown(target.c_str(), fixtures::nobody_uid, fixtures::nobody_gid), 0);

    const std::string failure = fixtures::as_nobody([&] { save(target, std::string(100 * 1024, 'n')); });
    EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
    EXPECT_EQ(fixtures::read_file(target), old_bytes);
    expect_alone_in_folder(target);
}

TEST(saving, a_name_as_long_as_the_system_allows_is_saved_and_extracted) {
    fixtures::temp_dir dir;
    // The file name is 249 characters long.
    const fs::path target = dir / std::string(249, 'n');
    for (const vesmar::durability how : {vesmar::durability::quick, vesmar::durability::synced}) {
        // The first pass creates the file and the second replaces it, under each durability mode.
        for (const char* bytes : {"first", "second"}) {  // a new file, then one replaced
            SCOPED_TRACE(bytes);
            vesmar::write_file_atomically(target, fixtures::bytes(bytes), how);
            EXPECT_EQ(fixtures::read_file(target), bytes);
        }
    }
    expect_alone_in_folder(target);
}

TEST(saving, a_pipe_or_a_device_takes_the_bytes_and_stays_what_it_is) {
    fixtures::temp_dir dir;
    const fs::path fifo = dir / "pipe";
    // A pipe with no reader: the save must throw at once and must leave the pipe in place.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // Nobody reads the pipe: the save fails at once instead of waiting for a reader.
    EXPECT_THROW(save(fifo, "bytes"), std::system_error);
    EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));

    if (fixtures::can_act_as_others()) {
        const fs::path null_device = dir / "null";
        // Only root may create a device node. After the save the node is still a character device,
        // not a file put in its place.
        ASSERT_EQ(::mknod(null_device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
        save(null_device, "bytes");
        EXPECT_TRUE(S_ISCHR(stat_of(null_device).st_mode)) << "replaced by a plain file";
    }
}

// A file written from pieces, each read from another file: the pieces' seams must not show, and a
// stream that breaks its word about its length leaves the old file as it was.
TEST(saving, a_file_written_in_pieces_is_whole_or_the_old_one) {
    fixtures::temp_dir dir;
    std::string source_bytes;
    // 1000 source bytes, byte i being i * 7 cut to a char, so every piece boundary falls between
    // bytes that differ.
    for (int i = 0; i < 1000; ++i) {
        source_bytes += static_cast<char>(i * 7);
    }
    fixtures::write_file(dir / "source", source_bytes);
    const int source = ::open((dir / "source").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    const fs::path target = dir / "target";
    for (const vesmar::durability how : {vesmar::durability::quick, vesmar::durability::synced}) {
        // The stream announces 900 bytes and produces them by reading offsets 50 to 949 of the
        // source. The last argument differs between calls, so the seams between pieces fall in
        // different places.
        const vesmar::byte_stream middle{900, [&](const vesmar::piece_sink& put) {
                                             vesmar::read_range_in_pieces(source, 50, 900, "source", put, 7);
                                         }};
        vesmar::write_file_atomically(target, middle, how);
        EXPECT_EQ(fixtures::read_file(target), source_bytes.substr(50, 900));
    }

    const std::string before = fixtures::read_file(target);
    // Announcing one byte fewer or one more than the 900 produced must throw length_error and
    // leave the earlier target untouched.
    for (const std::uint64_t announced : {899u, 901u}) {
        SCOPED_TRACE(announced);
        const vesmar::byte_stream wrong_length{announced, [&](const vesmar::piece_sink& put) {
                                                   vesmar::read_range_in_pieces(source, 50, 900, "source", put, 64);
                                               }};
        EXPECT_THROW(vesmar::write_file_atomically(target, wrong_length), std::length_error);
        EXPECT_EQ(fixtures::read_file(target), before);
    }
    // Offsets 950 to 1049 run past the 1000-byte source, so the read fails with a system_error and
    // the target keeps its bytes.
    const vesmar::byte_stream past_the_end{100, [&](const vesmar::piece_sink& put) {
                                               vesmar::read_range_in_pieces(source, 950, 100, "source", put);
                                           }};
    EXPECT_THROW(vesmar::write_file_atomically(target, past_the_end), std::system_error);
    EXPECT_EQ(fixtures::read_file(target), before);
    ::close(source);
    // Removing the source leaves the target as the only entry for the final check.
    fs::remove(dir / "source");
    expect_alone_in_folder(target);
}

// A program about to end at once stops writing files: the file being written goes, whole under its
// name or not at all, and no later file starts. The stop holds for the rest of a process, so it
// happens in a child.
TEST(saving, once_writing_stops_the_file_in_flight_goes_and_no_other_starts) {
    fixtures::temp_dir dir;
    // stop_writing_files lasts for the rest of the process, so it runs in a forked child that
    // reports its outcome through the exit codes listed below.
    const pid_t child = ::fork();
    if (child == 0) {
        // Each exit code names one way the child can end. Calling _exit skips the exit handlers
        // and the buffered output the child inherited from the test process.
        enum { stopped_cleanly = 0, in_flight_not_stopped = 10, later_write_not_refused = 11, folder_unopened = 12 };
        const vesmar::file_descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) {
            ::_exit(folder_unopened);
        }
        // Fulfilled once the first 1000 bytes are written. The 200 ms pause that follows keeps the
        // write open while the main thread stops writing.
        std::promise<void> first_piece_written;
        const std::vector<std::uint8_t> piece(1000, 'x');
        const vesmar::byte_stream slow{3000, [&](const vesmar::piece_sink& put) {
                                           put(piece);
                                           first_piece_written.set_value();
                                           std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                           put(piece);
                                           put(piece);
                                       }};
        std::atomic<bool> cancelled{false};
        std::thread writer([&] {
            try {
                vesmar::write_file_in_folder(folder.get(), "slow.bin", slow, dir / "slow.bin");
            } catch (const vesmar::write_error& e) {
                // Only a write_error carrying ECANCELED counts as the stop. Any other error leaves
                // cancelled false.
                cancelled = e.code().value() == ECANCELED;
            }
        });
        first_piece_written.get_future().wait();
        vesmar::stop_writing_files();
        writer.join();
        if (!cancelled) {
            ::_exit(in_flight_not_stopped);
        }
        try {
            // Once writing has stopped, a new write must fail with ECANCELED. Returning normally
            // or failing with another code both end in exit code 11.
            vesmar::write_file_atomically(dir / "later.bin", fixtures::bytes("later"));
        } catch (const vesmar::write_error& e) {
            ::_exit(e.code().value() == ECANCELED ? stopped_cleanly : later_write_not_refused);
        }
        ::_exit(later_write_not_refused);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Neither slow.bin, nor later.bin, nor any temporary file may be left in the folder.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a file, whole or part, stayed";
}

}  // namespace
