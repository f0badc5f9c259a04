#pragma once

// The carving sweep's parts, for tests and the benchmark.
#include <array>
#include <cstdint>
#include <vector>

#include "byte_masks.h"
#include "signatures.h"

namespace vesmar {

// Offsets of every whole magic per signature, ascending; a signature whose offsets passed the
// cap keeps none and is marked overflowed.
struct magic_candidates {
    std::array<std::vector<std::uint64_t>, signatures.size()> offsets;
    std::array<bool, signatures.size()> overflowed{};
};

// 16 Mi offsets (128 MiB) per signature at most: an image of nothing but magics falls back to a
// plain search rather than holding gigabytes of offsets.
inline constexpr std::size_t default_candidate_cap = std::size_t{1} << 24;

magic_candidates sweep_magics(bytes_view data, simd_level level, std::size_t cap);
void carve_with(bytes_view data, const find_callback& on_find, simd_level level, std::size_t cap);

}  // namespace vesmar
