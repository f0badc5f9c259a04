#include "structure.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "structure_steps.h"

namespace vesmar {

using namespace structure_steps;

namespace {

// A window's first read: enough for any header; it doubles while a walk reads on in order.
constexpr std::size_t first_read = 4096;
constexpr std::size_t largest_read = std::size_t{256} << 10;

}  // namespace

// PNG: the end stays the fixed rule's; only the header is judged. The first chunk is IHDR of 13
// bytes with a width and a height.
structure_reading png_structure(std::uint64_t offset, image_bytes& bytes) {
    const auto h = bytes_at<24>(bytes, offset);
    if (!h) {
        return fault(structure_fault::cut_off);
    }
    if (be32(*h, 8) != 13 || !holds(*h, 12, "IHDR") || be32(*h, 16) == 0 || be32(*h, 20) == 0) {
        return chance_find();
    }
    return {};
}

namespace {

bool jpeg_marker_has_length(std::uint8_t m) {
    return (m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xDF) || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

// What may follow a JPEG's start of image at once: tables, an application segment, a comment, a
// restart interval or a frame header; never a scan, an end or a reserved marker.
bool jpeg_opens_with(std::uint8_t m) { return jpeg_marker_has_length(m) && m != 0xDA && m != 0xDC; }

}  // namespace

// JPEG: segments by their lengths up to each start of scan, its entropy-coded data to the next
// marker that is neither stuffing nor a restart, and so on to the end of image that ends it.
structure_reading jpg_structure(std::uint64_t offset, image_bytes& bytes) {
    const std::uint64_t limit = std::min(bytes.size(), offset + structure_walk_limit);
    std::uint64_t pos = offset + 2;
    bool first = true;
    bool in_scan = false;
    for (unsigned steps = 0; steps < step_budget; ++steps) {
        if (in_scan) {
            const std::uint64_t q = bytes.find_byte(0xFF, pos, limit);
            if (q == no_position) {
                return ran_out(bytes, limit);
            }
            const auto m = byte_at(bytes, q + 1);
            if (!m || q + 1 >= limit) {
                return ran_out(bytes, q + 1);
            }
            if (*m == 0x00 || (*m >= 0xD0 && *m <= 0xD7)) {
                pos = q + 2;
                --steps;  // stuffing and restarts are the scan's own bytes, not steps of the walk
                continue;
            }
            pos = q;
            in_scan = false;
        }
        // A marker, after any fill bytes.
        const auto lead = byte_at(bytes, pos);
        if (!lead) {
            return fault(structure_fault::cut_off);
        }
        if (*lead != 0xFF) {
            return first ? chance_find() : fault(structure_fault::damaged);
        }
        std::uint64_t at = pos + 1;
        std::optional<std::uint8_t> m;
        while ((m = byte_at(bytes, at)) && *m == 0xFF && at < limit) {
            ++at;
        }
        if (!m) {
            return fault(structure_fault::cut_off);
        }
        if (at >= limit) {
            return ran_out(bytes, at);
        }
        if (first && !jpeg_opens_with(*m)) {
            return chance_find();
        }
        first = false;
        if (*m == 0xD9) {
            return ended_at(at + 1);
        }
        if (*m == 0x01) {
            pos = at + 1;
            continue;
        }
        if (!jpeg_marker_has_length(*m)) {
            return fault(structure_fault::damaged);
        }
        const auto length = bytes_at<2>(bytes, at + 1);
        if (!length) {
            return fault(structure_fault::cut_off);
        }
        const std::uint64_t segment_length = static_cast<std::uint64_t>((*length)[0]) << 8 | (*length)[1];
        if (segment_length < 2) {
            return fault(structure_fault::damaged);
        }
        pos = at + 1 + segment_length;
        if (pos > limit) {
            return ran_out(bytes, pos);
        }
        in_scan = *m == 0xDA;
    }
    return fault(structure_fault::too_long);
}

namespace {

// Steps over a GIF's data sub-blocks from pos to just past their terminator; nothing when they run
// to limit first.
std::optional<std::uint64_t> past_sub_blocks(image_bytes& bytes, std::uint64_t pos, std::uint64_t limit) {
    while (pos < limit) {
        const auto n = byte_at(bytes, pos);
        if (!n) {
            return std::nullopt;
        }
        pos += 1 + *n;
        if (*n == 0) {
            return pos;
        }
    }
    return std::nullopt;
}

std::uint64_t gif_colour_table_length(std::uint8_t flags) {
    return (flags & 0x80) != 0 ? 3 * (std::uint64_t{2} << (flags & 7)) : 0;
}

}  // namespace

// GIF: header, screen descriptor and colour table, then extensions and images block by block to
// the trailer, within gif_distance_limit of the find.
structure_reading gif_structure(std::uint64_t offset, image_bytes& bytes) {
    const auto h = bytes_at<13>(bytes, offset);
    if (!h) {
        return fault(structure_fault::cut_off);
    }
    if (!(holds(*h, 4, "7a") || holds(*h, 4, "9a")) || le16(*h, 6) == 0 || le16(*h, 8) == 0) {
        return chance_find();
    }
    // The trailer must lie under the limit, as the fixed rule's terminator must.
    const std::uint64_t limit = offset + gif_distance_limit;
    std::uint64_t pos = offset + 13 + gif_colour_table_length((*h)[10]);
    while (pos < limit) {
        const auto block = byte_at(bytes, pos);
        if (!block) {
            return fault(structure_fault::cut_off);
        }
        std::optional<std::uint64_t> next;
        if (*block == 0x3B) {
            return ended_at(pos + 1);
        } else if (*block == 0x21) {
            next = past_sub_blocks(bytes, pos + 2, limit);
        } else if (*block == 0x2C) {
            const auto descriptor = bytes_at<10>(bytes, pos);
            if (!descriptor) {
                return fault(structure_fault::cut_off);
            }
            const std::uint64_t table = gif_colour_table_length((*descriptor)[9]);
            const auto lzw_code_size = byte_at(bytes, pos + 10 + table);
            if (!lzw_code_size) {
                return fault(structure_fault::cut_off);
            }
            if (*lzw_code_size == 0 || *lzw_code_size > 11) {
                return fault(structure_fault::damaged);
            }
            next = past_sub_blocks(bytes, pos + 11 + table, limit);
        } else {
            return fault(structure_fault::damaged);
        }
        if (!next) {
            return ran_out(bytes, std::min(limit, bytes.size()));
        }
        pos = *next;
    }
    return ran_out(bytes, std::min(limit, bytes.size()));
}

// BMP: the size field is the slot; one of 1000000 bytes or more, past the fixed rule's reach, is
// taken when the header is a real one and the image holds it. The header decides whether the find
// is a chance one.
structure_reading bmp_structure(std::uint64_t offset, image_bytes& bytes) {
    const auto h = bytes_at<30>(bytes, offset);
    if (!h) {
        return fault(structure_fault::cut_off);
    }
    const std::uint64_t size_field = le32(*h, 2);
    const std::uint64_t pixels_at = le32(*h, 10);
    const std::uint32_t info_size = le32(*h, 14);
    const bool core = info_size == 12;
    const std::uint32_t planes = core ? le16(*h, 22) : le16(*h, 26);
    const std::uint32_t depth = core ? le16(*h, 24) : le16(*h, 28);
    constexpr std::array<std::uint32_t, 6> info_sizes{12, 40, 52, 56, 108, 124};
    constexpr std::array<std::uint32_t, 6> depths{1, 4, 8, 16, 24, 32};
    const bool real_header = std::find(info_sizes.begin(), info_sizes.end(), info_size) != info_sizes.end() &&
                             planes == 1 && std::find(depths.begin(), depths.end(), depth) != depths.end();
    const placed_end fixed = bmp_end_for_size(offset, size_field);
    structure_reading reading;
    std::uint64_t slot_length = fixed.at - offset;
    if (fixed.estimated && real_header && size_field <= structure_walk_limit && pixels_at < size_field) {
        if (offset + size_field <= bytes.size()) {
            reading.end = offset + size_field;
            slot_length = size_field;
        } else {
            reading.fault = structure_fault::cut_off;
        }
    }
    reading.chance = !real_header || pixels_at < std::uint64_t{14} + info_size || pixels_at >= slot_length;
    return reading;
}

namespace {

// MP3 frames: the length a frame header gives, or nothing when it is no frame header. Every frame
// after the first must keep the first one's version, layer and sample rate.
struct mpeg_frame {
    std::uint32_t length = 0;
    std::uint8_t kind = 0;  // version, layer and sample rate bits, as the header holds them
};

std::optional<mpeg_frame> mpeg_frame_at(const std::array<std::uint8_t, 4>& h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) {
        return std::nullopt;
    }
    const unsigned version = (h[1] >> 3) & 3;  // 0: MPEG 2.5, 1: reserved, 2: MPEG 2, 3: MPEG 1
    const unsigned layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I, 0: reserved
    const unsigned bitrate_index = h[2] >> 4;
    const unsigned rate_index = (h[2] >> 2) & 3;
    const unsigned padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) {
        return std::nullopt;  // reserved, or a free bitrate that gives no length
    }
    static constexpr std::uint16_t kbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1, layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1, layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1, layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2 and 2.5, layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2 and 2.5, layers II, III
    };
    static constexpr std::uint32_t rates[3] = {44100, 48000, 32000};  // MPEG 1; halved for 2, quartered for 2.5
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - static_cast<int>(layer) : (layer == 3 ? 3 : 4);
    const std::uint32_t bitrate = kbps[table][bitrate_index] * 1000u;
    const std::uint32_t rate = rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    std::uint32_t length = 0;
    if (layer == 3) {
        length = (12 * bitrate / rate + padding) * 4;
    } else if (layer == 1 && !mpeg1) {
        length = 72 * bitrate / rate + padding;
    } else {
        length = 144 * bitrate / rate + padding;
    }
    return mpeg_frame{length, static_cast<std::uint8_t>((h[1] & 0x1E) | ((h[2] & 0x0C) << 3))};
}

}  // namespace

// MP3: the ID3v2 tag by its size, then MPEG audio frames by their headers to the first thing that
// is not one, and an ID3v1 tag right after the last frame.
structure_reading mp3_structure(std::uint64_t offset, image_bytes& bytes) {
    const auto h = bytes_at<10>(bytes, offset);
    if (!h) {
        return fault(structure_fault::cut_off);
    }
    const std::uint8_t major = (*h)[3];
    if (major < 2 || major > 4 || ((*h)[6] | (*h)[7] | (*h)[8] | (*h)[9]) >= 0x80) {
        return chance_find();
    }
    const std::uint64_t tag_size = std::uint64_t{(*h)[6]} << 21 | std::uint64_t{(*h)[7]} << 14 |
                                   std::uint64_t{(*h)[8]} << 7 | (*h)[9];
    const bool footer = major == 4 && ((*h)[5] & 0x10) != 0;
    std::uint64_t pos = offset + 10 + tag_size + (footer ? 10 : 0);
    if (pos > bytes.size()) {
        return fault(structure_fault::cut_off);
    }
    const std::uint64_t limit = offset + structure_walk_limit;
    std::optional<std::uint8_t> kind;
    for (;;) {
        const auto frame_header = bytes_at<4>(bytes, pos);
        const std::optional<mpeg_frame> frame = frame_header ? mpeg_frame_at(*frame_header) : std::nullopt;
        if (!frame || (kind && frame->kind != *kind)) {
            break;
        }
        kind = frame->kind;
        if (pos + frame->length > bytes.size()) {
            return fault(structure_fault::cut_off);
        }
        pos += frame->length;
        if (pos > limit) {
            return fault(structure_fault::too_long);
        }
    }
    if (const auto tag = bytes_at<3>(bytes, pos); kind && tag && holds(*tag, 0, "TAG") && pos + 128 <= bytes.size()) {
        pos += 128;
    }
    // A tag with no audio after it ends where it ends, but is no whole sound.
    return {pos, false, kind ? structure_fault::none : structure_fault::damaged};
}

// WAV: a RIFF of form WAVE ends 8 bytes past its size field's count; its chunks must tile it and
// hold a format and the data for the sound to be whole.
structure_reading wav_structure(std::uint64_t offset, image_bytes& bytes) {
    const auto h = bytes_at<12>(bytes, offset);
    if (!h) {
        return fault(structure_fault::cut_off);
    }
    if (!holds(*h, 8, "WAVE")) {
        return chance_find();
    }
    const std::uint64_t riff_size = le32(*h, 4);
    if (riff_size < 4) {
        return fault(structure_fault::damaged);
    }
    const std::uint64_t end = offset + 8 + riff_size;
    if (end > bytes.size()) {
        return fault(structure_fault::cut_off);
    }
    bool format = false;
    bool data = false;
    std::uint64_t pos = offset + 12;
    for (unsigned steps = 0; pos + 8 <= end && steps < step_budget; ++steps) {
        const auto chunk = bytes_at<8>(bytes, pos);
        const std::uint64_t length = le32(*chunk, 4);
        format = format || (holds(*chunk, 0, "fmt ") && length >= 16);
        data = data || holds(*chunk, 0, "data");
        pos += 8 + length;
        if (pos < end && length % 2 == 1) {
            ++pos;  // a chunk of odd length is padded to an even one, but for the last
        }
    }
    const bool whole = pos == end && format && data;
    return {end, false, whole ? structure_fault::none : structure_fault::damaged};
}

bytes_view image_bytes::at(std::uint64_t pos, std::size_t n) {
    reach_ = std::max(reach_, std::min(size_, pos + n));
    return window_at(pos, n);
}

bytes_view image_bytes::window_at(std::uint64_t pos, std::size_t n) {
    if (pos >= size_) {
        return {};
    }
    if (held_) {
        return whole_.subspan(pos);
    }
    const std::uint64_t wanted_end = std::min<std::uint64_t>(size_, pos + n);
    const std::uint64_t window_end = window_start_ + window_.size();
    if (pos >= window_start_ && wanted_end <= window_end) {
        return bytes_view(window_).subspan(pos - window_start_);
    }
    // A walk reading on from its window reads ever more at a time; any other read starts small.
    const bool reading_on = pos >= window_start_ && pos <= window_end && !window_.empty();
    next_length_ = reading_on ? std::min(largest_read, next_length_ * 2) : first_read;
    const std::uint64_t length = std::min<std::uint64_t>(size_ - pos, std::max<std::uint64_t>(n, next_length_));
    window_.resize(static_cast<std::size_t>(length));
    window_start_ = pos;
    (*read_)(pos, window_);
    return window_;
}

std::uint64_t image_bytes::find_byte(std::uint8_t b, std::uint64_t from, std::uint64_t limit) {
    limit = std::min(limit, size_);
    while (from < limit) {
        const bytes_view view = window_at(from, 1);
        const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(view.size(), limit - from));
        const void* hit = std::memchr(view.data(), b, span);
        if (hit != nullptr) {
            const std::uint64_t at = from + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - view.data());
            reach_ = std::max(reach_, at + 1);
            return at;
        }
        from += span;
    }
    reach_ = std::max(reach_, limit);
    return no_position;
}

pass_ends::pass_ends(end_rules rules, image_bytes* bytes) : rules_(rules), bytes_(bytes) {
    if (bytes_ != nullptr) {
        budget_ = 2 * bytes_->size() + structure_walk_limit;
    }
}

find pass_ends::settle(std::size_t s, std::uint64_t offset, placed_end fixed) {
    find f{s, offset, fixed.at, fixed.estimated};
    if (rules_ == end_rules::fixed || budget_ == 0) {
        return f;
    }
    bytes_->start_walk(offset);
    const structure_reading reading = signatures[s].structure(offset, *bytes_);
    budget_ -= std::min(budget_, bytes_->reach() - offset);
    f.chance = reading.chance;
    f.fault = reading.fault;
    if (reading.end != no_position && !reading.chance) {
        f.end = reading.end;
        f.end_estimated = false;
    }
    return f;
}

}  // namespace vesmar
