/*
 * Sends the replacement of one find down one of two routes. A find in the image's own bytes goes
 * to a slot_replacement. A nested find goes to a nested_replacement rebuilt through its streams.
 * The constructor sets exactly one of the two pointers, and each accessor forwards to it.
 */
#include "find_replacement.h"

#include "slot_patch.h"

#include "nested_replacement.h"

struct find_replacement::in_streams {
    // The nested route places the find by inner_offset, its place in the innermost stream's
    // content.
    in_streams(const vesmar::resource_record& find, std::span<const std::uint8_t> new_bytes)
        : rebuilt(find.image, find.streams, find.inner_offset, find.size, new_bytes) {}
    vesmar::nested_replacement rebuilt;
};

find_replacement::find_replacement(const vesmar::resource_record& find, std::span<const std::uint8_t> new_bytes) {
    if (find.nested()) {
        streams_ = std::make_unique<in_streams>(find, new_bytes);
    } else {
        slot_ = std::make_unique<vesmar::slot_replacement>(find.image, find.offset, find.size, new_bytes);
    }
}

find_replacement::~find_replacement() = default;

vesmar::byte_stream find_replacement::patched_image() const {
    // Testing slot_ alone is enough, because streams_ is set whenever slot_ is not.
    return slot_ ? slot_->patched_image() : streams_->rebuilt.patched_image();
}

std::vector<std::uint8_t> find_replacement::bps_patch() const {
    return slot_ ? slot_->bps_patch() : streams_->rebuilt.bps_patch();
}

std::vector<std::uint8_t> find_replacement::ips_patch() const {
    return slot_ ? slot_->ips_patch() : streams_->rebuilt.ips_patch();
}
