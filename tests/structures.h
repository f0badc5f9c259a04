#pragma once

// Files of each kind as their own structure lays them out, built byte by byte: enough of each
// format for a walk over its headers, blocks, segments or frames, not for a decoder.
#include <cstdint>
#include <string>

#include "fixtures.h"

namespace structures {

inline std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// A PCM WAV of data_length bytes of sound: 44 bytes of headers before them.
inline std::string wav(std::uint32_t data_length) {
    return "RIFF" + le32(36 + data_length) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) +
           le32(16000) + le16(2) + le16(16) + "data" + le32(data_length) + fixtures::plain_filler(data_length);
}

// A RIFF of a form no row claims: the start of an AVI, 34 bytes.
inline std::string riff_avi() { return "RIFF" + le32(26) + "AVI " + "LIST" + le32(14) + fixtures::plain_filler(14); }

// A RIFF chunk: its id, its length and its payload, padded to an even length.
inline std::string riff_chunk(const std::string& id, const std::string& payload) {
    return id + le32(static_cast<std::uint32_t>(payload.size())) + payload + std::string(payload.size() % 2, '\0');
}

// A WebP's RIFF around its chunks, the size field counting them.
inline std::string webp_of(const std::string& chunks) {
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
}

// A GdkPixdata of the type, rowstride and size given over its pixel bytes, its length counting them.
inline std::string gdkp(std::uint32_t type, std::uint32_t rowstride, std::uint32_t width, std::uint32_t height,
                        const std::string& pixels) {
    return "GdkP" + be32(static_cast<std::uint32_t>(24 + pixels.size())) + be32(type) + be32(rowstride) + be32(width) +
           be32(height) + pixels;
}
inline constexpr std::uint32_t gdkp_raw_rgb = 0x01010001, gdkp_raw_rgba = 0x01010002, gdkp_rle_rgba = 0x02010002;

// A GIF of one 1x1 image whose LZW data holds a ';' byte, then the trailer.
inline std::string gif_with_semicolon_in_its_data() {
    return "GIF89a" + le16(1) + le16(1) + std::string("\x80\x00\x00", 3) + std::string("\x00\x00\x00\xFF\xFF\xFF", 6) +
           "!" + std::string("\xF9\x04\x00\x00\x00\x00\x00", 7) +  // graphic control extension
           "," + le16(0) + le16(0) + le16(1) + le16(1) + std::string(1, '\0') +  // image descriptor
           std::string("\x02\x03\x3B\x44\x01\x00", 6) + ";";
}

// A JPEG segment: marker and length, then its payload.
inline std::string jpeg_segment(unsigned char marker, const std::string& payload) {
    return std::string("\xFF", 1) + static_cast<char>(marker) + be16(static_cast<std::uint32_t>(payload.size() + 2)) +
           payload;
}

// Entropy-coded bytes of a scan: stuffed FF 00 and a restart marker among them.
inline std::string jpeg_scan_data() { return std::string("\x12\xFF\x00\x34\xFF\xD0\x56\xFF\x00\x78", 10); }

// A baseline JPEG's segments, scan and end; its APP1 may hold an EXIF thumbnail, a JPEG of its own.
inline std::string jpeg(const std::string& app1_payload = "Exif\0\0") {
    return std::string("\xFF\xD8", 2) + jpeg_segment(0xE1, app1_payload) + jpeg_segment(0xDB, std::string(65, '\x01')) +
           jpeg_segment(0xC0, std::string("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9)) +
           jpeg_segment(0xC4, std::string(20, '\x00')) + jpeg_segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) +
           jpeg_scan_data() + std::string("\xFF\xD9", 2);
}

// A progressive JPEG: scans with tables between them.
inline std::string progressive_jpeg() {
    const std::string sos = jpeg_segment(0xDA, std::string("\x01\x01\x00\x00\x00\x00", 6));
    return std::string("\xFF\xD8", 2) + jpeg_segment(0xE0, "JFIF" + std::string(10, '\0')) +
           jpeg_segment(0xC2, std::string("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9)) +
           jpeg_segment(0xC4, std::string(20, '\x00')) + sos + jpeg_scan_data() +
           jpeg_segment(0xC4, std::string(20, '\x00')) + sos + jpeg_scan_data() + sos + jpeg_scan_data() +
           std::string("\xFF\xD9", 2);
}

// A 24-bit BMP of width x height with a 40-byte info header; its size field counts it all.
inline std::string bmp(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t row = (width * 3 + 3) / 4 * 4;
    const std::uint32_t size = 54 + row * height;
    return "BM" + le32(size) + le32(0) + le32(54) + le32(40) + le32(width) + le32(height) + le16(1) + le16(24) +
           le32(0) + le32(row * height) + le32(2835) + le32(2835) + le32(0) + le32(0) +
           fixtures::plain_filler(row * height);
}

// An MPEG-1 layer III frame of 128 kbit/s at 44100 Hz: 417 bytes, 418 padded.
inline std::string mp3_frame(bool padded = false) {
    return std::string("\xFF\xFB", 2) + static_cast<char>(padded ? 0x92 : 0x90) + '\x64' +
           fixtures::plain_filler(padded ? 414 : 413);
}

// An ID3v2 tag with tag_size bytes of frames after its header (syncsafe, under 128 here).
inline std::string id3_tag(std::uint8_t tag_size, std::uint8_t major = 4) {
    return "ID3" + std::string(1, static_cast<char>(major)) + std::string(2, '\0') + std::string(3, '\0') +
           static_cast<char>(tag_size) + fixtures::plain_filler(tag_size);
}

// An ID3v1 tag: 128 bytes at the end of an MP3.
inline std::string id3v1_tag() { return "TAG" + std::string(125, ' '); }

}  // namespace structures
