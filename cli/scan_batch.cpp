/*
 * Scans a list of images on up to jobs threads, each thread taking the next unscanned index from a
 * shared atomic counter until the list runs out. scan_one runs one image: it wraps the batch
 * callbacks in a per-image scan_events that adds the image to each call, counts the records, and
 * turns any exception into a one-line failure text. Each image's finds and failure are added to
 * shared totals under a mutex, and its finished call comes outside that lock.
 */
#include "scan_batch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "image_file.h"
#include "scan_options.h"

namespace vesmar {

namespace {

using namespace std::string_literals;

// One image's whole scan; gives its failure's text, or an empty text when it completed. finds
// counts the records reported, also those of a scan that failed later.
std::string scan_one(const std::filesystem::path& image, const picture_codec& codec, const batch_events& events,
                     const scan_options& options, std::uint64_t& finds) {
    scan_events one;
    one.record = [&](resource_record r) {
        ++finds;
        if (events.record) {
            events.record(image, std::move(r));
        }
    };
    if (events.stream_unopened) {
        one.stream_unopened = [&](const stream_path& stream, stream_outcome outcome) {
            events.stream_unopened(image, stream, outcome);
        };
    }
    if (events.text) {
        one.spilled_text = [&](spilled_text spilled) { events.text(image, spilled.text); };
        one.spilled_line_offsets = false;
    }
    try {
        if (image == standard_input_name) {
            scan_stream(STDIN_FILENO, "standard input", codec, one, options);
        } else {
            run_scan(image, codec, one, options);
        }
        return {};
    } catch (const extraction_folder_error& failure) {
        return failure.what() + "; "s + no_folder_hint;
    } catch (const std::exception& failure) {
        // An empty what() is replaced, since an empty failure text would be taken as a completed
        // scan by finished and by the count.
        return failure.what()[0] != '\0' ? failure.what() : "the scan failed";
    } catch (...) {  // on a thread of its own, anything uncaught would end every other scan too
        return "the scan failed";
    }
}

}  // namespace

batch_counts scan_images(const std::vector<std::filesystem::path>& images, unsigned jobs, const picture_codec& codec,
                         const batch_events& events, const scan_options& options) {
    std::atomic<std::size_t> next{0};
    std::mutex counts_mutex;
    batch_counts counts;
    const auto work = [&] {
        // next++ hands each index to exactly one thread, and a thread stops at its first index
        // past the end; with 3 images and 2 threads the counter ends at 5.
        for (std::size_t i = next++; i < images.size(); i = next++) {
            std::uint64_t finds = 0;
            const std::string failure = scan_one(images[i], codec, events, options, finds);
            {
                const std::lock_guard lock(counts_mutex);
                counts.finds += finds;
                counts.failed += failure.empty() ? 0 : 1;
            }
            if (events.finished) {
                events.finished(images[i], failure);
            }
        }
    };

    // The calling thread is one of the workers, so jobs 4 over 2 images starts one thread, and
    // jobs 1 or an empty list starts none.
    const std::size_t helpers = std::min<std::size_t>(jobs, images.size());
    std::vector<std::jthread> side_by_side;
    for (std::size_t t = 1; t < helpers; ++t) {
        side_by_side.emplace_back(work);
    }
    work();
    side_by_side.clear();  // joins
    return counts;
}

}  // namespace vesmar
