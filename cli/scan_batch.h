#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "extract.h"
#include "resource_record.h"
#include "scan.h"

namespace vesmar {

// What a scan of many images reports. Each call names its image; calls for images scanned side
// by side come from different threads at the same time, those of one image in its own order.
struct batch_events {
    std::function<void(const std::filesystem::path& image, resource_record record)> record;
    std::function<void(const std::filesystem::path& image, const sealed_text& text)> text;
    // A stream that started in the image but did not open (scan_events::stream_unopened).
    std::function<void(const std::filesystem::path& image, const stream_path& stream, stream_outcome outcome)>
        stream_unopened;
    // After the image's last record. failure is empty when the scan completed.
    std::function<void(const std::filesystem::path& image, const std::string& failure)> finished;
};

struct batch_counts {
    std::uint64_t failed = 0;
    std::uint64_t finds = 0;
};

// Scans every image, up to jobs of them side by side; "-" is standard input, read to its end.
// A failed image ends only its own scan.
batch_counts scan_images(const std::vector<std::filesystem::path>& images, unsigned jobs, const picture_codec& codec,
                         const batch_events& events, const scan_options& options);

}  // namespace vesmar
