#include "qt_fit.h"

#include <cstring>
#include <system_error>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include "image_file.h"
#include "qt_picture_codec.h"
#include "user_picture.h"

namespace vesmar {

namespace {

QString qt_path(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

// Qt names JPEG "jpeg"; the finds' tags say "jpg".
std::string_view qt_format_name(picture_format format) { return format == picture_format::jpeg ? "jpeg" : tag_of(format); }

// In Hebrew units: a Latin "MiB" at the end of a Hebrew line is shown out of order.
fit_error too_large_to_decode() {
    const std::string most = std::to_string(decoded_picture_limit_bytes >> 20);
    return fit_error({"התמונה שבחרת גדולה מדי: פענוחה דורש יותר מ-" + most + " מגה-בייט",
                      "the chosen picture is too large: decoding it takes more than " + most + " MiB"});
}

// Why the user's picture could not be drawn, in the user's words.
fit_error undrawable(bytes_view picture, raw_reason why) {
    switch (why) {
        case raw_reason::too_large: return too_large_to_decode();
        case raw_reason::over_budget:
            return fit_error({"התמונה שבחרת כבדה מדי לפענוח: היא דורשת יותר זמן מעבד או זיכרון מכפי שמותר לתמונה",
                              "the chosen picture is too costly to decode: it takes more processor time or memory "
                              "than a picture is allowed"});
        case raw_reason::cut_off:
            return fit_error({"התמונה שבחרת קטועה: המבנה שלה נמשך מעבר לסוף הקובץ",
                              "the chosen picture is cut short: its structure runs past the end of the file"});
        case raw_reason::helper_lost:
            return fit_error({"מפענח התמונות קרס או נתקע על התמונה שבחרת",
                              "the picture decoder crashed or hung on the chosen picture"});
        case raw_reason::not_a_picture: {
            // Only the format's name, from the picture's first bytes: nothing of it is decoded here.
            QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(picture.data()),
                                                       static_cast<qsizetype>(picture.size()));
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            if (QImageReader::imageFormat(&buffer).isEmpty()) {
                return fit_error({"לא ניתן לקרוא את התמונה: אין זו תמונה בתבנית מוכרת",
                                  "cannot read the picture: it is in no known picture format"});
            }
            break;
        }
        default: break;
    }
    return fit_error({"התמונה שבחרת פגומה", "the chosen picture is damaged"});
}

// The user's picture file, no longer than a decoded picture may be.
std::vector<std::uint8_t> read_user_picture(const std::filesystem::path& path) {
    try {
        std::error_code not_plain;  // a pipe or a device: its length shows once it is read
        const std::uint64_t length = std::filesystem::file_size(path, not_plain);
        if (!not_plain && length > decoded_picture_limit_bytes) {
            throw too_large_to_decode();
        }
        if (!not_plain) {
            return read_file_part(path, 0, static_cast<std::size_t>(length));
        }
        const byte_buffer file = read_whole_file(path);
        if (file.size() > decoded_picture_limit_bytes) {
            throw too_large_to_decode();
        }
        return {file.data(), file.data() + file.size()};
    } catch (const std::system_error& e) {
        throw fit_error({std::string("לא ניתן לקרוא את התמונה: ") + e.what(),
                         std::string("cannot read the picture: ") + e.what()});
    }
}

}  // namespace

std::optional<std::pair<int, int>> strict_pixel_size(std::span<const std::uint8_t> bytes) {
    // Through the codec's one function, the same judge every find passes: the PNG it gives back
    // states the decoded size in its header (width and height, big-endian, from byte 16).
    const picture_outcome outcome = qt_picture_to_png(bytes);
    const bytes_view png = outcome.png_bytes(bytes);
    if (!outcome.decoded() || png.size() < 24) {
        return std::nullopt;
    }
    const auto be32 = [&](std::size_t at) {
        return static_cast<int>(static_cast<std::uint32_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
    };
    return std::pair{be32(16), be32(20)};
}

std::optional<fit_target> target_of_decoded_find(std::string_view tag, std::span<const std::uint8_t> find_bytes) {
    const auto format = picture_format_of_tag(tag);
    if (!format) {
        return std::nullopt;
    }
    const auto size = strict_pixel_size(find_bytes);
    if (!size) {
        return std::nullopt;
    }
    return target_of_find(*format, find_bytes, size->first, size->second);
}

namespace {

// A picture in a format Qt does not read here but our own decoders do (WebP, GdkPixdata, TGA, AVIF,
// HEIC), by its header checks alone: named by its find's tag.
std::optional<picture_file_info> probe_by_header_checks(const std::filesystem::path& path) {
    std::vector<std::uint8_t> file;
    try {
        file = read_user_picture(path);
    } catch (const fit_error&) {
        return std::nullopt;
    }
    const std::optional<picture_outline> outline = check_picture(file).outline;
    if (!outline) {
        return std::nullopt;
    }
    return picture_file_info{std::string(tag_of(outline->format)), static_cast<int>(outline->width),
                             static_cast<int>(outline->height)};
}

}  // namespace

std::optional<picture_file_info> probe_picture_file(const std::filesystem::path& path) {
    QImageReader reader(qt_path(path));
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    if (format.isEmpty() || !size.isValid()) {
        return probe_by_header_checks(path);
    }
    return picture_file_info{format.toStdString(), size.width(), size.height()};
}

bool already_fits(const picture_file_info& info, std::uint64_t file_length, const fit_target& target,
                  std::uint64_t slot_length) {
    return info.format == qt_format_name(target.format) && info.width == target.width &&
           info.height == target.height && file_length <= slot_length;
}

rgba_picture load_scaled(const std::filesystem::path& path, const fit_target& target, bool keep_aspect) {
    refuse_oversized_target(target);
    const std::vector<std::uint8_t> file = read_user_picture(path);
    const drawn_picture drawn = draw_user_picture(file, {target.width, target.height, keep_aspect});
    if (drawn.image.isNull()) {
        throw undrawable(file, drawn.why_not);
    }
    const QImage& image = drawn.image;

    QImage canvas(target.width, target.height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(keeps_alpha(target) ? Qt::transparent : Qt::black);
    {
        QPainter painter(&canvas);
        painter.drawImage(QPoint((target.width - image.width()) / 2, (target.height - image.height()) / 2), image);
    }
    canvas.convertTo(QImage::Format_RGBA8888);

    rgba_picture picture;
    picture.width = target.width;
    picture.height = target.height;
    const std::size_t row = static_cast<std::size_t>(target.width) * 4;
    picture.pixels.resize(row * target.height);
    for (int y = 0; y < target.height; ++y) {
        std::memcpy(picture.pixels.data() + y * row, canvas.constScanLine(y), row);
    }
    return picture;
}

fitted_picture fit_picture_file(const std::filesystem::path& path, const fit_target& target,
                                std::uint64_t slot_length, bool keep_aspect, const fit_progress& progress) {
    return fit_picture(load_scaled(path, target, keep_aspect), target, slot_length, strict_pixel_size, progress);
}

}  // namespace vesmar
