#include "zip_directory.h"

#include <algorithm>
#include <vector>

namespace vesmar {

namespace {

constexpr std::size_t end_record_length = 22;
constexpr std::size_t entry_length = 46;
// A directory longer than this is not read: no archive an image carries comes near it.
constexpr std::uint64_t longest_directory = std::uint64_t{64} << 20;
constexpr std::size_t search_piece = std::size_t{1} << 20;
// All the directories read for one member, together: end records are four bytes anyone may repeat,
// and each could send the search through a directory of the longest length again.
constexpr std::uint64_t directories_read_at_most = 4 * longest_directory;

std::uint16_t u16_le(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

std::uint32_t u32_le(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

bool has_signature(const std::uint8_t* at, std::uint8_t third, std::uint8_t fourth) {
    return at[0] == 'P' && at[1] == 'K' && at[2] == third && at[3] == fourth;
}

// The entry pointing at the member in the directory the end record at `end` describes. A directory
// said to start before the member's end is a lie: its mended sums would land in the member's new
// bytes, or before them, outside the change a patch covers.
// Each directory read is taken from unread, the bytes of directories still to be read.
std::optional<std::uint64_t> entry_under(const byte_reader& read, std::uint64_t end, std::uint64_t member_offset,
                                         std::uint64_t member_end, std::uint64_t& unread) {
    std::array<std::uint8_t, end_record_length> record{};
    read(end, record);
    const std::uint64_t directory_size = u32_le(record.data() + 12);
    const std::uint64_t directory_offset = u32_le(record.data() + 16);
    if (directory_size > end || directory_offset > end - directory_size || directory_size > longest_directory) {
        return std::nullopt;
    }
    const std::uint64_t directory_start = end - directory_size;
    if (directory_start < member_end) {
        return std::nullopt;
    }
    const std::uint64_t archive_start = directory_start - directory_offset;
    if (member_offset < archive_start || directory_size > unread) {
        return std::nullopt;
    }
    unread -= directory_size;
    std::vector<std::uint8_t> directory(static_cast<std::size_t>(directory_size));
    read(directory_start, directory);
    std::size_t at = 0;
    while (at + entry_length <= directory.size() && has_signature(directory.data() + at, 1, 2)) {
        const std::uint8_t* entry = directory.data() + at;
        if (archive_start + u32_le(entry + 42) == member_offset) {
            return directory_start + at;
        }
        at += entry_length + u16_le(entry + 28) + u16_le(entry + 30) + u16_le(entry + 32);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> find_directory_entry(const byte_reader& read, std::uint64_t length,
                                                  std::uint64_t member_offset, std::uint64_t search_from) {
    std::vector<std::uint8_t> piece;
    std::uint64_t unread = directories_read_at_most;
    for (std::uint64_t from = search_from; from + end_record_length <= length;) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(search_piece, length - from)));
        read(from, piece);
        // A record is looked for only where all of it lies within the bytes.
        const std::size_t last = piece.size() - std::min<std::size_t>(piece.size(), 3);
        for (std::size_t i = 0; i < last; ++i) {
            if (has_signature(piece.data() + i, 5, 6) && from + i + end_record_length <= length) {
                if (const auto entry = entry_under(read, from + i, member_offset, search_from, unread)) {
                    return entry;
                }
            }
        }
        if (from + piece.size() >= length) {
            break;
        }
        from += last;
    }
    return std::nullopt;
}

std::array<std::uint8_t, 12> directory_sums(const zip_member_sums& sums) {
    std::array<std::uint8_t, 12> bytes{};
    const std::array<std::uint32_t, 3> values{sums.crc32, static_cast<std::uint32_t>(sums.compressed_size),
                                              static_cast<std::uint32_t>(sums.uncompressed_size)};
    for (std::size_t v = 0; v < values.size(); ++v) {
        for (std::size_t i = 0; i < 4; ++i) {
            bytes[v * 4 + i] = static_cast<std::uint8_t>(values[v] >> (8 * i));
        }
    }
    return bytes;
}

}  // namespace vesmar
