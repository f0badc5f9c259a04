// The header checks of the pictures our own decoders read: WebP, GdkPixdata, TGA, AVIF and HEIC.
#include <algorithm>
#include <array>
#include <cstring>

#include "gdkp_pixels.h"
#include "heif_boxes.h"
#include "picture_check_steps.h"
#include "tga_pixels.h"

namespace vesmar::picture_check {

// ---- WebP ---------------------------------------------------------------------------------------

namespace {

struct webp_size {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The picture size a VP8 (lossy) or VP8L (lossless) bitstream's header gives; nothing when the
// header is not one.
std::optional<webp_size> webp_bitstream_size(bytes_view bytes, std::uint64_t at, std::uint64_t length, bool lossless) {
    cursor c(bytes, at);
    if (lossless) {
        const std::uint32_t signature = c.u8();
        const std::uint32_t bits = c.le32();
        if (!c.ok() || length < 5 || signature != 0x2F) {
            return std::nullopt;
        }
        return webp_size{(bits & 0x3FFF) + 1u, ((bits >> 14) & 0x3FFF) + 1u};
    }
    const std::uint32_t frame_tag = c.u8();
    c.skip(2);
    const std::uint32_t start_code = c.u8() << 16 | c.u8() << 8 | c.u8();
    const std::uint32_t width = c.le16() & 0x3FFF;
    const std::uint32_t height = c.le16() & 0x3FFF;
    if (!c.ok() || length < 10 || (frame_tag & 1) != 0 || start_code != 0x9D012A) {
        return std::nullopt;  // not a key frame: a still picture starts with one
    }
    return webp_size{width, height};
}

}  // namespace

// The RIFF's chunks one by one, each inside the RIFF and the bytes: the extended header's canvas or
// the one bitstream's size, and an animation's frames.
std::optional<picture_outline> outline_webp(bytes_view bytes) {
    cursor c(bytes, 4);
    const std::uint64_t riff_size = c.le32();
    const std::uint64_t end = 8 + riff_size + riff_size % 2;
    if (!c.ok() || end > bytes.size()) {
        refuse(raw_reason::cut_off);
        return std::nullopt;
    }
    c.skip(4);
    std::optional<webp_size> size;
    bool extended = false, animated = false, bitstream = false;
    int frames = 0;
    while (c.at() < end) {
        const std::uint32_t id = c.be32();
        const std::uint64_t length = c.le32();
        const std::uint64_t payload = c.at();
        constexpr std::uint32_t vp8 = 0x56503820, vp8l = 0x5650384C, vp8x = 0x56503858, anmf = 0x414E4D46;
        const bool first = payload == 20;
        if (first && id != vp8 && id != vp8l && id != vp8x) {
            return std::nullopt;
        }
        if (!c.ok() || length > end - std::min(end, payload)) {
            refuse(raw_reason::cut_off);
            return std::nullopt;
        }
        if (id == vp8x && first) {
            cursor header(bytes, payload);
            const std::uint32_t flags = header.u8();
            header.skip(3);
            const std::uint64_t width = (header.le16() | header.u8() << 16) + 1u;
            const std::uint64_t height = (header.le16() | header.u8() << 16) + 1u;
            if (!header.ok() || length < 10) {
                return std::nullopt;
            }
            extended = true;
            animated = (flags & 0x02) != 0;
            size = webp_size{width, height};
        } else if ((id == vp8 || id == vp8l) && !bitstream) {
            const std::optional<webp_size> stream = webp_bitstream_size(bytes, payload, length, id == vp8l);
            if (!stream) {
                return std::nullopt;
            }
            bitstream = true;
            if (!extended) {
                size = stream;
            }
        }
        frames += id == anmf ? 1 : 0;
        c.skip(length + length % 2);
    }
    if (!c.ok() || !size || (animated ? frames == 0 : !bitstream) || !within_decode_budget(size->width, size->height, 4)) {
        return std::nullopt;
    }
    // Each of an animation's frames is drawn over the whole canvas, as a GIF's are.
    if (animated && size->width * size->height * static_cast<std::uint64_t>(frames) > gif_canvas_work_limit) {
        refuse(raw_reason::too_large);
        return std::nullopt;
    }
    picture_outline outline{picture_format::webp, size->width, size->height, animated ? frames : 1};
    outline.animated = animated;
    return outline;
}

// ---- GdkPixdata ---------------------------------------------------------------------------------

std::optional<picture_outline> outline_gdkp(bytes_view bytes) {
    const std::optional<gdkp_header> h = read_gdkp_header(bytes);
    if (!h) {
        return std::nullopt;
    }
    if (h->length > bytes.size()) {
        refuse(raw_reason::cut_off);
        return std::nullopt;
    }
    if (!within_decode_budget(h->width, h->height, 4)) {
        return std::nullopt;
    }
    const bytes_view data = bytes.subspan(gdkp_header_length, h->length - gdkp_header_length);
    const std::uint64_t rowstride = h->rowstride, height = h->height;
    // Runs fill the rows' padding too, so rows must hold whole pixels.
    if (h->rle() && rowstride % h->channels() != 0) {
        return std::nullopt;
    }
    const bool pixels_held =
        h->rle() ? gdkp_runs_fill_exactly(*h, data, rowstride / h->channels() * height)
                 : h->raw_rows_fit(data.size());
    if (!pixels_held) {
        refuse(raw_reason::cut_off);
        return std::nullopt;
    }
    return picture_outline{picture_format::gdkp, h->width, h->height, 1};
}

// ---- TGA ---------------------------------------------------------------------------------------

std::optional<picture_outline> outline_tga(bytes_view bytes) {
    const std::optional<tga_header> h = read_tga_header(bytes);
    if (!h) {
        refuse(raw_reason::not_a_picture);
        return std::nullopt;
    }
    if (!within_decode_budget(h->width, h->height, 4)) {
        return std::nullopt;
    }
    if (!tga_pixels_held(*h, bytes)) {
        refuse(raw_reason::cut_off);
        return std::nullopt;
    }
    return picture_outline{picture_format::tga, h->width, h->height, 1};
}

// ---- HEIF ---------------------------------------------------------------------------------------

// The boxes of an AVIF or HEIC (heif_boxes.h): its primary image's size, and every image it
// declares, each within what a find may cost; a grid's tiles are decoded one by one.
std::optional<picture_outline> outline_heif(bytes_view bytes) {
    const heif_reading reading = read_heif_layout(bytes);
    if (reading.cut_off) {
        refuse(raw_reason::cut_off);
        return std::nullopt;
    }
    if (!reading.layout) {
        if (!reading.heif_brand) {
            refuse(raw_reason::not_a_picture);  // another file of the same box layout: a video, say
        }
        return std::nullopt;
    }
    const heif_layout& layout = *reading.layout;
    if (!within_decode_budget(layout.width, layout.height, 4)) {
        return std::nullopt;
    }
    if (layout.largest_pixels > decoded_picture_limit_bytes / 4) {
        refuse(raw_reason::too_large);
        return std::nullopt;
    }
    const picture_format format = layout.compression == heif_compression::av1 ? picture_format::avif : picture_format::heic;
    return picture_outline{format, layout.width, layout.height, 1};
}

}  // namespace vesmar::picture_check
