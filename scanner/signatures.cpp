/*
 * Places each find's slot end from the bytes it reads, and tells which signature row claims a
 * position. find_forward is the shared search: memchr for a one-byte needle, otherwise a 64-byte
 * pair-mask scan confirmed by memcmp, with memmem for the remainder. end_marker_search reuses one
 * search across a pass's finds, and each *_slot_end feeds its answer to the matching
 * *_end_at_marker rule, which falls back to default_end when nothing was found.
 */
#include "signatures.h"

#include <bit>
#include <cstring>

#include "byte_masks.h"

namespace vesmar {

namespace {

// The four bytes of "IEND" and the four-byte CRC after them.
constexpr std::uint64_t png_tail = 8;
constexpr std::uint64_t jpg_marker_length = 2;
constexpr std::uint64_t bmp_size_limit = 1000000;

}  // namespace

std::uint64_t find_forward(bytes_view data, std::string_view needle, std::uint64_t from) {
    const std::uint64_t n = data.size();
    // Also keeps n - from from wrapping below zero.
    if (needle.empty() || from >= n || needle.size() > n - from) {
        return no_position;
    }
    const std::uint8_t* const base = data.data();
    if (needle.size() == 1) {
        const void* hit = std::memchr(base + from, needle[0], n - from);
        return hit == nullptr ? no_position : static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - base);
    }
    // Blocks of 64 where only the needle's first two bytes are compared; a whole compare confirms.
    const pair_mask_fn pair_mask = pair_mask_for(best_simd_level());
    const auto first = static_cast<std::uint8_t>(needle[0]);
    const auto second = static_cast<std::uint8_t>(needle[1]);
    std::uint64_t i = from;
    // Each block needs 65 bytes: 64 starts plus the byte after the last, which the second-byte
    // compare reads.
    for (; n >= 65 && i <= n - 65; i += 64) {
        // Set bits are taken lowest first, so the earliest match in the block is returned.
        for (std::uint64_t m = pair_mask(base + i, first, second); m != 0; m &= m - 1) {
            const std::uint64_t at = i + static_cast<std::uint64_t>(std::countr_zero(m));
            if (needle.size() <= n - at && std::memcmp(base + at, needle.data(), needle.size()) == 0) {
                return at;
            }
        }
    }
    // Whatever the blocks left, under 65 bytes or past the last full block, goes to memmem from i.
    const void* hit = ::memmem(base + i, n - i, needle.data(), needle.size());
    return hit == nullptr ? no_position : static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - base);
}

std::uint64_t end_marker_search::next(bytes_view data, std::uint64_t from) {
    // Example: a search from 100 found 500; from 300 the answer still holds, but from 600 a new
    // search runs. A search that found nothing from 100 also answers 300.
    const bool earlier_answer_holds =
        searched_from_ != no_position && from >= searched_from_ &&
        (found_at_ == no_position || from <= found_at_);
    if (!earlier_answer_holds) {
        searched_from_ = from;
        found_at_ = find_forward(data, marker_, from);
    }
    return found_at_;
}

placed_end default_end(std::uint64_t index) { return {index + default_slot_length, true}; }

placed_end png_end_at_marker(std::uint64_t index, std::uint64_t q) {
    // Example: IEND at 1000 gives end 1008. No marker gives index plus 50000, marked estimated.
    return q == no_position ? default_end(index) : placed_end{q + png_tail};
}

placed_end jpg_end_at_marker(std::uint64_t index, std::uint64_t q) {
    return q == no_position ? default_end(index) : placed_end{q + jpg_marker_length};
}

placed_end gif_end_at_terminator(std::uint64_t index, std::uint64_t q) {
    // q is at least index + 6, so the difference cannot wrap. Example from index 0: q 99999 ends
    // at 100000, while q 100000 falls back to the default.
    if (q != no_position && q - index < gif_distance_limit) {
        return {q + 1};
    }
    return default_end(index);
}

placed_end bmp_end_for_size(std::uint64_t index, std::uint64_t size_field) {
    if (size_field > 0 && size_field < bmp_size_limit) {
        return {index + size_field};
    }
    return default_end(index);
}

placed_end png_slot_end(bytes_view data, std::uint64_t index, end_marker_search& marker) {
    return png_end_at_marker(index, marker.next(data, index));
}

placed_end jpg_slot_end(bytes_view data, std::uint64_t index, end_marker_search& marker) {
    return jpg_end_at_marker(index, marker.next(data, index));
}

placed_end gif_slot_end(bytes_view data, std::uint64_t index, end_marker_search& marker) {
    return gif_end_at_terminator(index, marker.next(data, index + gif_search_offset));
}

placed_end bmp_slot_end(bytes_view data, std::uint64_t index, end_marker_search&) {
    std::uint64_t bmp_size = 0;
    // Bytes past the image's end are left at zero, so a header cut short gives a smaller size.
    for (std::uint64_t i = 0; i < 4 && index + 2 + i < data.size(); ++i) {
        bmp_size |= static_cast<std::uint64_t>(data[index + 2 + i]) << (8 * i);
    }
    return bmp_end_for_size(index, bmp_size);
}

placed_end default_slot_end(bytes_view, std::uint64_t index, end_marker_search&) { return default_end(index); }

bool row_matches(const signature& sig, bytes_view data, std::uint64_t pos) {
    const auto holds = [&](std::string_view text, std::uint64_t at) {
        return at <= data.size() && text.size() <= data.size() - at &&
               std::memcmp(data.data() + at, text.data(), text.size()) == 0;
    };
    return pos <= data.size() && holds(sig.magic, pos + sig.magic_at) && (sig.form.empty() || holds(sig.form, pos + sig.form_at));
}

std::size_t row_claiming(bytes_view data, std::uint64_t pos) {
    // A formless match is kept only if it is the first one, while a match on a form returns at
    // once.
    std::size_t claimant = signatures.size();
    for (std::size_t s = 0; s < signatures.size(); ++s) {
        if (row_matches(signatures[s], data, pos)) {
            if (!signatures[s].form.empty()) {
                return s;
            }
            if (claimant == signatures.size()) {
                claimant = s;
            }
        }
    }
    return claimant;
}

bytes_view slot_bytes(bytes_view data, const find& f) {
    // Example: offset 900, end 1100, image 1000 bytes long gives 100 bytes.
    const std::uint64_t end = f.end < data.size() ? f.end : data.size();
    return data.subspan(f.offset, end - f.offset);
}

}  // namespace vesmar
