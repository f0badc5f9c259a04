#pragma once

// The strings tab's text as a scan that spilled it to disk hands it over, beside the same text
// built in memory, for tests that must hold for either.
#include <memory>
#include <string>
#include <vector>

#include "text_spill.h"
#include "text_block.h"

namespace fixtures {

// Far below any text a test uses: the bytes, the origins and the line feed index all go to file.
inline constexpr std::uint64_t tiny_spill_limit = 16;

inline std::shared_ptr<const text_block> spilled_block(std::string text, std::vector<std::uint64_t> origins = {}) {
    vesmar::spill<char> bytes(tiny_spill_limit, 64);
    bytes.append(text);
    vesmar::spill<std::uint64_t> offsets(tiny_spill_limit, 64);
    offsets.append(origins);
    return make_text_block(bytes.seal(), offsets.seal(), tiny_spill_limit);
}

inline std::shared_ptr<const text_block> block_in_memory(std::string text, std::vector<std::uint64_t> origins = {}) {
    return make_text_block(std::move(text), std::move(origins));
}

struct block_maker {
    const char* name;
    std::shared_ptr<const text_block> (*make)(std::string text, std::vector<std::uint64_t> origins);
};

inline const block_maker block_makers[] = {{"in memory", block_in_memory}, {"spilled", spilled_block}};

}  // namespace fixtures
