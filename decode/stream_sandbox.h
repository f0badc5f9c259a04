#pragma once

#include <cstdint>
#include <filesystem>

#include "decode_sandbox.h"
#include "streams.h"

namespace vesmar {

// What opening one stream may cost in a helper. The processor time covers the largest content a
// stream may have (stream_content_limit) from the slowest decompressor, xz, twice over and more, and
// a stream gets it afresh for each window of its bytes (stream_sandbox). The memory holds that
// content twice, as it grows and as it is handed back, beside the decompressor's own memory.
// Builds with sanitizers get more, as for pictures.
decode_limits stream_limits();

// Opens compressed streams in decoder helpers (decode_sandbox.h, stream_job.h), so that a bomb, a
// stream that runs over its processor time or memory, or a decompressor that crashes or stalls
// costs that one stream (too_large, over_budget, helper_lost) and never the scan; the stream after
// it opens in a fresh helper. A stream's bytes go to a helper in windows, a small one first and
// longer ones while the stream runs on past it, so that a chance magic in a long image or content
// costs little. Shared by any number of threads; helpers start when they are first needed.
class stream_sandbox {
public:
    explicit stream_sandbox(std::filesystem::path helper = decode_helper_path(), decode_limits limits = stream_limits());

    // What the stream of that kind at the first of bytes opens to, as open_stream_here would say in
    // this process, but for a stream that costs its helper, and one that runs on past the room a
    // scan gives a stream (too large). Throws codec_unavailable when no helper starts, or one ends
    // before it is ready.
    opened_stream open(stream_kind kind, bytes_view bytes);

    // open as a stream_opener for scans; the sandbox must outlive it.
    stream_opener opener();

    // How many helpers may run at once: the processors this process may use.
    unsigned most_helpers() const { return helpers_.most_helpers(); }

private:
    opened_stream open_window(stream_kind kind, bytes_view window);

    decode_sandbox helpers_;
};

// The opener scans use: streams opened in helpers vesmar-decode runs beside the program, shared by
// the whole process and started when the first stream is opened.
stream_opener sandboxed_stream_opener();

}  // namespace vesmar
