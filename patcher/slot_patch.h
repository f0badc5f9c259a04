#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "user_error.h"

namespace vesmar {

// Why a slot cannot be patched.
class patch_error : public user_error {
public:
    using user_error::user_error;
};

// What to say when a new file is longer than the slot it should go into; in Hebrew, three lines.
user_text too_big_text(std::uint64_t slot_size, std::uint64_t new_size);
// The window's three Hebrew lines of too_big_text.
std::string too_big_message(std::uint64_t slot_size, std::uint64_t new_size);

// Throws patch_error when new_size bytes are longer than the slot [offset, offset + size) or the
// slot reaches past the end of an image of image_length bytes.
void check_slot(std::uint64_t image_length, std::uint64_t offset, std::uint64_t size, std::uint64_t new_size);

// A zero fill that runs to the slot's end.
inline constexpr std::uint64_t fill_to_slot_end = std::numeric_limits<std::uint64_t>::max();

// Lays new_bytes over the slot [offset, offset + size) of image and fills the rest of the slot with
// zero bytes, up to fill_end (an offset in the image) when that comes first. Throws patch_error,
// leaving image untouched, when new_bytes is longer than the slot or the slot reaches past the end
// of the image.
void patch_slot(std::span<std::uint8_t> image, std::uint64_t offset, std::uint64_t size,
                std::span<const std::uint8_t> new_bytes, std::uint64_t fill_end = fill_to_slot_end);

// Whether a find's slot was placed by reading the find itself: a real header, and an end that its
// structure or end marker gave. Such a slot holds the find alone, and whatever lies inside it (a
// thumbnail, magic bytes met by chance in its data) is the find's own, for its replacement to
// overwrite. Any other slot is a guess that may run into the finds after it, and those that are
// real (not chance ones) are spared.
inline bool slot_is_the_finds_own(bool chance, bool end_estimated) { return !chance && !end_estimated; }

// The first of other finds, at find_offsets (in any order), whose start the zero fill after
// new_size new bytes in the slot [offset, offset + size) would reach; nothing when it reaches none.
// A slot may run into the next find (a sound's default slot), and its fill would then wipe it.
std::optional<std::uint64_t> first_find_in_fill(std::uint64_t offset, std::uint64_t size, std::uint64_t new_size,
                                                std::span<const std::uint64_t> find_offsets);

}  // namespace vesmar
