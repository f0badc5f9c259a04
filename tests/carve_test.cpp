/*
 * Carves each byte image in a table with both the fast carver and the plain reference carver,
 * requires the two to agree, and compares the finds with the expected tag, start offset and slot
 * size. The cases cover the ways a slot can end: at an end marker, at a size field within limits,
 * or at the default of 50000 bytes. They also fix the order in which passes report. Two further
 * tests check the end-marker search against a plain forward search, and check that slot bytes are
 * clipped to the image.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "signatures.h"

using fixtures::plain_filler;
using fixtures::repeat;

namespace {

// A find reduced to the three things the table compares; the defaulted == lets EXPECT_EQ compare
// whole vectors of finds.
struct expected_find {
    std::string tag;
    std::uint64_t offset;
    std::uint64_t size;
    bool operator==(const expected_find&) const = default;
};

// Lets gtest print a mismatching find as tag@offset+size, such as png@2+20.
std::ostream& operator<<(std::ostream& out, const expected_find& f) {
    return out << f.tag << "@" << f.offset << "+" << f.size;
}

// Carves with the fast path, checking it against the plain per-pass search on the way.
std::vector<expected_find> carve_all(const std::string& image, vesmar::end_rules rules) {
    const auto data = fixtures::bytes(image);
    std::vector<expected_find> finds, reference;
    // Both carvers get the same bytes and rules, and the comparison runs before the return, so
    // every table case also checks the two carvers against each other.
    vesmar::carve(
        data, [&](const vesmar::find& f) { finds.push_back({std::string(f.sig().tag), f.offset, f.size()}); }, rules);
    vesmar::carve_reference(
        data, [&](const vesmar::find& f) { reference.push_back({std::string(f.sig().tag), f.offset, f.size()}); },
        rules);
    EXPECT_EQ(finds, reference) << "fast and plain carving disagree";
    return finds;
}

const std::string png_magic("\x89PNG\r\n\x1a\n", 8);
const std::string jpg_magic = "\xFF\xD8\xFF";
// The explicit length keeps the zero byte that a plain literal would cut off; these are
// little-endian size fields on either side of the largest size the bmp cases accept.
const std::string bmp_size_999999("\x3F\x42\x0F\x00", 4);
const std::string bmp_size_1000000("\x40\x42\x0F\x00", 4);

struct carve_case {
    const char* name;
    std::string image;
    std::vector<expected_find> finds;
};

// In "png runs 8 bytes past IEND" the magic starts at 2 and IEND 12 bytes later, and the slot ends
// 8 bytes past IEND's start, so its size is 20 and "tail" stays out. In the gif cases, a ';'
// counts only from +6 through +99999, and the size is its offset plus one: a ';' at +99999 gives
// 100000, while one at +100000 falls back to 50000.
std::vector<carve_case> carve_cases() {
    return {
        {"empty image", "", {}},
        {"no magic at all", plain_filler(1000), {}},
        {"magic cut by the end of the image", plain_filler(10) + "RIF", {}},
        {"png magic cut by the end of the image", png_magic.substr(0, 7), {}},
        {"png runs 8 bytes past IEND", "ab" + png_magic + "IHDR" + "IEND" + "CRC!" + "tail", {{"png", 2, 20}}},
        {"png whose IEND is followed by fewer than four bytes reaches past the end",
         png_magic + "IEND" + "xy", {{"png", 0, 16}}},
        {"png without IEND runs to the default length", png_magic + plain_filler(100), {{"png", 0, 50000}}},
        {"png without its own IEND swallows the next png",
         png_magic + plain_filler(20) + png_magic + "IHDR" + "IEND" + "CRC!",
         {{"png", 0, 8 + 20 + 8 + 4 + 8}}},
        {"jpg magic followed at once by FF D9", "\xFF\xD8\xFF\xD9", {{"jpg", 0, 4}}},
        {"jpg inside an earlier jpg slot is not reached, wav beside it is",
         jpg_magic + "zz" + jpg_magic + "RIFF" + "\xFF\xD9",
         {{"jpg", 0, 3 + 2 + 3 + 4 + 2}, {"wav", 8, 50000}}},
        {"gif terminator at +5 is passed over", "GIF89;" + plain_filler(10), {{"gif", 0, 50000}}},
        {"gif terminator at +6", "GIF89a;", {{"gif", 0, 7}}},
        {"gif terminator at +99999", "GIF8" + plain_filler(99995) + ";", {{"gif", 0, 100000}}},
        {"gif terminator at +100000 leaves the default", "GIF8" + plain_filler(99996) + ";", {{"gif", 0, 50000}}},
        {"bmp size 0", "BM" + std::string(4, '\0'), {{"bmp", 0, 50000}}},
        {"bmp size 1", std::string("BM\x01\x00\x00\x00", 6), {{"bmp", 0, 1}}},
        {"bmp size 999999", "BM" + bmp_size_999999, {{"bmp", 0, 999999}}},
        {"bmp size 1000000", "BM" + bmp_size_1000000, {{"bmp", 0, 50000}}},
        {"bmp size field at its largest", "BM" + std::string("\xFF\xFF\xFF\xFF", 4), {{"bmp", 0, 50000}}},
        {"bmp as the last two bytes", plain_filler(3) + "BM", {{"bmp", 3, 50000}}},
        {"bmp size field cut to two bytes", std::string("BM\x10\x00", 4), {{"bmp", 0, 16}}},
        {"sounds take the default length", "ID3" + plain_filler(5) + "RIFF" + plain_filler(4) + "OggS" + "fLaC",
         {{"mp3", 0, 50000}, {"wav", 8, 50000}, {"ogg", 16, 50000}, {"flac", 20, 50000}}},
        {"a RIFF of form WEBP is a webp find, one of form WAVE a wav find",
         "RIFF" + plain_filler(4) + "WEBP" + plain_filler(4) + "RIFF" + plain_filler(4) + "WAVE",
         {{"wav", 16, 50000}, {"webp", 0, 50000}}},
        {"a RIFF whose form the image cuts off is a wav find", "RIFF" + plain_filler(4) + "WEB", {{"wav", 0, 50000}}},
        {"a GdkPixdata takes the default length", "GdkP" + plain_filler(30), {{"gdkp", 0, 50000}}},
        {"an ISO media file is a find 4 bytes before its ftyp, its major brand naming the codec",
         plain_filler(4) + "ftypavif" + plain_filler(4) + "ftypheix" + plain_filler(4) + "ftypisom",
         {{"avif", 0, 50000}, {"heic", 12, 50000}}},
        {"an ftyp with no room before it starts no find", "ftypavif" + plain_filler(8), {}},
        {"numbered pass by pass in table order, not by offset",
         "RIFF" + plain_filler(4) + "ID3" + plain_filler(4) + std::string("BM\x02\x00\x00\x00", 6) + "GIF89a;" + jpg_magic +
             "\xFF\xD9" + png_magic + "IEND" + "CRC!",
         {{"png", 33, 16}, {"jpg", 28, 5}, {"gif", 21, 7}, {"bmp", 15, 2}, {"mp3", 8, 50000}, {"wav", 0, 50000}}},
        {"finds of one pass follow each other from the end of the slot",
         std::string("BM\x06\x00\x00\x00", 6) + std::string("BM\x06\x00\x00\x00", 6),
         {{"bmp", 0, 6}, {"bmp", 6, 6}}},
    };
}

// A bmp size field of 1 to 999999 is taken as the size; 0 or 1000000 and above gives 50000, and a
// field cut to two bytes is read from those two. Passes report in table order, png first and wav
// last, whatever the offsets. Within one pass, the search resumes at the end of the previous slot,
// which is why a jpg inside an earlier jpg's slot is never reached.
TEST(carve, fixed_ends_bound_and_number_every_slot) {
    for (const carve_case& c : carve_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(carve_all(c.image, vesmar::end_rules::fixed), c.finds);
    }
}

// One search object is asked at every start offset in turn, before, between and past the two
// markers. Whatever it keeps from earlier calls must still give the answer a fresh forward search
// gives at each start.
TEST(carve, end_marker_search_reuses_what_it_found) {
    const auto data = fixtures::bytes("xxIENDxxxxIENDxx");
    vesmar::end_marker_search search("IEND");
    for (std::uint64_t from = 0; from < data.size(); ++from) {
        SCOPED_TRACE(from);
        EXPECT_EQ(search.next(data, from), vesmar::find_forward(data, "IEND", from));
    }
}

TEST(carve, slot_bytes_stop_at_the_end_of_the_image) {
    const auto data = fixtures::bytes("RIFFabcd");
    const vesmar::find f{5, 0, 50000, true};
    // The slot's bytes are clipped to the image: all 8 of them and no more.
    EXPECT_EQ(vesmar::slot_bytes(data, f).size(), 8u);
}

}  // namespace
