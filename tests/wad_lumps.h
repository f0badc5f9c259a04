#pragma once

// Bytes of WAD lumps and other little-endian formats, built in code for the container tests.
#include <cstdint>
#include <string>
#include <vector>

#include "little_endian.h"

namespace wad_lumps {

using bytes = std::vector<std::uint8_t>;

inline bytes text_bytes(const std::string& s) { return {s.begin(), s.end()}; }

inline bytes without_last(bytes b, std::size_t n) {
    b.resize(b.size() - n);
    return b;
}

inline void put16(bytes& b, std::uint32_t v) { vesmar::append_le(b, v, 2); }
inline void put32(bytes& b, std::uint32_t v) { vesmar::append_le(b, v, 4); }
inline void set32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A DMX sound of these samples, its count taking in 16 lead-in and 16 lead-out copies of the first
// and last sample when with_lead, as id's sounds have them.
inline bytes dmx_lump(std::uint16_t rate, const bytes& samples, bool with_lead) {
    bytes out;
    put16(out, 3);
    put16(out, rate);
    put32(out, static_cast<std::uint32_t>(samples.size() + (with_lead ? 32 : 0)));
    if (with_lead) {
        out.insert(out.end(), 16, samples.front());
    }
    out.insert(out.end(), samples.begin(), samples.end());
    if (with_lead) {
        out.insert(out.end(), 16, samples.back());
    }
    return out;
}

}  // namespace wad_lumps
