#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include "fixtures.h"
#include "harvest.h"

namespace {

// Harvests with the fast path, checking it against the plain byte loop on the way.
std::string harvest(const std::string& image) {
    const auto data = fixtures::bytes(image);
    const std::string text = vesmar::harvest_text(data);
    EXPECT_EQ(text, vesmar::harvest_text_reference(data)) << "fast and plain harvest disagree";
    return text;
}

struct harvest_case {
    const char* name;
    std::string image;
    std::string text;
};

TEST(harvest, keeps_runs_of_four_or_more_that_pass_the_trim_test) {
    const harvest_case cases[] = {
        {"empty image", "", ""},
        {"four letters between zero bytes", std::string("\0abcd\0", 6), "abcd\n"},
        {"three letters", std::string("\0abc\0", 5), ""},
        {"whitespace only", "    \t\t\r\n\r\n\x0b\x0c", ""},
        {"a space and three letters", " abc", ""},
        {"two letters and two tabs", "ab\t\t", ""},
        {"a letter, two spaces and a letter", "a  b", "a  b\n"},
        {"four letters with a space on each side keep both spaces", " abcd ", " abcd \n"},
        {"two words joined by a line feed are one entry", "word\nmore", "word\nmore\n"},
        {"a long run is never split", "abcdefghij-._:@0123", "abcdefghij-._:@0123\n"},
        {"a path is cut at every slash", "/usr/local/share/x.txt", "local\nshare\nx.txt\n"},
        {"UTF-16 letters give nothing", std::string("h\0e\0l\0l\0o\0", 10), ""},
        {"0x1C to 0x1F end a run", "abcd\x1c" "efgh\x1d" "ij\x1e" "klmn\x1f" "opqr", "abcd\nefgh\nklmn\nopqr\n"},
        {"runs in file order", std::string("first\xff" "second\0third", 18), "first\nsecond\nthird\n"},
        {"a PNG header gives a carriage return and its chunk name",
         std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20), "\rIHDR\n"},
    };
    for (const harvest_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(harvest(c.image), c.text);
    }
}

TEST(harvest, classifies_every_byte_value) {
    const std::string text_bytes =
        "\t\n\x0b\x0c\r -.0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    ASSERT_EQ(text_bytes.size(), 73u);
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const char c = static_cast<char>(b);
        const bool expected = text_bytes.find(c) != std::string::npos;
        EXPECT_EQ(vesmar::is_text_byte(static_cast<std::uint8_t>(b)), expected);
        EXPECT_EQ(harvest(std::string("abcd") + c), expected ? std::string("abcd") + c + "\n" : "abcd\n");
    }
}

// Plain-letter runs at chosen offsets: inside one 64-byte block, across a block boundary, at the
// very start and end, and one that fills whole blocks.
struct placed_image {
    std::string bytes;
    std::vector<std::uint64_t> offsets;
};

placed_image plain_runs_image() {
    placed_image image{fixtures::plain_filler(700), {}};
    const std::pair<std::uint64_t, std::string> runs[] = {
        {0, "start"}, {10, "insideone"}, {60, "acrossblocks"}, {127, "abcd"}, {128, "x"},
        {190, std::string(200, 'q')}, {448, "exactlyatablock"}, {695, "theend"},
    };
    for (const auto& [offset, run] : runs) {
        image.bytes.replace(offset, run.size(), run);
        if (run.size() >= 4) {
            image.offsets.push_back(offset);
        }
    }
    image.bytes.resize(701);
    return image;
}

TEST(harvest, records_the_image_offset_of_every_line) {
    const placed_image image = plain_runs_image();
    const auto data = fixtures::bytes(image.bytes);
    const vesmar::harvested_text fast = vesmar::harvest(data);
    EXPECT_EQ(fast.line_offsets, image.offsets);
    EXPECT_EQ(fast.text, vesmar::harvest_text_reference(data)) << "recording offsets changed the text";

    // A run that holds line feeds: each of its lines starts at its own byte of the image.
    const auto multi = fixtures::bytes(fixtures::plain_filler(5) + "one\ntwo\n\nthree" + fixtures::plain_filler(3));
    EXPECT_EQ(vesmar::harvest(multi).line_offsets, (std::vector<std::uint64_t>{5, 9, 13, 14}));
    EXPECT_EQ(vesmar::harvest_reference(multi).line_offsets, vesmar::harvest(multi).line_offsets);
}

// The offsets are the ones a shell user gets from strings -a -t x -n 4, where both see the same runs.
TEST(harvest, offsets_match_what_strings_prints) {
    const placed_image image = plain_runs_image();
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", image.bytes);
    const std::string command = "strings -a -t x -n 4 '" + (dir / "image.bin").string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
    std::vector<std::uint64_t> printed;
    unsigned long long offset = 0;
    char run[512];
    while (out && std::fscanf(out.get(), "%llx %511s", &offset, run) == 2) {
        printed.push_back(offset);
    }
    if (printed.empty()) {
        GTEST_SKIP() << "strings (binutils) is not installed";
    }
    EXPECT_EQ(vesmar::harvest(fixtures::bytes(image.bytes)).line_offsets, printed);
}

// Each line of a harvest with its image offset, as `strings -t x` prints them.
using located_lines = std::vector<std::pair<std::uint64_t, std::string>>;

located_lines lines_of(const vesmar::harvested_text& harvested) {
    located_lines lines;
    std::size_t start = 0;
    for (const std::uint64_t offset : harvested.line_offsets) {
        const std::size_t end = harvested.text.find('\n', start);
        lines.emplace_back(offset, harvested.text.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, harvested.text.size()) << "a line without its offset";
    return lines;
}

// What strings -a -t x -n 4 prints for the file: "%7lx %s" a line. Nothing when it cannot run.
std::optional<located_lines> strings_of(const std::filesystem::path& file) {
    const std::string command = "strings -a -t x -n 4 '" + file.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
    if (!out) {
        return std::nullopt;
    }
    std::string printed;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out.get())) > 0;) {
        printed.append(buffer, n);
    }
    if (WEXITSTATUS(pclose(out.release())) != 0) {
        return std::nullopt;
    }
    located_lines lines;
    for (std::size_t start = 0, end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = printed.substr(start, end - start);
        const std::size_t digits = line.find_first_not_of(' ');
        const std::size_t space = line.find(' ', digits);
        lines.emplace_back(std::stoull(line.substr(digits, space - digits), nullptr, 16), line.substr(space + 1));
    }
    return lines;
}

// The strings rule's harvest of data handed over in blocks of block_length.
vesmar::harvested_text harvest_in_blocks(const std::vector<std::uint8_t>& data, std::size_t block_length) {
    vesmar::text_harvester harvester(vesmar::best_simd_level(), 0, true, vesmar::text_rule::strings);
    for (std::size_t at = 0; at < data.size(); at += block_length) {
        harvester.feed(vesmar::bytes_view(data).subspan(at, std::min(block_length, data.size() - at)));
    }
    return harvester.finish();
}

// Paths, settings, tabs, bytes past ASCII and runs of every length near four, placed across the
// harvester's 64-byte pieces and the blocks it is fed in.
std::string text_laden_image() {
    std::string image = fixtures::plain_filler(61);
    const std::string runs[] = {
        "/usr/local/share/vesmar/icons/vesmar.svg",
        "key=value",
        "Copyright (c) 2026 The Vesmar Authors, <maintainers@example.org>",
        "\tindented\tby tabs\t",
        std::string("caf\xc3\xa9 au lait"),  // UTF-8 splits the run
        "C:\\Program Files\\Vesmar\\vesmar.exe",
        "abc",
        "    ",
        "line one\r\nline two",
        std::string("del\x7f" "etes"),
        "[section]\nname = \"quoted value\"; comment",
        std::string(300, '#'),
        "{\"json\": [1, 2, 3]}",
        "~`!$%^&*()+|?<>,",
    };
    for (const std::string& run : runs) {
        image += run;
        image += std::string("\x00\x01\xff\x80\x1f", 1 + image.size() % 5);
    }
    return image + "ends at the very end";
}

// The strings rule keeps what `strings -a -n 4` prints, at the offsets `-t x` gives, whatever the
// blocks the image comes in: on bytes made for it, and on a real program.
TEST(harvest, the_strings_rule_gives_exactly_what_strings_prints) {
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", text_laden_image());
    const std::filesystem::path images[] = {dir / "image.bin", "/bin/ls"};
    for (const std::filesystem::path& image : images) {
        SCOPED_TRACE(image.string());
        const std::optional<located_lines> printed = strings_of(image);
        if (!printed) {
            GTEST_SKIP() << "strings (binutils) is not installed";
        }
        const auto data = fixtures::bytes(fixtures::read_file(image));
        ASSERT_FALSE(printed->empty());
        EXPECT_EQ(lines_of(vesmar::harvest_reference(data, vesmar::text_rule::strings)), *printed);
        for (const std::size_t block_length : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{65},
                                               std::size_t{4096}, std::size_t{256} << 10}) {
            SCOPED_TRACE(block_length);
            EXPECT_EQ(lines_of(harvest_in_blocks(data, block_length)), *printed);
        }
    }
}

// Where the two rules part: the words rule cuts at punctuation and trims whitespace.
TEST(harvest, the_rules_part_at_punctuation_and_whitespace) {
    const struct {
        const char* name;
        std::string image;
        std::string words, strings;
    } cases[] = {
        {"a path", "/usr/local/share/x.txt", "local\nshare\nx.txt\n", "/usr/local/share/x.txt\n"},
        {"a setting", "key=value", "value\n", "key=value\n"},
        {"spaces alone", std::string("\0    \0", 6), "", "    \n"},
        {"a line feed", "word\nmore", "word\nmore\n", "word\nmore\n"},
        {"a tab between words", "ab\tcd", "ab\tcd\n", "ab\tcd\n"},
        {"a vertical tab", "abcd\x0b" "efgh", "abcd\x0b" "efgh\n", "abcd\nefgh\n"},
        {"a byte past ASCII", "abcd\xe9" "efgh", "abcd\nefgh\n", "abcd\nefgh\n"},
    };
    // The strings rule's bytes are those strings(1) prints: isprint in the C locale, and tab.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(vesmar::is_printable_byte(static_cast<std::uint8_t>(b)), std::isprint(b) != 0 || b == '\t');
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = fixtures::bytes(c.image);
        EXPECT_EQ(vesmar::harvest_text(data, vesmar::text_rule::words), c.words);
        EXPECT_EQ(vesmar::harvest_text(data, vesmar::text_rule::strings), c.strings);
        EXPECT_EQ(vesmar::harvest_text_reference(data, vesmar::text_rule::strings), c.strings);
    }
}

}  // namespace

// The text's buffer starts at a guess of its length and grows by remapping its pages; a guess large
// enough for the kernel to back with huge pages must still grow, keeping what it holds.
TEST(harvest, a_buffer_backed_by_huge_pages_still_grows) {
    for (const std::size_t first : {std::size_t{1} << 20, std::size_t{12'500'000}, std::size_t{64} << 20}) {
        SCOPED_TRACE(first);
        vesmar::byte_buffer buffer(first);
        buffer.data()[first - 1] = 42;
        ASSERT_NO_THROW(buffer.grow(first * 2));
        EXPECT_EQ(buffer.data()[first - 1], 42);
        buffer.data()[first * 2 - 1] = 7;
    }
}
