#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace vesmar {

// Why a slot cannot be patched; what() is the text shown to the user.
class patch_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The three lines shown when a new file is longer than the slot it should go into.
std::string too_big_message(std::uint64_t slot_size, std::uint64_t new_size);

// Throws patch_error when new_size bytes are longer than the slot [offset, offset + size) or the
// slot reaches past the end of an image of image_length bytes.
void check_slot(std::uint64_t image_length, std::uint64_t offset, std::uint64_t size, std::uint64_t new_size);

// Lays new_bytes over the slot [offset, offset + size) of image and fills the rest of the slot with
// zero bytes. Throws patch_error, leaving image untouched, when new_bytes is longer than the slot
// or the slot reaches past the end of the image.
void patch_slot(std::span<std::uint8_t> image, std::uint64_t offset, std::uint64_t size,
                std::span<const std::uint8_t> new_bytes);

}  // namespace vesmar
