#include "unpack.h"

#include <algorithm>
#include <cstring>

#include <lzma.h>
#include <zlib.h>

#include "image_file.h"
#include "zip_fields.h"

namespace vesmar {

namespace {

// The first room made for a stream's content; it doubles as the content comes, up to the limit.
constexpr std::size_t first_content_room = std::size_t{64} << 10;
// A stream that breaks off this early, having given next to nothing, is taken for a chance magic.
constexpr std::uint64_t chance_stream_reach = 64;
// The decompressor's own memory for an xz or LZMA stream: enough for any dictionary the xz tools'
// presets choose (64 MiB at -9), and more than that is a stream nobody made to be read back cheaply.
constexpr std::uint64_t lzma_memory_limit = std::uint64_t{160} << 20;
constexpr std::size_t lzma_alone_header_length = 13;

// Content grows in a vector; the decompressors write into its spare room. A length the stream
// declares is reserved at once (within the limit), untouched until written, so that an honest
// stream's content is never copied as it grows.
class content_buffer {
public:
    explicit content_buffer(std::uint64_t limit, std::uint64_t declared = 0) : limit_(limit) {
        bytes_.reserve(static_cast<std::size_t>(std::min(limit, declared)));
        advise_when_large();
    }

    // Room for the next bytes: at least one, unless the limit is reached (then none).
    std::span<std::uint8_t> room() {
        if (used_ == bytes_.size()) {
            // Within what was reserved, growing copies nothing; each step is filled before the next.
            const std::uint64_t doubled = std::max<std::uint64_t>(first_content_room, used_ * 2);
            const std::size_t capacity = bytes_.capacity();
            bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit_, doubled)));
            if (bytes_.capacity() != capacity) {
                advise_when_large();
            }
        }
        return std::span<std::uint8_t>(bytes_).subspan(used_);
    }
    void used(std::size_t n) { used_ += n; }
    std::uint64_t size() const { return used_; }
    std::vector<std::uint8_t> take() {
        bytes_.resize(used_);
        return std::move(bytes_);
    }

private:
    // Page faults cost dearly on a virtual machine: a large content asks for 2 MiB pages.
    void advise_when_large() {
        if (bytes_.capacity() >= huge_page_worth) {
            advise_huge_pages(bytes_.data(), bytes_.capacity());
        }
    }
    static constexpr std::size_t huge_page_worth = std::size_t{4} << 20;

    std::uint64_t limit_;
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
};

// Whether content of this length is more than a stream of consumed bytes may give.
bool past_ratio(std::uint64_t content, std::uint64_t consumed, std::uint64_t ratio) {
    return content > first_content_room && content / ratio > consumed;
}

stream_outcome failed_after(std::uint64_t consumed, std::uint64_t produced) {
    return consumed < chance_stream_reach && produced < first_content_room ? stream_outcome::not_a_stream
                                                                            : stream_outcome::damaged;
}

struct decompressed {
    stream_outcome outcome = stream_outcome::not_a_stream;
    std::vector<std::uint8_t> content;
    std::uint64_t consumed = 0;
};

// window_bits as zlib's inflateInit2 takes them: 15 zlib, 31 gzip, -15 raw deflate.
decompressed inflate_stream(bytes_view bytes, int window_bits, std::uint64_t limit, std::uint64_t declared = 0) {
    decompressed result;
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) {
        result.outcome = stream_outcome::over_budget;
        return result;
    }
    content_buffer content(limit, declared);
    std::uint64_t fed = 0;
    int status = Z_OK;
    for (;;) {
        const std::span<std::uint8_t> room = content.room();
        if (room.empty()) {
            result.outcome = stream_outcome::too_large;
            break;
        }
        // zlib counts in 32 bits: hand it at most 1 GiB at a time.
        const std::uint64_t feed = std::min<std::uint64_t>(bytes.size() - fed, std::uint64_t{1} << 30);
        z.next_in = const_cast<Bytef*>(bytes.data() + fed);
        z.avail_in = static_cast<uInt>(feed);
        const std::size_t out = std::min<std::size_t>(room.size(), std::size_t{1} << 30);
        z.next_out = room.data();
        z.avail_out = static_cast<uInt>(out);
        status = inflate(&z, Z_NO_FLUSH);
        fed += feed - z.avail_in;
        content.used(out - z.avail_out);
        if (status == Z_STREAM_END) {
            result.outcome = stream_outcome::opened;
            break;
        }
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_STREAM_ERROR) {
            result.outcome = failed_after(fed, content.size());
            break;
        }
        if (status == Z_MEM_ERROR) {
            result.outcome = stream_outcome::over_budget;
            break;
        }
        if (past_ratio(content.size(), fed, stream_ratio_limit)) {
            result.outcome = stream_outcome::too_large;
            break;
        }
        if (fed == bytes.size() && z.avail_out != 0) {
            result.outcome = stream_outcome::truncated;
            break;
        }
    }
    inflateEnd(&z);
    result.consumed = fed;
    if (result.outcome == stream_outcome::opened) {
        result.content = content.take();
    }
    return result;
}

// xz (one stream, its padding not taken) or LZMA alone, by the decoder liblzma sets up in `z`.
decompressed lzma_decompress(lzma_stream& z, bytes_view bytes, std::uint64_t limit, std::uint64_t declared = 0) {
    decompressed result;
    content_buffer content(limit, declared);
    z.next_in = bytes.data();
    z.avail_in = bytes.size();
    for (;;) {
        const std::span<std::uint8_t> room = content.room();
        if (room.empty()) {
            result.outcome = stream_outcome::too_large;
            break;
        }
        z.next_out = room.data();
        z.avail_out = room.size();
        const lzma_ret status = lzma_code(&z, LZMA_RUN);
        content.used(room.size() - z.avail_out);
        const std::uint64_t fed = bytes.size() - z.avail_in;
        if (status == LZMA_STREAM_END) {
            result.outcome = stream_outcome::opened;
            break;
        }
        if (status == LZMA_MEMLIMIT_ERROR || status == LZMA_MEM_ERROR) {
            result.outcome = stream_outcome::over_budget;
            break;
        }
        if (status == LZMA_FORMAT_ERROR || status == LZMA_OPTIONS_ERROR) {
            result.outcome = stream_outcome::not_a_stream;
            break;
        }
        if (status != LZMA_OK) {
            result.outcome = failed_after(fed, content.size());
            break;
        }
        if (past_ratio(content.size(), fed, lzma_ratio_limit)) {
            result.outcome = stream_outcome::too_large;
            break;
        }
        if (z.avail_in == 0 && z.avail_out != 0) {
            result.outcome = stream_outcome::truncated;
            break;
        }
    }
    result.consumed = bytes.size() - z.avail_in;
    lzma_end(&z);
    if (result.outcome == stream_outcome::opened) {
        result.content = content.take();
    }
    return result;
}

decompressed decompress_xz(bytes_view bytes, std::uint64_t limit) {
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, lzma_memory_limit, 0) != LZMA_OK) {
        return {stream_outcome::over_budget, {}, 0};
    }
    return lzma_decompress(z, bytes, limit);
}

decompressed decompress_lzma_alone(bytes_view bytes, std::uint64_t limit) {
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&z, lzma_memory_limit) != LZMA_OK) {
        return {stream_outcome::over_budget, {}, 0};
    }
    // The header's length, when it gives one (all ones: unknown, the stream ends with a marker).
    std::uint64_t declared = 0;
    if (bytes.size() >= lzma_alone_header_length) {
        for (int i = 7; i >= 0; --i) {
            declared = declared << 8 | bytes[5 + static_cast<std::size_t>(i)];
        }
    }
    return lzma_decompress(z, bytes, limit, declared == ~std::uint64_t{0} ? 0 : declared);
}

opened_stream opened_from(decompressed d) {
    opened_stream s;
    s.outcome = d.outcome;
    if (d.outcome == stream_outcome::opened) {
        s.content = std::move(d.content);
        s.length = d.consumed;
    }
    return s;
}

std::uint32_t crc_of(bytes_view bytes) {
    std::uint32_t crc = 0;
    std::uint64_t at = 0;
    while (at < bytes.size()) {
        const std::uint64_t n = std::min<std::uint64_t>(bytes.size() - at, std::uint64_t{1} << 30);
        crc = static_cast<std::uint32_t>(crc32(crc, bytes.data() + at, static_cast<uInt>(n)));
        at += n;
    }
    return crc;
}

// A zip member's data: stored, or deflated, ending where its header or data descriptor says.
opened_stream open_zip_member(bytes_view bytes, std::uint64_t limit) {
    const std::optional<zip_local_header> header = read_zip_local_header(bytes);
    if (!header || header->compressed_size == zip64_size_marker || header->uncompressed_size == zip64_size_marker) {
        return {};
    }
    const bytes_view after_header = bytes.subspan(header->data_offset);
    opened_stream member;
    member.member = header->name;
    std::vector<std::uint8_t> content;
    std::uint64_t data_length = 0;
    if (!header->has_descriptor()) {
        data_length = header->compressed_size;
        if (data_length > after_header.size()) {
            member.outcome = stream_outcome::truncated;
            return member;
        }
        if (header->uncompressed_size > limit) {
            member.outcome = stream_outcome::too_large;
            return member;
        }
    } else if (header->method == zip_stored) {
        // Its length is told only after it, by a descriptor nothing in the data marks: not opened.
        member.outcome = stream_outcome::not_a_stream;
        return member;
    }
    std::uint32_t crc = header->crc32;
    std::uint64_t size = header->uncompressed_size;
    std::uint64_t descriptor_length = 0;
    if (header->method == zip_stored) {
        const bytes_view data = after_header.first(data_length);
        content.assign(data.begin(), data.end());
    } else {
        const bytes_view data = header->has_descriptor() ? after_header : after_header.first(data_length);
        decompressed d = inflate_stream(data, -MAX_WBITS, limit, header->has_descriptor() ? 0 : size);
        if (d.outcome != stream_outcome::opened) {
            // A header this complete is no chance magic: its data broke off or is broken.
            member.outcome = d.outcome == stream_outcome::not_a_stream ? stream_outcome::damaged : d.outcome;
            if (d.outcome == stream_outcome::truncated && !header->has_descriptor()) {
                member.outcome = stream_outcome::damaged;
            }
            return member;
        }
        content = std::move(d.content);
        if (header->has_descriptor()) {
            data_length = d.consumed;
            const std::optional<zip_descriptor> descriptor = read_zip_descriptor(after_header.subspan(data_length));
            if (!descriptor) {
                member.outcome = stream_outcome::truncated;
                return member;
            }
            if (descriptor->compressed_size != data_length) {
                member.outcome = stream_outcome::damaged;
                return member;
            }
            crc = descriptor->crc32;
            size = descriptor->uncompressed_size;
            descriptor_length = descriptor->length;
        } else if (d.consumed != data_length) {
            member.outcome = stream_outcome::damaged;
            return member;
        }
    }
    if (content.size() != size || crc_of(content) != crc) {
        member.outcome = stream_outcome::damaged;
        return member;
    }
    member.outcome = stream_outcome::opened;
    member.content = std::move(content);
    member.length = header->data_offset + data_length + descriptor_length;
    return member;
}

}  // namespace

std::optional<zip_descriptor> read_zip_descriptor(bytes_view bytes) {
    std::size_t at = 0;
    if (bytes.size() >= 4 && read_u32_le(bytes, 0) == zip_descriptor_signature) {
        at = 4;
    }
    if (bytes.size() < at + 12) {
        return std::nullopt;
    }
    return zip_descriptor{read_u32_le(bytes, at), read_u32_le(bytes, at + 4), read_u32_le(bytes, at + 8),
                          at + 12, at == 4};
}

opened_stream open_stream_here(stream_kind kind, bytes_view bytes, std::uint64_t content_limit) {
    switch (kind) {
    case stream_kind::zip:
        return open_zip_member(bytes, content_limit);
    case stream_kind::gzip:
        return opened_from(inflate_stream(bytes, MAX_WBITS + 16, content_limit));
    case stream_kind::zlib:
        return opened_from(inflate_stream(bytes, MAX_WBITS, content_limit));
    case stream_kind::xz:
        return opened_from(decompress_xz(bytes, content_limit));
    case stream_kind::lzma:
        return opened_from(decompress_lzma_alone(bytes, content_limit));
    case stream_kind::pe:
    case stream_kind::ico:
    case stream_kind::wad:
    case stream_kind::raw:
        break;  // views: their members are made by their own readers, from more than their bytes
    }
    return {};
}

}  // namespace vesmar
