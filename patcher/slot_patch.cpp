#include "slot_patch.h"

#include <algorithm>
#include <cstring>

namespace vesmar {

std::string too_big_message(std::uint64_t slot_size, std::uint64_t new_size) {
    return "הקובץ גדול מדי!\nמקום פנוי: " + std::to_string(slot_size) + "\nשלך: " + std::to_string(new_size);
}

void patch_slot(std::span<std::uint8_t> image, std::uint64_t offset, std::uint64_t size,
                std::span<const std::uint8_t> new_bytes) {
    const std::uint64_t n = new_bytes.size();
    if (n > size) {
        throw patch_error(too_big_message(size, n));
    }
    const std::uint64_t length = image.size();
    if (offset > length || size > length - offset) {
        throw patch_error("מחוץ לטווח: מיקום " + std::to_string(offset) + " + גודל " + std::to_string(size) +
                          " חורג מאורך הקובץ " + std::to_string(length));
    }
    std::uint8_t* slot = image.data() + offset;
    if (n > 0) {
        std::memcpy(slot, new_bytes.data(), n);
    }
    if (size > n) {  // an empty image has no memory to point at, not even for zero bytes
        std::memset(slot + n, 0, size - n);
    }
}

std::vector<std::uint8_t> slot_copy(std::span<const std::uint8_t> image, std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t from = std::min<std::uint64_t>(offset, image.size());
    const std::uint64_t length = std::min<std::uint64_t>(size, image.size() - from);
    return {image.begin() + static_cast<std::ptrdiff_t>(from), image.begin() + static_cast<std::ptrdiff_t>(from + length)};
}

}  // namespace vesmar
