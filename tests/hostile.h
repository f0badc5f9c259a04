#pragma once

// Hostile and damaged pictures, built in code: the tests, the fuzzers' seeds and the benchmark's
// bomb-laden image all take them from here.
#include <cstdint>
#include <string>

#include "crc32.h"

namespace hostile {

inline std::string le16(unsigned v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::uint32_t crc32(const std::string& bytes) {
    return vesmar::crc32_of({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A zlib stream of `n` zero bytes: one fixed-Huffman block of 258-byte copies, 13 bits each.
inline std::string zlib_of_zeros(std::uint64_t n) {
    std::string out("\x78\x01", 2);
    std::uint32_t bits = 0;
    int count = 0;
    const auto put = [&](std::uint32_t value, int width) {  // LSB first
        bits |= value << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    const auto put_code = [&](std::uint32_t code, int width) {  // Huffman codes go MSB first
        for (int i = width - 1; i >= 0; --i) {
            put((code >> i) & 1u, 1);
        }
    };
    put(1, 1);  // the last block
    put(1, 2);  // fixed Huffman codes
    put_code(0x30, 8);  // the literal 0
    std::uint64_t left = n - 1;
    for (; left >= 258; left -= 258) {
        put_code(0xC5, 8);  // length 258
        put_code(0, 5);     // distance 1
    }
    for (; left > 0; --left) {
        put_code(0x30, 8);
    }
    put_code(0, 7);  // end of block
    put(0, 7);
    return out + be32(static_cast<std::uint32_t>(n % 65521) << 16 | 1u);
}

// A PNG of width x height over the given zlib data: 8-bit RGBA unless told the bit depth and
// colour type.
inline std::string png_with(std::uint32_t width, std::uint32_t height, const std::string& zlib,
                            const std::string& depth_and_colour = std::string("\x08\x06", 2)) {
    const std::string ihdr = be32(width) + be32(height) + depth_and_colour + std::string("\x00\x00\x00", 3);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", zlib) +
           png_chunk("IEND", "");
}

// An RGBA PNG of zeros, about as small as deflate allows: 537 MB of pixels for 11585 x 11585.
inline std::string png_of_zeros(std::uint32_t width, std::uint32_t height) {
    return png_with(width, height, zlib_of_zeros(std::uint64_t{height} * (1 + std::uint64_t{width} * 4)));
}

// A black one-bit greyscale PNG: a valid picture of many pixels in few bytes (16 Mi in 13 KB), which
// decodes quickly as a find and then costs whatever is done with its pixel size.
inline std::string black_bilevel_png(std::uint32_t width, std::uint32_t height) {
    return png_with(width, height, zlib_of_zeros(std::uint64_t{height} * (1 + (std::uint64_t{width} + 7) / 8)),
                    std::string("\x01\x00", 2));
}

// A GIF claiming a width x height screen and frame, with no pixel data at all.
inline std::string gif_screen_without_pixels(unsigned width = 11585, unsigned height = 11585) {
    return "GIF89a" + le16(width) + le16(height) + std::string("\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 9) + "," +
           le16(0) + le16(0) + le16(width) + le16(height) + std::string("\x00\x02\x00;", 4);
}

// An 8-bit RLE BMP of width x height with a black and white palette over the given pixel stream.
inline std::string rle8_bmp(std::uint32_t width, std::uint32_t height, const std::string& stream) {
    const std::uint32_t size = 14 + 40 + 8 + static_cast<std::uint32_t>(stream.size());
    return "BM" + le32(size) + le32(0) + le32(14 + 40 + 8) + le32(40) + le32(width) + le32(height) + le16(1) +
           le16(8) + le32(1) + le32(static_cast<std::uint32_t>(stream.size())) + le32(2835) + le32(2835) + le32(2) +
           le32(0) + std::string("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8) + stream;
}

// The RLE stream of a picture whose every row is one run of colour 1 (width at most 255).
inline std::string rle8_rows(std::uint32_t width, std::uint32_t height) {
    std::string stream;
    for (std::uint32_t y = 0; y < height; ++y) {
        stream += std::string{static_cast<char>(width), '\x01', '\x00', '\x00'};
    }
    return stream + std::string("\x00\x01", 2);
}

// 64 bytes claiming 300 x 300 pixels whose stream ends the bitmap at once: a decoder that takes
// this as success hands back 90,000 pixels it never wrote.
inline std::string rle8_bmp_ending_at_once() { return rle8_bmp(300, 300, std::string("\x00\x01", 2)); }

inline std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

inline std::string jpeg_segment(unsigned char marker, const std::string& data) {
    return std::string{'\xFF', static_cast<char>(marker)} + be16(static_cast<unsigned>(data.size() + 2)) + data;
}

// Entropy-coded bits, most significant first, with 0xFF bytes stuffed and the last byte padded
// with ones, as JPEG wants them.
class jpeg_bits {
public:
    void put(std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>(byte_ << 1 | ((value >> i) & 1u));
            if (++count_ == 8) {
                flush_byte();
            }
        }
    }
    std::string finish() {
        while (count_ != 0) {
            put(1, 1);
        }
        return out_;
    }

private:
    void flush_byte() {
        out_.push_back(static_cast<char>(byte_));
        if (byte_ == 0xFF) {
            out_.push_back('\0');
        }
        byte_ = 0;
        count_ = 0;
    }
    std::string out_;
    std::uint8_t byte_ = 0;
    int count_ = 0;
};

// The start of a greyscale progressive JPEG of size x size pixels, up to its first scan's data.
inline std::string progressive_jpeg_start(unsigned size) {
    std::string jpeg("\xFF\xD8", 2);
    jpeg += jpeg_segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    jpeg += jpeg_segment(0xC2, std::string("\x08", 1) + be16(size) + be16(size) + std::string("\x01\x01\x11\x00", 4));
    // One code each, one bit long: DC difference 0, and an end-of-band run of 2^14 + 14 more bits.
    const std::string one_code_of_length_one = std::string("\x01", 1) + std::string(15, '\0');
    jpeg += jpeg_segment(0xC4, std::string("\x00", 1) + one_code_of_length_one + std::string("\x00", 1));
    jpeg += jpeg_segment(0xC4, std::string("\x10", 1) + one_code_of_length_one + std::string("\xE0", 1));
    return jpeg + jpeg_segment(0xDA, std::string("\x01\x01\x00\x00\x00\x00", 6));
}

// 150-odd bytes claiming size x size pixels, its one scan a few bytes: a decoder that believes the
// header sets aside every block's coefficients (8 GB for 65500 x 65500) before it reads a bit.
inline std::string progressive_jpeg_claiming(unsigned size) {
    return progressive_jpeg_start(size) + std::string(8, '\0') + "\xFF\xD9";
}

// A greyscale progressive JPEG of size x size pixels: one DC scan, then `scans` AC scans that
// each end every block at once with a few end-of-band runs. Each scan costs the decoder a walk
// over every block for some 30 bytes of file.
inline std::string progressive_jpeg_with_scans(int scans, unsigned size = 4096) {
    const unsigned blocks = (size / 8) * (size / 8);
    std::string jpeg = progressive_jpeg_start(size);
    jpeg_bits dc;
    for (unsigned b = 0; b < blocks; ++b) {
        dc.put(0, 1);
    }
    jpeg += dc.finish();
    for (int scan = 0; scan < scans; ++scan) {
        jpeg += jpeg_segment(0xDA, std::string("\x01\x01\x00\x01\x3F\x00", 6));
        jpeg_bits ac;
        for (unsigned covered = 0; covered < blocks; covered += 32767) {
            ac.put(0, 1);
            ac.put(0x3FFF, 14);
        }
        jpeg += ac.finish();
    }
    return jpeg + "\xFF\xD9";
}

}  // namespace hostile
