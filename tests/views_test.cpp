// Members of containers whose bytes lack a header: a Windows program's bitmaps and icons, an icon
// file's images, a WAD's pictures, flats and sounds, and pixels a user frames; found where their
// bytes lie, decoded, and put back in their own layout with every other byte of the image as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bmp_writer.h"
#include "dib.h"
#include "fixtures.h"
#include "nested_replacement.h"
#include "pe_resources.h"
#include "qt_picture_codec.h"
#include "raw_pixels.h"
#include "rgba_bmp.h"
#include "scan.h"
#include "slot_patch.h"
#include "stream_locate.h"
#include "views.h"
#include "wad.h"
#include "wad_lumps.h"
#include "windows_resources.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<std::uint8_t>;
using vesmar::stream_kind;
namespace wr = windows_resources;

void append(bytes& out, const bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Filler placed between the containers, with a different seed each time, so nothing in the image
// starts at a round offset.
bytes random_filler(std::size_t n, std::uint32_t seed) { return fixtures::random_bytes(n, seed); }

// A program with an 8-bit bitmap of 16 colours and an 8-bit icon with its group; its checksum
// kept or left 0.
wr::pe_fixture program(bool keeps_checksum) {
    // The group lists one 16x16, 8-bit entry whose byte count is the icon image's own size and
    // whose id, 1, is the RT_ICON resource that follows.
    const bytes group = wr::icon_group(1, {{16, 16, 8, static_cast<std::uint32_t>(wr::icon_image(16, 16, 8).size()), 1}});
    // The resources are a bitmap with id 101, an icon and its group, each in language 1033; the
    // scan names the members by type, id and language, as in BITMAP/101/1033.
    wr::pe_fixture pe = wr::pe_file(false, std::vector<wr::resource>{
                                               {{vesmar::rt_bitmap, {}}, {101, {}}, 1033, wr::bitmap_dib(16, 8, 8, false, 16)},
                                               {{vesmar::rt_icon, {}}, {1, {}}, 1033, wr::icon_image(16, 16, 8)},
                                               {{vesmar::rt_group_icon, {}}, {1, {}}, 1033, group},
                                           });
    if (keeps_checksum) {
        // The checksum is computed over the finished file with the field's offset given, and then
        // stored in that field, so only the kept variant holds a nonzero sum.
        const std::uint64_t field = *vesmar::pe_checksum_offset(pe.file);
        wr::set32(pe.file, field, vesmar::pe_checksum(pe.file, field));
    }
    return pe;
}

bytes picture_lump() {
    // A 4x6 picture with offsets 1 and 2 and one post per column: column 0 holds 3 pixels from row
    // 0, column 1 holds 5 from row 1, column 2 holds none and column 3 holds 4 from row 2.
    return wad_lumps::patch_lump(4, 6, 1, 2,
                                 {{{0, {10, 20, 30}}}, {{1, {40, 50, 60, 70, 80}}}, {}, {{2, {90, 100, 110, 120}}}});
}

bytes sound_samples(std::uint8_t seed) {
    bytes samples(300);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Each sample is 128 + (i × (seed + 3)) % 60, so samples stay within 128..187; with seed 1
        // they run 128, 132, 136 and so on.
        samples[i] = static_cast<std::uint8_t>(128 + (i * (seed + 3)) % 60);
    }
    return samples;
}

bytes archive() {
    // PLAYPAL comes first, so every picture and flat after it decodes against that palette; the
    // flat sits between F_START and F_END, and DSBANG is an 11025 Hz DMX sound.
    return wad_lumps::pwad({{"PLAYPAL", wad_lumps::palette_lump()},
                            {"PIC", picture_lump()},
                            {"F_START", {}},
                            {"FLOOR", wad_lumps::flat_lump()},
                            {"F_END", {}},
                            {"DSBANG", wad_lumps::dmx_lump(11025, sound_samples(1), false)}});
}

bytes icon_file() {
    // Type 1 marks an icon file; it holds two images, 16x16 and 32x32, each 8-bit with its own
    // seed.
    return wr::icon_file(1, {{16, 16, 1, 8, wr::icon_image(16, 16, 8, 1)}, {32, 32, 1, 8, wr::icon_image(32, 32, 8, 2)}});
}

// A cursor file's entry keeps its hotspot where an icon's keeps planes and depth.
bytes cursor_file() { return wr::icon_file(2, {{32, 32, 5, 7, wr::icon_image(32, 32, 8, 3)}}); }

// An image: random bytes, a program, an archive, an icon file and a cursor file, random bytes
// between them.
struct fixture_image {
    // The whole image; the fields below are the offsets at which each container starts within it.
    bytes bytes_;
    std::uint64_t program_at = 0;
    std::uint64_t archive_at = 0;
    std::uint64_t icon_at = 0;
    std::uint64_t cursor_at = 0;
    // The program as built, whose data_at gives each resource's offset within the program file.
    wr::pe_fixture pe;
};

fixture_image image_with(bool keeps_checksum) {
    fixture_image image;
    image.pe = program(keeps_checksum);
    image.bytes_ = random_filler(3000, 1);
    // The layout is 3000 filler bytes, the program, 1001, the archive, 500, the icon file, 300,
    // the cursor file and 200; so program_at is always 3000.
    image.program_at = image.bytes_.size();
    append(image.bytes_, image.pe.file);
    append(image.bytes_, random_filler(1001, 2));
    image.archive_at = image.bytes_.size();
    append(image.bytes_, archive());
    append(image.bytes_, random_filler(500, 3));
    image.icon_at = image.bytes_.size();
    append(image.bytes_, icon_file());
    append(image.bytes_, random_filler(300, 4));
    image.cursor_at = image.bytes_.size();
    append(image.bytes_, cursor_file());
    append(image.bytes_, random_filler(200, 5));
    return image;
}

struct scanned {
    // Records whose nested() is true; all also holds the finds that stand alone.
    std::vector<vesmar::resource_record> members;  // the finds inside containers
    std::vector<vesmar::resource_record> all;
};

scanned scan_of(const fs::path& image, const fs::path& folder, const vesmar::stream_path& framed = {}) {
    scanned result;
    vesmar::scan_events events;
    events.record = [&](vesmar::resource_record r) {
        result.all.push_back(r);
        if (r.nested()) {
            result.members.push_back(r);
        }
    };
    vesmar::scan_options options;
    options.extract_dir = folder;
    // The view reader lets the scan look inside programs, archives and icon files; framed carries
    // the pixel ranges a user has marked, which make_framed turns into finds.
    options.read_views = vesmar::view_reader_for_scans();
    options.framed = framed;
    options.make_framed = vesmar::framed_content;
    vesmar::run_scan(image, vesmar::qt_picture_to_png, events, options);
    return result;
}

const vesmar::resource_record* member_named(const scanned& s, const std::string& name) {
    for (const vesmar::resource_record& r : s.members) {
        // Matches on the last step's member name and returns the first match, or null when no
        // member has that name.
        if (r.streams.back().member == name) {
            return &r;
        }
    }
    return nullptr;
}

bytes read_bytes(const fs::path& path) {
    const std::string s = fixtures::read_file(path);
    return {s.begin(), s.end()};
}

bytes patched_copy(const vesmar::nested_replacement& r, const fs::path& out) {
    // Written to disk and read back, so the test checks the bytes that actually landed in the
    // file.
    vesmar::write_file_atomically(out, r.patched_image());
    return read_bytes(out);
}

// The bytes of an image that differ from before, as [first, last] ranges merged when adjacent.
std::vector<std::pair<std::size_t, std::size_t>> changed_ranges(const bytes& before, const bytes& after) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    // Only the common length is compared. For example, differences at 5, 6 and 9 give [5,6] and
    // [9,9].
    for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        if (before[i] != after[i]) {
            if (!ranges.empty() && ranges.back().second + 1 == i) {
                ranges.back().second = i;
            } else {
                ranges.push_back({i, i});
            }
        }
    }
    return ranges;
}

// A picture's colours without its alpha, for members whose layout keeps no alpha of the new one.
bytes colours_of(const vesmar::wad_picture& p) {
    bytes rgb;
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
        // Copies R, G and B from each 4-byte pixel and skips the alpha.
        rgb.insert(rgb.end(), p.rgba.begin() + static_cast<std::ptrdiff_t>(i), p.rgba.begin() + static_cast<std::ptrdiff_t>(i) + 3);
    }
    return rgb;
}

vesmar::indexed_picture grey_indexed(int width, int height, int colours, int seed) {
    vesmar::indexed_picture p{width, height, {}, {}};
    // colours must be at least 2, since each grey is i × 255 / (colours - 1); with 16 colours the
    // greys are 0, 17, 34 … 255.
    for (int i = 0; i < colours; ++i) {
        const auto grey = static_cast<std::uint8_t>(i * 255 / (colours - 1));
        p.palette.insert(p.palette.end(), {grey, grey, grey, 0xFF});
    }
    for (int i = 0; i < width * height; ++i) {
        // Index (i × 7 + seed) % colours spreads the pixels over the whole palette, so a palette
        // that is too large or too small changes the picture.
        p.indices.push_back(static_cast<std::uint8_t>((i * 7 + seed) % colours));
    }
    return p;
}

// A picture of the archive's grey palette colours (exactly kept), transparent where holes says.
bytes grey_bmp(int width, int height, int seed, const std::function<bool(int x, int y)>& holes) {
    bytes rgba;
    for (int i = 0; i < width * height; ++i) {
        // Greys (i × 13 + seed) % 240 stay within 0..239; a hole becomes a fully transparent
        // pixel.
        const auto grey = static_cast<std::uint8_t>((i * 13 + seed) % 240);
        if (holes(i % width, i / width)) {
            rgba.insert(rgba.end(), {0, 0, 0, 0});
        } else {
            rgba.insert(rgba.end(), {grey, grey, grey, 0xFF});
        }
    }
    return vesmar::bmp_file_for_rgba(width, height, rgba);
}

// No holes, for the flat, which has none.
bool opaque(int, int) { return false; }

// The holes of picture_lump: columns 0 to 3 cover rows 0-2, 1-5, none and 2-5.
bool picture_holes(int x, int y) {
    const int top[] = {0, 1, 6, 2}, bottom[] = {2, 5, -1, 5};
    // For example, column 2 has top 6 and bottom -1, so every row 0..5 is a hole there.
    return y < top[x] || y > bottom[x];
}

// The samples are wrapped as a DMX lump and converted as the view would convert them, so the
// expected WAV matches byte for byte.
bytes wav_of(const bytes& samples) { return *vesmar::wav_for_dmx_sound(wad_lumps::dmx_lump(11025, samples, false)); }

TEST(views, members_of_a_program_an_archive_and_icon_files_are_listed_where_their_bytes_lie) {
    const fixtures::temp_dir dir;
    const fixture_image image = image_with(false);
    fixtures::write_file(dir / "image.bin", image.bytes_);
    // The scan runs over the whole image, so each member must be found at its offset in the image,
    // not in its container.
    const scanned s = scan_of(dir / "image.bin", dir / "finds");

    const bytes wad = archive();
    struct expected {
        std::string member;
        stream_kind kind;
        std::string form;
        std::uint64_t offset;
        std::string ext;
        std::uint32_t width, height;
    };
    // The WAD header is 12 bytes (id, lump count, directory offset), and the lumps follow it in
    // order.
    const std::uint64_t lumps_at = image.archive_at + 12;
    // Offsets add up by layout: DSBANG comes 4096 bytes after FLOOR (64 × 64 one-byte pixels). An
    // icon file's images start after a 6-byte header and 16 bytes per entry: 6 + 32 with two
    // entries, 6 + 16 with the cursor's single one. A sound has no size, so width and height are
    // 0.
    const expected members[] = {
        {"BITMAP/101/1033", stream_kind::pe, "bitmap", image.program_at + image.pe.data_at[0], "bmp", 16, 8},
        {"ICON/1/1033", stream_kind::pe, "icon", image.program_at + image.pe.data_at[1], "bmp", 16, 16},
        {"PIC", stream_kind::wad, "picture", lumps_at + wad_lumps::palette_lump().size(), "bmp", 4, 6},
        {"FLOOR", stream_kind::wad, "flat", lumps_at + wad_lumps::palette_lump().size() + picture_lump().size(), "bmp", 64, 64},
        {"DSBANG", stream_kind::wad, "sound", lumps_at + wad_lumps::palette_lump().size() + picture_lump().size() + 4096, "wav", 0, 0},
        {"1/16x16", stream_kind::ico, "icon", image.icon_at + 6 + 2 * 16, "bmp", 16, 16},
        {"2/32x32", stream_kind::ico, "icon", image.icon_at + 6 + 2 * 16 + wr::icon_image(16, 16, 8).size(), "bmp", 32, 32},
        {"1/32x32", stream_kind::ico, "icon", image.cursor_at + 6 + 16, "bmp", 32, 32},
    };
    // Exactly the listed members: a picture decoded inside a member must not add a second find of
    // its own.
    ASSERT_EQ(s.members.size(), std::size(members)) << "one find per member, and no chance one inside it";
    for (const expected& e : members) {
        SCOPED_TRACE(e.member);
        const vesmar::resource_record* r = member_named(s, e.member);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->streams.size(), 1U);
        EXPECT_EQ(r->streams[0].kind, e.kind);
        EXPECT_EQ(r->streams[0].form, e.form);
        EXPECT_EQ(r->offset, e.offset);
        EXPECT_EQ(r->streams[0].offset, e.offset);
        EXPECT_EQ(r->inner_offset, 0U);
        EXPECT_EQ(r->ext, e.ext);
        EXPECT_EQ(r->status, vesmar::status_valid);
        EXPECT_EQ(r->width, e.width);
        EXPECT_EQ(r->height, e.height);
        EXPECT_TRUE(fs::is_regular_file(r->path)) << r->path;
        // Each find's file name carries the kind's name and the member's offset, so finds from
        // different containers never share a name.
        EXPECT_NE(r->path.find(std::string(vesmar::stream_kind_name(e.kind)) + '_' + std::to_string(e.offset)),
                  std::string::npos)
            << r->path;
    }
    // The picture's holder is the PLAYPAL lump's offset, which is lumps_at since that lump comes
    // first.
    EXPECT_EQ(member_named(s, "PIC")->streams[0].holder, lumps_at) << "the palette the picture was decoded with";
}

// The new file for each kind of member, and how to read the member's pixels or samples back.
struct put_back_case {
    // The name member_named looks up.
    std::string member;
    // The file whose pixels or samples the member must read back as after the patch.
    bytes new_file;
};

TEST(views, each_member_put_back_reads_as_the_new_file_and_nothing_else_changes) {
    const fixtures::temp_dir dir;
    const fixture_image image = image_with(false);
    fixtures::write_file(dir / "image.bin", image.bytes_);
    const scanned s = scan_of(dir / "image.bin", dir / "finds");

    // Each new file fits its member's layout: same size, same depth and no more colours than the
    // member's palette holds; the 1/16x16 icon is left out of this test.
    const put_back_case cases[] = {
        {"BITMAP/101/1033", vesmar::write_bmp(grey_indexed(16, 8, 16, 3), {8, false})},
        {"ICON/1/1033", vesmar::write_bmp(grey_indexed(16, 16, 200, 5), {8, false})},
        {"PIC", grey_bmp(4, 6, 7, picture_holes)},
        {"FLOOR", grey_bmp(64, 64, 9, opaque)},
        {"DSBANG", wav_of(sound_samples(4))},
        {"2/32x32", vesmar::write_bmp(grey_indexed(32, 32, 256, 9), {8, false})},
        {"1/32x32", vesmar::write_bmp(grey_indexed(32, 32, 100, 4), {8, false})},
    };
    for (const put_back_case& c : cases) {
        SCOPED_TRACE(c.member);
        const vesmar::resource_record* r = member_named(s, c.member);
        ASSERT_NE(r, nullptr);
        const vesmar::stream_step& step = r->streams[0];
        // The replacement takes the find's path of stream steps, its inner offset and size, and
        // the new file, and works out the bytes that go back into the member's room.
        const vesmar::nested_replacement replacement(dir / "image.bin", r->streams, r->inner_offset, r->size, c.new_file);
        const bytes after = patched_copy(replacement, dir / "patched.bin");
        // A member is put back in place, so the image never grows or shrinks.
        ASSERT_EQ(after.size(), image.bytes_.size());
        for (const auto& [first, last] : changed_ranges(image.bytes_, after)) {
            EXPECT_GE(first, step.offset);
            // Every changed byte must lie in [offset, offset + length), the room the member's
            // bytes take in the image.
            EXPECT_LT(last, step.offset + step.length) << "a byte outside the member's room changed";
        }
        const bytes room(after.begin() + static_cast<std::ptrdiff_t>(step.offset),
                         after.begin() + static_cast<std::ptrdiff_t>(step.offset + step.length));
        // 768 bytes, 256 RGB entries read from the holder; only wad steps are given them below.
        const bytes palette(after.begin() + static_cast<std::ptrdiff_t>(step.holder),
                            after.begin() + static_cast<std::ptrdiff_t>(step.holder + 768));
        // The patched room is read back through the member's own layout, as a scan would read it.
        const auto made = vesmar::view_content(step, room, step.kind == stream_kind::wad ? vesmar::bytes_view(palette)
                                                                                         : vesmar::bytes_view{});
        ASSERT_TRUE(made.has_value());
        if (step.form == "sound") {
            // A sound goes back sample for sample, so the whole WAV must match.
            EXPECT_EQ(*made, c.new_file);
            continue;
        }
        const auto now = vesmar::rgba_of_bmp_file(*made);
        const auto wanted = vesmar::rgba_of_bmp_file(c.new_file);
        ASSERT_TRUE(now && wanted);
        if (step.kind == stream_kind::wad) {
            // Picture colours are all palette greys and holes map to transparency, so the alpha
            // must match as well.
            EXPECT_EQ(now->rgba, wanted->rgba) << "every colour is one of the palette's, holes stay holes";
        } else {
            // Bitmaps and icons keep no alpha from the new file, so only the colours are compared.
            EXPECT_EQ(colours_of(*now), colours_of(*wanted));
        }
    }
}

TEST(views, a_programs_checksum_is_mended_only_when_it_was_kept) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "left 0");
        const fixtures::temp_dir dir;
        const fixture_image image = image_with(kept);
        fixtures::write_file(dir / "image.bin", image.bytes_);
        const scanned s = scan_of(dir / "image.bin", dir / "finds");
        const vesmar::resource_record* r = member_named(s, "BITMAP/101/1033");
        ASSERT_NE(r, nullptr);
        const bytes bitmap = vesmar::write_bmp(grey_indexed(16, 8, 16, 11), {8, false});
        const vesmar::nested_replacement replacement(dir / "image.bin", r->streams, r->inner_offset, r->size, bitmap);
        // Mended only when the program held a nonzero checksum; a field left 0 is not touched.
        EXPECT_EQ(replacement.checksum_mended(), kept);
        const bytes after = patched_copy(replacement, dir / "patched.bin");
        const bytes program(after.begin() + static_cast<std::ptrdiff_t>(image.program_at),
                            after.begin() + static_cast<std::ptrdiff_t>(image.program_at + image.pe.file.size()));
        const std::uint64_t field = *vesmar::pe_checksum_offset(program);
        const std::uint32_t stored = wr::get32(program, field);
        // Read from the patched image: the kept variant must sum to the program as patched, and
        // the other must still read 0.
        EXPECT_EQ(stored, kept ? vesmar::pe_checksum(program, field) : 0U);
    }
}

TEST(views, a_mended_checksum_never_lands_in_the_new_room_and_sums_the_program_as_patched) {
    const bytes pe = program(true).file;
    const std::uint64_t field = *vesmar::pe_checksum_offset(pe);
    struct room_case {
        const char* what;
        std::uint64_t at;
        std::size_t length;
    };
    // Rooms around the 4-byte field at field..field+3. 'Ending inside the field' covers
    // field-6..field+1 and overlaps it; 'just before the field' covers field-8..field-1 and does
    // not.
    const room_case rooms[] = {
        {"past the headers", wr::resource_section_at + 0x40, 64},
        {"over the field", field - 8, 32},
        {"ending inside the field", field - 6, 8},
        {"starting inside the field", field + 3, 8},
        {"just before the field", field - 8, 8},
    };
    for (const room_case& c : rooms) {
        SCOPED_TRACE(c.what);
        const bytes new_room(c.length, 0xA5);
        bytes patched = pe;
        std::copy(new_room.begin(), new_room.end(), patched.begin() + static_cast<std::ptrdiff_t>(c.at));
        const std::optional<vesmar::checksum_edit> edit = vesmar::mended_pe_checksum(pe, c.at, new_room);
        if (!edit) {
            // No edit is given exactly when the room overlaps the field's four bytes.
            EXPECT_TRUE(c.at < field + 4 && field < c.at + c.length);
            continue;
        }
        // The edit must fall wholly outside the room, so writing it never undoes any part of the
        // new member.
        EXPECT_TRUE(edit->at + 4 <= c.at || c.at + c.length <= edit->at);
        std::copy(edit->bytes.begin(), edit->bytes.end(), patched.begin() + static_cast<std::ptrdiff_t>(edit->at));
        // With both the room and the edit written, the stored sum must equal the sum of the
        // program as patched.
        EXPECT_EQ(wr::get32(patched, field), vesmar::pe_checksum(patched, field));
    }
}

TEST(views, pixels_a_user_frames_are_a_find_and_go_back_in_their_format) {
    const fixtures::temp_dir dir;
    // An 8x4 RGB565 picture and an 8-bit indexed one with its palette elsewhere in the image.
    const vesmar::raw_frame rgb565{8, 4, vesmar::pixel_format::rgb565le};
    bytes image = random_filler(777, 4);
    const std::uint64_t rgb_at = image.size();
    append(image, random_filler(vesmar::raw_frame_length(rgb565), 5));
    const std::uint64_t palette_at = image.size();
    append(image, random_filler(768, 6));
    // A 6x3 indexed picture whose palette lies at palette_at, 768 bytes of RGB888 entries, well
    // away from its pixels.
    const vesmar::raw_frame indexed{6, 3, vesmar::pixel_format::indexed8, 0, vesmar::tile_layout::linear, palette_at,
                                    vesmar::palette_format::rgb888};
    const std::uint64_t indexed_at = image.size();
    append(image, random_filler(vesmar::raw_frame_length(indexed), 7));
    append(image, random_filler(99, 8));
    fixtures::write_file(dir / "image.bin", image);

    // The two frames are passed as if the user had marked them, and each becomes a find at its own
    // offset.
    const vesmar::stream_path framed{vesmar::raw_view_step(rgb_at, rgb565), vesmar::raw_view_step(indexed_at, indexed)};
    const scanned s = scan_of(dir / "image.bin", dir / "finds", framed);
    ASSERT_EQ(s.members.size(), 2U);
    EXPECT_EQ(s.members[0].offset, rgb_at);
    EXPECT_EQ(s.members[0].streams[0].form, "8x4 rgb565le");
    EXPECT_EQ(s.members[1].streams[0].form, vesmar::describe_raw_frame(indexed));
    for (const vesmar::resource_record& r : s.members) {
        EXPECT_EQ(r.status, vesmar::status_valid);
        EXPECT_TRUE(fs::is_regular_file(r.path));
    }

    // Back: the new picture in RGB565, the rest of the image as it was.
    bytes rgba;
    // 32 pixels fill the 8x4 frame; pixel 1, for example, is (8, 247, 0x80, 0xFF).
    for (int i = 0; i < 32; ++i) {
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i * 8), static_cast<std::uint8_t>(255 - i * 8), 0x80, 0xFF});
    }
    const vesmar::resource_record& r = s.members[0];
    const vesmar::nested_replacement replacement(dir / "image.bin", r.streams, r.inner_offset, r.size,
                                                 vesmar::bmp_file_for_rgba(8, 4, rgba));
    const bytes after = patched_copy(replacement, dir / "patched.bin");
    // The same RGBA encoded directly in the frame's format; the patch must write exactly these
    // bytes at rgb_at.
    const bytes wanted = vesmar::encode_raw_pixels(rgba, {}, rgb565, {});
    EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), after.begin() + static_cast<std::ptrdiff_t>(rgb_at)));
    for (const auto& [first, last] : changed_ranges(image, after)) {
        EXPECT_GE(first, rgb_at);
        EXPECT_LT(last, rgb_at + wanted.size());
    }
}

// A picture lump of empty columns, each pointing at the one 0xFF that ends them all: a few bytes
// that make a picture of side x side.
bytes empty_picture_lump(int side) {
    bytes out;
    wad_lumps::put16(out, static_cast<std::uint32_t>(side));
    wad_lumps::put16(out, static_cast<std::uint32_t>(side));
    wad_lumps::put32(out, 0);
    // 8 header bytes (width, height and two 16-bit offsets of 0) then 4 bytes per column, so the
    // 0xFF lies just past them; for side 1024 it is at 8 + 4096 = 4104, and the 4105-byte lump
    // makes a 1024x1024 picture.
    const auto column_end = static_cast<std::uint32_t>(8 + 4 * side);
    for (int x = 0; x < side; ++x) {
        wad_lumps::put32(out, column_end);
    }
    out.push_back(0xFF);
    return out;
}

// An archive whose directory names one large picture `names` times.
bytes archive_naming_one_picture(int names, const std::string& name = "PIC") {
    std::vector<wad_lumps::lump_fixture> lumps = {{"PLAYPAL", wad_lumps::palette_lump()}, {name, empty_picture_lump(1024)}};
    bytes out = wad_lumps::pwad(lumps);
    // The directory's offset is the header's 32-bit field at byte 8.
    const std::size_t directory = wr::get32(out, 8);
    // Copies the directory from its second 16-byte entry to the end of the file, the picture's own
    // entry.
    const bytes picture_entry(out.begin() + static_cast<std::ptrdiff_t>(directory + 16), out.end());
    // The lump count at byte 4 now counts the palette plus `names` picture entries.
    wad_lumps::set32(out, 4, static_cast<std::uint32_t>(1 + names));
    for (int i = 1; i < names; ++i) {
        // names - 1 further copies, so `names` entries all point at the same picture bytes.
        append(out, picture_entry);
    }
    return out;
}

// A program whose resources' data entries all name the bytes of its first, a large bitmap.
bytes program_naming_one_bitmap(int names) {
    // The first resource is a 1024x1024, 32-bit bitmap; the others are 4-byte placeholders holding
    // the byte i, used to find their data entries.
    std::vector<wr::resource> resources = {{{vesmar::rt_bitmap, {}}, {1, {}}, 1033, wr::bitmap_dib(1024, 1024, 32)}};
    for (int i = 2; i <= names; ++i) {
        resources.push_back({{vesmar::rt_bitmap, {}}, {static_cast<std::uint16_t>(i), {}}, 1033, bytes(4, static_cast<std::uint8_t>(i))});
    }
    const wr::pe_fixture pe = wr::pe_file(false, resources);
    bytes out = pe.file;
    const auto rva_of = [&](std::size_t i) {
        // Converts a resource's file offset into the RVA its data entry holds.
        return static_cast<std::uint32_t>(pe.data_at[i] - wr::resource_section_at + wr::resource_section_rva);
    };
    for (std::size_t i = 1; i < pe.data_at.size(); ++i) {
        // Steps through the resource section on 4-byte boundaries, looking for each placeholder's
        // data entry: its RVA followed by a size of 4.
        for (std::size_t at = wr::resource_section_at; at + 8 <= out.size(); at += 4) {
            if (wr::get32(out, at) == rva_of(i) && wr::get32(out, at + 4) == 4) {
                wr::set32(out, at, rva_of(0));
                // The entry now names the bitmap's bytes and full size, so each resource id reads
                // as the large bitmap.
                wr::set32(out, at + 4, static_cast<std::uint32_t>(resources[0].data.size()));
            }
        }
    }
    return out;
}

TEST(views, a_directory_naming_the_same_bytes_many_times_makes_no_more_than_the_scans_budget) {
    struct hostile_case {
        const char* what;
        stream_kind kind;
        bytes container;
    };
    const hostile_case cases[] = {
        {"archive", stream_kind::wad, archive_naming_one_picture(40)},
        {"program", stream_kind::pe, program_naming_one_bitmap(40)},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.what);
        const vesmar::range_reader read = [&c](std::uint64_t at, std::span<std::uint8_t> into) {
            // Serves the view reader byte ranges straight from the container held in memory.
            std::copy_n(c.container.begin() + static_cast<std::ptrdiff_t>(at), into.size(), into.begin());
        };
        std::uint64_t made = 0;
        const std::vector<vesmar::view_member> members = vesmar::view_reader_for_scans()(c.kind, 0, read, c.container.size());
        for (const vesmar::view_member& m : members) {
            made += m.content.size();
        }
        EXPECT_FALSE(members.empty());
        // Forty copies of the bitmap's 4 MiB of pixels would come to 160 MiB, beyond four times
        // the container plus 64 MiB; the reader must stop short of that, yet still make at least
        // one member.
        EXPECT_LE(made, 4 * c.container.size() + (std::uint64_t{64} << 20));
    }
}

// The patcher reads containers as the scan does: a member the scan left for its budget is not
// found to be put back either, and the patcher costs no more than the scan.
TEST(views, the_patcher_finds_a_member_exactly_when_the_scan_lists_it) {
    const fixtures::temp_dir dir;
    // The hostile archive comes first, then one naming LATER and then the fixture's archive, so
    // the scan's budget may already be spent when the later members come up.
    bytes image = archive_naming_one_picture(40);
    append(image, archive_naming_one_picture(1, "LATER"));
    append(image, archive());
    fixtures::write_file(dir / "image.bin", image);
    // No extract folder is given.
    const scanned s = scan_of(dir / "image.bin", {});
    for (const std::string name : {"PIC", "LATER", "FLOOR"}) {
        SCOPED_TRACE(name);
        // The patcher's lookup must agree with the scan's list for each name, whether or not the
        // budget let that member through.
        EXPECT_EQ(vesmar::image_view_member_named(dir / "image.bin", name).has_value(), member_named(s, name) != nullptr);
    }
}

TEST(views, a_new_file_the_members_layout_cannot_take_is_refused_and_nothing_is_written) {
    const fixtures::temp_dir dir;
    const fixture_image image = image_with(false);
    fixtures::write_file(dir / "image.bin", image.bytes_);
    const scanned s = scan_of(dir / "image.bin", dir / "finds");
    const put_back_case refused[] = {
        {"BITMAP/101/1033", vesmar::write_bmp(grey_indexed(16, 8, 16, 3), {4, false})},  // another depth
        {"BITMAP/101/1033", vesmar::write_bmp(grey_indexed(16, 8, 200, 3), {8, false})},  // more colours
        {"ICON/1/1033", vesmar::write_bmp(grey_indexed(8, 8, 16, 3), {8, false})},        // another size
        {"PIC", grey_bmp(4, 6, 1, [](int x, int y) { return (x + y) % 2 == 0; })},  // posts of one pixel: too long
    };
    for (const put_back_case& c : refused) {
        SCOPED_TRACE(c.member);
        const vesmar::resource_record* r = member_named(s, c.member);
        ASSERT_NE(r, nullptr);
        // Construction itself throws patch_error, so no patched image is ever made or written.
        EXPECT_THROW(vesmar::nested_replacement(dir / "image.bin", r->streams, r->inner_offset, r->size, c.new_file),
                     vesmar::patch_error);
    }
}

}  // namespace
