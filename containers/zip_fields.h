#pragma once

// The few fields of a zip archive that opening and rebuilding a member read and write.
#include <cstdint>
#include <optional>

#include "le_fields.h"
#include "streams.h"

namespace vesmar {

inline constexpr std::uint16_t zip_stored = 0;
inline constexpr std::uint16_t zip_deflated = 8;
// A size field that says the real size is in a zip64 extra field: such members are not opened.
inline constexpr std::uint64_t zip64_size_marker = 0xFFFFFFFF;
inline constexpr std::uint32_t zip_descriptor_signature = 0x08074B50;  // "PK\7\8"

// The data descriptor after a member's data when its header's bit 3 is set.
struct zip_descriptor {
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t length = 0;  // 12, or 16 with its optional signature
    bool signed_ = false;      // it starts with "PK\7\8"
};

// The descriptor at the first of bytes, with or without its signature; nothing when the bytes end first.
std::optional<zip_descriptor> read_zip_descriptor(bytes_view bytes);

}  // namespace vesmar
