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

constexpr std::array<bool, 256> table_of(bool (*is_text)(std::uint8_t)) {
    std::array<bool, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = is_text(static_cast<std::uint8_t>(b));
    }
    return table;
}
constexpr std::array<bool, 256> text_byte_table = table_of(is_text_byte);
constexpr std::array<bool, 256> printable_byte_table = table_of(is_printable_byte);

const std::array<bool, 256>& byte_table_of(text_rule rule) {
    return rule == text_rule::strings ? printable_byte_table : text_byte_table;
}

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

// Whether a whole run of the rule's bytes is kept: four or more of them, and for words, four or
// more once trimmed.
bool run_is_kept(const std::uint8_t* begin, const std::uint8_t* end, text_rule rule) {
    return end - begin >= static_cast<std::ptrdiff_t>(min_run_length) &&
           (rule == text_rule::strings || passes_trim_test(begin, end));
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

harvested_text harvest_reference(bytes_view data, text_rule rule) {
    const std::array<bool, 256>& is_text = byte_table_of(rule);
    harvested_text out;
    const std::uint8_t* const start = data.data();
    const std::uint8_t* p = start;
    const std::uint8_t* const end = p + data.size();
    while (p < end) {
        while (p < end && !is_text[*p]) {
            ++p;
        }
        const std::uint8_t* run = p;
        while (p < end && is_text[*p]) {
            ++p;
        }
        if (run_is_kept(run, p, rule)) {
            out.text.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            out.text.push_back('\n');
            note_line_offsets(out.line_offsets, run, p, static_cast<std::uint64_t>(run - start));
        }
    }
    return out;
}

std::string harvest_text_reference(bytes_view data, text_rule rule) { return harvest_reference(data, rule).text; }

// One pass of 64-byte pieces, each classified once into a bit mask; stretches of text are found
// with bit arithmetic and only those of four or more bytes are looked at byte by byte. A stretch
// that reaches the end of a block is written out at once and taken back at its end if it fails.
text_harvester::text_harvester(simd_level level, std::size_t expected, bool line_offsets, text_rule rule)
    : rule_(rule),
      mask_of_(rule == text_rule::strings ? printable_mask_for(level) : text_mask_for(level)),
      is_text_(&byte_table_of(rule)),
      text_(std::max<std::size_t>(expected, 256)),
      line_offsets_(line_offsets) {
    if (line_offsets_) {
        offsets_.reserve(text_.size() / 4);  // lines of random data's text average about five bytes
    }
}

// The text's buffer grows by remapping its pages, never by copying them.
void text_harvester::make_room(std::uint64_t length) {
    if (used_ + length + 33 > text_.size()) {
        text_.grow(std::max<std::size_t>(text_.size() * 2, used_ + length + 33));
    }
}

void text_harvester::keep(const std::uint8_t* block, std::uint64_t block_size, std::uint64_t begin, std::uint64_t end) {
    const std::uint8_t* const b = block + begin;
    const std::uint64_t length = end - begin;
    if (length < min_run_length) {
        return;
    }
    const bool may_trim = rule_ == text_rule::words && (is_text_whitespace(b[0]) || is_text_whitespace(b[length - 1]));
    if (may_trim && !passes_trim_test(b, b + length)) {
        return;
    }
    make_room(length);
    auto* const out = text_.data() + used_;
    const std::uint64_t offset = fed_ + begin;
    // Short runs are copied as one fixed 32-byte move where the bytes after them exist, which is
    // much cheaper than a copy of their exact length; the extra bytes are overwritten by what
    // comes next.
    if (length <= 32 && begin + 32 <= block_size) {
        std::memcpy(out, b, 32);
        if (line_offsets_) {
            note_short_run_offsets(b, length, offset);
        }
    } else {
        std::memcpy(out, b, length);
        if (line_offsets_) {
            note_line_offsets(offsets_, b, b + length, offset);
        }
    }
    out[length] = '\n';
    used_ += length + 1;
}

// The line feeds of a run of at most 32 bytes, read off one compare of the 32 bytes from its
// start: most runs have none, and a memchr call per run would cost more than the copy.
void text_harvester::note_short_run_offsets(const std::uint8_t* b, std::uint64_t length, std::uint64_t offset) {
    offsets_.push_back(offset);
    std::uint32_t feeds = newline_mask32(b);
    if (length < 32) {
        feeds &= (std::uint32_t{1} << length) - 1;
    }
    for (; feeds != 0; feeds &= feeds - 1) {
        offsets_.push_back(offset + static_cast<std::uint64_t>(std::countr_zero(feeds)) + 1);
    }
}

void text_harvester::open_run(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t offset) {
    open_ = true;
    open_offset_ = offset;
    open_text_ = used_;
    extend_run(bytes, length);
}

void text_harvester::extend_run(const std::uint8_t* bytes, std::uint64_t length) {
    if (length == 0) {
        return;  // an empty block may have no bytes to point at
    }
    make_room(length);
    std::memcpy(text_.data() + used_, bytes, length);
    used_ += length;
}

// The open run as written out so far is the whole run: it stays, with its line feed and the
// offsets of its lines, or is taken back.
void text_harvester::close_run() {
    open_ = false;
    const std::uint8_t* const begin = text_.data() + open_text_;
    const std::uint8_t* const end = text_.data() + used_;
    if (!run_is_kept(begin, end, rule_)) {
        used_ = open_text_;
        return;
    }
    if (line_offsets_) {
        note_line_offsets(offsets_, begin, end, open_offset_);
    }
    make_room(0);
    text_.data()[used_++] = '\n';
}

void text_harvester::spill_as_it_grows(std::uint64_t memory_limit) {
    text_spill_.emplace(memory_limit);
    if (line_offsets_) {
        offsets_spill_.emplace(memory_limit);
    }
    spill_step_ = static_cast<std::size_t>(std::min<std::uint64_t>(memory_limit, std::size_t{8} << 20));
}

// Moves the settled text before the open run, and its lines' offsets, to the spills once there is
// at least at_least of it; the open run moves to the buffer's start.
void text_harvester::pass_to_spills(std::size_t at_least) {
    const std::size_t settled = open_ ? open_text_ : used_;
    if (!text_spill_ || settled < at_least || settled == 0) {
        return;
    }
    text_spill_->append(std::span<const char>(reinterpret_cast<const char*>(text_.data()), settled));
    std::memmove(text_.data(), text_.data() + settled, used_ - settled);
    used_ -= settled;
    open_text_ = 0;
    if (offsets_spill_) {
        offsets_spill_->append(offsets_);
        offsets_.clear();
    }
}

spilled_text text_harvester::finish_spilled() {
    if (open_) {
        close_run();
    }
    pass_to_spills(0);
    text_ = byte_buffer();
    std::vector<std::uint64_t>().swap(offsets_);
    return {text_spill_->seal(), offsets_spill_ ? offsets_spill_->seal() : sealed_offsets{}};
}

void text_harvester::feed(bytes_view block) {
    pass_to_spills(spill_step_);
    const std::uint8_t* const base = block.data();
    const std::uint64_t n = block.size();
    std::uint64_t from = 0;  // the first byte after a run carried over from the blocks before
    if (open_) {
        for (; from + 64 <= n; from += 64) {
            const std::uint64_t m = mask_of_(base + from);
            if (m != ~std::uint64_t{0}) {
                from += static_cast<std::uint64_t>(std::countr_one(m));
                break;
            }
        }
        while (from < n && (*is_text_)[base[from]]) {
            ++from;
        }
        extend_run(base, from);
        if (from == n) {
            fed_ += n;
            return;
        }
        close_run();
    }

    const auto mask_at = [&](std::uint64_t i) {
        if (i + 64 <= n) {
            return mask_of_(base + i);
        }
        std::uint64_t m = 0;
        for (std::uint64_t k = 0; i + k < n && k < 64; ++k) {
            m |= static_cast<std::uint64_t>((*is_text_)[base[i + k]]) << k;
        }
        return m;
    };

    // Start of the stretch of four or more that runs into the current piece. Shorter stretches
    // across a piece boundary need no tracking: the look-ahead into the next piece would have
    // shown them as four or more.
    std::uint64_t open = no_position;
    const std::uint64_t first = from / 64 * 64;
    std::uint64_t m = from < n ? mask_at(first) & (~std::uint64_t{0} << (from - first)) : 0;
    for (std::uint64_t i = first; i < n; i += 64) {
        const std::uint64_t next = i + 64 < n ? mask_at(i + 64) : 0;
        std::uint64_t rest = m;
        m = next;
        if (open != no_position) {
            if (rest == ~std::uint64_t{0}) {
                continue;  // the stretch runs on through the whole piece
            }
            const auto end = static_cast<std::uint64_t>(std::countr_one(rest));
            if (i + end == n) {
                break;  // it reaches the end of the block
            }
            keep(base, n, open, i + end);
            open = no_position;
            rest &= ~std::uint64_t{0} << end;
        }
        // Bit k: a stretch begins at k and holds four text bytes or more.
        const std::uint64_t four = rest & ((rest >> 1) | (next << 63)) & ((rest >> 2) | (next << 62)) &
                                   ((rest >> 3) | (next << 61));
        for (std::uint64_t starts = four & ~(rest << 1); starts != 0; starts &= starts - 1) {
            const auto s = static_cast<std::uint64_t>(std::countr_zero(starts));
            const auto length = static_cast<std::uint64_t>(std::countr_one(rest >> s));
            if (s + length == 64 || i + s + length == n) {
                open = i + s;
                break;
            }
            keep(base, n, i + s, i + s + length);
        }
    }
    // A stretch shorter than four at the end of the block may go on in the next one.
    if (open == no_position) {
        open = n;
        while (open > from && open + min_run_length > n && (*is_text_)[base[open - 1]]) {
            --open;
        }
    }
    if (open < n) {
        open_run(base + open, n - open, fed_ + open);
    }
    fed_ += n;
}

harvested_text text_harvester::finish() {
    if (open_) {
        close_run();
    }
    // Moved into the string a piece at a time, each piece's pages given back once copied, so the
    // text is held about once, not twice.
    constexpr std::size_t piece = std::size_t{8} << 20;
    std::string text;
    text.reserve(used_);
    for (std::size_t at = 0; at < used_; at += piece) {
        const std::size_t n = std::min(piece, used_ - at);
        text.append(reinterpret_cast<const char*>(text_.data() + at), n);
        release_pages(text_.data() + at, n);
    }
    text_ = byte_buffer();
    return {std::move(text), std::move(offsets_)};
}

harvested_text harvest(bytes_view data, simd_level level, text_rule rule) {
    text_harvester harvester(level, data.size() / 32, true, rule);
    harvester.feed(data);
    return harvester.finish();
}

harvested_text harvest(bytes_view data, text_rule rule) { return harvest(data, best_simd_level(), rule); }

std::string harvest_text(bytes_view data, simd_level level, text_rule rule) { return harvest(data, level, rule).text; }

std::string harvest_text(bytes_view data, text_rule rule) { return harvest(data, rule).text; }

}  // namespace vesmar
