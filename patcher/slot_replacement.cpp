/*
 * Produces an image file with one slot replaced, reading it in pieces rather than holding it:
 * file_bytes supplies new bytes from a second file on demand, and slot_replacement overlays new
 * bytes and zeros on each piece that meets the slot. Both constructors open the image and run
 * check_slot before anything is read, so a bad slot throws at construction. patched_image feeds
 * every patched piece to a byte_stream, while bps_patch and ips_patch give the patch builders
 * read_patched as a piece source whose window starts a few bytes before the slot and ends at the
 * slot's end.
 */
#include "slot_replacement.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "crc32.h"
#include "patch_formats.h"

namespace vesmar {

namespace {

// How far a patch's window reaches before the slot: BPS takes up to three unchanged bytes before a
// change near the start of the file into its first literal, and IPS moves a record that would start
// at the offset spelling "EOF" one byte back.
constexpr std::uint64_t window_before_slot = 4;

}  // namespace

file_bytes::file_bytes(const std::filesystem::path& path) : path_(path) { fd_ = open_regular_file(path, size_); }

void file_bytes::read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    read_range(fd_.get(), offset, into, path_);
}

slot_replacement::slot_replacement(const std::filesystem::path& image, std::uint64_t offset, std::uint64_t size,
                                   std::span<const std::uint8_t> new_bytes, std::size_t piece_length)
    : path_(image), offset_(offset), size_(size), new_bytes_(new_bytes), new_size_(new_bytes.size()),
      piece_length_(piece_length) {
    fd_ = open_regular_file(image, length_);  // read again at will, so no pipe or device
    check_slot(length_, offset, size, new_size_);
}

slot_replacement::slot_replacement(const std::filesystem::path& image, std::uint64_t offset, std::uint64_t size,
                                   file_bytes new_file, std::size_t piece_length)
    : path_(image), offset_(offset), size_(size), new_file_(std::move(new_file)), new_size_(new_file_->size()),
      piece_length_(piece_length) {
    fd_ = open_regular_file(image, length_);
    check_slot(length_, offset, size, new_size_);
}

void slot_replacement::new_bytes_into(std::uint64_t from, std::span<std::uint8_t> into) const {
    if (new_file_) {
        new_file_->read(from, into);
    } else {
        // from + into.size() stays within new_bytes_, as read_patched copies only up to offset_ +
        // new_size_.
        std::memcpy(into.data(), new_bytes_.data() + from, into.size());
    }
}

void slot_replacement::read_patched(std::uint64_t from, std::uint64_t length, const piece_visit& visit) const {
    // Reused across pieces; only a piece that meets the slot is copied into it.
    std::vector<std::uint8_t> patched;
    std::uint64_t at = from;
    read_range_in_pieces(fd_.get(), from, length, path_, [&](std::span<const std::uint8_t> piece) {
        // The piece's overlap with the slot: with piece 0..4096, a slot at 4000 of 200 bytes, 50
        // new ones and no end_fill_at, new bytes go to 4000..4050 and zeros to 4050..4096; the
        // next piece zeroes 4096..4200.
        const std::uint64_t slot_from = std::max(at, offset_);
        const std::uint64_t slot_to = std::min(at + piece.size(), offset_ + size_);
        if (slot_from >= slot_to) {
            // An untouched piece is passed as both the original and the patched bytes.
            visit(piece, piece);
        } else {
            patched.assign(piece.begin(), piece.end());
            const std::uint64_t new_end = offset_ + new_size_;
            const std::uint64_t copy_to = std::min(slot_to, new_end);
            if (slot_from < copy_to) {
                new_bytes_into(slot_from - offset_,
                               std::span<std::uint8_t>(patched).subspan(slot_from - at, copy_to - slot_from));
            }
            const std::uint64_t zero_from = std::max(slot_from, new_end);
            const std::uint64_t zero_to = std::min(slot_to, fill_end());
            if (zero_from < zero_to) {
                std::memset(patched.data() + (zero_from - at), 0, zero_to - zero_from);
            }
            visit(piece, patched);
        }
        at += piece.size();
    }, piece_length_);
}

byte_stream slot_replacement::patched_image() const {
    return {length_, [this](const piece_sink& put) {
                read_patched(0, length_, [&](std::span<const std::uint8_t>, std::span<const std::uint8_t> patched) {
                    put(patched);
                });
            }};
}

// Offset 2 gives window 0, not a wrapped value.
std::uint64_t slot_replacement::window_offset() const { return offset_ - std::min(offset_, window_before_slot); }

std::vector<std::uint8_t> slot_replacement::bps_patch() const {
    return bps_patch_of(pieces(), length_, window_offset(), offset_ + size_);
}

std::vector<std::uint8_t> slot_replacement::ips_patch() const {
    return ips_patch_of(pieces(), length_, window_offset(), offset_ + size_);
}

patched_pieces slot_replacement::pieces() const {
    return [this](std::uint64_t from, std::uint64_t length, const piece_visit& visit) { read_patched(from, length, visit); };
}

}  // namespace vesmar
