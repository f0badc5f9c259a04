#include "harvest.h"

#include <array>
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The offset of the run's first byte, then of the byte after each line feed inside it.
void note_line_offsets(std::vector<std::uint64_t>& offsets, const std::uint8_t* begin, const std::uint8_t* end,
                       std::uint64_t offset) {
    offsets.push_back(offset);
    for (const std::uint8_t* p = begin;;) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (nl == nullptr) {
            return;
        }
        p = static_cast<const std::uint8_t*>(nl) + 1;
        offsets.push_back(offset + static_cast<std::uint64_t>(p - begin));
    }
}

// Bit i set when p[i] is a line feed. Reads p[0..31].
std::uint32_t newline_mask32(const std::uint8_t* p) {
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    const auto low = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), feed)));
    const auto high = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), feed)));
    return low | high << 16;
#else
    std::uint32_t mask = 0;
    for (unsigned i = 0; i < 32; ++i) {
        mask |= static_cast<std::uint32_t>(p[i] == '\n') << i;
    }
    return mask;
#endif
}

}  // namespace

harvested_text harvest_reference(bytes_view data) {
    harvested_text out;
    const std::uint8_t* const start = data.data();
    const std::uint8_t* p = start;
    const std::uint8_t* const end = p + data.size();
    while (p < end) {
        while (p < end && !text_byte_table[*p]) {
            ++p;
        }
        const std::uint8_t* run = p;
        while (p < end && text_byte_table[*p]) {
            ++p;
        }
        if (p - run >= static_cast<std::ptrdiff_t>(min_run_length) && passes_trim_test(run, p)) {
            out.text.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            out.text.push_back('\n');
            note_line_offsets(out.line_offsets, run, p, static_cast<std::uint64_t>(run - start));
        }
    }
    return out;
}

std::string harvest_text_reference(bytes_view data) { return harvest_reference(data).text; }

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
        offsets_.reserve(capacity / 4);  // lines of random data's text average about five bytes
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
            note_short_run_offsets(b, length, begin);
        } else {
            std::memcpy(out, b, length);
            note_line_offsets(offsets_, b, b + length, begin);
        }
        out[length] = '\n';
        used_ += length + 1;
    }

    // The line feeds of a run of at most 32 bytes, read off one compare of the 32 bytes from its
    // start: most runs have none, and a memchr call per run would cost more than the copy.
    void note_short_run_offsets(const std::uint8_t* b, std::uint64_t length, std::uint64_t begin) {
        offsets_.push_back(begin);
        std::uint32_t feeds = newline_mask32(b);
        if (length < 32) {
            feeds &= (std::uint32_t{1} << length) - 1;
        }
        for (; feeds != 0; feeds &= feeds - 1) {
            offsets_.push_back(begin + static_cast<std::uint64_t>(std::countr_zero(feeds)) + 1);
        }
    }

    harvested_text take() {
        text_.resize(used_);
        return {std::move(text_), std::move(offsets_)};
    }

private:
    bytes_view data_;
    std::string text_;
    std::vector<std::uint64_t> offsets_;
    std::size_t used_ = 0;
};

}  // namespace

// One pass of 64-byte blocks, each classified once into a bit mask; stretches of text are found
// with bit arithmetic and only those of four or more bytes are looked at byte by byte.
harvested_text harvest(bytes_view data, simd_level level) {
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
    // The bytes after the last whole block, from the start of a stretch still open, if any, byte
    // by byte into the same buffer: a run as long as the image is copied once, not twice.
    for (std::uint64_t p = open != no_position ? open : blocks * 64; p < n;) {
        while (p < n && !text_byte_table[base[p]]) {
            ++p;
        }
        const std::uint64_t run = p;
        while (p < n && text_byte_table[base[p]]) {
            ++p;
        }
        text.keep(run, p);
    }
    return text.take();
}

harvested_text harvest(bytes_view data) { return harvest(data, best_simd_level()); }

std::string harvest_text(bytes_view data, simd_level level) { return harvest(data, level).text; }

std::string harvest_text(bytes_view data) { return harvest(data).text; }

}  // namespace vesmar
