/*
 * Tests vesmar's PE reading on executables that windows_resources builds byte by byte, in PE32 and
 * PE32+ form. read_pe_resources walks the resource tree of types, names and languages and reports
 * each leaf's ids, names and the file offset of its data. pe_length gives the end of the last
 * section from the headers alone, and pe_checksum_offset and pe_checksum find and compute the
 * optional header's checksum. The one-bitmap fixture has a fixed layout, so hostile cases can
 * overwrite single fields at known offsets and check how much of the file is still read.
 * Hand-built trees check that shared directories are read once and that the list stops at 65536
 * entries.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pe_resources.h"
#include "windows_resources.h"

namespace {

namespace wr = windows_resources;
using wr::bytes;

// Wraps the vector's pointer and length, so the vector must outlive every use of the view.
vesmar::bytes_view view(const bytes& b) { return {b.data(), b.size()}; }

// The pictures of a small program, in the order its resource tree lists them.
std::vector<wr::resource> program_resources() {
    // Covers a named type, numeric types, one name in two languages, and a group icon whose
    // directory lists the 32x32 icon's real size.
    return {
        {{0, u"PICTURES"}, {0, u"\u00DCn\u00EF\x01\U0001F5BC"}, 0, wr::bytes{'n', 'a', 'm', 'e', 'd'}},
        {{2, {}}, {101, {}}, 1033, wr::bitmap_dib(5, 3, 8, false, 16)},
        {{2, {}}, {102, {}}, 1033, wr::bitmap_dib(3, 2, 24)},
        {{2, {}}, {102, {}}, 1031, wr::bitmap_dib(2, 2, 24, true)},
        {{3, {}}, {1, {}}, 1033, wr::icon_image(32, 32, 4)},
        {{3, {}}, {2, {}}, 1033, wr::png_start(256)},
        {{14, {}},
         {0, u"MAINICON"},
         1033,
         wr::icon_group(1, {{32, 32, 4, static_cast<std::uint32_t>(wr::icon_image(32, 32, 4).size()), 1},
                            {0, 0, 32, 80, 2}})},
    };
}

struct expected_resource {
    std::uint16_t type;
    const char* type_name;
    const char* name;
    std::uint16_t language;
};

// The name's control character \x01 comes back as '?' and the other characters come back as they
// were, the astral one included; numeric ids come back as decimal text, and types 2, 3 and 14 come
// back by their names.
const expected_resource program_rows[] = {
    {0, "PICTURES", "\u00DCn\u00EF?\U0001F5BC", 0},
    {2, "BITMAP", "101", 1033},
    {2, "BITMAP", "102", 1033},
    {2, "BITMAP", "102", 1031},
    {3, "ICON", "1", 1033},
    {3, "ICON", "2", 1033},
    {14, "GROUP_ICON", "MAINICON", 1033},
};

TEST(read_pe_resources, finds_every_resource_of_pe32_and_pe32_plus_where_its_data_lies_in_the_file) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const std::vector<wr::resource> resources = program_resources();
        const wr::pe_fixture pe = wr::pe_file(plus, resources);
        const std::vector<vesmar::pe_resource> found = vesmar::read_pe_resources(view(pe.file));
        ASSERT_EQ(found.size(), std::size(program_rows));
        for (std::size_t i = 0; i < found.size(); ++i) {
            SCOPED_TRACE(program_rows[i].name);
            EXPECT_EQ(found[i].type, program_rows[i].type);
            EXPECT_EQ(found[i].type_name, program_rows[i].type_name);
            EXPECT_EQ(found[i].name, program_rows[i].name);
            EXPECT_EQ(found[i].language, program_rows[i].language);
            // data_at holds the file offset where the builder put each resource's data, so the
            // reader's mapping from RVA to file offset must land there.
            EXPECT_EQ(found[i].offset, pe.data_at[i]);
            ASSERT_EQ(found[i].size, resources[i].data.size());
            EXPECT_TRUE(std::equal(resources[i].data.begin(), resources[i].data.end(), pe.file.begin() + found[i].offset));
        }
    }
}

TEST(read_pe_resources, drops_the_resources_whose_data_runs_past_the_bytes_it_has) {
    const wr::pe_fixture pe = wr::pe_file(false, program_resources());
    // The cut falls inside the PNG icon's data: it and the group after it are lost.
    const bytes cut(pe.file.begin(), pe.file.begin() + static_cast<std::ptrdiff_t>(pe.data_at[5] + 10));
    const std::vector<vesmar::pe_resource> found = vesmar::read_pe_resources(view(cut));
    // Only the five resources that lie wholly before the cut survive; the list as a whole is not
    // dropped.
    ASSERT_EQ(found.size(), 5U);
    EXPECT_EQ(found.back().name, "1");
    EXPECT_EQ(found.back().type, vesmar::rt_icon);
}

TEST(pe_length, reaches_the_end_of_the_last_section_from_the_headers_alone) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const wr::pe_fixture pe = wr::pe_file(plus, program_resources());
        // The sections start at 0x400 in steps of 0x200, and the ASSERT confirms that the file's
        // length is already such a multiple, so the file ends where its last section does.
        const std::size_t end_of_rsrc = 0x400 + (pe.file.size() - 0x400 + 0x1FF) / 0x200 * 0x200;
        ASSERT_EQ(pe.file.size(), end_of_rsrc);
        // The first 1 KiB: headers and the .text section, not the resources.
        EXPECT_EQ(vesmar::pe_length(vesmar::bytes_view(pe.file).first(0x400)), std::optional<std::uint64_t>(end_of_rsrc));
        bytes followed = pe.file;
        followed.insert(followed.end(), 3000, 0xEE);
        // Bytes appended after the last section do not change the length, which comes from the
        // headers.
        EXPECT_EQ(vesmar::pe_length(view(followed)), std::optional<std::uint64_t>(end_of_rsrc));
    }
}

// The checksum as the textbook states it: the 16-bit little-endian words (a last odd byte as a
// word of its own) added with end-around carry, which is their sum modulo 0xFFFF, a nonzero
// multiple of it folding to 0xFFFF; then the file's length added.
std::uint32_t textbook_checksum(bytes file, std::size_t field_at) {
    // The copy's checksum field counts as zero, as the sum requires.
    std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(field_at), 4, 0);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < file.size(); i += 2) {
        sum += file[i] + (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    }
    // For example, 0x20007 folds to 0x20007 - 2 * 0xFFFF = 9, as two end-around carries give.
    std::uint64_t folded = sum % 0xFFFF;
    // End-around carry never yields 0 from a nonzero sum, so an exact multiple becomes 0xFFFF.
    if (folded == 0 && sum != 0) {
        folded = 0xFFFF;
    }
    return static_cast<std::uint32_t>(folded + file.size());
}

TEST(pe_checksum, is_the_textbook_sum_of_the_file_with_its_checksum_field_as_zero) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        wr::pe_fixture pe = wr::pe_file(plus, program_resources());
        pe.file.push_back(0xFE);  // an odd length, its last byte a word of its own
        const std::optional<std::uint64_t> field = vesmar::pe_checksum_offset(view(pe.file));
        // e_lfanew 0x80, "PE\0\0" and the file header, then 64 bytes into the optional header.
        ASSERT_EQ(field, std::optional<std::uint64_t>(0xD8));
        const std::uint32_t sum = vesmar::pe_checksum(view(pe.file), *field);
        EXPECT_EQ(sum, textbook_checksum(pe.file, 0xD8));
        // Written into its field, the sum does not change, since the field itself counts as zero.
        wr::set32(pe.file, 0xD8, sum);
        EXPECT_EQ(vesmar::pe_checksum(view(pe.file), *field), sum);
    }
}

TEST(pe_checksum, folds_the_carries_of_these_bytes_by_hand) {
    struct sum_case {
        const char* name;
        bytes file;
        std::uint64_t field_at;
        std::uint32_t sum;
    };
    const sum_case cases[] = {
        // 0xFFFF + 0xFFFF + 0x0002 + 0x0007 = 0x20007, folded 0x0009, then 7 for the length.
        {"field past the end", {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x07}, 100, 0x10},
        // 0xFFFF + 0x0007 = 0x10006, folded 0x0007.
        {"field over the middle words", {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x07}, 2, 0x0E},
        // 0x00FF + 0x0007: the field starts at an odd byte.
        {"field at an odd byte", {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x07}, 1, 0x10D},
        {"nothing", {}, 0, 0},
    };
    // The four zeroed bytes cover only what lies in the file: at 100 nothing is zeroed, and at 1
    // bytes 1 to 4 are; an empty file sums to 0 and adds a length of 0.
    for (const sum_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vesmar::pe_checksum(view(c.file), c.field_at), c.sum);
    }
}

// A PE32 with one 2x2 24-bit bitmap: the resource directory's RVA at 0x108, its tree at 0x400: the root directory (its entry's
// target at 0x414), the type directory at 0x418 (target at 0x42C), the name directory at 0x430
// (target at 0x444), the data entry at 0x448 and the data at 0x458.
bytes one_bitmap_pe() {
    return wr::pe_file(false, {{{2, {}}, {1, {}}, 1033, wr::bitmap_dib(2, 2, 24)}}).file;
}

TEST(read_pe_resources, the_one_bitmap_fixture_is_laid_out_as_the_hostile_cases_expect) {
    const bytes pe = one_bitmap_pe();
    // A set high bit marks a subdirectory at the tree offset below it, so 0x18 and 0x30 are the
    // directories at 0x418 and 0x430; 0x48, without the bit, is the data entry at 0x448.
    EXPECT_EQ(wr::get32(pe, 0x414), 0x80000018U);
    EXPECT_EQ(wr::get32(pe, 0x42C), 0x80000030U);
    EXPECT_EQ(wr::get32(pe, 0x444), 0x48U);
    // The data's RVA 0x3058 lies 0x58 into the section that starts at RVA 0x3000 and file offset
    // 0x400, hence file offset 0x458.
    EXPECT_EQ(wr::get32(pe, 0x448), 0x3058U);
    const std::vector<vesmar::pe_resource> found = vesmar::read_pe_resources(view(pe));
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].offset, 0x458U);
}

TEST(read_pe_resources, survives_hostile_headers_and_trees) {
    struct hostile_case {
        const char* name;
        std::function<void(bytes&)> spoil;
        bool a_pe;
        std::size_t resources;
    };
    // With e_lfanew at 0x3C and the PE header at 0x80, the machine lies at 0x84, the section count
    // at 0x86, the optional header's size at 0x94 and its magic at 0x98. The resource directory's
    // RVA and size sit at 0x108 and 0x10C, the root's name and id counts at 0x40C and 0x40E, and
    // its one entry's id and target at 0x410 and 0x414.
    const hostile_case cases[] = {
        {"untouched", [](bytes&) {}, true, 1},
        {"cut inside the DOS header", [](bytes& b) { b.resize(0x30); }, false, 0},
        {"e_lfanew past the end", [](bytes& b) { wr::set32(b, 0x3C, 0xFFFFFFF0); }, false, 0},
        {"e_lfanew inside the DOS header", [](bytes& b) { wr::set32(b, 0x3C, 0x10); }, false, 0},
        {"e_lfanew at the last bytes", [](bytes& b) { wr::set32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 2)); },
         false, 0},
        {"unknown machine", [](bytes& b) { wr::set16(b, 0x84, 0x1234); }, false, 0},
        {"neither PE32 nor PE32+", [](bytes& b) { wr::set16(b, 0x98, 0x107); }, false, 0},
        {"optional header shorter than its fields", [](bytes& b) { wr::set16(b, 0x94, 0x40); }, false, 0},
        {"section table past the end", [](bytes& b) { wr::set16(b, 0x94, 0xFFF0); }, false, 0},
        {"sections beyond the loader's count", [](bytes& b) { wr::set16(b, 0x86, 0xFFFF); }, false, 0},
        {"cut inside the section table", [](bytes& b) { b.resize(0x190); }, false, 0},
        {"cut before the resource section", [](bytes& b) { b.resize(0x400); }, true, 0},
        {"cut inside the bitmap's data", [](bytes& b) { b.resize(0x460); }, true, 0},
        {"resource directory outside every section", [](bytes& b) { wr::set32(b, 0x108, 0x9000); }, true, 0},
        {"resource directory at the top of the address space", [](bytes& b) { wr::set32(b, 0x108, 0xFFFFFFFF); }, true,
         0},
        {"root entry pointing at the root", [](bytes& b) { wr::set32(b, 0x414, 0x80000000); }, true, 0},
        {"type directory pointing at itself", [](bytes& b) { wr::set32(b, 0x42C, 0x80000018); }, true, 0},
        {"name directory pointing back at the root", [](bytes& b) { wr::set32(b, 0x444, 0x80000000); }, true, 0},
        {"data entry where a type directory belongs", [](bytes& b) { wr::set32(b, 0x414, 0x48); }, true, 0},
        {"directory past the tree", [](bytes& b) { wr::set32(b, 0x414, 0xFFFFFFFF); }, true, 0},
        {"huge count of ids", [](bytes& b) { wr::set16(b, 0x40E, 0xFFFF); }, true, 0},
        {"huge count of names", [](bytes& b) { wr::set16(b, 0x40C, 0xFFFF); }, true, 0},
        {"data entry past the tree", [](bytes& b) { wr::set32(b, 0x444, 0x7FFFFFF0); }, true, 0},
        {"data larger than its section", [](bytes& b) { wr::set32(b, 0x44C, 0x7FFFFFFF); }, true, 0},
        {"data at an RVA that wraps", [](bytes& b) { wr::set32(b, 0x448, 0xFFFFFFF0); }, true, 0},
        {"data in the section's unbacked room", [](bytes& b) { wr::set32(b, 0x448, 0x3000 + 0x1000); }, true, 0},
        {"type named past the tree", [](bytes& b) { wr::set32(b, 0x410, 0x80FFFFFF); }, true, 0},
        {"type name longer than the tree", [](bytes& b) {
             // 0x80000050 makes the type a name whose string starts at tree offset 0x50, file
             // offset 0x450, the data entry's third field; the string's length word is then set to
             // claim 0xFFFF characters.
             wr::set32(b, 0x410, 0x80000050);
             wr::set16(b, 0x450, 0xFFFF);
         }, true, 0},
    };
    // Each case spoils a fresh fixture. a_pe says whether the headers still give a length and a
    // checksum field, and the cyclic trees must end with nothing found instead of looping.
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes pe = one_bitmap_pe();
        c.spoil(pe);
        EXPECT_EQ(vesmar::pe_length(view(pe)).has_value(), c.a_pe);
        EXPECT_EQ(vesmar::pe_checksum_offset(view(pe)).has_value(), c.a_pe);
        EXPECT_EQ(vesmar::read_pe_resources(view(pe)).size(), c.resources);
    }
}

// A tree whose root has `fan_out` entries all leading to one type directory, whose entries all
// lead to one name directory; that has `languages` entries, all for one data entry.
bytes fanned_tree(std::uint32_t fan_out, std::uint32_t languages) {
    bytes tree;
    // Appends a directory of `entries` id entries, with its id count at offset 14, each entry's id
    // being its index and every entry pointing at target.
    const auto directory = [&](std::uint32_t entries, std::uint32_t target) {
        const std::uint32_t at = static_cast<std::uint32_t>(tree.size());
        tree.resize(at + 16 + 8 * entries, 0);
        wr::set16(tree, at + 14, entries);
        for (std::uint32_t i = 0; i < entries; ++i) {
            wr::set32(tree, at + 16 + 8 * i, i);
            wr::set32(tree, at + 20 + 8 * i, target);
        }
    };
    // With fan_out 1000, the type directory lies at 8016, the name directory at 16032 and the data
    // entry at 24048; each directory takes 16 header bytes plus 8 per entry.
    const std::uint32_t type_dir = 16 + 8 * fan_out;
    const std::uint32_t name_dir = type_dir + 16 + 8 * fan_out;
    const std::uint32_t data_entry = name_dir + 16 + 8 * languages;
    directory(fan_out, type_dir | 0x80000000U);
    directory(fan_out, name_dir | 0x80000000U);
    directory(languages, data_entry);
    // After the 16-byte data entry come 8 bytes of 0x77, the resource's data, which the entry's
    // RVA and its size of 8 point at.
    tree.resize(data_entry + 16 + 8, 0x77);
    wr::set32(tree, data_entry, wr::resource_section_rva + data_entry + 16);
    wr::set32(tree, data_entry + 4, 8);
    return tree;
}

TEST(read_pe_resources, reads_a_directory_that_many_entries_share_once) {
    const bytes pe = wr::pe_file(false, fanned_tree(1000, 1000)).file;
    const std::vector<vesmar::pe_resource> found = vesmar::read_pe_resources(view(pe));
    // Each directory is read once, so the million paths through the shared directories give only
    // the 1000 leaves under the first one, languages 0 to 999.
    ASSERT_EQ(found.size(), 1000U);
    EXPECT_EQ(found.front().type, 0);
    EXPECT_EQ(found.front().type_name, "0");
    EXPECT_EQ(found.back().language, 999);
}

// A tree of `types` types, each with one name of `languages` languages, all for one data entry.
bytes many_languages_tree(std::uint32_t types, std::uint32_t languages) {
    const std::uint32_t type_dirs = 16 + 8 * types;
    // Each type directory takes 24 bytes, a header and its one entry; each type then has its own
    // name directory of 16 + 8 * languages bytes.
    const std::uint32_t name_dirs = type_dirs + types * 24;
    const std::uint32_t data_entry = name_dirs + types * (16 + 8 * languages);
    bytes tree(data_entry + 16 + 8, 0x77);
    const auto directory = [&](std::uint32_t at, std::uint32_t entries) {
        std::fill_n(tree.begin() + at, 16 + 8 * entries, 0);
        wr::set16(tree, at + 14, entries);
    };
    directory(0, types);
    for (std::uint32_t t = 0; t < types; ++t) {
        const std::uint32_t type_dir = type_dirs + 24 * t;
        const std::uint32_t name_dir = name_dirs + t * (16 + 8 * languages);
        // Type ids run from 100, so the second type is 101.
        wr::set32(tree, 16 + 8 * t, 100 + t);
        wr::set32(tree, 20 + 8 * t, type_dir | 0x80000000U);
        directory(type_dir, 1);
        wr::set32(tree, type_dir + 16, 1);
        wr::set32(tree, type_dir + 20, name_dir | 0x80000000U);
        directory(name_dir, languages);
        for (std::uint32_t i = 0; i < languages; ++i) {
            wr::set32(tree, name_dir + 16 + 8 * i, i);
            wr::set32(tree, name_dir + 20 + 8 * i, data_entry);
        }
    }
    wr::set32(tree, data_entry, wr::resource_section_rva + data_entry + 16);
    wr::set32(tree, data_entry + 4, 8);
    return tree;
}

TEST(read_pe_resources, stops_at_65536_resources) {
    const std::vector<vesmar::pe_resource> found =
        vesmar::read_pe_resources(view(wr::pe_file(false, many_languages_tree(2, 40000)).file));
    // 2 types of 40000 languages would give 80000 leaves; the reader stops at 65536, the 40000 of
    // type 100 and then 25536 of type 101, the last of them with language 25535.
    ASSERT_EQ(found.size(), 65536U);
    EXPECT_EQ(found.back().type, 101);
    EXPECT_EQ(found.back().language, 65536 - 40000 - 1);
}

TEST(read_pe_resources, finds_nothing_in_what_is_no_pe_or_has_no_resources) {
    bytes no_resources = one_bitmap_pe();
    wr::set32(no_resources, 0x108, 0);
    wr::set32(no_resources, 0x10C, 0);
    // Empty input, a page of zeros, a bitmap, and a PE whose resource directory RVA and size are
    // both zero.
    const bytes cases[] = {{}, bytes(4096, 0), wr::bitmap_dib(4, 4, 24), no_resources};
    for (const bytes& c : cases) {
        EXPECT_TRUE(vesmar::read_pe_resources(view(c)).empty());
    }
}

}  // namespace
