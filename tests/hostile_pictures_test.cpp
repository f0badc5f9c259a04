// Hostile and damaged pictures: each stays raw, costs a bounded share of one find, and never
// carries a byte its decoder did not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <QImage>

#include "decode_sandbox.h"
#include "fixtures.h"
#include "hostile.h"
#include "picture_checks.h"
#include "pictures.h"
#include "qt_picture_codec.h"
#include "scan.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;

namespace {

bool decodes(const std::string& bytes) { return vesmar::qt_picture_to_png(fixtures::bytes(bytes)).has_value(); }

std::string jpeg_sample() { return pictures::encode(pictures::sample(64, 48), "JPG"); }

// The entropy-coded data of a JPEG's (only) scan: from past the SOS segment to the EOI.
std::pair<std::size_t, std::size_t> entropy_span(const std::string& jpeg) {
    const std::size_t sos = jpeg.find("\xFF\xDA");
    const std::size_t start = sos + 2 + (static_cast<unsigned char>(jpeg[sos + 2]) << 8 | static_cast<unsigned char>(jpeg[sos + 3]));
    return {start, jpeg.rfind("\xFF\xD9")};
}

std::string jpeg_cut_before_its_end() {
    const std::string jpeg = jpeg_sample();
    const auto [start, end] = entropy_span(jpeg);
    return jpeg.substr(0, start + (end - start) / 2) + "\xFF\xD9";
}

std::string jpeg_with_garbled_data() {
    std::string jpeg = jpeg_sample();
    const auto [start, end] = entropy_span(jpeg);
    for (std::size_t i = start + (end - start) / 3; i < start + (end - start) / 3 + 24; i += 2) {
        jpeg[i] = '\xFF';  // all ones: no valid Huffman code
        jpeg[i + 1] = '\x00';
    }
    return jpeg;
}

// Two frames, the slot ending at a ';' (0x3B) inside the second frame's pixel data.
std::string gif_ending_inside_its_second_frame() {
    const std::string one = pictures::gif();
    return one.substr(0, one.size() - 1) + std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x3B", 13);
}

std::string png_ending_inside_its_last_checksum() {
    const std::string png = pictures::encode(pictures::sample(), "PNG");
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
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
    };
    for (const std::string& sound : cases) {
        SCOPED_TRACE(sound.substr(0, 2));
        EXPECT_TRUE(decodes(sound));
    }
}

TEST(hostile_pictures, an_rle_bmp_never_carries_stale_memory_into_the_scan_output) {
    // A picture whose pixels are a known text, then a 300 x 300 RLE BMP with no pixels in it:
    // decoded leniently, the BMP's picture would be made of whatever the text left in memory.
    const std::string marker = "VESMAR-STALE-MEMORY-";
    std::string text_pixels;
    while (text_pixels.size() < 300 * 300) {
        text_pixels += marker;
    }
    QImage text_picture(reinterpret_cast<const uchar*>(text_pixels.data()), 300, 300, 300, QImage::Format_Grayscale8);
    fixtures::temp_dir dir;
    const std::string bmp = hostile::rle8_bmp_ending_at_once();
    std::string image = plain_filler(3);
    for (int i = 0; i < 4; ++i) {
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
        if (slot == bmp) {
            ++rle_finds;
            EXPECT_EQ(r.status, vesmar::status_raw);
            EXPECT_EQ(fixtures::read_file(r.path), bmp);
            continue;
        }
        ASSERT_EQ(r.status, vesmar::status_valid);
        QImage back;
        ASSERT_TRUE(back.load(QString::fromStdString(r.path)));
        EXPECT_EQ(back.convertToFormat(QImage::Format_Grayscale8), text_picture);
    }
    EXPECT_EQ(rle_finds, 4);
}

TEST(hostile_pictures, the_scanners_standard_error_holds_only_its_summary) {
    // A PNG whose data fails its zlib check and one with a damaged text chunk: libpng's own error
    // and warning lines must not reach the terminal.
    std::string bad_data = pictures::encode(pictures::sample(), "PNG");
    bad_data[bad_data.size() - 20] ^= 0x55;
    const std::string plain = pictures::encode(pictures::sample(), "PNG");
    const std::string bad_text = plain.substr(0, 33) + std::string("\0\0\0\4tEXtabcd\1\2\3\4", 16) + plain.substr(33);
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", plain_filler(3) + bad_data + plain_filler(3) + bad_text + plain_filler(3));
    const std::string command = std::string(VESMAR_SCAN_PATH) + " '" + (dir / "image.bin").string() + "' 2>&1 >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string errors;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        errors.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_TRUE(errors.starts_with("2 finds in ")) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

// ---- the sandbox against a codec that crashes, hangs and hoards -----------------------------------

TEST(decode_sandbox, a_crash_a_hang_or_a_hoard_costs_one_find_and_the_next_one_decodes) {
    vesmar::decode_sandbox sandbox(FAULTY_DECODE_HELPER_PATH, [] {
        vesmar::decode_limits limits = vesmar::default_decode_limits();
        limits.wall = std::chrono::milliseconds(1500);
        return limits;
    }());
    const std::string good = pictures::encode(pictures::sample(), "PNG");
    ASSERT_TRUE(sandbox.to_png(fixtures::bytes(good)).has_value());
    for (const char* cue : {"crash", "spin", "stall", "hog"}) {
        SCOPED_TRACE(cue);
        EXPECT_FALSE(sandbox.to_png(fixtures::bytes("BM" + std::string(cue))).has_value());
        const auto png = sandbox.to_png(fixtures::bytes(good));
        ASSERT_TRUE(png.has_value());
        QImage back;
        EXPECT_TRUE(back.loadFromData(png->data(), static_cast<int>(png->size()), "PNG"));
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), pictures::sample());
    }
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
        const std::string picture = pictures::encode(pictures::sample(c.width, c.height), c.format);
        const auto png = sandbox.to_png(fixtures::bytes(picture));
        ASSERT_TRUE(png.has_value());
        EXPECT_TRUE(*png == vesmar::qt_picture_to_png_here(fixtures::bytes(picture)));
    }
}

TEST(decode_sandbox, a_scan_over_misbehaving_finds_goes_on_and_stores_them_raw) {
    vesmar::decode_sandbox sandbox(FAULTY_DECODE_HELPER_PATH);
    const vesmar::picture_codec codec = [&](vesmar::bytes_view picture) { return sandbox.to_png(picture); };
    const std::string good = pictures::encode(pictures::sample(), "BMP");
    std::string image;
    for (const char* cue : {"crash", "spin", "hog"}) {
        image += "BM" + hostile::le32(16) + std::string(cue) + plain_filler(10 - std::string(cue).size()) + good;
    }
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", image);
    std::vector<vesmar::resource_record> records;
    vesmar::scan_events events;
    events.record = [&](vesmar::resource_record r) { records.push_back(std::move(r)); };
    vesmar::run_scan(dir / "image.bin", codec, events);
    ASSERT_EQ(records.size(), 6u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].path);
        EXPECT_EQ(records[i].status, i % 2 == 0 ? vesmar::status_raw : vesmar::status_valid);
    }
}

TEST(decode_sandbox, a_missing_helper_ends_the_scan_instead_of_passing_for_bad_pictures) {
    vesmar::decode_sandbox sandbox("/nonexistent/vesmar-decode");
    const vesmar::picture_codec codec = [&](vesmar::bytes_view picture) { return sandbox.to_png(picture); };
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", plain_filler(3) + pictures::gif() + plain_filler(3));
    try {
        vesmar::run_scan(dir / "image.bin", codec, {});
        ADD_FAILURE() << "the scan went on without its decoder";
    } catch (const vesmar::codec_unavailable& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/vesmar-decode"), std::string::npos) << e.what();
    }
}

TEST(decode_sandbox, the_helper_is_found_beside_the_program) {
    EXPECT_TRUE(fs::exists(vesmar::decode_helper_path())) << vesmar::decode_helper_path();
    EXPECT_EQ(vesmar::decode_helper_path().parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

// A program copied away from its helper must not run whatever lies at a path it was built with.
TEST(decode_sandbox, a_program_copied_away_from_its_helper_looks_nowhere_else) {
    fixtures::temp_dir dir;
    fs::copy_file(VESMAR_SCAN_PATH, dir / "vesmar-scan");
    fixtures::write_file(dir / "image.bin", plain_filler(3) + pictures::gif() + plain_filler(3));
    const std::string command = (dir / "vesmar-scan").string() + " " + (dir / "image.bin").string() + " > " +
                                (dir / "out").string() + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(fixtures::read_file(dir / "out").find((dir / "vesmar-decode").string()), std::string::npos)
        << fixtures::read_file(dir / "out");
}

}  // namespace
