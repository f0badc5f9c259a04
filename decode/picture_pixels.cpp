#include "picture_pixels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "picture_checks.h"
#include "qt_picture_codec.h"

namespace vesmar {

namespace {

constexpr std::string_view pixels_word = "--pixels";
constexpr std::size_t header_bytes = 2 * sizeof(std::uint32_t);
constexpr std::uint64_t bytes_per_pixel = 4;

int whole_number(std::string_view text) {
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

}  // namespace

QSize fitted_size(QSize picture, QSize box) {
    if (picture.width() <= box.width() && picture.height() <= box.height()) {
        return picture;
    }
    const double scale = std::min(static_cast<double>(box.width()) / picture.width(),
                                  static_cast<double>(box.height()) / picture.height());
    return {std::max(1, static_cast<int>(std::lround(picture.width() * scale))),
            std::max(1, static_cast<int>(std::lround(picture.height() * scale)))};
}

std::optional<std::vector<std::uint8_t>> picture_to_pixels_here(bytes_view picture, QSize box) {
    QImage image;
    if (!decode_picture(picture, image)) {
        return std::nullopt;
    }
    if (!box.isEmpty()) {
        const QSize shown = fitted_size(image.size(), box);
        if (shown != image.size()) {
            image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) {
        return std::nullopt;
    }
    const auto width = static_cast<std::uint32_t>(image.width());
    const auto height = static_cast<std::uint32_t>(image.height());
    const std::size_t row_bytes = std::size_t{width} * bytes_per_pixel;
    std::vector<std::uint8_t> pixels(header_bytes + row_bytes * height);
    std::memcpy(pixels.data(), &width, sizeof width);
    std::memcpy(pixels.data() + sizeof width, &height, sizeof height);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + header_bytes + y * row_bytes, image.constScanLine(static_cast<int>(y)), row_bytes);
    }
    return pixels;
}

QImage pixels_to_image(bytes_view pixels) {
    if (pixels.size() < header_bytes) {
        return {};
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::memcpy(&width, pixels.data(), sizeof width);
    std::memcpy(&height, pixels.data() + sizeof width, sizeof height);
    // QImage counts in int; a picture the helper may decode is far smaller.
    constexpr std::uint32_t longest_side = std::uint32_t{1} << 24;
    if (width == 0 || height == 0 || width > longest_side || height > longest_side) {
        return {};
    }
    const std::uint64_t row_bytes = std::uint64_t{width} * bytes_per_pixel;
    if (pixels.size() - header_bytes != row_bytes * height) {
        return {};
    }
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    if (image.isNull()) {
        return {};
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(static_cast<int>(y)), pixels.data() + header_bytes + y * row_bytes, row_bytes);
    }
    return image;
}

std::vector<std::string> pixels_job(QSize box) {
    return {std::string(pixels_word), std::to_string(std::max(box.width(), 0)), std::to_string(std::max(box.height(), 0))};
}

std::optional<QSize> pixels_job_box(int argc, char* argv[]) {
    for (int i = 1; i + 2 < argc; ++i) {
        if (argv[i] == pixels_word) {
            const QSize box(whole_number(argv[i + 1]), whole_number(argv[i + 2]));
            return box.width() >= 0 && box.height() >= 0 ? box : QSize();
        }
    }
    return std::nullopt;
}

}  // namespace vesmar
