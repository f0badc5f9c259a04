#pragma once

// The resources of a Windows PE file (EXE, DLL), read from its bytes alone: where each lies, for
// the sweep to scan the pictures among them, and the checksum a PE carries once one is replaced.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signatures.h"

namespace vesmar {

// The resource types pictures live in.
inline constexpr std::uint16_t rt_cursor = 1, rt_bitmap = 2, rt_icon = 3, rt_group_cursor = 12, rt_group_icon = 14;

struct pe_resource {
    std::uint16_t type = 0;      // numeric type (0 when the type is named)
    std::string type_name;       // "BITMAP", "ICON", "CURSOR", "GROUP_ICON", ... for numeric types; the name for named ones
    std::string name;            // the id in decimal ("101"), or the resource's own name (UTF-16 converted to UTF-8, control chars replaced)
    std::uint16_t language = 0;  // e.g. 1033
    std::uint64_t offset = 0;    // where its data lies, from the PE's first byte ("MZ")
    std::uint32_t size = 0;
};

// The length of the PE whose "MZ" is at headers[0]: the end of its last section's raw data (or of
// its headers), when headers (its first bytes, say 4 KiB) hold a valid DOS header whose e_lfanew
// points at "PE\0\0" with a known machine, a PE32 or PE32+ optional header and a section table.
// nullopt otherwise.
std::optional<std::uint64_t> pe_length(bytes_view headers);

// Every resource of the PE that starts at pe[0] (pe holds it whole, or as much as there is:
// resources whose data lies past pe's end are dropped), RVAs mapped to file offsets through the
// section table. Empty when it has none or is not a PE.
std::vector<pe_resource> read_pe_resources(bytes_view pe);

// Where the optional header's CheckSum field lies, from the PE's first byte; nullopt when not a PE.
std::optional<std::uint64_t> pe_checksum_offset(bytes_view headers);

// The PE checksum of pe (the whole PE file) computed as the loader's CheckSumMappedFile does, the
// CheckSum field itself counted as zero.
std::uint32_t pe_checksum(bytes_view pe, std::uint64_t checksum_offset);

}  // namespace vesmar
