// vesmar-scan: the window's scan without the window, for scripts and batch work.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <unistd.h>

#include <QCoreApplication>

#include "image_file.h"
#include "qt_picture_codec.h"
#include "scan.h"

namespace {

// Printed to standard output for --help or -h. It goes to standard error, with exit status 2,
// whenever parse rejects the command line.
constexpr const char* usage = R"(Usage: vesmar-scan [--no-extract | --out DIR] [--text FILE] IMAGE

Scans IMAGE exactly as the Vesmar window does: finds embedded PNG, JPEG, GIF and BMP pictures
and MP3 and WAV sounds by their magic bytes, writes each find into Full_Extraction beside the
image (pictures as PNG where they decode, otherwise raw) and harvests the readable text.
IMAGE may be a pipe or a device, read to its end; "-" reads standard input. Such an image has
no folder to extract into: give --out DIR or --no-extract.

Standard output gets one line per find, in numbering order, tab-separated:
  id  type  ext  offset  size  status  path
and nothing else. Inside a field, backslash, tab, line feed and carriage return are written as
\\, \t, \n and \r, so that every line is exactly one find whatever the folder names hold.
A summary (count and time) goes to standard error.

Options:
  --no-extract  carve only: no folder, no files; lines hold id, type, ext, offset and size
  --out DIR     write the finds into DIR (made when missing) instead of Full_Extraction
  --text FILE   write the harvested text to FILE, byte for byte; FILE may not be IMAGE itself
  --help        show this text

Exit status: 0 when the scan completed, 1 when it failed (the reason is on standard error),
2 for a wrong command line or one refused before scanning (the reason is on standard error).
)";

// Shared by the refusal before scanning and by the extraction_folder_error handler, so both point
// at the same two ways out.
constexpr const char* no_folder_hint = "use --no-extract, or --out DIR for the finds";

// The parsed command line. out_dir stays empty without --out, and refusal takes an empty out_dir
// to mean the finds go beside the image.
struct command_line {
    std::filesystem::path image;
    // Set only by --text. Its presence is also what turns harvesting on in main.
    std::optional<std::filesystem::path> text_file;
    std::filesystem::path out_dir;
    bool extract = true;

    bool from_stdin() const { return image == "-"; }
};

// Returns nothing for an unknown option, a second image, --text or --out with nothing after it,
// --out followed by an empty string, or --no-extract together with --out. In each case the
// leftover argument starts with "--" or an image is already held, so it falls to the final else.
std::optional<command_line> parse(int argc, char* argv[]) {
    command_line cl;
    bool have_image = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-extract") {
            cl.extract = false;
        } else if (arg == "--text" && i + 1 < argc) {
            cl.text_file = argv[++i];
        } else if (arg == "--out" && i + 1 < argc && *argv[i + 1] != '\0') {
            cl.out_dir = argv[++i];
        } else if (!arg.starts_with("--") && !have_image) {
            // Any argument not starting with "--" is the image, so "-" and names like "-x" are
            // both taken as images.
            cl.image = arg;
            have_image = true;
        } else {
            return std::nullopt;
        }
    }
    // For example "--no-extract --out d img" is refused: carving without files leaves nothing for
    // d to hold.
    if (!have_image || (!cl.extract && !cl.out_dir.empty())) {
        return std::nullopt;
    }
    return cl;
}

// A field as one TSV cell: the bytes that would end the cell or the line are escaped.
std::string tsv_field(std::string_view value) {
    // Backslash is escaped too. A name holding a real backslash followed by t therefore comes out
    // as two backslashes and a t, and cannot be read back as an escaped tab.
    std::string out;
    // Escapes only lengthen the value, so its own size is the least the cell needs.
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Each line is built whole and written with one fwrite to stdout, the stream main flushes and
// checks with ferror at the end. The status and path columns appear only when finds were
// extracted.
void print_record(const vesmar::resource_record& r, bool extracted) {
    std::string line = std::to_string(r.id) + '\t' + tsv_field(r.type) + '\t' + tsv_field(r.ext) + '\t' +
                       std::to_string(r.offset) + '\t' + std::to_string(r.size);
    if (extracted) {
        line += '\t' + tsv_field(r.status) + '\t' + tsv_field(r.path);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Why this command line is refused before anything is read or written; nothing when it may run.
std::optional<std::string> refusal(const command_line& cl) {
    // Standard input is checked as /dev/stdin so same_file can also catch --text naming the very
    // stream being read.
    const std::filesystem::path image = cl.from_stdin() ? "/dev/stdin" : cl.image;
    // Only extraction beside the image needs a folder, so --out or --no-extract lifts this
    // refusal.
    if (cl.extract && cl.out_dir.empty() && (cl.from_stdin() || vesmar::is_special_file(image))) {
        return (cl.from_stdin() ? std::string("standard input") : cl.image.string()) +
               " is not a file in a folder, so its finds cannot go beside it: " + no_folder_hint;
    }
    // Checked before the scan because the harvested text is written to this path, which here is
    // the image being read.
    if (cl.text_file && vesmar::same_file(*cl.text_file, image)) {
        return "--text " + cl.text_file->string() + " is the image itself; its text would replace it";
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Looked for before parsing, so --help wins anywhere on the line, even beside arguments parse
    // would reject, and exits 0.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    const std::optional<command_line> cl = parse(argc, argv);
    if (!cl) {
        std::fputs(usage, stderr);
        return 2;
    }

    // A refused line ends with status 2 before Qt starts or any byte of the image is read.
    if (const std::optional<std::string> why = refusal(*cl)) {
        std::cerr << "vesmar-scan: " << *why << '\n';
        return 2;
    }

    // Qt sees only the program name, so it never reads the scan's own options. The count lives in
    // a variable that outlives app because QCoreApplication keeps a reference to it.
    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);  // lets Qt find its image format plugins

    const auto started = std::chrono::steady_clock::now();
    std::uint64_t found = 0;
    vesmar::scan_events events;
    // Each find is printed as the scan reports it rather than collected first.
    events.record = [&](vesmar::resource_record r) { print_record(r, cl->extract); };
    // Harvesting is requested below only when --text gave a file, the one case in which text_file
    // holds a path to write to.
    events.text = [&](std::string text) {
        vesmar::write_file_atomically(*cl->text_file,
                                      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    // The count reported by the scan feeds the summary on standard error.
    events.finished = [&](std::uint64_t count) { found = count; };

    vesmar::scan_options options;
    options.extract = cl->extract;
    options.harvest = cl->text_file.has_value();
    options.extract_dir = cl->out_dir;
    try {
        if (cl->from_stdin()) {
            // Standard input is read to its end into memory and scanned as bytes. A named image
            // goes to run_scan by its path instead.
            const vesmar::byte_buffer input = vesmar::read_to_end(STDIN_FILENO, "standard input");
            vesmar::scan_bytes(input.bytes(), vesmar::qt_picture_to_png, events, options);
        } else {
            vesmar::run_scan(cl->image, vesmar::qt_picture_to_png, events, options);
        }
    } catch (const vesmar::extraction_folder_error& failure) {
        // Finds already printed are flushed before the reason, keeping them in front of it when
        // both streams share a terminal.
        std::fflush(stdout);
        std::cerr << "vesmar-scan: " << failure.what() << "; " << no_folder_hint << '\n';
        return 1;
    } catch (const std::exception& failure) {
        std::fflush(stdout);
        std::cerr << "vesmar-scan: " << failure.what() << '\n';
        return 1;
    }
    std::fflush(stdout);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cerr << found << " finds in " << took.count() << " s\n";
    // A failed write to standard output, such as on a full disk, turns a completed scan into
    // status 1.
    return std::ferror(stdout) ? 1 : 0;
}
