#pragma once

// Finding the streams a slot lies in from what a user types: offsets, or a zip member's name. The
// scan's records carry their streams; a command line names them by hand.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "streams.h"

namespace vesmar {

// A stream found where it was looked for, opened.
struct located_stream {
    stream_step step;
    std::vector<std::uint8_t> content;
};

// The stream that starts at the first of bytes, of whichever kind opens there (zip member, gzip,
// xz, zlib, LZMA alone, tried in that order); offset is only written into its step. Nothing when
// none opens whole within bytes.
std::optional<located_stream> stream_here(bytes_view bytes, std::uint64_t offset);

// The same for the stream at offset in an image on its disk, reading only as much of the image as
// the stream needs (the bytes up to the end of the image at most).
std::optional<located_stream> image_stream_at(const std::filesystem::path& image, std::uint64_t offset);

// The first zip member with that name among the image's own bytes (not inside a stream), by its
// local file header, opened; nothing when no header names it or the member does not open. The
// image is read in pieces.
std::optional<located_stream> image_member_named(const std::filesystem::path& image, std::string_view name);

// The first member of a program's resources or a game archive's lumps (TYPE/NAME/LANGUAGE, or a
// lump's name) with that name among the image's own bytes, with the file its bytes make; nothing
// when none names it. The image is read in pieces, and each program or archive whole.
std::optional<located_stream> image_view_member_named(const std::filesystem::path& image, std::string_view name);

// The file the member the step frames in the image makes (pixels a user framed); nothing when its
// bytes lie past the image's end or make none.
std::optional<located_stream> image_framed_member(const std::filesystem::path& image, const stream_step& step);

}  // namespace vesmar
