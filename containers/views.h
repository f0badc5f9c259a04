#pragma once

// Members of containers that hold files without their headers: a Windows program's bitmaps, icons
// and cursors (its resources, read through its resource directory), an icon or cursor file's
// images (through its directory), a Doom-engine archive's
// pictures, flats and sounds (its lumps, read through its directory), and pixels a user framed.
// Each is seen as the file its bytes make once given a header (a BMP, a WAV), so that it is carved,
// decoded, previewed and replaced as any other find; a new file is made back into the member's own
// layout, in its own room. Plain C++; nothing here decompresses or decodes a picture format.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "nested_scan.h"
#include "raw_pixels.h"
#include "repack.h"
#include "streams.h"

namespace vesmar {

// A program or archive is read once its bytes are at hand: one longer than this is not read.
inline constexpr std::uint64_t longest_view_container = std::uint64_t{512} << 20;

// Reads the members of containers of view kinds (pe, wad) for a scan; the bytes all its calls read,
// and the members' files they make, add up to at most four times the length of the bytes they are
// read from, and 64 MiB, so that a header anyone may repeat cannot have the image read again for
// each copy, nor a directory naming the same bytes many times have them made again for each name.
view_reader view_reader_for_scans();

// The members of the container of that kind (pe, ico or wad) at offset of bytes of that length, read
// through read; those whose files would make more than longest_view_container bytes with the ones
// before them are left. None when it is not one.
std::vector<view_member> read_view_members(stream_kind kind, std::uint64_t offset, const range_reader& read,
                                           std::uint64_t length);

// Where the bytes a view needs besides its own lie (a palette), in the bytes its step was found in.
struct byte_range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
std::optional<byte_range> view_palette(const stream_step& step);

// The file a view's bytes (room) make, given the bytes view_palette names; nothing when they do not
// make one.
std::optional<std::vector<std::uint8_t>> view_content(const stream_step& step, bytes_view room, bytes_view palette);

// The view's room made anew from a file of the kind view_content makes (the new picture or sound),
// in the member's own layout (a DIB of the same size, depth and palette length; a lump in the
// archive's palette): exactly the room's length, zeros after a shorter member. Throws
// unrebuildable_stream saying what does not match.
rebuilt_stream rebuild_view(const stream_step& step, bytes_view old_room, bytes_view new_content, bytes_view palette);

// The file a member the user framed makes, read from bytes of that length (its room and its
// palette), as scans take it (framed_maker).
std::optional<std::vector<std::uint8_t>> framed_content(const stream_step& step, const range_reader& read,
                                                        std::uint64_t length);

// A program's checksum field once one of its resources is new: where the field lies from the
// program's first byte, and its new bytes.
struct checksum_edit {
    std::uint64_t at = 0;
    std::array<std::uint8_t, 4> bytes{};
};
// The edit for the program pe (its bytes whole) whose bytes from room_offset on become new_room,
// when its checksum was right before (not 0, and what its bytes give); a checksum nobody kept is
// left as it is, and so is one the new room covers. Nothing when pe is no program.
std::optional<checksum_edit> mended_pe_checksum(bytes_view pe, std::uint64_t room_offset, bytes_view new_room);

// The length of the program that starts at headers[0] (its first bytes), when it is one.
std::optional<std::uint64_t> program_length(bytes_view headers);

// The step of pixels framed by a user at offset.
stream_step raw_view_step(std::uint64_t offset, const raw_frame& frame);

}  // namespace vesmar
