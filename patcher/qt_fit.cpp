#include "qt_fit.h"

#include <cstring>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include "qt_picture_codec.h"

namespace vesmar {

namespace {

// The user's own picture is read with room for a large photo; a JPEG is decoded scaled down anyway.
constexpr int user_picture_allocation_limit_mib = 512;

QString qt_path(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

// Qt names JPEG "jpeg"; the finds' tags say "jpg".
std::string_view qt_format_name(picture_format format) { return format == picture_format::jpeg ? "jpeg" : tag_of(format); }

QSize drawn_size(QSize source, const fit_target& target, bool keep_aspect) {
    const QSize slot(target.width, target.height);
    if (!keep_aspect || source.isEmpty()) {
        return slot;
    }
    return source.scaled(slot, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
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

std::optional<picture_file_info> probe_picture_file(const std::filesystem::path& path) {
    QImageReader reader(qt_path(path));
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    if (format.isEmpty() || !size.isValid()) {
        return std::nullopt;
    }
    return picture_file_info{format.toStdString(), size.width(), size.height()};
}

bool already_fits(const picture_file_info& info, std::uint64_t file_length, const fit_target& target,
                  std::uint64_t slot_length) {
    return info.format == qt_format_name(target.format) && info.width == target.width &&
           info.height == target.height && file_length <= slot_length;
}

rgba_picture load_scaled(const std::filesystem::path& path, const fit_target& target, bool keep_aspect) {
    QImageReader reader(qt_path(path));
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(user_picture_allocation_limit_mib);
    reader.setAutoTransform(true);
    // The scaled size applies before the picture is turned upright.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    QSize source = reader.size();
    if (turned) {
        source.transpose();
    }
    QSize drawn = drawn_size(source, target, keep_aspect);
    // JPEG decodes straight to a fraction of its size this way, which makes a large photo cheap.
    reader.setScaledSize(turned ? drawn.transposed() : drawn);
    QImage image = reader.read();
    if (image.isNull()) {
        throw fit_error("לא ניתן לקרוא את התמונה: " + reader.errorString().toStdString());
    }
    if (image.size() != drawn) {
        image = image.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    QImage canvas(target.width, target.height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(keeps_alpha(target.format) ? Qt::transparent : Qt::black);
    {
        QPainter painter(&canvas);
        painter.drawImage(QPoint((target.width - drawn.width()) / 2, (target.height - drawn.height()) / 2), image);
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
                                std::uint64_t slot_length, bool keep_aspect) {
    return fit_picture(load_scaled(path, target, keep_aspect), target, slot_length, strict_pixel_size);
}

}  // namespace vesmar
