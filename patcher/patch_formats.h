#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "file_change.h"
#include "safe_write.h"
#include "user_error.h"

namespace vesmar {

// Why a patch cannot be written or applied.
class patch_format_error : public user_error {
public:
    using user_error::user_error;
};

// IPS addresses records with three bytes: nothing at or past 16 MiB can be changed.
inline constexpr std::uint64_t ips_offset_limit = 1ULL << 24;

// A BPS patch that turns source into target: header "BPS1", the sizes, runs of unchanged bytes as
// source reads, changed bytes as target reads (runs of one byte as a target copy), and the CRC32
// of source, target and the patch itself.
std::vector<std::uint8_t> make_bps(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target);
// The same patch for a change known by its window, given the CRC32 of the whole source and target.
std::vector<std::uint8_t> make_bps(const file_change& change, std::uint32_t source_crc, std::uint32_t target_crc);

// An IPS patch that turns source into target: "PATCH", records of at most 65535 bytes (runs of one
// byte as RLE records where that is shorter), "EOF", and the length to cut to when target is
// shorter. Throws patch_format_error when a change lies at or past 16 MiB.
std::vector<std::uint8_t> make_ips(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target);
std::vector<std::uint8_t> make_ips(const file_change& change);

// How much of a BPS result is held in memory for the target copies still to come; a patch whose
// copies reach farther back has its result kept in a scratch file too and read back from there.
inline constexpr std::uint64_t held_target_limit = std::uint64_t{64} << 20;

// A checked patch's result, made in pieces each time it is produced, from patch and source, which
// must outlive it; its size is known before a byte of it is made. A BPS patch is checked whole
// first: its own checksum, the source's length and checksum (a patch made for another image is
// refused) and every action's bounds, so that nothing of the declared size is allocated for a patch
// that cannot make it; memory stays within held_limit and a few pieces whatever the size. The
// result's checksum is known only once made: a mismatch throws from produce after the last piece,
// which a safe write through a temporary file turns into no file. Throws patch_format_error with
// the reason.
byte_stream bps_result(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                       std::uint64_t held_limit = held_target_limit);
// The same for an IPS patch, which carries no checksum: its records are checked against its own
// length, and a record that writes nothing (an RLE run of 0 bytes) is refused by its offset.
byte_stream ips_result(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source);

// The result of a BPS or IPS patch, told apart by their headers, as bps_result or ips_result.
byte_stream apply_patch_in_pieces(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                                  std::uint64_t held_limit = held_target_limit);
// The same result whole in memory.
std::vector<std::uint8_t> apply_patch(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source);

// An image and its patched copy read side by side: hands over [from, from + length) in pieces, each
// as it is and patched (the very same bytes where nothing changed).
using piece_visit = std::function<void(std::span<const std::uint8_t> original, std::span<const std::uint8_t> patched)>;
using patched_pieces = std::function<void(std::uint64_t from, std::uint64_t length, const piece_visit& visit)>;

// The BPS and IPS patches turning an image of `length` bytes into its patched copy, which differs
// from it only within [from, to): the bytes make_bps and make_ips give for the two whole copies,
// holding only that window of them.
std::vector<std::uint8_t> bps_patch_of(const patched_pieces& read, std::uint64_t length, std::uint64_t from,
                                       std::uint64_t to);
std::vector<std::uint8_t> ips_patch_of(const patched_pieces& read, std::uint64_t length, std::uint64_t from,
                                       std::uint64_t to);

}  // namespace vesmar
