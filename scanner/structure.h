#pragma once

// Slot ends by a find's own structure: each kind's walk over its headers, blocks, segments or
// frames, read from the image at any offset.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "signatures.h"

namespace vesmar {

// Fills into with the image's bytes from offset on, all of them or throws.
using range_reader = std::function<void(std::uint64_t offset, std::span<std::uint8_t> into)>;

// The farthest a walk reads from its find, the largest slot a structure may claim: what a decoder
// helper takes at most.
inline constexpr std::uint64_t structure_walk_limit = std::uint64_t{256} << 20;

// An image's bytes at any offset, for the walks: a span held whole, or an image that is not, read
// through a window that starts small (most walks read a header only) and grows while a walk reads
// on in order.
class image_bytes {
public:
    explicit image_bytes(bytes_view whole) : whole_(whole), size_(whole.size()), held_(true) {}
    image_bytes(const range_reader& read, std::uint64_t image_size) : read_(&read), size_(image_size) {}

    std::uint64_t size() const { return size_; }
    // At least n bytes from pos on, fewer only where the image ends (none past it); valid until the
    // next call.
    bytes_view at(std::uint64_t pos, std::size_t n);
    // The first position in [from, limit) holding byte b, or no_position.
    std::uint64_t find_byte(std::uint8_t b, std::uint64_t from, std::uint64_t limit);
    // From here on, reach() tells how far a walk from from has read, however the image is read:
    // the same whether it is held or read back.
    void start_walk(std::uint64_t from) { reach_ = from; }
    std::uint64_t reach() const { return reach_; }

private:
    bytes_view window_at(std::uint64_t pos, std::size_t n);

    bytes_view whole_;
    const range_reader* read_ = nullptr;
    std::uint64_t size_;
    bool held_ = false;
    std::vector<std::uint8_t> window_;
    std::uint64_t window_start_ = 0;
    std::size_t next_length_ = 0;
    std::uint64_t reach_ = 0;
};

// What a walk read of one find: where its structure ends (no_position: it did not read cleanly
// within the image, and the fixed rule stands), whether its header is a chance one, and what it
// found wrong.
struct structure_reading {
    std::uint64_t end = no_position;
    bool chance = false;
    structure_fault fault = structure_fault::none;
};

// The finds of one pass, settled as it meets them: under structural rules each find's structure,
// read through bytes, ends it when it can. A pass's walks read at most twice the image and one
// walk's limit more, however its bytes are laid out to send walk after walk far over the same
// bytes; past that its finds take the fixed rules.
class pass_ends {
public:
    pass_ends(end_rules rules, image_bytes* bytes);
    // The find of signature s at offset whose fixed rule places fixed.
    find settle(std::size_t s, std::uint64_t offset, placed_end fixed);

private:
    end_rules rules_;
    image_bytes* bytes_;
    std::uint64_t budget_ = 0;
};

// Where a pass looks for its next find after f: past f's slot, which hides the magics inside it,
// but only past its magic for a chance find, which hides nothing.
inline std::uint64_t next_search_from(const find& f) {
    return f.chance ? f.offset + f.sig().magic.size() : f.end;
}

}  // namespace vesmar
