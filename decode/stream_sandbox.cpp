#include "stream_sandbox.h"

#include <algorithm>
#include <utility>

#include "stream_job.h"

namespace vesmar {

namespace {

// xz gives 256 MiB of content in about 6 s of processor time (text of many short words, its
// slowest) to 5 s (programs) on the machine that set this, deflate in 2 to 2.5 s: a stream gets
// more than twice the slowest, so a machine half as fast still opens it.
constexpr std::chrono::milliseconds stream_cpu{15000};
// liblzma's memory, held to 160 MiB by open_stream_here, and zlib's few hundred KiB, with room.
constexpr std::uint64_t decompressor_memory = std::uint64_t{192} << 20;

// A stream's first window, and the longest one: a stream whose content stays within the limit takes
// no more room than this (its headers, its stored blocks' framing), the room a scan gives a stream;
// one that runs on past it is too large.
constexpr std::uint64_t first_stream_bytes = std::uint64_t{64} << 10;
constexpr std::uint64_t longest_stream_bytes = stream_content_limit + stream_content_limit / 16;

// Windows grow sixteenfold, straight to the longest once that is less than twice as long: a large
// stream takes few round trips, and none sends much more than the stream.
std::uint64_t next_window(std::uint64_t window) {
    const std::uint64_t grown = window * 16;
    return grown > longest_stream_bytes / 2 ? longest_stream_bytes : grown;
}

// What a helper that gave no reply to a stream stands for.
stream_outcome outcome_without_reply(raw_reason why) {
    switch (why) {
    case raw_reason::over_budget:
        return stream_outcome::over_budget;
    case raw_reason::helper_lost:
        return stream_outcome::helper_lost;
    default:
        return stream_outcome::damaged;  // its decompressor failed in a way open_stream_here does not say
    }
}

}  // namespace

decode_limits stream_limits() {
    const decode_limits plain;
    const decode_limits here = default_decode_limits();  // as much more as a sanitized build gets for pictures
    decode_limits limits = here;
    limits.cpu = stream_cpu * (here.cpu / plain.cpu);
    limits.cpu_per_megapixel = std::chrono::milliseconds(0);
    limits.memory_bytes = (2 * stream_content_limit + decompressor_memory) * (here.memory_bytes / plain.memory_bytes);
    return limits;
}

stream_sandbox::stream_sandbox(std::filesystem::path helper, decode_limits limits)
    : helpers_(std::move(helper), limits, stream_job()) {}

opened_stream stream_sandbox::open(stream_kind kind, bytes_view bytes) {
    for (std::uint64_t window = first_stream_bytes;; window = next_window(window)) {
        const bytes_view sent = bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(window, bytes.size())));
        opened_stream s = open_window(kind, sent);
        if (s.outcome != stream_outcome::truncated || sent.size() == bytes.size()) {
            return s;
        }
        if (window == longest_stream_bytes) {
            s.outcome = stream_outcome::too_large;
            return s;
        }
    }
}

opened_stream stream_sandbox::open_window(stream_kind kind, bytes_view window) {
    const stream_request_trailer end = stream_request_end(kind);
    const bytes_view request[] = {window, end};
    picture_outcome reply =
        helpers_.answer(request, [&](bytes_view r) { return is_stream_reply(r, window.size()); });
    if (!reply.png) {
        opened_stream lost;
        lost.outcome = outcome_without_reply(reply.why_raw);
        return lost;
    }
    return stream_from_reply(std::move(*reply.png));
}

stream_opener stream_sandbox::opener() {
    return [this](stream_kind kind, bytes_view bytes) { return open(kind, bytes); };
}

stream_opener sandboxed_stream_opener() {
    // Never destroyed: helpers see their socket close when the program ends, and exit.
    static stream_sandbox& shared = *new stream_sandbox();
    return shared.opener();
}

}  // namespace vesmar
