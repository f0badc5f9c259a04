#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text_block.h"

inline constexpr std::uint64_t no_origin = std::numeric_limits<std::uint64_t>::max();

// A byte that continues a UTF-8 sequence rather than starting a character.
inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A stretch [begin, end) of one block; the text is a sequence of these.
struct text_piece {
    std::shared_ptr<const text_block> block;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t newlines_begin = 0;  // number in the block of the first line feed at or after begin
    std::uint64_t newlines_end = 0;
    bool ascii = true;

    std::uint64_t size() const { return end - begin; }
    // Reads only bytes the piece holds, so another thread may read a piece while typing goes on.
    std::string_view view() const { return std::string_view(block->data() + begin, end - begin); }
};
using text_pieces = std::vector<text_piece>;

std::uint64_t total_size(const text_pieces& pieces);

// The text of the strings tab as pieces of blocks that are never copied: a scan's text is linked
// in whole, an edit splits pieces and adds a piece of typed text, and undo puts pieces back, so
// every edit costs the number of pieces, not the length of the text or of a line. Lines are found
// through the blocks' own line feed indexes. Positions are 64-bit byte offsets.
class text_store {
public:
    text_store() = default;

    // Puts text in front of everything.
    void prepend(std::shared_ptr<const text_block> block);
    void prepend(std::string text) { prepend(make_text_block(std::move(text))); }
    // Replaces [from, to) with bytes; returns the pieces it took out and the pieces it put in.
    std::pair<text_pieces, text_pieces> replace(std::uint64_t from, std::uint64_t to, std::string_view bytes);
    // Replaces [from, to) with pieces; returns the pieces it took out.
    text_pieces splice(std::uint64_t from, std::uint64_t to, const text_pieces& inserted);
    void insert(std::uint64_t pos, std::string_view bytes) { replace(pos, pos, bytes); }
    void erase(std::uint64_t from, std::uint64_t to) { replace(from, to, {}); }

    std::uint64_t size() const { return size_; }
    std::uint64_t line_count() const { return newlines_ + 1; }
    std::uint64_t line_start(std::uint64_t line) const;
    // Where the line's text ends, before its line feed.
    std::uint64_t line_end(std::uint64_t line) const;
    std::uint64_t line_of(std::uint64_t pos) const;
    // At least as long as the longest line, in bytes (edits that shorten lines leave it as it was).
    std::uint64_t longest_line() const { return longest_; }

    char at(std::uint64_t pos) const;
    std::string text() const { return text(0, size_); }
    std::string text(std::uint64_t from, std::uint64_t to) const;
    std::string line(std::uint64_t line) const { return text(line_start(line), line_end(line)); }
    // Hands over [from, to) in the contiguous stretches it is stored in.
    void for_each_chunk(std::uint64_t from, std::uint64_t to, const std::function<void(std::string_view)>& use) const;
    // The pieces that hold [from, to): a copy of the text that shares its bytes.
    text_pieces pieces(std::uint64_t from, std::uint64_t to) const;
    text_pieces pieces() const { return pieces_; }

    // Characters (not bytes: a UTF-8 sequence is one) in [from, to).
    std::uint64_t characters(std::uint64_t from, std::uint64_t to) const;
    // The position count characters after from, or limit if that comes first.
    std::uint64_t advance(std::uint64_t from, std::uint64_t count, std::uint64_t limit) const;

    // Image offset of the byte at pos, or no_origin when it did not come from an image.
    std::uint64_t origin(std::uint64_t pos) const;
    // The first line from the top, among the lines that came from an image, that holds the byte at
    // offset, or else the nearest line before it from that image; nullopt when there is none.
    std::optional<std::uint64_t> line_at_origin(std::uint64_t offset) const;
    // The largest image offset any line shows (for the width of the offsets).
    std::uint64_t largest_origin() const { return largest_origin_; }

private:
    std::size_t piece_at(std::uint64_t pos) const;  // the piece holding pos; pieces_.size() at the end
    std::size_t split_at(std::uint64_t pos);        // index of the piece that starts at pos after splitting
    void reindex();
    void note_longest(const text_pieces& inserted, std::uint64_t from, std::uint64_t to);
    text_piece add_typed(std::string_view bytes);

    text_pieces pieces_;
    std::vector<std::uint64_t> starts_;          // text position of each piece
    std::vector<std::uint64_t> newlines_before_;  // line feeds before each piece
    std::uint64_t size_ = 0;
    std::uint64_t newlines_ = 0;
    std::uint64_t longest_ = 0;
    std::uint64_t largest_origin_ = 0;
    std::shared_ptr<text_block> typing_;  // where typed text goes while it has room
};
