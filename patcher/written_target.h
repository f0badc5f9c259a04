#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image_file.h"

namespace vesmar {

// A patch's result as far as it is made: handed on in pieces as they fill, and keeping what a
// later copy from the result itself can still reach, so that memory stays the same whatever the
// result's length.
class written_target {
public:
    // reach is the farthest back any copy reads, counted from where it writes. Up to held_limit
    // bytes are held in memory; a reach past that keeps every byte in a scratch file as well (an
    // unnamed file in the temporary folder) and reads the far ones back from there. Pieces are at
    // most held_limit and default_piece_length long.
    written_target(std::uint64_t reach, std::uint64_t held_limit, const piece_sink& put);

    void append(std::span<const std::uint8_t> bytes);
    // Appends length bytes of the result from `from` on, which may overlap the bytes it appends and
    // so repeats the last size() - from bytes.
    void copy_back(std::uint64_t from, std::uint64_t length);
    // Hands on what is still held back.
    void finish();

    std::uint64_t size() const { return size_; }
    std::uint32_t crc() const { return crc_; }

private:
    void keep_recent(std::span<const std::uint8_t> bytes);
    void flush();
    void hand_on(std::span<const std::uint8_t> piece);
    void read_back(std::uint64_t from, std::span<std::uint8_t> into) const;

    const piece_sink& put_;
    std::vector<std::uint8_t> recent_;  // the last recent_.size() bytes, byte p at p % recent_.size()
    std::vector<std::uint8_t> pending_;
    std::size_t piece_length_;
    std::vector<std::uint8_t> copied_;  // a copy's bytes on their way from the result to its end
    file_descriptor scratch_;
    std::uint64_t flushed_ = 0;  // bytes handed on, and in the scratch file where there is one
    std::uint64_t size_ = 0;
    std::uint32_t crc_ = 0;
};

}  // namespace vesmar
