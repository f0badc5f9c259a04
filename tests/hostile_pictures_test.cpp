// Hostile and damaged pictures: each stays raw, costs a bounded share of one find, and never
// carries a byte its decoder did not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include "decode_sandbox.h"
#include "fixtures.h"
#include "heif_codec.h"
#include "hostile.h"
#include "own_heif.h"
#include "own_pictures.h"
#include "picture_checks.h"
#include "pictures.h"
#include "qt_picture_codec.h"
#include "scan.h"
#include "tga_files.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;

namespace {

bool decodes(const std::string& bytes) { return vesmar::qt_picture_to_png(fixtures::bytes(bytes)).decoded(); }

std::string jpeg_sample() { return pictures::encode(pictures::sample(64, 48), "JPG"); }

// The entropy-coded data of a JPEG's (only) scan: from past the SOS segment to the EOI.
std::pair<std::size_t, std::size_t> entropy_span(const std::string& jpeg) {
    // Assumes the JPEG holds both an SOS and an EOI marker. The two bytes after the SOS marker
    // give the segment's length, big-endian, and that length counts those two bytes themselves, so
    // start is the first byte after the segment. For example, an SOS at 100 with length 12 gives a
    // start of 114. The end is the last EOI marker.
    const std::size_t sos = jpeg.find("\xFF\xDA");
    const std::size_t start = sos + 2 + (static_cast<unsigned char>(jpeg[sos + 2]) << 8 | static_cast<unsigned char>(jpeg[sos + 3]));
    return {start, jpeg.rfind("\xFF\xD9")};
}

std::string jpeg_cut_before_its_end() {
    const std::string jpeg = jpeg_sample();
    const auto [start, end] = entropy_span(jpeg);
    // Keeps the first half of the entropy data and appends a fresh EOI, so the end marker is
    // intact while scan data is missing. For example, a span of 114 to 514 keeps bytes 0 to 313,
    // then the two marker bytes.
    return jpeg.substr(0, start + (end - start) / 2) + "\xFF\xD9";
}

std::string jpeg_with_garbled_data() {
    std::string jpeg = jpeg_sample();
    const auto [start, end] = entropy_span(jpeg);
    // Writes twelve byte pairs over 24 bytes, starting a third of the way into the scan. For a
    // span 400 bytes long, that covers offsets start+133 up to start+156. Each 0xFF is followed by
    // 0x00, the JPEG byte-stuffing pair, so the 0xFF reads as entropy data rather than as a marker
    // and the file's structure stays whole.
    for (std::size_t i = start + (end - start) / 3; i < start + (end - start) / 3 + 24; i += 2) {
        jpeg[i] = '\xFF';  // all ones: no valid Huffman code
        jpeg[i + 1] = '\x00';
    }
    return jpeg;
}

// Two frames, the slot ending at a ';' (0x3B) inside the second frame's pixel data.
std::string gif_ending_inside_its_second_frame() {
    const std::string one = pictures::gif();
    // The substr drops the one-frame GIF's final byte, so the appended bytes follow its first
    // frame directly. The explicit count of 13 keeps the embedded NUL bytes, which the plain
    // C-string constructor would stop at.
    return one.substr(0, one.size() - 1) + std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x3B", 13);
}

using structures::gdkp;
using structures::riff_chunk;
using structures::webp_of;

// Given its length explicitly because the bytes contain NULs.
const std::string red_pixel("\xFF\x00\x00\xFF", 4);

// An extended WebP's header: its flags and a canvas of width x height.
std::string webp_canvas(std::uint8_t flags, std::uint32_t width, std::uint32_t height) {
    // Width and height are stored less one, as the low three bytes of a little-endian 32-bit
    // value. For example, 16384 is stored as the three low bytes of 16383. A width of 0 would wrap
    // to all ones.
    const std::string less_one = structures::le32(width - 1).substr(0, 3) + structures::le32(height - 1).substr(0, 3);
    // The payload is a flags byte, three zero bytes, then the two 24-bit sizes: ten bytes in all.
    return riff_chunk("VP8X", std::string(1, static_cast<char>(flags)) + std::string(3, '\0') + less_one);
}

// A lossless bitstream of 1 x 1 pixels from libwebp, as its VP8L chunk.
std::string one_pixel_bitstream() {
    const std::string whole = own_pictures::webp_lossless(own_pictures::sample(1, 1, false));
    // Dropping the first 12 bytes removes the RIFF header ("RIFF", the 32-bit size and "WEBP"),
    // leaving the VP8L chunk that webp_of can wrap again.
    return whole.substr(12);
}

// An animation of frames frames, each a 1 x 1 picture, over a canvas of width x height.
std::string webp_animation(std::uint32_t width, std::uint32_t height, int frames) {
    // Flag 0x02 is the VP8X animation bit. The ANIM payload of six zero bytes gives the background
    // colour and the loop count.
    std::string chunks = webp_canvas(0x02, width, height) + riff_chunk("ANIM", std::string(6, '\0'));
    for (int i = 0; i < frames; ++i) {
        // The ANMF fields are a zero X and Y offset, zero width-less-one and height-less-one (so
        // each frame is 1 x 1), then a zero duration and zero flags, followed by the frame's own
        // bitstream.
        chunks += riff_chunk("ANMF", std::string(6, '\0') + std::string(6, '\0') + std::string(4, '\0') + one_pixel_bitstream());
    }
    return webp_of(chunks);
}

// A TGA's header: true colour or grey of its type and depth, width x height, from the bottom left.
std::string tga(std::uint8_t image_type, std::uint8_t bits, std::uint16_t width, std::uint16_t height) {
    tga_files::header_fields h;
    h.image_type = image_type;
    h.pixel_bits = bits;
    h.width = width;
    h.height = height;
    // Fields not set here keep header_fields' defaults.
    return tga_files::header(h);
}

// A 1 x 1 colour-mapped TGA's header, its map of entries 24-bit colours to follow.
std::string mapped_tga(std::uint16_t entries) {
    tga_files::header_fields h;
    // Type 1 with 8-bit pixels makes each pixel a single index into the colour map.
    h.image_type = 1;
    h.pixel_bits = 8;
    h.width = 1;
    h.height = 1;
    h.colour_map_type = 1;
    h.map_length = entries;
    h.map_entry_bits = 24;
    return tga_files::header(h);
}

// TGA stores colours as blue, green, red, so these three bytes are a red pixel.
const std::string red_tga_pixel("\x00\x00\xFF", 3);

// A 24 x 16 AVIF or HEIC whose boxes declare width x height pixels over its coded data.
std::string heif_declaring(vesmar::heif_compression compression, std::uint32_t width, std::uint32_t height) {
    const auto whole = vesmar::encode_heif_lossless(own_heif::smooth(24, 16, false), compression, false);
    // The coded data stays 24 x 16; with_extent only changes the size the boxes declare. Passing
    // 24 x 16 gives back a file whose declaration matches its data.
    return own_heif::text_of(own_heif::with_extent(whole, width, height));
}

std::string png_ending_inside_its_last_checksum() {
    const std::string png = pictures::encode(pictures::sample(), "PNG");
    // A PNG ends with the 12-byte IEND chunk, whose last four bytes are its CRC. Cutting two bytes
    // leaves half of that checksum.
    return png.substr(0, png.size() - 2);
}

TEST(hostile_pictures, damaged_or_bombs_stay_raw) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"RLE BMP ending its bitmap at once", hostile::rle8_bmp_ending_at_once()},
        {"RLE BMP ending a row early", hostile::rle8_bmp(4, 2, std::string("\x02\x01\x00\x00\x04\x01\x00\x00\x00\x01", 10))},
        {"RLE BMP jumping over pixels", hostile::rle8_bmp(4, 2, std::string("\x04\x01\x00\x02\x00\x01\x00\x00\x00\x01", 10))},
        {"RLE BMP running past its row", hostile::rle8_bmp(4, 2, std::string("\x08\x01\x00\x01", 4))},
        {"RLE BMP claiming 23170 x 23170", hostile::rle8_bmp(23170, 23170, hostile::rle8_rows(200, 2))},
        {"JPEG cut short before an intact end marker", jpeg_cut_before_its_end()},
        {"JPEG with garbled entropy data", jpeg_with_garbled_data()},
        {"progressive JPEG with 3000 scans", hostile::progressive_jpeg_with_scans(3000)},
        {"GIF ending at a ';' inside its second frame", gif_ending_inside_its_second_frame()},
        {"GIF claiming an 11585 x 11585 screen without pixels", hostile::gif_screen_without_pixels()},
        {"GIF claiming a 4000 x 4000 screen without pixels", hostile::gif_screen_without_pixels(4000, 4000)},
        {"PNG ending inside its last checksum", png_ending_inside_its_last_checksum()},
        {"PNG of 11585 x 11585 zeros", hostile::png_of_zeros(11585, 11585)},
        {"PNG claiming 4000 x 4000 over a token of data", hostile::png_with(4000, 4000, hostile::zlib_of_zeros(100))},
        {"GdkPixdata claiming 60000 x 60000 over a token of data",
         gdkp(structures::gdkp_raw_rgba, 240000, 60000, 60000, plain_filler(100))},
        {"GdkPixdata whose rows are too short for their pixels", gdkp(structures::gdkp_raw_rgb, 5, 2, 2, plain_filler(12))},
        {"GdkPixdata whose raw rows run past its data", gdkp(structures::gdkp_raw_rgb, 6, 2, 2, plain_filler(11))},
        {"GdkPixdata whose repeat runs past its last pixel", gdkp(structures::gdkp_rle_rgba, 4, 1, 1, "\x85" + red_pixel)},
        {"GdkPixdata whose pixels as they are run past its data",
         gdkp(structures::gdkp_rle_rgba, 8, 2, 1, "\x02" + red_pixel)},
        {"GdkPixdata whose runs stop short of its last pixel",
         gdkp(structures::gdkp_rle_rgba, 8, 2, 2, "\x83" + red_pixel)},
        {"WebP claiming a 16384 x 16384 canvas over one pixel", webp_of(webp_canvas(0, 16384, 16384) + one_pixel_bitstream())},
        {"WebP animating 40 frames over a 4000 x 4000 canvas", webp_animation(4000, 4000, 40)},
        {"WebP whose bitstream is not the size of its canvas", webp_of(webp_canvas(0, 2, 2) + one_pixel_bitstream())},
        {"TGA claiming 65535 x 65535 over a token of pixels", tga(2, 32, 65535, 65535) + plain_filler(100)},
        {"TGA whose repeat runs past its last pixel", tga(10, 24, 2, 2) + "\x84" + red_tga_pixel},
        {"TGA whose index lies past its map", mapped_tga(2) + red_tga_pixel + red_tga_pixel + "\x02"},
        {"AVIF declaring 8192 x 8193 over 24 x 16 of coded data", heif_declaring(vesmar::heif_compression::av1, 8192, 8193)},
        {"HEIC declaring 16384 x 16384 over 24 x 16 of coded data", heif_declaring(vesmar::heif_compression::hevc, 16384, 16384)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case goes through the in-process Qt codec and must come back undecoded.
        // SCOPED_TRACE names the failing case in the test's output.
        EXPECT_FALSE(decodes(c.bytes));
    }
}

TEST(hostile_pictures, their_sound_neighbours_still_decode) {
    // The same builders, whole and within bounds: the cases above fail for their fault alone.
    const std::string cases[] = {
        hostile::rle8_bmp(4, 2, std::string("\x04\x01\x00\x00\x04\x00\x00\x01", 8)),
        hostile::rle8_bmp(4, 2, std::string("\x04\x01\x00\x00\x04\x00\x00\x00\x00\x01", 10)),
        hostile::rle8_bmp(200, 3, hostile::rle8_rows(200, 3)),
        jpeg_sample(),
        pictures::gif(true),
        hostile::png_of_zeros(300, 200),
        gdkp(structures::gdkp_raw_rgb, 6, 2, 2, plain_filler(12)),
        gdkp(structures::gdkp_rle_rgba, 4, 1, 1, "\x81" + red_pixel),
        gdkp(structures::gdkp_rle_rgba, 8, 2, 1, "\x02" + red_pixel + red_pixel),
        gdkp(structures::gdkp_rle_rgba, 8, 2, 2, "\x84" + red_pixel),
        webp_of(webp_canvas(0, 1, 1) + one_pixel_bitstream()),
        webp_animation(20, 20, 3),
        tga(2, 32, 3, 3) + plain_filler(36),
        tga(10, 24, 2, 2) + "\x83" + red_tga_pixel,
        mapped_tga(2) + red_tga_pixel + red_tga_pixel + "\x01",
        heif_declaring(vesmar::heif_compression::av1, 24, 16),
        heif_declaring(vesmar::heif_compression::hevc, 24, 16),
    };
    for (const std::string& sound : cases) {
        // These cases have no names, so the first two bytes, the start of each format's signature,
        // label a failure.
        SCOPED_TRACE(sound.substr(0, 2));
        EXPECT_TRUE(decodes(sound));
    }
}

TEST(hostile_pictures, an_rle_bmp_never_carries_stale_memory_into_the_scan_output) {
    // A picture whose pixels are a known text, then a 300 x 300 RLE BMP with no pixels in it:
    // decoded leniently, the BMP's picture would be made of whatever the text left in memory.
    const std::string marker = "VESMAR-STALE-MEMORY-";
    std::string text_pixels;
    // Repeats the marker until there are at least 300 x 300 bytes, enough for every pixel of the
    // grey picture.
    while (text_pixels.size() < 300 * 300) {
        text_pixels += marker;
    }
    // This QImage constructor uses text_pixels' buffer in place rather than copying it, so
    // text_pixels must outlive text_picture, as it does here. The stride of 300 bytes means one
    // byte per pixel with no padding.
    QImage text_picture(reinterpret_cast<const uchar*>(text_pixels.data()), 300, 300, 300, QImage::Format_Grayscale8);
    fixtures::temp_dir dir;
    const std::string bmp = hostile::rle8_bmp_ending_at_once();
    std::string image = plain_filler(3);
    for (int i = 0; i < 4; ++i) {
        // Four rounds of a text BMP followed by the empty RLE BMP, with fillers of different
        // sizes, so the scan meets the RLE picture right after the text has been decoded.
        image += pictures::encode(text_picture, "BMP") + plain_filler(5) + bmp + plain_filler(7);
    }
    fixtures::write_file(dir / "image.bin", image);
    std::vector<vesmar::resource_record> records;
    vesmar::scan_events events;
    events.record = [&](vesmar::resource_record r) { records.push_back(std::move(r)); };
    vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events);

    int rle_finds = 0;
    for (const auto& r : records) {
        SCOPED_TRACE(r.path);
        const std::string slot = image.substr(r.offset, r.size);
        // A find is recognised as an RLE one by its bytes rather than its order. Such a find must
        // be stored raw, as exactly the input bytes.
        if (slot == bmp) {
            ++rle_finds;
            EXPECT_EQ(r.status, vesmar::status_raw);
            EXPECT_EQ(fixtures::read_file(r.path), bmp);
            continue;
        }
        ASSERT_EQ(r.status, vesmar::status_valid);
        QImage back;
        ASSERT_TRUE(back.load(QString::fromStdString(r.path)));
        // Every other find must decode back to the text picture itself, so its PNG holds only the
        // decoder's own pixels.
        EXPECT_EQ(back.convertToFormat(QImage::Format_Grayscale8), text_picture);
    }
    // All four RLE copies must have been found and kept raw.
    EXPECT_EQ(rle_finds, 4);
}

TEST(hostile_pictures, the_scanners_standard_error_holds_only_its_summary) {
    // A PNG whose data fails its zlib check and one with a damaged text chunk: libpng's own error
    // and warning lines must not reach the terminal.
    std::string bad_data = pictures::encode(pictures::sample(), "PNG");
    // The last 12 bytes are IEND and the 4 before them are IDAT's CRC, so the byte 20 from the end
    // lies in the last four bytes of IDAT's data: the zlib Adler-32 check.
    bad_data[bad_data.size() - 20] ^= 0x55;
    const std::string plain = pictures::encode(pictures::sample(), "PNG");
    // Offset 33 is past the 8-byte signature and the 25-byte IHDR chunk. The inserted chunk
    // declares 4 bytes of data, "abcd", followed by a CRC that does not match; the count of 16
    // keeps its NUL bytes.
    const std::string bad_text = plain.substr(0, 33) + std::string("\0\0\0\4tEXtabcd\1\2\3\4", 16) + plain.substr(33);
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", plain_filler(3) + bad_data + plain_filler(3) + bad_text + plain_filler(3));
    // Shell redirections apply left to right: standard error goes to the pipe, then standard
    // output is discarded. Only the scanner's standard error is read.
    const std::string command = std::string(VESMAR_SCAN_PATH) + " '" + (dir / "image.bin").string() + "' 2>&1 >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string errors;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        errors.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    // The scanner must exit cleanly, and its whole standard error must be a single summary line
    // reporting both finds, with nothing from libpng.
    EXPECT_TRUE(errors.starts_with("2 finds in ")) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

// ---- the sandbox against a codec that crashes, hangs and hoards -----------------------------------

vesmar::decode_limits limits_with_stall(std::chrono::milliseconds stall) {
    // Starts from the defaults so that only the stall limit differs.
    vesmar::decode_limits limits = vesmar::default_decode_limits();
    limits.stall = stall;
    return limits;
}

// A whole PNG that carries words in a text chunk: the faulty helper's cues, harmless to its pixels.
std::string png_saying(const std::string& words) {
    const std::string png = pictures::encode(pictures::sample(), "PNG");
    // 8 signature bytes plus the 25-byte IHDR chunk, so the text chunk is inserted right after
    // IHDR and before the image data.
    constexpr std::size_t past_header = 8 + 25;
    // Keyword "Comment", then the NUL separator, kept by the count of 8, then the words.
    return png.substr(0, past_header) + hostile::png_chunk("tEXt", std::string("Comment\0", 8) + words) +
           png.substr(past_header);
}

void expect_the_sample(const vesmar::picture_outcome& outcome, const std::string& picture) {
    ASSERT_TRUE(outcome.decoded());
    const std::vector<std::uint8_t> bytes = fixtures::bytes(picture);
    // The outcome's PNG is read out through png_bytes given the input picture's bytes. It is then
    // loaded and compared with the sample in RGB32.
    const vesmar::bytes_view png = outcome.png_bytes(bytes);
    QImage back;
    ASSERT_TRUE(back.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), pictures::sample());
}

#if defined(__SANITIZE_ADDRESS__)
// __SANITIZE_ADDRESS__ is defined when the build uses AddressSanitizer.
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

// Whether why is what a helper that met cue should say. Under AddressSanitizer a helper that hoards
// past its memory limit is ended by the sanitizer's own allocator rather than failing an
// allocation, and so reads as lost.
bool reason_fits(vesmar::raw_reason why, vesmar::raw_reason expected, std::string_view cue) {
    // Only the "hog" cue is allowed the alternative reason, and only in a sanitized build.
    return why == expected || (sanitized_build && cue == "hog" && why == vesmar::raw_reason::helper_lost);
}

TEST(decode_sandbox, a_crash_a_hang_a_hoard_or_a_kill_costs_one_find_says_why_and_the_next_one_decodes) {
    vesmar::decode_sandbox sandbox(FAULTY_DECODE_HELPER_PATH, limits_with_stall(std::chrono::milliseconds(1500)));
    const std::string good = pictures::encode(pictures::sample(), "BMP");
    // A good picture decodes first, so the later decodes that follow each fault show the sandbox
    // has recovered rather than never working.
    expect_the_sample(sandbox.to_png(fixtures::bytes(good)), good);
    const struct {
        const char* cue;
        vesmar::raw_reason why;
    } cases[] = {
        {"crash", vesmar::raw_reason::helper_lost},  {"spin", vesmar::raw_reason::over_budget},
        {"stall", vesmar::raw_reason::helper_lost},  {"hog", vesmar::raw_reason::over_budget},
        {"killed", vesmar::raw_reason::helper_lost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cue);
        // The cue follows "BM" as the picture's bytes. Each fault must cost only this one find,
        // and the good picture right after it must decode again.
        const vesmar::picture_outcome outcome = sandbox.to_png(fixtures::bytes("BM" + std::string(c.cue)));
        EXPECT_FALSE(outcome.decoded());
        // The reason is printed as an integer when the check fails.
        EXPECT_TRUE(reason_fits(outcome.why_raw, c.why, c.cue)) << static_cast<int>(outcome.why_raw);
        expect_the_sample(sandbox.to_png(fixtures::bytes(good)), good);
    }
}

TEST(decode_sandbox, a_helper_killed_from_outside_has_its_find_tried_again_in_a_fresh_one) {
    fixtures::temp_dir dir;
    vesmar::decode_sandbox sandbox(FAULTY_DECODE_HELPER_PATH);
    const std::string picture = png_saying("killed-once " + (dir / "first-helper-killed").string() + ";");
    expect_the_sample(sandbox.to_png(fixtures::bytes(picture)), picture);
    // The file's existence is what shows that the first helper met the cue. The picture still
    // decoding shows it was tried again in a fresh helper.
    EXPECT_TRUE(fs::exists(dir / "first-helper-killed"));
}

TEST(decode_sandbox, a_helper_is_judged_by_its_own_processor_time_not_by_the_clock) {
    // Working in short bursts between long waits, as on a machine whose processors are all busy,
    // it takes longer on the clock than the stall limit, and is let finish.
    vesmar::decode_sandbox sandbox(FAULTY_DECODE_HELPER_PATH, limits_with_stall(std::chrono::milliseconds(400)));
    const std::string crawling = png_saying("crawl");
    expect_the_sample(sandbox.to_png(fixtures::bytes(crawling)), crawling);
}

TEST(decode_sandbox, a_picture_declaring_more_pixels_gets_more_processor_time) {
    vesmar::decode_limits limits = vesmar::default_decode_limits();
    limits.cpu = std::chrono::milliseconds(100);
    limits.cpu_per_megapixel = std::chrono::milliseconds(100);
    vesmar::decode_sandbox sandbox(FAULTY_DECODE_HELPER_PATH, limits);
    const std::string burning = png_saying("burn");  // 300 ms of processor time
    // With a base of 100 ms and 100 ms per megapixel, 48 x 32 = 1536 pixels add almost nothing.
    // That leaves about 100 ms against the 300 ms the helper burns, so it is ended over budget.
    const vesmar::picture_outcome small = sandbox.to_png(fixtures::bytes(burning), 48 * 32);
    EXPECT_FALSE(small.decoded());
    EXPECT_EQ(small.why_raw, vesmar::raw_reason::over_budget);
    // Four million pixels would allow roughly 100 + 4 x 100 = 500 ms if the allowance grows by
    // megapixel, more than the 300 ms burned. The reported processor time, in seconds, must show
    // that work.
    const vesmar::picture_outcome large = sandbox.to_png(fixtures::bytes(burning), 4'000'000);
    expect_the_sample(large, burning);
    EXPECT_GE(large.cpu.count(), 0.3);
}

// The helpers this process has started and not yet reaped.
int helpers_running() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Entries in /proc that are not processes have no readable stat file, so getline fails and
        // they are skipped.
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        // The kernel truncates a process name in stat to 15 characters, so only a prefix of the
        // helper's name can be matched.
        if (!std::getline(stat, text) || text.find("(faulty_decode_") == std::string::npos) {
            continue;
        }
        // Parsing starts after the last ')' because the name itself may contain spaces or
        // parentheses. The next two fields are the state and the parent's process id.
        std::istringstream after_name(text.substr(text.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        after_name >> state >> parent;
        // The state is not filtered, so a child that has exited but has not been reaped still
        // counts.
        count += parent == ::getpid() ? 1 : 0;
    }
    return count;
}

TEST(decode_sandbox, callers_beyond_the_processors_wait_for_a_helper_instead_of_starting_more) {
    vesmar::decode_sandbox sandbox(FAULTY_DECODE_HELPER_PATH);
    const std::string burning = png_saying("burn");
    std::atomic<int> decoded{0};
    std::atomic<bool> done{false};
    int most_seen = 0;
    std::thread watcher([&] {
        while (!done) {
            // most_seen is written only by this thread and read after join, which orders the
            // accesses.
            most_seen = std::max(most_seen, helpers_running());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    {
        std::vector<std::jthread> callers;
        // Three times as many callers as the sandbox allows helpers. The jthreads join when the
        // block ends, so every call has finished before done is set.
        for (unsigned i = 0; i < 3 * sandbox.most_helpers(); ++i) {
            callers.emplace_back([&] { decoded += sandbox.to_png(fixtures::bytes(burning)).decoded() ? 1 : 0; });
        }
    }
    done = true;
    watcher.join();
    EXPECT_EQ(decoded, static_cast<int>(3 * sandbox.most_helpers()));
    // Every call must succeed, yet no more helpers than most_helpers may ever be alive at once.
    EXPECT_LE(most_seen, static_cast<int>(sandbox.most_helpers()));
}

TEST(decode_sandbox, gives_every_picture_the_png_the_scanning_process_would_make_whatever_its_size) {
    struct picture_case {
        const char* format;
        int width;
        int height;
    };
    // Larger than a socket's buffer, then larger than the exchange file keeps between finds, then
    // small again once it has been emptied.
    const picture_case cases[] = {
        {"PNG", 1200, 900}, {"JPG", 1200, 900}, {"BMP", 1200, 900}, {"BMP", 3400, 3400}, {"PNG", 48, 32}, {"BMP", 48, 32},
    };
    vesmar::decode_sandbox sandbox(vesmar::decode_helper_path());
    for (const picture_case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<std::uint8_t> picture =
            fixtures::bytes(pictures::encode(pictures::sample(c.width, c.height), c.format));
        const vesmar::picture_outcome outcome = sandbox.to_png(picture);
        ASSERT_TRUE(outcome.decoded());
        const vesmar::bytes_view png = outcome.png_bytes(picture);
        // The sandbox's PNG must equal, byte for byte, what the in-process codec makes from the
        // same picture.
        EXPECT_TRUE(std::vector<std::uint8_t>(png.begin(), png.end()) == vesmar::qt_picture_to_png_here(picture));
    }
}

TEST(decode_sandbox, a_scan_over_misbehaving_finds_goes_on_and_stores_them_raw_saying_why) {
    vesmar::decode_sandbox sandbox(FAULTY_DECODE_HELPER_PATH);
    const vesmar::picture_codec codec = [&](vesmar::bytes_view picture) { return sandbox.to_png(picture); };
    const std::string good = pictures::encode(pictures::sample(), "BMP");
    const std::pair<std::string, vesmar::raw_reason> cues[] = {
        {"crash", vesmar::raw_reason::helper_lost}, {"spin", vesmar::raw_reason::over_budget}, {"hog", vesmar::raw_reason::over_budget}};
    std::string image;
    for (const auto& [cue, why] : cues) {
        // Each faulty find is "BM", a 32-bit size of 16, then the cue padded to 10 bytes: 2 + 4 +
        // 10 = 16 bytes, agreeing with its declared size. A good BMP follows each one.
        image += "BM" + hostile::le32(16) + cue + plain_filler(10 - cue.size()) + good;
    }
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", image);
    std::vector<vesmar::resource_record> records;
    vesmar::scan_events events;
    events.record = [&](vesmar::resource_record r) { records.push_back(std::move(r)); };
    vesmar::run_scan(dir / "image.bin", codec, events);
    // Three faulty and three good finds are expected, so records alternate: raw at even indices,
    // valid at odd ones.
    ASSERT_EQ(records.size(), 6u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].path);
        EXPECT_EQ(records[i].status, i % 2 == 0 ? vesmar::status_raw : vesmar::status_valid);
        if (i % 2 == 0) {
            // cues[i / 2] pairs the raw find with the cue it was built from.
            EXPECT_TRUE(reason_fits(records[i].why_raw, cues[i / 2].second, cues[i / 2].first))
                << static_cast<int>(records[i].why_raw);
        } else {
            // A decoded find carries no reason for being raw.
            EXPECT_EQ(records[i].why_raw, vesmar::raw_reason::unknown);
        }
    }
}

// A stand-in for the helper, as a shell script.
fs::path helper_script(const fixtures::temp_dir& dir, const std::string& body) {
    const fs::path script = dir / "vesmar-decode";
    fixtures::write_file(script, "#!/bin/sh\n" + body + "\n");
    // Owner read, write and execute permissions let the script run as the helper.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(decode_sandbox, a_helper_that_cannot_start_or_ends_before_it_is_ready_ends_the_scan) {
    fixtures::temp_dir dir;
    const struct {
        const char* what;
        std::string body;  // of a helper script; none: the helper is missing
        std::string said;
    } cases[] = {
        {"missing", "", "No such file"},
        {"exiting at once", "exit 3", "exited with status 3"},
        {"exiting at once, as if all were well", "exit 0", "exited with status 0"},
        {"killed at once, each time", "kill -9 $$", "signal 9"},
    };
    fixtures::write_file(dir / "image.bin", plain_filler(3) + pictures::gif() + plain_filler(3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's script so that the "missing" case really finds nothing at
        // the path.
        fs::remove(dir / "vesmar-decode");
        const fs::path helper = c.body.empty() ? dir / "vesmar-decode" : helper_script(dir, c.body);
        vesmar::decode_sandbox sandbox(helper);
        const vesmar::picture_codec codec = [&](vesmar::bytes_view picture) { return sandbox.to_png(picture); };
        try {
            // The scan must not return. It must throw codec_unavailable with a message naming the
            // helper's path and what happened to it.
            vesmar::run_scan(dir / "image.bin", codec, {});
            ADD_FAILURE() << "the scan went on without its decoder";
        } catch (const vesmar::codec_unavailable& e) {
            EXPECT_NE(std::string(e.what()).find(helper.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
    }
}

TEST(decode_sandbox, the_helper_is_found_beside_the_program) {
    EXPECT_TRUE(fs::exists(vesmar::decode_helper_path())) << vesmar::decode_helper_path();
    // /proc/self/exe is the running test program, so the helper must sit in the same directory.
    EXPECT_EQ(vesmar::decode_helper_path().parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

// A program copied away from its helper must not run whatever lies at a path it was built with.
TEST(decode_sandbox, a_program_copied_away_from_its_helper_looks_nowhere_else) {
    fixtures::temp_dir dir;
    // The copy sits in a directory holding no helper.
    fs::copy_file(VESMAR_SCAN_PATH, dir / "vesmar-scan");
    fixtures::write_file(dir / "image.bin", plain_filler(3) + pictures::gif() + plain_filler(3));
    const std::string command = (dir / "vesmar-scan").string() + " " + (dir / "image.bin").string() + " > " +
                                (dir / "out").string() + " 2>&1";
    const int status = std::system(command.c_str());
    // The scan must end with status 1 and name the helper path beside the copy, the only place it
    // looked.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(fixtures::read_file(dir / "out").find((dir / "vesmar-decode").string()), std::string::npos)
        << fixtures::read_file(dir / "out");
}

TEST(decode_sandbox, vesmar_scan_fails_with_the_reason_when_its_helper_ends_before_it_is_ready) {
    for (const char* body : {"exit 3", "kill -9 $$"}) {
        SCOPED_TRACE(body);
        fixtures::temp_dir dir;
        fs::copy_file(VESMAR_SCAN_PATH, dir / "vesmar-scan");
        helper_script(dir, body);
        fixtures::write_file(dir / "image.bin", plain_filler(3) + pictures::gif() + plain_filler(3));
        const std::string command = (dir / "vesmar-scan").string() + " " + (dir / "image.bin").string() + " > " +
                                    (dir / "out").string() + " 2> " + (dir / "err").string();
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const std::string err = fixtures::read_file(dir / "err");
        // The helper's path must appear followed by a space, with the reason given after it.
        EXPECT_NE(err.find((dir / "vesmar-decode").string() + " "), std::string::npos) << err;
        EXPECT_NE(err.find("before it was ready to decode"), std::string::npos) << err;
        // Nothing may reach standard output when the helper fails before it is ready.
        EXPECT_EQ(fixtures::read_file(dir / "out"), "");
    }
}

}  // namespace
