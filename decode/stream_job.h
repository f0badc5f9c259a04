#pragma once

// Opening a compressed stream as a decoder helper's job (decode_sandbox.h): the words that ask a
// helper for it, and how a request and its reply lie in the exchange file. Each ends in a trailer
// of native 64-bit numbers, so that neither the stream's bytes nor its content is copied to put
// the rest beside it, and the last of them marks which of the two it is: no reply is ever taken
// for its own request.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "streams.h"

namespace vesmar {

// The words that ask a decoder helper to open streams, and whether a helper's command line asks
// for that.
std::vector<std::string> stream_job();
bool is_stream_job(int argc, char* argv[]);

// What follows a stream's bytes in a request: its kind, then the request's mark.
using stream_request_trailer = std::array<std::uint8_t, 16>;
stream_request_trailer stream_request_end(stream_kind kind);

// What a stream helper makes of a request: the stream opened in this very process
// (open_stream_here, within stream_content_limit), laid out as a reply: the content, the zip
// member's name, then the outcome, the stream's room, the name's length and the reply's mark.
// Nothing when the request is not such a layout.
std::optional<std::vector<std::uint8_t>> open_stream_request_here(bytes_view request);

// Whether reply is exactly such a layout, true to what a request of request_length stream bytes
// can give: content within stream_content_limit and only for a stream that opened, a room within
// the bytes sent, a name no longer than a zip header's.
bool is_stream_reply(bytes_view reply, std::uint64_t request_length);

// The stream a reply (one that is_stream_reply accepts) describes; its content is the reply's own
// bytes, not copied.
opened_stream stream_from_reply(std::vector<std::uint8_t> reply);

}  // namespace vesmar
