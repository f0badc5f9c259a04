#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "text_pattern.h"
#include "text_store.h"

struct search_hit {
    std::uint64_t pos = 0;
    std::uint64_t length = 0;
};

// Every match of pattern in the text the pieces make, in order, none across a line feed (runs
// are lines). Works on pieces, which share their bytes with the store and never change, so it can
// run on any thread while the user goes on; returns early, with what it found so far, once
// cancelled turns true.
std::vector<search_hit> find_all(const text_pieces& pieces, const text_pattern& pattern,
                                 const std::atomic<bool>& cancelled);
