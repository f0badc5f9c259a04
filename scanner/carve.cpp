#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "byte_masks.h"
#include "carve_internal.h"
#include "signatures.h"

namespace vesmar {

namespace {

// The size field of a BMP at pos, little-endian; bytes past the end of the image count as 0.
std::uint64_t bmp_size_field(bytes_view data, std::uint64_t pos) {
    std::uint64_t size = 0;
    for (std::uint64_t i = 0; i < 4 && pos + 2 + i < data.size(); ++i) {
        size |= static_cast<std::uint64_t>(data[pos + 2 + i]) << (8 * i);
    }
    return size;
}

// A window over an image that is not held, moved forward as searches need: it holds one block
// of the image at a time.
class image_window {
public:
    image_window(const range_reader& read, std::uint64_t image_size, std::size_t block_length)
        : read_(read), image_size_(image_size), block_length_(std::max<std::size_t>(block_length, pattern_reach + 1)) {}

    // First occurrence of needle at or after from, or no_position.
    std::uint64_t find(std::string_view needle, std::uint64_t from) {
        while (from < image_size_) {
            if (from < start_ || from >= start_ + bytes_.size()) {
                load(from);
            }
            const std::uint64_t hit = find_forward(bytes_, needle, from - start_);
            if (hit != no_position) {
                return start_ + hit;
            }
            const std::uint64_t window_end = start_ + bytes_.size();
            if (window_end >= image_size_) {
                return no_position;
            }
            // A needle that straddles the window's end starts within its last size - 1 bytes.
            from = std::max(from, window_end - (needle.size() - 1));
            load(from);
        }
        return no_position;
    }

    // The BMP size field of a find at index; bytes past the end of the image count as 0.
    std::uint64_t bmp_size_field(std::uint64_t index) {
        if (index < start_ || index + 6 > start_ + bytes_.size()) {
            load(index);
        }
        return vesmar::bmp_size_field(bytes_, index - start_);
    }

    // The row whose find starts at index (row_claiming).
    std::size_t row_claiming(std::uint64_t index) {
        if (index < start_ || index + pattern_reach + 1 > start_ + bytes_.size()) {
            load(index);
        }
        return vesmar::row_claiming(bytes_, index - start_);
    }

private:
    void load(std::uint64_t from) {
        start_ = from;
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_length_, image_size_ - from)));
        read_(from, buffer_);
        bytes_ = buffer_;
    }

    const range_reader& read_;
    std::uint64_t image_size_;
    std::size_t block_length_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    bytes_view bytes_;
};

// The end marker search of end_marker_search over a window: a search that found nothing from p
// finds nothing from any later position, and one that found q still holds while q lies ahead.
class window_marker_search {
public:
    window_marker_search(image_window& window, std::string_view marker) : window_(window), marker_(marker) {}
    std::uint64_t next(std::uint64_t from) {
        const bool earlier_answer_holds =
            searched_from_ != no_position && from >= searched_from_ && (found_at_ == no_position || from <= found_at_);
        if (!earlier_answer_holds) {
            searched_from_ = from;
            found_at_ = window_.find(marker_, from);
        }
        return found_at_;
    }

private:
    image_window& window_;
    std::string_view marker_;
    std::uint64_t searched_from_ = no_position;
    std::uint64_t found_at_ = no_position;
};

}  // namespace

magic_sweep::magic_sweep(simd_level level, std::size_t cap) : mask_of_(magic_mask_for(level)), cap_(cap) {}

void magic_sweep::add(std::size_t s, std::uint64_t offset, std::optional<placed_end> end) {
    if (overflowed_[s]) {
        return;
    }
    std::vector<candidate>& list = candidates_[s];
    if (list.size() == cap_) {
        overflowed_[s] = true;  // too many to keep: this pass searches on its own
        std::vector<candidate>().swap(list);
        first_pending_[s] = 0;
        return;
    }
    list.push_back({offset, no_position});
    if (end) {
        list.back().place(*end);
    }
    if (end && first_pending_[s] + 1 == list.size()) {
        ++first_pending_[s];  // known at once, as every end of its signature is
    }
}

// A magic at `at` may reveal a find that starts there or a row's lead before it; each find is
// noted once, when its own row's magic is looked at.
void magic_sweep::note(bytes_view window, std::uint64_t window_offset, std::uint64_t at) {
    for (std::size_t k = 0; k < distinct_leads.count; ++k) {
        const std::uint8_t lead = distinct_leads.lead[k];
        if (at >= lead) {
            note_find(window, window_offset, at - lead, lead);
        }
    }
}

void magic_sweep::note_find(bytes_view window, std::uint64_t window_offset, std::uint64_t at, std::uint8_t lead) {
    const std::size_t s = row_claiming(window, at);
    if (s == signatures.size() || signatures[s].magic_at != lead) {
        return;
    }
    const std::uint64_t offset = window_offset + at;
    switch (signatures[s].end_kind) {
    case end_rule_kind::size_field:
        add(s, offset, bmp_end_for_size(offset, bmp_size_field(window, at)));
        break;
    case end_rule_kind::fixed:
        add(s, offset, default_end(offset));
        break;
    default:
        add(s, offset, std::nullopt);
        break;
    }
}

// Every pending candidate at or before an end marker at q ends by it. The pending ones follow one
// another, so the marker search runs once over the bytes while any is pending, and not at all
// otherwise.
void magic_sweep::resolve_at_markers(std::size_t s, bytes_view window, std::uint64_t window_offset, std::uint64_t to) {
    const signature& sig = signatures[s];
    std::vector<candidate>& list = candidates_[s];
    std::size_t& pending = first_pending_[s];
    std::uint64_t from = examined_;
    while (pending < list.size()) {
        from = std::max(from, list[pending].offset);
        if (from >= to) {
            return;
        }
        const std::uint64_t hit = find_forward(window, sig.end_marker, from - window_offset);
        const std::uint64_t q = hit == no_position ? no_position : window_offset + hit;
        if (q >= to) {
            return;  // beyond what this window looks at, or nowhere in it
        }
        for (; pending < list.size() && list[pending].offset <= q; ++pending) {
            list[pending].place(sig.end_at_marker(list[pending].offset, q));
        }
        from = q + 1;
    }
}

// A pending GIF ends at the first ";" from gif_search_offset on, or takes the default length once
// gif_distance_limit bytes have passed without one.
void magic_sweep::resolve_gifs_at_terminators(std::size_t s, bytes_view window, std::uint64_t window_offset,
                                              std::uint64_t to) {
    const signature& sig = signatures[s];
    std::vector<candidate>& list = candidates_[s];
    std::size_t& pending = first_pending_[s];
    std::uint64_t from = examined_;
    while (pending < list.size()) {
        from = std::max(from, list[pending].offset + gif_search_offset);
        const std::uint64_t hit = from >= to ? no_position : find_forward(window, sig.end_marker, from - window_offset);
        const std::uint64_t q = hit == no_position || window_offset + hit >= to ? to : window_offset + hit;
        for (; pending < list.size() && list[pending].offset + gif_distance_limit <= q; ++pending) {
            list[pending].place(default_end(list[pending].offset));
        }
        if (q == to) {
            return;
        }
        for (; pending < list.size() && list[pending].offset + gif_search_offset <= q; ++pending) {
            list[pending].place(gif_end_at_terminator(list[pending].offset, q));
        }
        from = q + 1;
    }
}

void magic_sweep::resolve_rest_by_default(std::size_t s) {
    std::vector<candidate>& list = candidates_[s];
    for (std::size_t& k = first_pending_[s]; k < list.size(); ++k) {
        list[k].place(default_end(list[k].offset));
    }
}

void magic_sweep::take(bytes_view window, std::uint64_t window_offset, bool final) {
    const std::uint64_t window_end = window_offset + window.size();
    const std::uint64_t to = final ? window_end : (window_end >= pattern_reach ? window_end - pattern_reach : 0);
    if (to > examined_) {
        const std::uint64_t last = to - window_offset;
        std::uint64_t i = examined_ - window_offset;
        for (; i < last && window.size() >= 65 && i <= window.size() - 65; i += 64) {
            std::uint64_t m = mask_of_(window.data() + i);
            if (last - i < 64) {
                m &= (std::uint64_t{1} << (last - i)) - 1;
            }
            for (; m != 0; m &= m - 1) {
                note(window, window_offset, i + static_cast<std::uint64_t>(std::countr_zero(m)));
            }
        }
        for (; i < last; ++i) {
            note(window, window_offset, i);
        }
        for (std::size_t s = 0; s < signatures.size(); ++s) {
            if (signatures[s].end_kind == end_rule_kind::first_marker) {
                resolve_at_markers(s, window, window_offset, to);
            } else if (signatures[s].end_kind == end_rule_kind::gif_terminator) {
                resolve_gifs_at_terminators(s, window, window_offset, to);
            }
        }
        examined_ = to;
    }
    if (final) {
        for (std::size_t s = 0; s < signatures.size(); ++s) {
            resolve_rest_by_default(s);
        }
    }
}

void magic_sweep::walk(std::size_t s, const find_callback& on_find, end_rules rules, image_bytes* bytes) const {
    pass_ends ends(rules, bytes);
    std::uint64_t start = 0;
    for (const candidate& c : candidates_[s]) {
        if (c.offset >= start) {
            const find f = ends.settle(s, c.offset, c.placed());
            on_find(f);
            start = next_search_from(f);
        }
    }
}

std::uint64_t sweep_in_blocks(const block_reader& read, std::size_t block_length, magic_sweep& sweep,
                              text_harvester* harvester, const std::function<void(std::uint64_t swept)>& swept) {
    constexpr std::size_t reach = pattern_reach + lead_reach;
    std::vector<std::uint8_t> buffer(reach + block_length);
    std::uint64_t read_so_far = 0;
    std::size_t kept = 0;  // bytes of the blocks before, at the start of the buffer
    for (;;) {
        const std::size_t n = read(std::span<std::uint8_t>(buffer.data() + kept, block_length));
        const bool final = n < block_length;
        sweep.take(bytes_view(buffer.data(), kept + n), read_so_far - kept, final);
        if (harvester != nullptr) {
            harvester->feed(bytes_view(buffer.data() + kept, n));
        }
        read_so_far += n;
        if (swept) {
            swept(read_so_far);
        }
        if (final) {
            return read_so_far;
        }
        const std::size_t keep = std::min<std::size_t>(reach, kept + n);
        std::memmove(buffer.data(), buffer.data() + kept + n - keep, keep);
        kept = keep;
    }
}

void carve_pass_by_search(bytes_view data, std::size_t s, const find_callback& on_find, end_rules rules) {
    const signature& sig = signatures[s];
    end_marker_search marker(sig.end_marker);
    image_bytes bytes(data);
    pass_ends ends(rules, &bytes);
    for (std::uint64_t start = 0;;) {
        const std::uint64_t magic = find_forward(data, sig.magic, start + sig.magic_at);
        if (magic == no_position) {
            return;
        }
        const std::uint64_t index = magic - sig.magic_at;
        if (row_claiming(data, index) != s) {
            start = index + 1;  // another row's find, whose pass reports it
            continue;
        }
        const find f = ends.settle(s, index, sig.slot_end(data, index, marker));
        on_find(f);
        start = next_search_from(f);
    }
}

void carve_pass_in_blocks(const range_reader& read, std::uint64_t image_size, std::size_t block_length, std::size_t s,
                          const find_callback& on_find, end_rules rules) {
    const signature& sig = signatures[s];
    // Magics and end markers are searched in windows of their own, so that neither search moves
    // the other's window back and forth.
    image_window magics(read, image_size, block_length);
    image_window markers(read, image_size, block_length);
    window_marker_search marker(markers, sig.end_marker);
    image_bytes bytes(read, image_size);
    pass_ends ends(rules, &bytes);
    for (std::uint64_t start = 0;;) {
        const std::uint64_t magic = magics.find(sig.magic, start + sig.magic_at);
        if (magic == no_position) {
            return;
        }
        const std::uint64_t index = magic - sig.magic_at;
        if (magics.row_claiming(index) != s) {
            start = index + 1;
            continue;
        }
        placed_end end = default_end(index);
        switch (sig.end_kind) {
        case end_rule_kind::first_marker:
            end = sig.end_at_marker(index, marker.next(index));
            break;
        case end_rule_kind::gif_terminator:
            end = gif_end_at_terminator(index, marker.next(index + gif_search_offset));
            break;
        case end_rule_kind::size_field:
            end = bmp_end_for_size(index, magics.bmp_size_field(index));
            break;
        case end_rule_kind::fixed:
            break;
        }
        const find f = ends.settle(s, index, end);
        on_find(f);
        start = next_search_from(f);
    }
}

void magic_sweep::report(const find_callback& on_find, const pass_search& search_pass, end_rules rules,
                         image_bytes* bytes) const {
    for (std::size_t s = 0; s < signatures.size(); ++s) {
        if (overflowed_[s]) {
            search_pass(s, on_find);
        } else {
            walk(s, on_find, rules, bytes);
        }
    }
}

void carve_with(bytes_view data, const find_callback& on_find, simd_level level, std::size_t cap, end_rules rules) {
    magic_sweep sweep(level, cap);
    sweep.take(data, 0, true);
    image_bytes bytes(data);
    sweep.report(
        on_find, [&](std::size_t s, const find_callback& pass_find) { carve_pass_by_search(data, s, pass_find, rules); },
        rules, &bytes);
}

void carve(bytes_view data, const find_callback& on_find, end_rules rules) {
    carve_with(data, on_find, best_simd_level(), default_candidate_cap, rules);
}

void carve_reference(bytes_view data, const find_callback& on_find, end_rules rules) {
    for (std::size_t s = 0; s < signatures.size(); ++s) {
        carve_pass_by_search(data, s, on_find, rules);
    }
}

}  // namespace vesmar
