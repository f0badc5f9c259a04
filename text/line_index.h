#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "text_spill.h"

// The line index of a block: where its line feeds lie. A block in memory notes every one; a
// sealed block notes only some (text_block::sealed_newline_marks says which) and finds the rest by
// reading on from the note before them.

inline constexpr std::uint64_t newline_mark_every = 64;
inline constexpr std::uint64_t newline_mark_reach = 64 * 1024;

// Appends base plus the place of every line feed in bytes, in order.
void append_newlines(std::vector<std::uint64_t>& newlines, std::string_view bytes, std::uint64_t base);

// Notes a sealed text's line feeds sparsely, as text_block::sealed_newline_marks describes.
class newline_marks {
public:
    explicit newline_marks(std::uint64_t memory_limit) : marks_(memory_limit) {}

    void note(std::uint64_t pos) {
        if (count_ == 0 || count_ - last_number_ == newline_mark_every || pos - last_pos_ >= newline_mark_reach) {
            const std::uint64_t mark[2] = {count_, pos};
            marks_.append(mark);
            last_number_ = count_;
            last_pos_ = pos;
        }
        ++count_;
    }
    std::uint64_t count() const { return count_; }
    vesmar::sealed_offsets seal() { return marks_.seal(); }

private:
    vesmar::spill<std::uint64_t> marks_;
    std::uint64_t count_ = 0;
    std::uint64_t last_number_ = 0;
    std::uint64_t last_pos_ = 0;
};
