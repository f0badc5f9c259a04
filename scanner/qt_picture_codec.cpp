#include "qt_picture_codec.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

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
// decode on this thread marks that decode failed; the message itself is dropped.
thread_local bool decoding = false;
thread_local bool decoder_complained = false;
QtMessageHandler previous_handler = nullptr;

void note_decoder_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (decoding) {
        decoder_complained = true;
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

}  // namespace

bool decode_picture(bytes_view picture, QImage& first_frame) {
    const std::optional<picture_outline> outline = outline_picture(picture);
    if (!outline) {
        return false;
    }
    decoder_messages messages;
    bounded_picture_device device(picture);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(static_cast<int>(decoded_picture_limit_bytes >> 20));
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        return false;
    }
    first_frame = reader.read();
    // Every frame must decode, though only the first is kept: a GIF whose later frame is damaged
    // is a damaged GIF.
    for (int frame = 1; frame < outline->frames && !first_frame.isNull(); ++frame) {
        if (reader.read().isNull()) {
            return false;
        }
    }
    return !first_frame.isNull() && !decoder_ran_out_of_bytes(format, device) && !messages.any();
}

std::optional<std::vector<std::uint8_t>> encode_png(const QImage& image) {
    decoder_messages messages;
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "png");
    writer.setQuality(png_write_quality);
    if (!writer.write(image) || messages.any()) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(png.begin(), png.end());
}

std::optional<std::vector<std::uint8_t>> qt_picture_to_png_here(bytes_view picture) {
    QImage image;
    if (!decode_picture(picture, image)) {
        return std::nullopt;
    }
    return encode_png(image);
}

}  // namespace vesmar
