#pragma once

#include <cstdint>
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

}  // namespace vesmar
