// Carving and harvest over arbitrary bytes: never a crash, and the fast paths at every level, also
// fed in blocks of a length the input chooses (the passes past the cap read back in windows of
// that length too), agree with the plain ones, under fixed and structural slot ends alike.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "byte_masks.h"
#include "carve_internal.h"
#include "harvest.h"
#include "signatures.h"

namespace {

// Builds the reference finds and both reference texts once, then checks each available SIMD level
// and the block-fed sweep against them.
void carve_every_way(const std::uint8_t* data, std::size_t size, vesmar::end_rules rules) {
    const vesmar::bytes_view bytes(data, size);
    std::vector<vesmar::find> expected;
    vesmar::carve_reference(bytes, [&](const vesmar::find& f) { expected.push_back(f); }, rules);
    const std::string text = vesmar::harvest_text_reference(bytes);
    const std::string strings_text = vesmar::harvest_text_reference(bytes, vesmar::text_rule::strings);

    int count = 0;
    const vesmar::simd_level* levels = vesmar::available_simd_levels(count);
    for (int l = 0; l < count; ++l) {
        // A cap of 2 pushes most candidates past the cap, so the passes that handle the overflow
        // are exercised too.
        for (const std::size_t cap : {vesmar::default_candidate_cap, std::size_t{2}}) {
            std::vector<vesmar::find> finds;
            vesmar::carve_with(bytes, [&](const vesmar::find& f) { finds.push_back(f); }, levels[l], cap, rules);
            if (finds != expected) {
                std::abort();
            }
        }
        if (vesmar::harvest_text(bytes, levels[l]) != text ||
            vesmar::harvest_text(bytes, levels[l], vesmar::text_rule::strings) != strings_text) {
            std::abort();
        }
    }

    // The first input byte picks a block length from 1 to 97. For example 200 gives 1 + 200 % 97 =
    // 7, and empty input uses 1.
    const std::size_t block_length = size == 0 ? 1 : 1 + data[0] % 97;
    vesmar::magic_sweep sweep(vesmar::best_simd_level(), 2);
    vesmar::text_harvester harvester;
    std::size_t at = 0;
    vesmar::sweep_in_blocks(
        [&](std::span<std::uint8_t> into) {
            // Hands out at most the rest of the input and returns 0 once it is used up.
            const std::size_t n = std::min(into.size(), size - at);
            std::copy_n(data + at, n, into.data());
            at += n;
            return n;
        },
        block_length, sweep, &harvester, {});
    std::vector<vesmar::find> swept;
    const vesmar::range_reader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        std::copy_n(data + offset, into.size(), into.data());
    };
    // The sweep's report reads back through image_bytes over the same range reader.
    vesmar::image_bytes image(read, size);
    sweep.report([&](const vesmar::find& f) { swept.push_back(f); },
                 [&](std::size_t s, const vesmar::find_callback& on_find) {
                     vesmar::carve_pass_in_blocks(read, size, block_length, s, on_find, rules);
                 },
                 rules, &image);
    // Both the swept finds and the harvester's finished text must match the references.
    if (swept != expected || harvester.finish().text != text) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    carve_every_way(data, size, vesmar::end_rules::fixed);
    // Every input is run under both end rules, fixed and structural.
    carve_every_way(data, size, vesmar::end_rules::structural);
    return 0;
}
