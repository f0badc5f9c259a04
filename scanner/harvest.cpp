#include "harvest.h"

#include <array>
#include <algorithm>
#include <bit>
#include <cstring>

#include "byte_masks.h"
#include "image_file.h"

namespace vesmar {

namespace {

constexpr std::array<bool, 256> text_byte_table = [] {
    std::array<bool, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = is_text_byte(static_cast<std::uint8_t>(b));
    }
    return table;
}();

// A run passes when its trimmed form is longer than three characters.
bool passes_trim_test(const std::uint8_t* begin, const std::uint8_t* end) {
    while (begin < end && is_text_whitespace(*begin)) {
        ++begin;
    }
    while (end > begin && is_text_whitespace(end[-1])) {
        --end;
    }
    return end - begin > 3;
}

void keep_run(std::string& text, const std::uint8_t* begin, const std::uint8_t* end) {
    if (end - begin >= static_cast<std::ptrdiff_t>(min_run_length) && passes_trim_test(begin, end)) {
        text.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
        text.push_back('\n');
    }
}

}  // namespace

std::string harvest_text_reference(bytes_view data) {
    std::string text;
    const std::uint8_t* p = data.data();
    const std::uint8_t* const end = p + data.size();
    while (p < end) {
        while (p < end && !text_byte_table[*p]) {
            ++p;
        }
        const std::uint8_t* run = p;
        while (p < end && text_byte_table[*p]) {
            ++p;
        }
        keep_run(text, run, p);
    }
    return text;
}

namespace {

// The harvested text, written straight into one buffer that grows by doubling. Short runs are
// copied as one fixed 32-byte move where the bytes after them exist, which is much cheaper than
// a copy of their exact length; the extra bytes are overwritten by what comes next.
class text_sink {
public:
    text_sink(bytes_view data, std::size_t expected) : data_(data) {
        const std::size_t capacity = std::max<std::size_t>(expected, 256);
        text_.reserve(capacity);
        advise_huge_pages(text_.data(), capacity);
        text_.resize(capacity);
    }

    void keep(std::uint64_t begin, std::uint64_t end) {
        const std::uint8_t* const b = data_.data() + begin;
        const std::uint64_t length = end - begin;
        if (length < min_run_length) {
            return;
        }
        if ((is_text_whitespace(b[0]) || is_text_whitespace(b[length - 1])) && !passes_trim_test(b, b + length)) {
            return;
        }
        if (used_ + length + 33 > text_.size()) {
            text_.resize(std::max<std::size_t>(text_.size() * 2, used_ + length + 33));
        }
        char* out = text_.data() + used_;
        if (length <= 32 && begin + 32 <= data_.size()) {
            std::memcpy(out, b, 32);
        } else {
            std::memcpy(out, b, length);
        }
        out[length] = '\n';
        used_ += length + 1;
    }

    std::string take() {
        text_.resize(used_);
        return std::move(text_);
    }

private:
    bytes_view data_;
    std::string text_;
    std::size_t used_ = 0;
};

}  // namespace

// One pass of 64-byte blocks, each classified once into a bit mask; stretches of text are found
// with bit arithmetic and only those of four or more bytes are looked at byte by byte.
std::string harvest_text(bytes_view data, simd_level level) {
    const text_mask_fn mask_of = text_mask_for(level);
    const std::uint8_t* const base = data.data();
    const std::uint64_t n = data.size();
    const std::uint64_t blocks = n / 64;
    text_sink text(data, n / 32);

    const auto tail_mask = [&](std::uint64_t from) {
        std::uint64_t m = 0;
        for (std::uint64_t k = 0; from + k < n && k < 64; ++k) {
            m |= static_cast<std::uint64_t>(text_byte_table[base[from + k]]) << k;
        }
        return m;
    };

    // Start of the stretch of four or more that runs into the current block. Shorter stretches
    // across a block boundary need no tracking: the look-ahead into the next block would have
    // shown them as four or more.
    std::uint64_t open = no_position;
    std::uint64_t m = blocks > 0 ? mask_of(base) : 0;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::uint64_t i = b * 64;
        const std::uint64_t next = b + 1 < blocks ? mask_of(base + i + 64) : tail_mask(i + 64);
        std::uint64_t rest = m;
        if (open != no_position) {
            if (rest == ~std::uint64_t{0}) {
                m = next;
                continue;  // the stretch runs on through the whole block
            }
            const int end = std::countr_one(rest);
            text.keep(open, i + static_cast<std::uint64_t>(end));
            open = no_position;
            rest &= ~std::uint64_t{0} << end;
        }
        // Bit k: a stretch begins at k and holds four text bytes or more.
        const std::uint64_t four = rest & ((rest >> 1) | (next << 63)) & ((rest >> 2) | (next << 62)) &
                                   ((rest >> 3) | (next << 61));
        for (std::uint64_t starts = four & ~(rest << 1); starts != 0; starts &= starts - 1) {
            const int s = std::countr_zero(starts);
            const int length = std::countr_one(rest >> s);
            if (s + length == 64) {
                open = i + static_cast<std::uint64_t>(s);
                break;
            }
            text.keep(i + static_cast<std::uint64_t>(s), i + static_cast<std::uint64_t>(s + length));
        }
        m = next;
    }
    // The bytes after the last whole block, from the start of a stretch still open, if any.
    std::string all = text.take();
    all += harvest_text_reference(data.subspan(open != no_position ? open : blocks * 64));
    return all;
}

std::string harvest_text(bytes_view data) { return harvest_text(data, best_simd_level()); }

}  // namespace vesmar
