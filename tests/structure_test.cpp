/*
 * Checks that each carved find ends where its own format's structure ends, and that every carving
 * path gives the same finds. carve_structurally runs each image through the plain reference
 * search, the sweep at every SIMD level with two caps, and the block-fed sweep from
 * swept_in_blocks, whose structure walks read bytes back through a reader. It converts the
 * reference finds to expected_find values so they can be compared with the hand-written
 * structure_cases. Further tests give walks hostile or repetitive bytes that must still end, and
 * check that held and read-back image_bytes give the same bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "carve_internal.h"
#include "fixtures.h"
#include "signatures.h"
#include "structure.h"
#include "structures.h"

using fixtures::plain_filler;
using vesmar::structure_fault;

namespace {

// A comparable, printable summary of one find. The defaults let a case give only tag, offset and
// size for a find that is whole, exact and not a chance find, while the defaulted operator==
// compares every field.
struct expected_find {
    std::string tag;
    std::uint64_t offset;
    std::uint64_t size;
    bool chance = false;
    bool end_estimated = false;
    structure_fault fault = structure_fault::none;
    bool operator==(const expected_find&) const = default;
};

// Lets gtest print a mismatching find readably; the fault prints as its underlying integer, and
// the flags print only when set.
std::ostream& operator<<(std::ostream& out, const expected_find& f) {
    return out << f.tag << "@" << f.offset << "+" << f.size << (f.chance ? " chance" : "")
               << (f.end_estimated ? " estimated" : "") << " fault " << static_cast<int>(f.fault);
}

// Reduces a find to the fields the cases check, copying the signature's tag into an owned string.
expected_find as_expected(const vesmar::find& f) {
    return {std::string(f.sig().tag), f.offset, f.size(), f.chance, f.end_estimated, f.fault};
}

// The finds of an image handed to the sweep in blocks, its structures and the passes past the cap
// read back through a reader, as a scan of a file or a pipe does.
std::vector<vesmar::find> swept_in_blocks(const std::vector<std::uint8_t>& data, std::size_t block_length,
                                          std::size_t cap) {
    // The sweep under test uses the best level on this machine and the given cap;
    // carve_structurally covers the other levels through carve_with.
    vesmar::magic_sweep sweep(vesmar::best_simd_level(), cap);
    std::size_t at = 0;
    // The sweep pulls its input through this lambda block by block, as it would from a file or
    // pipe; it never sees the vector directly.
    vesmar::sweep_in_blocks(
        [&](std::span<std::uint8_t> into) {
            // The copy is bounded by what remains, so the last block may be short and every call
            // after the end returns zero; at never passes data.size(), so the subtraction does not
            // wrap.
            const std::size_t n = std::min(into.size(), data.size() - at);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
            at += n;
            return n;
        },
        block_length, sweep, nullptr, {});
    // Serves random-access reads from the held vector, standing in for reading the image back from
    // its source.
    const vesmar::range_reader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    };
    // The structure walks during report read through this reader-backed image_bytes rather than
    // from the vector in memory.
    vesmar::image_bytes bytes(read, data.size());
    std::vector<vesmar::find> finds;
    // The first callback collects the reported finds; the second is handed a pass index and runs
    // that pass as its own block-fed search over the reader, for the passes the cap sent past the
    // sweep.
    sweep.report([&](const vesmar::find& f) { finds.push_back(f); },
                 [&](std::size_t s, const vesmar::find_callback& on_find) {
                     vesmar::carve_pass_in_blocks(read, data.size(), block_length, s, on_find,
                                                  vesmar::end_rules::structural);
                 },
                 vesmar::end_rules::structural, &bytes);
    return finds;
}

// The finds under structural ends, after checking that every path gives the same: the plain
// search, the sweep at every level, with a cap that sends every pass to its own search, and in
// blocks read back from an image not held.
std::vector<expected_find> carve_structurally(const std::string& image) {
    // The vector equality below is order-sensitive, so every path must report the same finds in
    // the same order as carve_reference.
    const auto data = fixtures::bytes(image);
    std::vector<vesmar::find> reference;
    vesmar::carve_reference(data, [&](const vesmar::find& f) { reference.push_back(f); });
    int count = 0;
    // count is filled in by the call and bounds the loop over levels.
    const vesmar::simd_level* levels = vesmar::available_simd_levels(count);
    for (int l = 0; l < count; ++l) {
        // A cap of 1 sends every pass to its own search, so the spill-over path is exercised on
        // every case and not only on crowded images.
        for (const std::size_t cap : {vesmar::default_candidate_cap, std::size_t{1}}) {
            std::vector<vesmar::find> finds;
            vesmar::carve_with(data, [&](const vesmar::find& f) { finds.push_back(f); }, levels[l], cap);
            EXPECT_EQ(finds, reference) << "level " << l << ", cap " << cap;
        }
    }
    // Blocks of 5 bytes split magics and headers such as WAV's 12-byte RIFF header across block
    // boundaries; 4096 is a more ordinary block size.
    for (const std::size_t block_length : {std::size_t{5}, std::size_t{4096}}) {
        for (const std::size_t cap : {vesmar::default_candidate_cap, std::size_t{1}}) {
            EXPECT_EQ(swept_in_blocks(data, block_length, cap), reference)
                << "blocks of " << block_length << ", cap " << cap;
        }
    }
    // Mismatches between paths are only recorded as failures, so the reference finds are still
    // returned and the caller can compare them with the case's expected list.
    std::vector<expected_find> finds;
    std::transform(reference.begin(), reference.end(), std::back_inserter(finds), as_expected);
    return finds;
}

// One case: its name labels failures through SCOPED_TRACE, and finds lists the expected results in
// the order reported, which is not by offset alone: in the WebP-then-WAV case the wav at 34 comes
// before the webp at 0.
struct structure_case {
    const char* name;
    std::string image;
    std::vector<expected_find> finds;
};

// Builds each image from the structures helpers. Worked sizes: lossless is a 12-byte RIFF header,
// an 8-byte chunk header and 14 bytes of VP8L data, 34 in all.
std::vector<structure_case> structure_cases() {
    using namespace structures;
    const std::string thumbnail = jpeg();
    // The thumbnail sits inside the photo's Exif data, so its own end comes before the photo's;
    // the case expects a single jpg spanning the whole photo.
    const std::string photo = jpeg("Exif" + std::string(2, '\0') + thumbnail);
    // The MP3 cases add these as 417 + 418 + 417 bytes, so the middle frame, built with true, is
    // one byte longer.
    const std::string frames = mp3_frame() + mp3_frame(true) + mp3_frame();
    const std::string large_bmp = bmp(600, 600);
    const std::string lossless = webp_of(riff_chunk("VP8L", "\x2F" + plain_filler(13)));
    // Thirteen bytes of chunk data is an odd length: 12 + 8 + 13 plus one pad byte again makes 34,
    // which the case expects even with "tail" after it.
    const std::string odd_lossy = webp_of(riff_chunk("VP8 ", plain_filler(13)));
    const std::string extended = webp_of(riff_chunk("VP8X", std::string(10, '\0')) + riff_chunk("ALPH", plain_filler(5)) +
                                         riff_chunk("VP8 ", plain_filler(20)));
    const std::string vorbis = ogg(7, 3000), opus = ogg(8, 500, "OpusHead");
    std::string vorbis_flipped = vorbis;
    // Flipping one bit 300 bytes before the end breaks a page's CRC but no length, so the find
    // keeps its full size and is marked damaged.
    vorbis_flipped[vorbis.size() - 300] ^= 0x01;
    // A sound stream beside a picture stream: both begin, their pages interleave, the sound's ends first.
    const std::string theora_id("\x80theora", 7);
    // Streams with serials 1 and 2 both begin, then their pages alternate. Stream 1's last page
    // comes fifth, so a walk that stopped there would fall short; the find must run to stream 2's
    // last page.
    const std::string multiplexed =
        ogg_page(ogg_begins, 1, 0, vorbis_id + plain_filler(20)) + ogg_page(ogg_begins, 2, 0, theora_id + plain_filler(30)) +
        ogg_page(0, 1, 1, plain_filler(400)) + ogg_page(0, 2, 1, plain_filler(900)) + ogg_page(ogg_ends, 1, 2, plain_filler(50)) +
        ogg_page(0, 2, 2, plain_filler(700)) + ogg_page(ogg_ends, 2, 3, plain_filler(10));
    const std::string avif = heif("avif"), heic = heif("heic");
    // A box length of 1 means a 64-bit length follows the type: 0 then 116 gives 16 header bytes
    // plus 100 of data.
    const std::string long_mdat =
        be32(1) + "mdat" + be32(0) + be32(16 + 100) + plain_filler(100);  // a 64-bit length
    const std::string song = flac(3, 2000), uncounted_song = flac(2, 700, false);
    std::string song_flipped = song;
    // As with Ogg, one flipped bit fails a frame's CRC without changing any length the walk reads.
    song_flipped[song.size() - 2500] ^= 0x01;
    // A find with end_estimated gets the default length of 50000 even when the image is shorter,
    // as in the WAV cut to 1000 bytes. A chance find that "hides nothing" must still let the real
    // structure after it be found. Worked: the damaged WAV's RIFF length 136 plus its 8-byte
    // header gives 144, but its data chunk claims 90 of the 100 bytes present, so its chunks do
    // not tile the RIFF.
    return {
        {"two short WAVs back to back: both found, each slot exact",
         wav(4000) + wav(4000), {{"wav", 0, 4044}, {"wav", 4044, 4044}}},
        {"a WAV longer than the default length is whole", "ab" + wav(60000), {{"wav", 2, 60044}}},
        {"a WAV whose chunks do not tile its RIFF is damaged",
         "RIFF" + le32(36 + 100) + "WAVE" + "fmt " + le32(16) + plain_filler(16) + "data" + le32(90) + plain_filler(100),
         {{"wav", 0, 144, false, false, structure_fault::damaged}}},
        {"a WAV cut by the end of the image keeps the default length",
         wav(60000).substr(0, 1000), {{"wav", 0, 50000, false, true, structure_fault::cut_off}}},
        {"a RIFF of another form is a chance find that hides nothing", riff_avi() + wav(10),
         {{"wav", 0, 50000, true, true, structure_fault::damaged}, {"wav", 34, 54}}},
        {"a WebP is its RIFF; a RIFF WAVE after it is a wav and no WebP", lossless + wav(10),
         {{"wav", 34, 54}, {"webp", 0, 34}}},
        {"a WebP whose chunk has an odd length ends past its pad byte", odd_lossy + "tail", {{"webp", 0, 34}}},
        {"an extended WebP of alpha and a bitstream is whole", extended, {{"webp", 0, extended.size()}}},
        {"an extended WebP that holds no picture is damaged", webp_of(riff_chunk("VP8X", std::string(10, '\0'))),
         {{"webp", 0, 30, false, false, structure_fault::damaged}}},
        {"a WebP whose chunks overrun its RIFF is damaged",
         "RIFF" + le32(26) + "WEBP" + "VP8L" + le32(40) + plain_filler(14),
         {{"webp", 0, 34, false, false, structure_fault::damaged}}},
        {"a WebP cut by the end of the image keeps the default length", lossless.substr(0, 30),
         {{"webp", 0, 50000, false, true, structure_fault::cut_off}}},
        {"RIFF, WEBP and no WebP chunk is a chance find that hides nothing",
         "RIFF" + le32(100) + "WEBP" + "junk" + plain_filler(8) + lossless,
         {{"webp", 0, 50000, true, true, structure_fault::damaged}, {"webp", 24, 34}}},
        {"a raw RGB GdkPixdata ends at its length", gdkp(gdkp_raw_rgb, 8, 2, 2, plain_filler(16)) + "tail",
         {{"gdkp", 0, 40}}},
        {"a run-length GdkPixdata ends at its length", gdkp(gdkp_rle_rgba, 8, 2, 2, plain_filler(10)),
         {{"gdkp", 0, 34}}},
        {"a raw GdkPixdata too short for its rows is damaged", gdkp(gdkp_raw_rgba, 8, 2, 2, plain_filler(12)),
         {{"gdkp", 0, 36, false, false, structure_fault::damaged}}},
        {"a GdkPixdata cut by the end of the image keeps the default length",
         gdkp(gdkp_raw_rgb, 6, 2, 2, plain_filler(12)).substr(0, 30),
         {{"gdkp", 0, 50000, false, true, structure_fault::cut_off}}},
        {"GdkP before a header of no type GTK writes is a chance find that hides nothing",
         gdkp(0x01020001, 6, 2, 2, plain_filler(12)) + gdkp(gdkp_raw_rgb, 6, 1, 1, plain_filler(6)),
         {{"gdkp", 0, 50000, true, true, structure_fault::damaged}, {"gdkp", 36, 30}}},
        {"GdkP whose rows are shorter than their pixels is a chance find", gdkp(gdkp_raw_rgb, 5, 2, 2, plain_filler(12)),
         {{"gdkp", 0, 50000, true, true, structure_fault::damaged}}},
        {"a GIF with a ';' byte inside its image data is whole",
         gif_with_semicolon_in_its_data() + "tail", {{"gif", 0, gif_with_semicolon_in_its_data().size()}}},
        {"a GIF whose blocks break off keeps the first ';'",
         "GIF89a" + le16(1) + le16(1) + std::string("\x00\x00\x00", 3) + "X;" + plain_filler(5),
         {{"gif", 0, 15, false, false, structure_fault::damaged}}},
        {"a GIF header with no screen is a chance find", "GIF89a" + le16(0) + le16(0) + plain_filler(10),
         {{"gif", 0, 50000, true, true, structure_fault::damaged}}},
        {"a JPEG whose EXIF thumbnail ends first is whole, the thumbnail not reported alone", photo + "tail",
         {{"jpg", 0, photo.size()}}},
        {"a progressive JPEG runs through all its scans", progressive_jpeg(), {{"jpg", 0, progressive_jpeg().size()}}},
        {"a JPEG magic before no plausible segment is a chance find that hides nothing",
         std::string("\xFF\xD8\xFF\x02", 4) + jpeg(),
         {{"jpg", 0, 4 + jpeg().size(), true, false, structure_fault::damaged}, {"jpg", 4, jpeg().size()}}},
        {"a chance BM with an out-of-range size hides no real BMP after it",
         "BM" + std::string(4, '\xFF') + std::string(994, '\0') + bmp(2, 2),
         {{"bmp", 0, 50000, true, true, structure_fault::none}, {"bmp", 1000, 70}}},
        {"a real BMP of a million bytes or more takes its size field", large_bmp + "tail",
         {{"bmp", 0, large_bmp.size()}}},
        {"a real BMP whose size field runs past the image keeps the default length", large_bmp.substr(0, 60000),
         {{"bmp", 0, 50000, false, true, structure_fault::cut_off}}},
        {"an MP3 is its tag, its frames and its ID3v1 tag", id3_tag(20) + frames + id3v1_tag() + "tail",
         {{"mp3", 0, 30 + 417 + 418 + 417 + 128}}},
        {"an MP3 without an ID3v1 tag ends after its last frame", id3_tag(20) + frames + "TA" + plain_filler(200),
         {{"mp3", 0, 30 + 417 + 418 + 417}}},
        {"an MP3 whose last frame is cut by the image keeps the default length",
         id3_tag(20) + mp3_frame() + mp3_frame().substr(0, 100),
         {{"mp3", 0, 50000, false, true, structure_fault::cut_off}}},
        {"an ID3 tag with no frames after it is no whole sound", id3_tag(20) + plain_filler(50),
         {{"mp3", 0, 30, false, false, structure_fault::damaged}}},
        {"an ID3 header of no known version is a chance find", id3_tag(20, 9) + plain_filler(50),
         {{"mp3", 0, 50000, true, true, structure_fault::damaged}}},
        {"an Ogg Vorbis and an Ogg Opus file among other bytes: each slot exact",
         "ab" + vorbis + plain_filler(70) + opus + plain_filler(30),
         {{"ogg", 2, vorbis.size()}, {"ogg", 2 + vorbis.size() + 70, opus.size()}}},
        {"two Ogg files back to back are two finds", opus + vorbis, {{"ogg", 0, opus.size()}, {"ogg", opus.size(), vorbis.size()}}},
        {"a multiplexed Ogg ends with the last page of the streams begun in it",
         multiplexed + opus, {{"ogg", 0, multiplexed.size()}, {"ogg", multiplexed.size(), opus.size()}}},
        {"an Ogg page whose CRC fails leaves the file damaged, its slot whole", vorbis_flipped + "tail",
         {{"ogg", 0, vorbis.size(), false, false, structure_fault::damaged}}},
        {"an Ogg whose pages break off ends after the last page, damaged",
         vorbis.substr(0, vorbis.size() - 60 - 28) + plain_filler(200),
         {{"ogg", 0, vorbis.size() - 60 - 28, false, false, structure_fault::damaged}}},
        {"an Ogg cut by the end of the image keeps the default length", vorbis.substr(0, vorbis.size() - 10),
         {{"ogg", 0, 50000, false, true, structure_fault::cut_off}}},
        {"OggS among other bytes is a chance find", "OggS" + plain_filler(100),
         {{"ogg", 0, 50000, true, true, structure_fault::damaged}}},
        {"an Ogg stream of no known codec is a chance find that hides nothing",
         ogg_page(ogg_begins, 3, 0, "unknown!" + plain_filler(20)) + vorbis,
         {{"ogg", 0, 50000, true, true, structure_fault::damaged}, {"ogg", 56, vorbis.size()}}},
        {"a FLAC among other bytes: its slot exact, to its count of samples", "xyz" + song + plain_filler(90),
         {{"flac", 3, song.size()}}},
        {"two FLACs back to back are two finds", song + uncounted_song,
         {{"flac", 0, song.size()}, {"flac", song.size(), uncounted_song.size()}}},
        {"a FLAC that does not count its samples ends with its last frame", uncounted_song + plain_filler(3000),
         {{"flac", 0, uncounted_song.size()}}},
        {"a FLAC frame whose CRC fails leaves the file damaged, its slot whole", song_flipped,
         {{"flac", 0, song.size(), false, false, structure_fault::damaged}}},
        {"a FLAC cut by the end of the image keeps the default length", song.substr(0, song.size() - 100),
         {{"flac", 0, 50000, false, true, structure_fault::cut_off}}},
        {"a FLAC's metadata with no frame after it is no whole sound",
         "fLaC" + flac_block_header(true, 0, 34) + flac_stream_info(4096) + plain_filler(40),
         {{"flac", 0, 42, false, false, structure_fault::damaged}}},
        {"fLaC before no STREAMINFO is a chance find", "fLaC" + plain_filler(100),
         {{"flac", 0, 50000, true, true, structure_fault::damaged}}},
        {"fLaC before an implausible STREAMINFO is a chance find that hides nothing",
         "fLaC" + flac_block_header(true, 0, 34) + std::string(34, '\0') + song,
         {{"flac", 0, 50000, true, true, structure_fault::damaged}, {"flac", 42, song.size()}}},
        {"an AVIF and a HEIC among other bytes: each slot its boxes, to the first bytes that are no box",
         "ab" + avif + plain_filler(70) + heic + "tail",
         {{"avif", 2, avif.size()}, {"heic", 2 + avif.size() + 70, heic.size()}}},
        {"a box of a 64-bit length is read to its end", heif("heix") + long_mdat + plain_filler(9),
         {{"heic", 0, heif("heix").size() + long_mdat.size()}}},
        {"an AVIF that holds no meta box is damaged", box("ftyp", "avif" + be32(0)) + box("mdat", plain_filler(30)),
         {{"avif", 0, 54, false, false, structure_fault::damaged}}},
        {"an AVIF whose box claims the rest of the file is damaged",
         box("ftyp", "avif" + be32(0)) + box("meta", plain_filler(8)) + be32(0) + "mdat" + plain_filler(30),
         {{"avif", 0, 50000, false, true, structure_fault::damaged}}},
        {"an AVIF cut by the end of the image keeps the default length", avif.substr(0, avif.size() - 1),
         {{"avif", 0, 50000, false, true, structure_fault::cut_off}}},
        {"ftyp of a length no file type has is a chance find that hides nothing",
         be32(7) + "ftypheic" + plain_filler(4) + heic,
         {{"heic", 0, 50000, true, true, structure_fault::damaged}, {"heic", 16, heic.size()}}},
        {"a PNG whose first chunk is no IHDR is a chance find that hides nothing",
         std::string("\x89PNG\r\n\x1a\n", 8) + plain_filler(30) + std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) +
             "IHDR" + be32(1) + be32(1) + plain_filler(5) + "crc!" + be32(0) + "IEND" + "CRC!",
         {{"png", 0, 38 + 45, true, false, structure_fault::damaged}, {"png", 38, 45}}},
    };
}

// Each case's name is traced, so a failure names the structure at fault; carve_structurally also
// checks path agreement for every case.
TEST(structure, each_find_ends_where_its_own_structure_ends) {
    for (const structure_case& c : structure_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(carve_structurally(c.image), c.finds);
    }
}

// The walks read only what they need, and never past their limits, whatever the bytes claim.
TEST(structure, hostile_structures_end_in_bounded_walks) {
    using namespace structures;
    // Each image claims enough structure to make a careless walk loop for a long time or read far
    // out of bounds; passing requires only that carving returns, with at least one find.
    const std::vector<std::string> hostile = {
        std::string("\xFF\xD8\xFF\xE0", 4) + be16(2) + std::string(3 << 20, '\xFF'),   // fill bytes without end
        std::string("\xFF\xD8\xFF\xE0", 4) + be16(4) + "ab" + std::string(1 << 20, '\0'),  // segments of nothing
        "RIFF" + le32(4 + (1 << 20)) + "WAVE" + std::string(1 << 20, '\0'),  // a mebibyte of empty chunks
        webp_of(riff_chunk("VP8X", std::string(10, '\0')) + std::string(1 << 20, '\0')),  // the same in a WebP
        gdkp(gdkp_raw_rgba, 0xFFFFFFFF, 0x3FFFFFFF, 0xFFFFFFFF, plain_filler(64)),  // rows of 4 GiB, claimed
        id3_tag(0) + [] {
            std::string frames;
            for (int i = 0; i < 3000; ++i) {
                frames += structures::mp3_frame();
            }
            return frames;
        }(),
        ogg_page(ogg_begins, 1, 0, vorbis_id) + [] {  // a mebibyte of empty pages
            std::string pages;
            for (std::uint32_t i = 1; i < 40000; ++i) {
                pages += ogg_page(0, 1, i, "");
            }
            return pages;
        }(),
        // A frame, then syncs that no frame header follows, in a stream that does not bound its frames.
        "fLaC" + flac_block_header(true, 0, 34) + flac_stream_info(0) + flac_frame(0, 4096, 10) +
            std::string(3 << 20, '\xFF'),
    };
    // The first four bytes of each image serve as its label in failure output.
    for (const std::string& image : hostile) {
        SCOPED_TRACE(image.substr(0, 4));
        EXPECT_FALSE(carve_structurally(image).empty());
    }
}

// MP3 frames to the end of the image, the last one cut, with an ID3 tag hidden at the end of a frame
// every 50000 bytes or so: each tag's walk reads on to the end and falls back to the default
// length, so that walk after walk reads the same frames again, until the pass has read its share.
TEST(structure, walks_that_read_the_same_bytes_over_and_over_stop_at_the_pass_budget) {
    using namespace structures;
    // Each frame is 417 bytes, as in the MP3 cases.
    const std::string frame = mp3_frame();
    std::string image = id3_tag(0);
    // The image grows to just over 8 MiB of frames.
    for (std::size_t i = 0; image.size() < (std::size_t{8} << 20); ++i) {
        std::string next = frame;
        // Every 120th frame ends in a tag: 120 × 417 = 50040 bytes apart. id3_tag(20) is 30 bytes
        // in the MP3 cases, so id3_tag(0) is 10 bytes and each frame keeps its length.
        if (i % 120 == 119) {
            next.replace(next.size() - 10, 10, id3_tag(0));
        }
        image += next;
    }
    // The final frame is cut to 100 bytes, so a walk that reaches the end finds it cut off.
    image += frame.substr(0, 100);
    const std::vector<expected_find> finds = carve_structurally(image);
    // With a tag every 50040 bytes in 8 MiB, there are about 168 walk starts; more than 100 finds
    // shows the walks were not abandoned after the first few.
    ASSERT_GT(finds.size(), 100u);
    // The leading tag's walk reads to the cut frame at the end and falls back to the default
    // length, marked cut off.
    EXPECT_EQ(finds.front(), (expected_find{"mp3", 0, 50000, false, true, structure_fault::cut_off}));
    // The last find is expected to have no fault yet an estimated end, unlike the first, which is
    // marked cut off.
    EXPECT_EQ(finds.back().fault, structure_fault::none) << finds.back();
    EXPECT_TRUE(finds.back().end_estimated);
}

TEST(structure, image_bytes_give_the_same_bytes_held_or_read_back) {
    // 300000 pseudo-random bytes from a fixed seed, so failures repeat.
    const auto data = fixtures::random_bytes(300000, 7);
    const vesmar::range_reader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    };
    vesmar::image_bytes held(data), read_back(read, data.size());
    // Positions cover the start, both sides of a 4096 boundary, near the end, exactly at the end,
    // and one out of order after a far jump.
    for (const std::uint64_t pos : {0ul, 1ul, 4095ul, 4096ul, 5000ul, 299990ul, 300000ul, 123ul}) {
        // 70000 bytes reaches past several 4096-byte boundaries and, from most of these positions,
        // past the end of the data.
        for (const std::size_t n : {1ul, 20ul, 70000ul}) {
            SCOPED_TRACE(std::to_string(pos) + " + " + std::to_string(n));
            const vesmar::bytes_view a = held.at(pos, n), b = read_back.at(pos, n);
            // What must be available is what remains, capped at n: at 299990 with n of 20 that is
            // 10; at 300000 it is 0.
            const std::size_t expected = std::min<std::size_t>(n, data.size() - std::min<std::size_t>(pos, data.size()));
            // at may return more than asked; only the first expected bytes of each view are
            // compared.
            ASSERT_GE(a.size(), expected);
            ASSERT_GE(b.size(), expected);
            EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(expected), b.begin()));
            // data[pos % size] keeps the index in range when pos is 300000; both kinds of
            // image_bytes must give the same answer searching from pos to the end.
            EXPECT_EQ(held.find_byte(data[pos % data.size()], pos, data.size()),
                      read_back.find_byte(data[pos % data.size()], pos, data.size()));
        }
    }
}

}  // namespace
