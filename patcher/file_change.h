#pragma once

#include <cstdint>
#include <span>

namespace vesmar {

// Two versions of a file, source and target, known only inside a window: its bytes in both and
// the whole length of each. Where both versions have a byte outside the window, it is the same in
// both, so a patch needs nothing more; two whole files are a window at 0.
struct file_change {
    std::uint64_t source_size = 0;
    std::uint64_t target_size = 0;
    std::uint64_t window_offset = 0;
    std::span<const std::uint8_t> source_window;  // the source's bytes from window_offset on
    std::span<const std::uint8_t> target_window;  // the target's bytes from window_offset on

    // Whether the byte at `at` is the same in both versions; false where either has ended.
    bool unchanged(std::uint64_t at) const;
    // The first position from `from` on that is not unchanged.
    std::uint64_t next_changed(std::uint64_t from) const;
    // The first unchanged position in [from, target_size), or target_size (or from, if past it).
    std::uint64_t next_unchanged(std::uint64_t from) const;
    // The target's bytes [from, to), which must lie inside the window: a patch never writes
    // bytes it has not been told.
    std::span<const std::uint8_t> target_bytes(std::uint64_t from, std::uint64_t to) const;
    std::uint8_t target_at(std::uint64_t at) const { return target_bytes(at, at + 1)[0]; }
};

// Two whole files as a change.
inline file_change whole_files(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target) {
    return {source.size(), target.size(), 0, source, target};
}

}  // namespace vesmar
