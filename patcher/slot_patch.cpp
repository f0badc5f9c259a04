/*
 * Validates and applies a slot replacement on an image held in memory, and finds which other finds
 * the zero fill would wipe. check_slot runs before any byte is written, so a refused patch leaves
 * the image as it was, and its texts go out as Hebrew and English pairs in patch_error.
 */
#include "slot_patch.h"

#include <algorithm>
#include <cstring>

namespace vesmar {

user_text too_big_text(std::uint64_t slot_size, std::uint64_t new_size) {
    const std::string slot = std::to_string(slot_size);
    const std::string file = std::to_string(new_size);
    return {"הקובץ גדול מדי!\nמקום פנוי: " + slot + "\nשלך: " + file,
            "the file is too big: " + file + " bytes; the slot holds " + slot};
}

std::string too_big_message(std::uint64_t slot_size, std::uint64_t new_size) {
    return too_big_text(slot_size, new_size).hebrew;
}

void check_slot(std::uint64_t image_length, std::uint64_t offset, std::uint64_t size, std::uint64_t new_size) {
    if (new_size > size) {
        throw patch_error(too_big_text(size, new_size));
    }
    // Compared as size against what is left after offset, once offset is known not to pass the
    // end, so offset + size cannot overflow.
    if (offset > image_length || size > image_length - offset) {
        const std::string at = std::to_string(offset);
        const std::string slot = std::to_string(size);
        const std::string length = std::to_string(image_length);
        throw patch_error({"מחוץ לטווח: מיקום " + at + " + גודל " + slot + " חורג מאורך הקובץ " + length,
                           "out of range: offset " + at + " + size " + slot + " runs past the file's length " +
                               length});
    }
}

void patch_slot(std::span<std::uint8_t> image, std::uint64_t offset, std::uint64_t size,
                std::span<const std::uint8_t> new_bytes, std::uint64_t fill_end) {
    check_slot(image.size(), offset, size, new_bytes.size());
    const std::uint64_t n = new_bytes.size();
    std::uint8_t* slot = image.data() + offset;
    if (n > 0) {
        std::memcpy(slot, new_bytes.data(), n);
    }
    // With offset 10, size 20 and 5 new bytes, fill_end 18 gives 8 (3 zeros), the default gives
    // 20, and a fill_end before 15 gives 5, so no zeros.
    const std::uint64_t filled = std::min(size, std::max(fill_end, offset + n) - offset);
    if (filled > n) {  // an empty image has no memory to point at, not even for zero bytes
        std::memset(slot + n, 0, filled - n);
    }
}

std::optional<std::uint64_t> first_find_in_fill(std::uint64_t offset, std::uint64_t size, std::uint64_t new_size,
                                                std::span<const std::uint64_t> find_offsets) {
    // The slot's own find starts at offset; one the new bytes cover is gone whatever the fill does.
    const std::uint64_t fill_start = offset + std::max<std::uint64_t>(new_size, 1);
    std::optional<std::uint64_t> first;
    for (const std::uint64_t at : find_offsets) {
        // Here at > offset, so at - offset cannot wrap; offset 100, size 50 and 20 new bytes keep
        // a find at 130 but not one at 110 or 160.
        if (at >= fill_start && at - offset < size && (!first || at < *first)) {
            first = at;
        }
    }
    return first;
}

}  // namespace vesmar
