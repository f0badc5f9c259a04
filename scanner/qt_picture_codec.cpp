#include "qt_picture_codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>

namespace vesmar {

namespace {

// A read-only buffer that notes when the decoder wants bytes the picture does not have. Qt 6.4's
// JPEG reader pads a cut-off picture with grey and its BMP reader leaves cut-off rows
// uninitialised; both only show themselves here.
class bounded_picture_device : public QBuffer {
public:
    explicit bounded_picture_device(const QByteArray* bytes) : QBuffer(const_cast<QByteArray*>(bytes)) {}

    bool asked_past_end() const { return asked_past_end_; }
    bool came_up_short() const { return came_up_short_; }

protected:
    qint64 readData(char* data, qint64 max_size) override {
        const qint64 left = size() - pos();
        if (max_size > 0 && left <= 0) {
            asked_past_end_ = true;
        } else if (max_size > left) {
            came_up_short_ = true;
        }
        return QBuffer::readData(data, max_size);
    }

private:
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

// Damaged and cut-off pictures are expected here by the thousand; their decoder warnings say
// nothing the raw fallback does not.
void silence_decoder_warnings() {
    static const bool silenced = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio.warning=false"));
        return true;
    }();
    (void)silenced;
}

std::optional<QImage> decode_first_frame(bytes_view picture) {
    silence_decoder_warnings();
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(picture.data()),
                                                     static_cast<qsizetype>(picture.size()));
    bounded_picture_device device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(picture_allocation_limit_mib);
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        return std::nullopt;
    }
    QImage image = reader.read();
    if (image.isNull() || decoder_ran_out_of_bytes(format, device)) {
        return std::nullopt;
    }
    return image;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> qt_picture_to_png(bytes_view picture) {
    const std::optional<QImage> image = decode_first_frame(picture);
    if (!image) {
        return std::nullopt;
    }
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "png");
    writer.setQuality(png_write_quality);
    if (!writer.write(*image)) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(png.begin(), png.end());
}

}  // namespace vesmar
