/*
 * Parses the directory of an icon or cursor file and the icon group directory of a resource.
 * read_icon_directory reads the 6-byte header and each 16-byte entry and checks every image with
 * read_image, which tells PNG from DIB and fills in a missing bit count. It rejects the whole file
 * if any image is bad, or if images overlap each other or the directory. read_icon_group reads
 * 14-byte entries that name images by resource id instead of offset, and checks none of those
 * images.
 */
#include "icon_directory.h"

#include <algorithm>

#include "dib_layout.h"
#include "little_endian.h"

namespace vesmar {

namespace {

// The header holds a reserved word that must be 0, the type, and the entry count.
constexpr std::uint64_t directory_header_length = 6;
constexpr std::uint64_t file_entry_length = 16;
constexpr std::uint64_t group_entry_length = 14;
constexpr std::uint16_t icon_type = 1, cursor_type = 2;
// Smaller than a BITMAPINFOHEADER is no image.
constexpr std::uint32_t min_image_size = 40;
constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A stored side of 0 stands for 256, which a byte cannot hold.
std::uint32_t side(std::uint8_t byte) { return byte == 0 ? 256 : byte; }

bool starts_as_png(bytes_view data) {
    return data.size() >= sizeof png_signature && std::equal(std::begin(png_signature), std::end(png_signature), data.begin());
}

// Bits per pixel from a PNG's IHDR: bit depth times the channels of its colour type.
std::uint16_t png_bits(bytes_view png) {
    // After the 8-byte signature, the IHDR length, type, width and height take 16 bytes, so bit
    // depth is at 24 and colour type at 25. Colour type 6 at depth 8 gives 32 bits, and an unknown
    // colour type gives 0.
    constexpr std::uint64_t ihdr_depth_at = 24;
    if (!holds(png, ihdr_depth_at, 2)) {
        return 0;
    }
    const std::uint16_t depth = png[ihdr_depth_at];
    switch (png[ihdr_depth_at + 1]) {
    case 0: return depth;
    case 2: return depth * 3;
    case 3: return depth;
    case 4: return depth * 2;
    case 6: return depth * 4;
    default: return 0;
    }
}

// The image an entry points at, checked and described; nullopt when its bytes are no icon image.
std::optional<icon_entry> read_image(bytes_view ico, icon_entry entry) {
    if (entry.size < min_image_size || !holds(ico, entry.offset, entry.size)) {
        return std::nullopt;
    }
    const bytes_view data = ico.subspan(entry.offset, entry.size);
    entry.png = starts_as_png(data);
    if (entry.png) {
        // A nonzero count from the directory wins. Cursor entries have none, because those bytes
        // hold the hotspot, so they take the image's count.
        entry.bits = entry.bits != 0 ? entry.bits : png_bits(data);
        return entry;
    }
    const std::optional<dib_layout> layout = read_dib_layout(data, 0, dib_role::icon);
    if (!layout) {
        return std::nullopt;
    }
    entry.bits = entry.bits != 0 ? entry.bits : layout->bits;
    return entry;
}

// Entries are taken by value so that a copy is sorted. Each image must start at or after the end
// of the one before, and the first at or after the directory. With the directory ending at 22 and
// an image at 22 of 100 bytes, a next image at 120 overlaps, while one at 122 is accepted.
bool overlap(std::vector<icon_entry> entries, std::uint64_t directory_end) {
    std::sort(entries.begin(), entries.end(), [](const icon_entry& a, const icon_entry& b) { return a.offset < b.offset; });
    std::uint64_t free_from = directory_end;
    for (const icon_entry& e : entries) {
        if (e.offset < free_from) {
            return true;
        }
        free_from = e.offset + e.size;
    }
    return false;
}

}  // namespace

std::optional<std::vector<icon_entry>> read_icon_directory(bytes_view ico) {
    if (!holds(ico, 0, directory_header_length)) {
        return std::nullopt;
    }
    const std::uint16_t type = read_u16_le(ico, 2);
    const std::uint16_t count = read_u16_le(ico, 4);
    const std::uint64_t directory_end = directory_header_length + count * file_entry_length;
    // The count must be 1 to 255, and all entries must lie within the file.
    if (read_u16_le(ico, 0) != 0 || (type != icon_type && type != cursor_type) || count == 0 || count > 255 ||
        !holds(ico, 0, directory_end)) {
        return std::nullopt;
    }
    std::vector<icon_entry> entries;
    for (std::uint64_t at = directory_header_length; at < directory_end; at += file_entry_length) {
        icon_entry entry;
        entry.width = side(ico[at]);
        entry.height = side(ico[at + 1]);
        // In a cursor file the planes and bit count fields hold the hotspot instead, so bits stays
        // 0 until read_image fills it.
        if (type == cursor_type) {
            entry.hotspot_x = read_u16_le(ico, at + 4);
            entry.hotspot_y = read_u16_le(ico, at + 6);
        } else {
            entry.bits = read_u16_le(ico, at + 6);
        }
        entry.size = read_u32_le(ico, at + 8);
        entry.offset = read_u32_le(ico, at + 12);
        const std::optional<icon_entry> checked = read_image(ico, entry);
        // A single bad image makes the whole directory unreadable.
        if (!checked) {
            return std::nullopt;
        }
        entries.push_back(*checked);
    }
    if (overlap(entries, directory_end)) {
        return std::nullopt;
    }
    return entries;
}

// Bad input gives an empty list, not nullopt. A count of 0 is accepted, and only the entries' own
// bytes are bounded.
std::vector<group_entry> read_icon_group(bytes_view group) {
    if (!holds(group, 0, directory_header_length)) {
        return {};
    }
    const std::uint16_t type = read_u16_le(group, 2);
    const std::uint16_t count = read_u16_le(group, 4);
    if (read_u16_le(group, 0) != 0 || (type != icon_type && type != cursor_type) ||
        !holds(group, directory_header_length, count * group_entry_length)) {
        return {};
    }
    std::vector<group_entry> entries;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = directory_header_length + i * group_entry_length;
        group_entry entry;
        if (type == cursor_type) {
            // A cursor group gives 16-bit sides, its height doubled for the AND mask as in the image.
            entry.width = read_u16_le(group, at);
            entry.height = read_u16_le(group, at + 2) / 2;
        } else {
            entry.width = side(group[at]);
            entry.height = side(group[at + 1]);
        }
        // The bit count sits at offset 6 and the resource id at offset 12 in both kinds of group.
        entry.bits = read_u16_le(group, at + 6);
        entry.id = read_u16_le(group, at + 12);
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace vesmar
