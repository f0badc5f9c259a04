/*
 * Builds the BPS and IPS patches for an image whose patched copy differs from it only within a
 * window, reading both copies through a patched_pieces callback rather than holding them whole.
 * bps_patch_of reads the whole length once for the two CRC32s, then reads the window a second
 * time. ips_patch_of reads only the window. Both hand make_bps or make_ips a file_change whose
 * source and target lengths are equal.
 */
#include "crc32.h"
#include "patch_formats.h"

namespace vesmar {

namespace {

struct change_window {
    std::vector<std::uint8_t> source;
    std::vector<std::uint8_t> target;
};

// Joins the original and patched pieces of [from, to) into two buffers of to - from bytes each, so
// from must not exceed to.
change_window read_window(const patched_pieces& read, std::uint64_t from, std::uint64_t to) {
    change_window w;
    w.source.reserve(to - from);
    w.target.reserve(to - from);
    read(from, to - from, [&](std::span<const std::uint8_t> original, std::span<const std::uint8_t> patched) {
        w.source.insert(w.source.end(), original.begin(), original.end());
        w.target.insert(w.target.end(), patched.begin(), patched.end());
    });
    return w;
}

}  // namespace

std::vector<std::uint8_t> bps_patch_of(const patched_pieces& read, std::uint64_t length, std::uint64_t from,
                                       std::uint64_t to) {
    std::uint32_t source_crc = 0;
    std::uint32_t target_crc = 0;
    read(0, length, [&](std::span<const std::uint8_t> original, std::span<const std::uint8_t> patched) {
        // Up to the first change both checksums are one; equal checksums over the same bytes stay equal.
        const bool same = source_crc == target_crc && original.data() == patched.data();
        source_crc = crc32_of(original, source_crc);
        target_crc = same ? source_crc : crc32_of(patched, target_crc);
    });
    const change_window w = read_window(read, from, to);
    // Both lengths are the image's length, since the patched copy neither grows nor shrinks.
    return make_bps(file_change{length, length, from, w.source, w.target}, source_crc, target_crc);
}

std::vector<std::uint8_t> ips_patch_of(const patched_pieces& read, std::uint64_t length, std::uint64_t from,
                                       std::uint64_t to) {
    const change_window w = read_window(read, from, to);
    return make_ips(file_change{length, length, from, w.source, w.target});
}

}  // namespace vesmar
