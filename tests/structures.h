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

// An ISO media box: its length, its type and its payload.
inline std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}

// An AVIF or HEIF picture file of the major brand given: "ftyp", "meta" and "mdat" of the lengths given.
inline std::string heif(const std::string& brand, std::size_t meta_length = 40, std::size_t mdat_length = 300) {
    return box("ftyp", brand + be32(0) + "mif1" + brand) + box("meta", fixtures::plain_filler(meta_length)) +
           box("mdat", fixtures::plain_filler(mdat_length));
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

// A CRC of the given width fed most significant bit first, from 0, no final xor, bit by bit: Ogg's
// CRC-32 (04C11DB7), FLAC's header CRC-8 (07) and frame CRC-16 (8005).
inline std::uint32_t msb_first_crc(const std::string& data, int width, std::uint32_t polynomial) {
    const std::uint64_t top = std::uint64_t{1} << (width - 1), mask = (top << 1) - 1;
    std::uint64_t crc = 0;
    for (const char c : data) {
        crc ^= static_cast<std::uint64_t>(static_cast<std::uint8_t>(c)) << (width - 8);
        for (int k = 0; k < 8; ++k) {
            crc = (crc & top) != 0 ? ((crc << 1) ^ polynomial) & mask : (crc << 1) & mask;
        }
    }
    return static_cast<std::uint32_t>(crc);
}

// Ogg page flags.
inline constexpr std::uint8_t ogg_begins = 2, ogg_ends = 4;

// One Ogg page of a logical stream holding body, laced into segments, its CRC filled in.
inline std::string ogg_page(std::uint8_t flags, std::uint32_t serial, std::uint32_t sequence, const std::string& body) {
    std::string lacing(body.size() / 255, '\xFF');
    lacing += static_cast<char>(body.size() % 255);
    std::string page = "OggS" + std::string(1, '\0') + static_cast<char>(flags) + std::string(8, '\0') + le32(serial) +
                       le32(sequence) + le32(0) + static_cast<char>(lacing.size()) + lacing + body;
    page.replace(22, 4, le32(msb_first_crc(page, 32, 0x04C11DB7)));
    return page;
}

inline const std::string vorbis_id("\x01vorbis", 7);

// An Ogg file of one logical stream: the page of its codec's first header, a page of audio_length
// bytes of sound and the page that ends it.
inline std::string ogg(std::uint32_t serial, std::size_t audio_length, const std::string& codec_id = vorbis_id) {
    return ogg_page(ogg_begins, serial, 0, codec_id + fixtures::plain_filler(20)) +
           ogg_page(0, serial, 1, fixtures::plain_filler(audio_length)) + ogg_page(ogg_ends, serial, 2, fixtures::plain_filler(60));
}

// FLAC's metadata block header: last or not, type and length.
inline std::string flac_block_header(bool last, std::uint8_t type, std::uint32_t length) {
    return static_cast<char>((last ? 0x80 : 0) | type) + be16(length >> 8) + std::string(1, static_cast<char>(length & 0xFF));
}

// STREAMINFO of one channel of 16-bit samples at 44100 Hz in blocks of up to 4096 samples; frame
// sizes and count of samples 0 where not known.
inline std::string flac_stream_info(std::uint64_t total_samples, std::uint32_t min_frame = 0, std::uint32_t max_frame = 0) {
    const auto be24 = [](std::uint32_t v) { return be16(v >> 8) + std::string(1, static_cast<char>(v & 0xFF)); };
    const std::uint64_t packed = std::uint64_t{44100} << 44 | std::uint64_t{0} << 41 | std::uint64_t{15} << 36 | total_samples;
    return be16(16) + be16(4096) + be24(min_frame) + be24(max_frame) + be32(static_cast<std::uint32_t>(packed >> 32)) +
           be32(static_cast<std::uint32_t>(packed)) + std::string(16, '\x5A');
}

// A frame of a mono stream numbered by its place (under 128), of block_size samples, whose
// subframes are body_length bytes of filler; both CRCs filled in.
inline std::string flac_frame(std::uint8_t number, std::uint32_t block_size, std::size_t body_length) {
    std::string frame = std::string("\xFF\xF8\x70\x00", 4) + static_cast<char>(number) + be16(block_size - 1);
    frame += static_cast<char>(msb_first_crc(frame, 8, 0x07));
    frame += fixtures::plain_filler(body_length);
    return frame + be16(msb_first_crc(frame, 16, 0x8005));
}

// A FLAC of frames frames of 4096 samples and a last one of 1000, each of body_length bytes, after
// STREAMINFO and a padding block; STREAMINFO counts its samples when told to.
inline std::string flac(std::uint8_t frames, std::size_t body_length, bool counted = true) {
    std::string file = "fLaC" + flac_block_header(false, 0, 34) +
                       flac_stream_info(counted ? frames * std::uint64_t{4096} + 1000 : 0) +
                       flac_block_header(true, 1, 10) + std::string(10, '\0');
    for (std::uint8_t n = 0; n < frames; ++n) {
        file += flac_frame(n, 4096, body_length);
    }
    return file + flac_frame(frames, 1000, body_length / 3);
}

}  // namespace structures
