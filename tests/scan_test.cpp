/*
 * Checks the scanner against itself. Scanning a file on disk, a pipe or a buffer in memory must
 * give the same records, extracted files and harvested text for every block length, candidate cap,
 * slot limit and end rule tried. Other tests cover progress reports, the order of the record, text
 * and finished events, and carving. They also cover how images sharing one folder keep their
 * extracted files apart, and the command-line scanner's output and exit status. Each test writes
 * an image into a fixtures::temp_dir, sets callbacks on a vesmar::scan_events, runs a scan and
 * compares what the callbacks gathered.
 */
#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "fixtures.h"
#include "pictures.h"
#include "qt_picture_codec.h"
#include "scan.h"
#include "structures.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;

namespace {

// The progress a scan reports, read in blocks of 100 bytes.
std::vector<double> progress_of(const std::string& image) {
    // A fresh folder per call, so repeated calls in one test never see each other's extraction
    // output.
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", image);
    std::vector<double> progress;
    vesmar::scan_events events;
    events.progress = [&](double f) { progress.push_back(f); };
    // Blocks of 100 bytes make a 400-byte image report exactly four swept fractions: 0.25, 0.5,
    // 0.75 and 1.0.
    vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events, {}, {.block_length = 100});
    return progress;
}

TEST(scan, moves_progress_with_the_bytes_swept_then_only_at_finds_on_a_multiple_of_fifty) {
    const std::vector<double> swept{0.25, 0.5, 0.75, 1.0};
    // Builds the expected sequence: the four swept fractions first, then whatever fractions the
    // finds add after them.
    const auto then = [&](std::vector<double> at_finds) {
        std::vector<double> all = swept;
        all.insert(all.end(), at_finds.begin(), at_finds.end());
        return all;
    };
    // A find at offset 0 of 400 bytes adds 0/400 = 0.0.
    EXPECT_EQ(progress_of("RIFF" + plain_filler(396)), then({0.0}));
    // A find at offset 100 adds 100/400 = 0.25.
    EXPECT_EQ(progress_of(plain_filler(100) + "RIFF" + plain_filler(296)), then({0.25}));
    // A find at offset 130 is expected to add nothing, since 130 is no multiple of fifty.
    EXPECT_EQ(progress_of(plain_filler(130) + "RIFF" + plain_filler(266)), then({}));
    // An empty image reports no progress at all, not even a final 1.0.
    EXPECT_EQ(progress_of(""), std::vector<double>{});
}

TEST(scan, posts_records_then_text_then_the_count) {
    fixtures::temp_dir dir;
    // The ID3 magic sits at offset 0 and RIFF at offset 16, after 3 + 3 + 9 + 1 bytes; the \x01
    // splits the readable text into two runs.
    fixtures::write_file(dir / "image.bin", "ID3" + plain_filler(3) + "some text\x01" + "RIFF");
    std::vector<std::string> calls;
    vesmar::scan_events events;
    events.record = [&](vesmar::resource_record r) { calls.push_back("record " + std::to_string(r.id) + " " + r.ext); };
    events.text = [&](std::string t) { calls.push_back("text " + t); };
    events.finished = [&](std::uint64_t n) { calls.push_back("finished " + std::to_string(n)); };
    vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events);
    // Every record comes before the text event and the text before finished, whose count is the
    // number of records posted.
    EXPECT_EQ(calls, (std::vector<std::string>{"record 0 mp3", "record 1 wav", "text some text\nRIFF\n", "finished 2"}));
}

struct scan_result {
    std::vector<vesmar::resource_record> records;
    // Filled in the same order as records, so files[i] is the content of records[i]'s file.
    std::vector<std::string> files;  // each record's file, read back
    vesmar::harvested_text text;
};

// A scan's records with their paths taken relative to the folder, and what their files hold.
scan_result collect(const std::function<void(const vesmar::scan_events&)>& scan, const fs::path& folder) {
    scan_result result;
    vesmar::scan_events events;
    events.record = [&](vesmar::resource_record r) {
        // Read while the path is still the one the scan wrote, before it is made relative below.
        result.files.push_back(fixtures::read_file(r.path));
        // Relative paths let records extracted into different folders compare equal field by
        // field.
        r.path = fs::path(r.path).lexically_relative(folder).string();
        // Emptied so that the comparison of records ignores this field.
        r.image.clear();
        result.records.push_back(r);
    };
    // Keeps only the last located_text event.
    events.located_text = [&](vesmar::harvested_text t) { result.text = std::move(t); };
    scan(events);
    return result;
}

// A scan of image as a pipe hands it over: in pieces as a writer manages to push them.
void scan_through_pipe(const std::string& image, const vesmar::scan_events& events, const vesmar::scan_options& options,
                       const vesmar::sweep_settings& settings) {
    // ends[0] is the read end, handed to scan_stream, and ends[1] the write end, fed by the writer
    // thread.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The writer runs alongside the scan because a pipe holds only a bounded amount; writing
    // everything before reading could block forever.
    std::jthread writer([&] {
        for (std::size_t at = 0; at < image.size();) {
            // write may take only part of what is left, so the loop advances by what it took and
            // tries again.
            const ssize_t n = ::write(ends[1], image.data() + at, image.size() - at);
            // Stops on an error, or when nothing is taken, so the thread always ends.
            if (n <= 0) {
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
    });
    // The scan reads until end of file, which comes only once the writer has closed ends[1]. The
    // jthread then joins when it leaves scope.
    vesmar::scan_stream(ends[0], "a pipe", vesmar::qt_picture_to_png, events, options, settings);
    ::close(ends[0]);
}

// Random bytes drawn from the magics', end markers' and text's own bytes: many finds and runs.
std::string dense_bytes(std::size_t n, std::uint32_t seed) {
    // The explicit length keeps the string going past its embedded zero byte, where a plain
    // C-string constructor would stop.
    const std::string alphabet = std::string("\x89PNG\r\n\x1a\xFF\xD8\xD9GIF8;BMID3RIFFIEND\0\x01 ab\t", 30);
    std::string s;
    for (const std::uint8_t b : fixtures::random_bytes(n, seed)) {
        // Each random byte picks one alphabet byte by remainder, so the output holds only alphabet
        // bytes.
        s += alphabet[b % alphabet.size()];
    }
    return s;
}

// The text of a scan that spills it as it grows, to a file past text_memory, against text.
void expect_spilled_text_as(const vesmar::harvested_text& text, const fs::path& image, const vesmar::sweep_settings& s) {
    // Receives the text of a scan that spills text to a file once it outgrows text_memory.
    vesmar::spilled_text spilled;
    vesmar::scan_events events;
    events.spilled_text = [&](vesmar::spilled_text t) { spilled = std::move(t); };
    vesmar::scan_options text_only;
    // Text only: nothing is extracted, so only the harvest is compared.
    text_only.extract = false;
    vesmar::run_scan(image, vesmar::qt_picture_to_png, events, text_only, s);
    const std::span<const char> bytes = spilled.text.view();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text.text);
    const std::span<const std::uint64_t> offsets = spilled.line_offsets.view();
    EXPECT_EQ(std::vector<std::uint64_t>(offsets.begin(), offsets.end()), text.line_offsets);
    // The text is expected on file exactly when it is longer than text_memory. For example, 40
    // bytes of text with text_memory 16 are on file.
    EXPECT_EQ(spilled.text.on_file(), text.text.size() > s.text_memory);
}

TEST(scan, an_image_on_disk_or_through_a_pipe_read_in_blocks_gives_the_records_files_and_text_of_the_bytes_in_memory) {
    // Four images: mixed pictures, sounds and text; dense random finds; a PNG with no IEND cut off
    // by the image's end; and formats whose end comes from their own structure.
    const QImage picture = pictures::sample();
    const struct {
        const char* name;
        std::string image;
    } images[] = {
        {"pictures, sounds and text",
         plain_filler(5) + pictures::encode(picture, "PNG") + "RIFF" + plain_filler(9) + pictures::encode(picture, "BMP") +
             "a readable line\x01" + pictures::gif() + pictures::encode(picture, "JPEG") + "ID3" + plain_filler(70)},
        {"dense magics, markers and text", dense_bytes(3000, 7)},
        {"a png without IEND, cut by the end", plain_filler(3) + std::string("\x89PNG\r\n\x1a\n", 8) + "text run"},
        {"sounds and pictures ended by their own structures",
         structures::wav(4000) + structures::wav(60000) + structures::riff_avi() +
             structures::jpeg("Exif" + std::string(2, '\0') + pictures::encode(picture, "JPEG")) +
             structures::gif_with_semicolon_in_its_data() + "BM" + std::string(4, '\xFF') + plain_filler(20) +
             pictures::encode(picture, "BMP") + structures::id3_tag(20) + structures::mp3_frame() +
             structures::id3v1_tag() + structures::wav(9000).substr(0, 5000)},
    };
    // Block length 1 sweeps byte by byte and spills text almost at once. Caps of 1 and 3 crowd out
    // candidates. A slot limit of 100 bytes forces larger finds to be copied in pieces.
    const vesmar::sweep_settings settings[] = {
        {},
        {.block_length = 1, .text_memory = 1},
        {.block_length = 7, .candidate_cap = 1},
        {.block_length = 64, .candidate_cap = 3, .text_memory = 16},
        {.block_length = 4096, .largest_slot_held = 100},
    };
    // Both end rules run, since they can yield different records for the same bytes.
    for (const vesmar::end_rules rules : {vesmar::end_rules::structural, vesmar::end_rules::fixed}) {
        for (const auto& c : images) {
            fixtures::temp_dir dir;
            fixtures::write_file(dir / "image.bin", c.image);
            const auto bytes = fixtures::bytes(c.image);
            vesmar::scan_options in_memory;
            in_memory.extract_dir = dir / "in-memory";
            in_memory.ends = rules;
            // The reference result is an in-memory scan with default sweep settings; every reading
            // below must match it.
            const scan_result expected = collect(
                [&](const vesmar::scan_events& e) { vesmar::scan_bytes(bytes, vesmar::qt_picture_to_png, e, in_memory); },
                in_memory.extract_dir);
            // An empty reference would make every comparison below pass trivially.
            ASSERT_FALSE(expected.records.empty());
            for (const vesmar::sweep_settings& s : settings) {
                SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(s.block_length) + ", cap " +
                             std::to_string(s.candidate_cap) + ", slots held up to " + std::to_string(s.largest_slot_held) +
                             (rules == vesmar::end_rules::fixed ? ", fixed ends" : ""));
                // A pipe is copied to a temporary file as it is swept, then read like a file on disk.
                const struct {
                    const char* name;
                    std::function<void(const vesmar::scan_events&, const vesmar::scan_options&)> scan;
                } readings[] = {
                    {"a file on disk",
                     [&](const vesmar::scan_events& e, const vesmar::scan_options& o) {
                         vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, e, o, s);
                     }},
                    {"a pipe", [&](const vesmar::scan_events& e, const vesmar::scan_options& o) {
                         scan_through_pipe(c.image, e, o, s);
                     }},
                };
                for (const auto& reading : readings) {
                    SCOPED_TRACE(reading.name);
                    vesmar::scan_options options;
                    // A folder per reading and block length, so extracted files from different
                    // runs never overwrite each other.
                    options.extract_dir = dir / (std::string(reading.name) + " " + std::to_string(s.block_length));
                    options.ends = rules;
                    const scan_result got =
                        collect([&](const vesmar::scan_events& e) { reading.scan(e, options); }, options.extract_dir);
                    EXPECT_EQ(got.text.text, expected.text.text);
                    EXPECT_EQ(got.text.line_offsets, expected.text.line_offsets);
                    ASSERT_EQ(got.records.size(), expected.records.size());
                    for (std::size_t i = 0; i < got.records.size(); ++i) {
                        // A record larger than largest_slot_held is expected to be copied in
                        // pieces rather than held whole.
                        const bool copied_in_pieces = expected.records[i].size > s.largest_slot_held;
                        if (copied_in_pieces && expected.records[i].type == "image") {
                            // Too large to hold: raw, whatever the codec would have made of it.
                            EXPECT_EQ(got.records[i].status, vesmar::status_raw);
                            // Such an image record's file is exactly the image's bytes at its
                            // offset and size, not the codec's output.
                            EXPECT_EQ(got.files[i], c.image.substr(got.records[i].offset, got.records[i].size));
                            continue;
                        }
                        EXPECT_EQ(got.records[i], expected.records[i]);
                        EXPECT_EQ(got.files[i], expected.files[i]);
                    }
                }
                // Run once per image and setting, not per reading, since it scans the file on disk
                // only.
                expect_spilled_text_as(expected.text, dir / "image.bin", s);
            }
        }
    }
}

TEST(scan, carving_a_file_gives_the_finds_of_its_bytes_in_memory) {
    fixtures::temp_dir dir;
    const std::string image = dense_bytes(5000, 11);
    fixtures::write_file(dir / "image.bin", image);
    for (const vesmar::end_rules rules : {vesmar::end_rules::structural, vesmar::end_rules::fixed}) {
        std::vector<vesmar::find> expected;
        // The in-memory carve is the reference for the file carve, with the same end rules.
        vesmar::carve(fixtures::bytes(image), [&](const vesmar::find& f) { expected.push_back(f); }, rules);
        ASSERT_FALSE(expected.empty());
        for (const vesmar::sweep_settings& s :
             {vesmar::sweep_settings{}, vesmar::sweep_settings{.block_length = 3, .candidate_cap = 2}}) {
            std::vector<vesmar::find> got;
            vesmar::carve_file(dir / "image.bin", [&](const vesmar::find& f) { got.push_back(f); }, s, rules);
            EXPECT_EQ(got, expected) << "blocks of " << s.block_length;
        }
    }
    // /dev/null is expected to make carve_file throw std::system_error.
    EXPECT_THROW(vesmar::carve_file("/dev/null", [](const vesmar::find&) {}), std::system_error);
}

// The bytes of the image a record's slot covers, cut at the image's end.
std::string slot_of(const std::string& image, const vesmar::resource_record& r) {
    // substr shortens the count to what the string holds, so a slot running past the image's end
    // gives the bytes up to the end.
    return image.substr(r.offset, r.size);
}

// Two images of one folder whose finds lie at the same offsets, so that files named by offset alone
// would take each other's place: a sound copied raw and a PNG kept as its own bytes.
std::vector<std::string> images_at_the_same_offsets() {
    std::vector<std::string> images;
    // Different widths give different PNG bytes, but the filler and WAV before them have equal
    // lengths, so both finds start at the same offsets.
    for (const int width : {48, 20}) {
        // Expects the first find, the WAV at offset 7, and the second, the PNG right after the
        // WAV, each valid and each copied as its own slot bytes.
        images.push_back(plain_filler(7) + structures::wav(20) +
                         pictures::encode(pictures::sample(width, 16), "PNG") + plain_filler(5));
    }
    return images;
}

std::vector<vesmar::resource_record> records_of_scan(const fs::path& image) {
    std::vector<vesmar::resource_record> records;
    vesmar::scan_events events;
    events.record = [&](vesmar::resource_record r) { records.push_back(std::move(r)); };
    vesmar::run_scan(image, vesmar::qt_picture_to_png, events);
    return records;
}

TEST(scan, images_of_one_folder_keep_their_finds_apart_and_a_rescan_finds_its_own_again) {
    fixtures::temp_dir dir;
    const std::vector<std::string> images = images_at_the_same_offsets();
    const std::vector<fs::path> paths = {dir / "a.bin", dir / "b.bin"};
    std::vector<std::vector<vesmar::resource_record>> first;
    for (std::size_t i = 0; i < images.size(); ++i) {
        fixtures::write_file(paths[i], images[i]);
        // Each image is written and scanned before the next, so b.bin finds the folder already
        // holding a.bin's files.
        first.push_back(records_of_scan(paths[i]));
        ASSERT_EQ(first[i].size(), 2u);
    }
    // The first image's files go straight into Full_Extraction.
    EXPECT_EQ(fs::path(first[0][0].path).parent_path(), dir / "Full_Extraction") << "the first image keeps the layout";
    // The second image's files go into a subfolder named after the image, so same-offset names do
    // not collide.
    EXPECT_EQ(fs::path(first[1][0].path).parent_path(), dir / "Full_Extraction" / "b.bin");
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (const vesmar::resource_record& r : first[i]) {
            SCOPED_TRACE(r.path);
            EXPECT_EQ(r.status, vesmar::status_valid);
            EXPECT_EQ(fixtures::read_file(r.path), slot_of(images[i], r));
        }
    }
    // Rescans b.bin first, then a.bin. Each must get back exactly its first records, its own
    // files, despite the other's files sharing the folder.
    for (std::size_t i : {1, 0}) {
        const std::vector<vesmar::resource_record> again = records_of_scan(paths[i]);
        EXPECT_EQ(again, first[i]) << paths[i];
    }
    // The same image named another way is the same image.
    EXPECT_EQ(fs::path(records_of_scan(dir / "." / "b.bin")[0].path).lexically_normal(), fs::path(first[1][0].path));
}

TEST(scan, a_folder_holding_unmarked_files_is_left_to_them) {
    fixtures::temp_dir dir;
    // Puts into Full_Extraction a file that no earlier scan of this test made.
    fs::create_directory(dir / "Full_Extraction");
    fixtures::write_file(dir / "Full_Extraction" / "img_7.png", "left by an earlier scan");
    const std::string image = images_at_the_same_offsets()[0];
    fixtures::write_file(dir / "a.bin", image);
    const std::vector<vesmar::resource_record> records = records_of_scan(dir / "a.bin");
    ASSERT_FALSE(records.empty());
    // With that file present, the scan writes into a subfolder named after the image instead.
    EXPECT_EQ(fs::path(records[0].path).parent_path(), dir / "Full_Extraction" / "a.bin");
    // The existing file's content is expected to be left untouched.
    EXPECT_EQ(fixtures::read_file(dir / "Full_Extraction" / "img_7.png"), "left by an earlier scan");
}

std::string run(const std::string& command) {
    std::string out;
    // Reads the command's standard output until end of file.
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    // pclose returns the wait status, which is 0 only for a normal exit with status 0.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

// Builds one output line: id, type, extension, offset and size separated by tabs, plus status and
// path when files are extracted.
std::string tab_line(const vesmar::resource_record& r, bool extracted) {
    std::string line = std::to_string(r.id) + "\t" + r.type + "\t" + r.ext + "\t" + std::to_string(r.offset) + "\t" +
                       std::to_string(r.size);
    if (extracted) {
        line += "\t" + r.status + "\t" + r.path;
    }
    return line + "\n";
}

TEST(scanner_command, prints_exactly_the_records_the_window_receives) {
    fixtures::temp_dir dir;
    const QImage picture = pictures::sample();
    // Two WAVs back to back let the fixed-end rule differ from the structural one below.
    const std::string image = plain_filler(5) + pictures::encode(picture, "PNG") + structures::wav(9) +
                              structures::wav(9) + pictures::encode(picture, "BMP") + "a readable line\x01" +
                              pictures::gif();
    fixtures::write_file(dir / "image.bin", image);

    std::string expected_full, expected_carve, expected_text;
    vesmar::scan_events events;
    events.record = [&](vesmar::resource_record r) {
        expected_full += tab_line(r, true);
        expected_carve += tab_line(r, false);
    };
    events.text = [&](std::string t) { expected_text = t; };
    // The in-process scan builds the lines the command-line scanner is expected to print.
    vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events);
    ASSERT_FALSE(expected_carve.empty());

    // Path of the built scanner, supplied at build time.
    const std::string scanner = VESMAR_SCAN_PATH;
    // Single quotes keep a path with spaces as one shell word.
    const std::string image_arg = "'" + (dir / "image.bin").string() + "'";
    EXPECT_EQ(run(scanner + " " + image_arg + " 2>/dev/null"), expected_full);

    // Removes the folder the first run made, so the check below shows --no-extract creates none.
    fs::remove_all(dir / "Full_Extraction");
    const std::string text_arg = "'" + (dir / "text.txt").string() + "'";
    // With --no-extract, the lines drop status and path, and --text writes the harvested text to
    // the given file.
    EXPECT_EQ(run(scanner + " --no-extract --text " + text_arg + " " + image_arg + " 2>/dev/null"), expected_carve);
    EXPECT_FALSE(fs::exists(dir / "Full_Extraction"));
    EXPECT_EQ(fixtures::read_file(dir / "text.txt"), expected_text);

    // The second WAV lies in the first one's default slot: only structural ends find it.
    std::string expected_by_fixed_ends;
    // Only the record callback is replaced; the text callback set earlier stays.
    events.record = [&](vesmar::resource_record r) { expected_by_fixed_ends += tab_line(r, false); };
    vesmar::scan_options by_fixed_ends;
    by_fixed_ends.extract = false;
    by_fixed_ends.ends = vesmar::end_rules::fixed;
    vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events, by_fixed_ends);
    // Shows the fixed-end run really differs, so the command check below tests the --fixed-ends
    // flag.
    EXPECT_NE(expected_by_fixed_ends, expected_carve);
    EXPECT_EQ(run(scanner + " --no-extract --fixed-ends " + image_arg + " 2>/dev/null"), expected_by_fixed_ends);
}

TEST(scanner_command, answers_help_and_refuses_a_wrong_command_line) {
    const std::string scanner = VESMAR_SCAN_PATH;
    const struct {
        std::string args;
        int status;
    } cases[] = {{"--help", 0}, {"", 2}, {"--frobnicate image.bin", 2}, {"--text t.txt a.bin b.bin", 2}, {"--text", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const int status = std::system((scanner + " " + c.args + " >/dev/null 2>&1").c_str());
        // std::system returns a wait status; WEXITSTATUS takes the exit code out of it.
        EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
}

TEST(scanner_command, fails_with_a_reason_on_a_missing_image) {
    fixtures::temp_dir dir;
    // 2>&1 sends the error message into the pipe along with standard output.
    const std::string command = std::string(VESMAR_SCAN_PATH) + " '" + (dir / "missing.bin").string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    // Reads once, up to 4096 bytes, which is enough for one error message.
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
    const int status = ::pclose(pipe);
    EXPECT_NE(status, 0);
    // The message must carry the system's text for a missing file.
    EXPECT_NE(std::string(buffer, n).find("No such file or directory"), std::string::npos);
}

}  // namespace
