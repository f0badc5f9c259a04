/*
 * Checks that feeding an image to magic_sweep and text_harvester in blocks of any length, through
 * sweep_in_blocks, gives exactly the finds and text that carve_reference and harvest_reference get
 * from the whole image at once. sweep_image drives one such run. A reader closure hands the data
 * out block by block and the progress values are collected. Afterwards report gets a range_reader
 * over the same bytes, so structure walks and the passes past the candidate cap can read back. The
 * image cases put magics, end markers and runs of text on block edges. The tests loop them over
 * block lengths, caps and end rules, and also check the strings rule, a harvest without line
 * offsets, and a run longer than many blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carve_internal.h"
#include "fixtures.h"
#include "harvest.h"
#include "signatures.h"
#include "structures.h"

using fixtures::plain_filler;

namespace {

const std::string png_magic("\x89PNG\r\n\x1a\n", 8);
const std::string jpg_magic = "\xFF\xD8\xFF";

// Joins n copies of piece; n of 0 gives the empty string.
std::string times(const std::string& piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += piece;
    }
    return s;
}

// Random bytes drawn from the magics', end markers' and text's own bytes: dense finds and runs.
std::string dense(std::size_t n, std::uint32_t seed) {
    // The length 30 is passed so that the NUL inside the literal is kept as a letter. Each random
    // byte picks a letter by b modulo 30.
    const std::string alphabet = std::string("\x89PNG\r\n\x1a\xFF\xD8\xD9GIF8;BMID3RIFFIEND\0\x01 ab\t", 30);
    std::string s;
    for (const std::uint8_t b : fixtures::random_bytes(n, seed)) {
        s += alphabet[b % alphabet.size()];
    }
    return s;
}

// A named image; the name goes into SCOPED_TRACE so a failure tells which case broke.
struct image_case {
    const char* name;
    std::string image;
};

// Images whose finds, end markers and runs fall on every kind of block edge once the block
// lengths below cut them.
std::vector<image_case> image_cases() {
    // Several cases come in pairs one byte apart: a gif terminator at +99999 or +100000 from its
    // magic, and a run that fails or passes the trim test by one byte. A block edge landing
    // between them then shows any result that shifts by a byte. Other cases end the image inside a
    // magic or a size field, so no step may read past data.size().
    return {
        {"empty image", ""},
        {"dense magics, markers and text", dense(3000, 1)},
        {"dense magics, markers and text, another draw", dense(3001, 2)},
        {"random bytes", std::string(reinterpret_cast<const char*>(fixtures::random_bytes(5000, 3).data()), 5000)},
        {"png whose IEND straddles", "ab" + png_magic + "IHDR" + "xyzIEND" + "CRC!" + "tail"},
        {"png whose IEND is the last bytes", png_magic + "IEND"},
        {"png without IEND", png_magic + plain_filler(300) + png_magic},
        {"png without its own IEND swallows the next", png_magic + plain_filler(20) + png_magic + "IEND" + "CRC!"},
        {"jpg whose FF D9 follows its magic at once", "z\xFF\xD8\xFF\xD9" + jpg_magic + "\xFF"},
        {"jpg slots across jpg magics", jpg_magic + "zz" + jpg_magic + "RIFF" + "\xFF\xD9" + jpg_magic},
        {"gif terminator at +99999", "GIF8" + plain_filler(99995) + ";" + plain_filler(5)},
        {"gif terminator at +100000", "GIF8" + plain_filler(99996) + ";" + plain_filler(5)},
        {"gif terminators at +5 and +6", "GIF89;;" + plain_filler(10)},
        {"gif terminators at +5 and +6, over and over", times("GIF89;;", 4) + plain_filler(10)},
        {"gifs one after another with one far terminator", times("GIF8", 30) + plain_filler(99900) + ";"},
        {"gifs whose window ends with the image", "GIF8GIF8" + plain_filler(50)},
        {"bmp size field cut to three bytes", plain_filler(5) + std::string("BM\x10\x00\x01", 5)},
        {"bmp size field cut to three bytes after other bmps",
         times(std::string("BM\x06\x00\x00\x00", 6), 3) + std::string("BM\x10\x00\x01", 5)},
        {"bmp as the last two bytes", plain_filler(3) + "BM"},
        {"bmp magic cut by the end", plain_filler(3) + "B"},
        {"tiny bmps back to back", times(std::string("BM\x06\x00\x00\x00", 6), 40)},
        {"sounds and a png magic cut by the end", "ID3" + plain_filler(5) + "RIFF" + png_magic.substr(0, 7)},
        {"an Ogg and a FLAC, then their magics cut by the end",
         structures::ogg(1, 300) + structures::flac(2, 100) + "OggfLa"},
        {"AVIF and HEIC files back to back, and an ftyp with no room before it",
         "ftypheic" + structures::heif("avif") + structures::heif("heic") + "ab" + structures::heif("avis", 3, 5)},
        {"a run of text across many blocks, with spaces at its ends", "\x01  " + std::string(700, 'a') + " \n\x02"},
        {"whitespace only, across many blocks", std::string(1, '\x01') + std::string(300, ' ') + "\t\t\x02" + std::string(100, '\n')},
        {"a run that fails the trim test by one byte", std::string(200, ' ') + "abc" + std::string(200, '\t')},
        {"a run that passes the trim test by one byte", std::string(200, ' ') + "abcd" + std::string(200, '\t')},
        {"runs of one to nine letters between single bytes",
         "a\x01" "ab\x01" "abc\x01" "abcd\x01" "abcde\x01" "abcdef\x01" "abcdefg\x01" "abcdefgh\x01" "abcdefghi"},
        {"line feeds inside runs", "\x01" "one\ntwo\n\nthree\x01\n\nfour\n"},
        {"text to the very end", plain_filler(70) + "abcdefg"},
    };
}

// What one blocked run gives: the finds from report, the text from finish, the byte count
// sweep_in_blocks returns, and each progress value in the order it was reported.
struct swept {
    std::vector<vesmar::find> finds;
    vesmar::harvested_text text;
    std::uint64_t length = 0;
    std::vector<std::uint64_t> progress;
};

// The image handed over in blocks of block_length, as a scan of a file reads it.
swept sweep_image(const std::vector<std::uint8_t>& data, std::size_t block_length, std::size_t cap,
                  vesmar::end_rules rules, vesmar::text_rule rule = vesmar::text_rule::words) {
    vesmar::magic_sweep sweep(vesmar::best_simd_level(), cap);
    // The third argument true keeps line offsets, which the tests compare. The harvest below that
    // passes false gets none.
    vesmar::text_harvester harvester(vesmar::best_simd_level(), 0, true, rule);
    std::size_t at = 0;
    swept out;
    out.length = vesmar::sweep_in_blocks(
        [&](std::span<std::uint8_t> into) {
            // Each call copies at most into.size() bytes from where the last call stopped. Once at
            // reaches data.size() it returns 0, as a read at the end of a file would.
            const std::size_t n = std::min(into.size(), data.size() - at);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
            at += n;
            return n;
        },
        block_length, sweep, &harvester, [&](std::uint64_t bytes) { out.progress.push_back(bytes); });
    // An image on disk is not held: its structures and the passes past the cap read it back.
    const vesmar::range_reader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        // Callers must ask only for ranges inside data, since the copy has no bound check of its
        // own.
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    };
    vesmar::image_bytes bytes(read, data.size());
    // The first callback collects the finds. The second, given a start s and a find callback, runs
    // carve_pass_in_blocks from s over the image read back in blocks of the same length, so those
    // passes meet the same block edges.
    sweep.report([&](const vesmar::find& f) { out.finds.push_back(f); },
                 [&](std::size_t s, const vesmar::find_callback& on_find) {
                     vesmar::carve_pass_in_blocks(read, data.size(), block_length, s, on_find, rules);
                 },
                 rules, &bytes);
    out.text = harvester.finish();
    return out;
}

// For each end rule and case, the expected finds and text come from the reference functions over
// the whole image. Every block length and cap must then match them exactly. The lengths run from 1
// byte, which cuts at every byte, to 4 MiB, which holds every image in one block. Caps of 1 and 3
// sit far below the default, so dense images exceed them.
TEST(sweep, blocks_of_any_length_give_the_finds_and_text_of_the_whole_image) {
    const std::size_t block_lengths[] = {1, 2, 3, 5, 7, 8, 64, 65, 4096, std::size_t{256} << 10, std::size_t{4} << 20};
    const std::size_t caps[] = {vesmar::default_candidate_cap, 1, 3};
    for (const vesmar::end_rules rules : {vesmar::end_rules::fixed, vesmar::end_rules::structural}) {
        for (const image_case& c : image_cases()) {
            const auto data = fixtures::bytes(c.image);
            std::vector<vesmar::find> expected_finds;
            vesmar::carve_reference(data, [&](const vesmar::find& f) { expected_finds.push_back(f); }, rules);
            const vesmar::harvested_text expected_text = vesmar::harvest_reference(data);
            for (const std::size_t block_length : block_lengths) {
                for (const std::size_t cap : caps) {
                    SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block_length) + ", cap " +
                                 std::to_string(cap) + (rules == vesmar::end_rules::fixed ? ", fixed ends" : ""));
                    const swept got = sweep_image(data, block_length, cap, rules);
                    EXPECT_EQ(got.length, data.size());
                    EXPECT_EQ(got.finds, expected_finds);
                    EXPECT_EQ(got.text.text, expected_text.text);
                    EXPECT_EQ(got.text.line_offsets, expected_text.line_offsets);
                    // Progress may never go back and must end at the image's length. The empty
                    // image is held to this too, so it needs at least one report for back() to
                    // read.
                    EXPECT_TRUE(std::is_sorted(got.progress.begin(), got.progress.end()));
                    EXPECT_EQ(got.progress.back(), data.size());
                }
            }
        }
    }
}

// Only the text is checked here, under the strings rule, over a few block lengths that include 1
// byte and the 64 and 65 pair.
TEST(sweep, blocks_of_any_length_give_the_text_of_the_strings_rule) {
    for (const image_case& c : image_cases()) {
        const auto data = fixtures::bytes(c.image);
        const vesmar::harvested_text expected = vesmar::harvest_reference(data, vesmar::text_rule::strings);
        for (const std::size_t block_length : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{65}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block_length));
            const swept got = sweep_image(data, block_length, vesmar::default_candidate_cap, vesmar::end_rules::structural,
                                          vesmar::text_rule::strings);
            EXPECT_EQ(got.text.text, expected.text);
            EXPECT_EQ(got.text.line_offsets, expected.line_offsets);
        }
    }
}

TEST(sweep, a_harvest_without_line_offsets_gives_the_same_text) {
    for (const image_case& c : image_cases()) {
        SCOPED_TRACE(c.name);
        const auto data = fixtures::bytes(c.image);
        vesmar::text_harvester harvester(vesmar::best_simd_level(), 0, false);
        // Fed in pieces of 3 bytes, the last one shorter when the length is no multiple of 3. For
        // example, 3001 bytes give 1000 pieces of 3 and one of 1 byte.
        for (std::size_t at = 0; at < data.size(); at += 3) {
            harvester.feed(vesmar::bytes_view(data).subspan(at, std::min<std::size_t>(3, data.size() - at)));
        }
        const vesmar::harvested_text text = harvester.finish();
        EXPECT_EQ(text.text, vesmar::harvest_reference(data).text);
        EXPECT_TRUE(text.line_offsets.empty());
    }
}

// A run as long as many blocks is written out once and taken back, not held twice.
TEST(sweep, a_long_run_that_fails_the_trim_test_leaves_no_text) {
    vesmar::text_harvester harvester;
    const std::string spaces(1 << 16, ' ');
    // 64 feeds of 65536 spaces make 4194304 bytes of one run. The 'abc' that follows ends it with
    // only three letters, which fails the trim test like the one-byte case above. The 0x01 byte
    // ends that run and 'defg' starts the next.
    for (int i = 0; i < 64; ++i) {
        harvester.feed(fixtures::bytes(spaces));
    }
    harvester.feed(fixtures::bytes("abc\x01" "defg"));
    const vesmar::harvested_text text = harvester.finish();
    EXPECT_EQ(text.text, "defg\n");
    // The only line starts at 64 × 65536 + 4 = 4194308: past the spaces, 'abc' and the 0x01 byte.
    // Each kept run ends with a line feed, hence 'defg\n'.
    EXPECT_EQ(text.line_offsets, (std::vector<std::uint64_t>{64u * (1u << 16) + 4}));
}

}  // namespace
