// The BPS and IPS readers and appliers over arbitrary patches, and the writers over arbitrary pairs
// of files. Input: a mode byte, a byte choosing how much of a BPS result is held in memory, the
// source's length (two bytes, little-endian, cut to what follows), the source, and then the patch
// (or, in the round-trip mode, the target).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crc32.h"
#include "patch_formats.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t round_trip = 1;      // make both patches of source and target, then apply them
constexpr std::uint8_t fix_checksums = 2;   // give a BPS patch the right checksums of itself and source
// A checked patch may make up to 64 GiB from a few bytes; making that many is not worth the time.
constexpr std::uint64_t largest_result_made = std::uint64_t{1} << 20;

void put_le32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Most changes to a BPS patch break its checksum; righting it lets the fuzzer reach the actions.
void right_checksums(bytes& patch, std::span<const std::uint8_t> source) {
    if (patch.size() < 12 || patch[0] != 'B') {
        return;
    }
    put_le32(patch, patch.size() - 12, vesmar::crc32_of(source));
    put_le32(patch, patch.size() - 4, vesmar::crc32_of(std::span(patch).first(patch.size() - 4)));
}

// The result made with held bytes in memory, or the text of the refusal.
struct outcome {
    bytes result;
    std::string refusal;
    bool operator==(const outcome&) const = default;
};

std::optional<outcome> apply(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                             std::uint64_t held) {
    outcome o;
    try {
        const vesmar::byte_stream stream = vesmar::apply_patch_in_pieces(patch, source, held);
        if (stream.size > largest_result_made) {
            return std::nullopt;
        }
        stream.produce([&](std::span<const std::uint8_t> piece) {
            if (piece.size() > stream.size - o.result.size()) {
                std::abort();  // more than announced
            }
            o.result.insert(o.result.end(), piece.begin(), piece.end());
        });
        if (o.result.size() != stream.size) {
            std::abort();
        }
    } catch (const vesmar::patch_format_error& e) {
        o.result.clear();
        o.refusal = e.what();
    }
    return o;
}

void check_round_trip(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target, std::uint64_t held) {
    for (const bytes& patch : {vesmar::make_bps(source, target), vesmar::make_ips(source, target)}) {
        const std::optional<outcome> o = apply(patch, source, held);
        if (!o || !o->refusal.empty() || !std::equal(o->result.begin(), o->result.end(), target.begin(), target.end())) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const std::uint64_t held = data[1] == 0 ? 0 : std::uint64_t{1} << (data[1] % 20);
    const std::size_t rest = size - 4;
    const std::size_t source_size = (data[2] | data[3] << 8) % (rest + 1);
    const std::span<const std::uint8_t> source(data + 4, source_size);
    const std::span<const std::uint8_t> tail(data + 4 + source_size, rest - source_size);
    if (mode & round_trip) {
        check_round_trip(source, tail, held);
        return 0;
    }
    bytes patch(tail.begin(), tail.end());
    if (mode & fix_checksums) {
        right_checksums(patch, source);
    }
    // What memory holds changes where a far copy is read from, never what it gives.
    const std::optional<outcome> held_back = apply(patch, source, held);
    const std::optional<outcome> all_held = apply(patch, source, vesmar::held_target_limit);
    if (held_back != all_held) {
        std::abort();
    }
    return 0;
}
