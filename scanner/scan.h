#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "extract.h"
#include "harvest.h"
#include "resource_record.h"

namespace vesmar {

// What a scan reports, in this order: progress and one record per find as it goes, then the
// text, then the number of records. A scan that throws reports nothing further.
struct scan_events {
    std::function<void(double fraction)> progress;
    std::function<void(resource_record record)> record;
    std::function<void(std::string text)> text;
    // In place of text, for a caller that also wants where each line of it sits in the image.
    std::function<void(harvested_text harvested)> located_text;
    std::function<void(std::uint64_t count)> finished;
};

struct scan_options {
    bool extract = true;  // false: carve only; no folder, no files, records without path or status
    bool harvest = true;  // false: no text is built or reported
};

// One whole scan of an image: read it, make sure of the extraction folder, carve and extract every
// find, harvest the text. Throws on any failure that ends the scan; its what() is the text to show.
void run_scan(const std::filesystem::path& image, const picture_codec& codec, const scan_events& events,
              const scan_options& options = {});

}  // namespace vesmar
