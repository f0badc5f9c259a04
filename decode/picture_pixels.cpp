/*
 * Turns a picture into plain pixels that a decoder helper can hand back, and checks those pixels
 * on the way back in. The pixel layout is width and height, each a native 32-bit number, then rows
 * of 32-bit ARGB. The pixels job is the command line "--pixels W H", built by pixels_job and read
 * back by pixels_job_box; picture_to_pixels_here then decodes, shrinks and lays out each picture.
 * The drawing job is only the word "--draw". Each of its requests is built by drawing_request as a
 * nine-byte box followed by the picture, and draw_user_picture_here takes that request apart.
 */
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
constexpr std::string_view drawing_word = "--draw";
// The layout's header: width, then height.
constexpr std::size_t header_bytes = 2 * sizeof(std::uint32_t);
constexpr std::uint64_t bytes_per_pixel = 4;
// A drawing request's box: its width and height, each a native 32-bit number, and whether it
// keeps the aspect.
constexpr std::size_t box_bytes = 2 * sizeof(std::uint32_t) + 1;

// Gives -1 for empty text, text with anything after the digits, or a number too large for int.
// Callers treat a negative value as unusable.
int whole_number(std::string_view text) {
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

// The layout of an image's pixels; nothing when they cannot be had in that layout.
std::optional<std::vector<std::uint8_t>> pixels_of(QImage image) {
    // Converting makes every row 4 bytes a pixel, the layout pixels_to_image expects. A null
    // result, from a null input or a failed conversion, gives nothing.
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
    // Copied row by row from each scan line, so the layout never depends on the image's own line
    // stride.
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + header_bytes + y * row_bytes, image.constScanLine(static_cast<int>(y)), row_bytes);
    }
    return pixels;
}

}  // namespace

// Example: a 4000x3000 picture in an 800x800 box gives scale min(0.2, 0.267) = 0.2, so 800x600.
// The floor of 1 keeps a thin side from rounding away: 10000x1 into 100x100 gives 100x1, not
// 100x0.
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
    // An empty box, such as the 0x0 or invalid size from pixels_job_box, leaves the picture at its
    // own size.
    if (!box.isEmpty()) {
        const QSize shown = fitted_size(image.size(), box);
        if (shown != image.size()) {
            // fitted_size has already kept the aspect, so its size is taken exactly.
            image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    return pixels_of(image);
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
    // Zero sides cannot make a QImage. Capping each side at 2^24 keeps the int casts below valid
    // and the byte count within 64 bits.
    if (width == 0 || height == 0 || width > longest_side || height > longest_side) {
        return {};
    }
    const std::uint64_t row_bytes = std::uint64_t{width} * bytes_per_pixel;
    // The length must match exactly: a 3x2 picture is 8 + 3*4*2 = 32 bytes, and any byte too many
    // or too few refuses it. The subtraction is safe after the header check above.
    if (pixels.size() - header_bytes != row_bytes * height) {
        return {};
    }
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    // Null when Qt would not allocate an image of that size.
    if (image.isNull()) {
        return {};
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(static_cast<int>(y)), pixels.data() + header_bytes + y * row_bytes, row_bytes);
    }
    return image;
}

// Negative sides are sent as 0, so the helper never parses a minus sign. An unfitted request,
// QSize(), becomes "--pixels 0 0".
std::vector<std::string> pixels_job(QSize box) {
    return {std::string(pixels_word), std::to_string(std::max(box.width(), 0)), std::to_string(std::max(box.height(), 0))};
}

std::vector<std::string> drawing_job() { return {std::string(drawing_word)}; }

// The word counts anywhere after the program's name.
bool is_drawing_job(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == drawing_word) {
            return true;
        }
    }
    return false;
}

std::vector<std::uint8_t> drawing_request(bytes_view picture, drawing_box box) {
    // Nine bytes of box precede the picture; negative sides become 0, which decode_user_picture
    // refuses.
    std::vector<std::uint8_t> request(box_bytes + picture.size());
    const auto width = static_cast<std::uint32_t>(std::max(box.width, 0));
    const auto height = static_cast<std::uint32_t>(std::max(box.height, 0));
    std::memcpy(request.data(), &width, sizeof width);
    std::memcpy(request.data() + sizeof width, &height, sizeof height);
    request[2 * sizeof width] = box.keep_aspect ? 1 : 0;
    // Skipped for an empty picture, whose data pointer need not point anywhere.
    if (!picture.empty()) {
        std::memcpy(request.data() + box_bytes, picture.data(), picture.size());
    }
    return request;
}

std::optional<std::vector<std::uint8_t>> draw_user_picture_here(bytes_view request) {
    // Shorter than the box alone: malformed.
    if (request.size() < box_bytes) {
        return std::nullopt;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::memcpy(&width, request.data(), sizeof width);
    std::memcpy(&height, request.data() + sizeof width, sizeof height);
    // Sides over 2^24 are refused before the cast to int. Zero sides and boxes over the decoded
    // limit are left to decode_user_picture to refuse.
    constexpr std::uint32_t longest_side = std::uint32_t{1} << 24;
    if (width > longest_side || height > longest_side) {
        return std::nullopt;
    }
    // Any nonzero aspect byte means keep the aspect.
    const drawing_box box{static_cast<int>(width), static_cast<int>(height), request[2 * sizeof width] != 0};
    QImage drawn;
    if (!decode_user_picture(request.subspan(box_bytes), box, drawn)) {
        return std::nullopt;
    }
    return pixels_of(drawn);
}

std::optional<QSize> pixels_job_box(int argc, char* argv[]) {
    // The word needs two more arguments after it; without them it does not count.
    for (int i = 1; i + 2 < argc; ++i) {
        if (argv[i] == pixels_word) {
            // A number that does not parse becomes -1, so the job still runs, but unfitted
            // (QSize() is empty) rather than refused.
            const QSize box(whole_number(argv[i + 1]), whole_number(argv[i + 2]));
            return box.width() >= 0 && box.height() >= 0 ? box : QSize();
        }
    }
    return std::nullopt;
}

}  // namespace vesmar
