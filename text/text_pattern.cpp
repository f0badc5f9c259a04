/*
 * Compiles the user's search into a form find can run. A case-sensitive literal is kept as it is
 * and found with memmem; anything else goes through RE2. A pattern that is refused leaves its
 * reason in error_ and is never matched.
 */
#include "text_pattern.h"

#include <cstring>

#include <re2/re2.h>

text_pattern::text_pattern(std::string_view pattern, bool regex, bool match_case) {
    if (pattern.empty()) {
        error_ = "empty pattern";
        return;
    }
    if (!regex && match_case) {
        literal_ = pattern;
        plain_ = true;
        return;
    }
    RE2::Options options;
    options.set_literal(!regex);
    options.set_case_sensitive(match_case);
    // With never_nl no match crosses a line feed, as the class promises.
    options.set_never_nl(true);
    options.set_log_errors(false);
    options.set_max_mem(64 << 20);
    // Multi-line, so that ^ and $ stand for the ends of each line.
    const std::string source = regex ? "(?m)" + std::string(pattern) : std::string(pattern);
    re_ = std::make_unique<RE2>(source, options);
    if (!re_->ok()) {
        // The reason as the user's own pattern gives it, without the prefix added here.
        error_ = RE2(std::string(pattern), options).error();
        if (error_.empty()) {
            error_ = re_->error();
        }
        re_.reset();
    }
}

text_pattern::~text_pattern() = default;

bool text_pattern::find(std::string_view text, std::size_t from, std::size_t& begin, std::size_t& end) const {
    if (plain_) {
        // A literal holding a line feed can never match, since matches stay within lines.
        if (literal_.find('\n') != std::string::npos || from > text.size()) {
            return false;
        }
        const void* hit = memmem(text.data() + from, text.size() - from, literal_.data(), literal_.size());
        if (hit == nullptr) {
            return false;
        }
        begin = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        end = begin + literal_.size();
        return true;
    }
    if (!re_) {
        return false;
    }
    const re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece match;
    while (from <= text.size()) {
        if (!re_->Match(whole, from, text.size(), RE2::UNANCHORED, &match, 1)) {
            return false;
        }
        begin = static_cast<std::size_t>(match.data() - text.data());
        end = begin + match.size();
        if (end > begin) {
            return true;
        }
        // For "x*" over "ab", the matches at 0, 1 and 2 are all empty, so from runs on to 3 and
        // find returns false.
        from = begin + 1;  // an empty match marks nothing; look on from the next byte
    }
    return false;
}
