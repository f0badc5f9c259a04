#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "image_file.h"
#include "patch_formats.h"
#include "safe_write.h"
#include "repack.h"
#include "streams.h"

namespace vesmar {

// An image with new bytes laid over a slot inside compressed streams, each stream built again
// into its own room: the slot in the innermost content gets the new bytes and zeros after them (a
// slot that is all of the content becomes exactly the new bytes), and a zip member's central
// directory entry gets its new sums. The work is done once, when the object is made; the image
// itself is never held, only the streams' rooms and contents (each at most stream_content_limit),
// and read in pieces whenever the patched copy or a patch is wanted.
class nested_replacement {
public:
    // Opens image, opens the streams one within another, lays new_bytes over the slot
    // [inner_offset, inner_offset + slot_size) of the innermost content and builds the streams
    // again from the inside out. Throws patch_error when new_bytes is longer than the slot, the
    // slot or a stream lies outside what holds it, a stream no longer opens to what the scan saw, or
    // a rebuilt stream is longer than its room (saying by how many bytes); std::system_error when
    // the image cannot be opened or is no regular file. streams must not be empty.
    nested_replacement(const std::filesystem::path& image, const stream_path& streams, std::uint64_t inner_offset,
                       std::uint64_t slot_size, std::span<const std::uint8_t> new_bytes,
                       std::size_t piece_length = default_piece_length);
    // The same for streams the caller has just opened: contents[i] is what streams[i] opened to,
    // taken over instead of opened again (empty contents: every stream is opened here).
    nested_replacement(const std::filesystem::path& image, const stream_path& streams,
                       std::vector<std::vector<std::uint8_t>> contents, std::uint64_t inner_offset,
                       std::uint64_t slot_size, std::span<const std::uint8_t> new_bytes,
                       std::size_t piece_length = default_piece_length);
    nested_replacement(const nested_replacement&) = delete;
    nested_replacement& operator=(const nested_replacement&) = delete;

    const std::filesystem::path& image() const { return path_; }
    const stream_path& streams() const { return streams_; }
    // Where the outermost stream's room starts in the image, and how long it is.
    std::uint64_t offset() const { return streams_.front().offset; }
    std::uint64_t room() const { return streams_.front().length; }
    std::uint64_t inner_offset() const { return inner_offset_; }
    std::uint64_t slot_size() const { return slot_size_; }
    std::uint64_t new_size() const { return new_size_; }
    // Whether the outermost member is a program's resource whose program's checksum was mended.
    bool checksum_mended() const { return checksum_edit_.has_value(); }
    // Whether the outermost stream is a zip member whose directory entry was mended; false when its
    // archive has no directory that names it (its entry, if any, is left as it was).
    bool directory_mended() const { return directory_edit_.has_value(); }

    // The patched copy, for write_file_atomically: read afresh each time it is produced, while
    // this object lives. A file that shrank since it was opened fails the read.
    byte_stream patched_image() const;
    // A BPS or IPS patch turning the image into the patched copy. The IPS one throws
    // patch_format_error where IPS cannot say it (at or past 16 MiB).
    std::vector<std::uint8_t> bps_patch() const;
    std::vector<std::uint8_t> ips_patch() const;

private:
    // New bytes for the image from `at` on.
    struct image_edit {
        std::uint64_t at = 0;
        std::span<const std::uint8_t> bytes;
    };
    std::vector<image_edit> edits() const;
    // Notes the new sums for the directory entry of the zip member at the image's own level.
    void mend_directory_in_image(const stream_step& member, const zip_member_sums& sums);
    // Notes the new checksum of the program a resource at the image's own level lies in, when its
    // old one was right.
    void mend_checksum_in_image(const stream_step& resource, bytes_view new_room);
    // Reads [from, from + length) of the image in pieces and hands each over as it is and patched.
    void read_patched(std::uint64_t from, std::uint64_t length,
                      const std::function<void(std::span<const std::uint8_t>, std::span<const std::uint8_t>)>& visit) const;
    std::uint64_t window_offset() const;
    std::uint64_t window_end() const;
    patched_pieces pieces() const;

    std::filesystem::path path_;
    file_descriptor fd_;
    std::uint64_t length_ = 0;
    stream_path streams_;
    std::uint64_t inner_offset_ = 0;
    std::uint64_t slot_size_ = 0;
    std::uint64_t new_size_ = 0;
    std::size_t piece_length_ = default_piece_length;
    std::vector<std::uint8_t> room_;  // the outermost stream rebuilt, exactly its room's length
    std::optional<std::pair<std::uint64_t, std::array<std::uint8_t, 12>>> directory_edit_;
    std::optional<std::pair<std::uint64_t, std::array<std::uint8_t, 4>>> checksum_edit_;
};

// The bytes of a slot inside streams, as its image holds it now: the streams opened one within
// another. Throws patch_error when a stream no longer opens as it did or the slot lies outside the
// innermost content, std::system_error when the image cannot be read.
std::vector<std::uint8_t> read_nested_slot(const std::filesystem::path& image, const stream_path& streams,
                                           std::uint64_t inner_offset, std::uint64_t size);

}  // namespace vesmar
