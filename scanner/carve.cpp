#include <bit>
#include <cstring>
#include <vector>

#include "byte_masks.h"
#include "carve_internal.h"
#include "signatures.h"

namespace vesmar {

namespace {

bool magic_at(bytes_view data, std::uint64_t pos, std::string_view magic) {
    return magic.size() <= data.size() - pos && std::memcmp(data.data() + pos, magic.data(), magic.size()) == 0;
}

// Runs one pass from candidate offsets (ascending), or from a plain search when there are none.
template <typename next_candidate>
void run_pass(bytes_view data, std::size_t s, next_candidate next, const find_callback& on_find) {
    const signature& sig = signatures[s];
    end_marker_search marker(sig.end_marker);
    std::uint64_t start = 0;
    for (;;) {
        const std::uint64_t index = next(start);
        if (index == no_position) {
            return;
        }
        const find f{s, index, sig.slot_end(data, index, marker)};
        on_find(f);
        start = f.end;
    }
}

}  // namespace

magic_candidates sweep_magics(bytes_view data, simd_level level, std::size_t cap) {
    magic_candidates found;
    const magic_mask_fn mask_of = magic_mask_for(level);
    const auto note = [&](std::uint64_t pos) {
        for (std::size_t s = 0; s < signatures.size(); ++s) {
            if (!magic_at(data, pos, signatures[s].magic)) {
                continue;
            }
            if (found.overflowed[s]) {
                return;
            }
            if (found.offsets[s].size() == cap) {
                found.overflowed[s] = true;  // too many to keep: this pass searches on its own
                std::vector<std::uint64_t>().swap(found.offsets[s]);
                return;
            }
            found.offsets[s].push_back(pos);
            return;
        }
    };
    const std::uint64_t n = data.size();
    std::uint64_t i = 0;
    for (; n >= 65 && i <= n - 65; i += 64) {
        std::uint64_t m = mask_of(data.data() + i);
        while (m != 0) {
            note(i + static_cast<std::uint64_t>(std::countr_zero(m)));
            m &= m - 1;
        }
    }
    for (; i < n; ++i) {
        note(i);
    }
    return found;
}

void carve_with(bytes_view data, const find_callback& on_find, simd_level level, std::size_t cap) {
    const magic_candidates found = sweep_magics(data, level, cap);
    for (std::size_t s = 0; s < signatures.size(); ++s) {
        if (found.overflowed[s]) {
            run_pass(data, s, [&](std::uint64_t start) { return find_forward(data, signatures[s].magic, start); },
                     on_find);
            continue;
        }
        const std::vector<std::uint64_t>& offsets = found.offsets[s];
        std::size_t k = 0;
        run_pass(
            data, s,
            [&](std::uint64_t start) {
                while (k < offsets.size() && offsets[k] < start) {
                    ++k;
                }
                return k < offsets.size() ? offsets[k] : no_position;
            },
            on_find);
    }
}

void carve(bytes_view data, const find_callback& on_find) {
    carve_with(data, on_find, best_simd_level(), default_candidate_cap);
}

void carve_reference(bytes_view data, const find_callback& on_find) {
    for (std::size_t s = 0; s < signatures.size(); ++s) {
        run_pass(data, s, [&](std::uint64_t start) { return find_forward(data, signatures[s].magic, start); }, on_find);
    }
}

}  // namespace vesmar
