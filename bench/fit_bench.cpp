// Part of `make bench`: fitting a large photo into a picture find's slot, end to end (read, scale,
// encode at the best quality that fits, decode again), as vesmar-patch --fit and the window do it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include "fit_picture.h"
#include "qt_fit.h"

namespace fs = std::filesystem;

namespace {

// Wall time of one call, taken with the steady clock so clock adjustments cannot skew it.
double seconds_of(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts the timings and takes the middle one; with an even count it takes the upper of the two
// middle values, e.g. runs 4 gives index 2. main keeps runs at 1 or more, so t is never empty.
double median_of(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        t.push_back(seconds_of(f));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// A photo-like picture: smooth gradients under fine noise.
QImage photo(int width, int height) {
    // The noise generator starts from a fixed 1, so every run draws the same pixels. n is the
    // generator's top four bits, 0 to 15, added to each channel's gradient and wrapped by & 0xFF.
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t noise = 1;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245 + 12345;
            const int n = static_cast<int>(noise >> 28);
            line[x] = qRgb((x * 255 / width + n) & 0xFF, (y * 255 / height + n) & 0xFF, ((x + y) * 97 / (width + height) + n) & 0xFF);
        }
    }
    return image;
}

// A quality of -1 leaves the choice to Qt's default for the format.
std::vector<std::uint8_t> encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return {bytes.begin(), bytes.end()};
}

// Rounds to the nearest millisecond: 0.0125 s gives 12.5 + 0.5, cut to 13.
std::string ms(double s) { return std::to_string(static_cast<int>(s * 1000 + 0.5)) + " ms"; }

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Without an argument there are 5 runs; a non-numeric one gives atoi's 0, raised to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path work = fs::temp_directory_path() / "vesmar-fit-bench";
    fs::create_directories(work);
    const fs::path photo_path = work / "photo-12mp.jpg";
    // 4000 x 3000 is the 12 MP photo both rows fit. It is saved once as JPEG at quality 92 and
    // read again by every run.
    photo(4000, 3000).save(QString::fromStdString(photo_path.string()), "jpg", 92);

    std::cout << "\n### Fitting a picture to a slot (" << runs << " runs, medians)\n\n"
              << "| measurement | value | target |\n|---|---|---|\n";
    const QImage slot_picture = photo(640, 480);
    // Each row holds a label, a format tag, the encoded slot picture and whether the one-second
    // target applies.
    struct slot_kind {
        const char* name;
        const char* tag;
        std::vector<std::uint8_t> find;
        bool has_target;
    } kinds[] = {
        {"12 MP JPEG photo into a 640x480 JPEG slot", "jpg", encoded(slot_picture, "jpg", 85), true},
        // A third of the lossless length: the fit must search the colours.
        {"12 MP JPEG photo into a 640x480 PNG slot a third of lossless", "png", encoded(slot_picture, "png"), false},
    };
    for (auto& kind : kinds) {
        // The fit's target comes from decoding the slot picture itself. If that fails, the bench
        // stops with status 1.
        const auto target = vesmar::target_of_decoded_find(kind.tag, kind.find);
        if (!target) {
            std::cerr << "the slot picture does not decode\n";
            return 1;
        }
        // A PNG slot gets a third of its lossless length, e.g. 300000 bytes gives 100000. A JPEG
        // slot keeps its own length.
        const std::uint64_t slot = kind.tag == std::string("png") ? kind.find.size() / 3 : kind.find.size();
        vesmar::fitted_picture last;
        // last keeps the final run's result for the quality or colour count and size printed
        // below.
        const double whole = median_of(runs, [&] { last = vesmar::fit_picture_file(photo_path, *target, slot, false); });
        // Reading and scaling alone, timed apart so the row below shows their share of the whole
        // fit.
        const double load = median_of(runs, [&] { vesmar::load_scaled(photo_path, *target, false); });
        const std::string detail = last.quality > 0 ? "quality " + std::to_string(last.quality)
                                                    : std::to_string(last.colours) + " colours";
        std::cout << "| " << kind.name << " | " << ms(whole) << " (" << detail << ", " << last.bytes.size() << " of "
                  << slot << " bytes) | " << (kind.has_target ? (whole < 1.0 ? "< 1 s: met" : "< 1 s: NOT met") : "")
                  << " |\n"
                  << "| of which reading and scaling the photo | " << ms(load) << " |  |\n";
    }
    // The work folder and its photo are removed after both rows.
    fs::remove_all(work);
    return 0;
}
