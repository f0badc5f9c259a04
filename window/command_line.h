#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

// What vesmar's command line asks for, read before any window or display is needed, as
// command-line programs do.

// A text to print instead of opening the window.
enum class window_request { help, version };

// The window, with the image to load at start if one is named.
struct window_command {
    std::optional<std::string> image;
};

// A command line that cannot be run, and the one line that says why.
struct wrong_window_command_line {
    std::string reason;
};

using parsed_window_command_line = std::variant<window_command, window_request, wrong_window_command_line>;

// Reads vesmar's arguments (without the program name): --help and --version win over anything
// else; "--" ends the options; Qt's own options (-platform NAME, -style NAME, -reverse, ...) pass
// untouched, for Qt to take; any other argument starting with "-" is wrong, and so is a second image.
parsed_window_command_line parse_window_command_line(const std::vector<std::string>& args);

// The text --help prints.
const char* window_usage();

// Answers --help and --version on standard output and a wrong command line on standard error, and
// gives the exit status; nothing when the window is to open.
std::optional<int> answer_window_command_line(int argc, char* argv[]);
