#include "unpack.h"

namespace vesmar {

opened_stream open_stream_here(stream_kind, bytes_view, std::uint64_t) { return {}; }

}  // namespace vesmar
