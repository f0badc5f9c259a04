#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "decode_sandbox.h"

namespace vesmar {

using picture_transform = std::function<std::optional<std::vector<std::uint8_t>>(bytes_view picture)>;

// The helper's side of decode_sandbox: answers requests on `socket`, their bytes in `exchange`
// (decode_sandbox.h), one by one until the socket closes, running `transform` on each under the
// limits: the processor time each request gives, by a profiling timer whose signal ends the
// helper, and memory by the data segment's limit. A transform that throws std::bad_alloc ran out of
// memory; anything printed to standard error during a transform means it failed: some decoders
// report damage only that way. Gives the helper's exit status.
int serve_decode_requests(int socket, int exchange, const picture_transform& transform, const decode_limits& limits);

// The limits as decode_sandbox passes them on a helper's command line (memory bytes); the defaults
// when they are missing or malformed.
decode_limits limits_from_command_line(int argc, char* argv[]);

}  // namespace vesmar
