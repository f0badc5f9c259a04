/*
 * Formats a hex view of an image. hex_lines::of_slot clamps a slot to the image's bytes and splits
 * it into 16-byte lines. hex_line renders one line as an offset, the bytes in hexadecimal and a
 * text column.
 */
#include "hex_lines.h"

#include <algorithm>

namespace vesmar {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr int offset_digits = 12;

void append_hex_byte(std::string& out, std::uint8_t byte) {
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0xF];
}

char printable(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.'; }

}  // namespace

// Clamps both ends to the image. Offset 100 and size 50 in a 120-byte image give [100, 120). An
// offset past the end gives an empty range with no lines.
hex_lines hex_lines::of_slot(std::uint64_t offset, std::uint64_t size, std::uint64_t image_size) {
    const std::uint64_t first = std::min(offset, image_size);
    const std::uint64_t end = first + std::min(size, image_size - first);
    return {first, end};
}

std::uint64_t hex_lines::line_length(std::uint64_t line) const {
    const std::uint64_t start = line_start(line);
    return start >= end ? 0 : std::min(hex_bytes_per_line, end - start);
}

std::string hex_line(std::uint64_t offset, bytes_view bytes) {
    bytes = bytes.first(std::min<std::size_t>(bytes.size(), hex_bytes_per_line));
    std::string out;
    out.reserve(offset_digits + 2 + hex_bytes_per_line * 3 + 2 + hex_bytes_per_line + 2);
    // Shifts from 44 down to 0 give twelve nibbles, most significant first, so offset 0x1A becomes
    // 00000000001A.
    for (int shift = (offset_digits - 1) * 4; shift >= 0; shift -= 4) {
        out += hex_digits[(offset >> shift) & 0xF];
    }
    out += "  ";
    for (std::size_t i = 0; i < hex_bytes_per_line; ++i) {
        if (i == hex_bytes_per_line / 2) {
            out += ' ';
        }
        if (i < bytes.size()) {
            append_hex_byte(out, bytes[i]);
        } else {
            out += "  ";
        }
        out += ' ';
    }
    out += " |";
    for (const std::uint8_t byte : bytes) {
        out += printable(byte);
    }
    out += '|';
    return out;
}

}  // namespace vesmar
