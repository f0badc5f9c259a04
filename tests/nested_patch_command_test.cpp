// vesmar-patch putting a find back inside compressed streams: named by offsets or a zip member's
// name, its copy the one the patcher itself makes, and its failures one line each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "compressed.h"
#include "fixtures.h"
#include "hostile.h"
#include "nested_replacement.h"
#include "patch_command.h"
#include "pictures.h"
#include "safe_write.h"
#include "windows_resources.h"

namespace {

using namespace patch_command;


// Repeats one sentence until there are at least n bytes and cuts there, so the length is exact and
// the filler compresses well.
std::string text(std::size_t n) {
    std::string s;
    while (s.size() < n) {
        s += "words beside the picture in a compressed stream; ";
    }
    return s.substr(0, n);
}

// The copy the patcher itself makes for the same slot, as the window gets it.
std::string patched_by_the_library(const fs::path& image, const vesmar::stream_path& streams, std::uint64_t inner,
                                   std::uint64_t slot, const std::string& new_bytes, const fs::path& out) {
    // Builds the expected output with nested_replacement, from the same streams, inner offset and
    // slot length the command resolves. It writes that atomically to out and reads it back, so the
    // command's file can be compared byte for byte.
    const vesmar::nested_replacement r(image, streams, inner, slot,
                                       {reinterpret_cast<const std::uint8_t*>(new_bytes.data()), new_bytes.size()});
    vesmar::write_file_atomically(out, r.patched_image());
    return fixtures::read_file(out);
}

// The same content, prose around a PNG, goes into each stream kind, so only the container differs
// between cases.
TEST(patch_command, a_find_inside_a_stream_is_named_by_the_streams_offset_and_its_own) {
    fixtures::temp_dir dir;
    const std::string old_png = pictures::encode(photo(40, 30), "png");
    const std::string new_png = pictures::encode(photo(20, 15), "png");
    fixtures::write_file(dir / "new.png", new_png);
    // The old PNG starts 900 bytes into the decompressed content, which the command line names in
    // hex as 0x384.
    const std::string content = text(900) + old_png + text(400);
    const struct {
        const char* name;
        vesmar::stream_kind kind;
        std::string stream;
    } cases[] = {
        {"gzip", vesmar::stream_kind::gzip, compressed::gzip(content)},
        {"zlib", vesmar::stream_kind::zlib, compressed::zlib(content)},
        {"xz", vesmar::stream_kind::xz, compressed::xz(content)},
        {"lzma", vesmar::stream_kind::lzma, compressed::lzma_alone(content)},
        {"zip", vesmar::stream_kind::zip, compressed::zip_member("doc/page.bin", content, compressed::zip_method::deflated)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::write_file(dir / "image.bin", image_around(c.stream));
        // A nested find is named by the stream's offset in the image, a slash, then the find's
        // offset inside the decompressed content.
        const std::string named = quoted(dir / "image.bin") + " " + std::to_string(lead) + "/0x384 " + quoted(dir / "new.png");
        const outcome done = run_patch(named + " -o " + quoted(dir / "out.bin"));
        ASSERT_EQ(done.status, 0) << done.output;
        // Zip members are reported by their name and other streams by their kind. The expected
        // text places both at 777.
        const std::string where = c.kind == vesmar::stream_kind::zip ? "the zip member 'doc/page.bin' at 777"
                                                                     : "the " + std::string(c.name) + " stream at 777";
        EXPECT_NE(done.output.find(std::to_string(new_png.size()) + " of " + std::to_string(old_png.size()) +
                                   " bytes of the slot at 900 in " + where),
                  std::string::npos)
            << done.output;
        // A member alone, with no archive around it, is mended in itself, and the line says so.
        EXPECT_EQ(done.output.find("no central directory after the member names it") != std::string::npos,
                  c.kind == vesmar::stream_kind::zip)
            << done.output;
        // A single step describes the one stream; only a zip step carries the member's name.
        const vesmar::stream_path streams{{c.kind, lead, c.stream.size(), c.kind == vesmar::stream_kind::zip ? "doc/page.bin" : "", {}, 0}};
        const std::string expected = patched_by_the_library(dir / "image.bin", streams, 900, old_png.size(), new_png, dir / "expected.bin");
        EXPECT_EQ(fixtures::read_file(dir / "out.bin"), expected);
        // A patch says the same change.
        ASSERT_EQ(run_patch("--format bps " + named + " -o " + quoted(dir / "change.bps")).status, 0);
        ASSERT_EQ(run_patch("apply " + quoted(dir / "change.bps") + " " + quoted(dir / "image.bin") + " -o " +
                            quoted(dir / "applied.bin")).status, 0);
        EXPECT_EQ(fixtures::read_file(dir / "applied.bin"), expected);
    }
}

TEST(patch_command, a_zip_member_is_named_by_its_name_and_a_stream_within_a_stream_by_offsets_in_turn) {
    fixtures::temp_dir dir;
    const std::string old_png = pictures::encode(photo(40, 30), "png");
    const std::string new_png = pictures::encode(photo(24, 18), "png");
    fixtures::write_file(dir / "new.png", new_png);
    const std::string readme = text(3000);
    const std::string archive = compressed::zip_archive({{"readme.txt", readme}, {"art/pic.png", old_png}});
    // The archive's first record is readme.txt. A lone deflated member with the same name and
    // content therefore has the length by which art/pic.png's record lies past the archive's
    // start. The lone art/pic.png member gives that record's room.
    const std::size_t member_at = compressed::zip_member("readme.txt", readme, compressed::zip_method::deflated).size();
    const std::size_t member_room = compressed::zip_member("art/pic.png", old_png, compressed::zip_method::deflated).size();
    const std::string in_archive = quoted(dir / "archive.bin");
    fixtures::write_file(dir / "archive.bin", image_around(archive));
    const std::string gzip = compressed::gzip(archive);
    fixtures::write_file(dir / "gzip.bin", image_around(gzip));
    // Three offsets in turn: the gzip in the image, the zip member in the gzip's content, then the
    // find at 0 in the member.
    const std::string mid = std::to_string(lead) + "/" + std::to_string(member_at) + "/0 ";
    const struct {
        std::string args;
        std::string image;
        vesmar::stream_path streams;
    } cases[] = {
        {"--member art/pic.png " + in_archive + " ", "archive.bin",
         {{vesmar::stream_kind::zip, lead + member_at, member_room, "art/pic.png", {}, 0}}},
        {"--member art/pic.png " + in_archive + " 0 ", "archive.bin",
         {{vesmar::stream_kind::zip, lead + member_at, member_room, "art/pic.png", {}, 0}}},
        {quoted(dir / "gzip.bin") + " " + mid, "gzip.bin",
         {{vesmar::stream_kind::gzip, lead, gzip.size(), "", {}, 0},
          {vesmar::stream_kind::zip, member_at, member_room, "art/pic.png", {}, 0}}},
    };
    // Naming the member with --member alone, or with an explicit find offset of 0, must resolve to
    // the same step at lead + member_at.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const outcome done = run_patch(c.args + quoted(dir / "new.png") + " -o " + quoted(dir / "out.bin"));
        ASSERT_EQ(done.status, 0) << done.output;
        // The find is the whole member, so the inner offset is 0 and the slot is the old PNG's
        // length.
        const std::string expected = patched_by_the_library(dir / c.image, c.streams, 0, old_png.size(), new_png, dir / "expected.bin");
        EXPECT_EQ(fixtures::read_file(dir / "out.bin"), expected);
    }
    // The member's archive, cut from the patched image, passes unzip's test and gives the new picture.
    ASSERT_EQ(run_patch("--member art/pic.png " + in_archive + " " + quoted(dir / "new.png") + " -o " + quoted(dir / "out.bin")).status, 0);
    // Cutting archive.size() bytes at lead works only while the patched archive keeps its old
    // length.
    fixtures::write_file(dir / "out.zip", fixtures::read_file(dir / "out.bin").substr(lead, archive.size()));
    const std::string zip = quoted(dir / "out.zip");
    // unzip -t checks every member against its CRC. unzip -p piped into cmp -s then compares the
    // extracted member with the new PNG.
    EXPECT_EQ(std::system(("unzip -tq " + zip + " >/dev/null").c_str()), 0);
    EXPECT_EQ(std::system(("unzip -p " + zip + " art/pic.png | cmp -s - " + quoted(dir / "new.png")).c_str()), 0);
}

TEST(patch_command, fits_a_photo_to_a_picture_inside_a_stream) {
    fixtures::temp_dir dir;
    const std::string find = pictures::encode(photo(48, 32), "png");
    const std::string stream = compressed::xz(text(300) + find + text(300));
    fixtures::write_file(dir / "image.bin", image_around(stream));
    ASSERT_TRUE(photo(400, 300).save(QString::fromStdString((dir / "photo.png").string())));
    // --fit turns the 400x300 photo into the form of the 48x32 PNG found at 300 in the xz stream,
    // and the output reports that form.
    const outcome done = run_patch("--fit " + quoted(dir / "image.bin") + " 777/300 " + quoted(dir / "photo.png") +
                                   " -o " + quoted(dir / "out.bin"));
    ASSERT_EQ(done.status, 0) << done.output;
    EXPECT_NE(done.output.find("png 48x32"), std::string::npos) << done.output;
    EXPECT_NE(done.output.find("of " + std::to_string(find.size()) + " bytes of the slot at 300 in the xz stream at 777"),
              std::string::npos)
        << done.output;
}

TEST(patch_command, a_programs_bitmap_is_named_by_its_resource_and_framed_pixels_by_their_frame) {
    fixtures::temp_dir dir;
    namespace wr = windows_resources;
    // The resource is keyed by type 2, the bitmap type, with name 101 and language 1033. That is
    // how --member BITMAP/101/1033 reaches it.
    const wr::pe_fixture program = wr::pe_file(false, std::vector<wr::resource>{
                                                           {{2, {}}, {101, {}}, 1033, wr::bitmap_dib(16, 8, 8, false, 16)}});
    std::string image = text(777);
    image.append(program.file.begin(), program.file.end());
    // Past the program, 64 bytes of text are read as raw pixels: 8 × 4 pixels of 2 bytes each in
    // rgb565le.
    const std::size_t pixels_at = image.size();
    image += text(8 * 4 * 2);
    fixtures::write_file(dir / "image.bin", image + text(99));
    ASSERT_TRUE(photo(64, 48).save(QString::fromStdString((dir / "photo.png").string())));
    const std::string photo_file = quoted(dir / "photo.png");
    const struct {
        std::string args;
        std::string said;
    } cases[] = {
        {"--fit --member BITMAP/101/1033 " + quoted(dir / "image.bin") + " " + photo_file,
         "made into the resource 'BITMAP/101/1033' at " + std::to_string(777 + program.data_at[0]) + " in its own layout"},
        {"--fit --raw '8x4 rgb565le' " + quoted(dir / "image.bin") + " " + std::to_string(pixels_at) + " " + photo_file,
         "made into the pixels (8x4 rgb565le) at " + std::to_string(pixels_at) + " in its own layout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const outcome done = run_patch(c.args + " -o " + quoted(dir / "out.bin"));
        ASSERT_EQ(done.status, 0) << done.output;
        EXPECT_NE(done.output.find(c.said), std::string::npos) << done.output;
        const std::string out = fixtures::read_file(dir / "out.bin");
        // Both fits must keep the image's length and leave the 777 bytes before the program
        // untouched, yet still change something.
        ASSERT_EQ(out.size(), image.size() + 99);
        EXPECT_EQ(out.substr(0, 777), image.substr(0, 777)) << "the bytes before the program are as they were";
        EXPECT_NE(out, image + text(99));
    }
}

TEST(patch_command, a_nested_find_that_cannot_be_put_back_fails_with_one_line_of_reason) {
    fixtures::temp_dir dir;
    // The zero-filled PNG is large but compresses to little. The photo's length lies between the
    // two: it fits the PNG's slot, but a gzip rebuilt around it cannot fit the stream's room.
    const std::string zeros_png = hostile::png_of_zeros(512, 512);
    const std::string stream = compressed::gzip(text(100) + zeros_png);
    fixtures::write_file(dir / "image.bin", image_around(stream));
    fixtures::write_file(dir / "photo.png", pictures::encode(photo(100, 100), "png"));
    ASSERT_LT(fs::file_size(dir / "photo.png"), zeros_png.size());
    ASSERT_GT(fs::file_size(dir / "photo.png"), stream.size());
    const std::string image = quoted(dir / "image.bin");
    const std::string photo_file = quoted(dir / "photo.png");
    const std::string out = " -o " + quoted(dir / "out.bin");
    const struct {
        std::string args;
        std::string reason;
    } cases[] = {
        {image + " 777/100 " + photo_file + out, "the rebuilt gzip stream at 777 is "},
        {image + " 778/100 " + photo_file + out, "no stream opens at offset 778 (a zip member, gzip, xz, zlib or LZMA alone stream)"},
        {image + " 777/101 " + photo_file + out, "no find at offset 101 in the gzip stream at 777; nearest finds: 100 (png)"},
        {image + " 777/5/100 " + photo_file + out, "no stream opens at offset 5 in the gzip stream at 777"},
        {"--member pic.png " + image + " " + photo_file + out, "no zip member, resource, icon file image or lump named 'pic.png' opens in the image"},
    };
    // Each case fails at a different stage. They are: a rebuilt stream too large, an offset where
    // no stream opens, a find offset off by one with the nearest find named, a second stream that
    // does not open, and a member name nothing carries.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const outcome o = run_patch(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.output.find(c.reason), std::string::npos) << o.output;
        // Exactly one newline, so each failure is reported on a single line.
        EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
        // A refused patch must leave no output file behind.
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
}

}  // namespace
