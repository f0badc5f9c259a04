#pragma once

// The steps every structure walk takes: fixed runs of bytes read at a position, numbers read out
// of them, and the readings a walk ends with.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "structure.h"

namespace vesmar::structure_steps {

// What a walk may meet at most of one kind of step (segments, chunks) before it gives up: real
// files have a handful, hostile bytes could have millions of empty ones.
inline constexpr unsigned step_budget = 65536;

// A fixed-length run of bytes read at a position, or nothing when the image ends before it.
template <std::size_t n>
std::optional<std::array<std::uint8_t, n>> bytes_at(image_bytes& bytes, std::uint64_t pos) {
    const bytes_view got = bytes.at(pos, n);
    if (got.size() < n) {
        return std::nullopt;
    }
    std::array<std::uint8_t, n> out;
    std::memcpy(out.data(), got.data(), n);
    return out;
}

inline std::optional<std::uint8_t> byte_at(image_bytes& bytes, std::uint64_t pos) {
    const auto b = bytes_at<1>(bytes, pos);
    return b ? std::optional<std::uint8_t>((*b)[0]) : std::nullopt;
}

template <std::size_t n>
std::uint32_t le32(const std::array<std::uint8_t, n>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

template <std::size_t n>
std::uint32_t le16(const std::array<std::uint8_t, n>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}

template <std::size_t n>
std::uint32_t be32(const std::array<std::uint8_t, n>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

template <std::size_t n>
bool holds(const std::array<std::uint8_t, n>& b, std::size_t at, std::string_view text) {
    return std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

inline structure_reading ended_at(std::uint64_t end) { return {end, false, structure_fault::none}; }
inline structure_reading fault(structure_fault why) { return {no_position, false, why}; }
inline structure_reading chance_find() { return {no_position, true, structure_fault::damaged}; }

// Cut off when the image ends before pos, too long when the walk's own limit does.
inline structure_reading ran_out(const image_bytes& bytes, std::uint64_t pos) {
    return fault(pos >= bytes.size() ? structure_fault::cut_off : structure_fault::too_long);
}

}  // namespace vesmar::structure_steps
