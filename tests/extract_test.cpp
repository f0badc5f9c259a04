/*
 * Drives run_scan over small image files built from filler, random bytes and generated pictures
 * and sounds. It checks the records posted through scan_events: each find's type, status, slot
 * size, chance and estimated-end flags, raw reason, and the file written under Full_Extraction
 * beside the image. The scan helper collects the records, and record_at picks one by extension and
 * offset. Further tests cover decoding budgets, failing codecs, and how a write failure or a
 * missing image ends a scan.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "own_heif.h"
#include "own_pictures.h"
#include "pictures.h"
#include "qt_picture_codec.h"
#include "scan.h"
#include "structures.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;
using vesmar::resource_record;

namespace {

constexpr std::uint64_t at = 7;  // every fixture's find starts here, at an unaligned offset

// Runs a scan with default options, which write the finds, and keeps each posted record in posting
// order; exceptions from run_scan reach the test.
std::vector<resource_record> scan(const fs::path& image, const vesmar::picture_codec& codec = vesmar::qt_picture_to_png) {
    std::vector<resource_record> records;
    vesmar::scan_events events;
    events.record = [&](resource_record r) { records.push_back(std::move(r)); };
    vesmar::run_scan(image, codec, events);
    return records;
}

// Returns the first record with that extension at that offset, or nullopt; the pair is how tests
// pin one find among several.
std::optional<resource_record> record_at(const std::vector<resource_record>& records, const std::string& ext,
                                         std::uint64_t offset) {
    for (const auto& r : records) {
        if (r.ext == ext && r.offset == offset) {
            return r;
        }
    }
    return std::nullopt;
}

// Keeps the first keep bytes; a keep past the end returns the whole string.
std::string cut(const std::string& s, std::size_t keep) { return s.substr(0, keep); }

// file_name is the expected name inside Full_Extraction and carries the find's offset 7; status
// views one of vesmar's status strings.
struct extraction_case {
    const char* name;
    std::string tag;
    std::string find;  // the bytes from the find to the end of the image
    std::string file_name;
    std::string_view status;
};

std::vector<extraction_case> extraction_cases() {
    const QImage picture = pictures::sample();
    const std::string png = pictures::encode(picture, "PNG");
    const std::string jpg = pictures::encode(picture, "JPG");
    const std::string bmp = pictures::encode(picture, "BMP");
    const std::string gif = pictures::gif();
    const std::string raw(vesmar::status_raw);
    std::string ogg_flipped = structures::ogg(5, 300);
    // Flipping the low bit of byte 100 leaves the ogg's layout as it was but makes a page's CRC
    // fail.
    ogg_flipped[100] ^= 0x01;
    // A decoded picture is written as img_7.png whatever its source format, and an undecoded one
    // as raw_7 with its own extension. A sound is always written as sound_7 with its extension and
    // is valid only when whole and well formed.
    return {
        {"png decodes", "png", png, "img_7.png", vesmar::status_valid},
        {"jpg decodes", "jpg", jpg, "img_7.png", vesmar::status_valid},
        {"bmp decodes", "bmp", bmp, "img_7.png", vesmar::status_valid},
        {"gif decodes", "gif", gif, "img_7.png", vesmar::status_valid},
        {"cut-off png", "png", cut(png, png.size() - 20), "raw_7.png", vesmar::status_raw},
        {"cut-off jpg", "jpg", cut(jpg, jpg.size() * 2 / 3), "raw_7.jpg", vesmar::status_raw},
        {"cut-off bmp", "bmp", cut(bmp, bmp.size() - 100), "raw_7.bmp", vesmar::status_raw},
        {"cut-off gif", "gif", cut(gif, gif.size() - 4), "raw_7.gif", vesmar::status_raw},
        {"BM and plain text", "bmp", "BM is just two letters here", "raw_7.bmp", vesmar::status_raw},
        {"a whole mp3 is stored as it is", "mp3", structures::id3_tag(20) + structures::mp3_frame(), "sound_7.mp3",
         vesmar::status_valid},
        {"a whole wav is stored as it is", "wav", structures::wav(40), "sound_7.wav", vesmar::status_valid},
        {"a wav cut by the end of the image stays raw", "wav", cut(structures::wav(4000), 400), "sound_7.wav", vesmar::status_raw},
        {"a wav of a damaged header stays raw", "wav", "RIFF" + structures::le32(2) + "WAVE" + plain_filler(40),
         "sound_7.wav", vesmar::status_raw},
        {"a RIFF of another form is no sound", "wav", structures::riff_avi(), "sound_7.wav", vesmar::status_raw},
        {"an ID3 header of no known version is no sound", "mp3", structures::id3_tag(20, 1) + structures::mp3_frame(),
         "sound_7.mp3", vesmar::status_raw},
        {"a whole ogg is stored as it is", "ogg", structures::ogg(5, 300), "sound_7.ogg", vesmar::status_valid},
        {"an ogg page whose CRC fails stays raw", "ogg", ogg_flipped, "sound_7.ogg", vesmar::status_raw},
        {"a whole flac is stored as it is", "flac", structures::flac(2, 300), "sound_7.flac", vesmar::status_valid},
        {"a flac cut by the end of the image stays raw", "flac", cut(structures::flac(2, 300), 400), "sound_7.flac",
         vesmar::status_raw},
    };
}

TEST(extraction, stores_each_find_as_png_or_raw) {
    for (const extraction_case& c : extraction_cases()) {
        SCOPED_TRACE(c.name);
        fixtures::temp_dir dir;
        // Seven filler bytes, then the find running to the image's end, so a cut find is cut by
        // that end.
        const std::string image = plain_filler(at) + c.find;
        fixtures::write_file(dir / "image.bin", image);

        const auto records = scan(dir / "image.bin");
        const auto record = record_at(records, c.tag, at);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->status, c.status);
        // The expected type comes from the signature table: audio for sound signatures, image for
        // the rest.
        const bool sound = vesmar::signatures.at(vesmar::signature_index_of(c.tag)).kind == vesmar::media_kind::sound;
        EXPECT_EQ(record->type, sound ? "audio" : "image");
        EXPECT_EQ(fs::path(record->path), dir / "Full_Extraction" / c.file_name);

        // A decoded find must load as a PNG, and a PNG find is written as its own bytes, not
        // re-encoded.
        if (c.file_name.starts_with("img_")) {
            const QImage decoded(QString::fromStdString(record->path), "PNG");
            EXPECT_FALSE(decoded.isNull());
            if (c.tag == "png") {
                EXPECT_EQ(fixtures::read_file(record->path), c.find);  // a whole PNG as its own bytes
            }
        } else {
            // Raw files hold the slot's bytes, cut at the end of the image.
            const std::string slot = image.substr(at, record->size);
            EXPECT_EQ(fixtures::read_file(record->path), slot);
        }
    }
}

// The window and --json show a find's chance and estimated end from its record, which a scan fills
// alike whether or not it writes the finds.
TEST(extraction, records_tell_chance_finds_and_estimated_ends_with_or_without_extraction) {
    fixtures::temp_dir dir;
    // BM with an all-ones 32-bit size field, which must be posted as a chance find.
    const std::string chance_bmp = "BM" + std::string(4, '\xFF') + plain_filler(20);
    fixtures::write_file(dir / "image.bin", plain_filler(at) + structures::riff_avi() + structures::wav(10) +
                                                chance_bmp + structures::bmp(2, 2) + cut(structures::wav(4000), 100));
    std::vector<std::vector<resource_record>> scans;
    // The same image is scanned with and without writing files, and both passes must give
    // identical records.
    for (const bool extract : {true, false}) {
        std::vector<resource_record> records;
        vesmar::scan_events events;
        events.record = [&](resource_record r) { records.push_back(std::move(r)); };
        vesmar::scan_options options;
        options.extract = extract;
        vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events, options);
        scans.push_back(records);
    }
    struct expected {
        std::string ext;
        std::uint64_t offset, size;
        bool chance, end_estimated;
    };
    // riff_avi() takes 34 bytes and wav(10) its expected 54, chance_bmp 26 and bmp(2, 2) 70, so
    // the cut wav starts at real_bmp_at + 70.
    const std::uint64_t wav_at = at + 34, bmp_at = wav_at + 54, real_bmp_at = bmp_at + chance_bmp.size();
    // Both bmp finds come before the wavs, each kind by offset. Finds whose end cannot be read get
    // a 50000-byte slot with end_estimated: the RIFF AVI at 7, posted as a chance wav; the BM with
    // an all-ones size; and the wav cut by the image's end, which is no chance find.
    const std::vector<expected> finds = {
        {"bmp", bmp_at, 50000, true, true},
        {"bmp", real_bmp_at, 70, false, false},
        {"wav", at, 50000, true, true},
        {"wav", wav_at, 54, false, false},
        {"wav", real_bmp_at + 70, 50000, false, true},
    };
    for (const auto& records : scans) {
        ASSERT_EQ(records.size(), finds.size());
        for (std::size_t i = 0; i < finds.size(); ++i) {
            // Carved-only records have an empty path, which labels the pass in the trace.
            SCOPED_TRACE(std::to_string(i) + (records[i].path.empty() ? " carved only" : " extracted"));
            EXPECT_EQ(records[i].ext, finds[i].ext);
            EXPECT_EQ(records[i].offset, finds[i].offset);
            EXPECT_EQ(records[i].size, finds[i].size);
            EXPECT_EQ(records[i].chance, finds[i].chance);
            EXPECT_EQ(records[i].end_estimated, finds[i].end_estimated);
        }
    }
}

// A progressive JPEG as Qt writes one: scans with tables between them.
std::string progressive_jpeg(const QImage& picture) {
    // The JPEG is written into a QBuffer in memory; setProgressiveScanWrite makes Qt write a
    // progressive one.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(true);
    writer.write(picture);
    return bytes.toStdString();
}

// A photo whose APP1 segment holds an EXIF thumbnail, a whole JPEG with its own FF D9.
std::string jpeg_with_thumbnail(const QImage& picture) {
    const std::string photo = pictures::encode(picture, "JPG");
    const std::string exif = "Exif" + std::string(2, '\0') + pictures::encode(pictures::sample(16, 12), "JPG");
    // The APP1 payload is Exif, two zero bytes and a whole 16x12 JPEG. It goes right after the
    // photo's 2-byte start marker, so the thumbnail's FF D9 comes before the photo's.
    return photo.substr(0, 2) + structures::jpeg_segment(0xE1, exif) + photo.substr(2);
}

// Pictures as real writers lay them out end where their files end, whatever bytes their data
// holds, and decode whole: the photo, not its thumbnail.
TEST(extraction, real_pictures_end_where_their_files_end_and_decode_whole) {
    // At 600x600 the BMP exceeds a million bytes, far past the 50000-byte slot an estimated end
    // would give.
    const QImage picture = pictures::sample(600, 600);
    const struct {
        const char* tag;
        std::string file;
    } cases[] = {
        {"png", pictures::encode(picture, "PNG")},
        {"jpg", pictures::encode(picture, "JPG")},
        {"jpg", progressive_jpeg(picture)},
        {"jpg", jpeg_with_thumbnail(picture)},
        {"bmp", pictures::encode(picture, "BMP")},  // more than a million bytes
        {"gif", pictures::gif(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " of " + std::to_string(c.file.size()) + " bytes");
        fixtures::temp_dir dir;
        // 60000 filler bytes follow, so the image's end does not cut the file and the slot size
        // must come from the file itself.
        fixtures::write_file(dir / "image.bin", plain_filler(at) + c.file + plain_filler(60000));
        const auto records = scan(dir / "image.bin");
        const auto record = record_at(records, c.tag, at);
        ASSERT_TRUE(record.has_value());
        // A single record of this tag means no signature inside the picture, such as the
        // thumbnail, was posted as its own find.
        EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const resource_record& r) { return r.ext == c.tag; }),
                  1) << "a find inside the picture is listed apart";
        EXPECT_EQ(record->size, c.file.size());
        EXPECT_FALSE(record->chance);
        EXPECT_FALSE(record->end_estimated);
        EXPECT_EQ(record->status, vesmar::status_valid);
    }
}

// WebP, GdkPixdata, AVIF and HEIC among random bytes: each whole one found once, its slot exactly
// its file and stored as a PNG of its size; a cut, damaged or chance one raw, saying why; and a
// RIFF WAVE still a wav.
TEST(extraction, webp_gdkp_avif_and_heic_among_random_bytes_end_where_their_files_end) {
    const vesmar::rgba_picture opaque = own_pictures::sample(48, 32, false);
    const vesmar::rgba_picture translucent = own_pictures::sample(48, 32, true);
    const std::string avif = own_heif::avif_lossy(own_heif::smooth(48, 32, false));
    std::string no_coded_picture = avif;
    // Renaming the first av01 keeps the file whole, but its primary item is no longer a coded
    // picture, so the find must stay raw as damaged.
    no_coded_picture.replace(no_coded_picture.find("av01"), 4, "zzzz");
    const std::string translucent_heic = own_heif::heic_lossy(own_heif::smooth(48, 32, true));
    const std::string lossless_avif = own_heif::avif_lossless(own_heif::smooth(48, 32, true));
    std::string damaged = own_pictures::webp_lossless(opaque);
    // XOR with 0x5A on every third byte from byte 30 damages the bitstream and leaves the first 30
    // bytes as they were.
    for (std::size_t i = 30; i < damaged.size(); i += 3) {
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    }
    const std::string lossy = own_pictures::webp_lossy(opaque);
    const std::string wav = structures::wav(400);
    const struct {
        const char* name;
        std::string tag;
        std::string file;
        std::string after;  // what follows the file: random bytes, unless it ends the image
        std::uint64_t size;
        std::string_view status;
        vesmar::raw_reason why_raw;
        // Only the RIFF WEBP followed by JUNK is a chance find: it declares 2000 bytes, yet gets a
        // 50000-byte slot and stays raw as damaged.
        bool chance;
    } cases[] = {
        {"lossy WebP", "webp", lossy, "random", lossy.size(), vesmar::status_valid, {}, false},
        {"lossless WebP", "webp", own_pictures::webp_lossless(translucent), "random",
         own_pictures::webp_lossless(translucent).size(), vesmar::status_valid, {}, false},
        {"extended WebP", "webp", own_pictures::webp_extended(translucent), "random",
         own_pictures::webp_extended(translucent).size(), vesmar::status_valid, {}, false},
        {"raw RGB GdkPixdata", "gdkp", own_pictures::gdkp_raw(opaque, false), "random",
         own_pictures::gdkp_raw(opaque, false).size(), vesmar::status_valid, {}, false},
        {"raw RGBA GdkPixdata", "gdkp", own_pictures::gdkp_raw(translucent, true), "random",
         own_pictures::gdkp_raw(translucent, true).size(), vesmar::status_valid, {}, false},
        {"WebP cut off by the end of the image", "webp", cut(lossy, lossy.size() - 40), "", 50000,
         vesmar::status_raw, vesmar::raw_reason::cut_off, false},
        {"WebP whose bitstream is damaged", "webp", damaged, "random", damaged.size(), vesmar::status_raw,
         vesmar::raw_reason::damaged, false},
        {"RIFF and WEBP before no WebP chunk", "webp", "RIFF" + structures::le32(2000) + "WEBP" + "JUNK", "random", 50000,
         vesmar::status_raw, vesmar::raw_reason::damaged, true},
        {"a RIFF WAVE is still a wav", "wav", wav, "random", wav.size(), vesmar::status_valid, {}, false},
        {"lossy AVIF", "avif", avif, "random", avif.size(), vesmar::status_valid, {}, false},
        {"lossless AVIF with alpha", "avif", lossless_avif, "random", lossless_avif.size(), vesmar::status_valid, {}, false},
        {"lossy HEIC with alpha", "heic", translucent_heic, "random", translucent_heic.size(), vesmar::status_valid, {},
         false},
        {"AVIF cut off by the end of the image", "avif", cut(avif, avif.size() - 40), "", 50000, vesmar::status_raw,
         vesmar::raw_reason::cut_off, false},
        {"AVIF whose primary item is no coded picture", "avif", no_coded_picture, "random", no_coded_picture.size(),
         vesmar::status_raw, vesmar::raw_reason::damaged, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same 4000 bytes from seed 11 serve every case. The first 7 precede the file, and all
        // 4000 follow it unless after is empty, in which case the file ends the image.
        const auto noise = fixtures::random_bytes(4000, 11);
        const std::string random(noise.begin(), noise.end());
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", random.substr(0, at) + c.file + (c.after.empty() ? "" : random));
        const auto records = scan(dir / "image.bin");
        const auto record = record_at(records, c.tag, at);
        ASSERT_TRUE(record.has_value());
        // Exactly one record at the magic, so a RIFF find of one form is not also posted under
        // another tag.
        EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const resource_record& r) { return r.offset == at; }), 1)
            << "one find of one type at the magic";
        EXPECT_EQ(record->size, c.size);
        EXPECT_EQ(record->status, c.status);
        EXPECT_EQ(record->chance, c.chance);
        // why_raw is checked only for raw finds; decoded pictures, the wav aside, must report
        // 48x32 and be stored as PNG.
        if (c.status == vesmar::status_raw) {
            EXPECT_EQ(record->why_raw, c.why_raw);
        } else if (c.tag != "wav") {
            EXPECT_EQ(record->width, 48u);
            EXPECT_EQ(record->height, 32u);
            EXPECT_EQ(fs::path(record->path).extension(), ".png");
        }
    }
}

TEST(extraction, size_counts_the_whole_slot_not_the_written_file) {
    fixtures::temp_dir dir;
    // RIFF at offset 7 and ten filler bytes end the image after 21 bytes.
    fixtures::write_file(dir / "image.bin", plain_filler(at) + "RIFF" + plain_filler(10));
    const auto records = scan(dir / "image.bin");
    ASSERT_EQ(records.size(), 1u);
    // The record's size is the 50000-byte slot, while the file holds only the 14 bytes from RIFF
    // to the image's end.
    EXPECT_EQ(records[0].size, 50000u);
    EXPECT_EQ(fs::file_size(records[0].path), 14u);
}

TEST(extraction, a_picture_with_several_frames_gives_its_first) {
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", plain_filler(at) + pictures::gif(true));
    const auto record = record_at(scan(dir / "image.bin"), "gif", at);
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->status, vesmar::status_valid);
    const QImage decoded(QString::fromStdString(record->path));
    // The first frame is expected white at its top-left pixel; QImage detects the file's format
    // itself here.
    EXPECT_EQ(decoded.pixel(0, 0), qRgb(255, 255, 255));
}

TEST(extraction, a_codec_that_always_fails_turns_every_picture_raw) {
    fixtures::temp_dir dir;
    const QImage picture = pictures::sample();
    fixtures::write_file(dir / "image.bin",
                         plain_filler(at) + pictures::encode(picture, "PNG") + plain_filler(3) + pictures::gif());
    // Returns an empty optional for every input, so every picture must be raw and its file named
    // raw_.
    const auto never = [](vesmar::bytes_view) { return std::optional<std::vector<std::uint8_t>>(); };
    const auto records = scan(dir / "image.bin", never);
    ASSERT_FALSE(records.empty());
    for (const auto& r : records) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(r.status, vesmar::status_raw);
        EXPECT_TRUE(fs::path(r.path).filename().string().starts_with("raw_"));
    }
}

TEST(extraction, a_codec_held_to_a_budget_keeps_every_picture_after_it_is_spent_raw_undecoded) {
    int decoded = 0;
    // Counts its calls and reports a full second of CPU per decode, so the budget runs out after a
    // known number of calls.
    const vesmar::picture_codec costing_a_second = [&](vesmar::bytes_view) {
        ++decoded;
        vesmar::picture_outcome outcome(std::vector<std::uint8_t>{1, 2, 3});
        outcome.cpu = std::chrono::seconds(1);
        return outcome;
    };
    // With 2500 ms, 2 s are spent before the third call, so it runs. By the fourth 3 s are spent,
    // so it and the fifth are refused without reaching the codec, which is why decoded stays 3.
    const vesmar::picture_codec budgeted = vesmar::within_decoding_budget(costing_a_second, std::chrono::milliseconds(2500));
    std::vector<bool> outcomes;
    for (int i = 0; i < 5; ++i) {
        // The bytes are never parsed, since the fake codec accepts anything.
        const vesmar::picture_outcome outcome = budgeted(fixtures::bytes("BM"));
        outcomes.push_back(outcome.decoded());
        // Refusals say over_scan_budget; decoded outcomes keep raw_reason::unknown.
        EXPECT_EQ(outcome.why_raw, outcome.decoded() ? vesmar::raw_reason::unknown : vesmar::raw_reason::over_scan_budget);
    }
    EXPECT_EQ(outcomes, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(decoded, 3);
}

TEST(extraction, a_scan_whose_decoding_budget_is_spent_keeps_its_pictures_raw_and_says_why) {
    fixtures::temp_dir dir;
    const QImage picture = pictures::sample();
    fixtures::write_file(dir / "image.bin", plain_filler(at) + pictures::encode(picture, "PNG") + structures::wav(9) +
                                                pictures::encode(picture, "BMP"));
    std::vector<resource_record> records;
    vesmar::scan_events events;
    events.record = [&](resource_record r) { records.push_back(std::move(r)); };
    vesmar::scan_options none_left;
    // A zero budget refuses from the very first picture.
    none_left.decoding_budget = std::chrono::seconds(0);
    vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events, none_left);
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) {
        SCOPED_TRACE(r.path);
        const bool sound = r.type == "audio";
        // The wav between the pictures needs no decoding, so it stays valid with no raw reason
        // while both pictures go raw over the budget.
        EXPECT_EQ(r.status, sound ? vesmar::status_valid : vesmar::status_raw);
        EXPECT_EQ(r.why_raw, sound ? vesmar::raw_reason::unknown : vesmar::raw_reason::over_scan_budget);
    }
}

TEST(extraction, a_plain_file_named_like_the_folder_ends_the_scan_at_the_first_find) {
    for (const std::string& find : {std::string("RIFF") + plain_filler(10), pictures::gif()}) {
        fixtures::temp_dir dir;
        fixtures::write_file(dir / "image.bin", plain_filler(at) + find);
        // A plain file where the output folder belongs makes the first write fail, so the scan
        // throws before posting any record or calling finished.
        fixtures::write_file(dir / "Full_Extraction", "not a folder");
        std::vector<resource_record> posted;
        bool finished = false;
        vesmar::scan_events events;
        events.record = [&](resource_record r) { posted.push_back(r); };
        events.finished = [&](std::uint64_t) { finished = true; };
        EXPECT_THROW(vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events), std::exception);
        EXPECT_TRUE(posted.empty());
        EXPECT_FALSE(finished);
    }
}

TEST(extraction, a_failed_raw_write_ends_the_scan_after_the_records_before_it) {
    fixtures::temp_dir dir;
    std::string image;
    for (int i = 0; i < 40; ++i) {
        image += "RIFF" + plain_filler(49996);  // one 50000-byte sound slot after another
    }
    fixtures::write_file(dir / "image.bin", image);
    // Names carry the decimal offset, and 1000000 is 20 × 50000, the slot at index 20; a folder of
    // that name makes its write fail.
    fs::create_directories(dir / "Full_Extraction" / "sound_1000000.wav");  // a folder in the 21st's way
    std::vector<std::uint64_t> posted;
    vesmar::scan_events events;
    events.record = [&](resource_record r) { posted.push_back(r.offset); };
    // The failed write reaches the caller as std::system_error.
    EXPECT_THROW(vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events), std::system_error);
    std::vector<std::uint64_t> expected;
    // Exactly the 20 slots before it were posted, at 0 through 950000, and none after.
    for (std::uint64_t i = 0; i < 20; ++i) {
        expected.push_back(i * 50000);
    }
    EXPECT_EQ(posted, expected);
}

TEST(extraction, leaves_no_temporary_file_behind) {
    fixtures::temp_dir dir;
    const QImage picture = pictures::sample();
    // The first find starts at offset 0, where the image begins.
    fixtures::write_file(dir / "image.bin", pictures::encode(picture, "JPG") + "RIFF" + pictures::encode(picture, "BMP"));
    const auto records = scan(dir / "image.bin");
    std::size_t files = 0;
    // Each file under Full_Extraction must match a record, and none may be a dot-named leftover.
    for (const fs::path& file : fixtures::files_of_finds(dir / "Full_Extraction")) {
        EXPECT_FALSE(file.filename().string().starts_with(".")) << file;
        ++files;
    }
    EXPECT_EQ(files, records.size());
}

TEST(extraction, a_missing_image_fails_before_the_folder_is_made) {
    fixtures::temp_dir dir;
    // Opening the missing image fails before the output folder is created.
    EXPECT_THROW(scan(dir / "missing.bin"), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "Full_Extraction"));
}

TEST(extraction, an_image_without_finds_still_gets_its_folder) {
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", plain_filler(100));
    // No records, yet the output folder is still created.
    EXPECT_TRUE(scan(dir / "image.bin").empty());
    EXPECT_TRUE(fs::is_directory(dir / "Full_Extraction"));
}

}  // namespace
