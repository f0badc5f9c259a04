#include "fit_picture.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "gif_writer.h"
#include "png_writer.h"
#include "quantize.h"

namespace vesmar {

namespace {

std::string size_text(int width, int height) { return std::to_string(width) + "×" + std::to_string(height); }

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Reads the frame header (SOFn) of a JPEG: its kind, its components and the first one's sampling.
void read_jpeg_layout(std::span<const std::uint8_t> b, jpeg_options& options) {
    std::size_t p = 2;
    while (p + 4 <= b.size()) {
        if (b[p] != 0xFF) {
            return;
        }
        const std::uint8_t marker = b[p + 1];
        if (marker == 0xFF) {
            ++p;  // fill byte
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(b[p + 2] << 8 | b[p + 3]);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && p + 2 + length <= b.size() && length >= 11) {
            options.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            const int components = b[p + 9];
            options.grayscale = components == 1;
            const int h = b[p + 11] >> 4;
            const int v = b[p + 11] & 0x0F;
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

void read_bmp_layout(std::span<const std::uint8_t> b, bmp_layout& layout) {
    if (b.size() < 34) {
        throw fit_error("כותרת ה-BMP המקורי קצרה מדי");
    }
    const int bits = le16(b, 28);
    const std::uint32_t compression = le32(b, 30);
    // A 32-bit BMP may name its channel masks (BI_BITFIELDS); the plain layout is the same bytes.
    if (compression != 0 && !(compression == 3 && bits == 32)) {
        throw fit_error("BMP דחוס (סוג דחיסה " + std::to_string(compression) + ") אינו נתמך להתאמה");
    }
    if (!bmp_depth_supported(bits)) {
        throw fit_error("BMP של " + std::to_string(bits) + " סיביות לפיקסל אינו נתמך להתאמה");
    }
    layout.bits = bits;
    layout.top_down = static_cast<std::int32_t>(le32(b, 22)) < 0;
}

fit_error nothing_fits(const std::string& at_least, std::uint64_t length, std::uint64_t slot_length) {
    return fit_error("התמונה לא נכנסת גם " + at_least + ": " + std::to_string(length) + " בתים, מקום פנוי: " +
                     std::to_string(slot_length));
}

// The largest value in [low, high] whose encoding fits, by binary search; encodings grow with it.
template <typename Encode>
std::optional<std::pair<int, std::vector<std::uint8_t>>> largest_that_fits(int low, int high, std::uint64_t slot_length,
                                                                          Encode encode, std::uint64_t& smallest) {
    std::optional<std::pair<int, std::vector<std::uint8_t>>> best;
    // The best often fits at once, and one encoding is then all it costs.
    std::vector<std::uint8_t> top = encode(high);
    smallest = top.size();
    if (top.size() <= slot_length) {
        best.emplace(high, std::move(top));
        return best;
    }
    --high;
    while (low <= high) {
        const int mid = low + (high - low + 1) / 2;
        std::vector<std::uint8_t> bytes = encode(mid);
        smallest = std::min<std::uint64_t>(smallest, bytes.size());
        if (bytes.size() <= slot_length) {
            best.emplace(mid, std::move(bytes));
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return best;
}

fitted_picture fit_jpeg(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length) {
    jpeg_options options = target.jpeg;
    std::uint64_t smallest = ~0ULL;
    auto found = largest_that_fits(1, 100, slot_length, [&](int quality) {
        options.quality = quality;
        return write_jpeg(picture, options);
    }, smallest);
    if (!found) {
        throw nothing_fits("באיכות 1", smallest, slot_length);
    }
    return {std::move(found->second), found->first, 0};
}

template <typename Write>
fitted_picture fit_palette(const rgba_picture& picture, std::uint64_t slot_length, int most_colours, Write write) {
    std::uint64_t smallest = ~0ULL;
    auto found = largest_that_fits(2, most_colours, slot_length, [&](int colours) {
        return write(quantize(picture, colours));
    }, smallest);
    if (!found) {
        throw nothing_fits("ב-2 צבעים", smallest, slot_length);
    }
    return {std::move(found->second), 0, found->first};
}

fitted_picture fit_png(const rgba_picture& picture, std::uint64_t slot_length) {
    std::vector<std::uint8_t> lossless = write_png(picture);
    if (lossless.size() <= slot_length) {
        return {std::move(lossless), 0, 0};
    }
    return fit_palette(picture, slot_length, 256, [](const indexed_picture& p) { return write_png(p); });
}

fitted_picture fit_bmp(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length) {
    const std::uint64_t length = bmp_length(target.width, target.height, target.bmp);
    if (length > slot_length) {
        throw fit_error("BMP של " + size_text(target.width, target.height) + " ב-" + std::to_string(target.bmp.bits) +
                        " סיביות לפיקסל תופס תמיד " + std::to_string(length) + " בתים, מקום פנוי: " +
                        std::to_string(slot_length));
    }
    if (target.bmp.bits <= 8) {
        const indexed_picture reduced = quantize(picture, 1 << target.bmp.bits);
        return {write_bmp(reduced, target.bmp), 0, reduced.colours()};
    }
    return {write_bmp(picture, target.bmp), 0, 0};
}

fitted_picture encode_to_fit(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length) {
    switch (target.format) {
        case picture_format::jpeg: return fit_jpeg(picture, target, slot_length);
        case picture_format::png: return fit_png(picture, slot_length);
        case picture_format::gif:
            return fit_palette(picture, slot_length, 256, [](const indexed_picture& p) { return write_gif(p); });
        case picture_format::bmp: return fit_bmp(picture, target, slot_length);
    }
    throw fit_error("unknown format");
}

}  // namespace

std::optional<picture_format> picture_format_of_tag(std::string_view tag) {
    for (picture_format f : {picture_format::png, picture_format::jpeg, picture_format::gif, picture_format::bmp}) {
        if (tag == tag_of(f)) {
            return f;
        }
    }
    return std::nullopt;
}

std::string_view tag_of(picture_format format) {
    switch (format) {
        case picture_format::png: return "png";
        case picture_format::jpeg: return "jpg";
        case picture_format::gif: return "gif";
        case picture_format::bmp: return "bmp";
    }
    return "";
}

bool keeps_alpha(picture_format format) { return format == picture_format::png || format == picture_format::gif; }

fit_target target_of_find(picture_format format, std::span<const std::uint8_t> find_bytes, int width, int height) {
    fit_target target;
    target.format = format;
    target.width = width;
    target.height = height;
    if (format == picture_format::jpeg) {
        read_jpeg_layout(find_bytes, target.jpeg);
    } else if (format == picture_format::bmp) {
        read_bmp_layout(find_bytes, target.bmp);
    }
    return target;
}

fitted_picture fit_picture(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length,
                           const strict_decoder& decode) {
    if (picture.width != target.width || picture.height != target.height) {
        throw std::invalid_argument("fit_picture: the picture is not at the target's pixel size");
    }
    fitted_picture fitted = encode_to_fit(picture, target, slot_length);
    const auto decoded = decode(fitted.bytes);
    if (!decoded) {
        throw fit_error("התמונה המותאמת אינה מפוענחת בחזרה");
    }
    if (decoded->first != target.width || decoded->second != target.height) {
        throw fit_error("התמונה המותאמת מפוענחת ב-" + size_text(decoded->first, decoded->second) + " במקום " +
                        size_text(target.width, target.height));
    }
    return fitted;
}

std::vector<std::uint8_t> read_file_range(const std::filesystem::path& path, std::uint64_t offset,
                                          std::uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
    in.seekg(0, std::ios::end);
    const std::uint64_t file_length = static_cast<std::uint64_t>(in.tellg());
    if (offset >= file_length) {
        return {};
    }
    std::vector<std::uint8_t> bytes(std::min(length, file_length - offset));
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    return bytes;
}

}  // namespace vesmar
