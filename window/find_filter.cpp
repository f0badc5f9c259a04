#include "find_filter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

#include "signatures.h"

using vesmar::resource_record;

namespace {

// A sort by type lists the tags in the signature table's order.
std::uint8_t type_rank(std::string_view ext) { return static_cast<std::uint8_t>(vesmar::signature_index_of(ext)); }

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

// The filter made ready to ask of one find after another.
struct prepared_filter {
    find_filter::showing show;
    bool any_type;
    std::uint8_t type;
    offset_query q;

    explicit prepared_filter(const find_filter& filter)
        : show(filter.show),
          any_type(filter.ext.empty()),
          type(type_rank(filter.ext)),
          q(parse_offset_text(filter.offset_text)) {}

    bool passes(const find_key& find) const {
        if ((show == find_filter::showing::whole && !find.whole) ||
            (show == find_filter::showing::no_chance && find.chance) || (!any_type && find.type != type)) {
            return false;
        }
        return offset_holds_text(find.offset);
    }

    bool offset_holds_text(std::uint64_t offset) const {
        return q.digits.empty() || (q.decimal && written_with(offset, 10, q.digits)) ||
               (q.hex && written_with(offset, 16, q.digits));
    }
};

struct sort_item {
    std::uint64_t key;
    std::uint32_t row;
};

// The sorts' working memory, kept from one filter to the next: memory the system hands out anew
// costs more to touch than sorting a million rows in it.
struct sort_scratch {
    std::vector<std::uint64_t> keys;
    std::vector<sort_item> items;
    std::vector<sort_item> other;
    std::vector<std::size_t> starts;
};

sort_scratch& scratch() {
    thread_local sort_scratch kept;
    return kept;
}

// A stable sort of rows by one 64-bit key per row, 16 bits at a time from the lowest; digits that
// are alike in every key (the high bits of offsets and sizes) cost nothing.
void radix_sort(std::vector<std::uint32_t>& rows, const std::vector<std::uint64_t>& key_of_row) {
    std::vector<sort_item>& items = scratch().items;
    std::vector<sort_item>& other = scratch().other;
    items.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        items[i] = {key_of_row[i], rows[i]};
    }
    other.resize(items.size());
    std::vector<std::size_t>& starts = scratch().starts;
    starts.resize(std::size_t{1} << 16 | 1);
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(starts.begin(), starts.end(), 0);
        for (const sort_item& it : items) {
            ++starts[((it.key >> shift) & 0xFFFF) + 1];
        }
        if (std::find(starts.begin() + 1, starts.end(), items.size()) != starts.end()) {
            continue;  // every key has the same digit here
        }
        for (std::size_t b = 1; b < starts.size(); ++b) {
            starts[b] += starts[b - 1];
        }
        for (const sort_item& it : items) {
            other[starts[(it.key >> shift) & 0xFFFF]++] = it;
        }
        items.swap(other);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = items[i].row;
    }
}

// A stable sort of rows by key. A scan finds each type in a pass of its own, in order of offset,
// so by offset the rows are a few sorted runs, merged in linear passes; any other order is sorted
// by digits.
void sort_by(std::vector<std::uint32_t>& rows, const std::vector<std::uint64_t>& key_of_row) {
    std::vector<std::size_t> run_starts{0};
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (key_of_row[i] < key_of_row[i - 1]) {
            run_starts.push_back(i);
        }
    }
    constexpr std::size_t most_runs_merged = 16;
    if (run_starts.size() > most_runs_merged) {
        radix_sort(rows, key_of_row);
        return;
    }
    std::vector<sort_item>& items = scratch().items;
    items.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        items[i] = {key_of_row[i], rows[i]};
    }
    const auto by_key = [](const sort_item& a, const sort_item& b) { return a.key < b.key; };
    run_starts.push_back(rows.size());
    // Neighbouring runs merged pairwise until one is left; std::merge takes the earlier run's rows
    // first among equal keys, so the sort is stable, as rows arrive in order.
    std::vector<sort_item>& other = scratch().other;
    other.resize(items.size());
    while (run_starts.size() > 2) {
        std::vector<std::size_t> merged{0};
        for (std::size_t r = 0; r + 1 < run_starts.size(); r += 2) {
            const auto at = [&](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(run_starts[i]); };
            const std::size_t end = std::min(r + 2, run_starts.size() - 1);
            std::merge(at(r), at(r + 1), at(r + 1), at(end), other.begin() + static_cast<std::ptrdiff_t>(run_starts[r]),
                       by_key);
            merged.push_back(run_starts[end]);
        }
        items.swap(other);
        run_starts = std::move(merged);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = items[i].row;
    }
}

// Sorts rows by first, then second key, keeping the order found where both are alike.
void sort_rows(std::vector<std::uint32_t>& rows, std::span<const find_key> finds, find_filter::order sort) {
    std::vector<std::uint64_t>& keys = scratch().keys;
    keys.resize(rows.size());
    const auto sort_by_key = [&](auto key) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            keys[i] = key(finds[rows[i]]);
        }
        sort_by(rows, keys);
    };
    const auto offset = [](const find_key& f) { return f.offset; };
    switch (sort) {
    case find_filter::order::found:
        return;
    case find_filter::order::offset:
        sort_by_key(offset);
        return;
    case find_filter::order::size:
        sort_by_key(offset);
        sort_by_key([](const find_key& f) { return f.size; });
        return;
    case find_filter::order::type:
        sort_by_key(offset);
        sort_by_key([](const find_key& f) { return std::uint64_t{f.type}; });
        return;
    }
}

}  // namespace

find_key key_of(const resource_record& record) {
    return {record.nested() ? record.inner_offset : record.offset, record.size, type_rank(record.ext),
            record.status == vesmar::status_valid && !record.chance, record.chance};
}

find_filter filter_for_streams(const find_filter& filter, const vesmar::stream_path& streams) {
    if (filter.offset_text.empty() || streams.empty()) {
        return filter;
    }
    const prepared_filter prepared(filter);
    const bool in_a_stream_offset = std::any_of(streams.begin(), streams.end(), [&](const vesmar::stream_step& step) {
        return prepared.offset_holds_text(step.offset);
    });
    if (!in_a_stream_offset) {
        return filter;
    }
    find_filter unbounded = filter;
    unbounded.offset_text.clear();
    return unbounded;
}

bool passes(const find_filter& filter, const resource_record& record) {
    return prepared_filter(filter_for_streams(filter, record.streams)).passes(key_of(record));
}

std::vector<std::uint32_t> filtered_rows(const find_filter& filter, std::span<const find_key> finds,
                                         std::size_t first) {
    const prepared_filter prepared(filter);
    std::vector<std::uint32_t> rows;
    for (std::size_t i = first; i < finds.size(); ++i) {
        if (prepared.passes(finds[i])) {
            rows.push_back(static_cast<std::uint32_t>(i));
        }
    }
    sort_rows(rows, finds, filter.sort);
    return rows;
}
