#pragma once

// The carving sweep's parts, for tests, the benchmark and the scan of an image on disk.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "byte_masks.h"
#include "harvest.h"
#include "signatures.h"
#include "structure.h"

namespace vesmar {

// 4 Mi candidates (64 MiB) per signature at most: an image of nothing but magics falls back to a
// plain search rather than holding gigabytes of them.
inline constexpr std::size_t default_candidate_cap = std::size_t{1} << 22;

// How many bytes a magic, with its form, or an end marker may reach past the position it starts at.
inline constexpr std::uint64_t pattern_reach = [] {
    std::size_t longest = 1;
    for (const signature& sig : signatures) {
        longest = std::max({longest, sig.magic_at + sig.magic.size(), sig.form_at + sig.form.size(),
                            sig.end_marker.size()});
    }
    return longest - 1;
}();

// How many bytes a find may start before the magic that reveals it.
inline constexpr std::uint64_t lead_reach = [] {
    std::size_t longest = 0;
    for (const signature& sig : signatures) {
        longest = std::max<std::size_t>(longest, sig.magic_at);
    }
    return longest;
}();

// The distinct leads of the table's magics, each once: where a magic's find may start.
struct magic_leads {
    std::array<std::uint8_t, signatures.size()> lead{};
    std::size_t count = 0;
};
inline constexpr magic_leads distinct_leads = [] {
    magic_leads leads;
    for (const signature& sig : signatures) {
        if (std::find(leads.lead.begin(), leads.lead.begin() + leads.count, sig.magic_at) ==
            leads.lead.begin() + leads.count) {
            leads.lead[leads.count++] = sig.magic_at;
        }
    }
    return leads;
}();

// One sweep over an image, handed over in windows in order, that notes every magic of every
// signature and works out each one's slot end, which depends only on its offset and the bytes
// after it. Each pass then walks its own candidates: what carve() reports, in the same order.
class magic_sweep {
public:
    magic_sweep(simd_level level, std::size_t cap);

    // window: the image's bytes from window_offset on, starting lead_reach bytes or more before
    // examined() (or at the image's start). Looks at every position that has pattern_reach bytes
    // after it in the window; at every one left when final, the window then ending where the
    // image ends. A find is noted when its magic is looked at.
    void take(bytes_view window, std::uint64_t window_offset, bool final);
    // The first position not looked at yet.
    std::uint64_t examined() const { return examined_; }

    // After the final window: whether the signature's candidates passed the cap, so that its pass
    // must search the image on its own instead.
    bool overflowed(std::size_t s) const { return overflowed_[s]; }
    // After the final window: the pass of a signature that did not overflow. Under structural rules
    // each find's structure is read from the image through bytes.
    void walk(std::size_t s, const find_callback& on_find, end_rules rules, image_bytes* bytes) const;
    // After the final window: every pass in table order, search_pass running those that overflowed.
    using pass_search = std::function<void(std::size_t s, const find_callback& on_find)>;
    void report(const find_callback& on_find, const pass_search& search_pass, end_rules rules, image_bytes* bytes) const;

private:
    // A magic's offset and its fixed rule's end, the end's top bit telling whether it is estimated,
    // so that 4 Mi of them still take 64 MiB.
    struct candidate {
        std::uint64_t offset;
        std::uint64_t end;  // no_position until the bytes after it have told

        static constexpr std::uint64_t estimated_bit = std::uint64_t{1} << 63;
        void place(placed_end e) { end = e.at | (e.estimated ? estimated_bit : 0); }
        placed_end placed() const { return {end & ~estimated_bit, (end & estimated_bit) != 0}; }
    };

    void note(bytes_view window, std::uint64_t window_offset, std::uint64_t at);
    void note_find(bytes_view window, std::uint64_t window_offset, std::uint64_t at, std::uint8_t lead);
    void add(std::size_t s, std::uint64_t offset, std::optional<placed_end> end);
    void resolve_at_markers(std::size_t s, bytes_view window, std::uint64_t window_offset, std::uint64_t to);
    void resolve_gifs_at_terminators(std::size_t s, bytes_view window, std::uint64_t window_offset, std::uint64_t to);
    void resolve_rest_by_default(std::size_t s);

    magic_mask_fn mask_of_;
    std::size_t cap_;
    std::uint64_t examined_ = 0;
    std::array<std::vector<candidate>, signatures.size()> candidates_;
    std::array<std::size_t, signatures.size()> first_pending_{};  // candidates from here on have no end yet
    std::array<bool, signatures.size()> overflowed_{};
};

// Hands an image in blocks of block_length bytes to the sweep and, when given, the harvester: read
// fills the span it gets from the image's next bytes and gives how many came, fewer only at the
// end. One buffer serves every block, holding on to the last pattern_reach + lead_reach bytes of
// the one before for finds, magics and end markers that straddle two blocks. swept hears how many bytes were read after
// each block. Gives the image's length.
using block_reader = std::function<std::size_t(std::span<std::uint8_t> into)>;
std::uint64_t sweep_in_blocks(const block_reader& read, std::size_t block_length, magic_sweep& sweep,
                              text_harvester* harvester, const std::function<void(std::uint64_t swept)>& swept);

// One pass by a plain forward search of the image.
void carve_pass_by_search(bytes_view data, std::size_t s, const find_callback& on_find, end_rules rules);

// The same pass over an image of image_size bytes that is not held: read fills into with the
// image's bytes from offset on, all of them or throws. It reads windows of about block_length
// bytes, so memory stays bounded however many finds the pass makes.
void carve_pass_in_blocks(const range_reader& read, std::uint64_t image_size, std::size_t block_length, std::size_t s,
                          const find_callback& on_find, end_rules rules);

void carve_with(bytes_view data, const find_callback& on_find, simd_level level, std::size_t cap,
                end_rules rules = end_rules::structural);

}  // namespace vesmar
