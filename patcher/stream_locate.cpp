#include "stream_locate.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image_file.h"
#include "stream_finder.h"
#include "unpack.h"
#include "views.h"

namespace vesmar {

namespace {

constexpr std::array<stream_kind, 5> kinds_in_trying_order{
    stream_kind::zip, stream_kind::gzip, stream_kind::xz, stream_kind::zlib, stream_kind::lzma};

// How much of the image is read for a stream at first; one that runs on past it is read again
// with all the bytes it may take, rather than in doubling windows each opened anew.
constexpr std::uint64_t first_window = std::uint64_t{1} << 20;
// A stream's room is at most its content (stored) and its headers: reading further is pointless.
constexpr std::uint64_t longest_room = stream_content_limit + (std::uint64_t{1} << 20);

constexpr std::size_t zip_header_length = 30;
constexpr std::size_t search_piece = std::size_t{4} << 20;

std::optional<located_stream> opened_as(stream_kind kind, bytes_view bytes, std::uint64_t offset, bool& cut_short) {
    opened_stream opened = open_stream_here(kind, bytes);
    if (opened.outcome == stream_outcome::truncated) {
        cut_short = true;
    }
    if (opened.outcome != stream_outcome::opened) {
        return std::nullopt;
    }
    return located_stream{{kind, offset, opened.length, std::move(opened.member), {}, 0}, std::move(opened.content)};
}

// The stream at offset, reading the image again in full when some kind wants more than the first window.
std::optional<located_stream> stream_in_file(int fd, std::uint64_t length, const std::filesystem::path& image,
                                             std::uint64_t offset) {
    if (offset >= length) {
        return std::nullopt;
    }
    const std::uint64_t most = std::min(length - offset, longest_room);
    for (std::uint64_t window = std::min(first_window, most);; window = most) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(window));
        read_range(fd, offset, bytes, image);
        bool cut_short = false;
        for (const stream_kind kind : kinds_in_trying_order) {
            if (auto found = opened_as(kind, bytes, offset, cut_short)) {
                return found;
            }
        }
        if (!cut_short || window == most) {
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<located_stream> stream_here(bytes_view bytes, std::uint64_t offset) {
    bool cut_short = false;
    for (const stream_kind kind : kinds_in_trying_order) {
        if (auto found = opened_as(kind, bytes, offset, cut_short)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<located_stream> image_stream_at(const std::filesystem::path& image, std::uint64_t offset) {
    std::uint64_t length = 0;
    const file_descriptor fd = open_regular_file(image, length);
    return stream_in_file(fd.get(), length, image, offset);
}

std::optional<located_stream> image_member_named(const std::filesystem::path& image, std::string_view name) {
    std::uint64_t length = 0;
    const file_descriptor fd = open_regular_file(image, length);
    // Pieces overlap by a header and its name, so that none is missed at a piece's edge.
    const std::size_t overlap = zip_header_length + name.size();
    std::vector<std::uint8_t> piece;
    for (std::uint64_t from = 0; from < length;) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(search_piece, length - from)));
        read_range(fd.get(), from, piece, image);
        for (std::size_t i = 0; i + overlap <= piece.size(); ++i) {
            const std::uint8_t* at = piece.data() + i;
            const bool names_it = at[0] == 'P' && at[1] == 'K' && at[2] == 3 && at[3] == 4 &&
                                  static_cast<std::size_t>(at[26] | at[27] << 8) == name.size() &&
                                  std::memcmp(at + zip_header_length, name.data(), name.size()) == 0;
            if (!names_it) {
                continue;
            }
            if (auto found = stream_in_file(fd.get(), length, image, from + i);
                found && found->step.kind == stream_kind::zip) {
                return found;
            }
        }
        if (from + piece.size() >= length || piece.size() <= overlap) {
            break;
        }
        from += piece.size() - overlap + 1;
    }
    return std::nullopt;
}

std::optional<located_stream> image_view_member_named(const std::filesystem::path& image, std::string_view name) {
    std::uint64_t length = 0;
    const file_descriptor fd = open_regular_file(image, length);
    stream_finder finder;
    std::vector<std::uint8_t> piece;
    for (std::uint64_t from = 0; from < length; from += piece.size()) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(search_piece, length - from)));
        read_range(fd.get(), from, piece, image);
        finder.take(piece);
    }
    const range_reader read = [&](std::uint64_t at, std::span<std::uint8_t> into) { read_range(fd.get(), at, into, image); };
    // Read within the scan's own budget: the members the scan lists, and no header repeated over
    // the image has it read again for each copy.
    const view_reader read_views = view_reader_for_scans();
    for (const stream_candidate& c : finder.finish().candidates) {
        if (!is_view_kind(c.kind)) {
            continue;
        }
        for (view_member& m : read_views(c.kind, c.offset, read, length)) {
            if (m.step.member == name) {
                return located_stream{std::move(m.step), std::move(m.content)};
            }
        }
    }
    return std::nullopt;
}

std::optional<located_stream> image_framed_member(const std::filesystem::path& image, const stream_step& step) {
    std::uint64_t length = 0;
    const file_descriptor fd = open_regular_file(image, length);
    const range_reader read = [&](std::uint64_t at, std::span<std::uint8_t> into) { read_range(fd.get(), at, into, image); };
    std::optional<std::vector<std::uint8_t>> content = framed_content(step, read, length);
    if (!content) {
        return std::nullopt;
    }
    return located_stream{step, std::move(*content)};
}

}  // namespace vesmar
