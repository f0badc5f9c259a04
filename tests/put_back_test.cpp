// A picture inside compressed streams replaced: each stream built again into its room, checked by
// the format's own tool, and every byte of the image outside the rooms (and a zip member's
// directory sums) left as it was.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compressed.h"
#include "fixtures.h"
#include "hostile.h"
#include "nested_replacement.h"
#include "patch_formats.h"
#include "repack.h"
#include "safe_write.h"
#include "slot_patch.h"
#include "unpack.h"
#include "zip_directory.h"

namespace {

namespace fs = std::filesystem;
using vesmar::stream_kind;

vesmar::bytes_view view(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

std::string random_text(std::size_t n, std::uint32_t seed) {
    const std::vector<std::uint8_t> r = fixtures::random_bytes(n, seed);
    return {r.begin(), r.end()};
}

// A PNG whose image data is idat_length bytes: random ones do not compress, zeros nearly vanish.
std::string png(std::size_t idat_length, std::uint32_t seed, bool compressible = false) {
    // Zeros compress to almost nothing. With compressible set, a large old picture gives a small
    // stream, which is what the refusal test needs.
    const std::string data = compressible ? std::string(idat_length, '\0') : random_text(idat_length, seed);
    return hostile::png_with(16, 16, data);
}

std::string text(std::size_t n) {
    // Repeats one sentence and cuts it to exactly n bytes, giving text that compresses well.
    std::string s;
    while (s.size() < n) {
        s += "a line of a document that sits beside the picture in the stream; ";
    }
    return s.substr(0, n);
}

// What a command gives on standard output, and its exit status.
struct command_result {
    int status = -1;
    std::string output;
};

command_result run(const std::string& command) {
    // 2>&1 joins standard error to the output, so a tool's complaints appear in failure messages
    // and in any output that is compared.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    command_result r;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        r.output.append(buffer, n);
    }
    // WEXITSTATUS takes the command's exit code out of the status pclose returns.
    r.status = WEXITSTATUS(::pclose(pipe));
    return r;
}

std::string inflated_zlib(const std::string& stream) {
    z_stream z{};
    inflateInit2(&z, 0);  // the window the header declares, and no larger
    // 16 MiB holds every content here, the largest being about 3 MiB; more would leave inflate
    // short of Z_STREAM_END and be reported as an error.
    std::string out(std::size_t{16} << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    // A failure returns "zlib: " and the code, which never equals expected content, so the
    // comparison fails and shows it.
    return ret == Z_STREAM_END ? out : "zlib: " + std::to_string(ret);
}

// The stream in room as the format's own tool reads it: tested, then decompressed.
std::string read_by_its_tool(stream_kind kind, const fs::path& room) {
    // zlib is inflated in this process. The other kinds are first tested with -t, which checks
    // their sums, then decompressed with -dc.
    const std::string tool = kind == stream_kind::gzip ? "gzip"
                             : kind == stream_kind::xz ? "xz"
                                                       : "xz --format=lzma --single-stream";
    if (kind == stream_kind::zlib) {
        return inflated_zlib(fixtures::read_file(room));
    }
    // Single quotes keep a path with spaces as one argument.
    const std::string name = "'" + room.string() + "'";
    const command_result tested = run(tool + " -t " + name);
    EXPECT_EQ(tested.status, 0) << tested.output;
    // Standard error is joined in, so a warning would show up as a content mismatch.
    return run(tool + " -dc " + name).output;
}

std::string gzip_with_name(const std::string& content) {
    z_stream z{};
    // Window bits 31 are 15 plus 16, zlib's request for a gzip wrapper, at level 9.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    gz_header header{};
    std::string name = "picture.png";
    // The name, time and OS go into the gzip header, so the stream carries a name field after its
    // 10 fixed bytes. The case's kept header, 10 + sizeof "picture.png" = 22, includes the name
    // and its ending zero.
    header.name = reinterpret_cast<Bytef*>(name.data());
    header.time = 1700000000;
    header.os = 3;
    deflateSetHeader(&z, &header);
    // The bound covers the deflated data and zlib's usual wrapper; 64 more bytes leave room for
    // the name.
    std::string out(deflateBound(&z, content.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string xz_with_crc32(const std::string& content) {
    lzma_stream z = LZMA_STREAM_INIT;
    // Asks for a CRC-32 check. The flags naming it sit in the 12-byte stream header, which the
    // case expects to stay as it was.
    if (lzma_easy_encoder(&z, 6, LZMA_CHECK_CRC32) != LZMA_OK) {
        throw std::runtime_error("lzma_easy_encoder");
    }
    return compressed::finished(z, content);
}

// LZMA alone saying its content's length in the header, as some firmware writers do.
std::string lzma_alone_of_known_size(const std::string& content) {
    std::string stream = compressed::lzma_alone(content);
    std::uint64_t size = content.size();
    // LZMA alone begins with one properties byte, four of dictionary size and eight of
    // uncompressed size, 13 in all. Bytes 5 to 12 get the length, lowest byte first: for 9000
    // bytes (0x2328), byte 5 is 0x28, byte 6 is 0x23 and the rest are zero.
    for (int i = 0; i < 8; ++i, size >>= 8) {
        stream[5 + i] = static_cast<char>(size & 0xFF);
    }
    return stream;
}

// A zlib stream whose header declares a window of 1 KiB: its rebuilt data may reach no farther back.
std::string zlib_of_small_window(const std::string& content) {
    // 10 window bits: 2 to the 10th is 1024 bytes.
    return compressed::deflated(content, 10);
}

struct stream_case {
    const char* name;
    stream_kind kind;
    std::function<std::string(const std::string&)> make;
    std::size_t kept_header;  // leading bytes the rebuilt stream keeps as they were
};

// zlib keeps its 2 header bytes, gzip its 10 fixed ones, xz its 12-byte stream header and LZMA
// alone its 13. For each format, a second row changes what the header says.
const stream_case stream_cases[] = {
    {"zlib", stream_kind::zlib, compressed::zlib, 2},
    {"zlib with a window of 1 KiB", stream_kind::zlib, zlib_of_small_window, 2},
    {"gzip", stream_kind::gzip, compressed::gzip, 10},
    {"gzip with a name and a time", stream_kind::gzip, gzip_with_name, 10 + sizeof "picture.png"},
    {"xz", stream_kind::xz, compressed::xz, 12},
    {"xz with a CRC-32 check", stream_kind::xz, xz_with_crc32, 12},
    {"LZMA alone of unknown size", stream_kind::lzma, compressed::lzma_alone, 13},
    {"LZMA alone of known size", stream_kind::lzma, lzma_alone_of_known_size, 13},
};

// The stream's offset in the image; the path entries below start their stream here.
constexpr std::size_t before_stream = 1234;

// The image: random bytes around the stream.
std::string image_around(const std::string& stream) {
    // Different seeds for the bytes before and after the stream, 1234 and 777 of them.
    return random_text(before_stream, 1) + stream + random_text(777, 2);
}

std::string patched_copy(const vesmar::nested_replacement& r, const fs::path& out) {
    // Written with write_file_atomically and read back, so the checks see the bytes on disk.
    vesmar::write_file_atomically(out, r.patched_image());
    return fixtures::read_file(out);
}

TEST(put_back, a_smaller_picture_inside_each_kind_of_stream) {
    const fixtures::temp_dir dir;
    const std::string old_png = png(4000, 3);
    const std::string new_png = png(2500, 4);
    // The old picture sits at 3000 in the content with text on both sides, so the rebuilt stream
    // must carry the text unchanged too.
    const std::string content = text(3000) + old_png + text(2000);
    std::string expected = content;
    // The new picture is padded with zeros to the old length, so the content keeps its size with
    // 2500 random IDAT bytes in place of 4000.
    expected.replace(3000, old_png.size(), new_png + std::string(old_png.size() - new_png.size(), '\0'));
    for (const stream_case& c : stream_cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = c.make(content);
        const std::string image = image_around(stream);
        fixtures::write_file(dir / "image", image);
        // One stream of this kind at before_stream, stream.size() bytes long; inside its content,
        // the picture at 3000, old_png.size() bytes long.
        const vesmar::nested_replacement r(dir / "image", {{c.kind, before_stream, stream.size(), "", {}, 0}}, 3000,
                                           old_png.size(), view(new_png));
        const std::string patched = patched_copy(r, dir / "patched");
        // The rebuilt stream fits its room: the image keeps its length and every byte outside the
        // room.
        ASSERT_EQ(patched.size(), image.size());
        EXPECT_EQ(patched.substr(0, before_stream), image.substr(0, before_stream));
        EXPECT_EQ(patched.substr(before_stream + stream.size()), image.substr(before_stream + stream.size()));
        const std::string room = patched.substr(before_stream, stream.size());
        EXPECT_EQ(room.substr(0, c.kept_header), stream.substr(0, c.kept_header));
        fixtures::write_file(dir / "room", room);
        EXPECT_EQ(read_by_its_tool(c.kind, dir / "room"), expected);
    }
}

TEST(put_back, a_stream_that_cannot_hold_the_new_picture_is_refused_saying_by_how_much) {
    const fixtures::temp_dir dir;
    // 60000 zeros compress to very little, and 30000 random bytes do not compress, so no rebuilt
    // stream can fit.
    const std::string old_png = png(60000, 5, true);
    const std::string new_png = png(30000, 6);
    const std::string content = text(1000) + old_png;
    for (const stream_case& c : stream_cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = c.make(content);
        fixtures::write_file(dir / "image", image_around(stream));
        std::string expected_content = content;
        expected_content.replace(1000, old_png.size(), new_png + std::string(old_png.size() - new_png.size(), '\0'));
        // rebuild_stream on its own, given the content the replacement would make, gives the over
        // that the error must name.
        const vesmar::rebuilt_stream rebuilt = vesmar::rebuild_stream(c.kind, view(stream), view(expected_content));
        ASSERT_FALSE(rebuilt.fits());
        // The stream can be no shorter than the new picture's random bytes, less the old stream.
        EXPECT_GE(rebuilt.over + stream.size(), 30000u);
        try {
            const vesmar::nested_replacement r(dir / "image", {{c.kind, before_stream, stream.size(), "", {}, 0}}, 1000,
                                               old_png.size(), view(new_png));
            ADD_FAILURE() << "a stream over its room was taken";
        } catch (const vesmar::patch_error& e) {
            // The English text names over and the room's size and suggests fewer colours; what()
            // carries the same number in its own words.
            const std::string says = std::to_string(rebuilt.over) + " bytes longer than its room of " +
                                     std::to_string(stream.size());
            EXPECT_NE(e.english().find(says), std::string::npos) << e.english();
            EXPECT_NE(e.english().find("fewer colours"), std::string::npos) << e.english();
            EXPECT_NE(std::string(e.what()).find(std::to_string(rebuilt.over)), std::string::npos) << e.what();
        }
    }
}

TEST(put_back, refuses_a_file_longer_than_the_slot_and_a_stream_that_no_longer_opens) {
    const fixtures::temp_dir dir;
    const std::string old_png = png(1000, 7);
    // One gzip stream: 500 bytes of text, then the picture at 500.
    const std::string stream = compressed::gzip(text(500) + old_png);
    std::string image = image_around(stream);
    fixtures::write_file(dir / "image", image);
    const vesmar::stream_path path{{stream_kind::gzip, before_stream, stream.size(), "", {}, 0}};
    const std::string longer = png(1100, 8);
    // 1100 random IDAT bytes against 1000: the new file is longer than the picture's slot and is
    // refused.
    EXPECT_THROW(vesmar::nested_replacement(dir / "image", path, 500, old_png.size(), view(longer)), vesmar::patch_error);
    // A gzip stream ends with its CRC-32 and then the length, 4 bytes each, so 6 bytes from the
    // end falls inside the CRC.
    image[before_stream + stream.size() - 6] ^= 0x55;  // its CRC no longer holds
    fixtures::write_file(dir / "image", image);
    const std::string smaller = png(500, 9);
    try {
        const vesmar::nested_replacement r(dir / "image", path, 500, old_png.size(), view(smaller));
        ADD_FAILURE() << "a damaged stream was rebuilt";
    } catch (const vesmar::patch_error& e) {
        EXPECT_NE(e.english().find("no longer opens"), std::string::npos) << e.english();
    }
}

// Content of many deflate blocks: text and bytes that do not compress, in turns.
std::string large_content() {
    std::string content;
    // Text and random parts take turns, 40000 and 30000 bytes, until the content reaches at least
    // 3 MiB; each random part has its own seed.
    for (std::uint32_t i = 0; content.size() < (std::size_t{3} << 20); ++i) {
        content += i % 2 == 0 ? text(40000) : random_text(30000, i);
    }
    return content;
}

TEST(put_back, a_small_change_in_a_large_deflated_stream_keeps_the_old_blocks_around_it) {
    const fixtures::temp_dir dir;
    const std::string content = large_content();
    const struct {
        const char* name;
        std::size_t at;      // where the change starts
        std::size_t length;  // how many bytes it replaces
        std::size_t by;      // how many bytes replace them
    } changes[] = {
        {"at the start", 0, 30000, 1000},
        {"in the middle", content.size() / 2, 30000, 30000},
        {"near the end", content.size() - 5000, 4000, 100},
        {"the content made shorter in the middle", content.size() / 3, 70000, 500},
    };
    const struct {
        const char* name;
        stream_kind kind;
        std::function<std::string(const std::string&)> make;
        std::size_t header;
    } kinds[] = {
        {"zlib", stream_kind::zlib, compressed::zlib, 2},
        {"gzip", stream_kind::gzip, compressed::gzip, 10},
    };
    for (const auto& k : kinds) {
        const std::string stream = k.make(content);
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(k.name) + ", " + c.name);
            std::string changed = content;
            changed.replace(c.at, c.length, std::string(c.by, '\0'));
            // tail counts the bytes after the change that are as they were. Together with at, it
            // tells rebuild_stream how much of the old content is unchanged at each end.
            const std::size_t tail = content.size() - c.at - c.length;
            const vesmar::rebuilt_stream rebuilt =
                vesmar::rebuild_stream(k.kind, view(stream), view(changed), {c.at, tail});
            ASSERT_TRUE(rebuilt.fits());
            fixtures::write_file(dir / "room", std::string(rebuilt.bytes.begin(), rebuilt.bytes.end()));
            EXPECT_TRUE(read_by_its_tool(k.kind, dir / "room") == changed);
            // A change at 0 leaves no old block before it to keep.
            if (c.at > 0) {
                // The blocks before the change are the old encoder's own bytes.
                const std::size_t kept = k.header + 1000;
                EXPECT_TRUE(std::string(rebuilt.bytes.begin(), rebuilt.bytes.begin() + kept) == stream.substr(0, kept));
            }
        }
    }
}

// ---- zip members ----

struct zip_case {
    const char* name;
    compressed::zip_method method;
    bool whole;  // the member is the picture alone
};

// Stored and deflated members, one with a data descriptor after its data; the picture is either
// the whole member or at 700 inside text.
const zip_case zip_cases[] = {
    {"stored, one picture", compressed::zip_method::stored, true},
    {"deflated, one picture", compressed::zip_method::deflated, true},
    {"deflated with a data descriptor, one picture", compressed::zip_method::deflated_with_descriptor, true},
    {"deflated, a picture among text", compressed::zip_method::deflated, false},
    {"stored, a picture among text", compressed::zip_method::stored, false},
};

// Where the archive starts in the image.
constexpr std::size_t before_archive = 999;

std::string unzipped(const fs::path& archive, const std::string& member) {
    // unzip -p writes the member's bytes to standard output; the member name is passed as it
    // stands.
    const command_result r = run("unzip -p '" + archive.string() + "' " + member);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

// Whether the archive's central directory, as unzip lists it, gives the member the length and
// CRC-32 of content.
void expect_directory_says(const fs::path& archive, const std::string& member, const std::string& content) {
    const command_result listed = run("unzip -lv '" + archive.string() + "'");
    char crc[9];
    // Eight lowercase hex digits, as unzip prints a CRC.
    std::snprintf(crc, sizeof crc, "%08x", compressed::crc(content));
    // A listing line that starts with the length and ends with the CRC, two spaces and the name.
    const std::regex line("(^|\\n) *" + std::to_string(content.size()) + " .* " + crc + "  " + member + "\\n");
    EXPECT_TRUE(std::regex_search(listed.output, line)) << listed.output;
}

TEST(put_back, a_smaller_picture_in_a_zip_member_mends_the_member_and_its_directory_entry) {
    const fixtures::temp_dir dir;
    const std::string old_png = png(5000, 10);
    const std::string new_png = png(3100, 11);
    const std::string readme = text(4000);
    const std::string other = random_text(3000, 12);
    for (const zip_case& c : zip_cases) {
        SCOPED_TRACE(c.name);
        const std::string content = c.whole ? old_png : text(700) + old_png + text(300);
        // The picture's offset inside the member's content.
        const std::size_t inner = c.whole ? 0 : 700;
        const std::string archive = compressed::zip_archive({{"readme.txt", readme},
                                                             {"pic.png", content, c.method},
                                                             {"other.bin", other, compressed::zip_method::stored}});
        // The archive starts with readme.txt, so the length of its whole member, local header and
        // data, is where pic.png's member begins.
        const std::size_t member_at = compressed::zip_member("readme.txt", readme, compressed::zip_method::deflated).size();
        const std::size_t member_room = compressed::zip_member("pic.png", content, c.method).size();
        const std::string image = random_text(before_archive, 13) + archive + random_text(555, 14);
        fixtures::write_file(dir / "image", image);

        const vesmar::nested_replacement r(dir / "image",
                                           {{stream_kind::zip, before_archive + member_at, member_room, "pic.png", {}, 0}},
                                           inner, old_png.size(), view(new_png));
        // The directory entry for pic.png was found and is rewritten with the new sums.
        EXPECT_TRUE(r.directory_mended());
        const std::string patched = patched_copy(r, dir / "patched");
        fixtures::write_file(dir / "patched.zip", patched.substr(before_archive, archive.size()));
        const command_result tested = run("unzip -t '" + (dir / "patched.zip").string() + "'");
        EXPECT_EQ(tested.status, 0) << tested.output;
        // unzip -t checks each member against its CRC.
        EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;

        std::string expected = content;
        expected.replace(inner, old_png.size(), new_png + std::string(old_png.size() - new_png.size(), '\0'));
        // A whole member holds the new picture alone, with no zero padding left in it, unlike a
        // picture among text.
        EXPECT_EQ(unzipped(dir / "patched.zip", "pic.png"), c.whole ? new_png : expected);
        expect_directory_says(dir / "patched.zip", "pic.png", c.whole ? new_png : expected);
        EXPECT_EQ(unzipped(dir / "patched.zip", "readme.txt"), readme);
        EXPECT_EQ(unzipped(dir / "patched.zip", "other.bin"), other);

        // Outside the member's room only the sums of its directory entry (the second) change.
        const std::size_t local_end = archive.find("PK\x01\x02");
        // The second directory entry follows the first entry's 46 fixed bytes and readme.txt's
        // name. 16 bytes into it lie its CRC-32, compressed size and uncompressed size, 12 bytes
        // in all.
        const std::size_t sums_at = before_archive + local_end + 46 + std::string("readme.txt").size() + 16;
        std::string outside_then = image;
        std::string outside_now = patched;
        for (std::string* s : {&outside_then, &outside_now}) {
            // The 12 sum bytes and the member's room are masked with dots in both copies;
            // everything else must match.
            s->replace(sums_at, 12, 12, '.');
            s->replace(before_archive + member_at, member_room, member_room, '.');
        }
        EXPECT_EQ(outside_now, outside_then);
    }
}

TEST(put_back, a_picture_in_a_zip_member_inside_a_gzip_stream) {
    const fixtures::temp_dir dir;
    const std::string old_png = png(6000, 15);
    const std::string new_png = png(4000, 16);
    const std::string readme = text(2000);
    const std::string archive =
        compressed::zip_archive({{"readme.txt", readme}, {"art/pic.png", old_png, compressed::zip_method::deflated}});
    const std::string stream = gzip_with_name(archive);
    const std::string image = image_around(stream);
    fixtures::write_file(dir / "image", image);
    const std::size_t member_at = compressed::zip_member("readme.txt", readme, compressed::zip_method::deflated).size();
    const std::size_t member_room = compressed::zip_member("art/pic.png", old_png, compressed::zip_method::deflated).size();

    // The zip step's offset is into the gzip stream's content, not into the image.
    const vesmar::nested_replacement r(dir / "image",
                                       {{stream_kind::gzip, before_stream, stream.size(), "", {}, 0},
                                        {stream_kind::zip, member_at, member_room, "art/pic.png", {}, 0}},
                                       0, old_png.size(), view(new_png));
    const std::string patched = patched_copy(r, dir / "patched");
    EXPECT_EQ(patched.substr(0, before_stream), image.substr(0, before_stream));
    EXPECT_EQ(patched.substr(before_stream + stream.size()), image.substr(before_stream + stream.size()));
    fixtures::write_file(dir / "room.gz", patched.substr(before_stream, stream.size()));
    // Decompressed by gzip itself, the content must again be a zip that passes unzip -t.
    fixtures::write_file(dir / "inner.zip", read_by_its_tool(stream_kind::gzip, dir / "room.gz"));
    const command_result tested = run("unzip -t '" + (dir / "inner.zip").string() + "'");
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_EQ(unzipped(dir / "inner.zip", "art/pic.png"), new_png);
    expect_directory_says(dir / "inner.zip", "art/pic.png", new_png);
    EXPECT_EQ(unzipped(dir / "inner.zip", "readme.txt"), readme);
}

// An end record saying its one-entry directory is directory_size bytes long, directory_offset
// bytes into its archive.
std::string end_record(std::size_t directory_size, std::size_t directory_offset) {
    using structures::le16;
    using structures::le32;
    // An end-of-central-directory record: signature, two disk numbers, one entry on this disk and
    // one in all, directory size and offset, no comment; 22 bytes.
    return "PK\x05\x06" + le16(0) + le16(0) + le16(1) + le16(1) + le32(static_cast<std::uint32_t>(directory_size)) +
           le32(static_cast<std::uint32_t>(directory_offset)) + le16(0);
}

// The directory entry zip writes for a member that starts its archive, pointing member_offset into it.
std::string directory_entry(const std::string& name, const std::string& content, std::size_t member_offset) {
    // A stored one-member archive gives the entry zip writes. Its first 46 + name bytes are the
    // entry, and bytes 42 to 45, rewritten here, are its local header offset.
    const std::string archive = compressed::zip_archive({{name, content, compressed::zip_method::stored}});
    std::string entry = archive.substr(archive.find("PK\x01\x02"), 46 + name.size());
    return entry.replace(42, 4, structures::le32(static_cast<std::uint32_t>(member_offset)));
}

struct lying_directory_case {
    const char* name;
    std::function<std::string(const std::string& member)> archive_around;  // the member's bytes in, its archive out
    std::size_t member_at;
};

TEST(put_back, a_directory_said_to_lie_over_or_before_the_member_is_not_mended) {
    const fixtures::temp_dir dir;
    const std::string old_png = png(3000, 20);
    const std::string new_png = png(2000, 21);
    const std::string entry_before = directory_entry("pic.png", old_png, 0);
    // A local header is 30 fixed bytes plus the name, so the stored data starts 37 bytes into the
    // member.
    const std::size_t data_at = 30 + std::string("pic.png").size();
    // The stored member's data starts with an entry pointing at the member itself, the picture after it.
    const std::string content = directory_entry("pic.png", old_png, 0) + old_png;
    const std::string member = compressed::zip_member("pic.png", content, compressed::zip_method::stored);
    // The first archive's end record puts its directory inside the member's data, at data_at,
    // where the planted entry sits. The second puts a real entry before the member and counts the
    // member into its directory.
    const lying_directory_case cases[] = {
        {"in the member's own data",
         [&](const std::string& m) { return m + end_record(m.size() - data_at, data_at); }, 0},
        {"before the member",
         [&](const std::string& m) {
             const std::string entry = directory_entry("pic.png", content, entry_before.size());
             return entry + m + end_record(entry.size() + m.size(), 0);
         },
         entry_before.size()},
    };
    for (const lying_directory_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = c.archive_around(member) + random_text(100, 22);
        fixtures::write_file(dir / "image", image);
        // The picture sits after the planted entry, entry_before.size() = 53 bytes into the
        // content.
        const vesmar::nested_replacement r(dir / "image", {{stream_kind::zip, c.member_at, member.size(), "pic.png", {}, 0}},
                                           entry_before.size(), old_png.size(), view(new_png));
        // Neither directory is taken: the member is patched and the directory left alone.
        EXPECT_FALSE(r.directory_mended());
        const std::string patched = patched_copy(r, dir / "patched");
        const vesmar::opened_stream opened =
            vesmar::open_stream_here(stream_kind::zip, view(patched.substr(c.member_at, member.size())));
        ASSERT_EQ(opened.outcome, vesmar::stream_outcome::opened);
        std::string expected = content;
        expected.replace(entry_before.size(), old_png.size(), new_png + std::string(old_png.size() - new_png.size(), '\0'));
        EXPECT_EQ(std::string(opened.content.begin(), opened.content.end()), expected);
        // Each patch format, applied to the original image, must give the patched copy byte for
        // byte.
        for (const auto& patch : {r.bps_patch(), r.ips_patch()}) {
            const std::vector<std::uint8_t> applied = vesmar::apply_patch(patch, view(image));
            EXPECT_EQ(std::string(applied.begin(), applied.end()), patched);
        }
    }
}

TEST(put_back, end_records_repeated_after_a_member_send_the_search_through_no_more_directories) {
    // A member at 0, then zeros, then end records one after another, each saying the 64 MiB before
    // it is a directory of an archive starting at 0. The bytes are made up as they are read.
    constexpr std::uint64_t directory = (std::uint64_t{64} << 20) - 1;
    // The first record sits 100 bytes beyond one directory's length, so every claimed directory
    // lies wholly inside the image.
    constexpr std::uint64_t records_from = directory + 100;
    const auto directory_bytes_read_with = [&](std::uint64_t records) {
        const std::uint64_t length = records_from + records * 22;
        std::uint64_t read = 0;
        const vesmar::byte_reader reader = [&](std::uint64_t at, std::span<std::uint8_t> into) {
            // Only reads exactly one directory long are counted, the reads that take in a whole
            // claimed directory.
            if (into.size() == directory) {
                read += into.size();
            }
            std::fill(into.begin(), into.end(), 0);
            for (std::uint64_t byte = std::max(at, records_from); byte < at + into.size(); ++byte) {
                // record_at rounds byte down to the start of its 22-byte record: byte records_from
                // + 50 is in the record at records_from + 44.
                const std::uint64_t record_at = byte - (byte - records_from) % 22;
                // Each record's directory is the 64 MiB just before it, at offset record_at −
                // directory.
                into[byte - at] = static_cast<std::uint8_t>(end_record(directory, record_at - directory)[byte - record_at]);
            }
        };
        // No entry is found, since the directories are all zeros.
        EXPECT_FALSE(vesmar::find_directory_entry(reader, length, 0, 100));
        return read;
    };
    // Four times the records read no more whole directories, so directory reads do not grow with
    // repeated end records.
    EXPECT_EQ(directory_bytes_read_with(40), directory_bytes_read_with(10));
}

TEST(put_back, patches_turn_the_image_into_the_patched_copy) {
    const fixtures::temp_dir dir;
    const std::string old_png = png(3000, 17);
    const std::string new_png = png(2000, 18);
    const std::string readme = text(1500);
    const std::string archive = compressed::zip_archive({{"pic.png", old_png}, {"readme.txt", readme}});
    const std::string image = random_text(before_archive, 19) + archive;
    fixtures::write_file(dir / "image", image);
    const std::size_t member_room = compressed::zip_member("pic.png", old_png, compressed::zip_method::deflated).size();
    // pic.png is the archive's first member, so its member starts at before_archive.
    const vesmar::nested_replacement r(dir / "image", {{stream_kind::zip, before_archive, member_room, "pic.png", {}, 0}}, 0,
                                       old_png.size(), view(new_png));
    const std::string patched = patched_copy(r, dir / "patched");
    for (const auto& patch : {r.bps_patch(), r.ips_patch()}) {
        const std::vector<std::uint8_t> applied = vesmar::apply_patch(patch, view(image));
        EXPECT_EQ(std::string(applied.begin(), applied.end()), patched);
    }
}

}  // namespace
