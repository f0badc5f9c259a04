#pragma once

#include <cstdint>
#include <string>

#include "signatures.h"

namespace vesmar {

inline constexpr std::uint64_t hex_bytes_per_line = 16;

// The lines of a slot's hex view: they start at the find's offset, 16 bytes apart, and cover only
// the bytes the image holds, so a slot that reaches past the image's end stops at that end.
struct hex_lines {
    std::uint64_t first = 0;  // the slot's first byte, in the image's coordinates
    std::uint64_t end = 0;    // one past the last byte the image holds

    static hex_lines of_slot(std::uint64_t offset, std::uint64_t size, std::uint64_t image_size);

    std::uint64_t line_count() const { return (end - first + hex_bytes_per_line - 1) / hex_bytes_per_line; }
    std::uint64_t line_start(std::uint64_t line) const { return first + line * hex_bytes_per_line; }
    // The bytes line shows: 16, or fewer on the last line.
    std::uint64_t line_length(std::uint64_t line) const;
};

// One line of a hex view: the first byte's offset in 12 hexadecimal digits, the bytes in hexadecimal (a wider gap after the eighth), then the same bytes as text with
// a dot for each byte that is not printable ASCII. A short last line keeps its text column aligned.
std::string hex_line(std::uint64_t offset, bytes_view bytes);

}  // namespace vesmar
