// Carving and harvest over arbitrary bytes: never a crash, and the fast paths at every level
// agree with the plain ones.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "byte_masks.h"
#include "carve_internal.h"
#include "harvest.h"
#include "signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vesmar::bytes_view bytes(data, size);
    std::vector<vesmar::find> expected;
    vesmar::carve_reference(bytes, [&](const vesmar::find& f) { expected.push_back(f); });
    const std::string text = vesmar::harvest_text_reference(bytes);

    int count = 0;
    const vesmar::simd_level* levels = vesmar::available_simd_levels(count);
    for (int l = 0; l < count; ++l) {
        for (const std::size_t cap : {vesmar::default_candidate_cap, std::size_t{2}}) {
            std::vector<vesmar::find> finds;
            vesmar::carve_with(bytes, [&](const vesmar::find& f) { finds.push_back(f); }, levels[l], cap);
            if (finds != expected) {
                std::abort();
            }
        }
        if (vesmar::harvest_text(bytes, levels[l]) != text) {
            std::abort();
        }
    }
    return 0;
}
