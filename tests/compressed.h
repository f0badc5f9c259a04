#pragma once

// Compressed streams of every kind built in the test from given content, as the usual tools lay
// them out: zlib and gzip by zlib, xz and LZMA alone by liblzma, zip members by hand around raw
// deflate or stored bytes.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <lzma.h>
#include <zlib.h>

#include "structures.h"

namespace compressed {

// windowBits as zlib takes them: 15 zlib, 31 gzip, -15 raw deflate.
inline std::string deflated(const std::string& content, int window_bits) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&z, content.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string zlib(const std::string& content) { return deflated(content, 15); }
inline std::string gzip(const std::string& content) { return deflated(content, 31); }

inline std::string finished(lzma_stream& z, const std::string& content) {
    std::string out(content.size() + content.size() / 2 + 4096, '\0');
    z.next_in = reinterpret_cast<const std::uint8_t*>(content.data());
    z.avail_in = content.size();
    z.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    z.avail_out = out.size();
    if (lzma_code(&z, LZMA_FINISH) != LZMA_STREAM_END) {
        throw std::runtime_error("lzma_code");
    }
    out.resize(z.total_out);
    lzma_end(&z);
    return out;
}

inline std::string xz(const std::string& content) {
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&z, 6, LZMA_CHECK_CRC64) != LZMA_OK) {
        throw std::runtime_error("lzma_easy_encoder");
    }
    return finished(z, content);
}

// The LZMA alone format the old lzma tool and many firmwares write: 13 bytes of header (0x5D, a
// dictionary of 8 MiB, the content's length), then the stream.
inline std::string lzma_alone(const std::string& content) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&z, &options) != LZMA_OK) {
        throw std::runtime_error("lzma_alone_encoder");
    }
    return finished(z, content);
}

inline std::uint32_t crc(const std::string& content) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

enum class zip_method { stored, deflated, deflated_with_descriptor };

// One member's local file header and data (and data descriptor), as it sits in an archive.
inline std::string zip_member(const std::string& name, const std::string& content, zip_method method) {
    using structures::le16;
    using structures::le32;
    const bool stored = method == zip_method::stored;
    const bool descriptor = method == zip_method::deflated_with_descriptor;
    const std::string data = stored ? content : deflated(content, -15);
    const std::string sizes = le32(crc(content)) + le32(static_cast<std::uint32_t>(data.size())) +
                              le32(static_cast<std::uint32_t>(content.size()));
    return "PK\x03\x04" + le16(20) + le16(descriptor ? 8 : 0) + le16(stored ? 0 : 8) + le32(0) +
           (descriptor ? std::string(12, '\0') : sizes) + le16(static_cast<std::uint32_t>(name.size())) + le16(0) +
           name + data + (descriptor ? "PK\x07\x08" + sizes : std::string());
}

struct member {
    std::string name;
    std::string content;
    zip_method method = zip_method::deflated;
};

// A whole archive as zip writes one: the members, their central directory and its end record.
inline std::string zip_archive(const std::vector<member>& members) {
    using structures::le16;
    using structures::le32;
    std::string local, directory;
    for (const member& m : members) {
        const std::string header = zip_member(m.name, m.content, m.method);
        const bool descriptor = m.method == zip_method::deflated_with_descriptor;
        const std::string sizes = descriptor ? header.substr(header.size() - 12) : header.substr(14, 12);
        directory += "PK\x01\x02" + le16(20) + le16(20) + header.substr(6, 8) + sizes +
                     le16(static_cast<std::uint32_t>(m.name.size())) + le16(0) + le16(0) + le16(0) + le16(0) + le32(0) +
                     le32(static_cast<std::uint32_t>(local.size())) + m.name;
        local += header;
    }
    return local + directory + "PK\x05\x06" + le16(0) + le16(0) + le16(static_cast<std::uint32_t>(members.size())) +
           le16(static_cast<std::uint32_t>(members.size())) + le32(static_cast<std::uint32_t>(directory.size())) +
           le32(static_cast<std::uint32_t>(local.size())) + le16(0);
}

}  // namespace compressed
