#include "extracted_picture.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "decode_sandbox.h"
#include "image_file.h"
#include "picture_checks.h"
#include "picture_pixels.h"

namespace vesmar {

namespace {

// More than the PNG of any picture a helper decodes: pixels within the limit, stored even with no
// compression at all.
constexpr std::uint64_t longest_extracted_picture = 2 * decoded_picture_limit_bytes;

// One sandbox for each box pictures are fitted into, each with helpers of its own.
decode_sandbox& viewer_for(QSize box) {
    static std::mutex mutex;
    // Never destroyed: helpers see their socket close when the program ends, and exit.
    static auto& viewers = *new std::map<std::pair<int, int>, std::unique_ptr<decode_sandbox>>;
    const std::lock_guard lock(mutex);
    std::unique_ptr<decode_sandbox>& viewer = viewers[{box.width(), box.height()}];
    if (!viewer) {
        viewer = std::make_unique<decode_sandbox>(decode_helper_path(), default_decode_limits(), pixels_job(box));
    }
    return *viewer;
}

}  // namespace

QImage decode_extracted_picture(const std::filesystem::path& file, QSize box) {
    try {
        std::uint64_t length = 0;
        const file_descriptor fd = open_regular_file(file, length);
        if (length == 0 || length > longest_extracted_picture) {
            return {};
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
        read_range(fd.get(), 0, bytes, file);
        const picture_verdict verdict = check_picture(bytes);
        if (!verdict.outline) {
            return {};
        }
        const picture_outline& outline = *verdict.outline;
        const picture_outcome pixels = viewer_for(box).to_png(
            bytes, outline.width * outline.height * static_cast<std::uint64_t>(outline.frames));
        return pixels.png ? pixels_to_image(*pixels.png) : QImage();
    } catch (const std::exception&) {
        return {};  // unreadable, or no helper: nothing to show
    }
}

void start_picture_viewer(QSize box) {
    try {
        viewer_for(box).start_helpers(1);
    } catch (const codec_unavailable&) {
        // The first picture meets the same failure, and shows nothing.
    }
}

}  // namespace vesmar
