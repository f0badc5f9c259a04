// What someone who shapes the input can try: pipes and special files for an image, a planted
// extraction folder, folder names that forge output lines, a text file that is the image itself,
// a failing find with others written ahead of it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures.h"
#include "image_file.h"
#include "other_user.h"
#include "qt_picture_codec.h"
#include "scan.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;
using vesmar::resource_record;

namespace {

// status is the exit code, or -1 when the child did not exit normally. out and err hold what it
// wrote to standard output and standard error.
struct scanner_run {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs vesmar-scan with args, its standard input fed from a pipe with stdin_bytes, or closed.
scanner_run run_scanner(const std::vector<std::string>& args, std::optional<std::string> stdin_bytes = {}) {
    // The child's output goes to files, not pipes, so nothing has to be read while the parent is
    // still writing the feed.
    fixtures::temp_dir outputs;
    const fs::path out_file = outputs / "out", err_file = outputs / "err";
    int feed[2];
    // The pipe is made even with no input. Closing its write end then gives the scanner end of
    // file at once.
    EXPECT_EQ(::pipe(feed), 0);
    const pid_t child = ::fork();
    // In the child, the read end becomes standard input and both original ends are closed. If the
    // child kept the write end open, end of file would never arrive.
    if (child == 0) {
        ::dup2(feed[0], STDIN_FILENO);
        ::close(feed[0]);
        ::close(feed[1]);
        ::dup2(::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        ::dup2(::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        // argv[0] is the scanner's own path, followed by each argument and the null pointer execv
        // needs. The strings stay valid because execv replaces the process, and _exit(127) runs
        // only if execv fails.
        std::vector<char*> argv{const_cast<char*>(VESMAR_SCAN_PATH)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(VESMAR_SCAN_PATH, argv.data());
        ::_exit(127);
    }
    ::close(feed[0]);
    // A scanner that refuses at once leaves nobody to read the rest: a failed write, not a signal.
    const auto previous_pipe_handler = ::signal(SIGPIPE, SIG_IGN);
    // Writes until every byte is sent or a write fails. With SIGPIPE ignored, a scanner that has
    // exited makes write return -1 and the loop stops.
    if (stdin_bytes) {
        std::size_t done = 0;
        while (done < stdin_bytes->size()) {
            const ssize_t n = ::write(feed[1], stdin_bytes->data() + done, stdin_bytes->size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(feed[1]);
    ::signal(SIGPIPE, previous_pipe_handler);
    scanner_run run;
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS means something only when WIFEXITED holds. A child ended by a signal gets -1,
    // which no expected status matches.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after waitpid, so the child has finished writing both files.
    run.out = fixtures::read_file(out_file);
    run.err = fixtures::read_file(err_file);
    return run;
}

// Splits at every separator and once more at the end, so n separators give n + 1 parts. "a\nb\n"
// gives "a", "b" and an empty last part, which is why three output lines count as four. Empty text
// gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Undoes backslash escapes. t, n and r after a backslash become tab, newline and carriage return.
// Any other escaped character, a backslash included, stands for itself, and a backslash in the
// last place is kept.
std::string unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// Two sounds and a picture that decodes nowhere: three finds of two kinds, in a few hundred bytes.
std::string small_image() { return "RIFF" + plain_filler(40) + "ID3" + plain_filler(40) + "BM\x30" + plain_filler(200); }

TEST(special_files, a_pipe_or_a_proc_file_is_read_to_its_end) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Three MiB from a generator seeded with 11, so every run sends the same bytes.
    const auto bytes = fixtures::random_bytes(3 << 20, 11);  // far more than a pipe holds at once
    // The writer needs its own thread, because the pipe fills long before three MiB and only the
    // reader below can drain it.
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(pipe_fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;  // the reader gave up early
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(pipe_fds[1]);
    });
    // /proc/self/fd names the pipe's read end as a path. read_whole_file must keep reading across
    // many partial reads until the writer closes.
    const vesmar::byte_buffer read = vesmar::read_whole_file("/proc/self/fd/" + std::to_string(pipe_fds[0]));
    ::signal(SIGPIPE, SIG_IGN);  // a reader that stops short must fail the test, not kill it
    ::close(pipe_fds[0]);
    writer.join();
    EXPECT_TRUE(std::equal(read.bytes().begin(), read.bytes().end(), bytes.begin(), bytes.end()));

    const vesmar::byte_buffer status = vesmar::read_whole_file("/proc/self/status");  // its length says 0
    // Name: is one of the status file's fields, so finding it shows the content was read despite
    // the zero length.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(status.data()), status.size()).find("Name:"),
              std::string::npos);
}

TEST(scanner_command, reads_standard_input_and_pipes_to_their_end) {
    fixtures::temp_dir dir;
    const std::string image = small_image();
    fixtures::write_file(dir / "image.bin", image);
    const scanner_run from_file = run_scanner({"--no-extract", (dir / "image.bin").string()});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    // Three finds give three lines plus the empty part after the last break.
    ASSERT_EQ(split(from_file.out, '\n').size(), 4u) << from_file.out;

    // "-" and /dev/stdin both name standard input, fed here from the pipe. Their output must match
    // the file's line for line.
    for (const char* name : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(name);
        const scanner_run piped = run_scanner({"--no-extract", name}, image);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, from_file.out);
    }

    // With a folder of the user's choice, standard input's finds are extracted there.
    const fs::path out_dir = dir / "finds";
    // --out gives standard input an extraction folder. Without it, the next test shows the scan is
    // refused.
    const scanner_run extracted = run_scanner({"--out", out_dir.string(), "-"}, image);
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    for (const std::string& line : split(extracted.out, '\n')) {
        if (!line.empty()) {
            // Field 6, the seventh, holds the written file's path.
            const fs::path path = split(line, '\t').at(6);
            EXPECT_EQ(path.parent_path(), out_dir);
            EXPECT_TRUE(fs::exists(path)) << path;
        }
    }
    // The test expects the first sound find to hold the image's bytes in full.
    EXPECT_EQ(fixtures::read_file(out_dir / "sound_0.wav"), image);
}

TEST(scanner_command, will_not_extract_beside_something_that_is_not_a_file_in_a_folder) {
    for (const char* name : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(name);
        // Without --no-extract or --out, the scanner exits with status 2, prints nothing to
        // standard output and writes a single error line naming both options.
        const scanner_run refused = run_scanner({name}, small_image());
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        EXPECT_NE(refused.err.find("--no-extract"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--out DIR"), std::string::npos) << refused.err;
    }
    // No extraction folder may appear in /dev, where it would sit beside /dev/stdin.
    EXPECT_FALSE(fs::exists("/dev/Full_Extraction"));
}

TEST(scanner_command, escapes_what_would_forge_fields_or_lines) {
    fixtures::temp_dir dir;
    // The folder name holds a tab, a newline, a backslash and a carriage return. Written raw, each
    // would split a field or a line.
    const fs::path folder = dir / "a\tforged\nline\\with\rbreaks";
    fs::create_directory(folder);
    fixtures::write_file(folder / "image.bin", small_image());
    const scanner_run run = run_scanner({(folder / "image.bin").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = split(run.out, '\n');
    ASSERT_EQ(lines.size(), 4u) << run.out;  // three finds and the empty rest after the last break
    for (std::size_t i = 0; i < 3; ++i) {
        const std::vector<std::string> fields = split(lines[i], '\t');
        // Seven fields show that the tab in the path did not split the line into extra fields.
        ASSERT_EQ(fields.size(), 7u) << lines[i];
        // Unescaped, the path must name the real folder's Full_Extraction, beside the image.
        EXPECT_EQ(fs::path(unescape(fields[6])).parent_path(), folder / "Full_Extraction");
        EXPECT_TRUE(fs::exists(unescape(fields[6])));
    }
}

TEST(scanner_command, refuses_a_text_file_that_is_the_image_itself) {
    fixtures::temp_dir dir;
    const fs::path image = dir / "image.bin";
    fixtures::write_file(image, small_image());
    // The same file under three names: itself, a hard link and a symbolic link. The test expects
    // all three to be refused, so the check cannot rest on the path alone.
    fs::create_hard_link(image, dir / "hard link.bin");
    fs::create_symlink(image, dir / "soft link.bin");
    for (const fs::path& text : {image, dir / "hard link.bin", dir / "soft link.bin"}) {
        SCOPED_TRACE(text);
        const scanner_run refused = run_scanner({"--text", text.string(), image.string()});
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("image itself"), std::string::npos) << refused.err;
        // The image must be byte for byte unchanged, so the refused text output did not write into
        // it.
        EXPECT_EQ(fixtures::read_file(image), small_image());
        EXPECT_FALSE(fs::exists(dir / "Full_Extraction")) << "refused before scanning";
    }
}

TEST(extraction_folder, a_link_planted_by_another_user_is_not_followed) {
    if (!fixtures::can_act_as_others()) {
        GTEST_SKIP() << "needs root to make a link that belongs to another user";
    }
    fixtures::temp_dir shared, victim;
    fixtures::write_file(shared / "image.bin", small_image());
    const fs::path link = shared / "Full_Extraction";
    // The shared folder's Full_Extraction is a symbolic link to the victim folder.
    fs::create_directory_symlink(victim.path(), link);

    struct outcome {
        std::size_t records = 0;
        std::string failure;
    };
    // Each scan counts the records and keeps the exception message instead of letting it escape.
    const auto scan = [&] {
        outcome out;
        vesmar::scan_events events;
        events.record = [&](resource_record) { ++out.records; };
        try {
            vesmar::run_scan(shared / "image.bin", vesmar::qt_picture_to_png, events);
        } catch (const std::exception& e) {
            out.failure = e.what();
        }
        return out;
    };

    // lchown changes the owner of the link itself, not of the folder it points to.
    ASSERT_EQ(::lchown(link.c_str(), fixtures::nobody_uid, fixtures::nobody_gid), 0);
    const outcome planted = scan();
    EXPECT_NE(planted.failure.find("belongs to another user"), std::string::npos) << planted.failure;
    EXPECT_NE(planted.failure.find(link.string()), std::string::npos) << planted.failure;
    EXPECT_EQ(planted.records, 0u);
    // The victim folder stays empty, so the scan neither followed the link nor wrote through it.
    EXPECT_TRUE(fs::is_empty(victim.path()));

    ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);  // the scanning user's own link, or root's, is followed
    const outcome own = scan();
    EXPECT_EQ(own.failure, "");
    // With the link owned by root, all three finds go through it, and sound_0.wav lands in the
    // victim folder.
    EXPECT_EQ(own.records, 3u);
    EXPECT_TRUE(fs::exists(victim / "sound_0.wav"));
}

TEST(extraction_folder, a_folder_of_another_user_is_not_written_into) {
    if (!fixtures::can_act_as_others()) {
        GTEST_SKIP() << "needs root to make a folder that belongs to another user";
    }
    fixtures::temp_dir shared;
    fixtures::write_file(shared / "image.bin", small_image());
    const fs::path folder = shared / "Full_Extraction";
    fs::create_directory(folder);
    // The folder is made by the test, then handed to nobody, so it already exists when the scan
    // starts.
    ASSERT_EQ(::chown(folder.c_str(), fixtures::nobody_uid, fixtures::nobody_gid), 0);
    std::size_t records = 0;
    vesmar::scan_events events;
    events.record = [&](resource_record) { ++records; };
    try {
        vesmar::run_scan(shared / "image.bin", vesmar::qt_picture_to_png, events);
        ADD_FAILURE() << "the scan wrote into another user's folder";
    } catch (const vesmar::extraction_folder_error& e) {
        EXPECT_NE(std::string(e.what()).find("belongs to another user"), std::string::npos) << e.what();
    }
    EXPECT_EQ(records, 0u);
    // The foreign folder gets no file and the scan hands back no record.
    EXPECT_TRUE(fs::is_empty(folder));
}

// The folder is opened once: a swap of its name for a link once the scan runs moves no write.
TEST(extraction_folder, a_folder_swapped_for_a_link_during_the_scan_keeps_every_write) {
    std::string image;
    for (int i = 0; i < 300; ++i) {
        image += "BM" + std::string("\x40\x00\x00\x00", 4) + plain_filler(58);  // raw, 64 bytes each
    }
    fixtures::temp_dir shared, victim;
    fixtures::write_file(shared / "image.bin", image);
    const fs::path folder = shared / "Full_Extraction", moved = shared / "moved";
    std::vector<std::string> names;
    vesmar::scan_events events;
    // The swap happens once, in the first record callback, while later finds still have to be
    // written.
    events.record = [&](resource_record r) {
        if (names.empty()) {
            fs::rename(folder, moved);
            fs::create_directory_symlink(victim.path(), folder);
        }
        names.push_back(fs::path(r.path).filename().string());
    };
    vesmar::run_scan(shared / "image.bin", vesmar::qt_picture_to_png, events);
    ASSERT_EQ(names.size(), 300u);
    // All 300 files must be in the renamed folder and none in the victim folder, so every write
    // went through the folder the scan already held open.
    EXPECT_TRUE(fs::is_empty(victim.path()));
    for (const std::string& name : names) {
        EXPECT_TRUE(fs::exists(moved / name)) << name;
    }
}

// A file cut short while it is scanned: its slots, and a pass past the candidate cap that reads
// the file again, meet its new end as a read error, never as a signal.
TEST(extraction, an_image_cut_short_during_its_scan_ends_the_scan_with_its_name) {
    std::string image;
    for (int i = 0; i < 300; ++i) {
        image += "BM" + std::string("\x40\x00\x00\x00", 4) + plain_filler(58);  // raw, 64 bytes each
    }
    // A cap of 1 is run beside the default cap, to exercise the pass that reads the file again
    // past the cap.
    for (const std::size_t cap : {vesmar::default_candidate_cap, std::size_t{1}}) {
        SCOPED_TRACE("candidate cap " + std::to_string(cap));
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", image);
        std::set<fs::path> handed_back;
        vesmar::scan_events events;
        events.record = [&](resource_record r) {
            if (handed_back.empty()) {
                // Cutting to 100 bytes keeps the first 64-byte piece and 36 bytes of the second.
                // Everything after that is gone.
                fs::resize_file(dir / "image.bin", 100);
            }
            handed_back.insert(r.path);
        };
        try {
            vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events, {}, {.candidate_cap = cap});
            ADD_FAILURE() << "the scan went on past the image's new end";
        } catch (const std::system_error& e) {
            // The error must name the image that was cut.
            EXPECT_NE(std::string(e.what()).find((dir / "image.bin").string()), std::string::npos) << e.what();
        }
        // Fewer than all 300 finds come back, because the scan stops at the new end.
        EXPECT_LT(handed_back.size(), 300u);
        // Every file left in the folder must have a record, so no unrecorded write survives the
        // failed scan.
        for (const fs::path& file : fixtures::files_of_finds(dir / "Full_Extraction")) {
            EXPECT_TRUE(handed_back.contains(file)) << file << " has no record";
        }
    }
}

TEST(extraction, a_failed_find_leaves_no_file_that_was_written_ahead_of_it) {
    // Three pictures that never decode, the second slow to fail and then blocked from its raw
    // file; while it waits, the other workers write the finds after it.
    const std::string bmp = "BM" + std::string("\x40\x00\x00\x00", 4) + plain_filler(58);
    std::string slow_bmp = bmp;
    // Bytes 6 to 9 become SLOW, the mark the codec below looks for.
    slow_bmp.replace(6, 4, "SLOW");
    std::string image = bmp + slow_bmp + bmp;
    for (int i = 0; i < 100; ++i) {
        // A hundred 20-byte RIFF finds give the other workers writes to make after the second
        // picture.
        image += "RIFF" + plain_filler(16);
    }
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", image);
    // The second picture starts at byte 64. A folder already standing at its raw file's name makes
    // writing that file fail.
    fs::create_directories(dir / "Full_Extraction" / "raw_64.bmp");  // the second find's raw file

    // The codec never decodes anything. For the marked picture it first sleeps 300 ms, so the
    // other finds are written before it fails.
    const vesmar::picture_codec slow_to_fail = [](vesmar::bytes_view picture) {
        if (std::string(reinterpret_cast<const char*>(picture.data()) + 6, 4) == "SLOW") {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return std::optional<std::vector<std::uint8_t>>();
    };
    // The blocking folder is put in the set up front, because it stays and will be listed among
    // the files found.
    std::set<fs::path> handed_back{dir / "Full_Extraction" / "raw_64.bmp"};
    vesmar::scan_events events;
    events.record = [&](resource_record r) { handed_back.insert(r.path); };
    // The blocked raw write must end the scan with a system_error.
    EXPECT_THROW(vesmar::run_scan(dir / "image.bin", slow_to_fail, events), std::system_error);

    EXPECT_EQ(handed_back.size(), 2u) << "the first find only";
    // Every file left must have a record, so the finds written after the failed one were removed.
    for (const fs::path& file : fixtures::files_of_finds(dir / "Full_Extraction")) {
        EXPECT_TRUE(handed_back.contains(file)) << file << " has no record";
    }
}

}  // namespace
