// vesmar's command line, read before any window opens: the usage, the version, an image to load,
// Qt's own options, and what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

// Checks parse_window_command_line against a table of cases, each an argument list paired with the
// outcome expected. outcome_of turns the parsed variant into one string so every case compares the
// same way. SCOPED_TRACE labels each comparison with its joined arguments, so a failure names its
// case.
struct command_line_case {
    std::vector<std::string> args;
    std::string outcome;  // "help", "version", "image:NAME", "window" or "wrong:REASON"
};

// Maps each alternative of the variant to a string. Any request other than help prints as version,
// a wrong line carries its reason, and a window command prints its image or just window.
std::string outcome_of(const parsed_window_command_line& parsed) {
    if (const auto* request = std::get_if<window_request>(&parsed)) {
        return *request == window_request::help ? "help" : "version";
    }
    if (const auto* wrong = std::get_if<wrong_window_command_line>(&parsed)) {
        return "wrong:" + wrong->reason;
    }
    const auto& command = std::get<window_command>(parsed);
    return command.image ? "image:" + *command.image : "window";
}

TEST(window_command_line, reads_what_is_asked) {
    // The cases fix precedence. Help or version wins over an unknown option anywhere on the line.
    // After -- every word is an image, even --help. A lone - is an image. Qt options such as
    // -platform and -style consume the word after them, so offscreen or fusion is never read as
    // the image.
    const command_line_case cases[] = {
        {{}, "window"},
        {{"firmware.bin"}, "image:firmware.bin"},
        {{"--help"}, "help"},
        {{"-h"}, "help"},
        {{"--version"}, "version"},
        {{"firmware.bin", "--frobnicate", "--version"}, "version"},
        {{"--frobnicate", "--help"}, "help"},
        {{"--frobnicate"}, "wrong:unknown option '--frobnicate'"},
        {{"-x", "firmware.bin"}, "wrong:unknown option '-x'"},
        {{"--reverse=1"}, "wrong:unknown option '--reverse=1'"},
        {{"a.bin", "b.bin"}, "wrong:one IMAGE at most; 'b.bin' is a second"},
        {{"--", "--help"}, "image:--help"},
        {{"--", "-x.bin"}, "image:-x.bin"},
        {{"-"}, "image:-"},
        {{"-platform", "offscreen", "firmware.bin"}, "image:firmware.bin"},
        {{"--style", "fusion", "-reverse", "firmware.bin"}, "image:firmware.bin"},
        {{"-style=fusion", "firmware.bin"}, "image:firmware.bin"},
        {{"firmware.bin", "-style"}, "wrong:option '-style' needs a value"},
    };
    for (const command_line_case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) {
            line += arg + ' ';
        }
        // For instance, the arguments firmware.bin --frobnicate --version become the trace text
        // firmware.bin --frobnicate --version with a trailing space.
        SCOPED_TRACE(line);
        EXPECT_EQ(outcome_of(parse_window_command_line(c.args)), c.outcome);
    }
}

}  // namespace
