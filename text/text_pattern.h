#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

// What the user searches for: a literal or a regular expression (RE2 syntax, linear time, so no
// pattern can hang a search), with or without matching case. A match never holds a line feed.
// The one place that knows the regular expression library.
class text_pattern {
public:
    text_pattern(std::string_view pattern, bool regex, bool match_case);
    ~text_pattern();
    text_pattern(const text_pattern&) = delete;
    text_pattern& operator=(const text_pattern&) = delete;

    // Why the pattern was refused, or empty when it can be searched for.
    const std::string& error() const { return error_; }
    // The first match that is not empty and starts at or after from, in text whose first byte
    // starts a line and whose last byte ends one; false when there is none.
    bool find(std::string_view text, std::size_t from, std::size_t& begin, std::size_t& end) const;

private:
    std::string literal_;  // a literal that matches case is found without the library
    bool plain_ = false;
    std::unique_ptr<re2::RE2> re_;
    std::string error_;
};
