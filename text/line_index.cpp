#include "line_index.h"

#include <algorithm>
#include <bit>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text_block.h"

// Text of short lines has a line feed every few bytes: 16 bytes are compared at once and the line
// feeds read off a bit mask, rather than one memchr call per line.
void append_newlines(std::vector<std::uint64_t>& newlines, std::string_view bytes, std::uint64_t base) {
    const char* const data = bytes.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    for (; i + 16 <= bytes.size(); i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, nl))); mask != 0; mask &= mask - 1) {
            newlines.push_back(base + i + static_cast<unsigned>(std::countr_zero(mask)));
        }
    }
#endif
    for (; i < bytes.size(); ++i) {
        if (data[i] == '\n') {
            newlines.push_back(base + i);
        }
    }
}

namespace {

// The marks of a sealed block, read as (number, position) pairs.
class marks_view {
public:
    explicit marks_view(const text_block& block) : flat_(block.sealed_newline_marks.view()) {}
    std::size_t size() const { return flat_.size() / 2; }
    std::uint64_t number(std::size_t j) const { return flat_[2 * j]; }
    std::uint64_t pos(std::size_t j) const { return flat_[2 * j + 1]; }
    // How many marks come before the first one for which past(j) is false; past must hold for a
    // leading run of marks only.
    template <class Past>
    std::size_t count_while(Past&& past) const {
        std::size_t low = 0, high = size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (past(mid)) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        return low;
    }

private:
    std::span<const std::uint64_t> flat_;
};

}  // namespace

std::uint64_t text_block::newline(std::uint64_t i) const {
    if (!sealed_bytes) {
        return own_newlines[i];
    }
    const marks_view marks(*this);
    // The last mark at or before line feed i: the first mark is line feed 0.
    const std::size_t j = marks.count_while([&](std::size_t k) { return marks.number(k) <= i; }) - 1;
    const std::string_view text = bytes();
    std::uint64_t pos = marks.pos(j);
    for (std::uint64_t n = marks.number(j); n < i; ++n) {
        pos = text.find('\n', pos + 1);
    }
    return pos;
}

std::uint64_t text_block::newlines_before(std::uint64_t pos) const {
    if (!sealed_bytes) {
        return static_cast<std::uint64_t>(std::lower_bound(own_newlines.begin(), own_newlines.end(), pos) -
                                          own_newlines.begin());
    }
    const marks_view marks(*this);
    // The last mark before pos: every line feed between it and pos lies within reach of it.
    const std::size_t before = marks.count_while([&](std::size_t k) { return marks.pos(k) < pos; });
    if (before == 0) {
        return 0;
    }
    const std::string_view text = bytes();
    const std::uint64_t from = marks.pos(before - 1) + 1;
    const std::uint64_t to = std::min({pos, from + newline_mark_reach, static_cast<std::uint64_t>(text.size())});
    return marks.number(before - 1) + 1 +
           static_cast<std::uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                                 text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
}
