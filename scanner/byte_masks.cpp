/*
 * Turns 64 bytes at a time into a 64-bit mask, bit i for p[i]. There are four classifiers: text
 * bytes, printable ASCII or tab, one given two-byte pair, and any distinct first-two-byte pair of
 * the signatures' magics. Each exists as a portable loop and, on x86 builds, as SSE2 and AVX2
 * forms. The *_for selectors map a simd_level to one of them, and best_simd_level picks the widest
 * level once per process. Compile-time tables built from the signatures table are shared by every
 * level's magic classifier. The pair and magic forms also read p[64], so callers need 65 readable
 * bytes.
 */
#include "byte_masks.h"

#include <array>
#include <utility>

#include "harvest.h"
#include "signatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set only for x86 targets; it gates every SSE2/AVX2 function and the run-time CPU check below.
#define VESMAR_X86 1
#endif

namespace vesmar {

namespace {

// The magics' distinct first two bytes: rows that share a magic are looked for once.
struct magic_pairs {
    // Slots k < count hold pair k in first-seen order; sized by the signature count, since each
    // signature adds at most one pair.
    std::array<std::uint8_t, signatures.size()> first{};
    std::array<std::uint8_t, signatures.size()> second{};
    std::size_t count = 0;
};
// Built at compile time; a pair already present is not added again, so two rows whose magics both
// start 0x41 0x42 cost one compare, not two.
constexpr magic_pairs distinct_pairs = [] {
    magic_pairs pairs;
    for (const signature& sig : signatures) {
        if (sig.magic.empty()) {
            continue;  // found by name alone: nothing to look for
        }
        const auto a = static_cast<std::uint8_t>(sig.magic[0]);
        const auto b = static_cast<std::uint8_t>(sig.magic[1]);
        bool seen = false;
        for (std::size_t k = 0; k < pairs.count; ++k) {
            seen = seen || (pairs.first[k] == a && pairs.second[k] == b);
        }
        if (!seen) {
            pairs.first[pairs.count] = a;
            pairs.second[pairs.count] = b;
            ++pairs.count;
        }
    }
    return pairs;
}();
constexpr std::size_t magic_pair_count = distinct_pairs.count;
constexpr const std::array<std::uint8_t, signatures.size()>& magic_first = distinct_pairs.first;
constexpr const std::array<std::uint8_t, signatures.size()>& magic_second = distinct_pairs.second;

// Text bytes as inclusive ranges: 09-0D, 20, 2D-2E, 30-3A, 40-5A, 5F, 61-7A.
struct byte_range {
    std::uint8_t low, high;
};
// Used only by text_mask_sse2; the static_assert below checks the nibble tables against
// is_text_byte, not these ranges, so they must be kept in step by hand.
constexpr byte_range text_ranges[] = {{0x09, 0x0D}, {0x20, 0x20}, {0x2D, 0x2E}, {0x30, 0x3A},
                                      {0x40, 0x5A}, {0x5F, 0x5F}, {0x61, 0x7A}};

// Shifts each byte's is_text_byte result into its bit; reads exactly p[0..63].
std::uint64_t text_mask_portable(const std::uint8_t* p) {
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i) {
        m |= static_cast<std::uint64_t>(is_text_byte(p[i])) << i;
    }
    return m;
}

std::uint64_t printable_mask_portable(const std::uint8_t* p) {
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i) {
        m |= static_cast<std::uint64_t>(is_printable_byte(p[i])) << i;
    }
    return m;
}

// At i = 63 this reads p[64], the byte after the 64 that are classified.
std::uint64_t pair_mask_portable(const std::uint8_t* p, std::uint8_t first, std::uint8_t second) {
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i) {
        m |= static_cast<std::uint64_t>(p[i] == first && p[i + 1] == second) << i;
    }
    return m;
}

// The text bytes by nibbles: byte b is text when hi_nibble_bit[b >> 4] & lo_nibble_bits[b & 15].
constexpr std::array<std::uint8_t, 16> hi_nibble_bit = [] {
    // High nibbles 0..7 each get their own bit; 8..15 stay 0, so no byte 0x80..0xFF can ever
    // classify as text here.
    std::array<std::uint8_t, 16> a{};
    for (int h = 0; h < 8; ++h) {
        a[h] = static_cast<std::uint8_t>(1u << h);
    }
    return a;
}();
// Bit h of entry l is set when byte (h << 4 | l) is text; for 0x41 the AND of hi_nibble_bit[4]
// (0x10) and lo_nibble_bits[1] is nonzero exactly when is_text_byte(0x41).
constexpr std::array<std::uint8_t, 16> lo_nibble_bits = [] {
    std::array<std::uint8_t, 16> a{};
    for (int l = 0; l < 16; ++l) {
        for (int h = 0; h < 8; ++h) {
            if (is_text_byte(static_cast<std::uint8_t>(h << 4 | l))) {
                a[l] = static_cast<std::uint8_t>(a[l] | (1u << h));
            }
        }
    }
    return a;
}();
// Checks all 256 bytes at build time; since each (high, low) pair maps to one byte, this can only
// fail if is_text_byte accepts a byte of 0x80 or above.
static_assert([] {
    for (int b = 0; b < 256; ++b) {
        if (((hi_nibble_bit[b >> 4] & lo_nibble_bits[b & 15]) != 0) != is_text_byte(static_cast<std::uint8_t>(b))) {
            return false;
        }
    }
    return true;
}());

// Tests every distinct pair at each of the 64 positions, so its cost grows with magic_pair_count.
std::uint64_t magic_mask_portable(const std::uint8_t* p) {
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i) {
        for (std::size_t k = 0; k < magic_pair_count; ++k) {
            if (p[i] == magic_first[k] && p[i + 1] == magic_second[k]) {
                m |= std::uint64_t{1} << i;
            }
        }
    }
    return m;
}

#ifdef VESMAR_X86

// x - low <= high - low, unsigned, for every byte.
inline __m128i in_range_sse2(__m128i x, std::uint8_t low, std::uint8_t high) {
    // Subtracting low wraps bytes below it to large values; the unsigned min equals shifted only
    // when shifted <= high - low. With 0x30..0x3A: 0x35 gives 5, a hit; 0x2F gives 0xFF, whose min
    // is 0x0A, a miss.
    const __m128i shifted = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(low)));
    return _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(static_cast<char>(high - low))), shifted);
}

std::uint64_t text_mask_sse2(const std::uint8_t* p) {
    std::uint64_t m = 0;
    // Four unaligned 16-byte loads; each movemask gives 16 bits, placed at 16 * block.
    for (int block = 0; block < 4; ++block) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
        __m128i hit = _mm_setzero_si128();
        for (const byte_range& r : text_ranges) {
            hit = _mm_or_si128(hit, in_range_sse2(x, r.low, r.high));
        }
        m |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit))) << (16 * block);
    }
    return m;
}

// Printable ASCII, 20-7E, moved by 0x60 is -128..-34 as a signed byte: one compare, and one for tab.
constexpr char printable_shift = 0x60;
// cmpgt(-33, shifted) holds for shifted <= -34. 0x20 + 0x60 wraps to -128 and 0x7E to -34, both
// hits; 0x7F gives -33, 0x1F gives 127 and 0x80 gives -32, all misses.
constexpr char printable_shifted_above = -33;

std::uint64_t printable_mask_sse2(const std::uint8_t* p) {
    std::uint64_t m = 0;
    for (int block = 0; block < 4; ++block) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
        const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(printable_shift));
        // Tab lies outside 0x20..0x7E, so it needs its own equality compare ORed in.
        const __m128i hit = _mm_or_si128(_mm_cmpgt_epi8(_mm_set1_epi8(printable_shifted_above), shifted),
                                         _mm_cmpeq_epi8(x, _mm_set1_epi8('\t')));
        m |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit))) << (16 * block);
    }
    return m;
}

std::uint64_t magic_mask_sse2(const std::uint8_t* p) {
    std::uint64_t m = 0;
    for (int block = 0; block < 4; ++block) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
        // Loaded one byte later so lane j holds p[j + 1] beside p[j]; the last block reads up to
        // p[64].
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block + 1));
        __m128i hit = _mm_setzero_si128();
        for (std::size_t k = 0; k < magic_pair_count; ++k) {
            // One AND of two equality compares per distinct pair, ORed together; a lane is set
            // when any pair starts there.
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(static_cast<char>(magic_first[k]))),
                                                  _mm_cmpeq_epi8(second, _mm_set1_epi8(static_cast<char>(magic_second[k])))));
        }
        m |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit))) << (16 * block);
    }
    return m;
}

std::uint64_t pair_mask_sse2(const std::uint8_t* p, std::uint8_t first, std::uint8_t second) {
    const __m128i a = _mm_set1_epi8(static_cast<char>(first));
    const __m128i b = _mm_set1_epi8(static_cast<char>(second));
    std::uint64_t m = 0;
    for (int block = 0; block < 4; ++block) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block + 1));
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b));
        m |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit))) << (16 * block);
    }
    return m;
}

// Two table look-ups per byte (by high and by low nibble) instead of seven range tests.
__attribute__((target("avx2"))) std::uint64_t text_mask_avx2(const std::uint8_t* p) {
    // vpshufb looks up only within each 128-bit lane, so both 16-byte tables are copied into both
    // lanes.
    const __m256i hi_table = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hi_nibble_bit.data())));
    const __m256i lo_table = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo_nibble_bits.data())));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    std::uint64_t not_text = 0;
    for (int block = 0; block < 2; ++block) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * block));
        // AVX2 has no byte shift; the 16-bit shift drags the neighbouring byte's bits into the
        // high nibble, which the 0x0F mask removes.
        const __m256i hi = _mm256_shuffle_epi8(hi_table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
        const __m256i lo = _mm256_shuffle_epi8(lo_table, _mm256_and_si256(x, nibble));
        // Lanes whose two looked-up bit sets share no bit are not text; those are gathered and the
        // whole mask inverted at the end.
        const __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(hi, lo), _mm256_setzero_si256());
        not_text |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(none))) << (32 * block);
    }
    return ~not_text;
}

__attribute__((target("avx2"))) std::uint64_t printable_mask_avx2(const std::uint8_t* p) {
    std::uint64_t m = 0;
    for (int block = 0; block < 2; ++block) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * block));
        const __m256i shifted = _mm256_add_epi8(x, _mm256_set1_epi8(printable_shift));
        const __m256i hit = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(printable_shifted_above), shifted),
                                            _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\t')));
        m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hit))) << (32 * block);
    }
    return m;
}

__attribute__((target("avx2"))) std::uint64_t pair_mask_avx2(const std::uint8_t* p, std::uint8_t first, std::uint8_t second) {
    const __m256i a = _mm256_set1_epi8(static_cast<char>(first));
    const __m256i b = _mm256_set1_epi8(static_cast<char>(second));
    std::uint64_t m = 0;
    for (int block = 0; block < 2; ++block) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * block));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * block + 1));
        const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(y, b));
        m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hit))) << (32 * block);
    }
    return m;
}

// Which magics each byte can begin (or continue) as one bit per distinct pair, looked up by
// nibbles: a bit survives both look-ups only for its pair's own byte, so the classes are exact.
// Eight pairs share one byte of bits; more take another set of tables.
constexpr std::size_t pairs_per_group = 8;
// Rounds up: with 11 pairs there are 2 groups, the second using bits 0..2 of its tables.
constexpr std::size_t pair_groups = (magic_pair_count + pairs_per_group - 1) / pairs_per_group;
struct nibble_tables {
    std::array<std::uint8_t, 16> high{}, low{};
};
// Each pair's bit lands in exactly one high entry and one low entry, so a byte keeps bit k only
// when both of its nibbles match pair k's byte; pairs that share one nibble do not create false
// hits.
constexpr nibble_tables nibble_tables_of(const std::array<std::uint8_t, signatures.size()>& bytes, std::size_t group) {
    nibble_tables t;
    for (std::size_t k = group * pairs_per_group; k < magic_pair_count && k < (group + 1) * pairs_per_group; ++k) {
        const auto bit = static_cast<std::uint8_t>(1u << (k - group * pairs_per_group));
        t.high[bytes[k] >> 4] = static_cast<std::uint8_t>(t.high[bytes[k] >> 4] | bit);
        t.low[bytes[k] & 15] = static_cast<std::uint8_t>(t.low[bytes[k] & 15] | bit);
    }
    return t;
}
template <std::size_t... group>
constexpr std::array<nibble_tables, pair_groups> group_tables(const std::array<std::uint8_t, signatures.size()>& bytes,
                                                              std::index_sequence<group...>) {
    // Expands to one nibble_tables per group, in group order.
    return {nibble_tables_of(bytes, group)...};
}
// Looked up with p[j]; the second-byte tables are looked up with p[j + 1], so a bit survives the
// AND only when both bytes belong to the same pair.
constexpr std::array<nibble_tables, pair_groups> first_byte_tables =
    group_tables(magic_first, std::make_index_sequence<pair_groups>());
constexpr std::array<nibble_tables, pair_groups> second_byte_tables =
    group_tables(magic_second, std::make_index_sequence<pair_groups>());

__attribute__((target("avx2"))) inline __m256i broadcast_table(const std::array<std::uint8_t, 16>& table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// The same high-then-low nibble look-up as text_mask_avx2, returning per byte the set of pair bits
// it can belong to.
__attribute__((target("avx2"))) inline __m256i signatures_of(__m256i x, __m256i high, __m256i low) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    return _mm256_and_si256(_mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)),
                            _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)));
}

// Four table look-ups per 32 bytes and group of pairs instead of two comparisons per pair.
__attribute__((target("avx2"))) std::uint64_t magic_mask_avx2(const std::uint8_t* p) {
    // Collects positions matched by any pair of any group; each group first gathers the positions
    // where no bit survives and ORs in their inverse.
    std::uint64_t any = 0;
    for (std::size_t g = 0; g < pair_groups; ++g) {
        const __m256i first_high = broadcast_table(first_byte_tables[g].high);
        const __m256i first_low = broadcast_table(first_byte_tables[g].low);
        const __m256i second_high = broadcast_table(second_byte_tables[g].high);
        const __m256i second_low = broadcast_table(second_byte_tables[g].low);
        std::uint64_t none = 0;
        for (int block = 0; block < 2; ++block) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * block));
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * block + 1));
            const __m256i both = _mm256_and_si256(signatures_of(first, first_high, first_low),
                                                  signatures_of(second, second_high, second_low));
            none |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                        _mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256()))))
                    << (32 * block);
        }
        any |= ~none;
    }
    return any;
}

#endif

}  // namespace

simd_level best_simd_level() {
#ifdef VESMAR_X86
    // The function-local static runs the CPU feature check once and reuses its answer on later
    // calls.
    static const simd_level best = __builtin_cpu_supports("avx2") ? simd_level::avx2 : simd_level::sse2;
    return best;
#else
    return simd_level::portable;
#endif
}

const simd_level* available_simd_levels(int& count) {
    static const simd_level all[] = {simd_level::portable, simd_level::sse2, simd_level::avx2};
    // Relies on the enum's order portable, sse2, avx2 matching the array, so count is 3 on an AVX2
    // processor, 2 on other x86 ones and 1 elsewhere.
    count = static_cast<int>(best_simd_level()) + 1;
    return all;
}

// On non-x86 builds only the default case exists, so every level yields the portable form; the
// three selectors below follow the same pattern.
text_mask_fn text_mask_for(simd_level level) {
    switch (level) {
#ifdef VESMAR_X86
    case simd_level::avx2:
        return text_mask_avx2;
    case simd_level::sse2:
        return text_mask_sse2;
#endif
    default:
        return text_mask_portable;
    }
}

text_mask_fn printable_mask_for(simd_level level) {
    switch (level) {
#ifdef VESMAR_X86
    case simd_level::avx2:
        return printable_mask_avx2;
    case simd_level::sse2:
        return printable_mask_sse2;
#endif
    default:
        return printable_mask_portable;
    }
}

pair_mask_fn pair_mask_for(simd_level level) {
    switch (level) {
#ifdef VESMAR_X86
    case simd_level::avx2:
        return pair_mask_avx2;
    case simd_level::sse2:
        return pair_mask_sse2;
#endif
    default:
        return pair_mask_portable;
    }
}

magic_mask_fn magic_mask_for(simd_level level) {
    switch (level) {
#ifdef VESMAR_X86
    case simd_level::avx2:
        return magic_mask_avx2;
    case simd_level::sse2:
        return magic_mask_sse2;
#endif
    default:
        return magic_mask_portable;
    }
}

}  // namespace vesmar
