#pragma once

// BPS and IPS patches built byte by byte, hostile ones among them: the tests and the fuzzers' seeds
// take them from here.
#include <cstdint>
#include <vector>

#include "crc32.h"

namespace patches {

using bytes = std::vector<std::uint8_t>;

enum bps_action : std::uint64_t { source_read = 0, target_read = 1, source_copy = 2, target_copy = 3 };

// A BPS number: seven bits a byte, low first, the last byte flagged; each byte that follows
// another counts one more, so that no value has two spellings.
inline void put_number(bytes& out, std::uint64_t value) {
    while (true) {
        const auto low = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        if (value == 0) {
            out.push_back(0x80 | low);
            return;
        }
        out.push_back(low);
        --value;
    }
}

inline void put_le32(bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

inline void put_action(bytes& out, bps_action action, std::uint64_t length) {
    put_number(out, (length - 1) << 2 | action);
}

// A copy's move of its offset, from where the last copy of its kind ended.
inline void put_move(bytes& out, std::int64_t delta) {
    const std::uint64_t distance = delta < 0 ? static_cast<std::uint64_t>(-delta) : static_cast<std::uint64_t>(delta);
    put_number(out, distance << 1 | (delta < 0 ? 1 : 0));
}

// Closes a BPS patch with the checksums of source, target and itself.
inline bytes with_bps_footer(bytes patch, std::uint32_t source_crc, std::uint32_t target_crc) {
    put_le32(patch, source_crc);
    put_le32(patch, target_crc);
    put_le32(patch, vesmar::crc32_of(patch));
    return patch;
}

// A whole BPS patch for source: its header, the actions as given, and its checksums.
inline bytes bps(const bytes& source, std::uint64_t target_size, const bytes& actions, std::uint32_t target_crc) {
    bytes patch = {'B', 'P', 'S', '1'};
    put_number(patch, source.size());
    put_number(patch, target_size);
    put_number(patch, 0);  // no metadata
    patch.insert(patch.end(), actions.begin(), actions.end());
    return with_bps_footer(patch, vesmar::crc32_of(source), target_crc);
}

// A patch of an empty source that declares a result of target_size bytes and makes none of it:
// its checksums are all right, so only its actions tell.
inline bytes bps_declaring(std::uint64_t target_size) { return bps({}, target_size, {}, 0); }

// A patch of an empty source whose result is target_size bytes of 'x': one byte, then a copy of
// it that overlaps itself.
inline bytes bps_of_repeated_byte(std::uint64_t target_size, std::uint32_t target_crc) {
    bytes actions;
    put_action(actions, target_read, 1);
    actions.push_back('x');
    put_action(actions, target_copy, target_size - 1);
    put_move(actions, 0);
    return bps({}, target_size, actions, target_crc);
}

inline void put_be(bytes& out, std::uint64_t v, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// An IPS run record: length bytes of value at offset.
inline bytes ips_run(std::uint32_t offset, std::uint16_t length, std::uint8_t value) {
    bytes record;
    put_be(record, offset, 3);
    put_be(record, 0, 2);
    put_be(record, length, 2);
    record.push_back(value);
    return record;
}

// An IPS patch of the records given, in order.
inline bytes ips(const std::vector<bytes>& records) {
    bytes patch = {'P', 'A', 'T', 'C', 'H'};
    for (const bytes& r : records) {
        patch.insert(patch.end(), r.begin(), r.end());
    }
    patch.insert(patch.end(), {'E', 'O', 'F'});
    return patch;
}

}  // namespace patches
