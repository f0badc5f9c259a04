/*
 * Turns vesmar-scan's argument list into a scan_command, a request for help or the version, or a
 * one-line error, and holds the usage text. parse_scan_command_line first looks for --help, -h or
 * --version before any "--". It then walks the arguments once: non-options, and everything after
 * "--", become images, and each option takes its value after its first '=' or from the next
 * argument. The small helpers above check offsets, counts, seconds and rule names. Rules that join
 * several options, such as a single image for --out, --text and --raw, are checked only after
 * every argument has been read.
 */
#include "scan_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vesmar {

using namespace std::string_literals;

namespace {

// Returned by scan_usage; the options it lists are the ones parse_scan_command_line recognises,
// and -h is accepted for --help as well.
constexpr const char* usage = R"(Usage: vesmar-scan [OPTION]... IMAGE...

Scans each IMAGE exactly as the Vesmar window does: finds embedded PNG, JPEG, GIF, BMP, WebP,
GdkPixdata, AVIF and HEIC pictures and MP3, WAV, Ogg and FLAC sounds by their magic bytes, and TGA
pictures, which have none, by their names inside archives; writes each find into Full_Extraction
beside the image (pictures as PNG where they decode, otherwise raw) and harvests the readable text.
The compressed streams in it (zip members, gzip, zlib, xz and LZMA), and the streams inside those
up to 3 deep, are opened and their finds listed after the image's own, each written into a
folder named for its stream, KIND_OFFSET (and a zip member's name below that).
A Windows program's bitmaps, icons and cursors (its resources), an icon or cursor file's images
and a Doom-engine archive's pictures, flats and sounds (its lumps) are read through their
directories and listed the same way, each given the header it lacks (a BMP, a WAV): their KIND is
pe, ico or wad, the member a resource's TYPE/NAME/LANGUAGE, an image's NUMBER/WxH or a lump's name,
and OFFSET where the member's bytes lie.
An IMAGE may be a pipe or a device, read to its end; "-" reads standard input. Such an image has
no folder to extract into: give --out DIR or --no-extract.

Standard output gets one line per find, in numbering order within each image, tab-separated:
  id  type  ext  offset  size  status  path
and nothing else. With two or more images each line starts with the image it came from. Inside a
field, backslash, tab, line feed and carriage return are written as \\, \t, \n and \r, so that
every line is exactly one find whatever the folder names hold. A find inside streams has its
outermost stream's offset as offset and its slot's length inside the innermost as size, and more
fields after the last: its offset inside the innermost stream's content, then one field per
stream, outermost first, KIND:OFFSET (a zip member, resource or lump KIND:OFFSET:NAME, framed
pixels raw:OFFSET:FRAME), each OFFSET in the bytes the stream was found in. A summary (count and seconds) goes to standard error.

Options:
  --json        JSON Lines instead: one object per find with "image", "id", "type", "ext",
                "offset", "offset_hex" ("0x..."), "size", "status", "decoded" (true for a
                picture stored as PNG), "width" and "height" (its pixels), "raw_reason" (why a
                raw picture stayed raw: cut_off, damaged, too_large, not_a_picture,
                over_budget, helper_lost, over_scan_budget) and "path"; one
                {"type":"error",...} object per image that failed; last one
                {"type":"summary",...} object. A find inside streams also has
                "inner_offset", "container" (the innermost stream: "kind", "offset" in
                the bytes it was found in, "length", "member" a zip member's, resource's
                or lump's name or null, "form" how a member's bytes make a file: bitmap,
                icon, cursor, picture, flat, sound, a raw frame, or null)
                and "containers" (every stream, outermost first, alike). Name bytes that
                are not UTF-8 become U+FFFD
  --no-extract  carve only: no folder, no files; no status or path (null in JSON)
  --out DIR     write the finds of the one IMAGE into DIR (made when missing) instead of
                Full_Extraction beside it
  --text FILE   write the harvested text of the one IMAGE to FILE, byte for byte, as a save
                would: a pipe or a device takes the bytes, a link is written through, an
                existing file keeps its mode; FILE may not be IMAGE itself. With "-" (or a
                FILE that is standard output) the text is standard output, and the finds'
                lines are not printed
  --text-rule RULE
                which runs of bytes make the text of --text: "words" (the default, as the
                window's strings tab: letters, digits, whitespace and - . : @ _, four or more
                once trimmed) or "strings" (printable ASCII and tab, four or more: exactly the
                runs of strings -a -n 4, so paths, key=value settings and copyright lines stay
                whole). Only with --text
  --jobs N      scan N images side by side (default 1); their lines interleave, whole. The
                images share one set of decoder helpers, one per processor
  --decode-budget SECONDS
                the processor time each image's pictures may take to decode (default 60 s,
                and 30 s more per GiB of the image); past it the remaining pictures stay raw,
                and the summary says how many
  --fixed-ends  end every slot by the fixed rules alone (first IEND, first FF D9, first ';',
                the BMP size field, 50000 bytes otherwise), as scans did before slots ended
                where each find's own structure ends; for reproducing earlier records
  --skip-chance write no file for a chance find (magic bytes whose header no real file of
                its type has); it is still listed, raw, with an empty path
  --no-streams  look into no compressed stream: only the image's own bytes are carved
                (a program's resources and a game archive's lumps are still read)
  --raw OFFSET:FRAME
                list the pixels without a header at OFFSET (decimal, or hex with 0x) of the
                one IMAGE as a picture, after every other find: FRAME is "WxH FORMAT" with
                FORMAT one of indexed1 indexed2 indexed4 indexed8 rgb565le rgb565be rgb555le
                rgb888 bgr888 rgba8888 bgra8888 grey8, then as needed " stride=BYTES",
                " tiles=planar2_8x8|planar4_8x8" and, for indexed ones,
                " palette=0xOFFSET:rgb888|bgr888|bgra8888|bgr555le"; e.g.
                --raw "0x1000:320x240 rgb565le". May be given more than once
  --version     show the version
  --help        show this text

Exit status:
  0  every image was scanned
  1  an image could not be scanned (the reason is on standard error; the others still were)
     or standard output could not be written
  2  wrong command line, or one refused before scanning (the reason is on standard error)
)";

// OFFSET:FRAME, the offset decimal or hex after "0x"; the frame is read by vesmar-scan.
std::optional<scan_command::framed_pixels> framed_pixels_from(std::string_view value) {
    // The first colon ends the offset, so a FRAME that itself holds colons, as in
    // palette=0xOFFSET:rgb888, stays whole; a missing colon or an empty FRAME is refused, so "12:"
    // gives nothing.
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos || colon + 1 == value.size()) {
        return std::nullopt;
    }
    std::string_view digits = value.substr(0, colon);
    int base = 10;
    // Only the prefix selects hex: "1000" is decimal 1000 while "0x1000" is 4096.
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint64_t offset = 0;
    const auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), offset, base);
    // An empty offset (":FRAME" or "0x:FRAME"), a digit outside the base, trailing text or a value
    // past 64 bits is refused; "0x1000:320x240 rgb565le" gives offset 4096 and frame "320x240
    // rgb565le".
    if (digits.empty() || fault != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return scan_command::framed_pixels{offset, std::string(value.substr(colon + 1))};
}

// A lone "-" is not an option, so it reaches the image list, where it stands for standard input.
bool is_option(std::string_view arg) { return arg.size() > 1 && arg.starts_with('-'); }

// Splits "--name=value" into its two halves; a bare "--name" has no value.
std::pair<std::string_view, std::optional<std::string_view>> split_option(std::string_view arg) {
    // The first '=' splits, so "--out=a=b" gives the value "a=b", and "--out=" gives an empty
    // value.
    const std::size_t equals = arg.find('=');
    if (equals == std::string_view::npos) {
        return {arg, std::nullopt};
    }
    return {arg.substr(0, equals), arg.substr(equals + 1)};
}

std::optional<unsigned> whole_number_from_one(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or space, so "+3", " 3" and "3x" are refused, as are 0 and values
    // past unsigned's range.
    if (error != std::errc() || end != text.data() + text.size() || value == 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> seconds_from_zero(std::string_view text) {
    double value = 0;
    // The fixed format reads no exponent, so "1e3" stops after the "1" and fails the end check;
    // "2.5" gives 2.5 seconds.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // "inf" and "nan", which from_chars reads, are refused here, as are negatives; 0 is allowed.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

// Names are matched exactly: "Words" is refused.
std::optional<text_rule> text_rule_named(std::string_view name) {
    if (name == "words") {
        return text_rule::words;
    }
    if (name == "strings") {
        return text_rule::strings;
    }
    return std::nullopt;
}

// Quotes a user's value in the errors below, as in "option '--json' takes no value".
std::string in_quotes(std::string_view text) {
    std::string quoted = "'";
    quoted += text;
    return quoted + "'";
}

}  // namespace

const char* scan_usage() { return usage; }

// Returns at the first error, so only one reason is reported even when several arguments are
// wrong.
parsed_command_line parse_scan_command_line(const std::vector<std::string>& args) {
    // Asking for help or the version is answered whatever else the line holds.
    for (const std::string& arg : args) {
        // A "--help" after "--" is the name of an image, not a request.
        if (arg == "--") {
            break;
        }
        if (arg == "--help" || arg == "-h") {
            return scan_request::help;
        }
        if (arg == "--version") {
            return scan_request::version;
        }
    }

    scan_command command;
    // Kept apart from harvest_rule, whose default is words, so that an explicit --text-rule given
    // without --text can be refused below.
    bool ruled = false;  // --text-rule was given
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Options and images may interleave: {"a.bin", "--jobs", "4", "b.bin"} scans a.bin and
        // b.bin with jobs 4. After "--", every argument, another "--" included, is an image.
        if (options_ended || !is_option(arg)) {
            command.images.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const auto [name, attached] = split_option(arg);
        // Only these six options take a value, either attached after '=' or as the next argument.
        const bool takes_value = name == "--text" || name == "--text-rule" || name == "--jobs" || name == "--out" ||
                                 name == "--decode-budget" || name == "--raw";
        // So "--json=1" or "--help=x" is refused here; a bare "--help" never gets this far, having
        // been answered above.
        if (!takes_value && attached) {
            return command_line_error{"option "s + in_quotes(name) + " takes no value"};
        }
        std::optional<std::string_view> value = attached;
        // The next argument is taken as the value whatever it looks like, so "--text -" sends the
        // text to standard output and "--out -x" names a folder "-x".
        if (takes_value && !value) {
            if (i + 1 == args.size()) {
                return command_line_error{"option "s + in_quotes(name) + " needs a value"};
            }
            value = args[++i];
        }

        // A repeated option overrides its earlier value, except --raw, which adds one frame for
        // each use, in the order given.
        if (name == "--no-extract") {
            command.extract = false;
        } else if (name == "--fixed-ends") {
            command.fixed_ends = true;
        } else if (name == "--skip-chance") {
            command.skip_chance = true;
        } else if (name == "--no-streams") {
            command.open_streams = false;
        } else if (name == "--json") {
            command.json = true;
        } else if (name == "--text") {
            command.text_file = std::filesystem::path(std::string(*value));
        } else if (name == "--text-rule") {
            const std::optional<text_rule> rule = text_rule_named(*value);
            if (!rule) {
                return command_line_error{"--text-rule takes words or strings, not "s + in_quotes(*value)};
            }
            command.harvest_rule = *rule;
            ruled = true;
        } else if (name == "--out") {
            // Only an empty name is refused here; the path is not examined further in this file.
            if (value->empty()) {
                return command_line_error{"--out needs a folder, not an empty name"};
            }
            command.out_dir = std::filesystem::path(std::string(*value));
        } else if (name == "--jobs") {
            const std::optional<unsigned> jobs = whole_number_from_one(*value);
            if (!jobs) {
                return command_line_error{"--jobs takes a whole number from 1 up, not "s + in_quotes(*value)};
            }
            command.jobs = *jobs;
        } else if (name == "--raw") {
            const std::optional<scan_command::framed_pixels> framed = framed_pixels_from(*value);
            if (!framed) {
                return command_line_error{"--raw takes OFFSET:FRAME, such as \"0x1000:320x240 rgb565le\", not "s +
                                          in_quotes(*value)};
            }
            command.raw.push_back(*framed);
        } else if (name == "--decode-budget") {
            const std::optional<double> seconds = seconds_from_zero(*value);
            if (!seconds) {
                return command_line_error{"--decode-budget takes a number of seconds from 0 up, not "s + in_quotes(*value)};
            }
            // With no --decode-budget this optional stays empty, and the scanner's default for the
            // image's length applies.
            command.decoding_budget_seconds = *seconds;
        } else {
            // The whole argument is quoted, value included, so "--jsn=1" is reported as '--jsn=1'.
            return command_line_error{"unknown option "s + in_quotes(arg)};
        }
    }

    // These checks need the whole line, so they come after every argument is read and do not
    // depend on the order in which options were given.
    if (command.images.empty()) {
        return command_line_error{"no image given"};
    }
    // --text names one file, so it needs exactly one image.
    if (command.text_file && command.images.size() > 1) {
        return command_line_error{"--text takes the text of one image, not of "s +
                                  std::to_string(command.images.size())};
    }
    if (ruled && !command.text_file) {
        return command_line_error{"--text-rule says how to harvest the text of --text FILE, which is not given"};
    }
    // Comparing with "-", the name standing for standard output: the JSON lines and the harvested
    // text cannot both go there.
    if (command.json && command.text_file == standard_output_name) {
        return command_line_error{"--json and --text - would both write to standard output"};
    }
    // out_dir is empty only when --out was not given, since an empty --out value was refused
    // above.
    if (!command.out_dir.empty() && !command.extract) {
        return command_line_error{"--out and --no-extract contradict each other: --no-extract writes no finds"};
    }
    // Finds are named by offset, so the finds of two images in one folder would replace each other.
    if (!command.out_dir.empty() && command.images.size() > 1) {
        return command_line_error{"--out takes the finds of one image, not of "s +
                                  std::to_string(command.images.size())};
    }
    // An offset names bytes of one image.
    if (!command.raw.empty() && command.images.size() > 1) {
        return command_line_error{"--raw frames pixels of one image, not of "s + std::to_string(command.images.size())};
    }
    // At most one image may be "-", since standard input is read to its end once; "- a.bin -" is
    // refused.
    if (std::count(command.images.begin(), command.images.end(), standard_input_name) > 1) {
        return command_line_error{"standard input ('-') can be scanned only once"};
    }
    return command;
}

}  // namespace vesmar
