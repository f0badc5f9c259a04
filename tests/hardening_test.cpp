// Bad inputs and faults a user can hand the scanner: each ends as a clear failure or a correct
// result, never a crash, a torn file or a leak of memory into a file.
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "carve_internal.h"
#include "fixtures.h"
#include "pictures.h"
#include "qt_picture_codec.h"
#include "safe_write.h"
#include "scan.h"
#include "scratch_mount.h"
#include "slot_patch.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;
using vesmar::resource_record;

namespace {

// What one scan left behind: the records it made before it stopped, and its failure text.
struct scan_outcome {
    std::vector<resource_record> records;
    std::string failure;  // empty when the scan completed
};

scan_outcome scan(const fs::path& image) {
    scan_outcome out;
    vesmar::scan_events events;
    events.record = [&](resource_record r) { out.records.push_back(std::move(r)); };
    try {
        // Any std::exception, from reading, writing or the codec, becomes the failure, so the
        // records gathered up to that point stay available to check.
        vesmar::run_scan(image, vesmar::qt_picture_to_png, events);
    } catch (const std::exception& e) {
        out.failure = e.what();
        // An exception with no text still has to count as a failure, because an empty failure
        // means the scan completed.
        if (out.failure.empty()) {
            out.failure = "(empty message)";
        }
    }
    return out;
}

// A missing file and a directory each fail with the system's reason and the path, and no
// Full_Extraction folder appears beside them.
TEST(bad_inputs, an_image_that_cannot_be_read_fails_with_the_reason) {
    fixtures::temp_dir dir;
    fs::create_directory(dir / "a folder.bin");
    const struct {
        fs::path image;
        std::string reason;
    } cases[] = {
        {dir / "deleted.bin", "No such file or directory"},
        {dir / "a folder.bin", "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const scan_outcome out = scan(c.image);
        EXPECT_NE(out.failure.find(c.reason), std::string::npos) << out.failure;
        EXPECT_NE(out.failure.find(c.image.string()), std::string::npos) << "the message names the file";
        EXPECT_FALSE(fs::exists(dir / "Full_Extraction"));
    }
}

// The image is written first and the mount is made read-only afterwards, so the scan can still
// read the image but can write nothing.
TEST(bad_inputs, a_folder_where_nothing_can_be_written_ends_the_scan_before_any_record) {
    fixtures::scratch_mount disk("1m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    fixtures::write_file(disk / "image.bin", "RIFF" + plain_filler(100));
    ASSERT_TRUE(disk.make_read_only());
    const scan_outcome out = scan(disk / "image.bin");
    EXPECT_NE(out.failure.find("Read-only file system"), std::string::npos) << out.failure;
    EXPECT_TRUE(out.records.empty());
}

// Each find that is on record, and each file left in the output folder, must hold exactly its
// bytes of the image; a partly written file must not remain.
TEST(bad_inputs, a_full_disk_ends_the_scan_and_every_named_file_is_whole) {
    fixtures::scratch_mount disk("512k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    std::string image;
    // There are six finds of 4 + 49996 = 50000 bytes each, 300000 in all. Their copies need about
    // 300000 more, which is more than the 524288-byte disk holds.
    for (int i = 0; i < 6; ++i) {
        image += "RIFF" + plain_filler(49996);
    }
    fixtures::write_file(disk / "image.bin", image);
    const scan_outcome out = scan(disk / "image.bin");
    EXPECT_NE(out.failure.find("No space left on device"), std::string::npos) << out.failure;
    EXPECT_LT(out.records.size(), 6u);
    for (const auto& r : out.records) {
        EXPECT_EQ(fixtures::read_file(r.path), image.substr(r.offset, r.size)) << r.path;
    }
    for (const fs::path& file : fixtures::files_of_finds(disk / "Full_Extraction")) {
        const std::string name = file.filename().string();
        if (name.starts_with("sound_")) {
            // The six characters of "sound_" come first, and stoull reads the decimal offset up to
            // the ".wav".
            const std::uint64_t offset = std::stoull(name.substr(6));
            EXPECT_EQ(fixtures::read_file(file), image.substr(offset, 50000)) << name << " is torn";
        } else {
            ADD_FAILURE() << "left behind: " << name;
        }
    }
}

TEST(bad_inputs, a_disk_with_room_for_a_pictures_raw_bytes_but_not_its_png_ends_the_scan) {
    fixtures::scratch_mount disk("64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // Noise packs far tighter as a JPEG than as the lossless PNG it decodes to.
    QImage noise(160, 160, QImage::Format_RGB32);
    // A fixed seed makes the noise, and so the JPEG, the same on every run.
    std::uint32_t state = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            noise.setPixel(x, y, state >> 8);
        }
    }
    const std::string jpeg = pictures::encode(noise, "JPG");
    // At under 24 KiB, the JPEG and its raw copy both fit on the 64 KiB disk. The test therefore
    // reaches the point where the PNG is written.
    ASSERT_LT(jpeg.size(), 24u << 10);
    fixtures::write_file(disk / "image.bin", plain_filler(3) + jpeg);
    const scan_outcome out = scan(disk / "image.bin");
    EXPECT_NE(out.failure.find("No space left on device"), std::string::npos) << out.failure;
    EXPECT_TRUE(out.records.empty());
    // The picture sits at offset 3, after three filler bytes, so its raw copy would be named
    // raw_3.jpg.
    EXPECT_FALSE(fs::exists(disk / "Full_Extraction" / "raw_3.jpg")) << "a picture that decoded was kept as raw";
}

// Little-endian builders for the hand-made headers; le32 is two le16 halves.
std::string le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

TEST(bad_inputs, pictures_claiming_huge_sizes_fail_fast) {
    // A BMP header of 46341 x 46341 pixels (2^31 and more) over a few bytes of pixels.
    const std::string bmp = "BM" + le32(70) + le32(0) + le32(54) + le32(40) + le32(46341) + le32(46341) + le16(1) +
                            le16(24) + le32(0) + le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0) + plain_filler(16);
    // A GIF whose logical screen and only image are 65535 x 65535 pixels.
    const std::string gif = std::string("GIF89a", 6) + le16(65535) + le16(65535) + std::string("\x80\x00\x00", 3) +
                            std::string("\xFF\xFF\xFF\x00\x00\x00", 6) + "," + le16(0) + le16(0) + le16(65535) +
                            le16(65535) + std::string("\x00\x02\x02\x44\x01\x00;", 7);
    // 46341 x 46341 = 2147488281 pixels, and the GIF claims 65535 x 65535. Both must come back
    // undecoded rather than making the codec allocate for them.
    for (const std::string& bomb : {bmp, gif}) {
        EXPECT_FALSE(vesmar::qt_picture_to_png(fixtures::bytes(bomb)).decoded());
    }
}

// Each "BM" header's size field says 6, so a find covers just its own header. The million finds
// sit end to end at offsets 0, 6, 12 and so on.
TEST(bad_inputs, a_million_tiny_finds_are_all_carved) {
    std::string image;
    image.reserve(6'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
        image.append("BM\x06\x00\x00\x00", 6);
    }
    const auto data = fixtures::bytes(image);
    std::uint64_t fast = 0, plain = 0, next_offset = 0;
    bool in_order = true;
    vesmar::carve(data, [&](const vesmar::find& f) {
        // in_order stays false once any find arrives out of place or with a size other than 6.
        in_order = in_order && f.offset == next_offset && f.size() == 6;
        next_offset += 6;
        ++fast;
    });
    // The portable path must count the same million finds as the fast path.
    vesmar::carve_with(data, [&](const vesmar::find&) { ++plain; }, vesmar::simd_level::portable, 1000);
    EXPECT_EQ(fast, 1'000'000u);
    EXPECT_EQ(plain, 1'000'000u);
    EXPECT_TRUE(in_order);
}

TEST(bad_inputs, finds_above_four_gibibytes_keep_their_offsets_names_and_patches) {
    fixtures::temp_dir dir;
    const std::uint64_t four_gib = std::uint64_t{1} << 32;
    const fs::path image = dir / "sparse.bin";
    {
        // Writing two small pieces and then extending the length with ftruncate gives a file past
        // 4 GiB, without writing 4 GiB of bytes.
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string bmp("BM\x10\x00\x00\x00" "0123456789", 16);
        ASSERT_EQ(::pwrite(fd, bmp.data(), bmp.size(), static_cast<off_t>(four_gib + 7)), 16);
        ASSERT_EQ(::pwrite(fd, "RIFF", 4, static_cast<off_t>(four_gib + 1000)), 4);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(four_gib + 30000)), 0);
        ::close(fd);
    }
    const scan_outcome out = scan(image);
    ASSERT_EQ(out.failure, "");
    std::map<std::string, resource_record> by_ext;
    for (const auto& r : out.records) {
        by_ext[r.ext] = r;
    }
    ASSERT_EQ(by_ext.size(), 2u);
    EXPECT_EQ(by_ext["bmp"].offset, four_gib + 7);
    EXPECT_EQ(by_ext["bmp"].size, 16u);
    // 2^32 + 7 = 4294967303 and 2^32 + 1000 = 4294968296; names and offsets must keep all 64 bits.
    EXPECT_EQ(fs::path(by_ext["bmp"].path).filename(), "raw_4294967303.bmp");
    EXPECT_EQ(by_ext["wav"].offset, four_gib + 1000);
    EXPECT_EQ(fs::path(by_ext["wav"].path).filename(), "sound_4294968296.wav");
    EXPECT_EQ(by_ext["wav"].size, 50000u);
    // The file ends at 2^32 + 30000, so the copy holds 30000 - 1000 = 29000 bytes, while the
    // record keeps the size of 50000.
    EXPECT_EQ(fs::file_size(by_ext["wav"].path), 29000u);
    EXPECT_EQ(fixtures::read_file(by_ext["bmp"].path), std::string("BM\x10\x00\x00\x00" "0123456789", 16));

    // A private mapping stands in for the loaded copy: the same bytes, without reading 4 GiB again.
    const std::uint64_t length = fs::file_size(image);
    const int fd = ::open(image.c_str(), O_RDONLY);
    // With MAP_PRIVATE, writes go to this process's pages only and never reach the file.
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::span<std::uint8_t> loaded(static_cast<std::uint8_t*>(mapped), length);
    vesmar::patch_slot(loaded, by_ext["bmp"].offset, by_ext["bmp"].size, fixtures::bytes("new"));
    // These 18 bytes start one byte before the slot and end one byte after it. They show "new"
    // followed by zeros through the slot's 16 bytes, with the bytes on either side left as they
    // were.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded.data() + four_gib + 6), 18),
              std::string("\0new\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 18));
    // 1000 + 50000 runs past the 30000-byte file, so the patch is refused.
    EXPECT_THROW(vesmar::patch_slot(loaded, by_ext["wav"].offset, by_ext["wav"].size, fixtures::bytes("x")),
                 vesmar::patch_error);  // its 50000-byte slot runs past the end
    ::munmap(mapped, length);
}

}  // namespace

namespace {

// Writing through the link must replace the file the link points to with the new bytes. The link
// must remain a link, and the file must keep its owner-only read and write permissions.
TEST(saving, over_an_existing_file_keeps_its_permissions_and_its_link) {
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", std::string("old"));
    fs::permissions(dir / "image.bin", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(dir / "image.bin", dir / "link.bin");

    vesmar::write_file_atomically(dir / "link.bin", fixtures::bytes("new"), vesmar::durability::synced);
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ(fixtures::read_file(dir / "image.bin"), "new");
    EXPECT_EQ(fs::status(dir / "image.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
