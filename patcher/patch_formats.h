#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "file_change.h"

namespace vesmar {

// Why a patch cannot be written or applied; what() is the text shown to the user.
class patch_format_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

std::vector<std::uint8_t> apply_bps(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source);
std::vector<std::uint8_t> apply_ips(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source);

// Applies a BPS or IPS patch, told apart by their headers. A BPS patch is checked whole: its own
// checksum, the source's length and checksum (a patch made for another image is refused), every
// action's bounds and the result's checksum. An IPS patch carries no checksum; its records are
// checked against its own length. Throws patch_format_error with the reason.
std::vector<std::uint8_t> apply_patch(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source);

}  // namespace vesmar
