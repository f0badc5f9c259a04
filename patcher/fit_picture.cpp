/*
 * Re-encodes a picture in the format and layout of a picture found in a file (the find) so that
 * its bytes fit a slot of a given length. target_of_find reads from the find what the new encoding
 * must copy: JPEG frame kind and sampling, BMP depth and palette count, GdkPixdata and TGA layout,
 * HEIF compression and alpha. fit_picture then checks the size, picks a per-format strategy
 * (lossless first where there is one, then a binary search over quality or colour count for the
 * largest value that fits) and decodes the result back to check it. A fit_steps object counts each
 * encoding against a total known in advance and lets the progress callback cancel.
 */
#include "fit_picture.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "gif_writer.h"
#include "gdkp_pixels.h"
#include "heif_codec.h"
#include "png_writer.h"
#include "quantize.h"
#include "webp_codec.h"

namespace vesmar {

namespace {

// The first text uses the multiplication sign for the Hebrew message, the second a plain x for the
// English one.
user_text size_text(int width, int height) {
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    return {w + "×" + h, w + "x" + h};
}

// No bounds check: callers ensure the bytes exist, as read_bmp_layout does with its 34-byte
// minimum.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Reads the frame header (SOFn) of a JPEG: its kind, its components and the first one's sampling.
void read_jpeg_layout(std::span<const std::uint8_t> b, jpeg_options& options) {
    // Starts past the two-byte start-of-image marker; on anything unexpected it returns, leaving
    // the options as the caller had them.
    std::size_t p = 2;
    while (p + 4 <= b.size()) {
        // A byte other than 0xFF where a marker should be means the stream is not a marker
        // sequence here.
        if (b[p] != 0xFF) {
            return;
        }
        const std::uint8_t marker = b[p + 1];
        if (marker == 0xFF) {
            ++p;  // fill byte
            continue;
        }
        // The big-endian segment length counts its own two bytes but not the marker, so the next
        // marker is at p + 2 + length.
        const std::size_t length = static_cast<std::size_t>(b[p + 2] << 8 | b[p + 3]);
        // Start-of-frame markers are 0xC0 to 0xCF except 0xC4, 0xC8 and 0xCC, which are other
        // segment kinds.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // A length of at least 11 and a segment inside the buffer keep the reads up to b[p + 11],
        // the first component's sampling byte, in bounds.
        if (frame && p + 2 + length <= b.size() && length >= 11) {
            options.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            const int components = b[p + 9];
            options.grayscale = components == 1;
            const int h = b[p + 11] >> 4;
            const int v = b[p + 11] & 0x0F;
            // Sampling factors outside 1 or 2 keep the defaults already in options.
            if (h >= 1 && h <= 2 && v >= 1 && v <= 2) {
                options.luma_h = h;
                options.luma_v = v;
            }
            return;
        }
        if (marker == 0xDA) {
            return;  // scan data before any frame header: nothing more to learn
        }
        p += 2 + length;
    }
}

// The palette entries a BMP's header counts (biClrUsed), when it counts fewer than its depth holds.
int bmp_colours_used(std::span<const std::uint8_t> b, int bits) {
    // Offset 46 is the 14-byte file header plus the info header's colours-used field.
    constexpr std::size_t colours_used_at = 46;
    if (bits > 8 || b.size() < colours_used_at + 4) {
        return 0;
    }
    const std::uint32_t used = le32(b, colours_used_at);
    // Example: an 8-bit BMP naming 16 colours gives 16; 0 or a count of 256 or more gives 0,
    // meaning a full palette of the depth.
    return used > 0 && used < (1U << bits) ? static_cast<int>(used) : 0;
}

void read_bmp_layout(std::span<const std::uint8_t> b, bmp_layout& layout) {
    // 34 bytes cover the depth at 28 and the four-byte compression at 30.
    if (b.size() < 34) {
        throw fit_error({"כותרת ה-BMP המקורי קצרה מדי", "the original BMP's header is too short"});
    }
    const int bits = le16(b, 28);
    const std::uint32_t compression = le32(b, 30);
    // A 32-bit BMP may name its channel masks (BI_BITFIELDS); the plain layout is the same bytes.
    if (compression != 0 && !(compression == 3 && bits == 32)) {
        const std::string kind = std::to_string(compression);
        throw fit_error({"BMP דחוס (סוג דחיסה " + kind + ") אינו נתמך להתאמה",
                         "a compressed BMP (compression type " + kind + ") cannot be fitted"});
    }
    if (!bmp_depth_supported(bits)) {
        const std::string depth = std::to_string(bits);
        throw fit_error({"BMP של " + depth + " סיביות לפיקסל אינו נתמך להתאמה",
                         "a BMP of " + depth + " bits per pixel cannot be fitted"});
    }
    layout.bits = bits;
    // A negative height at offset 22 means rows are stored top row first.
    layout.top_down = static_cast<std::int32_t>(le32(b, 22)) < 0;
}

void read_gdkp_layout(std::span<const std::uint8_t> b, gdkp_layout& layout) {
    const std::optional<gdkp_header> header = read_gdkp_header(b);
    if (!header) {
        throw fit_error({"כותרת ה-GdkPixdata המקורי אינה קריאה", "the original GdkPixdata's header cannot be read"});
    }
    layout.alpha = header->alpha();
    layout.rle = header->rle();
}

void read_tga_layout(std::span<const std::uint8_t> b, tga_layout& layout) {
    const std::optional<tga_header> header = read_tga_header(b);
    if (!header) {
        throw fit_error({"כותרת ה-TGA המקורי אינה קריאה", "the original TGA's header cannot be read"});
    }
    layout = tga_layout_of(*header, b);
}

// Which compression a HEIF find's primary image uses, and whether an alpha image comes with it.
void read_heif_target(std::span<const std::uint8_t> b, fit_target& target) {
    const std::optional<heif_layout> layout = read_heif_layout(b).layout;
    if (!layout) {
        throw fit_error({"קופסאות ה-HEIF המקורי אינן קריאות", "the original HEIF's boxes cannot be read"});
    }
    // AV1 compression makes an AVIF, any other a HEIC, whichever format the caller named.
    target.format = layout->compression == heif_compression::av1 ? picture_format::avif : picture_format::heic;
    target.heif_alpha = layout->alpha;
}

fit_error nothing_fits(const user_text& at_least, std::uint64_t length, std::uint64_t slot_length) {
    const std::string bytes = std::to_string(length);
    const std::string room = std::to_string(slot_length);
    return fit_error({"התמונה לא נכנסת גם " + at_least.hebrew + ": " + bytes + " בתים, מקום פנוי: " + room,
                      "the picture does not fit even " + at_least.english + ": " + bytes + " bytes; the slot holds " +
                          room});
}

// The encodings a search of [low, high] tries at most: the floor, the top, then a binary search
// of the values between them.
int most_search_encodings(int low, int high) {
    // Example: [1, 100] gives 2 + bit_width(98) = 2 + 7 = 9 encodings; [2, 256] gives 2 + 8 = 10.
    return 2 + static_cast<int>(std::bit_width(static_cast<unsigned>(high - low - 1)));
}

// The colours a colour-mapped TGA fit may use: no more than the find's map held.
int tga_most_colours(const fit_target& target) { return std::clamp(target.tga.map_length, 2, 256); }

// The most encodings a fit into this target tries.
int most_encodings(const fit_target& target) {
    // This total, plus one for the decode check, is what progress reports are measured against.
    switch (target.format) {
        case picture_format::jpeg: return most_search_encodings(1, 100);
        case picture_format::png: return 1 + most_search_encodings(2, 256);  // lossless, then colours
        case picture_format::gif: return most_search_encodings(2, 256);
        case picture_format::webp:
        case picture_format::avif:
        case picture_format::heic: return 1 + most_search_encodings(1, 100);  // lossless, then quality
        case picture_format::bmp:
        // One encoding, whose length is fixed or taken as it comes.
        case picture_format::gdkp: return 1;
        case picture_format::tga:
            return target.tga.colour == tga_colour::mapped ? most_search_encodings(2, tga_most_colours(target)) : 1;
    }
    return 1;
}

// A fit's steps as its progress callback hears of them; throws fit_cancelled when told to stop.
class fit_steps {
public:
    // Reporting 0 done at construction lets a callback cancel before the first encoding.
    fit_steps(const fit_progress& progress, int most) : progress_(progress), most_(most) { report(); }
    void one_done() {
        ++done_;
        report();
    }

private:
    void report() const {
        // An empty callback never cancels; a false answer throws out of whichever encoding loop
        // counted the step.
        if (progress_ && !progress_(done_, most_)) {
            throw fit_cancelled();
        }
    }
    // Held by reference, so the callback must outlive this object, as it does inside fit_picture.
    const fit_progress& progress_;
    int most_;
    int done_ = 0;
};

using fitting_bytes = std::optional<std::pair<int, std::vector<std::uint8_t>>>;

// The largest value in [low, high] whose encoding fits, by binary search; encodings grow with it.
// Nothing when even low's does not fit, its length then in floor_length.
template <typename Encode>
fitting_bytes largest_that_fits(int low, int high, std::uint64_t slot_length, Encode encode, fit_steps& steps,
                                std::uint64_t& floor_length) {
    // The floor first: a picture that cannot fit then costs one encoding, not a whole search.
    std::vector<std::uint8_t> floor = encode(low);
    // Every encoding counts as one step, fitting or not.
    steps.one_done();
    floor_length = floor.size();
    if (floor.size() > slot_length) {
        return std::nullopt;
    }
    // The floor stays the answer unless a larger value also fits.
    fitting_bytes best{std::in_place, low, std::move(floor)};
    if (low == high) {
        return best;
    }
    // The best often fits at once, and one more encoding is then all it costs.
    std::vector<std::uint8_t> top = encode(high);
    steps.one_done();
    if (top.size() <= slot_length) {
        best.emplace(high, std::move(top));
        return best;
    }
    // Both ends have been tried, so the search covers only the values strictly between them.
    ++low;
    --high;
    while (low <= high) {
        // Rounds up; best always holds the largest value known to fit and everything above high is
        // known too large. Example: 2..99 first tries 2 + 98 / 2 = 51.
        const int mid = low + (high - low + 1) / 2;
        std::vector<std::uint8_t> bytes = encode(mid);
        steps.one_done();
        if (bytes.size() <= slot_length) {
            best.emplace(mid, std::move(bytes));
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return best;
}

fitted_picture fit_jpeg(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length,
                        fit_steps& steps) {
    // A copy of the find's layout, of which only the quality changes between encodings.
    jpeg_options options = target.jpeg;
    std::uint64_t floor_length = 0;
    auto found = largest_that_fits(1, 100, slot_length, [&](int quality) {
        options.quality = quality;
        return write_jpeg(picture, options);
    }, steps, floor_length);
    if (!found) {
        throw nothing_fits({"באיכות 1", "at quality 1"}, floor_length, slot_length);
    }
    // The value found goes into the quality field, with no colour count.
    return {std::move(found->second), found->first, 0};
}

template <typename Write>
fitted_picture fit_palette(const rgba_picture& picture, std::uint64_t slot_length, Write write, fit_steps& steps,
                           std::uint64_t other_smallest = ~0ULL) {
    std::uint64_t floor_length = 0;
    auto found = largest_that_fits(2, 256, slot_length, [&](int colours) { return write(quantize(picture, colours)); },
                                   steps, floor_length);
    if (!found) {
        throw nothing_fits({"ב-2 צבעים", "in 2 colours"}, std::min(floor_length, other_smallest), slot_length);
    }
    // The colour count found is kept, with no quality.
    return {std::move(found->second), 0, found->first};
}

fitted_picture fit_png(const rgba_picture& picture, std::uint64_t slot_length, fit_steps& steps) {
    // Lossless goes first: it is the best a PNG can be, and for a picture of a few flat colours
    // also smaller than two dithered ones, so nothing fits only when neither it nor the floor does.
    std::vector<std::uint8_t> lossless = write_png(picture);
    steps.one_done();
    if (lossless.size() <= slot_length) {
        return {std::move(lossless), 0, 0};
    }
    // The lossless length joins the floor's so the error names the smaller.
    return fit_palette(picture, slot_length, [](const indexed_picture& p) { return write_png(p); }, steps,
                       lossless.size());
}

// A format with a lossless mode and a lossy quality (WebP, AVIF, HEIC): lossless first, as for a
// PNG, the best it can be and for flat pictures the smallest; else the highest quality that fits.
template <typename Lossless, typename Lossy>
fitted_picture fit_lossless_or_quality(std::uint64_t slot_length, fit_steps& steps, Lossless encode_lossless,
                                       Lossy encode_lossy) {
    std::vector<std::uint8_t> lossless = encode_lossless();
    steps.one_done();
    if (lossless.size() <= slot_length) {
        return {std::move(lossless), 0, 0};
    }
    std::uint64_t floor_length = 0;
    auto found = largest_that_fits(1, 100, slot_length, encode_lossy, steps, floor_length);
    if (!found) {
        // The reported length is the smaller of the quality-1 and lossless encodings.
        throw nothing_fits({"באיכות 1", "at quality 1"}, std::min<std::uint64_t>(floor_length, lossless.size()), slot_length);
    }
    return {std::move(found->second), found->first, 0};
}

// The error of a raw picture whose length its size alone fixes, past the slot's.
fit_error always_takes(const fit_target& target, std::string_view kind, std::uint64_t length, std::uint64_t slot_length) {
    // Raised before any encoding, since no setting could shorten such a picture.
    const user_text size = size_text(target.width, target.height);
    const std::string bytes = std::to_string(length);
    const std::string room = std::to_string(slot_length);
    const std::string name(kind);
    return fit_error({name + " של " + size.hebrew + " תופס תמיד " + bytes + " בתים, מקום פנוי: " + room,
                      "a " + size.english + " " + name + " always takes " + bytes + " bytes; the slot holds " + room});
}

fitted_picture fit_webp(const rgba_picture& picture, std::uint64_t slot_length, fit_steps& steps) {
    return fit_lossless_or_quality(slot_length, steps, [&] { return encode_webp_lossless(picture); },
                                   [&](int quality) { return encode_webp_lossy(picture, quality); });
}

fitted_picture fit_heif(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length,
                        fit_steps& steps) {
    const heif_compression compression =
        target.format == picture_format::avif ? heif_compression::av1 : heif_compression::hevc;
    return fit_lossless_or_quality(
        slot_length, steps, [&] { return encode_heif_lossless(picture, compression, target.heif_alpha); },
        [&](int quality) { return encode_heif_lossy(picture, compression, quality, target.heif_alpha); });
}

fitted_picture fit_gdkp(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length,
                        fit_steps& steps) {
    // A raw one's length is fixed by its size, known before any encoding.
    if (!target.gdkp.rle) {
        // Checked before encoding, so a raw picture that cannot fit costs no step.
        const std::uint64_t length = gdkp_raw_length(target.width, target.height, target.gdkp);
        if (length > slot_length) {
            throw always_takes(target, "GdkPixdata", length, slot_length);
        }
    }
    std::vector<std::uint8_t> bytes = write_gdkp(picture, target.gdkp);
    steps.one_done();
    if (bytes.size() > slot_length) {
        // Run-length encoded data has one length for a picture, so there is nothing to search.
        throw nothing_fits({"בקידוד רצפים", "run-length encoded"}, bytes.size(), slot_length);
    }
    return {std::move(bytes), 0, 0};
}

// A TGA in the find's own type and layout. Raw true colour or grey has a length fixed by its size;
// a colour-mapped one takes the most colours that fit, as a GIF does, within the find's map.
fitted_picture fit_tga(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length,
                       fit_steps& steps) {
    const tga_layout& layout = target.tga;
    if (layout.colour == tga_colour::mapped) {
        // Checked before any encoding, so a raw colour-mapped TGA that cannot fit costs no step.
        if (!layout.rle && tga_raw_length(target.width, target.height, layout, 2) > slot_length) {
            throw always_takes(target, "TGA", tga_raw_length(target.width, target.height, layout, 2), slot_length);
        }
        std::uint64_t floor_length = 0;
        auto found = largest_that_fits(2, tga_most_colours(target), slot_length,
                                       [&](int colours) { return write_tga(quantize(picture, colours), layout); }, steps,
                                       floor_length);
        if (!found) {
            throw nothing_fits({"ב-2 צבעים", "in 2 colours"}, floor_length, slot_length);
        }
        return {std::move(found->second), 0, found->first};
    }
    // Raw true colour or grey: the length follows from the size and layout alone.
    if (!layout.rle && tga_raw_length(target.width, target.height, layout) > slot_length) {
        throw always_takes(target, "TGA", tga_raw_length(target.width, target.height, layout), slot_length);
    }
    std::vector<std::uint8_t> bytes = write_tga(picture, layout);
    steps.one_done();
    if (bytes.size() > slot_length) {
        throw nothing_fits({"בקידוד רצפים", "run-length encoded"}, bytes.size(), slot_length);
    }
    return {std::move(bytes), 0, 0};
}

fitted_picture fit_bmp(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length,
                       fit_steps& steps) {
    // The length depends only on size and depth, so it is checked before encoding.
    const std::uint64_t length = bmp_length(target.width, target.height, target.bmp);
    if (length > slot_length) {
        const user_text size = size_text(target.width, target.height);
        const std::string bits = std::to_string(target.bmp.bits);
        const std::string bytes = std::to_string(length);
        const std::string room = std::to_string(slot_length);
        throw fit_error({"BMP של " + size.hebrew + " ב-" + bits + " סיביות לפיקסל תופס תמיד " + bytes +
                             " בתים, מקום פנוי: " + room,
                         "a " + size.english + " BMP at " + bits + " bits per pixel always takes " + bytes +
                             " bytes; the slot holds " + room});
    }
    fitted_picture fitted;
    if (target.bmp.bits <= 8) {
        // The count the find's header names, else the full palette of its depth: 4 bits gives 16,
        // 1 bit gives 2.
        const int colours = target.bmp_colours > 0 ? target.bmp_colours : 1 << target.bmp.bits;
        const indexed_picture reduced = quantize(picture, colours);
        // The colour count recorded is the quantized picture's own.
        fitted = {write_bmp(reduced, target.bmp), 0, reduced.colours()};
    } else {
        fitted = {write_bmp(picture, target.bmp), 0, 0};
    }
    steps.one_done();
    return fitted;
}

fitted_picture encode_to_fit(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length,
                             fit_steps& steps) {
    switch (target.format) {
        case picture_format::jpeg: return fit_jpeg(picture, target, slot_length, steps);
        case picture_format::png: return fit_png(picture, slot_length, steps);
        case picture_format::gif:
            return fit_palette(picture, slot_length, [](const indexed_picture& p) { return write_gif(p); }, steps);
        case picture_format::bmp: return fit_bmp(picture, target, slot_length, steps);
        case picture_format::webp: return fit_webp(picture, slot_length, steps);
        case picture_format::gdkp: return fit_gdkp(picture, target, slot_length, steps);
        case picture_format::tga: return fit_tga(picture, target, slot_length, steps);
        case picture_format::avif:
        case picture_format::heic: return fit_heif(picture, target, slot_length, steps);
    }
    // Reached only with a value outside the enumeration.
    throw std::logic_error("fit_picture: unknown format");
}

}  // namespace

std::optional<picture_format> picture_format_of_tag(std::string_view tag) {
    // Looks each format's tag up through tag_of, so the two stay in step; an unknown tag gives
    // nothing.
    for (picture_format f : {picture_format::png, picture_format::jpeg, picture_format::gif, picture_format::bmp,
                             picture_format::webp, picture_format::gdkp, picture_format::tga, picture_format::avif,
                             picture_format::heic}) {
        if (tag == tag_of(f)) {
            return f;
        }
    }
    return std::nullopt;
}

std::string_view tag_of(picture_format format) {
    switch (format) {
        case picture_format::png: return "png";
        // JPEG's tag is the three-letter jpg.
        case picture_format::jpeg: return "jpg";
        case picture_format::gif: return "gif";
        case picture_format::bmp: return "bmp";
        case picture_format::webp: return "webp";
        case picture_format::gdkp: return "gdkp";
        case picture_format::tga: return "tga";
        case picture_format::avif: return "avif";
        case picture_format::heic: return "heic";
    }
    return "";
}

// For GdkPixdata, TGA and HEIF whether the fitted picture carries transparency follows the find's
// own layout.
bool keeps_alpha(const fit_target& target) {
    switch (target.format) {
        case picture_format::png:
        case picture_format::gif:
        case picture_format::webp: return true;
        case picture_format::gdkp: return target.gdkp.alpha;
        case picture_format::tga: return target.tga.alpha;
        case picture_format::avif:
        case picture_format::heic: return target.heif_alpha;
        case picture_format::jpeg:
        case picture_format::bmp: return false;
    }
    return false;
}

// PNG, GIF and WebP need nothing from the find beyond format and size; the others copy its layout.
fit_target target_of_find(picture_format format, std::span<const std::uint8_t> find_bytes, int width, int height) {
    fit_target target;
    target.format = format;
    target.width = width;
    target.height = height;
    if (format == picture_format::jpeg) {
        read_jpeg_layout(find_bytes, target.jpeg);
    } else if (format == picture_format::bmp) {
        read_bmp_layout(find_bytes, target.bmp);
        // Read after the layout, since the count is judged against the depth just read.
        target.bmp_colours = bmp_colours_used(find_bytes, target.bmp.bits);
    } else if (format == picture_format::gdkp) {
        read_gdkp_layout(find_bytes, target.gdkp);
    } else if (format == picture_format::tga) {
        read_tga_layout(find_bytes, target.tga);
    } else if (format == picture_format::avif || format == picture_format::heic) {
        // This may replace the format the caller gave, by the compression the find's primary image
        // uses.
        read_heif_target(find_bytes, target);
    }
    return target;
}

void refuse_oversized_target(const fit_target& target) {
    // Multiplied in 64 bits so a large width times height cannot overflow.
    const std::uint64_t pixels = static_cast<std::uint64_t>(target.width) * static_cast<std::uint64_t>(target.height);
    if (pixels > fit_pixel_limit) {
        const user_text size = size_text(target.width, target.height);
        // Megapixels here are 2^20 pixels, rounded down.
        const std::string most = std::to_string(fit_pixel_limit >> 20);
        throw fit_error({"הפריט גדול מדי להתאמת תמונה: " + size.hebrew + ", יותר מ-" + most + " מגה-פיקסלים",
                         "the find is too large to fit a picture to: " + size.english + ", more than " + most +
                             " megapixels"});
    }
}

fitted_picture fit_picture(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length,
                           const strict_decoder& decode, const fit_progress& progress) {
    refuse_oversized_target(target);
    // Nothing here scales, so the caller must hand over a picture already at the find's size.
    if (picture.width != target.width || picture.height != target.height) {
        throw std::invalid_argument("fit_picture: the picture is not at the target's pixel size");
    }
    // One more step than the encodings, for the decode check.
    fit_steps steps(progress, most_encodings(target) + 1);
    fitted_picture fitted = encode_to_fit(picture, target, slot_length, steps);
    // The decoder is given the final bytes and gives back their width and height, or nothing when
    // they do not decode.
    const auto decoded = decode(fitted.bytes);
    steps.one_done();
    if (!decoded) {
        throw fit_error({"התמונה המותאמת אינה מפוענחת בחזרה", "the fitted picture does not decode back"});
    }
    // A fit that decodes at another size would not stand in for the find, so it is refused.
    if (decoded->first != target.width || decoded->second != target.height) {
        const user_text got = size_text(decoded->first, decoded->second);
        const user_text wanted = size_text(target.width, target.height);
        throw fit_error({"התמונה המותאמת מפוענחת ב-" + got.hebrew + " במקום " + wanted.hebrew,
                         "the fitted picture decodes at " + got.english + " instead of " + wanted.english});
    }
    return fitted;
}

std::vector<std::uint8_t> read_file_range(const std::filesystem::path& path, std::uint64_t offset,
                                          std::uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
    // The length comes from seeking to the end; an offset at or past it gives an empty result.
    in.seekg(0, std::ios::end);
    const std::uint64_t file_length = static_cast<std::uint64_t>(in.tellg());
    if (offset >= file_length) {
        return {};
    }
    // The length asked for is cut to what remains after the offset.
    std::vector<std::uint8_t> bytes(std::min(length, file_length - offset));
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed read throws rather than return a short buffer.
    if (!in) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    return bytes;
}

}  // namespace vesmar
