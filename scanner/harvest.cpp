#include "harvest.h"

#include <array>
#include <bit>

#include "byte_masks.h"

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

std::string harvest_text(bytes_view data, simd_level level) {
    const text_mask_fn mask_of = text_mask_for(level);
    std::string text;
    text.reserve(data.size() / 32);
    const std::uint8_t* const base = data.data();
    const std::uint64_t n = data.size();
    std::uint64_t i = 0;
    // Invariant: i never lies inside a stretch of text bytes that began before it.
    while (n >= 128 && i <= n - 128) {
        const std::uint64_t m = mask_of(base + i);
        const std::uint64_t next = mask_of(base + i + 64);
        // Bit k: four text bytes from i + k on, the only places a run worth keeping starts.
        const std::uint64_t starts =
            m & ((m >> 1) | (next << 63)) & ((m >> 2) | (next << 62)) & ((m >> 3) | (next << 61));
        if (starts == 0) {
            // No run of four starts in this block, so a stretch reaching past its end began in
            // it and is shorter than four: step over its last bytes.
            i += 64;
            if (text_byte_table[base[i - 1]]) {
                while (i < n && text_byte_table[base[i]]) {
                    ++i;
                }
            }
            continue;
        }
        const std::uint64_t run = i + static_cast<std::uint64_t>(std::countr_zero(starts));
        std::uint64_t end = run + 4;
        for (;;) {
            if (n - end >= 64) {
                const std::uint64_t more = mask_of(base + end);
                if (more == ~std::uint64_t{0}) {
                    end += 64;
                    continue;
                }
                end += static_cast<std::uint64_t>(std::countr_one(more));
                break;
            }
            while (end < n && text_byte_table[base[end]]) {
                ++end;
            }
            break;
        }
        keep_run(text, base + run, base + end);
        i = end;
    }
    const std::string tail = harvest_text_reference(data.subspan(i));
    text += tail;
    return text;
}

std::string harvest_text(bytes_view data) { return harvest_text(data, best_simd_level()); }

}  // namespace vesmar
