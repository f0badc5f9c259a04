#include "deflate_splice.h"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace vesmar {

namespace {

using byte_vector = std::vector<std::uint8_t>;

// Where a block that is not the last ends: in bits of the data, and in bytes of what it decodes to.
struct block_end {
    std::uint64_t bit = 0;
    std::uint64_t out = 0;
};

struct deflate_layout {
    std::uint64_t content_size = 0;
    std::vector<block_end> ends;
    std::uint64_t end_bit = 0;  // where the last block ends
};

// How long the old content is and where the old data's blocks end, by zlib stopping at every block
// boundary; what it decodes to passes through a small buffer, never held.
std::optional<deflate_layout> layout_of(bytes_view data, int window_bits) {
    z_stream z{};
    if (inflateInit2(&z, -window_bits) != Z_OK) {
        throw std::bad_alloc();
    }
    deflate_layout layout;
    byte_vector passing(std::size_t{1} << 20);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), std::size_t{1} << 30));
    bool whole = false;
    while (z.total_out <= stream_content_limit) {
        z.next_out = passing.data();
        z.avail_out = static_cast<uInt>(passing.size());
        const int ret = inflate(&z, Z_BLOCK);
        const std::uint64_t bit = std::uint64_t{z.total_in} * 8 - (z.data_type & 7);
        if (ret == Z_STREAM_END) {
            whole = layout.end_bit != 0;
            break;
        }
        if (ret != Z_OK && !(ret == Z_BUF_ERROR && z.avail_out == 0)) {
            break;
        }
        // At the end of a block (bit 64 marks the last one): zlib stops there before it skips the
        // last byte's padding, so the bit where the data ends is known exactly.
        if ((z.data_type & 128) != 0 && (z.data_type & 64) != 0) {
            layout.end_bit = bit;
        } else if ((z.data_type & 128) != 0 && (layout.ends.empty() || layout.ends.back().bit != bit)) {
            layout.ends.push_back({bit, z.total_out});
        }
    }
    layout.content_size = z.total_out;
    inflateEnd(&z);
    if (!whole) {
        return std::nullopt;
    }
    return layout;
}

// Appends empty blocks of fixed codes (ten bits each: not last, type 1, end of block) to out, which
// ends on a byte boundary, until `bits` bits of a byte are used, and then data from bit `from` on to
// its end, whose first byte shares those bits: the old blocks keep their place within their bytes,
// so that a stored block among them is still aligned as it was.
void append_at_bit(byte_vector& out, bytes_view data, std::uint64_t from, std::uint64_t to) {
    const unsigned bits = from % 8;
    std::uint64_t pending = 0;
    unsigned count = 0;
    for (unsigned block = 0; block < bits / 2; ++block) {
        pending |= std::uint64_t{2} << count;
        count += 10;
    }
    for (; count >= 8; count -= 8, pending >>= 8) {
        out.push_back(static_cast<std::uint8_t>(pending & 0xFF));
    }
    std::size_t at = from / 8;
    if (bits != 0) {
        const unsigned low = (1u << bits) - 1;
        out.push_back(static_cast<std::uint8_t>((pending & low) | (data[at] & ~low)));
        ++at;
    }
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>((to + 7) / 8));
}

// Compresses middle onto out, continuing after `bits` bits of value and the dictionary before it;
// the last block final when nothing follows, else the data left on a byte boundary.
void deflate_middle(byte_vector& out, bytes_view dictionary, int prime_bits, int prime_value, bytes_view middle,
                    bool last, int window_bits) {
    z_stream s{};
    if (deflateInit2(&s, 9, Z_DEFLATED, -window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    if (!dictionary.empty()) {
        deflateSetDictionary(&s, dictionary.data(), static_cast<uInt>(dictionary.size()));
    }
    if (prime_bits != 0) {
        deflatePrime(&s, prime_bits, prime_value);
    }
    s.next_in = const_cast<Bytef*>(middle.data());
    s.avail_in = static_cast<uInt>(middle.size());
    const std::size_t start = out.size();
    const std::size_t chunk = deflateBound(&s, static_cast<uLong>(middle.size())) + 64;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    int ret = Z_OK;
    do {
        out.resize(start + s.total_out + chunk);
        s.next_out = out.data() + start + s.total_out;
        s.avail_out = static_cast<uInt>(chunk);
        ret = deflate(&s, flush);
        out.resize(start + s.total_out);
    } while (ret == Z_OK && s.avail_out == 0);
    deflateEnd(&s);
    if (last ? ret != Z_STREAM_END : ret != Z_OK && ret != Z_BUF_ERROR) {
        throw std::runtime_error("zlib's deflate failed on the changed blocks");
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> spliced_deflate(bytes_view old_data, bytes_view new_content,
                                                        unchanged_ends unchanged, int window_bits) {
    const std::optional<deflate_layout> layout = layout_of(old_data, window_bits);
    if (!layout) {
        return std::nullopt;
    }
    const std::uint64_t old_size = layout->content_size;
    const std::uint64_t shorter = std::min<std::uint64_t>(old_size, new_content.size());
    const std::uint64_t same_head = std::min(unchanged.head, shorter);
    const std::uint64_t same_tail = std::min(unchanged.tail, shorter - same_head);
    // Old blocks after the change are read the same only when the window they may copy from is
    // unchanged too; and they follow new ones only where empty blocks can bring the new data to
    // the same place within a byte: an even bit.
    const std::uint64_t window = std::uint64_t{1} << window_bits;
    constexpr int tail_candidates = 16;
    block_end head;
    std::optional<block_end> tail;
    int candidates = 0;
    for (const block_end& end : layout->ends) {
        if (end.out <= same_head) {
            head = end;
        } else if (end.out >= old_size - same_tail + window && candidates++ < tail_candidates && end.bit % 2 == 0) {
            tail = end;
            break;
        }
    }
    const std::uint64_t middle_end = tail ? tail->out - old_size + new_content.size() : new_content.size();
    byte_vector out(old_data.begin(), old_data.begin() + static_cast<std::ptrdiff_t>(head.bit / 8));
    const int prime_bits = static_cast<int>(head.bit % 8);
    const int prime_value = prime_bits != 0 ? old_data[head.bit / 8] & ((1 << prime_bits) - 1) : 0;
    const std::size_t dictionary = static_cast<std::size_t>(std::min<std::uint64_t>(head.out, window));
    deflate_middle(out, new_content.subspan(head.out - dictionary, dictionary), prime_bits, prime_value,
                   new_content.subspan(head.out, middle_end - head.out), !tail, window_bits);
    if (tail) {
        append_at_bit(out, old_data, tail->bit, layout->end_bit);
    }
    return out;
}

}  // namespace vesmar
