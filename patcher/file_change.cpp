/*
 * Answers, position by position, whether two versions of a file agree, using only the window's
 * bytes and the two lengths: positions at or past the shorter length are changed, positions
 * outside the compared part of the window are unchanged, and the rest are compared byte by byte.
 * next_changed and next_unchanged skip ahead by these same rules, so a patch can walk runs of each
 * kind, and target_bytes hands out only bytes the window holds.
 */
#include "file_change.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vesmar {

namespace {

std::uint64_t common_length(const file_change& c) { return std::min(c.source_size, c.target_size); }

// Where the window's two versions stop being comparable: its end, or the shorter version's end.
std::uint64_t compared_end(const file_change& c) {
    // Example: window at 10 with 5 bytes in each, sizes 20 and 30: the end is min(15, 20) = 15.
    return std::min(c.window_offset + std::min(c.source_window.size(), c.target_window.size()), common_length(c));
}

}  // namespace

bool file_change::unchanged(std::uint64_t at) const {
    // Past the shorter version's end one side has no byte, so the position counts as changed even
    // outside the window.
    if (at >= common_length(*this)) {
        return false;
    }
    // Outside the compared part the type's rule applies: bytes both versions have agree there.
    if (at < window_offset || at >= compared_end(*this)) {
        return true;
    }
    return source_window[at - window_offset] == target_window[at - window_offset];
}

std::uint64_t file_change::next_changed(std::uint64_t from) const {
    const std::uint64_t common = common_length(*this);
    if (from >= common) {
        return from;
    }
    const std::uint64_t end = compared_end(*this);
    // Positions before the window are unchanged, so the scan starts at the window.
    std::uint64_t at = std::max(from, window_offset);
    while (at < end && source_window[at - window_offset] == target_window[at - window_offset]) {
        ++at;
    }
    return at < end ? at : common;  // past the window everything the two share is unchanged
}

std::uint64_t file_change::next_unchanged(std::uint64_t from) const {
    if (from >= common_length(*this)) {
        // No unchanged position remains at or past the shorter length.
        return std::max(from, target_size);
    }
    const std::uint64_t end = compared_end(*this);
    if (from < window_offset || from >= end) {
        return from;
    }
    std::uint64_t at = from;
    while (at < end && source_window[at - window_offset] != target_window[at - window_offset]) {
        ++at;
    }
    // Stopping at end below common means the byte at end lies outside the compared part and so is
    // unchanged; e.g. a 15-byte source and a window ending at 15 give target_size instead.
    return at < common_length(*this) ? at : target_size;
}

std::span<const std::uint8_t> file_change::target_bytes(std::uint64_t from, std::uint64_t to) const {
    // The end is checked as an offset into the window, so to may reach exactly the window's last
    // byte plus one.
    if (from < window_offset || to < from || to - window_offset > target_window.size()) {
        throw std::logic_error("a patch asked for target bytes " + std::to_string(from) + ".." + std::to_string(to) +
                               " outside the window it was given");
    }
    return target_window.subspan(from - window_offset, to - from);
}

}  // namespace vesmar
