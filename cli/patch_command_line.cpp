/*
 * Turns the vesmar-patch arguments into a command_line or a command_line_error message. parse
 * notes whether the first argument is apply, then walks the rest once: options that take a value
 * consume the next argument, repeats are refused, and words not starting with a dash are collected
 * as names. It then checks the name count and -o, and splits the names into image, file and
 * OFFSET/MID/INNER offsets.
 */
#include "patch_command_line.h"

#include <charconv>

namespace vesmar_patch {

// parse below checks only the shape of the command line (counts, options, number syntax), not the
// finds, slots or streams this text speaks of.
const char* const usage = R"(Usage: vesmar-patch [--fit] [--keep-aspect] [--format bps|ips|image] IMAGE OFFSET FILE -o OUT
       vesmar-patch [options] IMAGE OFFSET/INNER FILE -o OUT
       vesmar-patch [options] --member NAME IMAGE [INNER] FILE -o OUT
       vesmar-patch [options] --raw FRAME IMAGE OFFSET FILE -o OUT
       vesmar-patch apply PATCH IMAGE -o OUT

Lays FILE over the slot of the find at OFFSET in IMAGE, fills the rest of the slot with zero
bytes and writes the patched copy to OUT (which may be IMAGE itself), exactly as the Vesmar
window does. Where the slot reaches into another find, the fill stops at that find's start
(saying so on standard error), so that no other find is overwritten. OFFSET must be the offset of one of IMAGE's finds, as vesmar-scan lists them.
With --format bps or ips, OUT gets a patch that turns IMAGE into that patched copy instead, and
may not be IMAGE. A FILE longer than the slot is refused before it is read.

A find inside a compressed stream is named OFFSET/INNER: OFFSET is where the stream starts in
IMAGE (a zip member's local header, a gzip, xz, zlib or LZMA alone stream; the first kind that
opens there is taken), INNER the find's offset in what the stream decompresses to, as vesmar-scan
lists them. A stream inside that stream adds its offset in between: OFFSET/MID/INNER.
--member NAME names the zip member of that name (the first local header in IMAGE itself that
names it) in place of OFFSET; without INNER the slot is the whole member, which then becomes
exactly FILE. FILE is laid over the slot (zeros fill the rest of it) and every stream is
compressed again into the room the old one took, zeros after it; a zip member's header, data
descriptor and central directory entry get its new CRC-32 and sizes. A stream that does not fit
its room after the strongest compression is refused, saying by how many bytes: a smaller picture,
or one of fewer colours, may fit.

--member NAME also names a Windows program's bitmap, icon or cursor resource (TYPE/NAME/LANGUAGE,
as vesmar-scan lists it, e.g. BITMAP/101/1033), an icon or cursor file's image (NUMBER/WxH, e.g.
2/32x32, the first of that name) or a Doom-engine archive's picture, flat or sound lump (its
name), when no zip member has that name. Such a member is seen as the BMP or WAV its
bytes make; the new picture (use --fit) or sound is made back into the member's own layout in its
own room: a bitmap or icon keeps its size, depth and palette length (an icon its mask), a lump
takes the archive's palette (each pixel its nearest colour). --raw FRAME takes the pixels at
OFFSET as vesmar-scan --raw frames them ("320x240 rgb565le"), the new picture made into that
format at that size.

apply applies a BPS or IPS patch to IMAGE and writes the result to OUT. A BPS patch made for
another image is refused (its checksums say so); an IPS patch carries no checksum. A result
larger than the room on OUT's disk is refused before it is written.

Options:
  --fit          first convert FILE (any picture) to the find's own format and pixel size, at
                 the best quality that fits the slot; the find must be a picture that decodes
  --keep-aspect  with --fit: keep FILE's aspect and pad (transparent where the format allows,
                 black otherwise) instead of stretching
  --member NAME  the find is in the zip member, resource or lump NAME (see above)
  --raw FRAME    the find is the pixels FRAME frames at OFFSET (see above)
  --format F     what OUT holds: image (the patched copy, the default), bps or ips (a patch; IPS
                 cannot change anything at or past 16 MiB)
  -o OUT         where the result goes; written whole through a temporary file or not at all
  --version      show the version
  --help         show this text

OFFSET, MID and INNER are decimal, or hex after 0x (0x9839e).

Prints what it did on standard output. Exit status: 0 on success, 1 on failure (one line on
standard error says why), 2 for a wrong command line or one refused before anything is read.
)";

namespace {


// An offset as a script writes it: decimal, or hex after "0x"; nothing for anything else, a sign,
// trailing characters or a number past 64 bits included.
std::optional<std::uint64_t> parse_offset(std::string_view text) {
    // Once the prefix is cut, from_chars must use up all that is left: "0x9839e" gives 623518,
    // "0x" alone leaves nothing, and "0x-1" or "+5" fail because from_chars on an unsigned type
    // takes no sign.
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// OFFSET/MID/INNER as offsets; nothing when any of them is no offset.
std::optional<std::vector<std::uint64_t>> parse_offsets(std::string_view text) {
    std::vector<std::uint64_t> offsets;
    while (true) {
        // find gives npos when no slash is left, and min turns that into the length, so the last
        // part is the whole remainder and the loop ends. "0x100/32" yields {256, 32}, while an
        // empty part, as in "5/" or "5//6", fails the whole text.
        const std::size_t slash = std::min(text.find('/'), text.size());
        const auto offset = parse_offset(text.substr(0, slash));
        if (!offset) {
            return std::nullopt;
        }
        offsets.push_back(*offset);
        if (slash == text.size()) {
            return offsets;
        }
        text.remove_prefix(slash + 1);
    }
}

std::optional<output_kind> parse_format(std::string_view text) {
    // Only these three exact lowercase words match, so "BPS" gives nothing.
    if (text == "image") {
        return output_kind::image;
    }
    if (text == "bps") {
        return output_kind::bps;
    }
    if (text == "ips") {
        return output_kind::ips;
    }
    return std::nullopt;
}

}  // namespace

// Wraps text in single quotes for error messages, with no escaping of quotes inside it.
std::string in_quotes(std::string_view text) {
    std::string quoted(1, '\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

std::variant<command_line, command_line_error> parse(int argc, char* argv[]) {
    command_line cl;
    std::vector<std::string> positional;
    bool have_out = false;
    bool have_format = false;
    int first = 1;
    // apply is a subcommand only as the very first argument; anywhere later it is collected as an
    // ordinary name.
    if (argc > 1 && std::string(argv[1]) == "apply") {
        cl.apply = true;
        first = 2;
    }
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takes_value = arg == "--format" || arg == "-o" || arg == "--member" || arg == "--raw";
        // Checking that a value follows keeps each argv[++i] below inside argv. The value is taken
        // as it stands even when it starts with a dash, so "-o --fit" sets OUT to --fit.
        if (takes_value && i + 1 == argc) {
            return command_line_error{"option " + in_quotes(arg) + " needs a value"};
        }
        // In apply mode these options are refused before any value is read, even the ones that
        // take a value; -o stays allowed.
        if (cl.apply &&
            (arg == "--fit" || arg == "--keep-aspect" || arg == "--format" || arg == "--member" || arg == "--raw")) {
            return command_line_error{"apply takes no " + arg + "; the patch says what changes"};
        }
        if (arg == "--format") {
            const std::string value = argv[++i];
            const auto format = parse_format(value);
            if (!format) {
                return command_line_error{"--format takes image, bps or ips, not " + in_quotes(value)};
            }
            // The value is checked before the repeat, so a second --format with a bad value
            // reports the bad value.
            if (have_format) {
                return command_line_error{"--format is given twice"};
            }
            cl.format = *format;
            have_format = true;
        } else if (arg == "--member") {
            if (cl.member) {
                return command_line_error{"--member is given twice"};
            }
            cl.member = argv[++i];
        } else if (arg == "--raw") {
            if (cl.raw) {
                return command_line_error{"--raw is given twice"};
            }
            const std::string value = argv[++i];
            cl.raw = vesmar::parse_raw_frame(value);
            if (!cl.raw) {
                return command_line_error{"--raw takes a frame such as '320x240 rgb565le', not " + in_quotes(value)};
            }
        } else if (arg == "--fit") {
            cl.fit = true;
        } else if (arg == "--keep-aspect") {
            cl.keep_aspect = true;
        } else if (arg == "-o") {
            if (have_out) {
                return command_line_error{"-o is given twice"};
            }
            cl.out = argv[++i];
            have_out = true;
        } else if (!arg.starts_with("-") || arg == "-") {
            positional.push_back(arg);
        } else {
            return command_line_error{"unknown option " + in_quotes(arg)};
        }
    }
    // apply takes exactly 2 names, --member 2 or 3 because INNER is optional, and every other form
    // 3.
    const bool count_fits = cl.apply    ? positional.size() == 2
                            : cl.member ? positional.size() == 2 || positional.size() == 3
                                        : positional.size() == 3;
    if (!count_fits) {
        const char* takes = cl.apply    ? "apply takes PATCH IMAGE"
                            : cl.member ? "with --member it takes IMAGE [INNER] FILE"
                                        : "it takes IMAGE OFFSET FILE";
        return command_line_error{std::string(takes) + ", not " + std::to_string(positional.size()) + " name" +
                                  (positional.size() == 1 ? "" : "s")};
    }
    // Checked after the count, so a command line with both faults reports the count.
    if (!have_out) {
        return command_line_error{"no -o OUT given: where the result goes"};
    }
    if (cl.apply) {
        // The PATCH name goes into file and IMAGE into image. The --keep-aspect check below is
        // skipped here because apply has already refused that option.
        cl.file = positional[0];
        cl.image = positional[1];
        return cl;
    }
    if (cl.keep_aspect && !cl.fit) {
        return command_line_error{"--keep-aspect keeps the aspect of a fitted picture, so it needs --fit"};
    }
    cl.image = positional[0];
    // FILE is always the last name, so with two names (the --member form) no offsets are parsed.
    cl.file = positional.back();
    if (positional.size() == 2) {
        return cl;
    }
    const auto offsets = parse_offsets(positional[1]);
    if (!offsets) {
        // The message names INNER for --member, since there every number is an offset inside the
        // member.
        return command_line_error{std::string(cl.member ? "INNER" : "OFFSET") +
                                  " is a whole number of bytes, decimal or hex (0x...), not " + in_quotes(positional[1])};
    }
    if (cl.member && cl.raw) {
        return command_line_error{"--member and --raw each name the find: give one"};
    }
    // A slash path such as "0x100/0x20" is refused here, because --raw takes one offset.
    if (cl.raw && offsets->size() != 1) {
        return command_line_error{"with --raw, OFFSET is where the pixels start, one offset, not " +
                                  in_quotes(positional[1])};
    }
    // With --member every number stays in inner. Otherwise the first becomes offset and the rest
    // stay in inner, so "0x100/32/5" gives offset 256 and inner {32, 5}.
    cl.inner = *offsets;
    if (!cl.member) {
        cl.offset = cl.inner.front();
        cl.inner.erase(cl.inner.begin());
    }
    return cl;
}

}  // namespace vesmar_patch
