#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_masks.h"
#include "signatures.h"

namespace vesmar {

inline constexpr std::size_t min_run_length = 4;

// Letters, digits, the six ASCII whitespace bytes (09-0D, 20) and "-", ".", ":", "@", "_".
constexpr bool is_text_byte(std::uint8_t b) {
    return (b >= 0x09 && b <= 0x0D) || b == 0x20 || b == 0x2D || b == 0x2E ||
           (b >= 0x30 && b <= 0x3A) || (b >= 0x40 && b <= 0x5A) || b == 0x5F ||
           (b >= 0x61 && b <= 0x7A);
}

constexpr bool is_text_whitespace(std::uint8_t b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }

// The harvested text and, for each of its lines, the image offset of the line's first byte: a
// run's own offset, or within a run that holds line feeds, the offset of the byte after one.
struct harvested_text {
    std::string text;
    std::vector<std::uint64_t> line_offsets;  // one per line feed in text
};

// The readable text of an image: every maximal run of four or more text bytes whose part between
// its first and last non-whitespace byte is four or more bytes long, untrimmed, each followed by
// a line feed, in file order.
std::string harvest_text(bytes_view data);
std::string harvest_text(bytes_view data, simd_level level);
// The same text by a plain byte loop; the reference the fast path must match.
std::string harvest_text_reference(bytes_view data);

// The text with the offset of every line it holds.
harvested_text harvest(bytes_view data);
harvested_text harvest(bytes_view data, simd_level level);
harvested_text harvest_reference(bytes_view data);

}  // namespace vesmar
