#include "stream_finder.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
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
// The FLG bytes after 78 whose check holds without a preset dictionary.
constexpr std::uint8_t zlib_flags[] = {0x01, 0x5E, 0x9C, 0xDA};

// The first two bytes of every header the finder accepts; most positions fail here. An LZMA
// dictionary size of 4 KiB or more always has a zero low byte.
bool may_start_pair(std::uint8_t first, std::uint8_t second) {
    switch (first) {
    case zip_first: return second == 'K';
    case gzip_first: return second == 0x8B;
    case xz_first: return second == '7';
    case zlib_first: return std::find(std::begin(zlib_flags), std::end(zlib_flags), second) != std::end(zlib_flags);
    case lzma_first: return second == 0x00;
    default: return false;
    }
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

bool may_start_gzip(bytes_view at) {
    constexpr std::uint8_t reserved_flags = 0xE0;
    return starts_with(at, "\x1F\x8B\x08") && at.size() >= 4 && (at[3] & reserved_flags) == 0;
}

bool may_start_zlib(bytes_view at) {
    constexpr std::uint8_t preset_dictionary = 0x20;
    return at.size() >= 2 && at[0] == zlib_first && (at[0] * 256 + at[1]) % 31 == 0 && (at[1] & preset_dictionary) == 0;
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

// Bit i set when data[i], data[i + 1] may start a stream. Reads data[0..16].
#if defined(__SSE2__)
unsigned pair_mask_16(const std::uint8_t* data) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 1));
    const auto is = [](__m128i v, std::uint8_t c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))); };
    __m128i zlib_flag = _mm_setzero_si128();
    for (const std::uint8_t flag : zlib_flags) {
        zlib_flag = _mm_or_si128(zlib_flag, is(b, flag));
    }
    __m128i m = _mm_and_si128(is(a, zip_first), is(b, 'K'));
    m = _mm_or_si128(m, _mm_and_si128(is(a, gzip_first), is(b, 0x8B)));
    m = _mm_or_si128(m, _mm_and_si128(is(a, xz_first), is(b, '7')));
    m = _mm_or_si128(m, _mm_and_si128(is(a, zlib_first), zlib_flag));
    m = _mm_or_si128(m, _mm_and_si128(is(a, lzma_first), is(b, 0x00)));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

}  // namespace

std::optional<stream_kind> stream_starting_at(bytes_view at, bool more_follow) {
    if (at.size() < 2 || !may_start_pair(at[0], at[1])) {
        return std::nullopt;
    }
    switch (at[0]) {
    case zip_first:
        return may_start_zip(at, more_follow) ? std::optional(stream_kind::zip) : std::nullopt;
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
    const auto note = [&](std::size_t i) {
        if (const std::optional<stream_kind> kind = stream_starting_at(region.subspan(i), more_follow)) {
            if (found.candidates.size() < cap) {
                found.candidates.push_back({*kind, region_offset + i});
            } else {
                found.overflowed = true;
            }
        }
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    constexpr std::size_t lanes = 16;
    for (; i + lanes <= until && i + lanes < region.size(); i += lanes) {
        for (unsigned m = pair_mask_16(region.data() + i); m != 0; m &= m - 1) {
            note(i + static_cast<std::size_t>(__builtin_ctz(m)));
        }
    }
#endif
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
