#include "repack.h"

namespace vesmar {

rebuilt_stream rebuild_stream(stream_kind, bytes_view, bytes_view) { return {}; }

}  // namespace vesmar
