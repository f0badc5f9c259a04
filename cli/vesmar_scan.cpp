// vesmar-scan: the window's scan without the window, for scripts and batch work.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>

#include "image_file.h"
#include "line_output.h"
#include "picture_checks.h"
#include "qt_picture_codec.h"
#include "safe_write.h"
#include "scan_batch.h"
#include "scan_options.h"
#include "scan_report.h"
#include "stream_sandbox.h"
#include "text_spill.h"
#include "views.h"

namespace {

enum exit_status { all_scanned = 0, scan_failed = 1, wrong_command_line = 2 };

// Answers --help and --version, or says in one line what was wrong with the command line.
int answer_without_scanning(const vesmar::parsed_command_line& parsed) {
    if (const auto* request = std::get_if<vesmar::scan_request>(&parsed)) {
        std::fputs(*request == vesmar::scan_request::help ? vesmar::scan_usage() : "vesmar-scan " VESMAR_VERSION "\n",
                   stdout);
        return std::fflush(stdout) == 0 ? all_scanned : scan_failed;
    }
    const auto& error = std::get<vesmar::command_line_error>(parsed);
    std::cerr << "vesmar-scan: " << error.reason << "\nTry 'vesmar-scan --help' for the usage.\n";
    return wrong_command_line;
}

// Why this command would go wrong before anything is read or written; nothing when it may run.
std::optional<std::string> refusal(const vesmar::scan_command& command) {
    for (const std::filesystem::path& image : command.images) {
        const bool from_stdin = image == vesmar::standard_input_name;
        const std::filesystem::path file = from_stdin ? "/dev/stdin" : image;
        if (command.extract && command.out_dir.empty() && (from_stdin || vesmar::is_special_file(file))) {
            return (from_stdin ? std::string("standard input") : image.string()) +
                   " is not a file in a folder, so its finds cannot go beside it: " + vesmar::no_folder_hint;
        }
        if (command.text_file && vesmar::same_file(*command.text_file, file)) {
            return "--text " + command.text_file->string() + " is the image itself; its text would replace it";
        }
    }
    return std::nullopt;
}

// The record with the reason its raw picture stayed raw, as the window's preview tells it: the
// codec's word, else the header checks over the raw file, which holds the bytes the codec was given.
vesmar::resource_record with_raw_reason(vesmar::resource_record record) {
    const bool raw_picture = record.type == "image" && record.status == vesmar::status_raw;
    if (raw_picture && record.why_raw == vesmar::raw_reason::unknown && !record.path.empty()) {
        try {
            record.why_raw = vesmar::why_picture_stayed_raw(vesmar::read_whole_file(record.path).bytes());
        } catch (const std::exception&) {
            // Gone or unreadable since it was written: its reason stays unknown, and null in JSON.
        }
    }
    return record;
}

// How the scans open compressed streams: in the decoder helpers, as pictures are decoded.
vesmar::stream_opener stream_opener_for_scans() { return vesmar::sandboxed_stream_opener(); }

// Whether the text is to be standard output: "-", or a FILE that is standard output itself, which
// a save would replace under the shell's redirection instead of writing into it.
bool text_to_standard_output(const std::optional<std::filesystem::path>& text_file) {
    return text_file && (*text_file == vesmar::standard_output_name || vesmar::same_file(*text_file, "/dev/stdout"));
}

// The steps of the pixels --raw framed; nothing, once the reason is said, when a frame is none.
std::optional<vesmar::stream_path> framed_pixels_of(const vesmar::scan_command& command) {
    vesmar::stream_path steps;
    for (const vesmar::scan_command::framed_pixels& framed : command.raw) {
        const std::optional<vesmar::raw_frame> frame = vesmar::parse_raw_frame(framed.frame);
        if (!frame) {
            std::cerr << "vesmar-scan: --raw: \"" << framed.frame
                      << "\" is no frame: WxH FORMAT [stride=BYTES] [tiles=LAYOUT] [palette=0xOFFSET:FORMAT]\n";
            return std::nullopt;
        }
        steps.push_back(vesmar::raw_view_step(framed.offset, *frame));
    }
    return steps;
}

}  // namespace

int main(int argc, char* argv[]) {
    const vesmar::parsed_command_line parsed = vesmar::parse_scan_command_line({argv + 1, argv + argc});
    const auto* command = std::get_if<vesmar::scan_command>(&parsed);
    if (!command) {
        return answer_without_scanning(parsed);
    }
    if (const std::optional<std::string> why = refusal(*command)) {
        std::cerr << "vesmar-scan: " << *why << '\n';
        return wrong_command_line;
    }

    const std::optional<vesmar::stream_path> framed = framed_pixels_of(*command);
    if (!framed) {
        return wrong_command_line;
    }

    int qt_argc = 1;
    QCoreApplication app(qt_argc, argv);  // lets Qt find its image format plugins
    vesmar::start_picture_decoders();

    const auto started = std::chrono::steady_clock::now();
    vesmar::line_output out(STDOUT_FILENO);
    const bool name_images = command->json || command->images.size() > 1;

    const bool text_is_output = text_to_standard_output(command->text_file);
    std::atomic<std::uint64_t> over_decoding_budget{0};
    std::atomic<std::uint64_t> unopened_streams{0};
    vesmar::batch_events events;
    events.record = [&](const std::filesystem::path& image, vesmar::resource_record r) {
        over_decoding_budget += r.why_raw == vesmar::raw_reason::over_scan_budget ? 1 : 0;
        if (text_is_output) {
            return;
        }
        const std::string name = name_images ? image.string() : std::string();
        out.write_line(command->json ? vesmar::json_record(name, with_raw_reason(std::move(r)), command->extract)
                                     : vesmar::tsv_record(r, command->extract, name));
    };
    events.stream_unopened = [&](const std::filesystem::path&, const vesmar::stream_path&, vesmar::stream_outcome) {
        ++unopened_streams;
    };
    events.text = [&](const std::filesystem::path&, const vesmar::sealed_text& text) {
        if (text_is_output) {
            vesmar::stream_of(text).produce(
                [](std::span<const std::uint8_t> piece) { vesmar::write_all(STDOUT_FILENO, piece, "standard output"); });
        } else {
            vesmar::write_file_atomically(*command->text_file, vesmar::stream_of(text), vesmar::durability::synced);
        }
    };
    events.finished = [&](const std::filesystem::path& image, const std::string& failure) {
        if (!failure.empty()) {
            if (command->json) {
                out.write_line(vesmar::json_failure(image.string(), failure));
            }
            out.flush();  // the records before the failure reach the output before its reason
            // A read failure names the image already; any other is said with the image's name.
            const bool names_image = failure.find(image.string()) != std::string::npos;
            std::cerr << "vesmar-scan: " + (names_image ? "" : image.string() + ": ") + failure + "\n";
        }
        out.flush();
    };

    vesmar::scan_options options;
    options.extract = command->extract;
    options.harvest = command->text_file.has_value();
    options.harvest_rule = command->harvest_rule;
    options.extract_dir = command->out_dir;
    options.ends = command->fixed_ends ? vesmar::end_rules::fixed : vesmar::end_rules::structural;
    options.skip_chance = command->skip_chance;
    if (command->open_streams) {
        options.open_stream = stream_opener_for_scans();
    }
    options.read_views = vesmar::view_reader_for_scans();
    options.framed = std::move(*framed);
    options.make_framed = vesmar::framed_content;
    if (command->decoding_budget_seconds) {
        options.decoding_budget = std::chrono::duration<double>(*command->decoding_budget_seconds);
    }
    const vesmar::batch_counts counts =
        vesmar::scan_images(command->images, command->jobs, vesmar::qt_picture_to_png, events, options);

    vesmar::scan_totals totals{command->images.size(), counts.failed, counts.finds,
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                               over_decoding_budget, unopened_streams};
    if (command->json) {
        out.write_line(vesmar::json_summary(totals));
    }
    out.flush();
    std::cerr << vesmar::summary_line(totals);
    return counts.failed == 0 && !out.failed() ? all_scanned : scan_failed;
}
