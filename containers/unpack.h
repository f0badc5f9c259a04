#pragma once

#include "streams.h"

namespace vesmar {

// Opens the stream of that kind at the first of bytes in this process, decompressing at most
// content_limit bytes and at most stream_ratio_limit times the bytes it reads: the work the
// sandboxed helpers do for scans, and the patcher's on a stream the user chose.
opened_stream open_stream_here(stream_kind kind, bytes_view bytes, std::uint64_t content_limit = stream_content_limit);

}  // namespace vesmar
