#pragma once

#include <cstdint>

namespace vesmar {

// How wide the byte classifiers work. Every level gives the same masks; the widest the processor
// has is chosen at run time.
enum class simd_level { portable, sse2, avx2 };

simd_level best_simd_level();
// The levels this processor can run, narrowest first (for tests that compare them).
const simd_level* available_simd_levels(int& count);

// Bit i set when p[i] is a text byte. Reads p[0..63].
using text_mask_fn = std::uint64_t (*)(const std::uint8_t* p);
// Bit i set when p[i], p[i + 1] are the first two bytes of one of the signatures' magics. Reads p[0..64].
using magic_mask_fn = std::uint64_t (*)(const std::uint8_t* p);

// Bit i set when p[i] == first and p[i + 1] == second. Reads p[0..64].
using pair_mask_fn = std::uint64_t (*)(const std::uint8_t* p, std::uint8_t first, std::uint8_t second);

text_mask_fn text_mask_for(simd_level level);
// The same for the strings rule's bytes: bit i set when p[i] is printable ASCII or tab.
text_mask_fn printable_mask_for(simd_level level);
magic_mask_fn magic_mask_for(simd_level level);
pair_mask_fn pair_mask_for(simd_level level);

}  // namespace vesmar
