/*
 * Reads a Windows PE file's headers and resource tree from its bytes alone. read_pe_headers checks
 * the DOS, COFF and optional headers and collects the section table and the resource directory's
 * RVA and size; pe_length, pe_checksum_offset and read_pe_resources all start from it.
 * read_pe_resources takes the tree's bytes from section_rest and hands them to resource_walk,
 * which descends the type, name and language levels and maps each data entry's RVA to a file
 * offset with file_offset_of. Visited sets and caps bound the walk on looping or oversized trees,
 * and pe_checksum works on the raw bytes by itself.
 */
#include "pe_resources.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "little_endian.h"

namespace vesmar {

namespace {

constexpr std::uint64_t e_lfanew_at = 0x3C;
constexpr std::uint64_t dos_header_length = 0x40;
constexpr std::uint64_t coff_header_length = 24;  // "PE\0\0" and the file header
constexpr std::uint64_t section_header_length = 40;
// The loader's own limit on sections.
constexpr std::uint16_t max_sections = 96;
constexpr std::uint16_t pe32_magic = 0x10B;
constexpr std::uint16_t pe32_plus_magic = 0x20B;
// CheckSum lies at 64 and SizeOfHeaders at 60 in both PE32 and PE32+: the PE32+ image base is four
// bytes wider, and PE32+ drops the four-byte BaseOfData field that PE32 has before it.
constexpr std::uint64_t checksum_in_optional_header = 64;
constexpr std::uint64_t size_of_headers_in_optional_header = 60;
// Data directory 2 is the resource table, 8 bytes per directory (RVA, size).
constexpr std::uint32_t resource_directory_index = 2;

// Type, name and language: the three levels every resource directory has, and no more.
constexpr int resource_levels = 3;
// Checked in read_directory's loop, so the walk stops adding once 65536 resources are found.
constexpr std::size_t max_resources = 65536;
// Directory entries read in all: a hostile tree of overlapping directories makes no more work than this.
constexpr std::size_t max_directory_entries = std::size_t{1} << 20;
// On an entry's label this bit marks a name offset; on its target, a subdirectory offset.
constexpr std::uint32_t high_bit = 0x80000000;

// Machine values read_pe_headers accepts; any other rejects the file, so chance "MZ" and "PE"
// bytes mostly fail.
constexpr std::array<std::uint16_t, 16> known_machines = {
    0x014C,  // i386
    0x8664,  // AMD64
    0xAA64,  // ARM64
    0x01C0,  // ARM
    0x01C2,  // Thumb
    0x01C4,  // ARMv7
    0xA641,  // ARM64EC
    0x0200,  // IA-64
    0x0166,  // MIPS
    0x0169,  // MIPS WCE
    0x01A2,  // SH3
    0x01A6,  // SH4
    0x01F0,  // PowerPC
    0x01F1,  // PowerPC FP
    0x0EBC,  // EFI byte code
    0x5064,  // RISC-V 64
};

struct section {
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_at = 0;

    // The section's bytes that the file backs, as the loader maps them.
    std::uint32_t mapped_raw_size() const { return virtual_size == 0 ? raw_size : std::min(virtual_size, raw_size); }
};

// resource_rva and resource_size stay 0 when the optional header has no resource directory entry.
struct pe_headers {
    std::uint64_t checksum_at = 0;
    std::uint64_t headers_end = 0;  // SizeOfHeaders, or the section table's end when that is later
    std::uint32_t resource_rva = 0;
    std::uint32_t resource_size = 0;
    std::vector<section> sections;
};

bool known_machine(std::uint16_t machine) {
    return std::find(known_machines.begin(), known_machines.end(), machine) != known_machines.end();
}

// Does no bounds checks: the caller must already have checked that headers hold count * 40 bytes
// from at.
std::vector<section> read_sections(bytes_view headers, std::uint64_t at, std::uint16_t count) {
    std::vector<section> sections;
    for (std::uint16_t i = 0; i < count; ++i, at += section_header_length) {
        // Section header fields in the struct's order: VirtualAddress at 12, VirtualSize at 8,
        // SizeOfRawData at 16, PointerToRawData at 20.
        sections.push_back({read_u32_le(headers, at + 12), read_u32_le(headers, at + 8), read_u32_le(headers, at + 16),
                            read_u32_le(headers, at + 20)});
    }
    return sections;
}

std::optional<pe_headers> read_pe_headers(bytes_view headers) {
    if (!holds(headers, 0, dos_header_length) || headers[0] != 'M' || headers[1] != 'Z') {
        return std::nullopt;
    }
    // e_lfanew must point past the 64-byte DOS header; the extra 2 bytes checked with the COFF
    // header are the optional header's magic read below.
    const std::uint64_t pe_at = read_u32_le(headers, e_lfanew_at);
    if (pe_at < dos_header_length || !holds(headers, pe_at, coff_header_length + 2) ||
        read_u32_le(headers, pe_at) != 0x00004550 || !known_machine(read_u16_le(headers, pe_at + 4))) {
        return std::nullopt;
    }
    const std::uint16_t section_count = read_u16_le(headers, pe_at + 6);
    // SizeOfOptionalHeader, 20 bytes past "PE\0\0" (4 signature bytes plus 16 into the file
    // header).
    const std::uint16_t optional_length = read_u16_le(headers, pe_at + 20);
    const std::uint64_t optional_at = pe_at + coff_header_length;
    const std::uint16_t magic = read_u16_le(headers, optional_at);
    if (magic != pe32_magic && magic != pe32_plus_magic) {
        return std::nullopt;
    }
    // The fixed part of the optional header; the data directories follow it.
    const std::uint64_t fixed_length = magic == pe32_magic ? 96 : 112;
    // The section table follows the optional header at its declared length, not at the fixed
    // length.
    const std::uint64_t sections_at = optional_at + optional_length;
    // optional_length >= fixed_length together with the holds on the section table also proves
    // that the fixed part, including NumberOfRvaAndSizes at fixed_length - 4 (92 for PE32, 108 for
    // PE32+), lies inside headers.
    if (optional_length < fixed_length || section_count > max_sections ||
        !holds(headers, sections_at, std::uint64_t{section_count} * section_header_length)) {
        return std::nullopt;
    }
    pe_headers pe;
    pe.checksum_at = optional_at + checksum_in_optional_header;
    // A SizeOfHeaders smaller than the section table's end is raised to that end.
    pe.headers_end = std::max<std::uint64_t>(read_u32_le(headers, optional_at + size_of_headers_in_optional_header),
                                             sections_at + std::uint64_t{section_count} * section_header_length);
    const std::uint32_t directories = read_u32_le(headers, optional_at + fixed_length - 4);
    const std::uint64_t resource_entry_at = optional_at + fixed_length + 8 * resource_directory_index;
    // The resource entry is read only when the directory count covers index 2 and its 8 bytes end
    // inside the declared optional header: for PE32 these are bytes 112..120 past optional_at.
    if (directories > resource_directory_index && resource_entry_at + 8 <= sections_at) {
        pe.resource_rva = read_u32_le(headers, resource_entry_at);
        pe.resource_size = read_u32_le(headers, resource_entry_at + 4);
    }
    pe.sections = read_sections(headers, sections_at, section_count);
    return pe;
}

// Where in the file the length bytes at rva lie, when one section's raw data holds them all.
std::optional<std::uint64_t> file_offset_of(const pe_headers& pe, std::uint32_t rva, std::uint64_t length) {
    // Takes the first section whose mapped raw bytes hold the whole range; rva is compared before
    // subtracting, so the differences never wrap.
    for (const section& s : pe.sections) {
        if (rva >= s.virtual_address && rva - s.virtual_address < s.mapped_raw_size() &&
            length <= s.mapped_raw_size() - (rva - s.virtual_address)) {
            // Not checked against the file's length here; read_data_entry does that with holds.
            return std::uint64_t{s.raw_at} + (rva - s.virtual_address);
        }
    }
    return std::nullopt;
}

// The bytes from rva to the end of the section that holds it, as far as pe holds them.
bytes_view section_rest(bytes_view pe, const pe_headers& headers, std::uint32_t rva) {
    // Empty when no section holds rva or the section's raw data starts at or past pe's end.
    for (const section& s : headers.sections) {
        if (rva >= s.virtual_address && rva - s.virtual_address < s.mapped_raw_size()) {
            const std::uint64_t at = std::uint64_t{s.raw_at} + (rva - s.virtual_address);
            const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{s.raw_at} + s.mapped_raw_size(), pe.size());
            return at < end ? pe.subspan(at, end - at) : bytes_view{};
        }
    }
    return {};
}

// Names of the standard numeric types; any other, such as 13, becomes its decimal "13".
std::string type_name_of(std::uint16_t type) {
    switch (type) {
    case 1: return "CURSOR";
    case 2: return "BITMAP";
    case 3: return "ICON";
    case 4: return "MENU";
    case 5: return "DIALOG";
    case 6: return "STRING";
    case 7: return "FONTDIR";
    case 8: return "FONT";
    case 9: return "ACCELERATOR";
    case 10: return "RCDATA";
    case 11: return "MESSAGETABLE";
    case 12: return "GROUP_CURSOR";
    case 14: return "GROUP_ICON";
    case 16: return "VERSION";
    case 17: return "DLGINCLUDE";
    case 19: return "PLUGPLAY";
    case 20: return "VXD";
    case 21: return "ANICURSOR";
    case 22: return "ANIICON";
    case 23: return "HTML";
    case 24: return "MANIFEST";
    default: return std::to_string(type);
    }
}

void append_utf8(std::string& out, std::uint32_t c) {
    // C0 controls, DEL and C1 controls all become '?'.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        out += '?';  // names end up in rows and file names, where control characters do harm
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16LE to UTF-8, a lone surrogate as U+FFFD.
std::string utf8_of_utf16(bytes_view text) {
    std::string out;
    constexpr std::uint32_t replacement = 0xFFFD;
    // An odd trailing byte is ignored.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const std::uint32_t unit = read_u16_le(text, i);
        // A high surrogate joins a following low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. An unpaired one falls through to the replacement.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < text.size()) {
            const std::uint32_t low = read_u16_le(text, i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, unit >= 0xD800 && unit < 0xE000 ? replacement : unit);
    }
    return out;
}

// One walk over a resource tree: the directories and entries it has read, and what it found.
class resource_walk {
public:
    // headers_ is kept by reference, so headers must outlive the walk; all() moves found_ out and
    // so gives its results only once.
    resource_walk(bytes_view pe, const pe_headers& headers, bytes_view tree) : pe_(pe), headers_(headers), tree_(tree) {}

    std::vector<pe_resource> all() {
        // The root directory lies at the tree's first byte; every offset in the tree is relative
        // to that byte.
        read_directory(0, 0, {});
        return std::move(found_);
    }

private:
    void read_directory(std::uint32_t at, int level, const pe_resource& path) {
        // Each directory offset is read at most once, so a tree whose entries lead back to a
        // directory ends.
        if (!visited_directories_.insert(at).second || !holds(tree_, at, 16)) {
            return;
        }
        // Named entries (count at 12) and id entries (count at 14) lie together in one array, 8
        // bytes each.
        const std::uint64_t entries = std::uint64_t{read_u16_le(tree_, at + 12)} + read_u16_le(tree_, at + 14);
        if (!holds(tree_, std::uint64_t{at} + 16, entries * 8)) {
            return;
        }
        for (std::uint64_t i = 0; i < entries && found_.size() < max_resources; ++i) {
            const std::uint64_t entry_at = at + 16 + i * 8;
            // Entries shared by overlapping directories are read once; reaching the total cap ends
            // this directory.
            if (entries_read_ == max_directory_entries || !visited_entries_.insert(entry_at).second) {
                return;
            }
            ++entries_read_;
            read_entry(read_u32_le(tree_, entry_at), read_u32_le(tree_, entry_at + 4), level, path);
        }
    }

    // path is taken by value, so each entry fills its own copy and sibling entries do not see each
    // other's type, name or language.
    void read_entry(std::uint32_t label, std::uint32_t target, int level, pe_resource path) {
        const bool leads_to_directory = (target & high_bit) != 0;
        // Only levels 0 and 1 may lead to directories and only level 2 to data entries; an entry
        // that breaks this is dropped.
        if (leads_to_directory != (level < resource_levels - 1)) {
            return;
        }
        std::optional<std::string> name;
        // A named label's low 31 bits give the offset of a length-prefixed UTF-16 string; an
        // unreadable name drops the whole entry.
        if ((label & high_bit) != 0) {
            name = name_at(label & ~high_bit);
            if (!name) {
                return;
            }
        }
        const auto id = static_cast<std::uint16_t>(label);
        if (level == 0) {
            // A named type gets type 0 and its name in type_name; a named language gets language
            // 0.
            path.type = name ? 0 : id;
            path.type_name = name ? *name : type_name_of(id);
        } else if (level == 1) {
            path.name = name ? *name : std::to_string(id);
        } else {
            path.language = name ? 0 : id;
        }
        if (leads_to_directory) {
            read_directory(target & ~high_bit, level + 1, path);
        } else {
            read_data_entry(target, std::move(path));
        }
    }

    std::optional<std::string> name_at(std::uint32_t at) const {
        if (!holds(tree_, at, 2)) {
            return std::nullopt;
        }
        // The length counts UTF-16 units, two bytes each.
        const std::uint64_t length = std::uint64_t{read_u16_le(tree_, at)} * 2;
        if (!holds(tree_, std::uint64_t{at} + 2, length)) {
            return std::nullopt;
        }
        return utf8_of_utf16(tree_.subspan(at + 2, length));
    }

    // A data entry is 16 bytes: RVA at 0, size at 4, then fields not read here. The resource is
    // kept only when one section maps all its bytes and pe holds them.
    void read_data_entry(std::uint32_t at, pe_resource resource) {
        if (!holds(tree_, at, 16)) {
            return;
        }
        const std::uint32_t rva = read_u32_le(tree_, at);
        resource.size = read_u32_le(tree_, at + 4);
        const std::optional<std::uint64_t> offset = file_offset_of(headers_, rva, resource.size);
        if (offset && holds(pe_, *offset, resource.size)) {
            resource.offset = *offset;
            found_.push_back(std::move(resource));
        }
    }

    bytes_view pe_;
    const pe_headers& headers_;
    bytes_view tree_;
    std::unordered_set<std::uint32_t> visited_directories_;
    std::unordered_set<std::uint64_t> visited_entries_;
    std::size_t entries_read_ = 0;
    std::vector<pe_resource> found_;
};

}  // namespace

std::optional<std::uint64_t> pe_length(bytes_view headers) {
    const std::optional<pe_headers> pe = read_pe_headers(headers);
    if (!pe) {
        return std::nullopt;
    }
    std::uint64_t end = pe->headers_end;
    for (const section& s : pe->sections) {
        // Sections without raw data are skipped; the others count their full SizeOfRawData, not
        // the mapped size.
        if (s.raw_size != 0) {
            end = std::max(end, std::uint64_t{s.raw_at} + s.raw_size);
        }
    }
    return end;
}

std::vector<pe_resource> read_pe_resources(bytes_view pe) {
    const std::optional<pe_headers> headers = read_pe_headers(pe);
    if (!headers || headers->resource_rva == 0 || headers->resource_size == 0) {
        return {};
    }
    // The tree is taken as the rest of its section rather than resource_size bytes; empty when no
    // section holds the RVA, and the walk then finds nothing.
    const bytes_view tree = section_rest(pe, *headers, headers->resource_rva);
    return resource_walk(pe, *headers, tree).all();
}

std::optional<std::uint64_t> pe_checksum_offset(bytes_view headers) {
    const std::optional<pe_headers> pe = read_pe_headers(headers);
    return pe ? std::optional<std::uint64_t>(pe->checksum_at) : std::nullopt;
}

std::uint32_t pe_checksum(bytes_view pe, std::uint64_t checksum_offset) {
    // The sum of the 16-bit words with end-around carry: summed whole in 64 bits, folded at the end.
    std::uint64_t sum = 0;
    // Bytes are summed as little-endian 16-bit words; an odd last byte counts as a word's low
    // byte.
    const std::size_t words_end = pe.size() & ~std::size_t{1};
    for (std::size_t i = 0; i < words_end; i += 2) {
        sum += read_u16_le(pe, i);
    }
    if (pe.size() % 2 != 0) {
        sum += pe.back();
    }
    // Takes the CheckSum field's four bytes back out, each shifted by its position within its
    // word, so the field counts as zero.
    for (std::uint64_t i = checksum_offset; i < pe.size() && i - checksum_offset < 4; ++i) {
        sum -= std::uint64_t{pe[i]} << (8 * (i % 2));
    }
    // Folds the carries back in: 0x2FFFF becomes 0xFFFF + 2 = 0x10001, then 1 + 1 = 2.
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // The folded sum plus the file's length in bytes.
    return static_cast<std::uint32_t>(sum + pe.size());
}

}  // namespace vesmar
