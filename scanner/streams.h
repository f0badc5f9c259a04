#pragma once

// Compressed streams inside an image (zip members, gzip members, zlib, xz and raw LZMA streams):
// where they may start, what a zip member's header says, and where a find inside one lies.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signatures.h"

namespace vesmar {

// Compressed streams, and containers whose members are files without their headers: a Windows
// program's resources (pe), an icon or cursor file's images (ico), a Doom-engine archive's lumps
// (wad) and pixels a user framed (raw).
// A member of those is seen as the file its bytes make once given a header, nothing decompressed.
enum class stream_kind { zip, gzip, zlib, xz, lzma, pe, ico, wad, raw };

// "zip", "gzip", "zlib", "xz", "lzma", "pe", "ico", "wad", "raw": the names rows, folders, --json
// and the command line use.
std::string_view stream_kind_name(stream_kind kind);
std::optional<stream_kind> stream_kind_named(std::string_view name);

// Whether a kind's members are bytes seen as a file (a view), not a stream decompressed.
constexpr bool is_view_kind(stream_kind kind) {
    return kind == stream_kind::pe || kind == stream_kind::ico || kind == stream_kind::wad || kind == stream_kind::raw;
}

// One compressed stream a find lies in.
struct stream_step {
    stream_kind kind = stream_kind::zlib;
    std::uint64_t offset = 0;  // where the stream starts (a zip member: its local file header) in the bytes it was found in
    std::uint64_t length = 0;  // its room there: every byte it takes, headers and trailers included
    std::string member;        // a zip member's name as its header gives it; a resource's TYPE/NAME/LANGUAGE; an icon file's
                               // image's number and size (2/32x32); a lump's name
    // A view's form: how its bytes make a file. pe: "bitmap", "icon", "cursor"; ico: "icon"; wad: "picture",
    // "flat", "sound"; raw: the frame ("320x240 rgb565le"). Empty for compressed streams.
    std::string form = {};
    // What a view needs besides its own bytes, where it starts in the same bytes as offset: a wad
    // picture's or flat's palette (PLAYPAL); a resource's program (its "MZ"), whose checksum
    // covers it. 0 for the others.
    std::uint64_t holder = 0;

    bool operator==(const stream_step&) const = default;
};

// A stream or member in words, for messages: "zip member 'gfx/a.png' at 120", "resource
// 'ICON/3/1033' at 4096", "icon file image '2/32x32' at 0", "lump 'TITLEPIC' at 88", "pixels
// (320x240 rgb565le) at 4096", "gzip stream at 77"; and the same for the window's Hebrew texts.
std::string stream_in_words(const stream_step& step);
std::string stream_in_hebrew_words(const stream_step& step);

// Where a find inside streams lies: the streams, outermost first, each found in the bytes the one
// before it opened to (the first in the image itself); empty for a find in the image's own bytes.
using stream_path = std::vector<stream_step>;

// What opening a stream came to.
enum class stream_outcome {
    opened,       // content holds all it decompresses to, length the bytes it took
    truncated,    // its bytes end before the stream does: give it more of them, if there are more
    not_a_stream, // these bytes do not decompress as this kind: a chance magic
    damaged,      // a stream that breaks off or fails its check (CRC, Adler, sizes)
    too_large,    // it decompresses to more than a stream may (a bomb, or merely too big to hold)
    over_budget,  // opening it took more processor time or memory than a stream may
    helper_lost,  // the process opening it crashed or stalled
};

struct opened_stream {
    stream_outcome outcome = stream_outcome::not_a_stream;
    std::vector<std::uint8_t> content;  // the decompressed bytes, when opened
    std::uint64_t length = 0;           // the stream's room from its first byte, when opened
    std::string member;                 // a zip member's name
};

// Opens the stream of that kind that starts at the first of `bytes` (all that is known of the
// image from there on, or a window of it). Scans take it as a function, as they take the picture
// codec, so that untrusted streams are opened in the sandboxed helpers and tests may open them in
// process.
using stream_opener = std::function<opened_stream(stream_kind kind, bytes_view bytes)>;

// A stream decompresses to at most this many bytes, and at most this many times its own length.
inline constexpr std::uint64_t stream_content_limit = std::uint64_t{256} << 20;
inline constexpr std::uint64_t stream_ratio_limit = 1032;  // deflate's own best is 1032:1
// LZMA packs long runs far tighter than deflate can (256 MiB of zeros into 40 KiB as xz).
inline constexpr std::uint64_t lzma_ratio_limit = 16384;
// Finds inside streams inside streams are looked for this deep, no deeper.
inline constexpr std::size_t stream_depth_limit = 3;

// What a zip local file header says, read from its first byte ("PK\3\4").
struct zip_local_header {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated; any other is not opened
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;    // 0 with a data descriptor (flags bit 3): known only after the data
    std::uint64_t uncompressed_size = 0;
    std::string name;
    std::uint64_t data_offset = 0;  // from the header's first byte: 30 + name + extra field
    bool has_descriptor() const { return (flags & 0x0008) != 0; }
};

// The local file header at the first of bytes, when it is one: the signature, a known method, a
// name of printable length within the bytes, and the fields within them. Reads nothing past bytes.
std::optional<zip_local_header> read_zip_local_header(bytes_view bytes);

// A member's name made safe as a path below a folder: no root, no "." or ".." steps, no empty
// steps, no control bytes or backslashes, each step at most 100 bytes; "member" when nothing is left.
std::string safe_member_path(std::string_view name);

// The positions in data (from base on, as offsets in the bytes it is part of) where a stream may
// start, each with its kind, in order: "PK\3\4", 1F 8B 08, FD "7zXZ" 00, a zlib header 78 xx whose
// check holds with no preset dictionary, and an LZMA header of the usual properties (5D) with a
// power-of-two dictionary size. Chance ones are many; opening tells.
struct stream_candidate {
    stream_kind kind;
    std::uint64_t offset;
};

}  // namespace vesmar
