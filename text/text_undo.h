#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "text_store.h"

// The user's edits, each kept as the pieces it took out and the pieces it put in: a step costs a
// few piece records however much text it moved, since the bytes stay in their blocks.
class text_undo {
public:
    // One edit at a text position.
    struct edit {
        std::uint64_t at = 0;
        text_pieces removed;
        text_pieces inserted;
        bool typed = false;  // typed characters that follow one another make one step
    };

    void record(edit e);
    // Undoes the last step; returns the range the restored text now covers.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> undo(text_store& store);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> redo(text_store& store);
    bool can_undo() const { return !done_.empty(); }
    bool can_redo() const { return !undone_.empty(); }
    // Text put in front of everything moves every recorded edit back by its length.
    void shift(std::uint64_t added);

    static constexpr std::size_t max_steps = 1000;

private:
    std::deque<edit> done_;
    std::vector<edit> undone_;
};
