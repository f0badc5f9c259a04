#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pictures.h"
#include "qt_picture_codec.h"
#include "scan.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;

namespace {

std::vector<double> progress_of(const std::string& image) {
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", image);
    std::vector<double> progress;
    vesmar::scan_events events;
    events.progress = [&](double f) { progress.push_back(f); };
    vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events);
    return progress;
}

TEST(scan, moves_progress_only_at_finds_on_a_multiple_of_fifty) {
    EXPECT_EQ(progress_of("RIFF" + plain_filler(396)), std::vector<double>{0.0});
    EXPECT_EQ(progress_of(plain_filler(100) + "RIFF" + plain_filler(296)), std::vector<double>{0.25});
    EXPECT_EQ(progress_of(plain_filler(130) + "RIFF" + plain_filler(266)), std::vector<double>{});
    EXPECT_EQ(progress_of(""), std::vector<double>{});
}

TEST(scan, posts_records_then_text_then_the_count) {
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", "ID3" + plain_filler(3) + "some text\x01" + "RIFF");
    std::vector<std::string> calls;
    vesmar::scan_events events;
    events.record = [&](vesmar::resource_record r) { calls.push_back("record " + std::to_string(r.id) + " " + r.ext); };
    events.text = [&](std::string t) { calls.push_back("text " + t); };
    events.finished = [&](std::uint64_t n) { calls.push_back("finished " + std::to_string(n)); };
    vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events);
    EXPECT_EQ(calls, (std::vector<std::string>{"record 0 mp3", "record 1 wav", "text some text\nRIFF\n", "finished 2"}));
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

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
    const std::string image = plain_filler(5) + pictures::encode(picture, "PNG") + "RIFF" + plain_filler(9) +
                              pictures::encode(picture, "BMP") + "a readable line\x01" + pictures::gif();
    fixtures::write_file(dir / "image.bin", image);

    std::string expected_full, expected_carve, expected_text;
    vesmar::scan_events events;
    events.record = [&](vesmar::resource_record r) {
        expected_full += tab_line(r, true);
        expected_carve += tab_line(r, false);
    };
    events.text = [&](std::string t) { expected_text = t; };
    vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events);
    ASSERT_FALSE(expected_carve.empty());

    const std::string scanner = VESMAR_SCAN_PATH;
    const std::string image_arg = "'" + (dir / "image.bin").string() + "'";
    EXPECT_EQ(run(scanner + " " + image_arg + " 2>/dev/null"), expected_full);

    fs::remove_all(dir / "Full_Extraction");
    const std::string text_arg = "'" + (dir / "text.txt").string() + "'";
    EXPECT_EQ(run(scanner + " --no-extract --text " + text_arg + " " + image_arg + " 2>/dev/null"), expected_carve);
    EXPECT_FALSE(fs::exists(dir / "Full_Extraction"));
    EXPECT_EQ(fixtures::read_file(dir / "text.txt"), expected_text);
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
        EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
}

TEST(scanner_command, fails_with_a_reason_on_a_missing_image) {
    fixtures::temp_dir dir;
    const std::string command = std::string(VESMAR_SCAN_PATH) + " '" + (dir / "missing.bin").string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
    const int status = ::pclose(pipe);
    EXPECT_NE(status, 0);
    EXPECT_NE(std::string(buffer, n).find("No such file or directory"), std::string::npos);
}

}  // namespace
