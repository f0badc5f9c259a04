#include <gtest/gtest.h>

#include <string>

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

}  // namespace
