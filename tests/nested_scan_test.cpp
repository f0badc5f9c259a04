/*
 * Checks scans that open compressed streams found in an image and look for finds inside them.
 * scan_of writes the image to disk and runs run_scan on the file or scan_bytes on memory, with the
 * opener it is given. It collects each record, reading its file back at once, and each stream that
 * would not open. The tests compare stream paths, inner offsets, folder names and statuses across
 * zip, gzip, zlib, xz and LZMA-alone containers. They also probe nesting depth, member-name
 * sanitising, failing and throwing openers, window growth and the reading budget.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compressed.h"
#include "nested_scan.h"
#include "fixtures.h"
#include "own_pictures.h"
#include "pictures.h"
#include "qt_picture_codec.h"
#include "scan.h"
#include "structures.h"
#include "tga_files.h"
#include "tga_writer.h"
#include "unpack.h"

namespace fs = std::filesystem;

namespace {

using vesmar::stream_kind;
using vesmar::stream_outcome;
using vesmar::stream_step;

// Views the string's bytes, valid only while the string lives and is not changed.
vesmar::bytes_view view(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Turns fixtures::random_bytes for the given seed into a string, used as filler around and inside
// streams.
std::string random_text(std::size_t n, std::uint32_t seed) {
    const std::vector<std::uint8_t> r = fixtures::random_bytes(n, seed);
    return {r.begin(), r.end()};
}

// A stream kind paired with a maker. Only the zip makers use the member name; the others ignore
// it.
struct container {
    const char* name;
    stream_kind kind;
    std::function<std::string(const std::string& content, const std::string& member)> make;
};

std::string zip_of(const std::string& content, const std::string& member, compressed::zip_method method) {
    return compressed::zip_member(member, content, method);
}

// Three zip flavours share stream_kind::zip: deflated, stored, and deflated with a data descriptor
// after the data.
const container containers[] = {
    {"zip deflated", stream_kind::zip,
     [](const std::string& c, const std::string& m) { return zip_of(c, m, compressed::zip_method::deflated); }},
    {"zip stored", stream_kind::zip,
     [](const std::string& c, const std::string& m) { return zip_of(c, m, compressed::zip_method::stored); }},
    {"zip with a data descriptor", stream_kind::zip,
     [](const std::string& c, const std::string& m) {
         return zip_of(c, m, compressed::zip_method::deflated_with_descriptor);
     }},
    {"gzip", stream_kind::gzip, [](const std::string& c, const std::string&) { return compressed::gzip(c); }},
    {"zlib", stream_kind::zlib, [](const std::string& c, const std::string&) { return compressed::zlib(c); }},
    {"xz", stream_kind::xz, [](const std::string& c, const std::string&) { return compressed::xz(c); }},
    {"lzma", stream_kind::lzma, [](const std::string& c, const std::string&) { return compressed::lzma_alone(c); }},
};

// Looks a container up by its display name and throws invalid_argument for a name not in the
// table.
const container& container_named(std::string_view name) {
    for (const container& c : containers) {
        if (c.name == name) {
            return c;
        }
    }
    throw std::invalid_argument(std::string(name));
}

// Adapts open_stream_here into an opener that opens every stream kind in the normal way.
vesmar::opened_stream open_here(stream_kind kind, vesmar::bytes_view bytes) {
    return vesmar::open_stream_here(kind, bytes);
}

struct scanned {
    std::vector<vesmar::resource_record> records;  // paths relative to the folder of finds
    std::vector<std::string> files;                // each record's file, read back
    std::vector<std::pair<vesmar::stream_path, stream_outcome>> unopened;
};

// A scan of image, on disk or held in memory, its finds into dir / "finds".
scanned scan_of(const fs::path& dir, const std::string& image, const vesmar::stream_opener& opener,
                bool in_memory = false, bool extract = true) {
    fixtures::write_file(dir / "image.bin", image);
    scanned result;
    vesmar::scan_events events;
    const fs::path folder = dir / "finds";
    // Reads each file as soon as its record arrives, before later work could touch it. It then
    // makes the path relative to the folder and clears the image, so records from scans in two
    // temporary folders can compare equal.
    events.record = [&](vesmar::resource_record r) {
        // A record without a path gets an empty string, which keeps files aligned index for index
        // with records.
        result.files.push_back(r.path.empty() ? std::string() : fixtures::read_file(r.path));
        r.path = r.path.empty() ? std::string() : fs::path(r.path).lexically_relative(folder).string();
        r.image.clear();
        result.records.push_back(r);
    };
    events.stream_unopened = [&](const vesmar::stream_path& p, stream_outcome o) { result.unopened.push_back({p, o}); };
    vesmar::scan_options options;
    options.extract = extract;
    // Without extraction, the folder is left empty.
    options.extract_dir = extract ? folder : fs::path();
    options.open_stream = opener;
    // The same image goes through scan_bytes from memory or run_scan from its file; several tests
    // run both and expect the same records.
    if (in_memory) {
        vesmar::scan_bytes(view(image), vesmar::qt_picture_to_png, events, options);
    } else {
        vesmar::run_scan(dir / "image.bin", vesmar::qt_picture_to_png, events, options);
    }
    return result;
}

std::vector<vesmar::resource_record> nested_of(const scanned& s) {
    std::vector<vesmar::resource_record> nested;
    for (const vesmar::resource_record& r : s.records) {
        if (r.nested()) {
            nested.push_back(r);
        }
    }
    return nested;
}

// The file a find of these bytes becomes: a picture as the codec writes it, a sound as it is.
std::string file_of_find(const std::string& find, bool picture) {
    if (!picture) {
        return find;
    }
    const vesmar::picture_outcome outcome = vesmar::qt_picture_to_png(view(find));
    const vesmar::bytes_view png = outcome.png_bytes(view(find));
    return {png.begin(), png.end()};
}

struct payload {
    const char* name;
    std::string bytes;
    std::string ext;
    std::string file_name;  // of a find at offset 37
};

// Every picture is written as a PNG, so the JPEG's file is also img_37.png. The WAV keeps its
// bytes and its extension.
std::vector<payload> payloads() {
    const QImage picture = pictures::sample();
    return {
        {"png", pictures::encode(picture, "PNG"), "png", "img_37.png"},
        {"jpeg", pictures::encode(picture, "JPEG"), "jpg", "img_37.png"},
        {"wav", structures::wav(3000), "wav", "sound_37.wav"},
    };
}

TEST(nested_scan, a_find_inside_each_kind_of_stream_is_found_in_its_stream_and_written_into_its_folder) {
    for (const payload& p : payloads()) {
        for (const container& c : containers) {
            SCOPED_TRACE(std::string(p.name) + " in " + c.name);
            // The 37 filler bytes before the payload put it at inner offset 37, and the 1000 bytes
            // before the stream put the stream at 1000.
            const std::string content = random_text(37, 1) + p.bytes + random_text(20, 2);
            const std::string stream = c.make(content, "art/a.bin");
            const std::string image = random_text(1000, 3) + stream + random_text(500, 4);
            // A stream's folder is its kind and offset, such as gzip_1000. A zip member adds its
            // name below that, as in zip_1000/art/a.bin.
            const std::string folder = std::string(vesmar::stream_kind_name(c.kind)) + "_1000" +
                                       (c.kind == stream_kind::zip ? "/art/a.bin" : "");
            for (const bool in_memory : {false, true}) {
                SCOPED_TRACE(in_memory ? "held in memory" : "on disk");
                fixtures::temp_dir dir;
                const scanned s = scan_of(dir.path(), image, open_here, in_memory);
                const std::vector<vesmar::resource_record> nested = nested_of(s);
                // A stored member holds the payload uncompressed in the image. It is therefore
                // found at 1000 plus its place in the member, not as a nested find.
                if (c.name == std::string_view("zip stored")) {
                    // Its bytes are the image's own, and so is its find: listed once, there.
                    EXPECT_TRUE(nested.empty());
                    EXPECT_TRUE(std::any_of(s.records.begin(), s.records.end(), [&](const vesmar::resource_record& r) {
                        return r.offset == 1000 + stream.find(p.bytes) && r.status == vesmar::status_valid;
                    }));
                    continue;
                }
                ASSERT_EQ(nested.size(), 1u);
                const vesmar::resource_record& r = nested.front();
                const stream_step step{c.kind, 1000, stream.size(), c.kind == stream_kind::zip ? "art/a.bin" : "", {}, 0};
                EXPECT_EQ(r.streams, vesmar::stream_path{step});
                EXPECT_EQ(r.offset, 1000u);
                EXPECT_EQ(r.inner_offset, 37u);
                EXPECT_EQ(r.size, p.bytes.size());
                EXPECT_EQ(r.ext, p.ext);
                EXPECT_EQ(r.status, vesmar::status_valid);
                EXPECT_EQ(r.image_size, image.size());
                EXPECT_EQ(r.path, folder + "/" + p.file_name);
                // Indexing files by id relies on ids counting from 0 in record order, which the
                // ordering test checks.
                EXPECT_EQ(s.files[r.id], file_of_find(p.bytes, r.type == "image"));
                EXPECT_TRUE(s.unopened.empty());
            }
        }
    }
}

// A TGA has no magic: a zip member is one only when its name says so, and its header and
// structure agree. It is then a find at the member's start, deflated or stored, to its footer.
TEST(nested_scan, a_zip_member_named_as_a_tga_is_a_tga_find_at_its_start) {
    vesmar::tga_layout layout;
    layout.alpha = true;
    layout.rle = true;
    // Written with RLE and alpha, then given a footer; a valid find must run to the footer's end.
    const std::vector<std::uint8_t> written = vesmar::write_tga(own_pictures::sample(20, 10, true), layout);
    const std::string tga = std::string(written.begin(), written.end()) + tga_files::footer();
    const struct {
        const char* name;
        std::string member;
        std::string content;
        compressed::zip_method method;
        bool found;
        std::string_view status;
        vesmar::raw_reason why_raw;
    } cases[] = {
        {"deflated, named in capitals", "art/LOGO.TGA", tga, compressed::zip_method::deflated, true, vesmar::status_valid, {}},
        {"stored", "art/logo.tga", tga, compressed::zip_method::stored, true, vesmar::status_valid, {}},
        {"named as something else", "art/logo.bin", tga, compressed::zip_method::deflated, false, {}, {}},
        {"named as a TGA but holding text", "art/notes.tga", "These are not the pixels you are looking for.",
         compressed::zip_method::deflated, false, {}, {}},
        {"its pixels cut off", "art/logo.tga", tga.substr(0, written.size() - 5), compressed::zip_method::deflated, true,
         vesmar::status_raw, vesmar::raw_reason::cut_off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::temp_dir dir;
        const std::string image = random_text(300, 5) + zip_of(c.content, c.member, c.method) + random_text(200, 6);
        const scanned s = scan_of(dir.path(), image, open_here);
        std::vector<vesmar::resource_record> tgas;
        // Only records with the tga extension are kept, and each case's outcome is judged on those
        // alone.
        for (const vesmar::resource_record& r : s.records) {
            if (r.ext == "tga") {
                tgas.push_back(r);
            }
        }
        if (!c.found) {
            EXPECT_TRUE(tgas.empty());
            continue;
        }
        ASSERT_EQ(tgas.size(), 1u);
        const vesmar::resource_record& r = tgas.front();
        ASSERT_TRUE(r.nested());
        EXPECT_EQ(r.streams.back().member, c.member);
        EXPECT_EQ(r.inner_offset, 0u);
        EXPECT_EQ(r.status, c.status);
        if (c.status == vesmar::status_valid) {
            EXPECT_EQ(r.size, tga.size()) << "the find ends with its footer";
            EXPECT_EQ(r.width, 20u);
            EXPECT_EQ(r.height, 10u);
            EXPECT_EQ(fs::path(r.path).extension(), ".png");
        } else {
            // A cut-off TGA is still listed, as raw, with the reason it could not be decoded.
            EXPECT_EQ(r.why_raw, c.why_raw);
        }
    }
}

TEST(nested_scan, magics_among_a_named_tgas_pixels_are_no_finds_of_their_own) {
    tga_files::header_fields h;
    h.image_type = 2;
    h.pixel_bits = 24;
    h.width = 6;
    h.height = 2;
    // A 6x2 24-bit image needs 6 × 2 × 3 = 36 pixel bytes, and 4 + 2 + 4 + 4 + 3 + 19 = 36. Every
    // magic therefore lies inside the pixels.
    const std::string pixels = std::string("\xFF\xD8\xFF\xE0", 4) + "BM" + "RIFF" + "GIF8" + "ID3" + random_text(19, 7);
    const std::string tga = tga_files::header(h) + pixels;
    fixtures::temp_dir dir;
    const std::string image = random_text(300, 8) + zip_of(tga, "art/sprite.tga", compressed::zip_method::deflated);
    const std::vector<vesmar::resource_record> nested = nested_of(scan_of(dir.path(), image, open_here));
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested.front().ext, "tga");
    // The TGA must be the single nested find, spanning its header and pixels.
    EXPECT_EQ(nested.front().size, tga.size());
}

TEST(nested_scan, finds_inside_streams_come_after_the_images_own_which_stay_as_they_were) {
    const QImage picture = pictures::sample();
    const std::string png = pictures::encode(picture, "PNG");
    // The image holds finds of its own plus two streams, a gzip around a WAV and an xz around a
    // PNG and more. The opener should only add records, never change the image's own.
    const std::string image = "RIFF" + random_text(300, 5) + compressed::gzip(structures::wav(2000)) + png +
                              compressed::xz(png + "ID3" + random_text(100, 6)) + pictures::gif();
    fixtures::temp_dir without_dir, with_dir;
    // Scanning with an empty opener gives the baseline, in which no stream is opened.
    const scanned without = scan_of(without_dir.path(), image, {});
    const scanned with = scan_of(with_dir.path(), image, open_here);
    ASSERT_EQ(nested_of(without).size(), 0u);
    // With the opener there are three more records. The extra ones must all be nested and come
    // after the image's own, and the image's own must equal the baseline's record for record and
    // file for file.
    ASSERT_EQ(with.records.size(), without.records.size() + 3);
    for (std::size_t i = 0; i < with.records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(with.records[i].id, i);
        if (i < without.records.size()) {
            EXPECT_EQ(with.records[i], without.records[i]);
            EXPECT_EQ(with.files[i], without.files[i]);
        } else {
            EXPECT_TRUE(with.records[i].nested());
        }
    }
    // Nothing but the image's own finds, and no folder for a stream, without an opener.
    for (const fs::path& file : fixtures::files_of_finds(without_dir / "finds")) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
}

TEST(nested_scan, without_extraction_finds_inside_streams_are_described_where_they_lie) {
    const std::string content = random_text(10, 7) + structures::wav(500);
    const std::string image = random_text(64, 8) + compressed::zlib(content);
    fixtures::temp_dir dir;
    // With extraction off, records still carry the stream path and inner offset, but no path, no
    // status and no folder on disk.
    const scanned s = scan_of(dir.path(), image, open_here, false, false);
    const std::vector<vesmar::resource_record> nested = nested_of(s);
    ASSERT_EQ(nested.size(), 1u);
    // The zlib stream runs from 64 to the image's end, so its length is image.size() - 64.
    EXPECT_EQ(nested[0].streams, (vesmar::stream_path{{stream_kind::zlib, 64, image.size() - 64, "", {}, 0}}));
    EXPECT_EQ(nested[0].inner_offset, 10u);
    // 544 is the length of structures::wav(500), the whole sound, found 10 bytes into the content.
    EXPECT_EQ(nested[0].size, 544u);
    EXPECT_TRUE(nested[0].path.empty());
    EXPECT_TRUE(nested[0].status.empty());
    EXPECT_FALSE(fs::exists(dir / "finds"));
}

TEST(nested_scan, a_zip_members_name_leads_nowhere_outside_its_streams_folder) {
    const std::string wav = structures::wav(500);
    const struct {
        const char* member;
        const char* folder;
    } cases[] = {
        {"../../outside/x.wav", "zip_0/outside/x.wav"},
        {"/etc/passwd", "zip_0/etc/passwd"},
        {"..", "zip_0/member"},
        {"a\\..\\..\\b", "zip_0/a_.._.._b"},
    };
    // Each member name is turned into steps under zip_0. Steps of .. and a leading slash are
    // dropped, and a lone .. becomes member. Backslashes become underscores, so that name stays
    // one step.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        fixtures::temp_dir dir;
        const scanned s = scan_of(dir.path(), compressed::zip_member(c.member, wav, compressed::zip_method::deflated),
                                  open_here);
        const std::vector<vesmar::resource_record> nested = nested_of(s);
        ASSERT_EQ(nested.size(), 1u);
        EXPECT_EQ(nested[0].streams.front().member, c.member);
        EXPECT_EQ(nested[0].path, std::string(c.folder) + "/sound_0.wav");
        std::vector<fs::path> beside_the_finds;
        // Whatever the name, nothing may appear beside the finds folder and the image.
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            beside_the_finds.push_back(entry.path().filename());
        }
        std::sort(beside_the_finds.begin(), beside_the_finds.end());
        EXPECT_EQ(beside_the_finds, (std::vector<fs::path>{"finds", "image.bin"}));
    }
}

TEST(nested_scan, members_with_names_longer_than_a_path_may_be_keep_their_last_steps) {
    // A member in a member, each named by 40 steps of 99 bytes: twice what a path may hold.
    const std::string step(99, 's');
    std::string name = step;
    for (int i = 1; i < 40; ++i) {
        name += "/" + step;
    }
    const std::string inner = compressed::zip_member(name, structures::wav(500), compressed::zip_method::deflated);
    fixtures::temp_dir dir;
    const std::vector<vesmar::resource_record> nested =
        nested_of(scan_of(dir.path(), compressed::zip_member(name, inner, compressed::zip_method::deflated), open_here));
    ASSERT_EQ(nested.size(), 1u);
    // Each member keeps only its last two steps. The inner zip sits at offset 0 of the outer
    // member's content, hence a second zip_0.
    EXPECT_EQ(nested[0].path, "zip_0/" + step + "/" + step + "/zip_0/" + step + "/" + step + "/sound_0.wav");
}

TEST(nested_scan, a_stream_inside_a_stream_gives_its_finds_the_whole_chain) {
    const std::string wav = structures::wav(800);
    const std::string gzip = compressed::gzip(random_text(5, 9) + wav);
    for (const char* zip : {"zip stored", "zip deflated"}) {
        SCOPED_TRACE(zip);
        // The gzip lies 40 bytes into the member's content, and the WAV lies 5 bytes into the
        // gzip's content.
        const std::string member_content = random_text(40, 10) + gzip + random_text(9, 11);
        const std::string member = container_named(zip).make(member_content, "inner.gz");
        const std::string image = random_text(200, 12) + member;
        fixtures::temp_dir dir;
        const scanned s = scan_of(dir.path(), image, open_here);
        // A stored member's gzip lies in the image's own bytes too, but inside the member: it is
        // opened once, as the member's.
        const std::vector<vesmar::resource_record> nested = nested_of(s);
        ASSERT_EQ(nested.size(), 1u);
        const vesmar::stream_path chain{{stream_kind::zip, 200, member.size(), "inner.gz", {}, 0},
                                        {stream_kind::gzip, 40, gzip.size(), "", {}, 0}};
        // The chain lists the zip at 200 in the image, then the gzip at 40 in the member, and the
        // folders nest in the same order.
        EXPECT_EQ(nested[0].streams, chain);
        // offset stays the outermost stream's place in the image, whatever the depth.
        EXPECT_EQ(nested[0].offset, 200u);
        EXPECT_EQ(nested[0].inner_offset, 5u);
        EXPECT_EQ(nested[0].path, "zip_200/inner.gz/gzip_40/sound_5.wav");
        EXPECT_EQ(s.files[nested[0].id], wav);
    }
}

TEST(nested_scan, streams_are_opened_three_deep_and_no_deeper) {
    const std::string wav = structures::wav(600);
    for (std::size_t depth = 1; depth <= 4; ++depth) {
        SCOPED_TRACE(depth);
        std::string stream = wav;
        for (std::size_t i = 0; i < depth; ++i) {
            // Each pass wraps the previous result, so depth counts the zlib layers around the WAV.
            stream = compressed::zlib(stream);
        }
        fixtures::temp_dir dir;
        const std::vector<vesmar::resource_record> nested = nested_of(scan_of(dir.path(), stream, open_here));
        // Beyond stream_depth_limit, nothing inside is reported at all, not even a shorter chain.
        if (depth > vesmar::stream_depth_limit) {
            EXPECT_TRUE(nested.empty());
            continue;
        }
        ASSERT_EQ(nested.size(), 1u);
        EXPECT_EQ(nested[0].streams.size(), depth);
        // One zlib_0 folder per level, since each stream starts at offset 0 of its parent.
        EXPECT_EQ(nested[0].path, [&] {
            std::string path;
            for (std::size_t i = 0; i < depth; ++i) {
                path += "zlib_0/";
            }
            return path + "sound_0.wav";
        }());
    }
}

TEST(nested_scan, an_image_named_as_another_images_stream_folder_keeps_its_finds_apart) {
    const std::string first_sound = structures::wav(500);
    const std::string second_sound = structures::wav(700);
    const struct {
        const char* second_image;  // named as a folder the first image's streams take
        std::string first;
        std::string second;  // whose find lands where the first image's does, in a shared folder
    } cases[] = {
        {"zip_0", compressed::zip_member("zlib_5", first_sound, compressed::zip_method::deflated),
         "12345" + compressed::zlib(second_sound)},
        {"lzma_0", compressed::lzma_alone(compressed::zip_member("zlib_0", first_sound, compressed::zip_method::stored)),
         compressed::zip_member("zlib_0", compressed::zlib(second_sound), compressed::zip_method::stored)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second_image);
        fixtures::temp_dir dir;
        // The events are shared across both scans. Each nested file is read as its record arrives,
        // so it can be checked afterwards that the second scan did not write over it.
        std::vector<std::pair<fs::path, std::string>> written;  // each nested find's file, as its record came
        vesmar::scan_events events;
        events.record = [&](vesmar::resource_record r) {
            if (r.nested()) {
                written.emplace_back(r.path, fixtures::read_file(r.path));
            }
        };
        vesmar::scan_options options;
        options.extract_dir = dir / "finds";
        options.open_stream = open_here;
        // Both images are scanned into one finds folder. The second is named like a folder that
        // the first image's streams take.
        for (const auto& [name, image] : {std::pair{"first.bin", c.first}, std::pair{c.second_image, c.second}}) {
            fixtures::write_file(dir / name, image);
            vesmar::run_scan(dir / name, vesmar::qt_picture_to_png, events, options);
        }
        ASSERT_EQ(written.size(), 2u);
        // The two finds must get different paths, and each file must still hold the bytes read
        // when its record came.
        EXPECT_NE(written[0].first, written[1].first);
        for (const auto& [path, bytes] : written) {
            EXPECT_TRUE(fixtures::read_file(path) == bytes) << path << " was written over";
        }
    }
}

TEST(nested_scan, a_stream_that_fails_to_open_costs_only_its_own_finds) {
    const std::string wav = structures::wav(700);
    const std::string gzip = compressed::gzip(wav), xz = compressed::xz(wav), zlib = compressed::zlib(wav);
    const std::string image = "RIFF" + fixtures::plain_filler(100) + gzip + xz + zlib + fixtures::plain_filler(100);
    // The 4 bytes of RIFF and 100 filler bytes put the gzip at 104; the xz and zlib streams follow
    // directly after it.
    const std::uint64_t gzip_at = 104, xz_at = gzip_at + gzip.size(), zlib_at = xz_at + xz.size();
    // Builds an opener that opens every kind normally except fails. That kind gets the given
    // outcome, or a thrown runtime_error for helper_lost.
    const auto failing = [](stream_kind fails, stream_outcome outcome) -> vesmar::stream_opener {
        return [=](stream_kind kind, vesmar::bytes_view bytes) {
            if (kind != fails) {
                return vesmar::open_stream_here(kind, bytes);
            }
            if (outcome == stream_outcome::helper_lost) {
                throw std::runtime_error("the helper went away");
            }
            vesmar::opened_stream failed;
            failed.outcome = outcome;
            return failed;
        };
    };
    const struct {
        stream_kind fails;
        stream_outcome outcome;
        std::uint64_t failed_at;
        // heard is the outcome that stream_unopened must report, or nullopt when nothing may be
        // reported.
        std::optional<stream_outcome> heard;
    } cases[] = {
        {stream_kind::gzip, stream_outcome::damaged, gzip_at, stream_outcome::damaged},
        {stream_kind::xz, stream_outcome::too_large, xz_at, stream_outcome::too_large},
        {stream_kind::xz, stream_outcome::over_budget, xz_at, stream_outcome::over_budget},
        {stream_kind::gzip, stream_outcome::helper_lost, gzip_at, stream_outcome::helper_lost},
        {stream_kind::zlib, stream_outcome::truncated, zlib_at, stream_outcome::damaged},
        {stream_kind::xz, stream_outcome::not_a_stream, xz_at, std::nullopt},
    };
    // A truncated zlib is reported as damaged. not_a_stream counts as no failure and is not
    // reported.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(vesmar::stream_kind_name(c.fails)) + " fails with " +
                     std::to_string(static_cast<int>(c.outcome)));
        fixtures::temp_dir dir;
        const scanned s = scan_of(dir.path(), image, failing(c.fails, c.outcome));
        std::vector<std::uint64_t> opened_at;
        for (const vesmar::resource_record& r : nested_of(s)) {
            opened_at.push_back(r.offset);
            EXPECT_EQ(s.files[r.id], wav);
        }
        std::vector<std::uint64_t> expected{gzip_at, xz_at, zlib_at};
        std::erase(expected, c.failed_at);
        // Only the failing stream's find is lost; the other two still give their WAV, in image
        // order.
        EXPECT_EQ(opened_at, expected);
        EXPECT_EQ(s.records.front().ext, "wav");  // the image's own find
        if (c.heard) {
            ASSERT_EQ(s.unopened.size(), 1u);
            EXPECT_EQ(s.unopened[0].first.front().offset, c.failed_at);
            EXPECT_EQ(s.unopened[0].second, *c.heard);
        } else {
            EXPECT_TRUE(s.unopened.empty());
        }
    }
}

TEST(nested_scan, an_opener_that_cannot_work_at_all_ends_the_scan) {
    const vesmar::stream_opener unavailable = [](stream_kind, vesmar::bytes_view) -> vesmar::opened_stream {
        // The opener throws codec_unavailable, which must not be absorbed as one stream's failure
        // but must leave the scan.
        throw vesmar::codec_unavailable("no helper starts");
    };
    fixtures::temp_dir dir;
    EXPECT_THROW(scan_of(dir.path(), compressed::gzip(structures::wav(100)), unavailable), vesmar::codec_unavailable);
}

TEST(nested_scan, a_stream_longer_than_its_window_is_read_again_in_a_window_twice_as_long) {
    // The first window, twice as long, and so on, then what is left of the image from the stream on.
    const std::string image = fixtures::plain_filler(100) + compressed::zlib(random_text(3 << 20, 16));
    std::vector<std::size_t> windows;
    bool opened = false;  // what follows opens the streams the content may hold by chance
    // Window sizes are recorded only until the first successful opening, since the decompressed
    // content may hold streams by chance.
    const vesmar::stream_opener opener = [&](stream_kind kind, vesmar::bytes_view bytes) {
        vesmar::opened_stream s = vesmar::open_stream_here(kind, bytes);
        if (!opened) {
            windows.push_back(bytes.size());
            opened = s.outcome == stream_outcome::opened;
        }
        return s;
    };
    fixtures::temp_dir dir;
    const scanned s = scan_of(dir.path(), image, opener, false, false);
    ASSERT_FALSE(windows.empty());
    std::vector<std::size_t> expected;
    // The window starts at first_stream_window and doubles while it is shorter than the bytes from
    // the stream to the end. The last read is that whole rest, image.size() - 100.
    for (std::size_t window = vesmar::first_stream_window; window < image.size() - 100; window *= 2) {
        expected.push_back(window);
    }
    expected.push_back(image.size() - 100);
    EXPECT_EQ(windows, expected);
    EXPECT_TRUE(s.unopened.empty());
}

TEST(nested_scan, headers_that_run_on_forever_read_the_image_a_few_times_at_most) {
    // Gzip headers anyone may repeat, each a stream that never ends within the image.
    std::string image;
    for (int i = 0; i < 64; ++i) {
        // Each round is 4 gzip header bytes followed by 16 KiB of filler, 64 times over.
        image += std::string("\x1F\x8B\x08\x00", 4) + fixtures::plain_filler(16 << 10);
    }
    std::uint64_t read_beyond_first_windows = 0;
    // Always answers truncated, as if the stream's end lay past the window, and adds up every byte
    // handed over beyond a first window.
    const vesmar::stream_opener never_ends = [&](stream_kind, vesmar::bytes_view bytes) {
        if (bytes.size() > vesmar::first_stream_window) {
            read_beyond_first_windows += bytes.size();
        }
        vesmar::opened_stream s;
        s.outcome = stream_outcome::truncated;
        return s;
    };
    fixtures::temp_dir dir;
    const scanned s = scan_of(dir.path(), image, never_ends, false, false);
    // Each would read the rest of the image in ever longer windows, 64 times over, without a budget.
    EXPECT_LE(read_beyond_first_windows, 4 * image.size());
    // Each of the 64 headers is still reported once as a stream that did not open.
    EXPECT_EQ(s.unopened.size(), 64u);
}

}  // namespace

namespace {

// A PNG whose pixels' zlib stream is split over two IDAT chunks, as encoders write large pictures.
std::string png_with_split_pixels() {
    const std::string png = pictures::encode(pictures::sample(64, 64), "PNG");
    // Finds the first IDAT chunk; its 4-byte big-endian length comes just before the type.
    const std::size_t at = png.find("IDAT") - 4;
    const std::uint32_t length = static_cast<std::uint8_t>(png[at]) << 24 | static_cast<std::uint8_t>(png[at + 1]) << 16 |
                                 static_cast<std::uint8_t>(png[at + 2]) << 8 | static_cast<std::uint8_t>(png[at + 3]);
    // The data starts 8 bytes after the length field, past the length and the type.
    const std::string pixels = png.substr(at + 8, length);
    // A chunk is its length, its type, the data and a CRC over type and data.
    const auto chunk = [](const std::string& data) {
        return structures::be32(static_cast<std::uint32_t>(data.size())) + "IDAT" + data +
               structures::be32(compressed::crc("IDAT" + data));
    };
    // The old chunk spans 12 + length bytes (length, type, data and CRC), and two chunks holding
    // the halves replace it.
    return png.substr(0, at) + chunk(pixels.substr(0, length / 2)) + chunk(pixels.substr(length / 2)) +
           png.substr(at + 12 + length);
}

TEST(nested_scan, a_pngs_own_pixels_are_no_stream_of_their_own) {
    for (const bool in_memory : {false, true}) {
        SCOPED_TRACE(in_memory ? "in memory" : "on disk");
        const std::string png = png_with_split_pixels();
        // Inside a stream too: the gzip's content holds the same picture.
        const std::string image = random_text(100, 3) + png + random_text(100, 4) + compressed::gzip(png);
        fixtures::temp_dir dir;
        const scanned s = scan_of(dir.path(), image, open_here, in_memory);
        // The IDAT chunks hold zlib data, yet none of it may be opened as a stream or reported as
        // unopened.
        EXPECT_TRUE(s.unopened.empty());
        const std::vector<vesmar::resource_record> nested = nested_of(s);
        // The single nested find is the PNG inside the gzip; the loose one belongs to the image
        // itself.
        ASSERT_EQ(nested.size(), 1u);
        EXPECT_EQ(nested[0].streams.size(), 1u);
        EXPECT_EQ(nested[0].ext, "png");
        EXPECT_EQ(nested[0].status, vesmar::status_valid);
    }
}

}  // namespace
