#pragma once

// Bytes of WAD lumps and other little-endian formats, built in code for the container tests.
#include <cstdint>
#include <string>
#include <vector>

#include "little_endian.h"
#include "wad.h"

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

// Colour i is grey i, but the last six repeat the first six: the engine's palette repeats colours too.
inline vesmar::wad_palette grey_palette() {
    vesmar::wad_palette palette{};
    for (int i = 0; i < 256; ++i) {
        const auto grey = static_cast<std::uint8_t>(i < 250 ? i : i - 250);
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = grey;
    }
    return palette;
}

struct test_post {
    std::uint8_t stated_top;
    bytes indices;
};

// A picture in column format, its columns' chains laid one after another.
inline bytes patch_lump(int width, int height, int left, int top, const std::vector<std::vector<test_post>>& columns) {
    bytes out;
    put16(out, static_cast<std::uint16_t>(width));
    put16(out, static_cast<std::uint16_t>(height));
    put16(out, static_cast<std::uint16_t>(left));
    put16(out, static_cast<std::uint16_t>(top));
    out.resize(8 + 4 * columns.size());
    for (std::size_t x = 0; x < columns.size(); ++x) {
        set32(out, 8 + 4 * x, static_cast<std::uint32_t>(out.size()));
        for (const test_post& p : columns[x]) {
            out.insert(out.end(), {p.stated_top, static_cast<std::uint8_t>(p.indices.size()), 0});
            out.insert(out.end(), p.indices.begin(), p.indices.end());
            out.push_back(0);
        }
        out.push_back(0xFF);
    }
    return out;
}

inline bytes flat_lump() {
    bytes out(4096);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(i % 250);
    }
    return out;
}

inline bytes palette_lump() {
    const vesmar::wad_palette palette = grey_palette();
    bytes out(palette.begin(), palette.end());
    out.resize(14 * 768, 0x33);  // the engine's pain and pick-up palettes follow the first
    return out;
}

struct lump_fixture {
    std::string name;
    bytes content;
};

// A PWAD of these lumps laid one after another from byte 12, the directory after them.
inline bytes pwad(const std::vector<lump_fixture>& lumps) {
    bytes out = text_bytes("PWAD");
    put32(out, static_cast<std::uint32_t>(lumps.size()));
    put32(out, 0);
    bytes directory;
    for (const lump_fixture& lump : lumps) {
        put32(directory, static_cast<std::uint32_t>(out.size()));
        put32(directory, static_cast<std::uint32_t>(lump.content.size()));
        bytes name = text_bytes(lump.name);
        name.resize(8, 0);
        directory.insert(directory.end(), name.begin(), name.end());
        out.insert(out.end(), lump.content.begin(), lump.content.end());
    }
    set32(out, 8, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), directory.begin(), directory.end());
    return out;
}

}  // namespace wad_lumps
