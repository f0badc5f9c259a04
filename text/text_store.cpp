/*
 * Keeps a document as a sequence of pieces, each a range of a shared text block plus the range of
 * that block's line feeds it holds. reindex rebuilds two prefix sums, starts_ and
 * newlines_before_, which piece_at and line_start search to map positions and lines to a piece and
 * a block offset. Every edit goes through splice, which cuts at both ends, swaps in the inserted
 * pieces, joins neighbours from one block, then reindexes and widens longest_. Typed text is
 * appended to a shared typing block.
 */
#include "text_store.h"

#include <algorithm>

#include "line_index.h"

namespace {

// Room of a block that takes typed text; a larger paste gets a block of its own.
constexpr std::size_t typing_block_size = 64 * 1024;

// Number in the block of the first line feed at or after pos, searched within [first, last).
std::uint64_t newline_index(const text_block& block, std::uint64_t first, std::uint64_t last, std::uint64_t pos) {
    // newlines_before counts the block's line feeds before pos, which is the number of the first
    // line feed at or after pos. The clamp keeps that number inside the piece: for a piece holding
    // line feeds 5 to 8 and a pos past its end, a count of 12 becomes 9.
    return std::clamp(block.newlines_before(pos), first, last);
}

// The part [from, to) of piece, both inside it, as block positions.
text_piece sub_piece(const text_piece& piece, std::uint64_t from, std::uint64_t to) {
    text_piece part = piece;
    part.begin = from;
    part.end = to;
    part.newlines_begin = newline_index(*piece.block, piece.newlines_begin, piece.newlines_end, from);
    part.newlines_end = newline_index(*piece.block, part.newlines_begin, piece.newlines_end, to);
    return part;
}

text_piece whole_block(std::shared_ptr<const text_block> block) {
    const std::uint64_t size = block->bytes().size();
    const std::uint64_t lines = block->newline_count();
    const bool ascii = block->ascii;
    return text_piece{std::move(block), 0, size, 0, lines, ascii};
}

}  // namespace

std::uint64_t total_size(const text_pieces& pieces) {
    std::uint64_t size = 0;
    for (const text_piece& p : pieces) {
        size += p.size();
    }
    return size;
}

void text_store::reindex() {
    // Rebuilt in one pass after each splice: pieces of 5 and 3 bytes holding 1 and 2 line feeds
    // give starts_ {0, 5}, newlines_before_ {0, 1}, size_ 8 and newlines_ 3.
    starts_.resize(pieces_.size());
    newlines_before_.resize(pieces_.size());
    size_ = 0;
    newlines_ = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        starts_[i] = size_;
        newlines_before_[i] = newlines_;
        size_ += pieces_[i].size();
        newlines_ += pieces_[i].newlines_end - pieces_[i].newlines_begin;
    }
}

std::size_t text_store::piece_at(std::uint64_t pos) const {
    // Past the end gives pieces_.size(). Otherwise upper_bound finds the last piece starting at or
    // before pos; starts_ ascend strictly because no empty piece is kept.
    if (pos >= size_) {
        return pieces_.size();
    }
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
}

std::size_t text_store::split_at(std::uint64_t pos) {
    const std::size_t k = piece_at(pos);
    // A cut at a piece start, or at the end, needs no split; the index returned is that of the
    // first piece at or after pos.
    if (k == pieces_.size() || starts_[k] == pos) {
        return k;
    }
    const text_piece whole = pieces_[k];
    // For a piece starting at 10 with begin 100 and pos 13, cut is 103, leaving [100, 103) and
    // [103, end).
    const std::uint64_t cut = whole.begin + (pos - starts_[k]);
    pieces_[k] = sub_piece(whole, whole.begin, cut);
    const text_piece right = sub_piece(whole, cut, whole.end);
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(k + 1), right);
    // The new entries are patched in here, so a second split_at in the same splice finds the right
    // piece before reindex runs.
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(k + 1), pos);
    newlines_before_.insert(newlines_before_.begin() + static_cast<std::ptrdiff_t>(k + 1),
                            newlines_before_[k] + (pieces_[k].newlines_end - pieces_[k].newlines_begin));
    return k + 1;
}

void text_store::prepend(std::shared_ptr<const text_block> block) {
    if (block->bytes().empty()) {
        return;
    }
    largest_origin_ = std::max(largest_origin_, block->largest_origin);
    longest_ = std::max(longest_, block->longest_line);
    splice(0, 0, {whole_block(std::move(block))});
}

text_piece text_store::add_typed(std::string_view bytes) {
    if (bytes.size() > typing_block_size) {
        return whole_block(make_text_block(std::string(bytes)));
    }
    if (!typing_ || typing_->own_bytes.capacity() - typing_->own_bytes.size() < bytes.size()) {
        // A fresh block: earlier pieces keep the old one, whose bytes never move.
        typing_ = std::make_shared<text_block>();
        typing_->own_bytes.reserve(typing_block_size);
        typing_->longest_line = std::numeric_limits<std::uint64_t>::max();  // its pieces bound their lines
    }
    const std::uint64_t begin = typing_->own_bytes.size();
    const std::uint64_t first_newline = typing_->own_newlines.size();
    append_newlines(typing_->own_newlines, bytes, begin);
    typing_->own_bytes.append(bytes);  // within the reserved room: the bytes stay where they are
    const bool ascii = all_ascii(bytes);
    // The block's flag can only fall; each piece keeps the flag of its own bytes, which characters
    // and advance rely on.
    typing_->ascii = typing_->ascii && ascii;
    return text_piece{typing_, begin, typing_->own_bytes.size(), first_newline, typing_->own_newlines.size(), ascii};
}

std::pair<text_pieces, text_pieces> text_store::replace(std::uint64_t from, std::uint64_t to, std::string_view bytes) {
    text_pieces inserted;
    if (!bytes.empty()) {
        inserted.push_back(add_typed(bytes));
    }
    text_pieces removed = splice(from, to, inserted);
    return {std::move(removed), std::move(inserted)};
}

text_pieces text_store::splice(std::uint64_t from, std::uint64_t to, const text_pieces& inserted) {
    to = std::min(to, size_);
    from = std::min(from, to);
    // from is split first; split_at keeps starts_ current, so the cut at to is found among the new
    // pieces.
    const std::size_t first = split_at(from);
    const std::size_t last = split_at(to);
    text_pieces removed(pieces_.begin() + static_cast<std::ptrdiff_t>(first),
                        pieces_.begin() + static_cast<std::ptrdiff_t>(last));
    pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(first),
                  pieces_.begin() + static_cast<std::ptrdiff_t>(last));
    std::size_t at = first;
    for (const text_piece& p : inserted) {
        if (p.size() > 0) {
            pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(at++), p);
        }
    }
    // Pieces that meet again in their block become one, so typing and undo keep the count small.
    const auto merge = [&](std::size_t right) {
        if (right == 0 || right >= pieces_.size()) {
            return;
        }
        text_piece& a = pieces_[right - 1];
        const text_piece& b = pieces_[right];
        if (a.block == b.block && a.end == b.begin) {
            a.end = b.end;
            a.newlines_end = b.newlines_end;
            a.ascii = a.ascii && b.ascii;
            pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(right));
        }
    };
    // The join after the insertion comes first, because joining at first can erase a piece below
    // at and shift its index.
    merge(at);
    merge(first);
    reindex();
    note_longest(inserted, from, from + total_size(inserted));
    return removed;
}

void text_store::note_longest(const text_pieces& inserted, std::uint64_t from, std::uint64_t to) {
    // Joining text at either end of the edit may lengthen the lines there, so both of those lines
    // are measured. A line inside an inserted piece is bounded by the piece's size and by its
    // block's longest line, which a typing block sets to the maximum so that the size decides.
    for (const std::uint64_t line : {line_of(from), line_of(to)}) {
        longest_ = std::max(longest_, line_end(line) - line_start(line));
    }
    for (const text_piece& p : inserted) {
        longest_ = std::max(longest_, std::min(p.size(), p.block->longest_line));
    }
}

std::uint64_t text_store::line_start(std::uint64_t line) const {
    if (line == 0) {
        return 0;
    }
    // Line n starts after line feed n - 1; a line past the last one starts where the last line
    // does.
    const std::uint64_t k = std::min(line, newlines_) - 1;  // the line feed that ends the line before
    // Pieces without line feeds repeat the entry of the piece before them, so the last piece whose
    // entry is at most k holds line feed k: with newlines_before_ {0, 0, 1}, k 0 gives piece 1.
    const std::size_t p = static_cast<std::size_t>(
        std::upper_bound(newlines_before_.begin(), newlines_before_.end(), k) - newlines_before_.begin() - 1);
    const text_piece& piece = pieces_[p];
    const std::uint64_t nl = piece.block->newline(piece.newlines_begin + (k - newlines_before_[p]));
    return starts_[p] + (nl - piece.begin) + 1;
}

std::uint64_t text_store::line_end(std::uint64_t line) const {
    // A line ends at its line feed, one byte before the next line's start; the last line ends at
    // size_.
    return line < newlines_ ? line_start(line + 1) - 1 : size_;
}

std::uint64_t text_store::line_of(std::uint64_t pos) const {
    const std::size_t k = piece_at(pos);
    if (k == pieces_.size()) {
        return newlines_;
    }
    const text_piece& p = pieces_[k];
    const std::uint64_t at = p.begin + (pos - starts_[k]);
    return newlines_before_[k] + (newline_index(*p.block, p.newlines_begin, p.newlines_end, at) - p.newlines_begin);
}

char text_store::at(std::uint64_t pos) const {
    const std::size_t k = piece_at(pos);
    if (k == pieces_.size()) {
        return '\0';
    }
    return pieces_[k].block->bytes()[pieces_[k].begin + (pos - starts_[k])];
}

void text_store::for_each_chunk(std::uint64_t from, std::uint64_t to,
                                const std::function<void(std::string_view)>& use) const {
    to = std::min(to, size_);
    if (from >= to) {
        return;
    }
    for (std::size_t k = piece_at(from); k < pieces_.size() && starts_[k] < to; ++k) {
        const std::uint64_t a = std::max(from, starts_[k]) - starts_[k];
        const std::uint64_t b = std::min(to, starts_[k] + pieces_[k].size()) - starts_[k];
        use(pieces_[k].view().substr(a, b - a));
    }
}

std::string text_store::text(std::uint64_t from, std::uint64_t to) const {
    std::string out;
    to = std::min(to, size_);
    if (from >= to) {
        return out;
    }
    out.reserve(to - from);
    for_each_chunk(from, to, [&](std::string_view chunk) { out.append(chunk); });
    return out;
}

text_pieces text_store::pieces(std::uint64_t from, std::uint64_t to) const {
    text_pieces out;
    to = std::min(to, size_);
    if (from >= to) {
        return out;
    }
    for (std::size_t k = piece_at(from); k < pieces_.size() && starts_[k] < to; ++k) {
        const text_piece& p = pieces_[k];
        const std::uint64_t a = p.begin + (std::max(from, starts_[k]) - starts_[k]);
        const std::uint64_t b = p.begin + (std::min(to, starts_[k] + p.size()) - starts_[k]);
        // Whole pieces are shared as they are; a partial piece is trimmed, and its line feed range
        // is recounted.
        out.push_back(a == p.begin && b == p.end ? p : sub_piece(p, a, b));
    }
    return out;
}

std::uint64_t text_store::characters(std::uint64_t from, std::uint64_t to) const {
    std::uint64_t count = 0;
    to = std::min(to, size_);
    if (from >= to) {
        return 0;
    }
    for (std::size_t k = piece_at(from); k < pieces_.size() && starts_[k] < to; ++k) {
        const std::uint64_t a = std::max(from, starts_[k]);
        const std::uint64_t b = std::min(to, starts_[k] + pieces_[k].size());
        // An ASCII piece counts one character per byte; otherwise bytes for which is_continuation
        // holds are skipped.
        if (pieces_[k].ascii) {
            count += b - a;
        } else {
            for (const char c : pieces_[k].view().substr(a - starts_[k], b - a)) {
                count += is_continuation(c) ? 0 : 1;
            }
        }
    }
    return count;
}

std::uint64_t text_store::advance(std::uint64_t from, std::uint64_t count, std::uint64_t limit) const {
    limit = std::min(limit, size_);
    std::uint64_t pos = std::min(from, limit);
    for (std::size_t k = piece_at(pos); k < pieces_.size() && pos < limit; ++k) {
        const std::uint64_t end = std::min(limit, starts_[k] + pieces_[k].size());
        // Here count is spent in bytes. Landing exactly on the piece's end moves on to the next
        // piece, so any leading bytes there for which is_continuation holds are passed over.
        if (pieces_[k].ascii) {
            const std::uint64_t step = std::min(count, end - pos);
            pos += step;
            count -= step;
            if (count == 0 && pos < end) {
                return pos;
            }
            continue;
        }
        const std::string_view bytes = pieces_[k].view();
        // Each byte that starts a character either uses up count or, once none is left, is the
        // answer. From a 2-byte character's first byte with count 1: that byte brings count to 0,
        // its second byte is skipped, and the next character's first byte is returned.
        for (; pos < end; ++pos) {
            if (!is_continuation(bytes[pos - starts_[k]])) {
                if (count == 0) {
                    return pos;
                }
                --count;
            }
        }
    }
    return pos;
}

std::uint64_t text_store::origin(std::uint64_t pos) const {
    const std::size_t k = piece_at(pos);
    if (k == pieces_.size() || pieces_[k].block->origins().empty()) {
        return no_origin;
    }
    const text_block& block = *pieces_[k].block;
    const std::span<const std::uint64_t> origins = block.origins();
    const std::uint64_t at = pieces_[k].begin + (pos - starts_[k]);
    const std::uint64_t line = block.newlines_before(at);
    if (line >= origins.size()) {
        return no_origin;
    }
    const std::uint64_t line_start = line == 0 ? 0 : block.newline(line - 1) + 1;
    return origins[line] + (at - line_start);
}

std::optional<std::uint64_t> text_store::line_at_origin(std::uint64_t offset) const {
    std::optional<std::uint64_t> nearest;
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
        const text_piece& p = pieces_[k];
        const std::span<const std::uint64_t> origins = p.block->origins();
        // The block's last line whose origin is at or before offset, if the piece holds any of it.
        const auto after = std::upper_bound(origins.begin(), origins.end(), offset);
        if (after == origins.begin()) {
            continue;
        }
        const auto line = static_cast<std::uint64_t>(after - origins.begin()) - 1;
        const std::uint64_t start = line == 0 ? 0 : p.block->newline(line - 1) + 1;
        const std::uint64_t end = line < p.block->newline_count() ? p.block->newline(line) : p.block->bytes().size();
        // The line runs from start through its line feed at end; a piece that holds none of it is
        // skipped.
        if (end < p.begin || start >= p.end) {
            continue;
        }
        const std::uint64_t pos = starts_[k] + (std::max(start, p.begin) - p.begin);
        const std::uint64_t doc_line = line_of(pos);
        const std::uint64_t at = origin(pos);
        // The document line must hold offset as it now stands, counted from the origin of pos and
        // ending before line_end. Failing that, the first line found is kept as nearest; with none
        // found at all, nullopt is returned.
        if (offset >= at && offset - at < line_end(doc_line) - pos) {
            return doc_line;
        }
        if (!nearest) {
            nearest = doc_line;
        }
    }
    return nearest;
}
