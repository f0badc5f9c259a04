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

}  // namespace vesmar
