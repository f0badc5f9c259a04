// The slot patch over arbitrary images, slots and new files, against a byte-by-byte reference.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "slot_patch.h"

// Two little-endian bytes give each of offset and slot (0 to 65535), one byte gives the new file's
// length (0 to 255), and every byte after the fifth is the image, so the size check leaves at
// least one image byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    const std::uint64_t offset = data[0] | (data[1] << 8);
    const std::uint64_t slot = data[2] | (data[3] << 8);
    const std::size_t new_size = data[4];
    const std::size_t image_size = size - 5;
    std::vector<std::uint8_t> image(data + 5, data + size);
    const std::vector<std::uint8_t> original = image;
    const std::vector<std::uint8_t> new_bytes(new_size, 0xA5);

    // The tests run in this order so that image_size - offset cannot wrap: a 16-byte image, offset
    // 14 and slot 4 give 4 <= 2, so the patch must be refused.
    const bool fits = new_size <= slot && offset <= image_size && slot <= image_size - offset;
    try {
        vesmar::patch_slot(image, offset, slot, new_bytes);
    } catch (const vesmar::patch_error&) {
        if (fits || image != original) {
            std::abort();
        }
        return 0;
    }
    if (!fits) {
        std::abort();
    }
    for (std::size_t i = 0; i < image_size; ++i) {
        const bool in_slot = i >= offset && i < offset + slot;
        // Inside the slot the new bytes come first and the rest of the slot reads zero.
        const std::uint8_t want = !in_slot ? original[i] : (i - offset < new_size ? 0xA5 : 0);
        if (image[i] != want) {
            std::abort();
        }
    }
    return 0;
}
