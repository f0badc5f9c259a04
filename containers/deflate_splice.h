#pragma once

#include <optional>
#include <vector>

#include "repack.h"

namespace vesmar {

// Raw deflate data for new_content made from old_data by keeping every old block the change does
// not reach: the blocks that end within the unchanged head are copied as they are, those that
// start past the unchanged tail's first window are copied after the new ones (empty blocks bring
// the new data to the same bit within a byte), and only the blocks between are compressed again,
// by zlib at its strongest, primed with the bits and the window before them. A small change in a
// large stream so costs one pass over the old data and a copy, and its blocks keep the old
// encoder's choices. Nothing when old_data is no whole raw deflate stream within the content limit.
std::optional<std::vector<std::uint8_t>> spliced_deflate(bytes_view old_data, bytes_view new_content,
                                                        unchanged_ends unchanged, int window_bits);

}  // namespace vesmar
