#include "qt_picture_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <mutex>
#include <stdexcept>

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include "bmp_channels.h"
#include "fast_png.h"
#include "gdkp_pixels.h"
#include "tga_pixels.h"
#include "heif_codec.h"
#include "webp_codec.h"

namespace vesmar {

namespace {

// A read-only device over the picture's bytes that notes when the decoder wants bytes the picture
// does not have. Qt 6.4's JPEG reader pads a cut-off picture with grey and its BMP reader leaves
// cut-off rows uninitialised; both only show themselves here. Not a QBuffer on purpose: Qt's
// readers take a QBuffer's memory directly and would bypass these checks.
class bounded_picture_device : public QIODevice {
public:
    explicit bounded_picture_device(bytes_view bytes) : bytes_(bytes) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    bool asked_past_end() const { return asked_past_end_; }
    bool came_up_short() const { return came_up_short_; }

    qint64 size() const override { return static_cast<qint64>(bytes_.size()); }

protected:
    qint64 readData(char* data, qint64 max_size) override {
        const qint64 left = size() - pos();
        if (max_size > 0 && left <= 0) {
            asked_past_end_ = true;
            return 0;
        }
        if (max_size > left) {
            came_up_short_ = true;
        }
        const qint64 n = std::min(max_size, left);
        std::memcpy(data, bytes_.data() + pos(), static_cast<std::size_t>(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    bytes_view bytes_;
    bool asked_past_end_ = false;
    bool came_up_short_ = false;
};

bool decoder_ran_out_of_bytes(const QByteArray& format, const bounded_picture_device& device) {
    // The BMP reader reads each row whole, so any short read means missing rows. The other
    // readers read ahead in blocks and come up short at a picture's natural end, but a complete
    // picture is never asked for more once its last byte has been handed out.
    if (format == "bmp") {
        return device.came_up_short() || device.asked_past_end();
    }
    return device.asked_past_end();
}

// Qt's readers say what they found wrong only as log messages ("Corrupt JPEG data: premature end
// of data segment", "libpng warning: ..."), and still hand back a picture. A message during a
// decode on this thread marks that decode failed, unless it is a mere remark; the message itself
// is dropped.
thread_local bool decoding = false;
thread_local bool decoder_complained = false;
QtMessageHandler previous_handler = nullptr;

// libpng names the chunk a warning is about first ("iCCP: known incorrect sRGB profile"). One about
// an ancillary chunk (lower-case first letter: colour profiles, text, an unknown chunk's checksum)
// leaves the pixels as they are, since libpng then drops that chunk, except tRNS, which holds the
// pixels' transparency. Qt's own colour profile reader (qt.gui.icc) only ever costs the profile.
bool mere_remark(const QMessageLogContext& context, const QString& message) {
    if (context.category != nullptr && std::strcmp(context.category, "qt.gui.icc") == 0) {
        return true;
    }
    // Read by hand rather than by a regular expression: this runs on every decoder thread, and a
    // compiled expression keeps a stack per thread that outlives the decode.
    const QString prefix = QStringLiteral("libpng warning: ");
    if (!message.startsWith(prefix) || message.size() < prefix.size() + 6) {
        return false;
    }
    const QStringView chunk = QStringView(message).mid(prefix.size(), 4);
    const auto letter = [](QChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const bool named = std::all_of(chunk.begin(), chunk.end(), letter) && chunk[0] >= 'a' && chunk[0] <= 'z' &&
                       QStringView(message).mid(prefix.size() + 4, 2) == QStringLiteral(": ");
    return named && chunk != QStringLiteral("tRNS");
}

void note_decoder_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (decoding) {
        decoder_complained = decoder_complained || !mere_remark(context, message);
    } else if (previous_handler != nullptr) {
        previous_handler(type, context, message);
    }
}

class decoder_messages {
public:
    decoder_messages() {
        static std::once_flag installed;
        std::call_once(installed, [] { previous_handler = qInstallMessageHandler(note_decoder_message); });
        decoding = true;
        decoder_complained = false;
    }
    decoder_messages(const decoder_messages&) = delete;
    decoder_messages& operator=(const decoder_messages&) = delete;
    ~decoder_messages() { decoding = false; }
    bool any() const { return decoder_complained; }
};

// Qt's readers and writer fail silently when an allocation fails; only errno, cleared before
// them, tells that a failure was for want of memory rather than a fault of the picture.
void throw_if_out_of_memory() {
    if (errno == ENOMEM) {
        throw std::bad_alloc();
    }
}

// Whether our own decoders read the format, rather than Qt's readers: Qt has none for it.
bool decoded_by_us(picture_format format) {
    return format == picture_format::webp || format == picture_format::gdkp || format == picture_format::tga ||
           format == picture_format::avif || format == picture_format::heic;
}

std::optional<rgba_picture> decode_our_format(bytes_view picture, picture_format format) {
    switch (format) {
        case picture_format::webp: return decode_webp(picture);
        case picture_format::gdkp: return decode_gdkp(picture);
        case picture_format::tga: return decode_tga(picture);
        case picture_format::avif:
        case picture_format::heic: return decode_heif(picture);
        default: return std::nullopt;
    }
}

// The first frame of a picture in a format decoded_by_us, in a pixel format the fast PNG writer
// takes: nothing when it does not decode whole. Throws std::bad_alloc when memory runs out.
QImage decode_ourselves(bytes_view picture, picture_format format) {
    const std::optional<rgba_picture> pixels = decode_our_format(picture, format);
    if (!pixels) {
        return {};
    }
    QImage image(pixels->width, pixels->height, QImage::Format_RGBA8888);
    if (image.isNull()) {
        throw std::bad_alloc();
    }
    const auto row = static_cast<std::size_t>(pixels->width) * 4;
    for (int y = 0; y < pixels->height; ++y) {
        std::memcpy(image.scanLine(y), pixels->pixels.data() + static_cast<std::size_t>(y) * row, row);
    }
    image.convertTo(pixels->opaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    if (image.isNull()) {
        throw std::bad_alloc();
    }
    return image;
}

// The picture's outline when every frame of it decodes whole, its first frame in first_frame.
// Throws std::bad_alloc when the decoder ran out of memory.
std::optional<picture_outline> decode_whole(bytes_view picture, QImage& first_frame) {
    const std::optional<picture_outline> outline = outline_picture(picture);
    if (!outline) {
        return std::nullopt;
    }
    if (decoded_by_us(outline->format)) {
        first_frame = decode_ourselves(picture, outline->format);
        return first_frame.isNull() ? std::nullopt : outline;
    }
    decoder_messages messages;
    bounded_picture_device device(picture);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(static_cast<int>(decoded_picture_limit_bytes >> 20));
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        return std::nullopt;
    }
    errno = 0;
    first_frame = reader.read();
    // Every frame must decode, though only the first is kept: a GIF whose later frame is damaged
    // is a damaged GIF.
    for (int frame = 1; frame < outline->frames && !first_frame.isNull(); ++frame) {
        if (reader.read().isNull()) {
            throw_if_out_of_memory();
            return std::nullopt;
        }
    }
    if (first_frame.isNull()) {
        throw_if_out_of_memory();
    }
    if (first_frame.isNull() || decoder_ran_out_of_bytes(format, device) || messages.any()) {
        return std::nullopt;
    }
    if (outline->format == picture_format::bmp) {
        widen_bmp_channels(picture, first_frame);
    }
    return outline;
}

// The PNG colour type Qt's writer gives a picture of this pixel format, where the fast writer
// makes a PNG of the very same pixels: 8-bit grey, RGB and straight (not premultiplied) RGBA, the
// formats Qt's JPEG and BMP readers give. Text and a colour space are chunks only Qt's writer
// carries over.
std::optional<png_colour> fast_png_colour(const QImage& image) {
    if (!image.textKeys().isEmpty() || image.colorSpace().isValid()) {
        return std::nullopt;
    }
    switch (image.format()) {
        case QImage::Format_Grayscale8: return png_colour::grey;
        case QImage::Format_RGB32: return png_colour::rgb;
        case QImage::Format_ARGB32: return png_colour::rgba;
        default: return std::nullopt;
    }
}

png_layout fast_png_layout(const QImage& image, png_colour colour) {
    png_layout layout;
    layout.width = static_cast<std::uint32_t>(image.width());
    layout.height = static_cast<std::uint32_t>(image.height());
    layout.colour = colour;
    layout.dots_per_meter_x = static_cast<std::uint32_t>(std::max(image.dotsPerMeterX(), 0));
    layout.dots_per_meter_y = static_cast<std::uint32_t>(std::max(image.dotsPerMeterY(), 0));
    return layout;
}

void copy_row(const QImage& image, png_colour colour, std::uint32_t y, std::uint8_t* row) {
    const uchar* line = image.constScanLine(static_cast<int>(y));
    const auto width = static_cast<std::size_t>(image.width());
    if (colour == png_colour::grey) {
        std::memcpy(row, line, width);
        return;
    }
    const auto* pixels = reinterpret_cast<const QRgb*>(line);
    for (std::size_t x = 0; x < width; ++x) {
        const QRgb p = pixels[x];
        *row++ = static_cast<std::uint8_t>(qRed(p));
        *row++ = static_cast<std::uint8_t>(qGreen(p));
        *row++ = static_cast<std::uint8_t>(qBlue(p));
        if (colour == png_colour::rgba) {
            *row++ = static_cast<std::uint8_t>(qAlpha(p));
        }
    }
}

std::optional<std::vector<std::uint8_t>> encode_png_with_qt(const QImage& image) {
    decoder_messages messages;
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "png");
    writer.setQuality(png_write_quality);
    errno = 0;
    if (!writer.write(image)) {
        throw_if_out_of_memory();
        return std::nullopt;
    }
    if (messages.any()) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(png.begin(), png.end());
}

}  // namespace

bool decode_picture(bytes_view picture, QImage& first_frame) { return decode_whole(picture, first_frame).has_value(); }

std::optional<std::vector<std::uint8_t>> encode_png(const QImage& image) {
    const std::optional<png_colour> colour = fast_png_colour(image);
    if (!colour) {
        return encode_png_with_qt(image);
    }
    return write_png_fast(fast_png_layout(image, *colour),
                          [&](std::uint32_t y, std::uint8_t* row) { copy_row(image, *colour, y, row); });
}

std::optional<std::vector<std::uint8_t>> qt_picture_to_png_here(bytes_view picture) {
    QImage image;
    const std::optional<picture_outline> outline = decode_whole(picture, image);
    if (!outline) {
        return std::nullopt;
    }
    // A PNG that decodes whole already is the picture as a PNG: its own bytes, every chunk with
    // them, cost nothing, where re-encoding it cost more than any other part of a scan. An
    // animated PNG's bytes would carry its animation on; its picture is its default image alone.
    if (outline->format == picture_format::png && !outline->animated) {
        return std::vector<std::uint8_t>(picture.begin(), picture.end());
    }
    return encode_png(image);
}

namespace {

QSize drawn_size(QSize source, drawing_box box) {
    const QSize whole(box.width, box.height);
    if (!box.keep_aspect || source.isEmpty()) {
        return whole;
    }
    return source.scaled(whole, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

}  // namespace

bool decode_user_picture(bytes_view picture, drawing_box box, QImage& drawn) {
    if (box.width <= 0 || box.height <= 0 ||
        static_cast<std::uint64_t>(box.width) * static_cast<std::uint64_t>(box.height) * 4 > decoded_picture_limit_bytes) {
        return false;
    }
    // A picture in a find's format passes a find's header checks; any other format Qt reads is
    // held to the helper's limits alone.
    const picture_verdict verdict = check_picture(picture);
    if (!verdict.outline && verdict.refusal != raw_reason::not_a_picture) {
        return false;
    }
    if (verdict.outline && decoded_by_us(verdict.outline->format)) {
        const QImage whole = decode_ourselves(picture, verdict.outline->format);
        if (whole.isNull()) {
            return false;
        }
        drawn = whole.scaled(drawn_size(whole.size(), box), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return !drawn.isNull();
    }
    const decoder_messages remarks;  // let pass, and kept off standard error
    bounded_picture_device device(picture);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(static_cast<int>(decoded_picture_limit_bytes >> 20));
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        return false;
    }
    // The scaled size applies before the picture is turned upright.
    std::optional<QSize> size;
    if (const QSize source = reader.size(); source.isValid()) {
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        size = drawn_size(turned ? source.transposed() : source, box);
        reader.setScaledSize(turned ? size->transposed() : *size);
    }
    errno = 0;
    drawn = reader.read();
    if (drawn.isNull()) {
        throw_if_out_of_memory();
        return false;
    }
    if (decoder_ran_out_of_bytes(format, device)) {
        return false;
    }
    if (!size) {
        size = drawn_size(drawn.size(), box);
    }
    if (drawn.size() != *size) {
        drawn = drawn.scaled(*size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return !drawn.isNull();
}

}  // namespace vesmar
