// The walks of the sounds that come in pages or frames with checksums of their own: Ogg and FLAC.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "signatures.h"
#include "structure.h"
#include "walk_steps.h"

namespace vesmar {

using namespace walk;

namespace {

// A CRC of width T fed most significant bit first, from 0 and with no final xor, as Ogg's and
// FLAC's are: over a block and its stored CRC it comes to 0.
template <typename T, T polynomial>
struct msb_first_crc {
    static constexpr int width = 8 * sizeof(T);
    static constexpr std::array<T, 256> table = [] {
        std::array<T, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            auto r = static_cast<T>(static_cast<T>(i) << (width - 8));
            for (int k = 0; k < 8; ++k) {
                r = static_cast<T>((r >> (width - 1)) != 0 ? (r << 1) ^ polynomial : r << 1);
            }
            t[i] = r;
        }
        return t;
    }();

    static T update(T crc, bytes_view data) {
        for (const std::uint8_t b : data) {
            crc = static_cast<T>(crc << 8) ^ table[static_cast<std::uint8_t>(crc >> (width - 8)) ^ b];
        }
        return crc;
    }
};

using ogg_crc = msb_first_crc<std::uint32_t, 0x04C11DB7>;
using flac_header_crc = msb_first_crc<std::uint8_t, 0x07>;
using flac_frame_crc = msb_first_crc<std::uint16_t, 0x8005>;

static_assert(ogg_crc::table[1] == 0x04C11DB7 && flac_header_crc::table[1] == 0x07 && flac_frame_crc::table[1] == 0x8005);

// --- Ogg ---

constexpr std::uint64_t ogg_header_length = 27;
constexpr std::size_t ogg_crc_at = 22;
constexpr std::uint8_t ogg_continued = 1;  // header type flags
constexpr std::uint8_t ogg_begins = 2;
constexpr std::uint8_t ogg_ends = 4;
// Logical streams a find follows at once; a real file multiplexes a few.
constexpr std::size_t ogg_streams_followed = 64;

// What opens the first packet of the codecs an Ogg file carries, the first of them a sound.
constexpr std::array<std::string_view, 6> ogg_codec_ids{
    std::string_view("\x01vorbis", 7), "OpusHead", std::string_view("\x7F" "FLAC", 5), "Speex   ",
    std::string_view("\x80theora", 7), std::string_view("fishead\0", 8)};

struct ogg_page {
    enum class read { page, not_a_page, cut_off } status = read::not_a_page;
    std::uint8_t flags = 0;
    std::uint32_t serial = 0;
    std::uint64_t length = 0;  // header, segment table and body
    bool crc_holds = false;
    bool opens_known_codec = false;  // its body starts with one of ogg_codec_ids
};

ogg_page read_ogg_page(image_bytes& bytes, std::uint64_t pos) {
    ogg_page page;
    const auto h = bytes_at<ogg_header_length>(bytes, pos);
    if (!h) {
        page.status = ogg_page::read::cut_off;
        return page;
    }
    if (!holds(*h, 0, "OggS") || (*h)[4] != 0 || ((*h)[5] & ~7) != 0) {
        return page;
    }
    const std::size_t segments = (*h)[26];
    const bytes_view table = bytes.at(pos + ogg_header_length, segments);
    if (table.size() < segments) {
        page.status = ogg_page::read::cut_off;
        return page;
    }
    std::uint64_t body_length = 0;
    for (std::size_t i = 0; i < segments; ++i) {
        body_length += table[i];
    }
    page.length = ogg_header_length + segments + body_length;
    const bytes_view whole = bytes.at(pos, static_cast<std::size_t>(page.length));
    if (whole.size() < page.length) {
        page.status = ogg_page::read::cut_off;
        return page;
    }
    page.status = ogg_page::read::page;
    page.flags = (*h)[5];
    page.serial = le32(*h, 14);
    // The CRC is taken with its own four bytes as zeros.
    constexpr std::array<std::uint8_t, 4> zeros{};
    std::uint32_t crc = ogg_crc::update(0, whole.first(ogg_crc_at));
    crc = ogg_crc::update(crc, zeros);
    crc = ogg_crc::update(crc, whole.subspan(ogg_crc_at + 4, static_cast<std::size_t>(page.length) - ogg_crc_at - 4));
    page.crc_holds = crc == le32(*h, ogg_crc_at);
    const bytes_view body = whole.subspan(static_cast<std::size_t>(ogg_header_length + segments),
                                          static_cast<std::size_t>(body_length));
    page.opens_known_codec = std::any_of(ogg_codec_ids.begin(), ogg_codec_ids.end(), [&](std::string_view id) {
        return body.size() >= id.size() && std::equal(id.begin(), id.end(), body.begin(),
                                                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    });
    return page;
}

// The logical streams that began in a find and have not ended yet.
class open_streams {
public:
    void note(const ogg_page& page) {
        const auto it = std::find(serials_.begin(), serials_.end(), page.serial);
        if ((page.flags & ogg_ends) != 0) {
            if (it != serials_.end()) {
                serials_.erase(it);
            }
        } else if ((page.flags & ogg_begins) != 0 && it == serials_.end() && serials_.size() < ogg_streams_followed) {
            serials_.push_back(page.serial);
        }
    }
    bool holds(std::uint32_t serial) const { return std::find(serials_.begin(), serials_.end(), serial) != serials_.end(); }
    bool empty() const { return serials_.empty(); }

private:
    std::vector<std::uint32_t> serials_;
};

// --- FLAC ---

constexpr std::uint64_t flac_stream_info_length = 34;
constexpr std::uint8_t flac_invalid_block = 127;
// The longest a frame header is: sync and codes, a 7-byte number, block size, sample rate and CRC.
constexpr std::size_t flac_longest_frame_header = 4 + 7 + 2 + 2 + 1;
// The longest a frame can be, for a stream that does not say: 65536 samples of 8 channels of 32
// bits, stored verbatim, and their headers.
constexpr std::uint64_t flac_largest_frame = 65536 * 8 * 4 + 1024;
// After its header a frame holds at least a subframe's byte and its CRC.
constexpr std::uint64_t flac_least_after_header = 3;

struct flac_stream_info {
    std::uint32_t max_block = 0;
    std::uint32_t min_frame = 0;  // 0: not known
    std::uint32_t max_frame = 0;  // 0: not known
    std::uint32_t channels = 0;
    std::uint64_t total_samples = 0;  // 0: not known
};

// The STREAMINFO block's fields, or nothing when no encoder writes them so.
std::optional<flac_stream_info> read_stream_info(const std::array<std::uint8_t, flac_stream_info_length>& b) {
    const std::uint32_t min_block = static_cast<std::uint32_t>(b[0]) << 8 | b[1];
    flac_stream_info info;
    info.max_block = static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    info.min_frame = static_cast<std::uint32_t>(b[4]) << 16 | static_cast<std::uint32_t>(b[5]) << 8 | b[6];
    info.max_frame = static_cast<std::uint32_t>(b[7]) << 16 | static_cast<std::uint32_t>(b[8]) << 8 | b[9];
    const std::uint32_t sample_rate = static_cast<std::uint32_t>(b[10]) << 12 | static_cast<std::uint32_t>(b[11]) << 4 | b[12] >> 4;
    info.channels = ((b[12] >> 1) & 7) + 1;
    const std::uint32_t bits = ((b[12] & 1) << 4 | b[13] >> 4) + 1;
    info.total_samples = static_cast<std::uint64_t>(b[13] & 15) << 32 | be32(b, 14);
    const bool frames_ordered = info.min_frame == 0 || info.max_frame == 0 || info.min_frame <= info.max_frame;
    if (min_block < 16 || info.max_block < min_block || sample_rate == 0 || bits < 4 || !frames_ordered) {
        return std::nullopt;
    }
    return info;
}

struct flac_frame {
    std::size_t header_length = 0;
    bool variable = false;       // numbered by its first sample, not by its place
    std::uint64_t number = 0;    // its place, or its first sample
    std::uint32_t block_size = 0;
};

// The frame header at pos, when one is there whose CRC-8 holds and that fits the stream.
std::optional<flac_frame> flac_frame_at(image_bytes& bytes, std::uint64_t pos, const flac_stream_info& info) {
    const bytes_view h = bytes.at(pos, flac_longest_frame_header).first(
        std::min<std::size_t>(flac_longest_frame_header, bytes.size() - std::min(pos, bytes.size())));
    if (h.size() < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) {
        return std::nullopt;
    }
    const unsigned size_code = h[2] >> 4;
    const unsigned rate_code = h[2] & 15;
    const unsigned channel_code = h[3] >> 4;
    const unsigned depth_code = (h[3] >> 1) & 7;
    if (size_code == 0 || rate_code == 15 || channel_code > 10 || depth_code == 3 || (h[3] & 1) != 0 ||
        (channel_code < 8 ? channel_code + 1 : 2) != info.channels) {
        return std::nullopt;
    }
    flac_frame frame;
    frame.variable = (h[1] & 1) != 0;
    // The number, coded as UTF-8 codes are, up to 36 bits in 7 bytes.
    const std::uint8_t lead = h[4];
    const int length = lead < 0x80 ? 1 : lead >= 0xC0 && lead < 0xFF ? std::countl_one(lead) : 0;
    if (length == 0 || static_cast<std::size_t>(4 + length) > h.size()) {
        return std::nullopt;
    }
    frame.number = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((h[4 + i] & 0xC0) != 0x80) {
            return std::nullopt;
        }
        frame.number = frame.number << 6 | (h[4 + i] & 0x3F);
    }
    std::size_t at = 4 + static_cast<std::size_t>(length);
    const std::size_t size_bytes = size_code == 6 ? 1 : size_code == 7 ? 2 : 0;
    const std::size_t rate_bytes = rate_code == 12 ? 1 : rate_code == 13 || rate_code == 14 ? 2 : 0;
    if (at + size_bytes + rate_bytes + 1 > h.size()) {
        return std::nullopt;
    }
    std::uint32_t stored_size = 0;
    for (std::size_t i = 0; i < size_bytes; ++i) {
        stored_size = stored_size << 8 | h[at + i];
    }
    at += size_bytes + rate_bytes;
    frame.header_length = at + 1;
    if (flac_header_crc::update(0, h.first(at)) != h[at]) {
        return std::nullopt;
    }
    frame.block_size = size_code == 1   ? 192
                       : size_code <= 5 ? 576u << (size_code - 2)
                       : size_code <= 7 ? stored_size + 1
                                        : 256u << (size_code - 8);
    if (frame.block_size > info.max_block) {
        return std::nullopt;
    }
    return frame;
}

// Where a frame may end at the latest, by what the stream says of its frames.
std::uint64_t flac_frame_bound(std::uint64_t pos, const flac_stream_info& info) {
    return pos + (info.max_frame != 0 ? info.max_frame : flac_largest_frame);
}

// The frame after the one at pos: the first frame header up to the bound that carries the next
// number, or nothing.
std::optional<std::pair<std::uint64_t, flac_frame>> next_flac_frame(image_bytes& bytes, std::uint64_t pos,
                                                                    const flac_frame& frame, std::uint64_t bound,
                                                                    const flac_stream_info& info) {
    const std::uint64_t expected = frame.number + (frame.variable ? frame.block_size : 1);
    for (std::uint64_t from = pos + frame.header_length + flac_least_after_header; from <= bound;) {
        const std::uint64_t q = bytes.find_byte(0xFF, from, bound + 1);
        if (q == no_position) {
            return std::nullopt;
        }
        const std::optional<flac_frame> next = flac_frame_at(bytes, q, info);
        if (next && next->variable == frame.variable && next->number == expected) {
            return std::pair{q, *next};
        }
        from = q + 1;
    }
    return std::nullopt;
}

// The end of the last frame, at pos: where the CRC-16 of its bytes so far first matches the two
// bytes after them, no nearer than the stream's shortest frame; or nothing before end.
std::optional<std::uint64_t> last_flac_frame_end(image_bytes& bytes, std::uint64_t pos, const flac_frame& frame,
                                                 std::uint64_t end, const flac_stream_info& info) {
    const std::uint64_t shortest = std::max<std::uint64_t>(frame.header_length + flac_least_after_header, info.min_frame);
    const bytes_view frame_bytes = bytes.at(pos, static_cast<std::size_t>(end - pos));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frame_bytes.size(), end - pos));
    if (n < shortest) {
        return std::nullopt;
    }
    std::uint16_t crc = flac_frame_crc::update(0, frame_bytes.first(static_cast<std::size_t>(shortest) - 1));
    for (std::size_t i = static_cast<std::size_t>(shortest) - 1; i < n; ++i) {
        crc = flac_frame_crc::update(crc, frame_bytes.subspan(i, 1));
        if (crc == 0) {
            return pos + i + 1;
        }
    }
    return std::nullopt;
}

bool flac_frame_crc_holds(image_bytes& bytes, std::uint64_t from, std::uint64_t to) {
    const bytes_view frame_bytes = bytes.at(from, static_cast<std::size_t>(to - from));
    return flac_frame_crc::update(0, frame_bytes.first(static_cast<std::size_t>(to - from))) == 0;
}

}  // namespace

// Ogg: pages one after another from the find, each by its segment table, the pages of any stream
// walked over, to the page that ends the logical stream the find opens with. The streams begun
// beside it (a multiplexed file) end it too: their pages are taken while they follow. A page that
// begins a stream after that is the next link of a chained file or another file, and a find of its
// own. A page whose CRC fails leaves the find damaged; bytes that are no page before its end leave
// it damaged and ending there.
structure_reading ogg_structure(std::uint64_t offset, image_bytes& bytes) {
    const ogg_page first = read_ogg_page(bytes, offset);
    if (first.status == ogg_page::read::cut_off) {
        return fault(structure_fault::cut_off);
    }
    if (first.status == ogg_page::read::not_a_page || (first.flags & (ogg_begins | ogg_continued)) != ogg_begins ||
        !first.opens_known_codec) {
        return chance_find();
    }
    const std::uint64_t limit = offset + structure_walk_limit;
    open_streams open;
    bool first_ended = false;
    bool damaged = false;
    std::uint64_t pos = offset;
    for (ogg_page page = first;;) {
        damaged = damaged || !page.crc_holds;
        open.note(page);
        first_ended = first_ended || (page.serial == first.serial && (page.flags & ogg_ends) != 0);
        pos += page.length;
        if (pos > limit) {
            return fault(structure_fault::too_long);
        }
        const structure_fault ended = damaged ? structure_fault::damaged : structure_fault::none;
        if (first_ended && open.empty()) {
            return {pos, false, ended};
        }
        page = read_ogg_page(bytes, pos);
        if (first_ended && (page.status != ogg_page::read::page || !open.holds(page.serial))) {
            return {pos, false, ended};
        }
        if (page.status == ogg_page::read::cut_off) {
            return fault(structure_fault::cut_off);
        }
        if (page.status == ogg_page::read::not_a_page) {
            return {pos, false, structure_fault::damaged};
        }
    }
}

// FLAC: "fLaC", its metadata blocks by their lengths to the one marked last, STREAMINFO first;
// then its frames, each found by the sync and header of the next one and checked by its CRC-16,
// until STREAMINFO's count of samples is reached (when it gives one) or no next frame follows. The
// last frame ends where its CRC-16 holds.
structure_reading flac_structure(std::uint64_t offset, image_bytes& bytes) {
    const auto head = bytes_at<8 + flac_stream_info_length>(bytes, offset);
    if (!head) {
        return fault(structure_fault::cut_off);
    }
    if (((*head)[4] & 0x7F) != 0 || be32(*head, 4) % (1u << 24) != flac_stream_info_length) {
        return chance_find();
    }
    std::array<std::uint8_t, flac_stream_info_length> stream_info_block;
    std::copy_n(head->begin() + 8, flac_stream_info_length, stream_info_block.begin());
    const std::optional<flac_stream_info> info = read_stream_info(stream_info_block);
    if (!info) {
        return chance_find();
    }
    const std::uint64_t limit = std::min(bytes.size(), offset + structure_walk_limit);
    std::uint64_t pos = offset + 4;
    for (unsigned steps = 0;; ++steps) {
        const auto block = bytes_at<4>(bytes, pos);
        if (!block) {
            return fault(structure_fault::cut_off);
        }
        if (steps == step_budget || (steps > 0 && ((*block)[0] & 0x7F) == 0) || ((*block)[0] & 0x7F) == flac_invalid_block) {
            return fault(structure_fault::damaged);
        }
        pos += 4 + be32(*block, 0) % (1u << 24);
        if (pos > limit) {
            return ran_out(bytes, pos);
        }
        if (((*block)[0] & 0x80) != 0) {
            break;
        }
    }
    std::optional<flac_frame> frame = flac_frame_at(bytes, pos, *info);
    if (!frame) {
        // Metadata with no audio after it ends where it ends, but is no whole sound.
        return pos + flac_longest_frame_header > bytes.size() ? fault(structure_fault::cut_off)
                                                               : structure_reading{pos, false, structure_fault::damaged};
    }
    bool damaged = false;
    std::uint64_t samples = 0;
    for (;;) {
        samples += frame->block_size;
        const std::uint64_t bound = flac_frame_bound(pos, *info);
        const bool last = info->total_samples != 0 && samples >= info->total_samples;
        const auto next = last ? std::nullopt : next_flac_frame(bytes, pos, *frame, std::min(bound, limit), *info);
        if (!next) {
            if (!last && info->total_samples != 0) {
                if (bound >= limit) {
                    return ran_out(bytes, limit);
                }
                damaged = true;  // its frames break off before its count of samples
            }
            const std::optional<std::uint64_t> end = last_flac_frame_end(bytes, pos, *frame, std::min(bound, limit), *info);
            if (!end) {
                return bound >= limit ? ran_out(bytes, limit) : fault(structure_fault::damaged);
            }
            return {*end, false, damaged ? structure_fault::damaged : structure_fault::none};
        }
        damaged = damaged || !flac_frame_crc_holds(bytes, pos, next->first);
        pos = next->first;
        frame = next->second;
    }
}

}  // namespace vesmar
