#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

#include "extract.h"
#include "signatures.h"

namespace vesmar {

// What one find may cost in the helper process that decodes it. The processor time is the
// helper's own, however long it waits for a processor: a picture gets `cpu`, and `cpu_per_megapixel`
// more for every million pixels it declares (up to the most decoded_picture_limit_bytes admits),
// so that a large honest photo decodes on a machine half as fast as the one that set them. The
// memory counts what the decode adds to the helper's data. A helper that uses no processor time
// at all for `stall` is taken for lost.
struct decode_limits {
    std::chrono::milliseconds cpu{1000};
    std::chrono::milliseconds cpu_per_megapixel{250};
    std::uint64_t memory_bytes = std::uint64_t{256} << 20;
    std::chrono::milliseconds stall{10000};
};

// The limits scans use; builds with sanitizers, which run several times slower and hold freed
// memory back, get proportionally more.
decode_limits default_decode_limits();

// The processor time a picture declaring `pixels` pixels (over all its frames) may take.
std::chrono::milliseconds cpu_budget(const decode_limits& limits, std::uint64_t pixels);

// The decoder helper: `vesmar-decode` beside the running program, and nowhere else: a program
// copied elsewhere must not run whatever lies at a path it was built with.
std::filesystem::path decode_helper_path();

// Decodes pictures in helper processes, one find at a time each, under decode_limits. A helper
// that crashes, stalls, runs over its budget or answers nonsense costs that one find (raw, saying
// why) and is replaced for the next; one killed from outside, as an out-of-memory killer does, gets
// its find tried once more in a fresh helper. No more helpers run than the process has processors:
// a caller beyond them waits for one to be free. Idle ones wait for work.
class decode_sandbox {
public:
    // job: words each helper gets after its limits, asking it for something other than the scan's
    // PNG of each picture (picture_pixels.h); none for the scan's PNG.
    explicit decode_sandbox(std::filesystem::path helper, decode_limits limits = default_decode_limits(),
                            std::vector<std::string> job = {});
    decode_sandbox(const decode_sandbox&) = delete;
    decode_sandbox& operator=(const decode_sandbox&) = delete;
    ~decode_sandbox();

    // The picture as PNG (or what the job asks for), or why not, and the helper's processor time for
    // it; its budget grows with the pixels it declares. Throws codec_unavailable when no helper
    // starts, or one ends before it is ready to decode anything.
    picture_outcome to_png(bytes_view picture, std::uint64_t declared_pixels = 0);

    // What a reply must be for its helper to be trusted with the next request.
    using reply_check = std::function<bool(bytes_view reply)>;

    // The same for a job whose request is laid out in pieces end to end, none of them copied to be
    // sent, under the processor time of a find that declares no pixels: the reply's bytes (in png),
    // or why there are none. A reply that well_formed refuses is nonsense: it ends its helper and
    // counts as the helper lost. Throws codec_unavailable as to_png does.
    picture_outcome answer(std::span<const bytes_view> request, const reply_check& well_formed);

    // Starts helpers ahead of need until `count` wait idle (no more than may run), without waiting
    // for them to be ready: a helper takes a good fraction of a second to start on a busy machine.
    void start_helpers(unsigned count);

    // How many helpers may run at once: the processors this process may use.
    unsigned most_helpers() const { return most_helpers_; }

private:
    struct helper_process {
        pid_t pid = -1;
        int socket = -1;
        int exchange = -1;
        bool ready = false;  // it has said it is ready
        std::chrono::duration<double> cpu{};  // its processor time when it last spoke
    };
    struct attempt;

    helper_process start_helper() const;
    static void end_helper(const helper_process& helper);
    picture_outcome ask(std::span<const bytes_view> request, std::chrono::milliseconds cpu, const reply_check& well_formed);
    attempt decode_in(helper_process& helper, std::span<const bytes_view> request, std::chrono::milliseconds cpu,
                      const reply_check& well_formed, bool may_try_again) const;
    helper_process take_turn();
    void end_turn(std::optional<helper_process> kept);

    std::filesystem::path helper_;
    decode_limits limits_;
    std::vector<std::string> job_;
    unsigned most_helpers_;
    std::mutex mutex_;
    std::condition_variable turn_free_;
    std::vector<helper_process> idle_;
    unsigned busy_ = 0;  // callers that hold a turn: each has a helper, or is about to start one
};

// A helper's two channels: the socket carries only pairs of native 64-bit numbers, while the bytes
// they count lie at the start of the exchange file, a memory file both sides keep open. A helper
// first says it is ready; a request then gives the picture's length and its processor time in
// milliseconds, and the reply the length of its PNG, written over the picture's bytes (the file
// grows to a reply longer than the request). The helper's
// own word, ready or reply, comes with its processor time so far in nanoseconds. Only the socket
// wakes the other side, so a find costs one round trip whatever its size, and the exchange's pages
// serve find after find instead of being faulted in afresh.
inline constexpr int helper_socket_fd = 0;
inline constexpr int helper_exchange_fd = 3;

// The word that says a helper is ready, and replies that carry no bytes: the picture did not
// decode, it is its own PNG (a PNG that decoded whole), whose bytes the caller already has, or
// decoding it needed more memory than a find may take.
inline constexpr std::uint64_t helper_ready = 0x7665736D61722D31;  // "vesmar-1"
inline constexpr std::uint64_t no_picture_length = ~std::uint64_t{0};
inline constexpr std::uint64_t same_picture_length = no_picture_length - 1;
inline constexpr std::uint64_t over_memory_length = no_picture_length - 2;

}  // namespace vesmar
