#pragma once

// Little-endian fields of the file formats the containers read; the callers check the bounds.
#include <cstdint>
#include <vector>

#include "signatures.h"

namespace vesmar {

// Whether bytes hold length bytes from at, without wrapping.
inline bool holds(bytes_view b, std::uint64_t at, std::uint64_t length) {
    return at <= b.size() && length <= b.size() - at;
}

inline std::uint16_t read_u16_le(bytes_view b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::uint32_t read_u32_le(bytes_view b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Appends the low `bytes` bytes of v, least significant first.
inline void append_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

}  // namespace vesmar
