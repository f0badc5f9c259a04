#pragma once

#include <cstdint>
#include <vector>

#include "streams.h"

namespace vesmar {

// A stream built again around new content to fill the room of the old one, or how far it is over.
struct rebuilt_stream {
    std::vector<std::uint8_t> bytes;  // exactly the old room's length when it fits; empty when not
    std::uint64_t over = 0;           // when it does not fit: by how many bytes the smallest try was longer
    bool fits() const { return over == 0; }
};

// The stream of that kind whose room holds old_room (its bytes as they are: for a zip member its
// local header, data and data descriptor) rebuilt around new_content, compressed at ever stronger
// settings until it fits, the rest of the room filled as the kind allows.
rebuilt_stream rebuild_stream(stream_kind kind, bytes_view old_room, bytes_view new_content);

}  // namespace vesmar
