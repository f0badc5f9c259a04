/*
 * Keeps the strings-tab text as one byte buffer plus a sorted vector of line-start offsets, and
 * patches both on every edit so finding a line stays a binary search. Each edit shifts the starts
 * after the change, splices in starts for new line feeds, and widens the longest-line figure only
 * over the lines it touched. append_line_starts is the shared scanner for prepend and insert.
 */
#include "text_store.h"

#include <algorithm>
#include <cstring>

namespace {

// Line starts that the line feeds of bytes open, as positions once bytes stand at base.
void append_line_starts(std::vector<std::uint64_t>& starts, std::string_view bytes, std::uint64_t base) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    for (const char* p = begin; p < end;) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (nl == nullptr) {
            break;
        }
        p = static_cast<const char*>(nl) + 1;
        // The start is the byte after the line feed: a line feed at byte 4 of bytes placed at base
        // 10 records 15.
        starts.push_back(base + static_cast<std::uint64_t>(p - begin));
    }
}

}  // namespace

text_store::text_store() : starts_{0} {}

std::uint64_t text_store::line_end(std::uint64_t line) const {
    // The last line has no line feed after it, so it runs to the buffer's end; any other line ends
    // one byte before the next start.
    return line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
}

std::string_view text_store::line(std::uint64_t line) const {
    const std::uint64_t start = starts_[line];
    return std::string_view(text_).substr(start, line_end(line) - start);
}

std::uint64_t text_store::line_of(std::uint64_t pos) const {
    // upper_bound finds the first start past pos, so a pos equal to a line start belongs to that
    // line; starts_[0] == 0 keeps the result from going below zero.
    return static_cast<std::uint64_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
}

void text_store::note_line_lengths(std::uint64_t first_line, std::uint64_t last_line) {
    for (std::uint64_t l = first_line; l <= last_line && l < starts_.size(); ++l) {
        longest_ = std::max(longest_, line_end(l) - starts_[l]);
    }
}

void text_store::prepend(std::string text) {
    if (text.empty()) {
        return;
    }
    std::vector<std::uint64_t> starts;
    starts.reserve(starts_.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    starts.push_back(0);
    append_line_starts(starts, text, 0);
    const std::uint64_t new_lines = starts.size();
    const std::uint64_t shift = text.size();
    // Old start 0 is left out: that line now continues the new text's last line, or, when the text
    // ends in a line feed, its start was already pushed as text.size().
    for (std::size_t i = 1; i < starts_.size(); ++i) {
        starts.push_back(starts_[i] + shift);
    }
    if (text_.empty()) {
        text_ = std::move(text);
    } else {
        text.append(text_);
        text_ = std::move(text);
    }
    starts_ = std::move(starts);
    // Line new_lines - 1 is the join of the new text's last line and the old first line, so the
    // range includes it.
    note_line_lengths(0, new_lines);
}

void text_store::insert(std::uint64_t pos, std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    const std::uint64_t line = line_of(pos);
    std::vector<std::uint64_t> opened;
    append_line_starts(opened, bytes, pos);
    text_.insert(static_cast<std::size_t>(pos), bytes);
    // The line holding pos keeps its start; only later lines move.
    for (std::size_t i = line + 1; i < starts_.size(); ++i) {
        starts_[i] += bytes.size();
    }
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(line + 1), opened.begin(), opened.end());
    note_line_lengths(line, line + opened.size());
}

void text_store::erase(std::uint64_t from, std::uint64_t to) {
    to = std::min<std::uint64_t>(to, text_.size());
    if (from >= to) {
        return;
    }
    const std::uint64_t removed = to - from;
    const auto first_gone = std::upper_bound(starts_.begin(), starts_.end(), from);
    // Starts in (from, to] disappear, since their line feeds lie inside the erased range: erasing
    // [3, 7) with starts {0, 5, 9} drops 5 and moves 9 to 5.
    const auto first_kept = std::upper_bound(first_gone, starts_.end(), to);
    for (auto it = first_kept; it != starts_.end(); ++it) {
        *it -= removed;
    }
    const std::uint64_t line = static_cast<std::uint64_t>(first_gone - starts_.begin()) - 1;
    starts_.erase(first_gone, first_kept);
    text_.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(removed));
    // Only the line the erase joined can have grown.
    note_line_lengths(line, line);
}
