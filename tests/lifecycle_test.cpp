// Closing the window in the middle of a scan, again and again: the process ends at once and
// cleanly, no file under a final name in the extraction folder is torn, and no file the scan was
// writing is left behind under its temporary name.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <cstdlib>
#include <map>
#include <string>

#include "extract.h"
#include "fixtures.h"
#include "pictures.h"
#include "signatures.h"

namespace fs = std::filesystem;

namespace {

TEST(closing, mid_scan_again_and_again_never_crashes_tears_a_file_nor_leaves_one_half_written) {
    fixtures::temp_dir dir;
    std::string image;
    for (int i = 0; i < 150; ++i) {
        image += fixtures::plain_filler(1 + i % 5);
        image += pictures::encode(pictures::sample(200 + i, 150), i % 2 ? "JPG" : "PNG");
        image += "RIFF" + fixtures::plain_filler(60000);
    }
    fixtures::write_file(dir / "image.bin", image);
    const auto data = fixtures::bytes(image);
    std::size_t files_seen = 0;
    std::map<std::uint64_t, vesmar::find> finds;
    vesmar::carve(data, [&](const vesmar::find& f) { finds[f.offset] = f; });

    // A close lands amid the scan's writes only now and then: enough closes, spread over the scan
    // twice, catch a file left half written.
    constexpr int closes = 41;
    for (int attempt = 0; attempt < closes; ++attempt) {
        SCOPED_TRACE(attempt);
        // The last close comes late enough for a scan on a busy machine to have written files.
        const int close_after_ms = attempt + 1 < closes ? attempt % 20 * 25 : 3000;
        const std::string command = "QT_QPA_PLATFORM=offscreen '" + std::string(CLOSE_DURING_SCAN_PATH) + "' '" +
                                    (dir / "image.bin").string() + "' " + std::to_string(close_after_ms) +
                                    " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        if (!fs::exists(dir / "Full_Extraction")) {
            continue;  // closed before the scan made its folder
        }
        for (const fs::path& file : fixtures::files_of_finds(dir / "Full_Extraction")) {
            const std::string name = file.filename().string();
            ASSERT_FALSE(name.starts_with(".")) << "a file the closed scan was writing stayed: " << name;
            ++files_seen;
            const std::uint64_t offset = std::stoull(name.substr(name.find('_') + 1));
            const vesmar::find& f = finds.at(offset);
            if (name.starts_with("img_")) {
                EXPECT_FALSE(QImage(QString::fromStdString(file.string()), "PNG").isNull()) << name;
            } else {
                const auto slot = vesmar::slot_bytes(data, f);
                EXPECT_EQ(fixtures::read_file(file), std::string(slot.begin(), slot.end())) << name;
            }
        }
    }
    EXPECT_GT(files_seen, 0u) << "no scan got far enough to write anything";
}

}  // namespace
