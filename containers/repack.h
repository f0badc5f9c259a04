#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "streams.h"

namespace vesmar {

// What a zip member's entry in the central directory must say once the member is rebuilt.
struct zip_member_sums {
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
};

// A stream built again around new content to fill the room of the old one, or how far it is over.
struct rebuilt_stream {
    std::vector<std::uint8_t> bytes;  // exactly the old room's length when it fits; empty when not
    std::uint64_t over = 0;           // when it does not fit: by how many bytes the smallest try was longer
    std::uint64_t length = 0;         // when it fits: the bytes the new stream takes; zeros fill the rest
    zip_member_sums member;           // for a zip member that fits: its new sums
    bool fits() const { return over == 0; }
};

// The old room does not start with a stream of its kind that can be built again: no header, or
// one (zip64, an unknown check, LZMA properties liblzma cannot write) this code does not write.
class unrebuildable_stream : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What is known of a change to a stream's content: the new content's first `head` and last `tail`
// bytes are the old content's own (its length may differ). Nothing known is two zeros.
struct unchanged_ends {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
};

// The stream of that kind whose room holds old_room (its bytes as they are: for a zip member its
// local header, data and data descriptor) rebuilt around new_content, compressed at ever stronger
// settings until it fits, keeping the old header's choices (a gzip header whole, a zlib header, an
// xz check, LZMA properties and dictionary size, a zip member's header and descriptor) and filling
// the rest of the room with zeros. Deflated streams first keep their old compressed blocks outside
// what `unchanged` leaves changed, which is right only when it is right: the caller opens the
// result to check. Throws unrebuildable_stream.
rebuilt_stream rebuild_stream(stream_kind kind, bytes_view old_room, bytes_view new_content,
                              unchanged_ends unchanged = {});

}  // namespace vesmar
