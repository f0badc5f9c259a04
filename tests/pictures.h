#pragma once

// Real pictures for tests, made by Qt itself (GIF by hand: Qt has no GIF writer).
#include <string>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace pictures {

inline QImage sample(int width = 48, int height = 32) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xFF, (x * 5 + y * 29) & 0xFF, (x * y) & 0xFF));
        }
    }
    return image;
}

inline std::string encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// A 1x1 GIF; with two frames, the first white and the second black.
inline std::string gif(bool two_frames = false) {
    std::string g("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00", 19);
    g += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    if (two_frames) {
        g += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x4C\x01\x00", 15);
    }
    g += ";";
    return g;
}

}  // namespace pictures
