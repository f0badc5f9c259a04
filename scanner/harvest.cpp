#include "harvest.h"

#include <array>

namespace vesmar {

namespace {

constexpr std::array<bool, 256> text_byte_table = [] {
    std::array<bool, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = is_text_byte(static_cast<std::uint8_t>(b));
    }
    return table;
}();

// A run passes when its trimmed form is longer than three characters.
bool passes_trim_test(const std::uint8_t* begin, const std::uint8_t* end) {
    while (begin < end && is_text_whitespace(*begin)) {
        ++begin;
    }
    while (end > begin && is_text_whitespace(end[-1])) {
        --end;
    }
    return end - begin > 3;
}

}  // namespace

std::string harvest_text(bytes_view data) {
    std::string text;
    const std::uint8_t* p = data.data();
    const std::uint8_t* const end = p + data.size();
    while (p < end) {
        while (p < end && !text_byte_table[*p]) {
            ++p;
        }
        const std::uint8_t* run = p;
        while (p < end && text_byte_table[*p]) {
            ++p;
        }
        if (static_cast<std::size_t>(p - run) >= min_run_length && passes_trim_test(run, p)) {
            text.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            text.push_back('\n');
        }
    }
    return text;
}

}  // namespace vesmar
