/*
 * Keeps done and undone edits as piece lists. record pushes an edit onto done and clears undone;
 * undo splices the edit's removed pieces back and moves it to undone; redo splices its inserted
 * pieces back and moves it to done. shift keeps the positions right after a prepend.
 */
#include "text_undo.h"

#include <algorithm>

namespace {

// Appends pieces, joining one that continues the last in the same block.
void append_pieces(text_pieces& to, const text_pieces& more) {
    for (const text_piece& p : more) {
        if (!to.empty() && to.back().block == p.block && to.back().end == p.begin) {
            to.back().end = p.end;
            to.back().newlines_end = p.newlines_end;
            to.back().ascii = to.back().ascii && p.ascii;
        } else {
            to.push_back(p);
        }
    }
}

// Merges only a typed insert that removes nothing and starts where the last typed step's text
// ends: after an edit at 10 that put in 3 bytes, the next must be at 13.
bool continues_typing(const text_undo::edit& before, const text_undo::edit& next) {
    return before.typed && next.typed && next.removed.empty() && before.at + total_size(before.inserted) == next.at;
}

}  // namespace

void text_undo::record(edit e) {
    // A new edit drops the redo list, whose steps assumed the older text.
    undone_.clear();
    if (!done_.empty() && continues_typing(done_.back(), e)) {
        append_pieces(done_.back().inserted, e.inserted);
        return;
    }
    done_.push_back(std::move(e));
    // Over max_steps the oldest step is forgotten.
    if (done_.size() > max_steps) {
        done_.pop_front();
    }
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> text_undo::undo(text_store& store) {
    if (done_.empty()) {
        return std::nullopt;
    }
    edit e = std::move(done_.back());
    done_.pop_back();
    store.splice(e.at, e.at + total_size(e.inserted), e.removed);
    const std::pair<std::uint64_t, std::uint64_t> range{e.at, e.at + total_size(e.removed)};
    undone_.push_back(std::move(e));
    return range;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> text_undo::redo(text_store& store) {
    if (undone_.empty()) {
        return std::nullopt;
    }
    edit e = std::move(undone_.back());
    undone_.pop_back();
    store.splice(e.at, e.at + total_size(e.removed), e.inserted);
    const std::pair<std::uint64_t, std::uint64_t> range{e.at, e.at + total_size(e.inserted)};
    e.typed = false;  // a redone step stands alone
    done_.push_back(std::move(e));
    return range;
}

void text_undo::shift(std::uint64_t added) {
    for (edit& e : done_) {
        e.at += added;
    }
    for (edit& e : undone_) {
        e.at += added;
    }
}
