#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "resource_record.h"

// Which finds the lists show and in which order: plain C++, so that tests and the benchmark run
// the very filter the window does.
struct find_filter {
    enum class showing {
        all,
        whole,       // finds stored whole: pictures that decoded, and every sound
        no_chance,   // finds whose header a real file of their type could have
    };
    enum class order { found, offset, size, type };

    showing show = showing::all;
    std::string ext = {};     // a signature's tag; empty for every type
    std::string offset_text = {};  // digits the offset holds, decimal or hex ("0x1f" hex only)
    order sort = order::found;

    bool operator==(const find_filter&) const = default;
};

// What the filter reads of a find, kept apart from its record: a million of them are 24 MB to
// walk, where the records are ten times that.
struct find_key {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint8_t type = 0;  // its tag's place among the signatures' tags, pictures first
    bool whole = false;     // stored whole and no chance find
    bool chance = false;
};

// A find inside streams is keyed, and sorted, by its offset in the innermost stream's content.
find_key key_of(const vesmar::resource_record& record);

// The filter as it applies to the finds inside streams: when the offset text is written in an
// offset the streams' heading shows, every find under it holds that offset text.
find_filter filter_for_streams(const find_filter& filter, const vesmar::stream_path& streams);

// Whether record passes the filter's showing, type and offset text (for a find inside streams, its
// offset there or one of its streams').
bool passes(const find_filter& filter, const vesmar::resource_record& record);

// The positions in finds, from first on, of the finds that pass, in the filter's order; finds that
// sort alike keep the order they were found in.
std::vector<std::uint32_t> filtered_rows(const find_filter& filter, std::span<const find_key> finds,
                                         std::size_t first = 0);

// Whether the filter's order keeps the finds in the order they arrive, so new ones go at the end.
inline bool keeps_arrival_order(const find_filter& filter) { return filter.sort == find_filter::order::found; }
