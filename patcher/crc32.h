#pragma once

#include <cstdint>
#include <span>

namespace vesmar {

// The CRC-32 of zip, PNG and BPS (reflected polynomial 0xEDB88320), continued from crc.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace vesmar
