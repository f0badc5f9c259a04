#include "picture_checks.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "picture_check_steps.h"

namespace vesmar {

using namespace picture_check;

namespace {

// ---- PNG ----------------------------------------------------------------------------------------

// Deflate cannot expand data by more than 1032 to 1.
constexpr std::uint64_t deflate_ratio_limit = 1032;

std::uint64_t png_channels(std::uint32_t colour_type) {
    switch (colour_type) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        case 6: return 4;
        default: return 0;
    }
}

std::optional<picture_outline> outline_png(bytes_view bytes) {
    cursor c(bytes, 8);
    std::uint64_t width = 0, height = 0, row_bits = 0, compressed = 0;
    std::uint32_t depth = 0;
    bool first = true;
    bool animated = false;
    for (;;) {
        const std::uint64_t length = c.be32();
        const std::uint32_t type = c.be32();
        if (c.ok() && length <= 0x7FFFFFFF && length + 4 > c.left()) {
            refuse(raw_reason::cut_off);
        }
        if (!c.ok() || length > 0x7FFFFFFF || length + 4 > c.left()) {
            return std::nullopt;
        }
        constexpr std::uint32_t ihdr = 0x49484452, idat = 0x49444154, iend = 0x49454E44;
        constexpr std::uint32_t actl = 0x6163544C, fctl = 0x6663544C, fdat = 0x66644154;
        animated = animated || type == actl || type == fctl || type == fdat;
        if (first != (type == ihdr)) {
            return std::nullopt;
        }
        first = false;
        if (type == ihdr) {
            if (length != 13) {
                return std::nullopt;
            }
            width = c.be32();
            height = c.be32();
            depth = c.u8();
            const std::uint64_t channels = png_channels(c.u8());
            c.skip(3);
            if (channels == 0 || depth == 0 || depth > 16) {
                return std::nullopt;
            }
            row_bits = width * channels * depth;
        } else {
            compressed += type == idat ? length : 0;
            c.skip(length);
        }
        c.skip(4);  // the CRC, which the decoder checks
        if (type == iend) {
            break;
        }
    }
    if (!c.ok() || !within_decode_budget(width, height, depth == 16 ? 8 : 4)) {
        return std::nullopt;
    }
    // Every row carries a filter byte before its pixels.
    const std::uint64_t inflated = height * (1 + (row_bits + 7) / 8);
    if (inflated > compressed * deflate_ratio_limit + 64) {
        return std::nullopt;
    }
    picture_outline outline{picture_format::png, width, height, 1};
    outline.animated = animated;
    return outline;
}

// ---- JPEG ---------------------------------------------------------------------------------------

// Entropy-coded data holds a picture's 8x8 blocks; even an all-flat greyscale block costs a bit or
// two, so no Huffman-coded picture has more than about 512 pixels per byte.
constexpr std::uint64_t jpeg_pixels_per_byte_limit = 1024;

bool is_start_of_frame(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Moves past a scan's entropy-coded data to the next marker: 0xFF 0x00 is a stuffed byte and
// 0xFF 0xD0..0xD7 a restart marker, both part of the data.
void skip_entropy_data(bytes_view bytes, cursor& c) {
    std::uint64_t at = c.at();
    while (at < bytes.size()) {
        const void* ff = std::memchr(bytes.data() + at, 0xFF, bytes.size() - at);
        if (ff == nullptr) {
            at = bytes.size();
            break;
        }
        at = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(ff) - bytes.data());
        if (at + 1 >= bytes.size()) {
            break;
        }
        const std::uint8_t next = bytes[at + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            at += 2;
        } else if (next == 0xFF) {
            at += 1;
        } else {
            break;
        }
    }
    c.skip(at - c.at());
}

std::optional<picture_outline> outline_jpeg(bytes_view bytes) {
    cursor c(bytes, 2);
    std::uint64_t width = 0, height = 0;
    int scans = 0;
    for (;;) {
        if (c.u8() != 0xFF) {
            return std::nullopt;
        }
        while (c.peek() == 0xFF) {
            c.skip(1);
        }
        const std::uint8_t marker = static_cast<std::uint8_t>(c.u8());
        if (!c.ok()) {
            return std::nullopt;
        }
        if (marker == 0xD9) {
            break;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;
        }
        const std::uint64_t length_at = c.at();
        const std::uint64_t segment_end = length_at + c.be16();
        if (!c.ok() || segment_end < length_at + 2 || segment_end > bytes.size()) {
            refuse(segment_end > bytes.size() ? raw_reason::cut_off : raw_reason::damaged);
            return std::nullopt;
        }
        if (is_start_of_frame(marker)) {
            c.skip(1);
            height = c.be16();
            width = c.be16();
        }
        c.skip(segment_end - c.at());
        if (marker == 0xDA) {
            ++scans;
            if (scans > jpeg_scan_limit) {
                return std::nullopt;
            }
            skip_entropy_data(bytes, c);
        }
    }
    if (scans == 0 || !within_decode_budget(width, height, 4)) {
        return std::nullopt;
    }
    const std::uint64_t pixels = width * height;
    if (pixels > bytes.size() * jpeg_pixels_per_byte_limit ||
        pixels * static_cast<std::uint64_t>(scans) > jpeg_pixel_scans_limit) {
        return std::nullopt;
    }
    return picture_outline{picture_format::jpeg, width, height, 1};
}

// ---- GIF ----------------------------------------------------------------------------------------

// LZW codes are at most 12 bits and stand for at most 4096 pixels each.
constexpr std::uint64_t lzw_pixels_per_byte_limit = 2731;
// Small pictures are let through whatever they claim; they cost next to nothing.
constexpr std::uint64_t small_picture_pixels = 1 << 16;

void skip_colour_table(cursor& c, std::uint32_t flags) {
    if (flags & 0x80) {
        c.skip(3u << ((flags & 7) + 1));
    }
}

// Counts the pixels a frame's LZW codes stand for, as a decoder follows them but without its
// strings: each code's length is all it keeps. The count is only had once the end code came and no
// code was one the table could not yet hold.
class lzw_pixel_count {
public:
    explicit lzw_pixel_count(std::uint32_t code_size) : clear_(1u << code_size), first_width_(code_size + 1) {
        std::fill(lengths_.begin(), lengths_.begin() + clear_, std::uint16_t{1});
        start_over();
    }

    void add(std::uint8_t byte) {
        bits_ |= std::uint32_t{byte} << held_;
        held_ += 8;
        while (held_ >= width_ && !ended_) {
            const std::uint32_t code = bits_ & ((1u << width_) - 1);
            bits_ >>= width_;
            held_ -= width_;
            take(code);  // which may widen the codes that follow
        }
    }

    std::optional<std::uint64_t> pixels() const {
        return ended_ && !broken_ ? std::optional<std::uint64_t>(pixels_) : std::nullopt;
    }

private:
    static constexpr std::uint32_t table_size = 4096;
    static constexpr std::uint32_t widest = 12;
    static constexpr std::uint32_t no_code = table_size;

    void start_over() {
        width_ = first_width_;
        next_ = clear_ + 2;
        previous_ = no_code;
    }

    void take(std::uint32_t code) {
        if (code == clear_) {
            start_over();
            return;
        }
        if (code == clear_ + 1) {
            ended_ = true;
            return;
        }
        const bool known = previous_ == no_code ? code < clear_ : code <= next_;
        if (!known) {
            ended_ = broken_ = true;
            return;
        }
        // Every code after the first adds the previous string and one pixel more to the table; a
        // code one past the table names that very entry.
        if (previous_ != no_code && next_ < table_size) {
            lengths_[next_++] = static_cast<std::uint16_t>(lengths_[previous_] + 1);
        }
        pixels_ += lengths_[code];
        previous_ = code;
        if (next_ == 1u << width_ && width_ < widest) {
            ++width_;
        }
    }

    std::array<std::uint16_t, table_size> lengths_;  // each entry is written before it is read
    std::uint32_t clear_;
    std::uint32_t first_width_;
    std::uint32_t width_ = 0;
    std::uint32_t next_ = 0;
    std::uint32_t previous_ = no_code;
    std::uint32_t bits_ = 0;
    std::uint32_t held_ = 0;
    std::uint64_t pixels_ = 0;
    bool ended_ = false;
    bool broken_ = false;
};

// Skips a chain of data sub-blocks up to its zero terminator, handing each data byte to `seen`;
// gives the data bytes in it.
template <typename byte_sink>
std::uint64_t skip_sub_blocks(bytes_view bytes, cursor& c, byte_sink&& seen) {
    std::uint64_t data = 0;
    while (c.ok()) {
        const std::uint32_t size = c.u8();
        const std::uint64_t at = c.at();
        if (size == 0 || !c.skip(size)) {
            break;
        }
        for (std::uint64_t i = at; i < at + size; ++i) {
            seen(bytes[i]);
        }
        data += size;
    }
    return data;
}

void skip_sub_blocks(bytes_view bytes, cursor& c) {
    skip_sub_blocks(bytes, c, [](std::uint8_t) {});
}

std::optional<picture_outline> outline_gif(bytes_view bytes) {
    cursor c(bytes, 4);
    const std::uint32_t version = c.be16();
    if (version != 0x3761 && version != 0x3961) {  // "7a", "9a"
        return std::nullopt;
    }
    std::uint64_t width = c.le16();
    std::uint64_t height = c.le16();
    skip_colour_table(c, c.u8());
    c.skip(2);
    int frames = 0;
    for (;;) {
        const std::uint32_t block = c.u8();
        if (!c.ok()) {
            return std::nullopt;
        }
        if (block == 0x3B) {
            break;
        }
        if (block == 0x21) {
            c.skip(1);
            skip_sub_blocks(bytes, c);
        } else if (block == 0x2C) {
            const std::uint64_t left = c.le16(), top = c.le16(), w = c.le16(), h = c.le16();
            skip_colour_table(c, c.u8());
            const std::uint32_t code_size = c.u8();
            if (!c.ok() || code_size < 1 || code_size > 11) {
                return std::nullopt;
            }
            lzw_pixel_count codes(code_size);
            const std::uint64_t data = skip_sub_blocks(bytes, c, [&](std::uint8_t byte) { codes.add(byte); });
            if (!c.ok() || w * h > data * lzw_pixels_per_byte_limit + small_picture_pixels) {
                return std::nullopt;
            }
            // Qt's reader makes up the pixels a frame's codes leave out, from colour 0.
            if (const std::optional<std::uint64_t> pixels = codes.pixels(); !pixels || *pixels < w * h) {
                refuse(raw_reason::damaged);
                return std::nullopt;
            }
            width = std::max(width, left + w);
            height = std::max(height, top + h);
            ++frames;
        } else {
            return std::nullopt;
        }
    }
    if (!c.ok() || frames == 0 || !within_decode_budget(width, height, 4)) {
        return std::nullopt;
    }
    const std::uint64_t canvas = width * height;
    if (canvas > bytes.size() * lzw_pixels_per_byte_limit + small_picture_pixels ||
        canvas * static_cast<std::uint64_t>(frames) > gif_canvas_work_limit) {
        return std::nullopt;
    }
    return picture_outline{picture_format::gif, width, height, frames};
}

// ---- BMP ----------------------------------------------------------------------------------------

enum bmp_compression : std::uint32_t { bmp_rgb = 0, bmp_rle8 = 1, bmp_rle4 = 2, bmp_bitfields = 3 };

// Follows an RLE stream and holds it to giving every pixel of the picture a value: a row ended
// early, a jump over pixels or an early end of the bitmap would leave pixels the decoder never
// writes.
bool rle_covers_every_pixel(cursor c, std::uint64_t width, std::uint64_t height, bool four_bit) {
    std::uint64_t x = 0, y = 0;
    while (c.ok()) {
        const std::uint32_t count = c.u8();
        const std::uint32_t code = c.u8();
        if (!c.ok()) {
            return false;
        }
        if (count > 0) {
            x += count;
        } else if (code == 0) {  // end of line
            if (x != width) {
                return false;
            }
            x = 0;
            ++y;
        } else if (code == 1) {  // end of bitmap
            return (y == height && x == 0) || (y + 1 == height && x == width);
        } else if (code == 2) {  // a jump over pixels
            return false;
        } else {  // a literal run, padded to an even number of bytes
            const std::uint64_t run_bytes = four_bit ? (code + 1) / 2 : code;
            c.skip(run_bytes + run_bytes % 2);
            x += code;
        }
        if (x > width || y >= height + (x == 0 ? 1 : 0)) {
            return false;
        }
    }
    return false;
}

std::optional<picture_outline> outline_bmp(bytes_view bytes) {
    cursor c(bytes, 10);
    const std::uint64_t pixels_at = c.le32();
    const std::uint32_t header_size = c.le32();
    std::uint64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = bmp_rgb;
    bool top_down = false;
    if (header_size == 12) {
        width = c.le16();
        height = c.le16();
        c.skip(2);
        bits = c.le16();
    } else if (header_size >= 40 && header_size <= 124) {
        const auto signed_width = static_cast<std::int32_t>(c.le32());
        const auto signed_height = static_cast<std::int32_t>(c.le32());
        c.skip(2);
        bits = c.le16();
        compression = c.le32();
        if (signed_width <= 0 || signed_height == 0 || signed_height == INT32_MIN) {
            return std::nullopt;
        }
        width = static_cast<std::uint64_t>(signed_width);
        top_down = signed_height < 0;
        height = static_cast<std::uint64_t>(top_down ? -std::int64_t{signed_height} : signed_height);
    } else {
        return std::nullopt;
    }
    if (!c.ok() || pixels_at > bytes.size() || !within_decode_budget(width, height, 4)) {
        return std::nullopt;
    }
    const picture_outline outline{picture_format::bmp, width, height, 1};
    if (compression == bmp_rle8 || compression == bmp_rle4) {
        const bool four_bit = compression == bmp_rle4;
        if (top_down || bits != (four_bit ? 4u : 8u) || !rle_covers_every_pixel(cursor(bytes, pixels_at), width, height, four_bit)) {
            return std::nullopt;
        }
        return outline;
    }
    if (compression == bmp_rgb || compression == bmp_bitfields) {
        const std::uint64_t row_bytes = (width * bits + 31) / 32 * 4;
        if (bits == 0 || row_bytes * height > bytes.size() - pixels_at) {
            refuse(bits == 0 ? raw_reason::damaged : raw_reason::cut_off);
            return std::nullopt;
        }
    }
    return outline;
}

bool starts_with(bytes_view bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

picture_verdict check_picture(bytes_view picture) {
    first_refusal = raw_reason::unknown;
    std::optional<picture_outline> outline = outline_picture(picture);
    if (outline) {
        return {outline, raw_reason::unknown};
    }
    return {std::nullopt, first_refusal == raw_reason::unknown ? raw_reason::damaged : first_refusal};
}

raw_reason why_picture_stayed_raw(bytes_view picture) {
    const picture_verdict verdict = check_picture(picture);
    // Past the header checks, only the decoder itself can have refused it.
    return verdict.outline ? raw_reason::damaged : verdict.refusal;
}

std::optional<picture_outline> outline_picture(bytes_view picture) {
    if (starts_with(picture, "\x89PNG\r\n\x1a\n")) {
        return outline_png(picture);
    }
    if (starts_with(picture, "\xFF\xD8\xFF")) {
        return outline_jpeg(picture);
    }
    if (starts_with(picture, "GIF8")) {
        return outline_gif(picture);
    }
    if (starts_with(picture, "BM")) {
        return outline_bmp(picture);
    }
    if (starts_with(picture, "RIFF") && picture.size() >= 12 && std::memcmp(picture.data() + 8, "WEBP", 4) == 0) {
        return outline_webp(picture);
    }
    if (starts_with(picture, "GdkP")) {
        return outline_gdkp(picture);
    }
    if (picture.size() >= 8 && std::memcmp(picture.data() + 4, "ftyp", 4) == 0) {
        return outline_heif(picture);
    }
    return outline_tga(picture);
}

}  // namespace vesmar
