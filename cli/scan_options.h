#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "harvest.h"

namespace vesmar {

// What one call of vesmar-scan was asked to do.
struct scan_command {
    std::vector<std::filesystem::path> images;
    std::optional<std::filesystem::path> text_file;
    std::filesystem::path out_dir;  // empty: Full_Extraction beside each image
    bool extract = true;
    bool json = false;
    unsigned jobs = 1;  // images scanned side by side
    std::optional<double> decoding_budget_seconds;  // per image; none: the scanner's default for its length
    text_rule harvest_rule = text_rule::words;  // which runs of bytes make the --text
    bool skip_chance = false;  // chance finds are listed but get no file
    bool fixed_ends = false;  // slot ends by the fixed rules alone, as scans placed them before structural ends
    bool open_streams = true;  // false: compressed streams are not looked into
    // --raw OFFSET:FRAME: pixels without a header framed at an offset of the one image, the frame
    // as the user wrote it ("320x240 rgb565le"); vesmar-scan reads it.
    struct framed_pixels {
        std::uint64_t offset = 0;
        std::string frame;
        bool operator==(const framed_pixels&) const = default;
    };
    std::vector<framed_pixels> raw;
};

// The image name that stands for standard input, and the text file name for standard output.
inline constexpr const char* standard_input_name = "-";
inline constexpr const char* standard_output_name = "-";

// What to do when the finds have no folder to go to, said after the reason.
inline constexpr const char* no_folder_hint = "use --no-extract, or --out DIR for the finds";

// The command line asked for a text rather than a scan.
enum class scan_request { help, version };

// A command line that cannot be run, and the one line that says why.
struct command_line_error {
    std::string reason;
};

using parsed_command_line = std::variant<scan_command, scan_request, command_line_error>;

// Reads vesmar-scan's arguments (without the program name). Options and images may come in any
// order; "--" ends the options, so an image named "--x" can still be scanned.
parsed_command_line parse_scan_command_line(const std::vector<std::string>& args);

// The usage text that --help prints.
const char* scan_usage();

}  // namespace vesmar
