#include "find_filter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

using vesmar::resource_record;

namespace {

// The offset text as it is matched: lower case, without its "0x", and which bases it may be read in.
struct offset_query {
    std::string digits;
    bool decimal = true;
    bool hex = true;
};

offset_query parse_offset_text(std::string_view text) {
    offset_query q;
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        q.decimal = false;
    }
    for (const char c : text) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower >= 'a' && lower <= 'f') {
            q.decimal = false;
        } else if (lower < '0' || lower > '9') {
            q.decimal = q.hex = false;  // nothing an offset is written with: no find holds it
        }
        q.digits += lower;
    }
    return q;
}

bool written_with(std::uint64_t offset, int base, std::string_view digits) {
    std::array<char, 24> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), offset, base).ptr;
    return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data())).find(digits) !=
           std::string_view::npos;
}

bool offset_matches(const offset_query& q, std::uint64_t offset) {
    return q.digits.empty() || (q.decimal && written_with(offset, 10, q.digits)) ||
           (q.hex && written_with(offset, 16, q.digits));
}

bool shown_by(find_filter::showing show, const resource_record& record) {
    switch (show) {
    case find_filter::showing::all:
        return true;
    case find_filter::showing::whole:
        return record.status == vesmar::status_valid && !record.chance;
    case find_filter::showing::no_chance:
        return !record.chance;
    }
    return true;
}

bool passes_with(const find_filter& filter, const offset_query& q, const resource_record& record) {
    return shown_by(filter.show, record) && (filter.ext.empty() || record.ext == filter.ext) &&
           offset_matches(q, record.offset);
}

// The key a find sorts by: first, then second, then the order it was found in.
struct sort_key {
    std::uint64_t first;
    std::uint64_t second;
    std::uint32_t position;
    auto operator<=>(const sort_key&) const = default;
};

// The tags in the order a sort by type lists them: pictures, then sounds, as the signatures are.
std::uint64_t type_rank(const std::string& ext) {
    static constexpr std::array<std::string_view, 6> tags{"png", "jpg", "gif", "bmp", "mp3", "wav"};
    const auto at = std::find(tags.begin(), tags.end(), ext);
    return static_cast<std::uint64_t>(at - tags.begin());
}

sort_key key_of(find_filter::order sort, const resource_record& record, std::uint32_t position) {
    switch (sort) {
    case find_filter::order::found:
        break;
    case find_filter::order::offset:
        return {record.offset, 0, position};
    case find_filter::order::size:
        return {record.size, record.offset, position};
    case find_filter::order::type:
        return {type_rank(record.ext), record.offset, position};
    }
    return {position, 0, position};
}

}  // namespace

bool passes(const find_filter& filter, const resource_record& record) {
    return passes_with(filter, parse_offset_text(filter.offset_text), record);
}

std::vector<std::uint32_t> filtered_rows(const find_filter& filter, const std::deque<resource_record>& records,
                                         std::size_t first) {
    const offset_query q = parse_offset_text(filter.offset_text);
    std::vector<std::uint32_t> rows;
    for (std::size_t i = first; i < records.size(); ++i) {
        if (passes_with(filter, q, records[i])) {
            rows.push_back(static_cast<std::uint32_t>(i));
        }
    }
    if (keeps_arrival_order(filter)) {
        return rows;
    }
    std::vector<sort_key> keys;
    keys.reserve(rows.size());
    for (const std::uint32_t i : rows) {
        keys.push_back(key_of(filter.sort, records[i], i));
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        rows[i] = keys[i].position;
    }
    return rows;
}
