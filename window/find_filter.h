#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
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
    std::string ext;          // a signature's tag; empty for every type
    std::string offset_text;  // digits the offset holds, decimal or hex ("0x1f" hex only)
    order sort = order::found;

    bool operator==(const find_filter&) const = default;
};

// Whether record passes the filter's showing, type and offset text.
bool passes(const find_filter& filter, const vesmar::resource_record& record);

// The positions in records, from first on, of the finds that pass, in the filter's order; finds
// that sort alike keep the order they were found in.
std::vector<std::uint32_t> filtered_rows(const find_filter& filter, const std::deque<vesmar::resource_record>& records,
                                         std::size_t first = 0);

// Whether the filter's order keeps the finds in the order they arrive, so new ones go at the end.
inline bool keeps_arrival_order(const find_filter& filter) { return filter.sort == find_filter::order::found; }
