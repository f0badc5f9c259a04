#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "resource_record.h"
#include "safe_write.h"
#include "slot_replacement.h"

// The replacement of one find, whichever way it goes back into its image: laid over its slot in
// the image's own bytes, or for a find inside compressed streams, rebuilt into them.
class find_replacement {
public:
    // Chooses the way by the find; new_bytes must outlive this object. Throws patch_error, its
    // what() the Hebrew reason, when the new bytes cannot go where the find is (longer than its
    // slot, or a rebuilt stream longer than its room), and std::system_error when the image
    // cannot be read.
    find_replacement(const vesmar::resource_record& find, std::span<const std::uint8_t> new_bytes);
    ~find_replacement();
    find_replacement(const find_replacement&) = delete;
    find_replacement& operator=(const find_replacement&) = delete;

    // The slot in the image's own bytes, whose zero fill may stop at the next find; none for a
    // find inside streams, whose rebuilt stream owns the whole of its room.
    vesmar::slot_replacement* in_slot() const { return slot_.get(); }
    // The patched copy and the patches that turn the image into it, as slot_replacement gives them.
    vesmar::byte_stream patched_image() const;
    std::vector<std::uint8_t> bps_patch() const;
    std::vector<std::uint8_t> ips_patch() const;

private:
    struct in_streams;  // the rebuild of the streams a nested find lies in
    std::unique_ptr<vesmar::slot_replacement> slot_;
    std::unique_ptr<in_streams> streams_;
};
