#pragma once

// Where compressed streams may start in an image: found in the same sweep that notes the magics of
// pictures and sounds, the image handed over in blocks as it is read.
#include <cstdint>
#include <optional>
#include <vector>

#include "signatures.h"
#include "streams.h"

namespace vesmar {

// 1 Mi candidates (16 MiB) per image or stream at most. Real streams are few; an image with more
// chance headers than this (a gigabyte of nothing but "x\x9c") has its streams past the cap left
// unopened, and says so by overflowed.
inline constexpr std::size_t default_stream_candidate_cap = std::size_t{1} << 20;

// The bytes a candidate's header is judged by: a zip local header's fixed part, the longest.
inline constexpr std::size_t stream_header_reach = 30;

// The positions where a stream may start, in order.
struct stream_starts {
    std::vector<stream_candidate> candidates;
    bool overflowed = false;  // more than the cap were met: those past it were dropped
};

// The kind of stream or container whose header starts at the first of at, if one may (an icon
// file, found at its type field by the finder, is not told here): "PK\3\4" that
// read_zip_local_header accepts (or whose name and extra field reach past at while more_follow),
// 1F 8B 08 with the flags' reserved bits clear, FD "7zXZ" 00, 78 and a check-holding FLG without a
// preset dictionary before a first deflate block zlib would read as far as stream_header_reach
// goes, or an LZMA header 5D with a usual dictionary size and a size it may hold.
std::optional<stream_kind> stream_starting_at(bytes_view at, bool more_follow);

// Notes the positions where streams may start in an image handed over in blocks of any length, in
// order; it holds on to the last few bytes of one block until the next has come.
class stream_finder {
public:
    explicit stream_finder(std::size_t cap = default_stream_candidate_cap) : cap_(cap) {}

    // The image's next bytes.
    void take(bytes_view block);
    // The image has ended: every position is judged with the bytes there are, and all are given.
    stream_starts finish();

private:
    std::size_t cap_;
    stream_starts found_;
    std::vector<std::uint8_t> pending_;  // bytes not judged yet, the last block's last few
    std::uint64_t pending_offset_ = 0;
};

// The same positions in bytes held whole.
stream_starts find_stream_starts(bytes_view data, std::size_t cap = default_stream_candidate_cap);

}  // namespace vesmar
