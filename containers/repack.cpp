#include "repack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>

#include "deflate_splice.h"

namespace vesmar {

namespace {

using byte_vector = std::vector<std::uint8_t>;

// One way of compressing the new content into a whole stream, headers included; nothing when this
// way cannot be taken with this stream.
using stream_try = std::function<std::optional<byte_vector>()>;

// The first try whose stream fits the room, the room's rest zero-filled; or by how much the
// shortest one is over. Later tries cost more time, so they run only when the earlier ones fail.
rebuilt_stream first_that_fits(std::uint64_t room, const std::vector<stream_try>& tries) {
    std::uint64_t shortest = std::numeric_limits<std::uint64_t>::max();
    for (const stream_try& attempt : tries) {
        std::optional<byte_vector> tried = attempt();
        if (!tried) {
            continue;
        }
        byte_vector stream = std::move(*tried);
        if (stream.size() <= room) {
            rebuilt_stream rebuilt;
            rebuilt.length = stream.size();
            stream.resize(room, 0);
            rebuilt.bytes = std::move(stream);
            return rebuilt;
        }
        shortest = std::min<std::uint64_t>(shortest, stream.size());
    }
    rebuilt_stream over;
    over.over = shortest - room;
    return over;
}

// A stream's leading bytes, with room reserved for the rest of it and the fill after it: a large
// stream is then never copied to grow.
byte_vector stream_start(bytes_view leading, std::size_t room) {
    byte_vector stream;
    stream.reserve(std::max(room, leading.size()));
    stream.assign(leading.begin(), leading.end());
    return stream;
}

void put_u32_le(byte_vector& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void set_u32_le(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint32_t u32_le(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint32_t crc32_of(bytes_view bytes) {
    // zlib's checksums take at most a uInt at a time.
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        crc = crc32(crc, bytes.data() + at, static_cast<uInt>(n));
        at += n;
    }
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t adler32_of(bytes_view bytes) {
    uLong adler = adler32(0, nullptr, 0);
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        adler = adler32(adler, bytes.data() + at, static_cast<uInt>(n));
        at += n;
    }
    return static_cast<std::uint32_t>(adler);
}

// ---- raw deflate ----

using deflater = std::function<std::optional<byte_vector>(bytes_view)>;

byte_vector libdeflate_raw(bytes_view content, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (c == nullptr) {
        throw std::bad_alloc();
    }
    byte_vector out(libdeflate_deflate_compress_bound(c, content.size()));
    const std::size_t n = libdeflate_deflate_compress(c, content.data(), content.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);  // the bound always holds the stream
    return out;
}

byte_vector zlib_raw(bytes_view content, int level, int strategy, int window_bits) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, -window_bits, 9, strategy) != Z_OK) {
        throw std::bad_alloc();
    }
    byte_vector out(deflateBound(&s, static_cast<uLong>(content.size())));
    s.next_in = const_cast<Bytef*>(content.data());
    s.avail_in = static_cast<uInt>(content.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    if (ret != Z_STREAM_END) {
        throw std::runtime_error("zlib's deflate did not finish within its own bound");
    }
    return out;
}

// Raw deflate for the new content, given the old raw deflate data: first the old data with only
// the blocks the change reaches compressed again, which takes a fraction of the time and keeps the
// old encoder's choices everywhere else; then the whole content at ever stronger settings:
// libdeflate's levels, a middle one first since most content that fitted before fits again there
// at a fraction of the strongest one's time, then zlib's strategies, which now and then beat it on
// content of its own shape.
std::vector<deflater> deflaters(bytes_view old_data, unchanged_ends unchanged, int window_bits) {
    std::vector<deflater> ways;
    if (unchanged.head != 0 || unchanged.tail != 0) {
        ways.push_back([=](bytes_view c) { return spliced_deflate(old_data, c, unchanged, window_bits); });
    }
    if (window_bits == 15) {
        for (const int level : {6, 9, 12}) {
            ways.push_back([level](bytes_view c) { return std::optional(libdeflate_raw(c, level)); });
        }
    }
    for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE}) {
        ways.push_back([=](bytes_view c) { return std::optional(zlib_raw(c, 9, strategy, window_bits)); });
    }
    return ways;
}

// ---- zlib ----

rebuilt_stream rebuild_zlib(bytes_view room, bytes_view content, unchanged_ends unchanged) {
    if (room.size() < 2 || (room[0] & 0x0F) != 8 || (room[0] << 8 | room[1]) % 31 != 0 || (room[1] & 0x20) != 0) {
        throw unrebuildable_stream("no zlib header without a preset dictionary");
    }
    std::uint8_t cmf = room[0];
    std::uint8_t flg = room[1];
    // A smaller window than the header declares would break the decoder; zlib writes none below 512.
    const int declared_bits = (cmf >> 4) + 8;
    const int window_bits = std::max(declared_bits, 9);
    if (window_bits != declared_bits) {
        cmf = static_cast<std::uint8_t>(((window_bits - 8) << 4) | 8);
        flg = static_cast<std::uint8_t>(flg & 0xE0);
        flg = static_cast<std::uint8_t>(flg + (31 - (cmf << 8 | flg) % 31) % 31);
    }
    const std::uint32_t adler = adler32_of(content);
    std::vector<stream_try> tries;
    for (deflater& way : deflaters(room.subspan(2), unchanged, window_bits)) {
        tries.push_back([=, &content]() -> std::optional<byte_vector> {
            const std::optional<byte_vector> data = way(content);
            if (!data) {
                return std::nullopt;
            }
            const std::array<std::uint8_t, 2> header{cmf, flg};
            byte_vector stream = stream_start(header, room.size());
            stream.insert(stream.end(), data->begin(), data->end());
            for (int shift = 24; shift >= 0; shift -= 8) {
                stream.push_back(static_cast<std::uint8_t>(adler >> shift));
            }
            return stream;
        });
    }
    return first_that_fits(room.size(), tries);
}

// ---- gzip ----

// How long a gzip member's header is: the ten fixed bytes and the optional fields its flags name.
std::size_t gzip_header_length(bytes_view room) {
    if (room.size() < 10 || room[0] != 0x1F || room[1] != 0x8B || room[2] != 8 || (room[3] & 0xE0) != 0) {
        throw unrebuildable_stream("no gzip header");
    }
    const std::uint8_t flags = room[3];
    std::size_t at = 10;
    auto past_zero = [&] {
        while (at < room.size() && room[at] != 0) {
            ++at;
        }
        ++at;
    };
    if ((flags & 0x04) != 0) {
        if (at + 2 > room.size()) {
            throw unrebuildable_stream("a gzip header cut short");
        }
        at += 2 + (room[at] | room[at + 1] << 8);
    }
    if ((flags & 0x08) != 0) {
        past_zero();
    }
    if ((flags & 0x10) != 0) {
        past_zero();
    }
    if ((flags & 0x02) != 0) {
        at += 2;
    }
    if (at > room.size()) {
        throw unrebuildable_stream("a gzip header cut short");
    }
    return at;
}

rebuilt_stream rebuild_gzip(bytes_view room, bytes_view content, unchanged_ends unchanged) {
    // The header is kept whole (name, time, flags); its own CRC, when it has one, still holds.
    const bytes_view header = room.first(gzip_header_length(room));
    const std::uint32_t crc = crc32_of(content);
    std::vector<stream_try> tries;
    for (deflater& way : deflaters(room.subspan(header.size()), unchanged, 15)) {
        tries.push_back([=, &content]() -> std::optional<byte_vector> {
            const std::optional<byte_vector> data = way(content);
            if (!data) {
                return std::nullopt;
            }
            byte_vector stream = stream_start(header, room.size());
            stream.insert(stream.end(), data->begin(), data->end());
            put_u32_le(stream, crc);
            put_u32_le(stream, static_cast<std::uint32_t>(content.size()));
            return stream;
        });
    }
    return first_that_fits(room.size(), tries);
}

// ---- xz and LZMA alone ----

byte_vector run_lzma(lzma_stream& s, bytes_view content) {
    byte_vector out(content.size() + content.size() / 16 + 4096);
    s.next_in = content.data();
    s.avail_in = content.size();
    while (true) {
        s.next_out = out.data() + s.total_out;
        s.avail_out = out.size() - s.total_out;
        const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
        if (ret == LZMA_STREAM_END) {
            break;
        }
        if (ret != LZMA_OK) {
            lzma_end(&s);
            if (ret == LZMA_MEM_ERROR) {
                throw std::bad_alloc();
            }
            throw std::runtime_error("liblzma could not compress: error " + std::to_string(ret));
        }
        if (s.avail_out == 0) {
            out.resize(out.size() * 2);
        }
    }
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

// A preset's options, its dictionary no larger than the content needs (the same stream, in far
// less memory) nor than limit.
lzma_options_lzma preset_options(std::uint32_t preset, std::size_t content_size, std::uint32_t limit) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, preset)) {
        throw std::logic_error("an unknown liblzma preset");
    }
    const std::uint64_t needed = std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, content_size);
    options.dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>({options.dict_size, needed, limit}));
    return options;
}

constexpr std::array<std::uint32_t, 3> lzma_presets{6, 9, 9 | LZMA_PRESET_EXTREME};

// Whether two tries would write the same stream: a capped dictionary often makes two presets one.
bool same_options(const lzma_options_lzma& a, const lzma_options_lzma& b) {
    return a.dict_size == b.dict_size && a.mode == b.mode && a.nice_len == b.nice_len && a.mf == b.mf &&
           a.depth == b.depth && a.lc == b.lc && a.lp == b.lp && a.pb == b.pb;
}

rebuilt_stream rebuild_xz(bytes_view room, bytes_view content) {
    static constexpr std::array<std::uint8_t, 6> magic{0xFD, '7', 'z', 'X', 'Z', 0};
    if (room.size() < 12 || !std::equal(magic.begin(), magic.end(), room.begin()) || room[6] != 0) {
        throw unrebuildable_stream("no xz stream header");
    }
    const auto check = static_cast<lzma_check>(room[7] & 0x0F);
    if (room[7] > 0x0F || !lzma_check_is_supported(check)) {
        throw unrebuildable_stream("an xz check liblzma does not write");
    }
    std::vector<stream_try> tries;
    std::optional<lzma_options_lzma> last;
    for (const std::uint32_t preset : lzma_presets) {
        const lzma_options_lzma options =
            preset_options(preset, content.size(), std::numeric_limits<std::uint32_t>::max());
        if (last && same_options(*last, options)) {
            continue;
        }
        last = options;
        tries.push_back([options, check, &content]() -> std::optional<byte_vector> {
            lzma_options_lzma o = options;
            const std::array<lzma_filter, 2> filters{{{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}}};
            lzma_stream s = LZMA_STREAM_INIT;
            if (lzma_stream_encoder(&s, filters.data(), check) != LZMA_OK) {
                throw std::bad_alloc();
            }
            return run_lzma(s, content);
        });
    }
    return first_that_fits(room.size(), tries);
}

constexpr std::size_t lzma_header_length = 13;

rebuilt_stream rebuild_lzma(bytes_view room, bytes_view content) {
    if (room.size() < lzma_header_length || room[0] >= 9 * 5 * 5) {
        throw unrebuildable_stream("no LZMA header");
    }
    const std::uint32_t lc = room[0] % 9;
    const std::uint32_t lp = room[0] / 9 % 5;
    const std::uint32_t pb = room[0] / 45;
    if (lc + lp > LZMA_LCLP_MAX) {
        throw unrebuildable_stream("LZMA properties liblzma does not write");
    }
    const std::uint32_t dict_size = u32_le(room.data() + 1);
    bool size_known = false;
    for (std::size_t i = 5; i < lzma_header_length; ++i) {
        size_known = size_known || room[i] != 0xFF;
    }
    // The header keeps saying the old dictionary size, which the decoder allocates: the encoder's
    // may be smaller, never larger (liblzma reads anything below 4 KiB as 4 KiB).
    const std::uint32_t limit = std::max<std::uint32_t>(dict_size, LZMA_DICT_SIZE_MIN);
    std::vector<stream_try> tries;
    std::optional<lzma_options_lzma> last;
    for (const std::uint32_t preset : lzma_presets) {
        lzma_options_lzma options = preset_options(preset, content.size(), limit);
        options.lc = lc;
        options.lp = lp;
        options.pb = pb;
        if (last && same_options(*last, options)) {
            continue;
        }
        last = options;
        tries.push_back([=, &room, &content]() -> std::optional<byte_vector> {
            lzma_options_lzma o = options;
            // A known size ends the stream; otherwise its end marker does, as before.
            const std::array<lzma_filter, 2> filters{
                {{size_known ? LZMA_FILTER_LZMA1EXT : LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}}};
            lzma_stream s = LZMA_STREAM_INIT;
            if (lzma_raw_encoder(&s, filters.data()) != LZMA_OK) {
                throw std::bad_alloc();
            }
            const byte_vector data = run_lzma(s, content);
            byte_vector stream = stream_start(room.first(5), room.size());
            std::uint64_t size = size_known ? content.size() : std::numeric_limits<std::uint64_t>::max();
            for (int i = 0; i < 8; ++i, size >>= 8) {
                stream.push_back(static_cast<std::uint8_t>(size));
            }
            stream.insert(stream.end(), data.begin(), data.end());
            return stream;
        });
    }
    return first_that_fits(room.size(), tries);
}

// ---- zip member ----

constexpr std::size_t zip_crc_at = 14;
constexpr std::size_t zip_compressed_at = 18;
constexpr std::size_t zip_uncompressed_at = 22;
constexpr std::array<std::uint8_t, 4> descriptor_signature{'P', 'K', 7, 8};

// How long the old member's data descriptor is: signed or not, 32-bit sizes.
std::size_t descriptor_length(bytes_view room, const zip_local_header& h) {
    if (!h.has_descriptor()) {
        return 0;
    }
    const bool signed_one = room.size() >= h.data_offset + 16 &&
                            std::equal(descriptor_signature.begin(), descriptor_signature.end(), room.end() - 16);
    return signed_one ? 16 : 12;
}

rebuilt_stream rebuild_zip_member(bytes_view room, bytes_view content, unchanged_ends unchanged) {
    const std::optional<zip_local_header> h = read_zip_local_header(room);
    if (!h) {
        throw unrebuildable_stream("no zip local file header");
    }
    constexpr std::uint32_t zip64_mark = 0xFFFFFFFF;
    if (h->compressed_size == zip64_mark || h->uncompressed_size == zip64_mark || content.size() >= zip64_mark) {
        throw unrebuildable_stream("a zip64 member");
    }
    const std::size_t descriptor = descriptor_length(room, *h);
    const std::uint32_t crc = crc32_of(content);
    const bytes_view header = room.first(h->data_offset);
    auto member_around = [=, &content](const byte_vector& data) {
        byte_vector stream = stream_start(header, room.size());
        const std::array<std::pair<std::size_t, std::uint32_t>, 3> fields{{
            {zip_crc_at, crc},
            {zip_compressed_at, static_cast<std::uint32_t>(data.size())},
            {zip_uncompressed_at, static_cast<std::uint32_t>(content.size())},
        }};
        for (const auto& [at, value] : fields) {
            // With a descriptor the header's fields are mostly zeros, and those stay zeros.
            if (!h->has_descriptor() || u32_le(stream.data() + at) != 0) {
                set_u32_le(stream.data() + at, value);
            }
        }
        stream.insert(stream.end(), data.begin(), data.end());
        if (descriptor == 16) {
            stream.insert(stream.end(), descriptor_signature.begin(), descriptor_signature.end());
        }
        if (descriptor != 0) {
            put_u32_le(stream, crc);
            put_u32_le(stream, static_cast<std::uint32_t>(data.size()));
            put_u32_le(stream, static_cast<std::uint32_t>(content.size()));
        }
        return stream;
    };
    std::vector<stream_try> tries;
    if (h->method == 0) {
        tries.push_back([&] { return std::optional(member_around(byte_vector(content.begin(), content.end()))); });
    } else {
        for (deflater& way : deflaters(room.subspan(h->data_offset), unchanged, 15)) {
            tries.push_back([=, &content]() -> std::optional<byte_vector> {
                const std::optional<byte_vector> data = way(content);
                return data ? std::optional(member_around(*data)) : std::nullopt;
            });
        }
    }
    rebuilt_stream rebuilt = first_that_fits(room.size(), tries);
    if (rebuilt.fits()) {
        rebuilt.member = {crc, rebuilt.length - h->data_offset - descriptor, content.size()};
    }
    return rebuilt;
}

}  // namespace

rebuilt_stream rebuild_stream(stream_kind kind, bytes_view old_room, bytes_view new_content, unchanged_ends unchanged) {
    switch (kind) {
    case stream_kind::zip:
        return rebuild_zip_member(old_room, new_content, unchanged);
    case stream_kind::gzip:
        return rebuild_gzip(old_room, new_content, unchanged);
    case stream_kind::zlib:
        return rebuild_zlib(old_room, new_content, unchanged);
    case stream_kind::xz:
        return rebuild_xz(old_room, new_content);
    case stream_kind::lzma:
        return rebuild_lzma(old_room, new_content);
    case stream_kind::pe:
    case stream_kind::ico:
    case stream_kind::wad:
    case stream_kind::raw:
        break;  // views are rebuilt by rebuild_view, which knows their form and palette
    }
    throw unrebuildable_stream("an unknown kind of stream");
}

}  // namespace vesmar
