#include "scan.h"

#include "harvest.h"
#include "image_file.h"

namespace vesmar {

namespace {

void ensure_extraction_folder(const std::filesystem::path& extract_dir) {
    // An entry of that name, whatever it is, is taken for the folder; writing into it tells.
    std::error_code ignored;
    if (std::filesystem::symlink_status(extract_dir, ignored).type() == std::filesystem::file_type::not_found) {
        std::filesystem::create_directories(extract_dir);
    }
}

}  // namespace

void run_scan(const std::filesystem::path& image, const picture_codec& codec, const scan_events& events,
              const scan_options& options) {
    const byte_buffer buffer = read_whole_file(image);
    const bytes_view data = buffer.bytes();
    const std::filesystem::path extract_dir = extraction_folder_for(image);
    if (options.extract) {
        ensure_extraction_folder(extract_dir);
    }

    std::uint64_t count = 0;
    carve(data, [&](const find& f) {
        if (f.offset % progress_step == 0 && events.progress) {
            events.progress(static_cast<double>(f.offset) / static_cast<double>(data.size()));
        }
        resource_record record = options.extract ? extract_find(f, slot_bytes(data, f), extract_dir, count, codec)
                                                 : describe_find(f, count);
        if (events.record) {
            events.record(std::move(record));
        }
        ++count;
    });

    if (options.harvest && events.text) {
        events.text(harvest_text(data));
    }
    if (events.finished) {
        events.finished(count);
    }
}

}  // namespace vesmar
