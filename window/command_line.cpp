/*
 * Parses the window's command line into one of three outcomes: open the window with an optional
 * image, print help or version, or reject. A first pass looks for --help, -h or --version before
 * any "--", so they win even beside a wrong option. A second pass takes the image and skips Qt's
 * options, which QApplication reads from the same argv. answer_window_command_line prints, and
 * returns an exit status, only for the two outcomes that are not the window.
 */
#include "command_line.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <string_view>

namespace {

constexpr const char* usage = R"(Usage: vesmar [OPTION]... [IMAGE]

Opens the Vesmar window, which speaks Hebrew. It finds embedded PNG, JPEG, GIF, BMP, WebP,
GdkPixdata, AVIF and HEIC pictures and MP3, WAV, Ogg and FLAC sounds in a binary image by their
magic bytes, and TGA pictures, which have none, by their names inside archives; writes each find
into Full_Extraction beside the image, lists the finds and shows the image's readable text; a find
can be opened, previewed, or replaced to save a patched copy of the image. An IMAGE named here is
loaded and scanned at start. The window needs a graphical session (X11 or Wayland); without one,
use vesmar-scan.

Options:
  --version     show the version
  --help        show this text
  --            end the options: what follows is the IMAGE, even when it starts with "-"
Qt's own options (such as -platform NAME, -style NAME or -reverse) are passed on to Qt.

Exit status:
  0  the window was closed, or --help or --version answered
  1  no graphical session, or standard output could not be written
  2  wrong command line
)";

// The exit statuses the usage text lists.
enum exit_status { answered = 0, not_written = 1, wrong_command_line = 2 };

// Qt's options that QApplication takes from the command line, with one dash or two.
constexpr std::array<std::string_view, 15> qt_options_with_value{
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "style", "stylesheet", "display", "geometry", "name", "title", "icon"};
constexpr std::array<std::string_view, 5> qt_options_alone{"reverse", "widgetcount", "nograb", "dograb", "sync"};

// A lone "-" is not an option and is taken as the image name.
bool is_option(std::string_view arg) { return arg.size() > 1 && arg.starts_with('-'); }

// The option's name without its dashes and without a value given as "=value".
std::string_view option_name(std::string_view arg) {
    // "--style=fusion" gives "style" and "-platform" gives "platform"; one dash and two are
    // treated the same.
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    return arg.substr(0, arg.find('='));
}

bool named_in(std::string_view name, const auto& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string in_quotes(std::string_view text) {
    std::string quoted = "'";
    quoted += text;
    return quoted + "'";
}

}  // namespace

const char* window_usage() { return usage; }

parsed_window_command_line parse_window_command_line(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") {
            break;
        }
        if (arg == "--help" || arg == "-h") {
            return window_request::help;
        }
        if (arg == "--version") {
            return window_request::version;
        }
    }

    window_command command;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        if (options_ended || !is_option(arg)) {
            if (command.image) {
                return wrong_window_command_line{"one IMAGE at most; " + in_quotes(arg) + " is a second"};
            }
            command.image = arg;
            continue;
        }
        const std::string_view name = option_name(arg);
        // An attached value came inside the argument as "=value", so no following argument is
        // taken.
        const bool attached = arg.find('=') != std::string::npos;
        if (named_in(name, qt_options_with_value)) {
            if (!attached) {
                // A Qt option that needs a value but comes last, with no value, is rejected here
                // rather than passed to Qt.
                if (i + 1 == args.size()) {
                    return wrong_window_command_line{"option " + in_quotes(arg) + " needs a value"};
                }
                // The next argument is the value, even when it starts with "-" or is "--", so it
                // is never read as an image or an option.
                ++i;  // Qt's, as the option is
            }
            continue;
        }
        // A flag Qt takes alone is wrong with "=value": "-reverse=1" falls through as unknown.
        if (named_in(name, qt_options_alone) && !attached) {
            continue;
        }
        return wrong_window_command_line{"unknown option " + in_quotes(arg)};
    }
    return command;
}

std::optional<int> answer_window_command_line(int argc, char* argv[]) {
    // argv[0], the program name, is left out.
    const parsed_window_command_line parsed = parse_window_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (std::holds_alternative<window_command>(parsed)) {
        return std::nullopt;
    }
    if (const auto* request = std::get_if<window_request>(&parsed)) {
        // The version text is the literal joined with the VESMAR_VERSION macro at compile time.
        std::fputs(*request == window_request::help ? usage : "vesmar " VESMAR_VERSION "\n", stdout);
        // A failed flush, such as on a closed or full output, turns the answer into status 1.
        return std::fflush(stdout) == 0 ? answered : not_written;
    }
    std::cerr << "vesmar: " << std::get<wrong_window_command_line>(parsed).reason
              << "\nTry 'vesmar --help' for the usage.\n";
    return wrong_command_line;
}
