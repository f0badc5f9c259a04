#include "stream_finder.h"

#include <algorithm>
#include <array>

#include "byte_masks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VESMAR_X86 1
#endif

namespace vesmar {

namespace {

std::uint32_t u32_le(bytes_view b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint64_t u64_le(bytes_view b, std::size_t at) {
    return static_cast<std::uint64_t>(u32_le(b, at)) | (static_cast<std::uint64_t>(u32_le(b, at + 4)) << 32);
}

constexpr std::uint8_t zip_first = 'P', gzip_first = 0x1F, xz_first = 0xFD, zlib_first = 0x78, lzma_first = 0x5D;
constexpr std::uint8_t pe_first = 'M', iwad_first = 'I', pwad_first = zip_first;
// An icon or cursor file starts with two zero bytes, which are everywhere; it is looked for at its
// type field two bytes in (1 or 2, little-endian), and the zeros before that checked.
constexpr std::size_t icon_type_at = 2;
constexpr std::uint8_t icon_type = 1, cursor_type = 2;

// The first two bytes of every header the finder accepts; most positions fail here. A zlib FLG
// after 78 whose check holds without a preset dictionary is one of four; an LZMA dictionary size
// of 4 KiB or more always has a zero low byte.
struct byte_pair {
    std::uint8_t first, second;
};
constexpr byte_pair stream_pairs[] = {
    {zip_first, 'K'},  {gzip_first, 0x8B}, {xz_first, '7'},    {zlib_first, 0x01},
    {zlib_first, 0x5E}, {zlib_first, 0x9C}, {zlib_first, 0xDA}, {lzma_first, 0x00},
    {pe_first, 'Z'},    {iwad_first, 'W'},  {pwad_first, 'W'},  {icon_type, 0x00},
    {cursor_type, 0x00},
};

bool may_start_pair(std::uint8_t first, std::uint8_t second) {
    return std::any_of(std::begin(stream_pairs), std::end(stream_pairs),
                       [&](const byte_pair& p) { return p.first == first && p.second == second; });
}

bool starts_with(bytes_view at, std::string_view magic) {
    return at.size() >= magic.size() && std::equal(magic.begin(), magic.end(), at.begin(),
                                                   [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

bool may_start_zip(bytes_view at, bool more_follow) {
    if (!starts_with(at, "PK\3\4")) {
        return false;
    }
    if (read_zip_local_header(at)) {
        return true;
    }
    // A header whose name or extra field runs past the bytes at hand is judged by its opening.
    if (!more_follow || at.size() < stream_header_reach) {
        return false;
    }
    const std::uint64_t header_length = stream_header_reach + (at[26] | at[27] << 8) + (at[28] | at[29] << 8);
    return header_length > at.size();
}

// A DOS header as every Windows program has one: "MZ" and a header of at least one paragraph. Its
// "PE" header lies further on than the finder reads; opening the program checks it.
bool may_start_pe(bytes_view at) {
    constexpr std::size_t header_paragraphs_at = 8;
    if (!starts_with(at, "MZ") || at.size() <= header_paragraphs_at + 1) {
        return false;
    }
    const unsigned paragraphs = at[header_paragraphs_at] | at[header_paragraphs_at + 1] << 8;
    return paragraphs >= 1 && paragraphs <= 4096;
}

// "IWAD" or "PWAD", a lump count from 1 to 65536, and a directory past the header.
bool may_start_wad(bytes_view at) {
    constexpr std::size_t header_length = 12;
    if (at.size() < header_length || !(starts_with(at, "IWAD") || starts_with(at, "PWAD"))) {
        return false;
    }
    const std::uint32_t lumps = u32_le(at, 4);
    return lumps >= 1 && lumps <= 65536 && u32_le(at, 8) >= header_length;
}

// An ICO or CUR directory's opening: reserved zeros, type 1 or 2, 1 to 255 images, and a first
// entry as writers write one: a reserved zero, a known bit count (an icon's), and its image after
// the directory within 16 MiB. Reads 22 bytes.
bool may_start_icon(bytes_view at) {
    constexpr std::size_t first_entry_end = 22;
    constexpr std::uint32_t largest = 16U << 20;
    if (at.size() < first_entry_end || at[0] != 0 || at[1] != 0 || (at[2] != icon_type && at[2] != cursor_type) ||
        at[3] != 0) {
        return false;
    }
    const unsigned count = at[4] | at[5] << 8;
    const unsigned bits = at[12] | at[13] << 8;
    const std::uint32_t size = u32_le(at, 14), offset = u32_le(at, 18);
    const bool icon_bits = bits == 0 || bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    return count >= 1 && count <= 255 && at[9] == 0 && (at[2] == cursor_type || icon_bits) && size >= 40 &&
           size <= largest && offset >= 6 + 16 * count && offset <= largest;
}

bool may_start_gzip(bytes_view at) {
    constexpr std::uint8_t reserved_flags = 0xE0;
    return starts_with(at, "\x1F\x8B\x08") && at.size() >= 4 && (at[3] & reserved_flags) == 0;
}

// The bits of a deflate stream, least significant first, as far as the bytes reach.
class bit_reader {
public:
    explicit bit_reader(bytes_view bytes) : bytes_(bytes) {}
    // The next count bits, or nothing when the bytes end first.
    std::optional<std::uint32_t> take(unsigned count) {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++bit_) {
            if (bit_ / 8 >= bytes_.size()) {
                return std::nullopt;
            }
            value |= static_cast<std::uint32_t>((bytes_[bit_ / 8] >> (bit_ % 8)) & 1) << i;
        }
        return value;
    }
    void to_byte_boundary() { bit_ = (bit_ + 7) / 8 * 8; }
    // A Huffman code of count bits: sent from its most significant bit on.
    std::optional<std::uint32_t> take_code(unsigned count) {
        std::uint32_t code = 0;
        for (unsigned i = 0; i < count; ++i) {
            const auto bit = take(1);
            if (!bit) {
                return std::nullopt;
            }
            code = code << 1 | *bit;
        }
        return code;
    }

private:
    bytes_view bytes_;
    std::size_t bit_ = 0;
};

// Whether a dynamic block's header holds counts zlib takes and a complete code for the code
// lengths, as every encoder writes and zlib requires.
bool dynamic_block_header_holds(bit_reader& bits) {
    const auto literals = bits.take(5), distances = bits.take(5), code_lengths = bits.take(4);
    if (!code_lengths || *literals + 257 > 286 || *distances + 1 > 30) {
        return false;
    }
    std::array<unsigned, 8> count{};
    for (std::uint32_t i = 0; i < *code_lengths + 4; ++i) {
        const auto length = bits.take(3);
        if (!length) {
            return false;
        }
        ++count[*length];
    }
    int left = 1;
    for (std::size_t length = 1; length < count.size(); ++length) {
        left = left * 2 - static_cast<int>(count[length]);
        if (left < 0) {
            return false;
        }
    }
    return left == 0;
}

// The next literal or length symbol of a block in the fixed code (0-287), when the bytes reach.
std::optional<std::uint32_t> fixed_symbol(bit_reader& bits) {
    auto code = bits.take_code(7);
    if (!code || *code <= 23) {
        return code ? std::optional(*code + 256) : std::nullopt;
    }
    const auto next = bits.take(1);
    if (!next) {
        return std::nullopt;
    }
    const std::uint32_t code8 = *code << 1 | *next;
    if (code8 >= 48 && code8 <= 191) {
        return code8 - 48;
    }
    if (code8 >= 192 && code8 <= 199) {
        return code8 - 192 + 280;
    }
    const auto last = bits.take(1);
    return last ? std::optional((code8 << 1 | *last) - 400 + 144) : std::nullopt;
}

constexpr std::uint16_t length_base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t length_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t distance_base[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distance_extra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Whether a block in the fixed code reads as zlib would read it as far as the bytes reach: no
// unknown length or distance, and no distance back past the stream's start, which random bytes
// soon give.
bool fixed_block_holds(bit_reader& bits) {
    std::uint64_t written = 0;
    for (;;) {
        const auto symbol = fixed_symbol(bits);
        if (!symbol || *symbol == 256) {
            return true;  // the bytes at hand end, or the block does
        }
        if (*symbol < 256) {
            ++written;
            continue;
        }
        if (*symbol > 285) {
            return false;
        }
        const std::size_t l = *symbol - 257;
        const auto length_bits = bits.take(length_extra[l]);
        const auto d = bits.take_code(5);
        if (!length_bits || !d) {
            return true;
        }
        if (*d >= std::size(distance_base)) {
            return false;
        }
        const auto distance_bits = bits.take(distance_extra[*d]);
        if (!distance_bits) {
            return true;
        }
        if (distance_base[*d] + *distance_bits > written) {
            return false;
        }
        written += length_base[l] + *length_bits;
    }
}

// Whether the first deflate block's header could be a real one: a known type; a stored block's
// length with its complement; a fixed block's first symbols; a dynamic block's header as zlib
// takes it. Only the bytes within stream_header_reach are read, so that blocks of any length judge
// alike. Chance zlib headers are
// by far the most common starts in random bytes, and each costs a trip to a decoder helper.
bool deflate_block_header_holds(bytes_view deflate) {
    bit_reader bits(deflate);
    const auto final_and_type = bits.take(3);
    if (!final_and_type) {
        return false;
    }
    switch (*final_and_type >> 1) {
    case 0: {
        bits.to_byte_boundary();
        const auto length = bits.take(16), complement = bits.take(16);
        return complement && (*length ^ 0xFFFF) == *complement;
    }
    case 1:
        return fixed_block_holds(bits);
    case 2:
        return dynamic_block_header_holds(bits);
    default:
        return false;
    }
}

bool may_start_zlib(bytes_view at) {
    constexpr std::uint8_t preset_dictionary = 0x20;
    return at.size() >= 2 && at[0] == zlib_first && (at[0] * 256 + at[1]) % 31 == 0 &&
           (at[1] & preset_dictionary) == 0 &&
           deflate_block_header_holds(at.subspan(2, std::min(at.size() - 2, stream_header_reach - 2)));
}

// 2^n or 2^n + 2^(n-1), the sizes LZMA encoders choose, from 4 KiB to 1.5 GiB.
bool usual_dictionary_size(std::uint32_t size) {
    const auto power_of_two = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    constexpr std::uint32_t smallest = 4096, largest = (std::uint32_t{3} << 29);
    return size >= smallest && size <= largest && (power_of_two(size) || (size % 3 == 0 && power_of_two(size / 3)));
}

bool may_start_lzma(bytes_view at) {
    constexpr std::size_t header_length = 13;
    constexpr std::uint64_t size_unknown = ~std::uint64_t{0};
    if (at.size() < header_length || at[0] != lzma_first || !usual_dictionary_size(u32_le(at, 1))) {
        return false;
    }
    const std::uint64_t content_size = u64_le(at, 5);
    return content_size == size_unknown || content_size <= stream_content_limit;
}

// Bit i set when p[i], p[i + 1] may start a stream. Reads p[0..64].
using stream_mask_fn = std::uint64_t (*)(const std::uint8_t* p);

std::uint64_t stream_mask_portable(const std::uint8_t* p) {
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i) {
        m |= static_cast<std::uint64_t>(may_start_pair(p[i], p[i + 1])) << i;
    }
    return m;
}

#ifdef VESMAR_X86
std::uint64_t stream_mask_sse2(const std::uint8_t* p) {
    std::uint64_t m = 0;
    for (int block = 0; block < 4; ++block) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block + 1));
        __m128i hit = _mm_setzero_si128();
        for (const byte_pair& pair : stream_pairs) {
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(static_cast<char>(pair.first))),
                                                  _mm_cmpeq_epi8(second, _mm_set1_epi8(static_cast<char>(pair.second)))));
        }
        m |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit))) << (16 * block);
    }
    return m;
}

__attribute__((target("avx2"))) std::uint64_t stream_mask_avx2(const std::uint8_t* p) {
    std::uint64_t m = 0;
    for (int block = 0; block < 2; ++block) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * block));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * block + 1));
        __m256i hit = _mm256_setzero_si256();
        for (const byte_pair& pair : stream_pairs) {
            hit = _mm256_or_si256(
                hit, _mm256_and_si256(_mm256_cmpeq_epi8(first, _mm256_set1_epi8(static_cast<char>(pair.first))),
                                      _mm256_cmpeq_epi8(second, _mm256_set1_epi8(static_cast<char>(pair.second)))));
        }
        m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hit))) << (32 * block);
    }
    return m;
}
#endif

stream_mask_fn stream_mask_for(simd_level level) {
    switch (level) {
#ifdef VESMAR_X86
    case simd_level::avx2:
        return stream_mask_avx2;
    case simd_level::sse2:
        return stream_mask_sse2;
#endif
    default:
        return stream_mask_portable;
    }
}

}  // namespace

std::optional<stream_kind> stream_starting_at(bytes_view at, bool more_follow) {
    if (at.size() < 2 || !may_start_pair(at[0], at[1])) {
        return std::nullopt;
    }
    switch (at[0]) {
    case zip_first:
        if (may_start_wad(at)) {
            return stream_kind::wad;
        }
        return may_start_zip(at, more_follow) ? std::optional(stream_kind::zip) : std::nullopt;
    case iwad_first:
        return may_start_wad(at) ? std::optional(stream_kind::wad) : std::nullopt;
    case pe_first:
        return may_start_pe(at) ? std::optional(stream_kind::pe) : std::nullopt;
    case gzip_first:
        return may_start_gzip(at) ? std::optional(stream_kind::gzip) : std::nullopt;
    case xz_first:
        return starts_with(at, std::string_view("\xFD" "7zXZ\0", 6)) ? std::optional(stream_kind::xz) : std::nullopt;
    case zlib_first:
        return may_start_zlib(at) ? std::optional(stream_kind::zlib) : std::nullopt;
    case lzma_first:
        return may_start_lzma(at) ? std::optional(stream_kind::lzma) : std::nullopt;
    default:
        return std::nullopt;
    }
}

namespace {

// Notes the candidates at positions [0, until) of region, which starts at region_offset.
void judge(bytes_view region, std::uint64_t region_offset, std::size_t until, bool more_follow, std::size_t cap,
           stream_starts& found) {
    const auto keep = [&](stream_kind kind, std::uint64_t offset) {
        if (found.candidates.size() < cap) {
            found.candidates.push_back({kind, offset});
        } else {
            found.overflowed = true;
        }
    };
    // No kind starts with a zero byte, so an icon file found at its type field comes in order.
    // One whose type field opens a block is not looked back for: its zeros went with the last.
    const auto note = [&](std::size_t i) {
        if (region[i] == icon_type || region[i] == cursor_type) {
            if (i >= icon_type_at && may_start_icon(region.subspan(i - icon_type_at))) {
                keep(stream_kind::ico, region_offset + i - icon_type_at);
            }
        } else if (const std::optional<stream_kind> kind = stream_starting_at(region.subspan(i), more_follow)) {
            keep(*kind, region_offset + i);
        }
    };
    static const stream_mask_fn mask_of = stream_mask_for(best_simd_level());
    constexpr std::size_t lanes = 64;
    std::size_t i = 0;
    for (; i + lanes <= until && i + lanes < region.size(); i += lanes) {
        for (std::uint64_t m = mask_of(region.data() + i); m != 0; m &= m - 1) {
            note(i + static_cast<std::size_t>(__builtin_ctzll(m)));
        }
    }
    for (; i < until; ++i) {
        if (i + 1 < region.size() && may_start_pair(region[i], region[i + 1])) {
            note(i);
        }
    }
}

}  // namespace

void stream_finder::take(bytes_view block) {
    constexpr std::size_t reach = stream_header_reach;
    // A short block joins the bytes held; each take leaves fewer than reach of them, judged once
    // reach bytes from each have come.
    if (pending_.size() + block.size() < 2 * reach) {
        pending_.insert(pending_.end(), block.begin(), block.end());
        if (pending_.size() >= reach) {
            const std::size_t judged = pending_.size() - reach + 1;
            judge(pending_, pending_offset_, judged, true, cap_, found_);
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(judged));
            pending_offset_ += judged;
        }
        return;
    }
    // The bytes held, then the block's first few: every held position now has reach bytes.
    const std::uint64_t block_offset = pending_offset_ + pending_.size();
    std::vector<std::uint8_t> seam = pending_;
    seam.insert(seam.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(reach - 1));
    judge(seam, pending_offset_, pending_.size(), true, cap_, found_);
    const std::size_t judged = block.size() - reach + 1;
    judge(block, block_offset, judged, true, cap_, found_);
    pending_.assign(block.begin() + static_cast<std::ptrdiff_t>(judged), block.end());
    pending_offset_ = block_offset + judged;
}

stream_starts stream_finder::finish() {
    judge(pending_, pending_offset_, pending_.size(), false, cap_, found_);
    pending_.clear();
    return std::move(found_);
}

stream_starts find_stream_starts(bytes_view data, std::size_t cap) {
    stream_starts found;
    judge(data, 0, data.size(), false, cap, found);
    return found;
}

}  // namespace vesmar
