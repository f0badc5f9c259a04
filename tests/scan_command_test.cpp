// vesmar-scan as a script meets it: JSON Lines, several images per call, exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "compressed.h"
#include "fixtures.h"
#include "hostile.h"
#include "own_pictures.h"
#include "pictures.h"
#include "structures.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;

namespace {

// The scanner's standard output and standard error as text, and its exit code.
struct run_result {
    std::string out;
    std::string err;
    int status = -1;
};

// Wraps the text in single quotes and turns each quote inside it into '\'', which closes the
// quoting, adds an escaped quote and reopens it. For example, it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs vesmar-scan in dir with args (already quoted for the shell).
run_result scan(const fixtures::temp_dir& dir, const std::string& args) {
    // VESMAR_SCAN_PATH goes into the command unquoted. The output is sent to two dot files in dir,
    // which are read and then deleted, so they are gone before the next run or any check of the
    // folder.
    const std::string command = "cd " + shell_quoted(dir.path().string()) + " && " + VESMAR_SCAN_PATH + " " + args +
                                " >.stdout 2>.stderr";
    const int status = std::system(command.c_str());
    run_result r{fixtures::read_file(dir / ".stdout"), fixtures::read_file(dir / ".stderr"), WEXITSTATUS(status)};
    fs::remove(dir / ".stdout");
    fs::remove(dir / ".stderr");
    return r;
}

// Splits the text on line feeds. Text that does not end in a line feed fails the check, and empty
// text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the output ends in the middle of a line";
    return lines;
}

// Splits on tabs and always returns at least one field: "a\tb" gives {"a", "b"}, and "" gives
// {""}.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = line.find('\t', start)) != std::string::npos; start = end + 1) {
        fields.push_back(line.substr(start, end - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// Flags text that does not parse or is not an object. Even then it returns an object, which is
// empty in those cases.
QJsonObject parsed(const std::string& line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << line;
    EXPECT_TRUE(document.isObject()) << line;
    return document.object();
}

std::string text_of(const QJsonObject& object, const char* key) { return object.value(key).toString().toStdString(); }

// JSON numbers arrive as doubles. They are cast to long long and turned into text so they compare
// directly with the tab-separated fields, 10.0 becoming "10".
std::string number_of(const QJsonObject& object, const char* key) {
    return std::to_string(static_cast<long long>(object.value(key).toDouble()));
}

// Pictures that decode, one that does not, a sound and some text.
std::string sample_image() {
    const QImage picture = pictures::sample();
    return plain_filler(5) + pictures::encode(picture, "PNG") + "RIFF" + plain_filler(9) +
           pictures::encode(picture, "BMP") + "BM not a bitmap\x01" + pictures::gif();
}

TEST(scanner_command, json_lines_hold_exactly_what_the_tab_separated_lines_hold) {
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", sample_image());
    const std::vector<std::string> tsv = lines_of(scan(dir, "image.bin").out);
    const run_result json = scan(dir, "--json image.bin");
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> objects = lines_of(json.out);
    ASSERT_GE(tsv.size(), 4u);
    // The JSON output has one more line than the tab-separated output: the summary, which comes
    // last.
    ASSERT_EQ(objects.size(), tsv.size() + 1);

    bool saw_decoded = false, saw_raw = false;
    for (std::size_t i = 0; i < tsv.size(); ++i) {
        SCOPED_TRACE(tsv[i]);
        const std::vector<std::string> f = fields_of(tsv[i]);
        const QJsonObject o = parsed(objects[i]);
        // Each tab-separated line has seven fields: id, type, extension, offset, size, status and
        // path.
        ASSERT_EQ(f.size(), 7u);
        EXPECT_EQ(text_of(o, "image"), "image.bin");
        EXPECT_EQ(number_of(o, "id"), f[0]);
        EXPECT_EQ(text_of(o, "type"), f[1]);
        EXPECT_EQ(text_of(o, "ext"), f[2]);
        EXPECT_EQ(number_of(o, "offset"), f[3]);
        EXPECT_EQ(number_of(o, "size"), f[4]);
        EXPECT_EQ(text_of(o, "status"), f[5]);
        EXPECT_EQ(text_of(o, "path"), f[6]);
        // A find counts as decoded exactly when it was stored as a PNG. The test needs at least
        // one decoded find and one left raw.
        const bool stored_as_png = f[6].ends_with(".png");
        EXPECT_EQ(o.value("decoded").toBool(), stored_as_png);
        EXPECT_TRUE(o.value("decoded").isBool());
        saw_decoded |= stored_as_png;
        saw_raw |= f[6].find("raw_") != std::string::npos;
    }
    EXPECT_TRUE(saw_decoded && saw_raw);

    // The summary counts one image given, one scanned and none failed, and as many finds as there
    // were tab-separated lines.
    const QJsonObject summary = parsed(objects.back());
    EXPECT_EQ(text_of(summary, "type"), "summary");
    EXPECT_EQ(number_of(summary, "images"), "1");
    EXPECT_EQ(number_of(summary, "scanned"), "1");
    EXPECT_EQ(number_of(summary, "failed"), "0");
    EXPECT_EQ(number_of(summary, "finds"), std::to_string(tsv.size()));
    EXPECT_TRUE(summary.value("seconds").isDouble());

    // Without extraction the line count stays the same. On the first find status, decoded and path
    // are present but null.
    const std::vector<std::string> carved = lines_of(scan(dir, "--json --no-extract image.bin").out);
    ASSERT_EQ(carved.size(), objects.size());
    for (const char* key : {"status", "decoded", "path"}) {
        EXPECT_TRUE(parsed(carved[0]).value(key).isNull()) << key;
    }
}

TEST(scanner_command, a_find_inside_streams_names_them_after_its_usual_fields_unless_streams_are_not_opened) {
    const std::string wav = structures::wav(300);
    const std::string gzip = compressed::gzip(plain_filler(7) + wav);
    const std::string zip = compressed::zip_member("dir/x.gz", compressed::gzip(plain_filler(3) + wav),
                                                   compressed::zip_method::deflated);
    const std::string image = plain_filler(10) + gzip + zip;
    // The zip follows the gzip directly, so it starts at 10 + gzip.size().
    const std::string zip_at = std::to_string(10 + gzip.size());
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", image);

    const run_result tsv = scan(dir, "image.bin");
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    const std::vector<std::string> lines = lines_of(tsv.out);
    ASSERT_EQ(lines.size(), 2u);
    // A find inside streams gets two extra fields: its offset inside the innermost stream, then
    // each container from outermost to innermost as "gzip:offset" or "zip:offset:member". The
    // offset field gives the outermost container's place in the image, and the path nests one
    // folder per container.
    EXPECT_EQ(fields_of(lines[0]), (std::vector<std::string>{"0", "audio", "wav", "10", "344", vesmar::status_valid.data(),
                                                             "Full_Extraction/gzip_10/sound_7.wav", "7", "gzip:10"}));
    EXPECT_EQ(fields_of(lines[1]),
              (std::vector<std::string>{"1", "audio", "wav", zip_at, "344", vesmar::status_valid.data(),
                                        "Full_Extraction/zip_" + zip_at + "/dir/x.gz/gzip_0/sound_3.wav", "3",
                                        "zip:" + zip_at + ":dir/x.gz", "gzip:0"}));
    // The sound written out from the zip's gzip must be exactly the bytes that went in.
    EXPECT_EQ(fixtures::read_file(dir / "Full_Extraction" / ("zip_" + zip_at) / "dir/x.gz/gzip_0/sound_3.wav"), wav);

    const std::vector<std::string> objects = lines_of(scan(dir, "--json --no-extract image.bin").out);
    ASSERT_EQ(objects.size(), 3u);
    // "container" is the innermost container and "containers" the whole chain, outermost first, so
    // the last link equals "container". A gzip has no member, so its member is null.
    const QJsonObject nested = parsed(objects[1]);
    EXPECT_EQ(number_of(nested, "inner_offset"), "3");
    const QJsonObject container = nested.value("container").toObject();
    EXPECT_EQ(text_of(container, "kind"), "gzip");
    EXPECT_EQ(number_of(container, "offset"), "0");
    EXPECT_TRUE(container.value("member").isNull());
    const QJsonArray chain = nested.value("containers").toArray();
    ASSERT_EQ(chain.size(), 2);
    EXPECT_EQ(text_of(chain[0].toObject(), "kind"), "zip");
    EXPECT_EQ(number_of(chain[0].toObject(), "offset"), zip_at);
    EXPECT_EQ(number_of(chain[0].toObject(), "length"), std::to_string(zip.size()));
    EXPECT_EQ(text_of(chain[0].toObject(), "member"), "dir/x.gz");
    EXPECT_EQ(chain[1].toObject(), container);
    // The first find lies in one gzip only, so its chain has a single link.
    EXPECT_EQ(parsed(objects[0]).value("containers").toArray().size(), 1);

    // With streams left unopened, both sounds stay hidden inside compressed data and nothing is
    // listed.
    EXPECT_EQ(scan(dir, "--no-streams --no-extract image.bin").out, "");
}

TEST(scanner_command, json_says_each_pictures_size_or_why_it_stayed_raw) {
    // A PNG, a BMP, a WebP and a GdkPixdata that decode, a PNG claiming too many pixels, a sound, and
    // a PNG the image cuts off.
    const std::string png = pictures::encode(pictures::sample(48, 32), "PNG");
    const std::string bmp = pictures::encode(pictures::sample(20, 10), "BMP");
    const std::string webp = own_pictures::webp_lossy(own_pictures::sample(30, 20, false));
    const std::string gdkp = own_pictures::gdkp_raw(own_pictures::sample(6, 4, true), true);
    // A PNG whose header claims 60000 by 60000 pixels, followed by a fixed eight-byte data part.
    const std::string too_large = hostile::png_with(60000, 60000, std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    // The truncated PNG at the end lacks its last 20 bytes.
    const std::string image = plain_filler(5) + png + plain_filler(3) + bmp + webp + gdkp + too_large + "RIFF" +
                              plain_filler(9) + png.substr(0, png.size() - 20);
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", image);
    // Each offset is the previous one plus the length of what lies between. The truncated PNG
    // starts at sound_at + 13, after "RIFF" (4 bytes) and 9 bytes of filler.
    const std::uint64_t bmp_at = 5 + png.size() + 3, webp_at = bmp_at + bmp.size(), gdkp_at = webp_at + webp.size(),
                        large_at = gdkp_at + gdkp.size(), sound_at = large_at + too_large.size();
    const struct {
        std::uint64_t offset;
        bool decoded;
        // A width or height of 0 in a row below stands for null in the output.
        int width, height;  // 0: null
        const char* raw_reason;  // nullptr: null
        bool chance;
    } expected[] = {
        {5, true, 48, 32, nullptr, false},
        {bmp_at, true, 20, 10, nullptr, false},
        {webp_at, true, 30, 20, nullptr, false},
        {gdkp_at, true, 6, 4, nullptr, false},
        {large_at, false, 0, 0, "too_large", false},
        {sound_at, false, 0, 0, "not_a_sound", true},  // a RIFF, but of no sound's form
        {sound_at + 13, false, 0, 0, "cut_off", false},
    };
    // Each image's objects by offset, the summary left out.
    const auto by_offset = [&](const std::string& args) {
        // Keyed by offset, so a second object at the same offset would replace the first. The size
        // checks below count what remains.
        std::map<std::uint64_t, QJsonObject> objects;
        const run_result r = scan(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& line : lines_of(r.out)) {
            const QJsonObject o = parsed(line);
            if (!o.contains("type") || text_of(o, "type") != "summary") {
                objects[static_cast<std::uint64_t>(o.value("offset").toDouble())] = o;
            }
        }
        return objects;
    };
    const auto extracted = by_offset("--json image.bin");
    const auto carved = by_offset("--json --no-extract image.bin");
    const auto skipping = by_offset("--json --skip-chance image.bin");
    ASSERT_EQ(extracted.size(), std::size(expected));
    ASSERT_EQ(carved.size(), std::size(expected));
    // The hex offset is written in lower case with a "0x" prefix, and stoull with base 16 accepts
    // that prefix when reading it back.
    EXPECT_EQ(text_of(extracted.at(5), "offset_hex"), "0x5");
    for (const auto& e : expected) {
        SCOPED_TRACE(e.offset);
        ASSERT_TRUE(extracted.contains(e.offset) && carved.contains(e.offset));
        const QJsonObject& o = extracted.at(e.offset);
        const std::string hex = text_of(o, "offset_hex");
        EXPECT_TRUE(hex.starts_with("0x")) << hex;
        EXPECT_EQ(std::stoull(hex, nullptr, 16), e.offset) << hex;
        EXPECT_EQ(o.value("decoded"), QJsonValue(e.decoded));
        EXPECT_EQ(o.value("width"), e.width ? QJsonValue(e.width) : QJsonValue(QJsonValue::Null));
        EXPECT_EQ(o.value("height"), e.height ? QJsonValue(e.height) : QJsonValue(QJsonValue::Null));
        EXPECT_EQ(o.value("raw_reason"), e.raw_reason ? QJsonValue(e.raw_reason) : QJsonValue(QJsonValue::Null));
        EXPECT_EQ(o.value("chance"), QJsonValue(e.chance));

        // --skip-chance lists a chance find as ever but writes no file for it; the rest are as without it.
        const QJsonObject& s = skipping.at(e.offset);
        EXPECT_EQ(s.value("chance"), QJsonValue(e.chance));
        EXPECT_EQ(s.value("raw_reason"), o.value("raw_reason"));
        // Only a chance find has an empty path under --skip-chance.
        EXPECT_EQ(text_of(s, "path").empty(), e.chance) << text_of(s, "path");

        const QJsonObject& c = carved.at(e.offset);
        EXPECT_EQ(text_of(c, "offset_hex"), hex);
        EXPECT_EQ(c.value("chance"), QJsonValue(e.chance));
        for (const char* key : {"decoded", "width", "height", "raw_reason"}) {
            // Without extraction these keys must still be present, with null values, rather than
            // left out.
            EXPECT_TRUE(c.contains(key) && c.value(key).isNull()) << key;
        }
    }
    EXPECT_EQ(text_of(extracted.at(webp_at), "ext"), "webp");
    EXPECT_EQ(text_of(extracted.at(gdkp_at), "ext"), "gdkp");
}

TEST(scanner_command, scans_several_images_side_by_side_each_line_naming_its_image) {
    fixtures::temp_dir dir;
    const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
    std::vector<std::string> alone;  // each image's lines, scanned on its own
    for (std::size_t i = 0; i < names.size(); ++i) {
        fs::create_directory(dir / std::to_string(i));
        // Image i is prefixed with i + 1 bytes of 'x', so the three images differ and their find
        // offsets differ too.
        fixtures::write_file(dir / std::to_string(i) / names[i], std::string(i + 1, 'x') + sample_image());
        // A single image's lines carry no image column. These are the reference lines.
        alone.push_back(scan(dir, "--no-extract " + std::to_string(i) + "/" + names[i]).out);
    }

    const std::string args = "0/a.bin 1/b.bin 2/c.bin";
    const run_result together = scan(dir, "--no-extract --jobs 3 " + args);
    ASSERT_EQ(together.status, 0) << together.err;
    std::vector<std::string> gathered(names.size());
    for (const std::string& line : lines_of(together.out)) {
        // With several images each line starts with its image's path and a tab. The folder digit
        // at the start tells which image the line belongs to.
        const std::size_t tab = line.find('\t');
        const std::string image = line.substr(0, tab);
        const std::size_t i = image[0] - '0';
        ASSERT_LT(i, names.size()) << line;
        EXPECT_EQ(image, std::to_string(i) + "/" + names[i]);
        gathered[i] += line.substr(tab + 1) + "\n";
    }
    // Lines of different images may interleave, but each image's own lines, in their own order,
    // must match its single run.
    EXPECT_EQ(gathered, alone);
    EXPECT_NE(together.err.find("in 3 images in"), std::string::npos) << together.err;

    std::map<std::string, int> json_finds;
    const std::vector<std::string> objects = lines_of(scan(dir, "--json --no-extract --jobs 2 " + args).out);
    // Every line but the last is a find. Counting them by "image" shows that all three images
    // reported.
    for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
        ++json_finds[text_of(parsed(objects[i]), "image")];
    }
    EXPECT_EQ(json_finds.size(), 3u);
    EXPECT_EQ(number_of(parsed(objects.back()), "finds"), std::to_string(objects.size() - 1));
}

TEST(scanner_command, images_of_one_folder_never_share_a_file_of_finds) {
    fixtures::temp_dir dir;
    // Finds at the same offsets in both: a sound copied raw and a PNG kept as its own bytes.
    std::map<std::string, std::string> images;
    for (const int width : {48, 20}) {
        // Both images hold a RIFF at offset 7 and a PNG at 31, so their finds would take the same
        // names if the folder were shared.
        const std::string name = width == 48 ? "a.bin" : "b.bin";
        images[name] = plain_filler(7) + "RIFF" + plain_filler(20) +
                       pictures::encode(pictures::sample(width, 16), "PNG") + plain_filler(5);
        fixtures::write_file(dir / name, images[name]);
    }
    for (const char* jobs : {"--jobs 1", "--jobs 2"}) {
        SCOPED_TRACE(jobs);
        const run_result r = scan(dir, std::string(jobs) + " a.bin b.bin");
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> files;
        for (const std::string& line : lines_of(r.out)) {
            const std::vector<std::string> f = fields_of(line);
            // With two images the lines have eight fields: image, id, type, extension, offset,
            // size, status and path.
            ASSERT_EQ(f.size(), 8u) << line;
            const std::string& image = images.at(f[0]);
            // Each written file must hold exactly its slot of its own image's bytes, and no two
            // finds may share a path. Two finds per image make four files.
            const std::string slot = image.substr(std::stoull(f[4]), std::stoull(f[5]));
            EXPECT_EQ(fixtures::read_file(dir / f[7]), slot) << line;
            EXPECT_TRUE(files.insert(f[7]).second) << "two finds share " << f[7];
        }
        EXPECT_EQ(files.size(), 4u);
    }
}

TEST(scanner_command, exit_status_says_whether_every_image_was_scanned) {
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "good.bin", sample_image());
    // Matches the last line of standard error, for example "3 finds in 2 images (1 failed) in 0.12
    // s". The part naming images and failures may be left out.
    const std::regex summary(R"(\d+ finds? in (\d+ images?( \(\d+ failed\))? in )?\d+\.\d\d s\n)");
    const struct {
        std::string args;
        int status;
        std::string stdout_starts;
        std::string stderr_ends;
    } cases[] = {
        {"good.bin", 0, "0\timage\tpng\t5\t", ""},
        {"--no-extract missing.bin good.bin", 1, "good.bin\t0\timage\tpng\t5\t", "(1 failed)"},
        {"--json missing.bin", 1, R"({"type":"error","image":"missing.bin","error":")", "(1 failed)"},
        {"--version", 0, "vesmar-scan ", ""},
        {"--help", 0, "Usage: vesmar-scan", ""},
        {"--frobnicate good.bin", 2, "", "vesmar-scan: unknown option '--frobnicate'\n"},
        {"", 2, "", "vesmar-scan: no image given\n"},
        {"--jobs 0 good.bin", 2, "", "vesmar-scan: --jobs takes a whole number from 1 up, not '0'\n"},
        {"--text t.txt good.bin good.bin", 2, "", "vesmar-scan: --text takes the text of one image, not of 2\n"},
        {"good.bin --text", 2, "", "vesmar-scan: option '--text' needs a value\n"},
        {"--json --text - good.bin", 2, "", "vesmar-scan: --json and --text - would both write to standard output\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const run_result r = scan(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.out.starts_with(c.stdout_starts)) << r.out.substr(0, 200);
        // Exit code 2 marks a usage error. Then standard output is empty and standard error is
        // exactly the message plus the line pointing to --help.
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.stderr_ends + "Try 'vesmar-scan --help' for the usage.\n");
        } else if (!c.args.starts_with("--help") && !c.args.starts_with("--version")) {
            const std::vector<std::string> err = lines_of(r.err);
            ASSERT_FALSE(err.empty());
            EXPECT_TRUE(std::regex_match(err.back() + "\n", summary)) << r.err;
            EXPECT_NE(r.err.find(c.stderr_ends), std::string::npos) << r.err;
        }
    }
}

// The text's rule: the strings tab's by default, or that of strings -a -n 4 when asked.
TEST(scanner_command, the_text_rule_chooses_which_runs_make_the_text) {
    fixtures::temp_dir dir;
    // Under the default rule and under words, "/etc/" and "key=" are left out of the runs. The
    // strings rule keeps whole runs. Under every rule a tab inside a run stays in it.
    fixtures::write_file(dir / "image.bin", plain_filler(3) + "/etc/vesmar.conf" + plain_filler(2) + "key=value\tend" +
                                                plain_filler(1));
    const struct {
        const char* rule;
        std::string text;
    } cases[] = {
        {"", "vesmar.conf\nvalue\tend\n"},
        {"--text-rule words ", "vesmar.conf\nvalue\tend\n"},
        {"--text-rule strings ", "/etc/vesmar.conf\nkey=value\tend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // "--text -" writes the text to standard output.
        const run_result r = scan(dir, "--no-extract " + std::string(c.rule) + "--text - image.bin");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.text);
    }
}

// The text is written as a user's save would write it, never by replacing what FILE is.
TEST(scanner_command, the_text_goes_where_a_save_would_put_it) {
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "good.bin", sample_image() + "\x01" "a readable line\x01");
    // The first run writes a new file whose text is the reference for every later target.
    ASSERT_EQ(scan(dir, "--no-extract --text expected.txt good.bin").status, 0);
    const std::string expected = fixtures::read_file(dir / "expected.txt");
    ASSERT_NE(expected.find("a readable line"), std::string::npos);

    fixtures::write_file(dir / "private.txt", "old");
    fs::permissions(dir / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
    // The existing file's owner-only permissions must survive having its text replaced.
    ASSERT_EQ(scan(dir, "--no-extract --text private.txt good.bin").status, 0);
    EXPECT_EQ(fixtures::read_file(dir / "private.txt"), expected);
    EXPECT_EQ(fs::status(dir / "private.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    fixtures::write_file(dir / "target.txt", "old");
    fs::create_symlink("target.txt", dir / "link.txt");
    // Writing through link.txt must change target.txt and leave link.txt a link.
    ASSERT_EQ(scan(dir, "--no-extract --text link.txt good.bin").status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(fixtures::read_file(dir / "target.txt"), expected);

    // The text is small enough to wait in the pipe until the scan has ended.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening the read end first without blocking means the scanner's open for writing finds a
    // reader. The loop below stops at the end of the data or as soon as nothing more is waiting.
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const run_result piped = scan(dir, "--no-extract --text fifo good.bin");
    EXPECT_EQ(piped.status, 0) << piped.err;
    std::string through_fifo;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
        through_fifo.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(reader);
    EXPECT_EQ(through_fifo, expected);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

    // Standard output carries the text alone, whether named "-" or by a name of its own.
    for (const std::string name : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(name);
        const run_result r = scan(dir, "--no-extract --text " + name + " good.bin");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

TEST(scanner_command, pictures_left_raw_over_the_decoding_budget_are_counted_in_both_summaries) {
    fixtures::temp_dir dir;
    fixtures::write_file(dir / "image.bin", sample_image());
    // A decoding budget of 0 leaves every picture undecoded.
    const run_result r = scan(dir, "--json --decode-budget 0 image.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> objects = lines_of(r.out);
    ASSERT_GE(objects.size(), 2u);
    int pictures = 0;
    for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
        const QJsonObject o = parsed(objects[i]);
        if (text_of(o, "type") == "image") {
            ++pictures;
            EXPECT_FALSE(o.value("decoded").toBool()) << objects[i];
        }
    }
    // At least two pictures are required, so the count is checked on more than one.
    ASSERT_GT(pictures, 1);
    EXPECT_EQ(number_of(parsed(objects.back()), "over_decoding_budget"), std::to_string(pictures));
    EXPECT_NE(r.err.find(std::to_string(pictures) + " pictures left raw over the scan's decoding budget"), std::string::npos)
        << r.err;
}

TEST(scanner_command, json_keeps_hostile_folder_names_valid) {
    fixtures::temp_dir dir;
    // The folder name holds a quote, a backslash followed by "t", a real tab, line feed and
    // carriage return, and three more bytes before " end". shell_quoted carries the name through
    // the shell unchanged.
    const std::string folder = "q\"b\\t\tn\nr\rbad\xFF\xC0\xAF end";
    fs::create_directory(dir / folder);
    fixtures::write_file(dir / folder / "image.bin", "RIFF" + plain_filler(8));
    const run_result r = scan(dir, "--json " + shell_quoted(folder + "/image.bin"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> objects = lines_of(r.out);
    ASSERT_EQ(objects.size(), 2u);
    const QJsonObject record = parsed(objects[0]);
    // The JSON must parse, and the quote, backslash, tab, line feed and carriage return come back
    // as they were. Each of the three bytes after "bad" comes back as the same three-byte
    // sequence.
    const std::string replaced = "q\"b\\t\tn\nr\rbad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end";
    EXPECT_EQ(text_of(record, "image"), replaced + "/image.bin");
    EXPECT_EQ(text_of(record, "path"), replaced + "/Full_Extraction/sound_0.wav");
}

// The README's many-image example, run as written: 40 images in three folders and one that
// cannot be read, scanned by parallel processes into one file.
TEST(scanner_command, readme_batch_example) {
    const std::string readme = fixtures::read_file(VESMAR_README);
    const std::size_t marker = readme.find("scanner_command.readme_batch_example");
    ASSERT_NE(marker, std::string::npos);
    // Takes the first sh block after the marker. The added 6 skips "```sh" and its line feed.
    const std::size_t start = readme.find("```sh\n", marker) + 6;
    const std::string block = readme.substr(start, readme.find("```", start) - start);

    fixtures::temp_dir dir;
    std::map<std::string, int> expected_finds;
    for (int i = 0; i < 40; ++i) {
        const std::string folder = "images/set" + std::to_string(i % 3);
        fs::create_directories(dir / folder);
        const std::string name = folder + "/" + std::to_string(i) + ".bin";
        // Image i lies in folder set(i % 3) and has i % 3 finds: "ID3" for one, "ID3" and "RIFF"
        // for two. Filler of length i moves them to different offsets, and images with no finds
        // stay out of the expected map.
        const int finds = i % 3;
        fixtures::write_file(dir / name, plain_filler(i) + (finds >= 1 ? "ID3" : "") + plain_filler(5) +
                                             (finds == 2 ? "RIFF" : ""));
        if (finds > 0) {
            expected_finds[name] = finds;
        }
    }
    // A folder named broken.bin cannot be read as an image, so it must produce the one error line.
    fs::create_directories(dir / "images/broken.bin");
    fixtures::write_file(dir / "example.sh", block);

    const std::string scanner_dir = fs::path(VESMAR_SCAN_PATH).parent_path().string();
    // Putting the scanner's folder first on PATH makes the script's plain vesmar-scan run the
    // built scanner. Its standard error is discarded.
    const int status = std::system(("cd " + shell_quoted(dir.path().string()) + " && PATH=" +
                                    shell_quoted(scanner_dir) + ":\"$PATH\" bash example.sh 2>/dev/null")
                                       .c_str());
    // xargs gives 123 when any command it ran exited with a status from 1 to 125.
    EXPECT_EQ(WEXITSTATUS(status), 123) << "xargs reports the image that failed";

    std::map<std::string, int> finds;
    std::vector<std::string> failed;
    int summaries = 0;
    // Lines of type summary or error are counted on their own. Every other line is a find of the
    // image it names.
    for (const std::string& line : lines_of(fixtures::read_file(dir / "finds.jsonl"))) {
        const QJsonObject o = parsed(line);
        const std::string type = text_of(o, "type");
        if (type == "summary") {
            ++summaries;
        } else if (type == "error") {
            failed.push_back(text_of(o, "image"));
        } else {
            ++finds[text_of(o, "image")];
        }
    }
    EXPECT_EQ(finds, expected_finds);
    EXPECT_EQ(failed, std::vector<std::string>{"images/broken.bin"});
    // Several scanner runs write into the one file, and it must hold at least three summaries.
    EXPECT_GE(summaries, 3);
}

}  // namespace
