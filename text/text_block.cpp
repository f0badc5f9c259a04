/*
 * Builds text blocks by reading their bytes once, in slices of index_slice bytes, noting each line
 * feed, the longest line and whether every byte is ASCII along the way. An in-memory block keeps
 * the position of every line feed in own_newlines. A sealed block hands each line feed to
 * newline_marks, which keeps only some of them, and then stores those marks and the total count.
 * Each block's largest_origin is taken from its origins.
 */
#include "text_block.h"

#include <algorithm>

#include "line_index.h"

bool all_ascii(std::string_view bytes) {
    // Any byte with its high bit set leaves seen at 0x80 or above; empty bytes count as ASCII.
    unsigned char seen = 0;
    for (const char c : bytes) {
        seen |= static_cast<unsigned char>(c);
    }
    return seen < 0x80;
}

namespace {

// Slices a text is indexed in: small enough to stay in the cache for the passes over each.
constexpr std::size_t index_slice = 256 * 1024;

// Indexes bytes slice by slice, handing the line feeds of each slice to put; notes the block's
// longest line and whether it is ASCII throughout.
template <class Put>
void index_text(text_block& block, std::string_view bytes, Put&& put) {
    std::vector<std::uint64_t> found;
    std::uint64_t line_start = 0;
    bool ascii = true;
    for (std::size_t base = 0; base < bytes.size(); base += index_slice) {
        const std::string_view slice = bytes.substr(base, index_slice);
        found.clear();
        // base makes the positions found absolute, so line_start carries over from one slice to
        // the next.
        append_newlines(found, slice, base);
        for (const std::uint64_t nl : found) {
            block.longest_line = std::max(block.longest_line, nl - line_start);
            line_start = nl + 1;
        }
        ascii = ascii && all_ascii(slice);
        put(std::span<const std::uint64_t>(found));
    }
    // The last line has no line feed after it: for "ab\ncdef" the loop records a length of 2, and
    // this step gives 7 - 3 = 4.
    block.longest_line = std::max<std::uint64_t>(block.longest_line, bytes.size() - line_start);
    block.ascii = ascii;
}

}  // namespace

std::shared_ptr<const text_block> make_text_block(std::string bytes, std::vector<std::uint64_t> origins) {
    auto block = std::make_shared<text_block>();
    // An extra counting pass sizes own_newlines once, so appending the slices never reallocates.
    block->own_newlines.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    index_text(*block, bytes, [&](std::span<const std::uint64_t> found) {
        block->own_newlines.insert(block->own_newlines.end(), found.begin(), found.end());
    });
    if (!origins.empty()) {
        block->largest_origin = *std::max_element(origins.begin(), origins.end());
    }
    // Indexing read the bytes through the parameter; they move into the block only after it.
    block->own_bytes = std::move(bytes);
    block->own_origins = std::move(origins);
    return block;
}

std::shared_ptr<const text_block> make_text_block(vesmar::sealed_text bytes, vesmar::sealed_offsets origins,
                                                  std::uint64_t index_memory_limit) {
    auto block = std::make_shared<text_block>();
    // Moved in first, since indexing reads them through block->bytes().
    block->sealed_bytes = std::move(bytes);
    block->sealed_origins = std::move(origins);
    newline_marks marks(index_memory_limit);
    index_text(*block, block->bytes(), [&](std::span<const std::uint64_t> found) {
        for (const std::uint64_t nl : found) {
            marks.note(nl);
        }
    });
    block->sealed_newline_count = marks.count();
    block->sealed_newline_marks = marks.seal();
    if (!block->origins().empty()) {
        block->largest_origin = block->origins().back();  // ascending
    }
    return block;
}
