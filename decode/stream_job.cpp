/*
 * Builds and reads the trailers that follow a stream's bytes in a helper request and in its reply.
 * The caller appends stream_request_end to the stream bytes. The helper's open_stream_request_here
 * checks the request mark, opens the stream in-process, and appends the content, member name and
 * four words. The caller must pass the reply through is_stream_reply before stream_from_reply
 * splits it, reusing the reply's buffer as the content. Words are copied in native byte order, so
 * both sides must share one machine layout.
 */
#include "stream_job.h"

#include <cstring>
#include <string_view>

#include "unpack.h"

namespace vesmar {

namespace {

constexpr std::string_view stream_word = "open-streams";
constexpr std::uint64_t request_mark = 0x73747265616D2D71;  // "stream-q"
constexpr std::uint64_t reply_mark = 0x73747265616D2D61;    // "stream-a"
constexpr std::size_t reply_trailer_bytes = 4 * sizeof(std::uint64_t);
constexpr std::uint64_t longest_member_name = 0xFFFF;  // a zip header counts it in 16 bits

// memcpy reads the word even when at is unaligned; the caller must ensure at + 8 does not pass the
// end.
std::uint64_t word_at(bytes_view bytes, std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    return word;
}

void append_word(std::vector<std::uint8_t>& bytes, std::uint64_t word) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&word);
    bytes.insert(bytes.end(), p, p + sizeof word);
}

// The reply's trailer, read from its end: outcome, room, name length, mark.
struct reply_trailer {
    std::uint64_t outcome;
    std::uint64_t length;
    std::uint64_t member_length;
    std::uint64_t mark;
};

// Needs reply.size() of at least 32, or at wraps around; is_stream_reply checks this first.
reply_trailer trailer_of(bytes_view reply) {
    const std::size_t at = reply.size() - reply_trailer_bytes;
    return {word_at(reply, at), word_at(reply, at + 8), word_at(reply, at + 16), word_at(reply, at + 24)};
}

}  // namespace

std::vector<std::string> stream_job() { return {std::string(stream_word)}; }

bool is_stream_job(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == stream_word) {
            return true;
        }
    }
    return false;
}

stream_request_trailer stream_request_end(stream_kind kind) {
    const std::uint64_t words[2] = {static_cast<std::uint64_t>(kind), request_mark};
    stream_request_trailer trailer;
    std::memcpy(trailer.data(), words, sizeof words);
    return trailer;
}

std::optional<std::vector<std::uint8_t>> open_stream_request_here(bytes_view request) {
    const std::size_t trailer_bytes = std::tuple_size_v<stream_request_trailer>;
    // The size is checked before the mark is read; the kind word lies 16 bytes from the end.
    if (request.size() < trailer_bytes || word_at(request, request.size() - 8) != request_mark) {
        return std::nullopt;
    }
    const std::uint64_t kind = word_at(request, request.size() - trailer_bytes);
    // Values above lzma are refused before the cast, so no out-of-range stream_kind reaches
    // open_stream_here.
    if (kind > static_cast<std::uint64_t>(stream_kind::lzma)) {
        return std::nullopt;
    }
    opened_stream s = open_stream_here(static_cast<stream_kind>(kind), request.first(request.size() - trailer_bytes));
    std::vector<std::uint8_t> reply = std::move(s.content);
    // One reserve lets the name and the four words be appended without further reallocation.
    reply.reserve(reply.size() + s.member.size() + reply_trailer_bytes);
    reply.insert(reply.end(), s.member.begin(), s.member.end());
    append_word(reply, static_cast<std::uint64_t>(s.outcome));
    append_word(reply, s.length);
    append_word(reply, s.member.size());
    append_word(reply, reply_mark);
    return reply;
}

bool is_stream_reply(bytes_view reply, std::uint64_t request_length) {
    if (reply.size() < reply_trailer_bytes) {
        return false;
    }
    const reply_trailer t = trailer_of(reply);
    // The member_length bound keeps the subtraction below from wrapping.
    if (t.mark != reply_mark || t.outcome > static_cast<std::uint64_t>(stream_outcome::helper_lost) ||
        t.member_length > longest_member_name || t.member_length > reply.size() - reply_trailer_bytes ||
        t.length > request_length) {
        return false;
    }
    const std::uint64_t content_length = reply.size() - reply_trailer_bytes - t.member_length;
    const bool opened = t.outcome == static_cast<std::uint64_t>(stream_outcome::opened);
    // A stream that did not open must carry no content.
    return content_length <= stream_content_limit && (opened || content_length == 0);
}

opened_stream stream_from_reply(std::vector<std::uint8_t> reply) {
    const reply_trailer t = trailer_of(reply);
    // Content comes first, then the name: a 100-byte reply with a 10-byte name holds 58 content
    // bytes, and the name spans bytes 58 to 67.
    const std::size_t content_length = reply.size() - reply_trailer_bytes - static_cast<std::size_t>(t.member_length);
    opened_stream s;
    s.outcome = static_cast<stream_outcome>(t.outcome);
    s.length = t.length;
    const auto name = reply.begin() + static_cast<std::ptrdiff_t>(content_length);
    s.member.assign(name, name + static_cast<std::ptrdiff_t>(t.member_length));
    // Dropping the name and trailer keeps the buffer, so the content is not copied.
    reply.resize(content_length);
    s.content = std::move(reply);
    return s;
}

}  // namespace vesmar
