#pragma once

// The directories of ICO and CUR files, and of the icon and cursor groups in PE resources that
// name their images by resource id.
#include <cstdint>
#include <optional>
#include <vector>

#include "signatures.h"

namespace vesmar {

struct icon_entry {
    std::uint32_t width = 0, height = 0;  // 256 for a 0 byte
    std::uint16_t bits = 0;               // the entry's bit count, or the image's own where a CUR keeps its hotspot y there or an ICO says 0
    std::uint16_t hotspot_x = 0, hotspot_y = 0;  // a CUR's; 0 in an ICO
    std::uint64_t offset = 0;  // from the ICO file's first byte
    std::uint32_t size = 0;
    bool png = false;  // its data starts with the PNG signature
};

// The entries of the ICO (type 1) or CUR (type 2) file at ico[0]: reserved 0, 1..255 entries,
// every entry's data inside ico, not overlapping the directory or another entry's, and a PNG or a
// plausible icon DIB. nullopt when it is not one: chance "00 00 01 00" bytes fail.
std::optional<std::vector<icon_entry>> read_icon_directory(bytes_view ico);

// The ids of the RT_ICON/RT_CURSOR resources an RT_GROUP_ICON/RT_GROUP_CURSOR resource lists, in
// order with their sizes.
struct group_entry {
    std::uint16_t id = 0;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0;
};
std::vector<group_entry> read_icon_group(bytes_view group);

}  // namespace vesmar
