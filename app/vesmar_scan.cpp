// vesmar-scan: the window's scan without the window, for scripts and batch work.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <QCoreApplication>

#include "image_file.h"
#include "qt_picture_codec.h"
#include "scan.h"

namespace {

constexpr const char* usage = R"(Usage: vesmar-scan [--no-extract] [--text FILE] IMAGE

Scans IMAGE exactly as the Vesmar window does: finds embedded PNG, JPEG, GIF and BMP pictures
and MP3 and WAV sounds by their magic bytes, writes each find into Full_Extraction beside the
image (pictures as PNG where they decode, otherwise raw) and harvests the readable text.

Standard output gets one line per find, in numbering order, tab-separated:
  id  type  ext  offset  size  status  path
and nothing else. A summary (count and time) goes to standard error.

Options:
  --no-extract  carve only: no folder, no files; lines hold id, type, ext, offset and size
  --text FILE   write the harvested text to FILE, byte for byte
  --help        show this text

Exit status: 0 when the scan completed, 1 when it failed (the reason is on standard error),
2 for a wrong command line.
)";

struct command_line {
    std::filesystem::path image;
    std::optional<std::filesystem::path> text_file;
    bool extract = true;
};

std::optional<command_line> parse(int argc, char* argv[]) {
    command_line cl;
    bool have_image = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-extract") {
            cl.extract = false;
        } else if (arg == "--text" && i + 1 < argc) {
            cl.text_file = argv[++i];
        } else if (!arg.starts_with("--") && !have_image) {
            cl.image = arg;
            have_image = true;
        } else {
            return std::nullopt;
        }
    }
    if (!have_image) {
        return std::nullopt;
    }
    return cl;
}

void print_record(const vesmar::resource_record& r, bool extracted) {
    std::string line = std::to_string(r.id) + '\t' + r.type + '\t' + r.ext + '\t' + std::to_string(r.offset) + '\t' +
                       std::to_string(r.size);
    if (extracted) {
        line += '\t' + r.status + '\t' + r.path;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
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

    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);  // lets Qt find its image format plugins

    const auto started = std::chrono::steady_clock::now();
    std::uint64_t found = 0;
    vesmar::scan_events events;
    events.record = [&](vesmar::resource_record r) { print_record(r, cl->extract); };
    events.text = [&](std::string text) {
        vesmar::write_file_atomically(*cl->text_file,
                                      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    events.finished = [&](std::uint64_t count) { found = count; };

    vesmar::scan_options options;
    options.extract = cl->extract;
    options.harvest = cl->text_file.has_value();
    try {
        vesmar::run_scan(cl->image, vesmar::qt_picture_to_png, events, options);
    } catch (const std::exception& failure) {
        std::fflush(stdout);
        std::cerr << "vesmar-scan: " << failure.what() << '\n';
        return 1;
    }
    std::fflush(stdout);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cerr << found << " finds in " << took.count() << " s\n";
    return std::ferror(stdout) ? 1 : 0;
}
