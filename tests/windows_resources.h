#pragma once

// Windows pictures as resources and icon files hold them, built byte by byte: DIBs without a file
// header, icon images with their AND mask, ICO and CUR files, and small PE32 and PE32+ files with
// a resource section.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace windows_resources {

using bytes = std::vector<std::uint8_t>;

inline void put16(bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void set16(bytes& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void set32(bytes& out, std::size_t at, std::uint32_t v) {
    set16(out, at, v & 0xFFFF);
    set16(out, at + 2, v >> 16);
}
inline std::uint32_t get32(const bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline void append(bytes& out, const bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The pattern of a fixture's pixels at (x, y), y from the top: a palette index below 2^bits, or
// 0xAARRGGBB for truecolour. seed tells two pictures of one shape apart.
inline std::uint32_t pattern(int x, int y, int bits, int seed = 0) {
    if (bits <= 8) {
        return static_cast<std::uint32_t>(x + 2 * y + seed) % (bits == 8 ? 16 : 1U << bits);
    }
    return 0xFF000000U | static_cast<std::uint32_t>((x * 40 + seed) & 0xFF) << 16 |
           static_cast<std::uint32_t>((y * 30) & 0xFF) << 8 | static_cast<std::uint32_t>((x + y + seed) & 0xFF);
}

inline std::size_t stride(int width, int bits) { return (static_cast<std::size_t>(width) * bits + 31) / 32 * 4; }

// The pattern's rows as a DIB stores them: padded to four bytes, bottom-up unless top_down.
inline bytes pixel_rows(int width, int height, int bits, bool top_down = false, int seed = 0) {
    bytes out;
    for (int r = 0; r < height; ++r) {
        const int y = top_down ? r : height - 1 - r;
        bytes row(stride(width, bits), 0);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pattern(x, y, bits, seed);
            if (bits <= 8) {
                row[x * bits / 8] |= static_cast<std::uint8_t>(p << (8 - bits - x * bits % 8));
            } else if (bits == 16) {  // 5-5-5
                const std::uint32_t v = (p >> 19 & 0x1F) << 10 | (p >> 11 & 0x1F) << 5 | (p >> 3 & 0x1F);
                set16(row, x * 2, v);
            } else {
                for (int i = 0; i < bits / 8; ++i) {
                    row[x * bits / 8 + i] = static_cast<std::uint8_t>(p >> (8 * i));
                }
            }
        }
        append(out, row);
    }
    return out;
}

// A palette of `colours` BGRX entries, colour i being (7i, 5i, 3i).
inline bytes palette(int colours) {
    bytes out;
    for (int i = 0; i < colours; ++i) {
        out.insert(out.end(), {static_cast<std::uint8_t>(3 * i), static_cast<std::uint8_t>(5 * i),
                               static_cast<std::uint8_t>(7 * i), 0});
    }
    return out;
}

inline bytes info_header(int width, int height_field, int bits, std::uint32_t compression = 0,
                         std::uint32_t colours_used = 0, std::uint32_t image_size = 0) {
    bytes out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(width));
    put32(out, static_cast<std::uint32_t>(height_field));
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(bits));
    put32(out, compression);
    put32(out, image_size);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, colours_used);
    put32(out, 0);
    return out;
}

// A bitmap as a RT_BITMAP resource holds it: header, palette of colours_used entries (2^bits
// when 0, for up to 8 bits), the pattern's rows.
inline bytes bitmap_dib(int width, int height, int bits, bool top_down = false, std::uint32_t colours_used = 0,
                        int seed = 0) {
    bytes out = info_header(width, top_down ? -height : height, bits, 0, colours_used,
                            static_cast<std::uint32_t>(stride(width, bits) * height));
    if (bits <= 8) {
        append(out, palette(colours_used != 0 ? static_cast<int>(colours_used) : 1 << bits));
    }
    append(out, pixel_rows(width, height, bits, top_down, seed));
    return out;
}

// The AND mask of an icon: alternate rows opaque and transparent.
inline bytes and_mask(int width, int height) {
    bytes out;
    for (int y = 0; y < height; ++y) {
        bytes row(stride(width, 1), y % 2 == 0 ? 0x00 : 0xFF);
        append(out, row);
    }
    return out;
}

// An icon image as ICO files and RT_ICON resources hold it: the height doubled, the AND mask after
// the colour rows.
inline bytes icon_image(int width, int height, int bits, int seed = 0) {
    bytes out = info_header(width, 2 * height, bits);
    if (bits <= 8) {
        append(out, palette(1 << bits));
    }
    append(out, pixel_rows(width, height, bits, false, seed));
    append(out, and_mask(width, height));
    return out;
}

// The bytes a PNG starts with, its IHDR for a 32-bit RGBA picture, and a few more; enough for the
// directories, not for a decoder.
inline bytes png_start(std::uint32_t side) {
    bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (int i = 3; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(side >> (8 * i)));
    }
    for (int i = 3; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(side >> (8 * i)));
    }
    out.insert(out.end(), {8, 6, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD});
    out.resize(80, 0x5A);
    return out;
}

// One image of an ICO or CUR file: its entry's fields and data.
struct icon_file_image {
    std::uint8_t width = 0, height = 0;
    std::uint16_t planes_or_hotspot_x = 1, bits_or_hotspot_y = 0;
    bytes data;
};

// An ICO (type 1) or CUR (type 2) file of these images, their data in order after the directory.
inline bytes icon_file(std::uint16_t type, const std::vector<icon_file_image>& images) {
    bytes out;
    put16(out, 0);
    put16(out, type);
    put16(out, static_cast<std::uint32_t>(images.size()));
    std::uint32_t at = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const icon_file_image& image : images) {
        out.insert(out.end(), {image.width, image.height, 0, 0});
        put16(out, image.planes_or_hotspot_x);
        put16(out, image.bits_or_hotspot_y);
        put32(out, static_cast<std::uint32_t>(image.data.size()));
        put32(out, at);
        at += static_cast<std::uint32_t>(image.data.size());
    }
    for (const icon_file_image& image : images) {
        append(out, image.data);
    }
    return out;
}

// One image an RT_GROUP_ICON or RT_GROUP_CURSOR lists.
struct group_image {
    std::uint16_t width = 0, height = 0;  // bytes in an icon group, 16-bit (height doubled) in a cursor group
    std::uint16_t bits = 0;
    std::uint32_t size = 0;
    std::uint16_t id = 0;
};

// An RT_GROUP_ICON (type 1) or RT_GROUP_CURSOR (type 2) resource: 14-byte entries ending in an id.
inline bytes icon_group(std::uint16_t type, const std::vector<group_image>& images) {
    bytes out;
    put16(out, 0);
    put16(out, type);
    put16(out, static_cast<std::uint32_t>(images.size()));
    for (const group_image& image : images) {
        if (type == 2) {
            put16(out, image.width);
            put16(out, image.height);
        } else {
            out.insert(out.end(), {static_cast<std::uint8_t>(image.width), static_cast<std::uint8_t>(image.height), 0, 0});
        }
        put16(out, 1);
        put16(out, image.bits);
        put32(out, image.size);
        put16(out, image.id);
    }
    return out;
}

// A resource's type, name or language: an id, or a name when name is not empty.
struct label {
    std::uint16_t id = 0;
    std::u16string name;
};

struct resource {
    label type;
    label name;
    std::uint16_t language = 0;
    bytes data;
};

// Where a PE fixture's parts lie.
inline constexpr std::uint32_t e_lfanew = 0x80;
inline constexpr std::uint32_t optional_header_at = e_lfanew + 24;
inline constexpr std::uint32_t resource_section_rva = 0x3000;
inline constexpr std::uint32_t resource_section_at = 0x400;

struct pe_fixture {
    bytes file;
    std::vector<std::uint64_t> data_at;  // the file offset of each resource's data, in the order given
};

// A resource section holding these resources (named entries first within a directory, as the
// compiler writes them, is the caller's business), its data entries' RVAs for a section at `rva`.
inline bytes resource_section(const std::vector<resource>& resources, std::uint32_t rva, std::vector<std::uint64_t>& data_at) {
    const auto same = [](const label& a, const label& b) { return a.id == b.id && a.name == b.name; };
    // The tree: types, each type's names, each name's resources (by index).
    struct name_node { label name; std::vector<std::size_t> resources; };
    struct type_node { label type; std::vector<name_node> names; };
    std::vector<type_node> types;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const resource& r = resources[i];
        auto t = std::find_if(types.begin(), types.end(), [&](const type_node& n) { return same(n.type, r.type); });
        if (t == types.end()) {
            t = types.insert(types.end(), type_node{r.type, {}});
        }
        auto n = std::find_if(t->names.begin(), t->names.end(), [&](const name_node& m) { return same(m.name, r.name); });
        if (n == t->names.end()) {
            n = t->names.insert(t->names.end(), name_node{r.name, {}});
        }
        n->resources.push_back(i);
    }
    bytes tree;
    const auto reserve = [&](std::size_t length) {
        const std::size_t at = tree.size();
        tree.resize(at + length, 0);
        return static_cast<std::uint32_t>(at);
    };
    const auto directory = [&](std::size_t entries) {
        const std::uint32_t at = reserve(16 + 8 * entries);
        return at;
    };
    // Directories first, then data entries, names and data, as resource compilers lay them out.
    const std::uint32_t root = directory(types.size());
    std::vector<std::uint32_t> type_dirs, name_dirs, data_entries(resources.size());
    for (const type_node& t : types) {
        type_dirs.push_back(directory(t.names.size()));
    }
    for (const type_node& t : types) {
        for (const name_node& n : t.names) {
            name_dirs.push_back(directory(n.resources.size()));
        }
    }
    for (std::uint32_t& e : data_entries) {
        e = reserve(16);
    }
    const auto label_field = [&](const label& l) {
        if (l.name.empty()) {
            return std::uint32_t{l.id};
        }
        const std::uint32_t at = reserve(2 + 2 * l.name.size());
        set16(tree, at, static_cast<std::uint32_t>(l.name.size()));
        for (std::size_t i = 0; i < l.name.size(); ++i) {
            set16(tree, at + 2 + 2 * i, l.name[i]);
        }
        return at | 0x80000000U;
    };
    const auto fill_directory = [&](std::uint32_t at, const std::vector<std::pair<label, std::uint32_t>>& entries) {
        const auto named = std::count_if(entries.begin(), entries.end(), [](const auto& e) { return !e.first.name.empty(); });
        set16(tree, at + 12, static_cast<std::uint32_t>(named));
        set16(tree, at + 14, static_cast<std::uint32_t>(entries.size() - named));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            set32(tree, at + 16 + 8 * i, label_field(entries[i].first));
            set32(tree, at + 20 + 8 * i, entries[i].second);
        }
    };
    std::vector<std::pair<label, std::uint32_t>> root_entries;
    std::size_t name_dir = 0;
    for (std::size_t t = 0; t < types.size(); ++t) {
        root_entries.emplace_back(types[t].type, type_dirs[t] | 0x80000000U);
        std::vector<std::pair<label, std::uint32_t>> type_entries;
        for (const name_node& n : types[t].names) {
            type_entries.emplace_back(n.name, name_dirs[name_dir] | 0x80000000U);
            std::vector<std::pair<label, std::uint32_t>> name_entries;
            for (std::size_t i : n.resources) {
                name_entries.emplace_back(label{resources[i].language, {}}, data_entries[i]);
            }
            fill_directory(name_dirs[name_dir++], name_entries);
        }
        fill_directory(type_dirs[t], type_entries);
    }
    fill_directory(root, root_entries);
    data_at.clear();
    for (std::size_t i = 0; i < resources.size(); ++i) {
        tree.resize((tree.size() + 7) / 8 * 8, 0);
        const std::uint32_t at = reserve(resources[i].data.size());
        std::copy(resources[i].data.begin(), resources[i].data.end(), tree.begin() + at);
        set32(tree, data_entries[i], rva + at);
        set32(tree, data_entries[i] + 4, static_cast<std::uint32_t>(resources[i].data.size()));
        data_at.push_back(at);
    }
    return tree;
}

// A PE32 (i386) or PE32+ (AMD64) DLL: headers, a .text section of filler at RVA 0x1000 and a
// .rsrc section at RVA 0x3000 but file offset 0x400 holding the tree.
inline pe_fixture pe_file(bool pe32_plus, const bytes& tree) {
    const std::uint32_t raw_tree = static_cast<std::uint32_t>((tree.size() + 0x1FF) / 0x200 * 0x200);
    bytes file(resource_section_at + raw_tree, 0);
    file[0] = 'M';
    file[1] = 'Z';
    set16(file, 8, 4);  // the DOS header's length in paragraphs, as linkers write it
    set32(file, 0x3C, e_lfanew);
    set32(file, e_lfanew, 0x00004550);
    set16(file, e_lfanew + 4, pe32_plus ? 0x8664 : 0x014C);
    set16(file, e_lfanew + 6, 2);
    const std::uint32_t optional_length = pe32_plus ? 0xF0 : 0xE0;
    set16(file, e_lfanew + 20, optional_length);
    set16(file, e_lfanew + 22, 0x2102);
    const std::uint32_t o = optional_header_at;
    set16(file, o, pe32_plus ? 0x20B : 0x10B);
    set32(file, o + 32, 0x1000);  // section alignment
    set32(file, o + 36, 0x200);   // file alignment
    set32(file, o + 56, 0x4000 + raw_tree);  // size of image
    set32(file, o + 60, 0x200);   // size of headers
    const std::uint32_t directories_at = o + (pe32_plus ? 112 : 96);
    set32(file, directories_at - 4, 16);
    set32(file, directories_at + 16, resource_section_rva);
    set32(file, directories_at + 20, static_cast<std::uint32_t>(tree.size()));
    const std::uint32_t sections_at = o + optional_length;
    const auto section = [&](std::uint32_t at, const char* name, std::uint32_t virtual_size, std::uint32_t rva,
                             std::uint32_t raw_size, std::uint32_t raw_at) {
        std::copy(name, name + std::char_traits<char>::length(name), file.begin() + at);
        set32(file, at + 8, virtual_size);
        set32(file, at + 12, rva);
        set32(file, at + 16, raw_size);
        set32(file, at + 20, raw_at);
    };
    section(sections_at, ".text", 0x100, 0x1000, 0x200, 0x200);
    section(sections_at + 40, ".rsrc", static_cast<std::uint32_t>(tree.size()), resource_section_rva, raw_tree,
            resource_section_at);
    std::fill(file.begin() + 0x200, file.begin() + 0x400, 0xCC);
    std::copy(tree.begin(), tree.end(), file.begin() + resource_section_at);
    return {file, {}};
}

inline pe_fixture pe_file(bool pe32_plus, const std::vector<resource>& resources) {
    std::vector<std::uint64_t> data_at;
    pe_fixture pe = pe_file(pe32_plus, resource_section(resources, resource_section_rva, data_at));
    for (const std::uint64_t at : data_at) {
        pe.data_at.push_back(resource_section_at + at);
    }
    return pe;
}

}  // namespace windows_resources
