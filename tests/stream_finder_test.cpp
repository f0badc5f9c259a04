/*
 * Tests that locate where compressed streams may begin, both in one call over the whole input and
 * fed in pieces. The helpers build inputs: `view` borrows a string's bytes, and `le64`,
 * `lzma_header` and `zip_header` lay out headers field by field. `strewn_headers` scatters real
 * headers and look-alike prefixes through filler. The checks cover four things: which headers
 * count, whether every stream zlib writes is found at offset 0, whether feeding `stream_finder`
 * blocks of any size gives the same candidates as the one-shot `find_stream_starts`, and how the
 * cap on kept candidates behaves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compressed.h"
#include "fixtures.h"
#include "stream_finder.h"
#include "structures.h"

namespace vesmar {

// Compares only kind and offset, which is all the tests check. It is declared inside vesmar so
// that `EXPECT_EQ` on candidates, and on vectors of them, finds it through argument-dependent
// lookup.
bool operator==(const stream_candidate& a, const stream_candidate& b) { return a.kind == b.kind && a.offset == b.offset; }

}  // namespace vesmar

namespace {

using fixtures::plain_filler;
using structures::le32;
using vesmar::stream_kind;

// Borrows the string's bytes without copying, so the string must outlive the view.
vesmar::bytes_view view(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Writes the low 32 bits first, then the high 32, giving 8 little-endian bytes; for example,
// 0x100000002 becomes le32(2) followed by le32(1).
std::string le64(std::uint64_t v) {
    return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

// Builds 13 bytes: one fixed first byte, a 4-byte dictionary size and an 8-byte content size. The
// "cut off" case keeps 12 of them, so the content size is one byte short.
std::string lzma_header(std::uint32_t dictionary, std::uint64_t content_size) {
    std::string header(1, '\x5D');
    return header + le32(dictionary) + le64(content_size);
}

// The name-length field is taken from `name.size()`, so an empty name writes a length of zero,
// which the finder must refuse. One byte of data follows the name, so a well-formed header is not
// cut off by the end of the input.
std::string zip_header(std::uint16_t method, const std::string& name) {
    using structures::le16;
    return "PK\x03\x04" + le16(20) + le16(0) + le16(method) + le32(0) + le32(0) + le32(1) + le32(1) +
           le16(static_cast<std::uint32_t>(name.size())) + le16(0) + name + "x";
}

// Uses the finder's default cap, so the tests here see every candidate unless a test passes a cap
// itself.
std::vector<vesmar::stream_candidate> candidates_of(const std::string& bytes) {
    return vesmar::find_stream_starts(view(bytes)).candidates;
}

// Every case header is placed after 45 bytes of filler, so a recognised header must be reported at
// offset 45. Cases without a kind must produce no candidate at that offset.
TEST(stream_finder, notes_each_kinds_header_and_no_header_that_only_begins_like_one) {
    const struct {
        const char* name;
        std::string header;
        std::optional<stream_kind> kind;
    } cases[] = {
        {"zip member", compressed::zip_member("a.png", "content", compressed::zip_method::deflated), stream_kind::zip},
        {"zip member stored", zip_header(0, "a"), stream_kind::zip},
        {"zip of an unknown method", zip_header(99, "a"), std::nullopt},
        {"zip member without a name", zip_header(8, ""), std::nullopt},
        {"zip header cut off by the end", zip_header(8, "a").substr(0, 20), std::nullopt},
        {"gzip", compressed::gzip("content"), stream_kind::gzip},
        {"gzip with a file name", std::string("\x1F\x8B\x08\x08", 4), stream_kind::gzip},
        {"gzip with reserved flags", std::string("\x1F\x8B\x08\x20", 4), std::nullopt},
        {"gzip of another method", std::string("\x1F\x8B\x07\x00", 4), std::nullopt},
        {"xz", compressed::xz("content"), stream_kind::xz},
        {"xz magic cut short", std::string("\xFD" "7zXY\x00", 6), std::nullopt},
        {"zlib at its best", compressed::zlib("content"), stream_kind::zlib},
        {"zlib 78 01, a fixed block", "\x78\x01\x03", stream_kind::zlib},
        {"zlib 78 5E, a stored block", std::string("\x78\x5E\x01\x05\x00\xFA\xFFhello", 12), stream_kind::zlib},
        {"zlib 78 DA, a fixed block", "\x78\xDA\x03", stream_kind::zlib},
        {"zlib whose check fails", "\x78\x9D\x03", std::nullopt},
        {"zlib with a preset dictionary", "\x78\xBB\x03", std::nullopt},
        {"zlib without a block", "\x78\x9C", std::nullopt},
        {"zlib of a reserved block type", "\x78\x9C\x07", std::nullopt},
        {"zlib of a stored block whose length fails its complement",
         std::string("\x78\x01\x01\x05\x00\xFA\xFEhello", 12), std::nullopt},
        {"zlib of a fixed block copying from before its start", std::string("\x78\x9C\x03\x02\x00", 5),
         std::nullopt},
        {"zlib of a fixed block copying its own first byte", std::string("\x78\x9C\x4B\x04\x02\x00", 6),
         stream_kind::zlib},
        {"zlib of a dynamic block with 288 literal codes", std::string("\x78\x9C\xFD\x00\x00\x00\x00", 7),
         std::nullopt},
        {"zlib of a dynamic block with no code for its code lengths", std::string("\x78\x9C\x05\x00\x00\x00", 6),
         std::nullopt},
        {"zlib of a dynamic block with three codes of one bit", std::string("\x78\x9C\x05\x00\x92\x00", 6),
         std::nullopt},
        {"zlib of a dynamic block with two codes of one bit", std::string("\x78\x9C\x05\x00\x12\x00", 6),
         stream_kind::zlib},
        {"lzma alone", compressed::lzma_alone("content"), stream_kind::lzma},
        {"lzma of 4 KiB, size unknown", lzma_header(4096, ~std::uint64_t{0}), stream_kind::lzma},
        {"lzma of 1.5 GiB", lzma_header(3u << 29, 100), stream_kind::lzma},
        {"lzma of 3 MiB", lzma_header(3u << 20, vesmar::stream_content_limit), stream_kind::lzma},
        {"lzma of 2 KiB", lzma_header(2048, 100), std::nullopt},
        {"lzma of 2 GiB", lzma_header(1u << 31, 100), std::nullopt},
        {"lzma of an odd dictionary", lzma_header(5u << 20, 100), std::nullopt},
        {"lzma larger than a stream may be", lzma_header(1u << 23, vesmar::stream_content_limit + 1), std::nullopt},
        {"lzma header cut off by the end", lzma_header(1u << 23, 100).substr(0, 12), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = plain_filler(45);
        std::vector<vesmar::stream_candidate> expected;
        if (c.kind) {
            expected.push_back({*c.kind, before.size()});
        }
        const std::vector<vesmar::stream_candidate> found = candidates_of(before + c.header);
        // What a compressor writes after the header may by chance look like another one.
        ASSERT_GE(found.size(), expected.size());
        // Only the first `expected.size()` candidates are compared. When a case expects nothing,
        // that slice is empty, and the check at offset 45 below does the work instead.
        EXPECT_EQ(std::vector(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
        if (!c.kind && !found.empty()) {
            EXPECT_NE(found.front().offset, before.size());
        }
    }
}

// Compresses each content with zlib's `compress2` at every level from 0 to 9. The finder must
// report zlib at offset 0 whatever the level or the data: empty, a single byte, long runs, random
// bytes, or repeating text.
TEST(stream_finder, notes_every_zlib_stream_zlib_writes_whatever_it_holds) {
    const std::string contents[] = {
        "", "a", std::string(100000, 'z'), fixtures::plain_filler(5000), std::string(40, 'q'),
        "abcabcabcabcabc hello hello hello, abc!", "xy" + std::string(3, '\0') + "xyxyxy\x80\x80\x80\x80 xy",
        [] {
            const auto r = fixtures::random_bytes(70000, 4);
            return std::string(r.begin(), r.end());
        }(),
        [] {
            std::string text;
            // `i * 7919 % 1000` varies the number on each line, so the text repeats in parts
            // rather than line for line.
            for (int i = 0; i < 3000; ++i) {
                text += "line " + std::to_string(i * 7919 % 1000) + " of a text that repeats itself\n";
            }
            return text;
        }(),
    };
    for (const std::string& content : contents) {
        for (int level = 0; level <= 9; ++level) {
            SCOPED_TRACE(std::to_string(content.size()) + " bytes at level " + std::to_string(level));
            // `compressBound` is the largest output zlib can write for this input size, so
            // `compress2` always has room. The resize then trims the buffer to the bytes actually
            // written.
            std::string stream(compressBound(static_cast<uLong>(content.size())), '\0');
            uLongf length = static_cast<uLongf>(stream.size());
            ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                                reinterpret_cast<const Bytef*>(content.data()), static_cast<uLong>(content.size()), level),
                      Z_OK);
            stream.resize(length);
            const std::vector<vesmar::stream_candidate> found = candidates_of(stream);
            ASSERT_FALSE(found.empty());
            // Only the first candidate is checked, because compressed data can contain bytes that
            // look like a later header.
            EXPECT_EQ(found.front(), (vesmar::stream_candidate{stream_kind::zlib, 0}));
        }
    }
}

// Headers of every kind, and bytes that begin like one, strewn among filler.
std::string strewn_headers(std::size_t pieces, std::uint32_t seed) {
    // Thirteen parts: full headers, and prefixes that only begin like headers. Each random byte
    // picks a part by `r % 13`, and a given seed always gives the same image.
    const std::string parts[] = {
        zip_header(8, "pictures/a.png"), std::string("\x1F\x8B\x08\x00", 4), std::string("\x1F\x8B\x08\xE0", 4),
        std::string("\xFD" "7zXZ\x00", 6), "\x78\x9C", "\x78\x9D", "\x78", lzma_header(1u << 23, ~std::uint64_t{0}),
        lzma_header(5000, 1), "PK", "\x5D", plain_filler(3), plain_filler(40),
    };
    std::string bytes;
    for (const std::uint8_t r : fixtures::random_bytes(pieces, seed)) {
        bytes += parts[r % std::size(parts)];
    }
    return bytes;
}

// Feeds the same image in blocks ranging from single bytes up to 1 MiB. Since no part is longer
// than 45 bytes, 3000 pieces stay under 1 MiB, so that largest block takes the whole image at
// once. Headers split across `take()` calls must still be found, exactly as in one pass.
TEST(stream_finder, blocks_of_any_length_give_the_candidates_of_the_bytes_held_whole) {
    const std::string bytes = strewn_headers(3000, 5);
    const std::vector<vesmar::stream_candidate> whole = candidates_of(bytes);
    // More than 500 candidates makes sure the comparison covers many headers, including split
    // ones.
    ASSERT_GT(whole.size(), 500u);
    for (const std::size_t block : {1, 2, 7, 29, 30, 31, 59, 60, 61, 64, 1000, 1 << 20}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        vesmar::stream_finder finder;
        for (std::size_t at = 0; at < bytes.size(); at += block) {
            // The `min` shortens the last block to whatever bytes remain.
            finder.take(view(bytes).subspan(at, std::min(block, bytes.size() - at)));
        }
        const vesmar::stream_starts found = finder.finish();
        EXPECT_EQ(found.candidates, whole);
        // The default cap is not reached by this image, so nothing may be dropped.
        EXPECT_FALSE(found.overflowed);
    }
}

// Caps of 0, 3, one below the total, and exactly the total. The finder must keep the first `cap`
// candidates in order and set `overflowed` only when it dropped some; reaching the cap exactly is
// not an overflow. The one-shot function with the same cap must report the same flag.
TEST(stream_finder, keeps_no_more_candidates_than_its_cap_and_says_it_dropped_some) {
    const std::string bytes = strewn_headers(300, 9);
    const std::vector<vesmar::stream_candidate> all = candidates_of(bytes);
    for (const std::size_t cap : {std::size_t{0}, std::size_t{3}, all.size() - 1, all.size()}) {
        SCOPED_TRACE("cap " + std::to_string(cap));
        vesmar::stream_finder finder(cap);
        finder.take(view(bytes));
        const vesmar::stream_starts found = finder.finish();
        EXPECT_EQ(found.candidates, std::vector(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cap)));
        EXPECT_EQ(found.overflowed, cap < all.size());
        EXPECT_EQ(vesmar::find_stream_starts(view(bytes), cap).overflowed, cap < all.size());
    }
}

}  // namespace
