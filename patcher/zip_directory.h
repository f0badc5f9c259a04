#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "repack.h"

namespace vesmar {

// Reads into.size() bytes from `at` on of whatever holds a zip archive: an image on its disk, or
// the content a stream opened to.
using byte_reader = std::function<void(std::uint64_t at, std::span<std::uint8_t> into)>;

// Where the central directory entry ("PK\1\2") of the member whose local header lies at
// member_offset is, in bytes of that length: found through the first end of central directory
// record ("PK\5\6") from search_from on whose directory has an entry pointing at the member, the
// archive's start being where the record says its directory lies, the directory itself from
// search_from on. Nothing when none has (a member whose archive lost its directory, or a zip64
// one, or one found only after 256 MiB of other directories were read); the bytes are read in
// pieces, never held.
std::optional<std::uint64_t> find_directory_entry(const byte_reader& read, std::uint64_t length,
                                                  std::uint64_t member_offset, std::uint64_t search_from);

// A directory entry's CRC-32, compressed and uncompressed size: 12 bytes this far into it.
inline constexpr std::uint64_t directory_sums_at = 16;
std::array<std::uint8_t, 12> directory_sums(const zip_member_sums& sums);

}  // namespace vesmar
