// vesmar-patch driven as a user's script would: a real process on real files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QImage>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "patch_command.h"
#include "patches.h"
#include "gif_writer.h"
#include "hostile.h"
#include "patch_formats.h"
#include "pictures.h"
#include "qt_fit.h"
#include "quantize.h"
#include "scratch_mount.h"
#include "slot_patch.h"
#include "structures.h"

namespace fs = std::filesystem;

namespace {

using namespace patch_command;

// A one-frame GIF whose bytes hold no ";" before the trailer, so that the carver's slot is the
// whole GIF: a real GIF's compressed pixels nearly always hold one, so this searches a few
// patterns for one without, with enough detail that its slot takes a photo of its size.
std::string gif_without_early_terminator() {
    // Each k seeds a different pseudo-random picture; up to 1999 seeds are tried until one encodes
    // with no ";" byte before its trailer.
    for (int k = 1; k < 2000; ++k) {
        vesmar::indexed_picture p;
        p.width = 32;
        p.height = 24;
        // Four RGBA entries of four bytes each, so every index drawn below names one of the four
        // colours.
        p.palette = {255, 0, 0, 255, 0, 0, 255, 255, 0, 160, 0, 255, 250, 250, 250, 255};
        std::uint32_t state = static_cast<std::uint32_t>(k);
        for (int i = 0; i < p.width * p.height; ++i) {
            // A linear congruential step; its 32-bit wrap-around is what makes the sequence, so
            // state stays unsigned.
            state = state * 1103515245 + 12345;
            // The top two bits of the state give an index from 0 to 3, one per palette colour;
            // random indices give the detail the fitted photo needs.
            p.indices.push_back(static_cast<std::uint8_t>(state >> 30));
        }
        const auto bytes = vesmar::write_gif(p);
        // The search starts past the six signature and version bytes and stops before the last
        // byte, the trailer; finding nothing there returns end() - 1, so the trailer is the GIF's
        // only ";".
        if (std::find(bytes.begin() + 6, bytes.end() - 1, ';') == bytes.end() - 1) {
            return {bytes.begin(), bytes.end()};
        }
    }
    // No seed worked, so the test fails here; the empty string it returns is never a usable find.
    ADD_FAILURE() << "no GIF without an early terminator";
    return {};
}

// One find per format: tag is the name the command prints for it, find the encoded picture placed
// in the image.
struct slot_case {
    const char* tag;
    std::string find;
};

// Each find's pixel size is chosen so its slot is large enough to take a photo of that size.
std::vector<slot_case> slot_cases() {
    return {
        {"jpg", pictures::encode(photo(320, 240), "jpg")},
        {"png", pictures::encode(photo(96, 64), "png")},
        {"gif", gif_without_early_terminator()},
        {"bmp", pictures::encode(photo(80, 60), "bmp")},
    };
}

// The 1600x1200 photo is much larger than every find, so each run has to shrink it to fit.
TEST(patch_command, fits_a_large_photo_into_each_formats_slot_changing_nothing_else) {
    fixtures::temp_dir dir;
    ASSERT_TRUE(photo(1600, 1200).save(QString::fromStdString((dir / "photo.jpg").string()), "jpg", 92));
    for (const slot_case& c : slot_cases()) {
        // Each format is fitted both stretched and with --keep-aspect.
        for (const char* aspect : {"", " --keep-aspect"}) {
            SCOPED_TRACE(std::string(c.tag) + aspect);
            // For the GIF the first ";" past the header must be its last byte, so the slot is the
            // whole GIF; for the other formats both sides are the same expression and the check
            // always holds.
            ASSERT_EQ(c.find.find(';', 6), c.tag == std::string("gif") ? c.find.size() - 1 : c.find.find(';', 6));
            // The find sits at offset lead, between fillers that hold nothing the command could
            // take for another find.
            const auto original = image_around(c.find);
            fixtures::write_file(dir / "image.bin", original);
            QImage find_picture;
            // Decoding the find gives the width and height the fitted picture has to keep.
            ASSERT_TRUE(find_picture.loadFromData(reinterpret_cast<const uchar*>(c.find.data()), static_cast<int>(c.find.size())));

            const outcome o = run_patch("--fit" + std::string(aspect) + " " + quoted(dir / "image.bin") + " " +
                                        std::to_string(lead) + " " + quoted(dir / "photo.jpg") + " -o " + quoted(dir / "out.bin"));
            ASSERT_EQ(o.status, 0) << o.output;
            std::smatch used;
            // The command reports how many bytes of the slot it used and how large the slot is.
            ASSERT_TRUE(std::regex_search(o.output, used, std::regex(": ([0-9]+) of ([0-9]+) bytes"))) << o.output;
            const std::size_t n = std::stoul(used[1]);
            // The slot must be exactly the find, so the bytes checked below are the find's bytes.
            ASSERT_EQ(std::stoul(used[2]), c.find.size());
            ASSERT_LE(n, c.find.size());

            const auto patched = fixtures::bytes(fixtures::read_file(dir / "out.bin"));
            // A fit never changes the image's length.
            ASSERT_EQ(patched.size(), original.size());
            // Bytes before the slot are untouched.
            EXPECT_TRUE(std::equal(patched.begin(), patched.begin() + lead, original.begin()));
            // Bytes after the slot are untouched as well.
            EXPECT_TRUE(std::equal(patched.begin() + lead + c.find.size(), patched.end(),
                                   original.begin() + lead + c.find.size()));
            // What the fitted picture leaves unused at the end of the slot is filled with zeros.
            EXPECT_TRUE(std::all_of(patched.begin() + lead + n, patched.begin() + lead + c.find.size(),
                                    [](std::uint8_t b) { return b == 0; }));
            const auto slot = std::span(patched).subspan(lead, c.find.size());
            // The slot now reads as a picture with the find's width and height, with or without
            // --keep-aspect.
            EXPECT_EQ(vesmar::strict_pixel_size(slot), std::pair(find_picture.width(), find_picture.height()));
            // The report names the format and the find's width, as in "png 96x".
            EXPECT_NE(o.output.find(std::string(c.tag) + " " + std::to_string(find_picture.width()) + "x"), std::string::npos)
                << o.output;
        }
    }
}

// The photo dithered down to two colours is still larger than the slot, so the command gives up.
TEST(patch_command, a_slot_too_small_for_any_quality_is_refused_and_nothing_is_written) {
    fixtures::temp_dir dir;
    ASSERT_TRUE(photo(640, 480).save(QString::fromStdString((dir / "photo.png").string())));
    // A flat 64x64 PNG takes a hundred-odd bytes; the photo dithered to two colours takes several times that.
    QImage flat(64, 64, QImage::Format_RGB32);
    // A single flat colour compresses to a very small PNG, which makes the slot small.
    flat.fill(Qt::gray);
    const std::string find = pictures::encode(flat, "png");
    fixtures::write_file(dir / "image.bin", image_around(find));
    const outcome o = run_patch("--fit " + quoted(dir / "image.bin") + " " + std::to_string(lead) + " " +
                                quoted(dir / "photo.png") + " -o " + quoted(dir / "out.bin"));
    EXPECT_EQ(o.status, 1) << o.output;
    // The anchors require the whole output to be this one line, ending in the slot's exact size.
    EXPECT_TRUE(std::regex_search(o.output, std::regex("^vesmar-patch: the picture does not fit even in 2 colours: "
                                                       "[0-9]+ bytes; the slot holds " +
                                                       std::to_string(find.size()) + "\n$")))
        << o.output;
    EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << "one line of reason";
    // A refused fit leaves no partial output file.
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
}

// Each case is checked against the result vesmar::patch_slot gives for the same bytes.
TEST(patch_command, without_fit_lays_the_file_over_exactly_as_the_window_does) {
    fixtures::temp_dir dir;
    const std::string find = pictures::encode(photo(32, 24), "png");
    const auto original = image_around(find);
    struct overlay_case {
        const char* name;
        std::size_t new_size;
        // Writing back over IMAGE replaces it with the patched result.
        bool over_the_image;  // -o names IMAGE itself
        // run_patch feeds new.dat through cat, so the command reads a pipe and cannot learn the
        // length in advance.
        bool piped;           // FILE is standard input, a pipe
    } cases[] = {{"three bytes", 3, false, false}, {"exactly the slot", find.size(), false, false},
                 {"an empty file", 0, false, false}, {"saved over the image itself", 10, true, false},
                 {"through a pipe", 10, false, true}, {"exactly the slot through a pipe", find.size(), false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The image is written again each time because the "saved over the image itself" case
        // replaces it.
        fixtures::write_file(dir / "image.bin", original);
        const auto new_bytes = fixtures::random_bytes(c.new_size, 4);
        fixtures::write_file(dir / "new.dat", new_bytes);
        const fs::path out = c.over_the_image ? dir / "image.bin" : dir / "out.bin";
        // When piped, FILE is /dev/stdin and the bytes come from run_patch's cat.
        const std::string file = c.piped ? "/dev/stdin" : quoted(dir / "new.dat");
        const outcome o = run_patch(quoted(dir / "image.bin") + " " + std::to_string(lead) + " " + file + " -o " +
                                        quoted(out),
                                    c.piped ? dir / "new.dat" : fs::path());
        ASSERT_EQ(o.status, 0) << o.output;
        auto expected = original;
        // The expected bytes are the original with new_bytes laid over the slot at lead, the rest
        // of the slot zero-filled.
        vesmar::patch_slot(expected, lead, find.size(), new_bytes);
        EXPECT_EQ(fixtures::read_file(out), std::string(expected.begin(), expected.end()));
    }
}

// Each case patches at wav_at; the cases differ only in what follows the slot's start and whether
// the fill has to stop.
TEST(patch_command, the_zero_fill_stops_at_the_next_find_and_says_so) {
    // A RIFF of another form is only a chance sound: its slot is the default 50000 bytes, a guess
    // that runs over the sound after it. A real WAV's slot is its own, read from its header: what
    // lies inside it (here an MP3's header in its samples) is its own too, for the fill to wipe.
    using fixtures::plain_filler;
    // 4 + 4 + 4 + 4084 bytes makes the RIFF exactly 4096 bytes long, so whatever follows it begins
    // at wav_at + 4096.
    const std::string chance_riff = "RIFF" + hostile::le32(4088) + "AVI " + plain_filler(4084);
    // An ID3 tag and two frames: enough for the command to take them as a real sound.
    const std::string mp3 = structures::id3_tag(20) + structures::mp3_frame() + structures::mp3_frame();
    std::string real_wav = structures::wav(45000);
    // The MP3 is written into the WAV's samples 3000 bytes in, inside the slot its header
    // declares.
    real_wav.replace(3000, mp3.size(), mp3);
    // With wav_at 1000 the MP3 placed after the RIFF starts at 5096.
    constexpr std::uint64_t wav_at = 1000, mp3_at = wav_at + 4096;
    const struct {
        const char* name;
        std::string image;
        std::uint64_t slot;
        std::optional<std::uint64_t> stop;
    } cases[] = {
        {"a sound in a guessed slot", plain_filler(wav_at) + chance_riff + mp3 + plain_filler(60000), 50000, mp3_at},
        {"only a chance magic in a guessed slot", plain_filler(wav_at) + chance_riff + "ID3" + plain_filler(60000),
         50000, std::nullopt},
        {"nothing else in a guessed slot", plain_filler(wav_at) + chance_riff + plain_filler(60000), 50000, std::nullopt},
        {"a sound inside a WAV's own slot", plain_filler(wav_at) + real_wav + plain_filler(60000), real_wav.size(),
         std::nullopt},
    };
    fixtures::temp_dir dir;
    // 1000 new bytes are far fewer than any slot here, so in every case most of the slot is zero
    // fill.
    const auto new_bytes = fixtures::random_bytes(1000, 8);
    fixtures::write_file(dir / "new.dat", new_bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::write_file(dir / "image.bin", c.image);
        const outcome o = run_patch(quoted(dir / "image.bin") + " " + std::to_string(wav_at) + " " +
                                    quoted(dir / "new.dat") + " -o " + quoted(dir / "out.bin"));
        ASSERT_EQ(o.status, 0) << o.output;
        // The report names the offset where the fill stopped.
        const std::string said = "the zero fill stops at offset " + std::to_string(mp3_at) + ", where another find starts";
        // The message must appear exactly in the cases that expect a stop.
        EXPECT_EQ(o.output.find(said) != std::string::npos, c.stop.has_value()) << o.output;
        std::vector<std::uint8_t> expected(c.image.begin(), c.image.end());
        // With no stop, fill_to_slot_end has patch_slot zero the whole slot past the new bytes.
        vesmar::patch_slot(expected, wav_at, c.slot, new_bytes, c.stop.value_or(vesmar::fill_to_slot_end));
        const std::string out = fixtures::read_file(dir / "out.bin");
        EXPECT_EQ(out, std::string(expected.begin(), expected.end()));
        // Past a stop the image must be exactly as it was, the next sound included.
        if (c.stop) {
            EXPECT_EQ(out.substr(mp3_at), c.image.substr(mp3_at)) << "the next sound as it was";
        }
    }
}

// A --fit run writing the whole image gives the copy every saved patch has to reproduce.
TEST(patch_command, a_saved_patch_applies_to_give_the_patched_copy) {
    fixtures::temp_dir dir;
    const std::string find = pictures::encode(photo(64, 48), "jpg");
    const auto original = image_around(find);
    fixtures::write_file(dir / "image.bin", original);
    ASSERT_TRUE(photo(300, 200).save(QString::fromStdString((dir / "photo.png").string())));
    const std::string replace = quoted(dir / "image.bin") + " " + std::to_string(lead) + " " + quoted(dir / "photo.png");
    // The full patched copy, made once; each patch format is compared against it.
    ASSERT_EQ(run_patch("--fit " + replace + " -o " + quoted(dir / "copy.bin")).status, 0);
    const std::string copy = fixtures::read_file(dir / "copy.bin");
    for (const char* format : {"bps", "ips"}) {
        SCOPED_TRACE(format);
        const fs::path patch = dir / (std::string("change.") + format);
        // The same fit saved as a patch file instead of a whole image.
        const outcome made = run_patch("--fit --format " + std::string(format) + " " + replace + " -o " + quoted(patch));
        ASSERT_EQ(made.status, 0) << made.output;
        // A patch holding the whole image would be at least as large as the image.
        EXPECT_LT(fs::file_size(patch), original.size()) << "a patch holds the change, not the image";
        // Applying the patch to the unpatched image must give the same bytes as the copy.
        const outcome applied = run_patch("apply " + quoted(patch) + " " + quoted(dir / "image.bin") + " -o " +
                                          quoted(dir / "applied.bin"));
        ASSERT_EQ(applied.status, 0) << applied.output;
        EXPECT_EQ(fixtures::read_file(dir / "applied.bin"), copy);
    }
    // The BPS patch knows its image: applied to the patched copy it is refused, and nothing is written.
    fs::remove(dir / "applied.bin");
    // The BPS patch is applied to the patched copy instead of the image it was made from.
    const outcome refused = run_patch("apply " + quoted(dir / "change.bps") + " " + quoted(dir / "copy.bin") + " -o " +
                                      quoted(dir / "applied.bin"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("the patch was made for another file"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(dir / "applied.bin"));
}

// Every case below must fail with status 1, print one line and write no output.
TEST(patch_command, fails_with_one_line_of_reason) {
    fixtures::temp_dir dir;
    const std::string find = pictures::encode(photo(32, 24), "png");
    fixtures::write_file(dir / "image.bin", image_around(find));
    // One byte more than the slot can hold.
    fixtures::write_file(dir / "big.dat", std::string(find.size() + 1, 'x'));
    fixtures::write_file(dir / "small.dat", std::string("abc"));
    // 10 + 4 + 100 makes the file 114 bytes long; the RIFF at offset 10 gets the default
    // 50000-byte slot, which runs past the end.
    fixtures::write_file(dir / "sound.bin", fixtures::plain_filler(10) + "RIFF" + fixtures::plain_filler(100));
    // A file far larger than memory that takes no room: refused by its length, never read.
    fixtures::write_file(dir / "huge.dat", std::string());
    // 1 << 36 bytes is 68719476736, the length the refusal below has to name.
    fs::resize_file(dir / "huge.dat", std::uint64_t{1} << 36);
    fixtures::write_file(dir / "empty.bin", std::string());
    // The declared result length cannot come from an empty image, so the patch is reported as
    // truncated.
    fixtures::write_file(dir / "declares_64_gib.bps", patches::bps_declaring(std::uint64_t{1} << 36));
    // One RLE run at offset 0xFFFFFF, 16777215, of length zero.
    fixtures::write_file(dir / "writes_nothing.ips", patches::ips({patches::ips_run(0xFFFFFF, 0, 0)}));
    // Checked whole but for the result's checksum, which only the last piece written can tell.
    fixtures::write_file(dir / "wrong_result.bps", patches::bps_of_repeated_byte(100000, 0x12345678));
    fixtures::write_file(dir / "claiming.jpg", hostile::progressive_jpeg_claiming(65500));
    fixtures::write_file(dir / "photo.png", pictures::encode(photo(32, 24), "png"));
    // A valid find one column wider than a fit takes on.
    fixtures::write_file(dir / "over_limit.bin", image_around(hostile::black_bilevel_png(
                                               4097, static_cast<std::uint32_t>(vesmar::fit_pixel_limit / 4096))));
    // A find whose slot starts at 16 MiB, where IPS cannot reach.
    fixtures::write_file(dir / "far.bin", fixtures::plain_filler(vesmar::ips_offset_limit) + find);
    const std::string far = std::to_string(vesmar::ips_offset_limit);
    const std::string image = quoted(dir / "image.bin");
    const std::string out = " -o " + quoted(dir / "out.bin");
    const struct {
        std::string args;
        std::string reason;
        // Empty unless FILE is read from a pipe.
        fs::path piped = {};
    } cases[] = {
        {image + " 700 " + quoted(dir / "small.dat") + out, "no find at offset 700; nearest finds: 777 (png)"},
        {image + " 0x2bc " + quoted(dir / "small.dat") + out, "no find at offset 700; nearest finds: 777 (png)"},
        {image + " 0xFFFFFFFFFFFFFFFF " + quoted(dir / "small.dat") + out, "no find at offset 18446744073709551615;"},
        {image + " 777 " + quoted(dir / "big.dat") + out, "the file is too big: " + std::to_string(find.size() + 1) +
                                                             " bytes; the slot holds " + std::to_string(find.size())},
        {image + " 777 /dev/stdin" + out,
         "the file is too big: " + std::to_string(find.size() + 1) + " bytes; the slot holds " +
             std::to_string(find.size()),
         dir / "big.dat"},
        {image + " 777 " + quoted(dir / "huge.dat") + out,
         "the file is too big: 68719476736 bytes; the slot holds " + std::to_string(find.size())},
        {"apply " + quoted(dir / "declares_64_gib.bps") + " " + quoted(dir / "empty.bin") + out, "truncated BPS patch"},
        {"apply " + quoted(dir / "writes_nothing.ips") + " " + image + out,
         "damaged IPS patch: the RLE record at offset 16777215 writes nothing"},
        {"apply " + quoted(dir / "wrong_result.bps") + " " + quoted(dir / "empty.bin") + out,
         "the BPS patch's result does not match its checksum"},
        {"apply " + quoted(dir / "small.dat") + " " + image + out, "the file is not a BPS or IPS patch"},
        {"--format ips " + quoted(dir / "far.bin") + " " + far + " " + quoted(dir / "small.dat") + out,
         "IPS cannot describe a change at offset " + far + " (at or past 16 MiB); save a BPS patch instead"},
        {image + " 777 " + quoted(dir / "missing.dat") + out, "No such file or directory"},
        {"--fit " + image + " 777 " + quoted(dir / "small.dat") + out,
         "cannot read the picture: it is in no known picture format"},
        {"--fit " + image + " 777 " + quoted(dir / "claiming.jpg") + out,
         "the chosen picture is too large: decoding it takes more than 256 MiB"},
        {"--fit " + quoted(dir / "over_limit.bin") + " 777 " + quoted(dir / "photo.png") + out,
         "the find is too large to fit a picture to: 4097x2048, more than 8 megapixels"},
        {"--fit " + quoted(dir / "sound.bin") + " 10 " + quoted(dir / "small.dat") + out, "is a sound"},
        {quoted(dir / "sound.bin") + " 10 " + quoted(dir / "small.dat") + out,
         "out of range: offset 10 + size 50000 runs past the file's length 114"},
    };
    // The output must hold the reason and be exactly one line, and no out.bin may be left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const outcome o = run_patch(c.args, c.piped);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.output.find(c.reason), std::string::npos) << o.output;
        EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
}

// A patch file written over the image would destroy the image it describes, through any name the
// image has.
TEST(patch_command, a_patch_is_never_written_over_its_own_image) {
    fixtures::temp_dir dir;
    const std::string find = pictures::encode(photo(32, 24), "png");
    const auto original = image_around(find);
    fixtures::write_file(dir / "image.bin", original);
    fixtures::write_file(dir / "new.dat", std::string("abc"));
    // A hard link and a symbolic link are two other names for the same image.
    fs::create_hard_link(dir / "image.bin", dir / "hard.bin");
    fs::create_symlink(dir / "image.bin", dir / "soft.bin");
    for (const char* format : {"bps", "ips"}) {
        for (const char* out : {"image.bin", "hard.bin", "soft.bin"}) {
            SCOPED_TRACE(std::string(format) + " to " + out);
            const outcome o = run_patch("--format " + std::string(format) + " " + quoted(dir / "image.bin") + " " +
                                        std::to_string(lead) + " " + quoted(dir / "new.dat") + " -o " + quoted(dir / out));
            // The refusal gives status 2, the same status as the command-line refusals further
            // down.
            EXPECT_EQ(o.status, 2);
            EXPECT_NE(o.output.find("is the image itself"), std::string::npos) << o.output;
            EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
            // The image is byte for byte as it was, whatever name -o gave.
            EXPECT_EQ(fixtures::read_file(dir / "image.bin"), std::string(original.begin(), original.end()));
        }
    }
}

// The same patch is refused on a 64k tmpfs and succeeds on a normal disk, so the refusal comes
// from the room left.
TEST(patch_command, apply_refuses_a_result_larger_than_the_room_on_its_disk) {
    // Mounting a tmpfs needs privileges; without them the test skips.
    fixtures::scratch_mount disk("64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    fixtures::temp_dir dir;
    // 1 << 20 is the 1048576 the refusal names.
    const std::string result(1 << 20, 'x');
    fixtures::write_file(dir / "empty.bin", std::string());
    // The checksum here is the real CRC-32 of the result, so only the size can make the apply
    // fail.
    fixtures::write_file(dir / "grow.bps", patches::bps_of_repeated_byte(result.size(), vesmar::crc32_of(fixtures::bytes(result))));
    const std::string apply = "apply " + quoted(dir / "grow.bps") + " " + quoted(dir / "empty.bin") + " -o ";

    const outcome refused = run_patch(apply + quoted(disk / "out.bin"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("the result is 1048576 bytes; " + disk.path().string() + " has room for"),
              std::string::npos)
        << refused.output;
    EXPECT_EQ(std::count(refused.output.begin(), refused.output.end(), '\n'), 1) << refused.output;
    // The refusal comes before anything is written to the small disk.
    EXPECT_TRUE(fs::is_empty(disk.path()));

    // The same apply to a directory with room succeeds and writes the full result.
    const outcome applied = run_patch(apply + quoted(dir / "out.bin"));
    ASSERT_EQ(applied.status, 0) << applied.output;
    EXPECT_EQ(fixtures::read_file(dir / "out.bin"), result);
}

// All four spellings of 777 must give the same patched file.
TEST(patch_command, takes_the_offset_in_decimal_or_hex) {
    fixtures::temp_dir dir;
    const std::string find = pictures::encode(photo(32, 24), "png");
    fixtures::write_file(dir / "image.bin", image_around(find));
    fixtures::write_file(dir / "new.dat", std::string("abc"));
    // 0x309 is 3 x 256 + 9 = 777, so the hex offsets below name the same find.
    static_assert(lead == 0x309);
    std::string first;
    for (const char* offset : {"777", "0x309", "0X309", "0x0309"}) {
        SCOPED_TRACE(offset);
        // Removing the previous output makes each comparison test this run's file.
        fs::remove(dir / "out.bin");
        const outcome o = run_patch(quoted(dir / "image.bin") + " " + offset + " " + quoted(dir / "new.dat") + " -o " +
                                    quoted(dir / "out.bin"));
        ASSERT_EQ(o.status, 0) << o.output;
        EXPECT_NE(o.output.find("of the slot at 777 ->"), std::string::npos) << o.output;
        const std::string patched = fixtures::read_file(dir / "out.bin");
        // The new bytes followed by the zero fill of the rest of the slot.
        EXPECT_EQ(patched.substr(lead, 4), std::string("abc") + '\0');
        // The first run's output is kept; each later run must match it.
        first = first.empty() ? patched : first;
        EXPECT_EQ(patched, first);
    }
}

TEST(patch_command, answers_help_and_version) {
    const outcome help = run_patch("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("Usage: vesmar-patch")) << help.output;
    // --version is answered wherever it stands, even after an unknown option.
    for (const char* args : {"--version", "a.bin --version", "--frob --version"}) {
        SCOPED_TRACE(args);
        const outcome version = run_patch(args);
        EXPECT_EQ(version.status, 0);
        // The whole output must be the name, a three-part version and a newline.
        EXPECT_TRUE(std::regex_match(version.output, std::regex("vesmar-patch [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << version.output;
    }
}

// Each wrong command line gives status 2, the reason and a hint line naming --help.
TEST(patch_command, refuses_a_wrong_command_line_naming_the_problem_in_one_line) {
    const struct {
        std::string args;
        std::string reason;
    } cases[] = {
        {"", "it takes IMAGE OFFSET FILE, not 0 names"},
        {"a.bin 10 new.dat", "no -o OUT given: where the result goes"},
        {"a.bin 10 -o x", "it takes IMAGE OFFSET FILE, not 2 names"},
        {"a.bin 10 b c -o x", "it takes IMAGE OFFSET FILE, not 4 names"},
        {"a.bin 10 b -o", "option '-o' needs a value"},
        {"a.bin 10 b -o x -o y", "-o is given twice"},
        {"--frob a 1 b -o x", "unknown option '--frob'"},
        {"--keep-aspect a.bin 1 b -o x", "--keep-aspect keeps the aspect of a fitted picture, so it needs --fit"},
        {"--format zip a.bin 1 b -o x", "--format takes image, bps or ips, not 'zip'"},
        {"--format bps --format ips a.bin 1 b -o x", "--format is given twice"},
        {"apply p.bps a.bin", "no -o OUT given: where the result goes"},
        {"apply --fit p.bps a.bin -o x", "apply takes no --fit; the patch says what changes"},
        {"apply --format bps p.bps a.bin -o x", "apply takes no --format; the patch says what changes"},
        {"apply p.bps -o x", "apply takes PATCH IMAGE, not 1 name"},
        {"a.bin ten new.dat -o x", "OFFSET is a whole number of bytes, decimal or hex (0x...), not 'ten'"},
        {"a.bin 12abc b -o x", "not '12abc'"},
        {"a.bin 0x b -o x", "not '0x'"},
        {"a.bin 0x1g b -o x", "not '0x1g'"},
        {"a.bin 0x-1 b -o x", "not '0x-1'"},
        {"a.bin +5 b -o x", "not '+5'"},
        {"a.bin ' 5' b -o x", "not ' 5'"},
        {"a.bin 1.5 b -o x", "not '1.5'"},
        {"a.bin 18446744073709551616 b -o x", "not '18446744073709551616'"},
        {"a.bin 0x10000000000000000 b -o x", "not '0x10000000000000000'"},
        {"a.bin -1 b -o x", "unknown option '-1'"},
        {"a.bin 10/x b -o x", "OFFSET is a whole number of bytes, decimal or hex (0x...), not '10/x'"},
        {"a.bin 10/ b -o x", "not '10/'"},
        {"--member m a.bin 1/ b -o x", "INNER is a whole number of bytes, decimal or hex (0x...), not '1/'"},
        {"--member m a.bin -o x", "with --member it takes IMAGE [INNER] FILE, not 1 name"},
        {"--member m --member n a.bin b -o x", "--member is given twice"},
        {"apply --member m p.bps a.bin -o x", "apply takes no --member; the patch says what changes"},
    };
    // Only the arguments are given, so these runs stop before touching any file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const outcome o = run_patch(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.output.starts_with("vesmar-patch: ")) << o.output;
        EXPECT_NE(o.output.find(c.reason + "\nTry 'vesmar-patch --help' for the usage.\n"), std::string::npos) << o.output;
        // Exactly two lines: the reason and the hint.
        EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 2) << o.output;
    }
}

}  // namespace
