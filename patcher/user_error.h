#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace vesmar {

// One thing to tell the user, in each language Vesmar speaks: Hebrew in the window, English on the
// command line. Both are written side by side where the thing happens, so they say the same facts;
// neither may be left out.
struct user_text {
    user_text(std::string hebrew_text, std::string english_text)
        : hebrew(std::move(hebrew_text)), english(std::move(english_text)) {}
    std::string hebrew;
    std::string english;
};

// Why something asked of the patcher cannot be done. what() is the Hebrew text, the one the window
// shows; english() is the command line's.
class user_error : public std::runtime_error {
public:
    explicit user_error(user_text text) : std::runtime_error(text.hebrew), english_(std::move(text.english)) {}
    const std::string& english() const noexcept { return english_; }

private:
    std::string english_;
};

}  // namespace vesmar
