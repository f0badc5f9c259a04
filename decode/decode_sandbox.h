#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "extract.h"
#include "signatures.h"

namespace vesmar {

// What one find may cost in the helper process that decodes it. The memory counts what the
// decode adds to the helper's data; the wall-clock time only catches a helper that stalls
// without using the processor.
struct decode_limits {
    std::chrono::milliseconds cpu{1000};
    std::uint64_t memory_bytes = std::uint64_t{256} << 20;
    std::chrono::milliseconds wall{10000};
};

// The limits scans use; builds with sanitizers, which run several times slower and hold freed
// memory back, get proportionally more.
decode_limits default_decode_limits();

// The decoder helper: `vesmar-decode` beside the running program, and nowhere else: a program
// copied elsewhere must not run whatever lies at a path it was built with.
std::filesystem::path decode_helper_path();

// Decodes pictures in helper processes, one find at a time each, under decode_limits: a helper
// that crashes, runs out of time or memory, or answers nonsense costs that one find (no picture)
// and is replaced for the next. As many helpers run as callers at once; idle ones wait for work.
class decode_sandbox {
public:
    // job: words each helper gets after its limits, asking it for something other than the scan's
    // PNG of each picture (picture_pixels.h); none for the scan's PNG.
    explicit decode_sandbox(std::filesystem::path helper, decode_limits limits = default_decode_limits(),
                            std::vector<std::string> job = {});
    decode_sandbox(const decode_sandbox&) = delete;
    decode_sandbox& operator=(const decode_sandbox&) = delete;
    ~decode_sandbox();

    // The picture as PNG bytes (or what the job asks for), or nothing. Throws codec_unavailable
    // when no helper starts.
    std::optional<std::vector<std::uint8_t>> to_png(bytes_view picture);

    // Starts helpers ahead of need until `count` wait idle, without waiting for them to be ready:
    // a helper takes a good fraction of a second to start on a busy machine.
    void start_helpers(unsigned count);

private:
    struct helper_process {
        pid_t pid = -1;
        int socket = -1;
        int exchange = -1;
    };

    helper_process start_helper() const;
    static void end_helper(helper_process helper);
    helper_process take_idle();
    void give_back(helper_process helper);

    std::filesystem::path helper_;
    decode_limits limits_;
    std::vector<std::string> job_;
    std::mutex mutex_;
    std::vector<helper_process> idle_;
};

// A helper's two channels: the socket carries only lengths, each a native 64-bit number, while
// the bytes they count lie at the start of the exchange file, a memory file both sides keep open.
// The request's bytes are the picture; the reply's, written over them, its PNG. Only the socket
// wakes the other side, so a find costs one round trip whatever its size, and the exchange's pages
// serve find after find instead of being faulted in afresh.
inline constexpr int helper_socket_fd = 0;
inline constexpr int helper_exchange_fd = 3;

// Replies that carry no bytes: the picture did not decode, or it is its own PNG (a PNG that
// decoded whole), whose bytes the caller already has.
inline constexpr std::uint64_t no_picture_length = ~std::uint64_t{0};
inline constexpr std::uint64_t same_picture_length = no_picture_length - 1;

}  // namespace vesmar
