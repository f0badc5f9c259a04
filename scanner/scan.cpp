#include "scan.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "carve_internal.h"
#include "harvest.h"
#include "image_file.h"
#include "nested_scan.h"
#include "ordered_extraction.h"
#include "stream_finder.h"

namespace vesmar {

namespace {

// Room made for the text at the start, whatever the image's length: it grows as it comes.
constexpr std::uint64_t largest_text_guess = std::uint64_t{64} << 20;

std::chrono::duration<double> decoding_budget_of(const scan_options& options, std::uint64_t image_size) {
    return options.decoding_budget.value_or(default_decoding_budget(image_size));
}

// The harvested text, ready to be handed to whichever text event the caller set.
using text_delivery = std::function<void()>;

text_delivery deliver(harvested_text text, const scan_events& events) {
    if (events.spilled_text) {
        return [text = std::move(text), &events] {
            spill<char> bytes;
            bytes.append(std::span<const char>(text.text));
            spill<std::uint64_t> offsets;
            if (events.spilled_line_offsets) {
                offsets.append(text.line_offsets);
            }
            events.spilled_text({bytes.seal(), offsets.seal()});
        };
    }
    if (events.located_text) {
        return [text = std::move(text), &events]() mutable { events.located_text(std::move(text)); };
    }
    return [text = std::move(text), &events]() mutable {
        if (events.text) {
            events.text(std::move(text.text));
        }
    };
}

// The finds inside an image's streams, handed back numbered on from first_id; empty when no stream
// is looked into.
using stream_pass = std::function<void(std::uint64_t first_id, pictures_own_streams& pictures,
                                       const std::function<void(resource_record)>& hand_back)>;

// What streams makes of the image's streams at starts, read through read.
stream_pass streams_of(const stream_starts& starts, const range_reader& read, std::uint64_t image_size,
                       const extraction_folder* folder, const picture_codec& codec, const scan_events& events,
                       const scan_options& options) {
    if (!options.lists_nested()) {
        return {};
    }
    stream_scan_setup setup{options.open_stream,
                            options.read_views,
                            options.framed,
                            options.make_framed,
                            codec,
                            options.ends,
                            options.skip_chance,
                            folder != nullptr ? folder->path() : std::filesystem::path(),
                            events.stream_unopened};
    return [setup = std::move(setup), &starts, &read, image_size](std::uint64_t first_id, pictures_own_streams& pictures,
                                                                  const auto& hand_back) {
        scan_image_streams(starts, pictures, read, image_size, setup, first_id, hand_back);
    };
}

// Hands every find back in numbering order, extracted into folder when there is one, then the finds
// inside its streams, then the text and the count. harvested finishes the text once the finds are
// all known.
void report_finds(std::uint64_t image_size, const std::function<void(const find_callback&)>& carve_image,
                  const extraction_folder* folder, const find_extractor& extract, const stream_pass& streams,
                  const std::function<text_delivery()>& harvested, const scan_events& events,
                  const scan_options& options) {
    std::uint64_t count = 0;
    const auto hand_back = [&](resource_record record) {
        record.image = options.image;
        record.image_size = image_size;
        // Finds inside streams come after the image's last find, at their streams' offsets: progress
        // stays where that last find left it.
        if (!record.nested() && record.offset % progress_step == 0 && events.progress) {
            events.progress(static_cast<double>(record.offset) / static_cast<double>(image_size));
        }
        if (events.record) {
            events.record(std::move(record));
        }
        ++count;
    };

    pictures_own_streams pictures;
    const auto carve_noting = [&](const find_callback& on_find) {
        carve_image([&](const find& f) {
            pictures.note(f);
            on_find(f);
        });
    };
    text_delivery text;
    if (folder != nullptr) {
        const find_extractor extract_or_skip = [&](const find& f, std::uint64_t id) {
            return options.skip_chance && f.chance ? describe_unwritten_chance_find(f, id) : extract(f, id);
        };
        ordered_extraction extraction(extract_or_skip, *folder);
        carve_noting([&](const find& f) { extraction.add(f, hand_back); });
        if (options.harvest) {
            text = harvested();  // while the last finds are still being written
        }
        extraction.finish(hand_back);
    } else {
        std::uint64_t id = 0;
        carve_noting([&](const find& f) { hand_back(describe_find(f, id++)); });
        if (options.harvest) {
            text = harvested();
        }
    }
    if (streams) {
        streams(count, pictures, hand_back);
    }

    if (text) {
        text();
    }
    if (events.finished) {
        events.finished(count);
    }
}

// Extracts one find of an image on disk, its slot read from the file and cut at the image's end.
resource_record extract_from_file(int fd, const std::filesystem::path& image, std::uint64_t image_size, const find& f,
                                  std::uint64_t id, const extraction_folder& folder, const picture_codec& codec,
                                  std::uint64_t largest_slot_held) {
    const std::uint64_t length = std::min(f.end, image_size) - f.offset;
    if (length > largest_slot_held) {
        const byte_stream slot{length, [&](const piece_sink& put) { read_range_in_pieces(fd, f.offset, length, image, put); }};
        return extract_find_in_pieces(f, slot, folder, id);
    }
    std::vector<std::uint8_t> slot(length);
    read_range(fd, f.offset, slot, image);
    return extract_find(f, slot, folder, id, codec);
}

// Every find of a swept image in numbering order; a pass whose candidates were too many to keep
// searches the file again, a window at a time.
void report_swept_finds(const magic_sweep& sweep, int fd, std::uint64_t image_size, const std::filesystem::path& image,
                        std::size_t block_length, end_rules rules, const find_callback& on_find) {
    const range_reader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        read_range(fd, offset, into, image);
    };
    image_bytes bytes(read, image_size);
    sweep.report(
        on_find,
        [&](std::size_t s, const find_callback& pass_find) {
            carve_pass_in_blocks(read, image_size, block_length, s, pass_find, rules);
        },
        rules, &bytes);
}

// How a scan reads its image: once, in order, through the sweep; then each find's slot by its
// position in slots_fd.
struct image_reading {
    block_reader read;
    int slots_fd;
    std::uint64_t announced;  // the length the image says it has, for progress; 0: it says none
};

// Sweeps an image once in blocks (progress tells how far), then extracts every find from its
// slot in the file, and gives the text.
void scan_reading(const image_reading& reading, const std::filesystem::path& image, const picture_codec& codec,
                  const scan_events& events, const scan_options& options, const sweep_settings& settings) {
    std::optional<extraction_folder> folder;
    if (options.extract) {
        folder.emplace(extraction_folder::open_for_image(options.extract_dir, image));
    }
    magic_sweep sweep(best_simd_level(), settings.candidate_cap);
    std::optional<text_harvester> harvester;
    if (options.harvest) {
        const std::uint64_t guess = reading.announced == 0 ? largest_text_guess : reading.announced / 32;
        harvester.emplace(best_simd_level(), static_cast<std::size_t>(std::min(guess, largest_text_guess)),
                          events.located_text || (events.spilled_text && events.spilled_line_offsets),
                          options.harvest_rule);
        if (events.spilled_text) {
            harvester->spill_as_it_grows(settings.text_memory);
        }
    }
    // The streams' starts are noted from the same blocks as the magics: the image is read once.
    std::optional<stream_finder> finder;
    block_reader read_blocks = reading.read;
    if (options.looks_inside()) {
        finder.emplace();
        read_blocks = [&](std::span<std::uint8_t> into) {
            const std::size_t n = reading.read(into);
            finder->take(into.first(n));
            return n;
        };
    }
    const std::uint64_t progress_every = std::max<std::uint64_t>(reading.announced / 200, 1);
    std::uint64_t next_progress = progress_every;
    const std::uint64_t image_size = sweep_in_blocks(
        read_blocks, settings.block_length, sweep, harvester ? &*harvester : nullptr, [&](std::uint64_t swept) {
            if (reading.announced != 0 && swept >= next_progress && events.progress) {
                events.progress(std::min(1.0, static_cast<double>(swept) / static_cast<double>(reading.announced)));
                next_progress = swept + progress_every;
            }
        });

    const auto carve_image = [&](const find_callback& on_find) {
        report_swept_finds(sweep, reading.slots_fd, image_size, image, settings.block_length, options.ends, on_find);
    };
    const picture_codec budgeted = within_decoding_budget(codec, decoding_budget_of(options, image_size));
    const find_extractor extract = [&](const find& f, std::uint64_t id) {
        return extract_from_file(reading.slots_fd, image, image_size, f, id, *folder, budgeted,
                                 settings.largest_slot_held);
    };
    const stream_starts starts = finder ? finder->finish() : stream_starts{};
    const range_reader read_window = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        read_range(reading.slots_fd, offset, into, image);
    };
    report_finds(image_size, carve_image, folder ? &*folder : nullptr, extract,
                 streams_of(starts, read_window, image_size, folder ? &*folder : nullptr, budgeted, events, options),
                 [&]() -> text_delivery {
                     if (events.spilled_text) {
                         return [spilled = harvester->finish_spilled(), &events] { events.spilled_text(spilled); };
                     }
                     return deliver(harvester->finish(), events);
                 },
                 events, options);
}

}  // namespace

void run_scan(const std::filesystem::path& image, const picture_codec& codec, const scan_events& events,
              const scan_options& options, const sweep_settings& settings) {
    scan_options beside_image = options;
    beside_image.image = image;
    if (beside_image.extract_dir.empty()) {
        beside_image.extract_dir = extraction_folder_for(image);
    }
    const file_descriptor file = open_for_reading(image);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        throw std::system_error(errno, std::generic_category(), image.string());
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        // Not a file on a disk (a device, a /proc file that says it is empty): it has no length to
        // trust and may read differently twice, so it is read once, as it comes.
        scan_stream(file.get(), image, codec, events, beside_image, settings);
        return;
    }
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const image_reading reading{[&](std::span<std::uint8_t> into) { return read_up_to(file.get(), into, image); },
                                file.get(), static_cast<std::uint64_t>(st.st_size)};
    scan_reading(reading, image, codec, events, beside_image, settings);
}

void scan_stream(int fd, const std::filesystem::path& name, const picture_codec& codec, const scan_events& events,
                 const scan_options& options, const sweep_settings& settings) {
    if (options.extract && options.extract_dir.empty()) {
        throw std::invalid_argument("no folder given for the finds");
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        throw std::system_error(EISDIR, std::generic_category(), name.string());
    }
    const file_descriptor copy(open_unlinked_file(temporary_folder(), "cannot make a temporary file for the image"));
    std::uint64_t copied = 0;
    const image_reading reading{[&](std::span<std::uint8_t> into) {
                                    const std::size_t n = read_up_to(fd, into, name);
                                    errno = 0;
                                    if (!write_whole_range(copy.get(), copied, into.first(n))) {
                                        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                                                "cannot copy " + name.string() + " to " +
                                                                    temporary_folder().string());
                                    }
                                    copied += n;
                                    return n;
                                },
                                copy.get(), 0};
    scan_reading(reading, name, codec, events, options, settings);
}

void carve_file(const std::filesystem::path& image, const find_callback& on_find, const sweep_settings& settings,
                end_rules rules) {
    std::uint64_t length = 0;
    const file_descriptor file = open_regular_file(image, length);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    magic_sweep sweep(best_simd_level(), settings.candidate_cap);
    const std::uint64_t image_size = sweep_in_blocks(
        [&](std::span<std::uint8_t> into) { return read_up_to(file.get(), into, image); }, settings.block_length, sweep,
        nullptr, {});
    report_swept_finds(sweep, file.get(), image_size, image, settings.block_length, rules, on_find);
}

void scan_bytes(bytes_view data, const picture_codec& codec, const scan_events& events, const scan_options& options) {
    std::optional<extraction_folder> folder;
    if (options.extract) {
        if (options.extract_dir.empty()) {
            throw std::invalid_argument("no folder given for the finds");
        }
        folder.emplace(extraction_folder::open(options.extract_dir));
    }
    const picture_codec budgeted = within_decoding_budget(codec, decoding_budget_of(options, data.size()));
    const find_extractor extract = [&](const find& f, std::uint64_t id) {
        return extract_find(f, slot_bytes(data, f), *folder, id, budgeted);
    };
    const stream_starts starts = options.looks_inside() ? find_stream_starts(data) : stream_starts{};
    const range_reader read_window = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        const bytes_view held = data.subspan(static_cast<std::size_t>(offset), into.size());
        std::copy(held.begin(), held.end(), into.begin());
    };
    report_finds(data.size(), [&](const find_callback& on_find) { carve(data, on_find, options.ends); },
                 folder ? &*folder : nullptr, extract,
                 streams_of(starts, read_window, data.size(), folder ? &*folder : nullptr, budgeted, events, options),
                 [&] { return deliver(harvest(data, options.harvest_rule), events); }, events, options);
}

}  // namespace vesmar
