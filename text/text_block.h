#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text_spill.h"

// One stretch of text that never changes once built (a scan's text, a paste), or that only grows
// at its end (what the user types), with the place of every line feed in it. Built off the UI
// thread for a scan's text, so the window only links it in. Its bytes, line feeds and origins are
// each either the block's own (typed text grows in them, within room reserved up front, so its
// bytes never move) or a sealed spill, which may be a map of a file far larger than memory.
struct text_block {
    std::string_view bytes() const { return sealed_bytes ? to_string_view(sealed_bytes.view()) : std::string_view(own_bytes); }
    // Where the bytes start; reads nothing that typing changes, so another thread may call it.
    const char* data() const { return sealed_bytes ? sealed_bytes.view().data() : own_bytes.data(); }
    // How many line feeds the bytes hold, where the i-th is, and how many come before pos.
    std::uint64_t newline_count() const { return sealed_bytes ? sealed_newline_count : own_newlines.size(); }
    std::uint64_t newline(std::uint64_t i) const;
    std::uint64_t newlines_before(std::uint64_t pos) const;
    // Image offset of each line's first byte: origins[0] for the line at 0, origins[i] for the
    // line after newlines[i - 1]; ascending; empty when the text did not come from an image.
    std::span<const std::uint64_t> origins() const { return sealed_origins ? sealed_origins.view() : own_origins; }

    std::uint64_t longest_line = 0;
    std::uint64_t largest_origin = 0;
    bool ascii = true;

    std::string own_bytes;
    std::vector<std::uint64_t> own_newlines;  // every line feed's position
    std::vector<std::uint64_t> own_origins;
    vesmar::sealed_text sealed_bytes;
    // A sealed text notes only some of its line feeds, as pairs of number and position: the first,
    // every newline_mark_every-th after the one noted last, and any that lies newline_mark_reach
    // bytes or more past it. The rest are found by reading less than newline_mark_reach bytes on
    // from the note before them, so the index of a text of short lines costs a fraction of a byte a
    // line instead of eight.
    vesmar::sealed_offsets sealed_newline_marks;
    std::uint64_t sealed_newline_count = 0;
    vesmar::sealed_offsets sealed_origins;

private:
    static std::string_view to_string_view(std::span<const char> s) { return {s.data(), s.size()}; }
};

// A block indexed in full: its line feeds, its longest line and whether it is ASCII throughout.
std::shared_ptr<const text_block> make_text_block(std::string bytes, std::vector<std::uint64_t> origins = {});
// The same over sealed text and its line origins (ascending, as a scan's are), which it only
// shares; its line feeds are noted sparsely, in a spill of their own, so a text larger than memory
// costs little more than its page cache. Reads the whole text: build it off the UI thread.
std::shared_ptr<const text_block> make_text_block(vesmar::sealed_text bytes, vesmar::sealed_offsets origins = {},
                                                  std::uint64_t index_memory_limit = vesmar::default_spill_memory);

// Whether bytes hold nothing but ASCII, so that every byte is a character.
bool all_ascii(std::string_view bytes);
