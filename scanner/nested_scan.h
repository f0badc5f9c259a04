#pragma once

// The finds inside an image's compressed streams: each stream that opens is carved as the image
// is, its finds written into a folder of its own, and the streams inside it opened in turn.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extract.h"
#include "resource_record.h"
#include "stream_finder.h"
#include "streams.h"
#include "structure.h"

namespace vesmar {

// A stream's window of the image is this long at first, and doubles while the stream runs past it.
// Most starts are chance ones that the opener refuses within a few bytes, so the first window is
// short (1 MiB for each of 65 thousand chance starts once took nine times as long as the sweep);
// a real stream only takes a few more windows.
inline constexpr std::uint64_t first_stream_window = std::uint64_t{64} << 10;
// The longest window read: a stream of stream_content_limit stored bytes, with room for its headers.
inline constexpr std::uint64_t longest_stream_window = stream_content_limit + stream_content_limit / 16;

// A member of a container of a view kind: its step (offset and length where its bytes lie in the
// bytes the container was found in), and the file those bytes make.
struct view_member {
    stream_step step;
    std::vector<std::uint8_t> content;
};

// The members of the container of a view kind that starts at offset of bytes of that length, read
// through read; none when it is not one.
using view_reader = std::function<std::vector<view_member>(stream_kind kind, std::uint64_t offset,
                                                           const range_reader& read, std::uint64_t length)>;

// The file a member the user framed makes from the bytes (length long, read through read) it and
// the palette it names lie in; nothing when they lie past the bytes' end or make no file.
using framed_maker = std::function<std::optional<std::vector<std::uint8_t>>(const stream_step& step,
                                                                            const range_reader& read,
                                                                            std::uint64_t length)>;

// How the streams of one image are opened and where their finds go.
struct stream_scan_setup {
    stream_opener open;  // empty: no compressed stream is opened
    view_reader read_views;  // empty: no container of a view kind is read
    // Members the user framed in the image (pixels without a header) and how each makes its file
    // from its bytes and the palette it names: carved after the streams.
    std::vector<stream_step> framed;  // each of a view kind, its offset in the image
    framed_maker make_framed;
    picture_codec codec;
    end_rules ends = end_rules::structural;
    bool skip_chance = false;  // as scan_options::skip_chance
    // The image's folder of finds; empty: the finds are described, not written.
    std::filesystem::path folder;
    // Hears of each stream that started but could not be opened (not of chance headers).
    std::function<void(const stream_path& stream, stream_outcome outcome)> unopened;
};

// Where the zlib streams that are pictures' own data lie: a PNG's pixels are one, and opening it
// would only carve its rows and count it unopened when its chunks split it. Fed the finds of some
// bytes in order, it answers for starts in increasing order.
class pictures_own_streams {
public:
    // A find of the bytes; only PNGs whose header and end are their own count.
    void note(const find& f);
    // Whether a zlib start at this offset (no smaller than the last asked) lies in a noted PNG.
    bool holds(const stream_candidate& c);

private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> slots_;  // in the order noted: by offset
    std::size_t passed_ = 0;
    std::uint64_t reach_ = 0;
};

// The finds of the content of a member named member: those its magics reveal, as carve() gives
// them, then a picture whose format has no magic (a Truevision TGA) at its start when its name
// says it is one and its header and structure agree; that one ends with the content when the
// ends are fixed, and the magics inside it are not reported.
void carve_member(bytes_view content, std::string_view member, const find_callback& on_find, end_rules rules);

// The folder, below the folder of the bytes it was found in, that a stream's finds go into:
// "<kind>_<offset>", and for a zip member its name made safe below that.
std::filesystem::path stream_folder_name(const stream_step& step);

// Opens the image's streams at starts, in order, skipping those that lie in a stream opened
// before; each window of the image is read through read. Every find inside them, and inside the
// streams in those up to stream_depth_limit deep, is handed back in order, numbered from first_id
// on. Gives how many. A stream that fails to open costs only itself; a find that cannot be
// written throws, as in the image's own bytes.
// The zlib starts inside the image's own PNGs (pictures) are not opened.
std::uint64_t scan_image_streams(const stream_starts& starts, pictures_own_streams& pictures, const range_reader& read,
                                 std::uint64_t image_size, const stream_scan_setup& setup, std::uint64_t first_id,
                                 const std::function<void(resource_record record)>& hand_back);

}  // namespace vesmar
