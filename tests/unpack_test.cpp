/*
 * Checks vesmar::open_stream_here against each compressed kind the fixtures can build: zlib, gzip,
 * xz, LZMA alone and three forms of zip member. For each one it checks the content, the length and
 * the member name, and then the truncated, damaged, too_large and not_a_stream outcomes. The
 * stream_cases table drives the first three tests, so a kind added there is checked by each of
 * them. A last test has the system's unzip test a three-member fixture archive.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "compressed.h"
#include "fixtures.h"
#include "unpack.h"

namespace {

using vesmar::stream_kind;
using vesmar::stream_outcome;

// The view points into the string's own buffer, so the string must outlive every use of the view.
vesmar::bytes_view view(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string random_text(std::size_t n, std::uint32_t seed) {
    const std::vector<std::uint8_t> r = fixtures::random_bytes(n, seed);
    // The random bytes are carried as a string so they can be joined to text.
    return {r.begin(), r.end()};
}

std::string content_of(const vesmar::opened_stream& s) { return {s.content.begin(), s.content.end()}; }

// Something worth compressing: text, a run of one byte and bytes that do not compress.
std::string some_content() {
    // 31 characters of text, a 20000-byte run and 30000 random bytes: 50031 bytes of content in
    // all.
    return std::string("a picture's bytes, then a run: ") + std::string(20000, 'x') + random_text(30000, 7);
}

struct stream_case {
    const char* name;
    stream_kind kind;
    // make builds the whole stream around the content it is given; kind is what open_stream_here
    // is told to expect at offset 0.
    std::function<std::string(const std::string&)> make;
};

// Each zip case names its member "art/a.png", which the first test expects back as the opened
// member's name.
const stream_case stream_cases[] = {
    {"zlib", stream_kind::zlib, compressed::zlib},
    {"gzip", stream_kind::gzip, compressed::gzip},
    {"xz", stream_kind::xz, compressed::xz},
    {"lzma alone", stream_kind::lzma, compressed::lzma_alone},
    {"zip stored", stream_kind::zip,
     [](const std::string& c) { return compressed::zip_member("art/a.png", c, compressed::zip_method::stored); }},
    {"zip deflated", stream_kind::zip,
     [](const std::string& c) { return compressed::zip_member("art/a.png", c, compressed::zip_method::deflated); }},
    {"zip with descriptor", stream_kind::zip,
     [](const std::string& c) {
         return compressed::zip_member("art/a.png", c, compressed::zip_method::deflated_with_descriptor);
     }},
};

TEST(open_stream_here, opens_every_kind_to_its_content_and_tells_where_it_ends) {
    const std::string content = some_content();
    for (const stream_case& c : stream_cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = c.make(content);
        // What follows a stream is none of its bytes.
        const vesmar::opened_stream opened = vesmar::open_stream_here(c.kind, view(stream + "PK\x03\x04 trailing"));
        ASSERT_EQ(opened.outcome, stream_outcome::opened);
        EXPECT_EQ(content_of(opened), content);
        EXPECT_EQ(opened.length, stream.size());
        // Only zip members carry a name; every other kind reports an empty one.
        EXPECT_EQ(opened.member, c.kind == stream_kind::zip ? "art/a.png" : "");
    }
}

TEST(open_stream_here, a_stream_cut_short_asks_for_more_and_a_broken_one_is_damaged) {
    const std::string content = some_content();
    for (const stream_case& c : stream_cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = c.make(content);
        // Dropping the last 20 bytes leaves a stream that is valid as far as it goes but ends
        // early, which must read as truncated rather than damaged.
        EXPECT_EQ(vesmar::open_stream_here(c.kind, view(stream.substr(0, stream.size() - 20))).outcome,
                  stream_outcome::truncated);
        // The last bytes are a check of the content (CRC, Adler, sizes) in every kind but the
        // LZMA alone one, whose end marker breaks instead.
        std::string broken = stream;
        // A zip local header's signature, version, flags, method, time and date take 4+2+2+2+2+2 =
        // 14 bytes, so its CRC starts at offset 14. With a data descriptor the check follows the
        // data, so, as in the other kinds, the byte six from the end is flipped.
        const std::size_t at = c.kind == stream_kind::zip && c.name != std::string("zip with descriptor")
                                   ? 14  // the header's CRC
                                   : broken.size() - 6;
        // XOR with 0x55 flips four bits, so the byte always differs from what it was.
        broken[at] = static_cast<char>(broken[at] ^ 0x55);
        EXPECT_EQ(vesmar::open_stream_here(c.kind, view(broken)).outcome, stream_outcome::damaged);
    }
}

TEST(open_stream_here, content_past_the_limit_costs_the_stream_and_no_more_memory) {
    // 4 MiB of zeros compress to a small stream, but their content is four times the 1 MiB limit
    // passed below, so each kind must stop with too_large.
    const std::string zeros(4 << 20, '\0');
    for (const stream_case& c : stream_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vesmar::open_stream_here(c.kind, view(c.make(zeros)), 1 << 20).outcome, stream_outcome::too_large);
    }
}

TEST(open_stream_here, bytes_that_only_look_like_a_stream_are_none) {
    const std::string noise = random_text(4096, 3);
    const struct {
        stream_kind kind;
        std::string header;
    } cases[] = {
        {stream_kind::zlib, "\x78\x9C"},
        {stream_kind::gzip, std::string("\x1F\x8B\x08\x00", 4)},
        {stream_kind::xz, std::string("\xFD" "7zXZ\x00", 6)},
        {stream_kind::zip, "PK\x03\x04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const stream_outcome outcome = vesmar::open_stream_here(c.kind, view(c.header + noise)).outcome;
        // Random bytes after a true header may parse for a while before failing, so either outcome
        // is accepted; any other outcome fails.
        EXPECT_TRUE(outcome == stream_outcome::not_a_stream || outcome == stream_outcome::damaged)
            << static_cast<int>(outcome);
    }
}

}  // namespace

namespace {

TEST(zip_archive_fixture, is_an_archive_unzip_accepts) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vesmar-fixture-test.zip";
    fixtures::write_file(path, compressed::zip_archive({{"a/one.bin", some_content(), compressed::zip_method::deflated},
                                                        {"two.bin", "stored bytes", compressed::zip_method::stored},
                                                        {"three.bin", some_content(),
                                                         compressed::zip_method::deflated_with_descriptor}}));
    // unzip -tqq tests every member quietly and the output is discarded, so only the exit status
    // counts: 0 means unzip ran and reported no error.
    const int status = std::system(("unzip -tqq " + path.string() + " >/dev/null 2>&1").c_str());
    // The file is removed before the check, so a failing run leaves nothing behind in the temp
    // directory.
    std::filesystem::remove(path);
    EXPECT_EQ(status, 0);
}

}  // namespace
