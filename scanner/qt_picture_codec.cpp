#include "qt_picture_codec.h"

#include <algorithm>
#include <cstring>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>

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

// Damaged and cut-off pictures are expected here by the thousand; their decoder warnings say
// nothing the raw fallback does not.
void silence_decoder_warnings() {
    static const bool silenced = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*.warning=false"));
        return true;
    }();
    (void)silenced;
}

}  // namespace

bool decode_picture(bytes_view picture, QImage& first_frame) {
    silence_decoder_warnings();
    bounded_picture_device device(picture);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(picture_allocation_limit_mib);
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        return false;
    }
    first_frame = reader.read();
    return !first_frame.isNull() && !decoder_ran_out_of_bytes(format, device);
}

std::optional<std::vector<std::uint8_t>> encode_png(const QImage& image) {
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "png");
    writer.setQuality(png_write_quality);
    if (!writer.write(image)) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(png.begin(), png.end());
}

std::optional<std::vector<std::uint8_t>> qt_picture_to_png(bytes_view picture) {
    QImage image;
    if (!decode_picture(picture, image)) {
        return std::nullopt;
    }
    return encode_png(image);
}

}  // namespace vesmar
