#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text of the strings tab: one contiguous UTF-8 buffer and the start of every line, so a view
// can reach any line at once however large the text. About 1 byte per text byte plus 8 per line.
class text_store {
public:
    text_store();

    // Puts text in front of everything; takes the buffer over when the store is empty.
    void prepend(std::string text);
    void insert(std::uint64_t pos, std::string_view bytes);
    void erase(std::uint64_t from, std::uint64_t to);

    std::string_view text() const { return text_; }
    std::uint64_t size() const { return text_.size(); }
    std::uint64_t line_count() const { return starts_.size(); }
    std::uint64_t line_start(std::uint64_t line) const { return starts_[line]; }
    // Where the line's text ends, before its line feed.
    std::uint64_t line_end(std::uint64_t line) const;
    std::string_view line(std::uint64_t line) const;
    std::uint64_t line_of(std::uint64_t pos) const;
    // At least as long as the longest line, in bytes (edits that shorten lines leave it as it was).
    std::uint64_t longest_line() const { return longest_; }

private:
    void note_line_lengths(std::uint64_t first_line, std::uint64_t last_line);

    std::string text_;
    std::vector<std::uint64_t> starts_;  // starts_[0] == 0; one more line after every line feed
    std::uint64_t longest_ = 0;
};
