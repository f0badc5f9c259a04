#pragma once

// vesmar-patch's command line: its usage text, and the command line it reads from its arguments.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "raw_pixels.h"

namespace vesmar_patch {

// The text --help shows.
extern const char* const usage;

enum class output_kind { image, bps, ips };

// A command line that cannot be run, and the one line that says why.
struct command_line_error {
    std::string reason;
};

struct command_line {
    bool apply = false;  // apply PATCH (in file) to IMAGE
    output_kind format = output_kind::image;
    std::filesystem::path image;
    std::uint64_t offset = 0;
    std::vector<std::uint64_t> inner;   // after OFFSET (or the member): streams within, then the find
    std::optional<std::string> member;  // --member NAME
    std::optional<vesmar::raw_frame> raw;  // --raw FRAME
    std::filesystem::path file;
    std::filesystem::path out;
    bool fit = false;
    bool keep_aspect = false;
};

// Text between single quotes, as the messages quote what a user gave.
std::string in_quotes(std::string_view text);

// The command line to run, or the one line that says what is wrong with it.
std::variant<command_line, command_line_error> parse(int argc, char* argv[]);

}  // namespace vesmar_patch
