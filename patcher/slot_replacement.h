#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "image_file.h"
#include "safe_write.h"
#include "patch_formats.h"
#include "slot_patch.h"

namespace vesmar {

// The bytes of a regular file to lay over a slot, read piece by piece as they are laid instead of
// held, so that a file of any length costs no more memory than a piece.
class file_bytes {
public:
    // Opens path and takes its length; throws std::system_error naming it when it cannot be opened
    // or is no regular file.
    explicit file_bytes(const std::filesystem::path& path);
    std::uint64_t size() const { return size_; }
    // Reads into.size() bytes from offset on; a file that shrank since it was opened fails the read.
    void read(std::uint64_t offset, std::span<std::uint8_t> into) const;

private:
    std::filesystem::path path_;
    file_descriptor fd_;
    std::uint64_t size_ = 0;
};

// An image file with new bytes laid over one slot and the rest of the slot zero-filled (or as much
// of it as end_fill_at leaves), as patch_slot does in memory, without ever holding the image: the file is opened once and read in
// pieces whenever the patched copy or a patch is wanted, so memory stays at a few pieces and the
// slot, whatever the image's size.
class slot_replacement {
public:
    // Opens image and checks the replacement as patch_slot does, with its texts: throws patch_error
    // when new_bytes is longer than the slot or the slot reaches past the image's end, and
    // std::system_error when the image cannot be opened or is no regular file. new_bytes must
    // outlive this object.
    slot_replacement(const std::filesystem::path& image, std::uint64_t offset, std::uint64_t size,
                     std::span<const std::uint8_t> new_bytes, std::size_t piece_length = default_piece_length);
    // The same with the new bytes in a file, read from it whenever they are laid.
    slot_replacement(const std::filesystem::path& image, std::uint64_t offset, std::uint64_t size, file_bytes new_file,
                     std::size_t piece_length = default_piece_length);
    slot_replacement(const slot_replacement&) = delete;
    slot_replacement& operator=(const slot_replacement&) = delete;

    // The image and the slot [offset, offset + slot_size) the new bytes go into.
    const std::filesystem::path& image() const { return path_; }
    std::uint64_t offset() const { return offset_; }
    std::uint64_t slot_size() const { return size_; }
    // How many new bytes are laid over the slot; the rest of it is zero-filled, up to fill_end.
    std::uint64_t new_size() const { return new_size_; }
    // Where the zero fill after the new bytes ends: the slot's end, unless end_fill_at stopped it
    // sooner.
    std::uint64_t fill_end() const { return std::max(std::min(fill_end_, offset_ + size_), offset_ + new_size_); }
    // Stops the zero fill at `at` (an offset in the image), where another find starts: the slot's
    // bytes from there on stay as they are.
    void end_fill_at(std::uint64_t at) { fill_end_ = at; }
    // The patched copy, for write_file_atomically: read afresh each time it is produced, while
    // this object lives. A file that shrank since it was opened fails the read.
    byte_stream patched_image() const;
    // A BPS or IPS patch turning the image into the patched copy: the bytes make_bps and make_ips
    // give for the two whole copies. The IPS one throws patch_format_error where IPS cannot say it.
    std::vector<std::uint8_t> bps_patch() const;
    std::vector<std::uint8_t> ips_patch() const;

private:
    void read_patched(std::uint64_t from, std::uint64_t length, const piece_visit& visit) const;
    // The part of the image a patch needs, as it is and patched: the slot and a few bytes before it.
    std::uint64_t window_offset() const;
    patched_pieces pieces() const;
    // Copies the new bytes from `from` on into into.
    void new_bytes_into(std::uint64_t from, std::span<std::uint8_t> into) const;

    std::filesystem::path path_;
    file_descriptor fd_;
    std::uint64_t length_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t size_ = 0;
    std::span<const std::uint8_t> new_bytes_;
    std::optional<file_bytes> new_file_;  // where the new bytes are when they are not held
    std::uint64_t new_size_ = 0;
    std::uint64_t fill_end_ = fill_to_slot_end;
    std::size_t piece_length_ = default_piece_length;
};

}  // namespace vesmar
