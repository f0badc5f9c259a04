// Part of `make bench`: what looking for compressed streams adds to a scan of 1 GiB of random
// bytes, where every stream start is a chance one: noting the starts in the sweep's blocks, then
// opening each in process (vesmar-scan sends each to a decoder helper instead, which costs more a
// start).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "nested_scan.h"
#include "stream_finder.h"
#include "unpack.h"

namespace {

double seconds_of(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::uint8_t> random_image(std::size_t length) {
    std::vector<std::uint8_t> image(length);
    std::uint64_t state = 0x9E3779B97F4A7C15;
    for (std::size_t i = 0; i + 8 <= length; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&state), 8, image.data() + i);
    }
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 1024;
    const std::vector<std::uint8_t> image = random_image(mib << 20);
    constexpr std::size_t block = std::size_t{256} << 10;  // the scan's own blocks

    std::vector<double> finding;
    vesmar::stream_starts starts;
    for (int r = 0; r < runs; ++r) {
        finding.push_back(seconds_of([&] {
            vesmar::stream_finder finder;
            for (std::size_t at = 0; at < image.size(); at += block) {
                finder.take(vesmar::bytes_view(image).subspan(at, std::min(block, image.size() - at)));
            }
            starts = finder.finish();
        }));
    }
    std::sort(finding.begin(), finding.end());

    vesmar::stream_scan_setup setup;
    setup.open = [](vesmar::stream_kind kind, vesmar::bytes_view bytes) { return vesmar::open_stream_here(kind, bytes); };
    const vesmar::range_reader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        std::copy_n(image.data() + offset, into.size(), into.begin());
    };
    std::uint64_t finds = 0;
    const double opening = seconds_of([&] {
        vesmar::pictures_own_streams no_pictures;
        finds = vesmar::scan_image_streams(starts, no_pictures, read, image.size(), setup, 0, [](vesmar::resource_record) {});
    });

    std::printf("\n### Compressed streams in %zu MiB of random bytes (%d runs, medians)\n\n", mib, runs);
    std::printf("| measurement | value | target |\n|---|---|---|\n");
    std::printf("| noting where streams may start, in blocks of 256 KiB | %.3f s (%zu starts%s) |  |\n",
                finding[finding.size() / 2], starts.candidates.size(), starts.overflowed ? ", past the cap" : "");
    std::printf("| opening each in process from a window of the image (one run) | %.3f s (%llu finds) |  |\n", opening,
                static_cast<unsigned long long>(finds));
    return 0;
}
