/*
 * Converts between raw pixel bytes and RGBA, as a raw_frame describes them: size, pixel format, an
 * optional stride, a tile layout and, for indexed formats, a palette's offset and format.
 * raw_row_length is the gate every other function goes through; zero means no picture can lie in
 * the frame. decode_raw_pixels reads each pixel, through the palette when indexed, and leaves
 * transparent black where the bytes run out. encode_raw_pixels writes RGBA back over a copy of the
 * old bytes, picking the nearest palette entry. guess_raw_width scores widths by how alike each
 * pixel is to the one a row above. describe_raw_frame and parse_raw_frame give a frame's one text
 * form and read it back.
 */
#include "raw_pixels.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

namespace vesmar {
namespace {

// Defaults to transparent black: the colour of any pixel whose bytes are missing.
struct rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};
// The colour of palette entries that lie past the palette bytes' end.
constexpr rgba opaque_black{0, 0, 0, 255};

struct format_row {
    pixel_format format;
    std::string_view name;
    // Bits per pixel. They set the row lengths and an indexed format's palette size, 1 << bits
    // entries.
    unsigned bits;
};
// In the enum's order, so that a format is its own index here.
constexpr std::array<format_row, 12> format_rows{{
    {pixel_format::indexed1, "indexed1", 1},
    {pixel_format::indexed2, "indexed2", 2},
    {pixel_format::indexed4, "indexed4", 4},
    {pixel_format::indexed8, "indexed8", 8},
    {pixel_format::rgb565le, "rgb565le", 16},
    {pixel_format::rgb565be, "rgb565be", 16},
    {pixel_format::rgb555le, "rgb555le", 16},
    {pixel_format::rgb888, "rgb888", 24},
    {pixel_format::bgr888, "bgr888", 24},
    {pixel_format::rgba8888, "rgba8888", 32},
    {pixel_format::bgra8888, "bgra8888", 32},
    {pixel_format::grey8, "grey8", 8},
}};
// Checked when building: a row out of the enum's order fails to compile rather than naming or
// sizing the wrong format.
static_assert([] {
    for (std::size_t i = 0; i < format_rows.size(); ++i) {
        if (static_cast<std::size_t>(format_rows[i].format) != i) {
            return false;
        }
    }
    return true;
}());
// The commonest layouts of boot logos and sprites first.
constexpr std::array menu_order{
    pixel_format::rgb565le, pixel_format::rgb565be, pixel_format::rgb555le, pixel_format::rgb888,
    pixel_format::bgr888,   pixel_format::rgba8888, pixel_format::bgra8888, pixel_format::grey8,
    pixel_format::indexed8, pixel_format::indexed4, pixel_format::indexed2, pixel_format::indexed1,
};
// tile_layout_name and palette_format_name index these name arrays by enum value, so each array's
// order must be the enum's.
constexpr std::array tile_layouts{tile_layout::linear, tile_layout::planar2_8x8, tile_layout::planar4_8x8};
constexpr std::array<std::string_view, 3> tile_names{"linear", "planar2_8x8", "planar4_8x8"};
constexpr std::array palette_formats{palette_format::rgb888, palette_format::bgr888, palette_format::bgra8888,
                                     palette_format::bgr555le};
constexpr std::array<std::string_view, 4> palette_names{"rgb888", "bgr888", "bgra8888", "bgr555le"};

unsigned bits_of(pixel_format format) { return format_rows[static_cast<std::size_t>(format)].bits; }

// 5 or 6 bits widened to 8 by repeating their top bits, so that full scale stays full scale.
std::uint8_t widen(unsigned value, unsigned bits) {
    // Example: 5-bit 31 gives (31 << 3) | (31 >> 2) = 248 | 7 = 255, and 6-bit 63 gives 252 | 3 =
    // 255. 0 stays 0. Only 5 and 6 bits are ever passed.
    return static_cast<std::uint8_t>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

// 8 bits rounded to the nearest of 5 or 6; widen's values come back exactly.
unsigned narrow(std::uint8_t value, unsigned bits) {
    const unsigned top = (1u << bits) - 1;
    // Example: 255 to 5 bits is (255*31 + 127) / 255 = 31. widen(1, 5) = 8 comes back as (8*31 +
    // 127) / 255 = 1.
    return (value * top + 127) / 255;
}

unsigned load16le(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
unsigned load16be(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }
void store16le(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void store16be(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// Red in the top five bits, green in the middle six, blue in the low five; always opaque.
rgba from565(unsigned v) { return {widen(v >> 11, 5), widen((v >> 5) & 63, 6), widen(v & 31, 5), 255}; }
unsigned to565(rgba c) { return (narrow(c.r, 5) << 11) | (narrow(c.g, 6) << 5) | narrow(c.b, 5); }
// Bit 15 is not read.
rgba from555(unsigned v) { return {widen((v >> 10) & 31, 5), widen((v >> 5) & 31, 5), widen(v & 31, 5), 255}; }
unsigned to555(rgba c) { return (narrow(c.r, 5) << 10) | (narrow(c.g, 5) << 5) | narrow(c.b, 5); }

// Luma weights that sum to one, so that a grey comes back as itself.
std::uint8_t grey_of(rgba c) { return static_cast<std::uint8_t>((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000); }

// The colour of a pixel stored in whole bytes from p on; not for indexed pixels.
rgba colour_at(pixel_format format, const std::uint8_t* p) {
    // Reads 1 to 4 bytes from p; the caller must have checked they lie in the bytes. Indexed
    // formats fall to the default, transparent black.
    switch (format) {
    case pixel_format::rgb565le: return from565(load16le(p));
    case pixel_format::rgb565be: return from565(load16be(p));
    case pixel_format::rgb555le: return from555(load16le(p));
    case pixel_format::rgb888: return {p[0], p[1], p[2], 255};
    case pixel_format::bgr888: return {p[2], p[1], p[0], 255};
    case pixel_format::rgba8888: return {p[0], p[1], p[2], p[3]};
    case pixel_format::bgra8888: return {p[2], p[1], p[0], p[3]};
    case pixel_format::grey8: return {p[0], p[0], p[0], 255};
    default: return {};
    }
}

void put_colour(pixel_format format, rgba c, std::uint8_t* p) {
    switch (format) {
    case pixel_format::rgb565le: store16le(p, to565(c)); break;
    case pixel_format::rgb565be: store16be(p, to565(c)); break;
    // Keeps bit 15 from the bytes already there. encode_raw_pixels starts from the old bytes, so
    // that unused bit survives a rewrite.
    case pixel_format::rgb555le: store16le(p, (load16le(p) & 0x8000) | to555(c)); break;
    case pixel_format::rgb888: p[0] = c.r, p[1] = c.g, p[2] = c.b; break;
    case pixel_format::bgr888: p[0] = c.b, p[1] = c.g, p[2] = c.r; break;
    case pixel_format::rgba8888: p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a; break;
    case pixel_format::bgra8888: p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a; break;
    // Alpha and colour are lost; only the luma is stored.
    case pixel_format::grey8: p[0] = grey_of(c); break;
    default: break;
    }
}

unsigned palette_entry_length(palette_format palette) {
    switch (palette) {
    case palette_format::bgra8888: return 4;
    case palette_format::bgr555le: return 2;
    // rgb888 and bgr888 entries.
    default: return 3;
    }
}

rgba palette_colour(palette_format palette, const std::uint8_t* p) {
    switch (palette) {
    case palette_format::rgb888: return {p[0], p[1], p[2], 255};
    // Red in the lowest five bits, blue in bits 10 to 14; bit 15 is ignored.
    case palette_format::bgr555le: {
        const unsigned v = load16le(p);
        return {widen(v & 31, 5), widen((v >> 5) & 31, 5), widen((v >> 10) & 31, 5), 255};
    }
    // bgr888 and bgra8888: blue, green, red. bgra8888's fourth byte is skipped, so every entry is
    // opaque.
    default: return {p[2], p[1], p[0], 255};
    }
}

// Always 1 << bits entries, so every index a pixel can hold has a colour. Example: indexed4 with
// rgb888 needs 48 bytes; a 30-byte palette fills entries 0 to 9, and the rest stay opaque black.
std::vector<rgba> palette_colours(bytes_view palette, const raw_frame& frame) {
    const std::size_t count = std::size_t{1} << bits_of(frame.format);
    const std::size_t entry = palette_entry_length(frame.palette);
    std::vector<rgba> colours(count, opaque_black);
    for (std::size_t i = 0; i < count && (i + 1) * entry <= palette.size(); ++i) {
        colours[i] = palette_colour(frame.palette, palette.data() + i * entry);
    }
    return colours;
}

// Where one pixel's palette index lies: runs of bits in bytes of the frame, the index's lowest
// bits first. A linear pixel's index is one run; a tiled one's, one bit in each plane.
struct index_run {
    // Offset into the frame's bytes, then the run's lowest bit and its length in bits.
    std::uint64_t byte = 0;
    unsigned shift = 0;
    unsigned width = 0;
};
struct index_place {
    // At most 4 runs: a tiled layout has one run per plane, and planar4_8x8 has four.
    std::array<index_run, 4> runs;
    unsigned count = 0;
};

// Linear example, indexed2 with x = 5: bit 10, so byte 1 of the row at shift 8 - 2 - 2 = 4. The
// leftmost pixel of a byte takes the highest bits. Row padding comes from row_length, so stride
// applies.
index_place index_place_of(const raw_frame& frame, std::uint64_t row_length, std::uint32_t x, std::uint32_t y) {
    const unsigned bits = bits_of(frame.format);
    if (frame.tiles == tile_layout::linear) {
        const std::uint64_t bit = std::uint64_t{x} * bits;
        return {{{{y * row_length + bit / 8, static_cast<unsigned>(8 - bits - bit % 8), bits}}}, 1};
    }
    // Tiles are 8x8, in rows of width / 8 tiles; each tile is 8 * bits bytes, and row_length is
    // not used.
    const std::uint64_t tile = std::uint64_t{y / 8} * (frame.width / 8) + x / 8;
    // Within a tile, each pixel row holds planes 0 and 1 in two adjacent bytes; planes 2 and 3
    // follow the same pattern 16 bytes later.
    const std::uint64_t tile_row = tile * 8 * bits + (y % 8) * 2;
    index_place place;
    place.count = bits;
    for (unsigned plane = 0; plane < bits; ++plane) {
        // Example, planar4 at x = 10, y = 3, width 16: tile 1, so 32 + 6 = byte 38. The planes are
        // at 38, 39, 54 and 55, each at shift 7 - 2 = 5.
        place.runs[plane] = {tile_row + (plane / 2) * 16 + plane % 2, 7 - x % 8, 1};
    }
    return place;
}

// Builds the index from its runs, lowest bits first. Any run past the bytes' end gives nothing,
// and the pixel stays transparent.
std::optional<unsigned> read_index(bytes_view bytes, const index_place& place) {
    unsigned index = 0;
    unsigned at = 0;
    for (unsigned i = 0; i < place.count; ++i) {
        const index_run& run = place.runs[i];
        if (run.byte >= bytes.size()) {
            return std::nullopt;
        }
        index |= ((bytes[run.byte] >> run.shift) & ((1u << run.width) - 1)) << at;
        at += run.width;
    }
    return index;
}

// Touches only the run's own bits, so other pixels sharing the byte keep theirs. The caller must
// make the bytes long enough.
void write_index(std::span<std::uint8_t> bytes, const index_place& place, unsigned index) {
    unsigned at = 0;
    for (unsigned i = 0; i < place.count; ++i) {
        const index_run& run = place.runs[i];
        const unsigned mask = ((1u << run.width) - 1) << run.shift;
        const unsigned bits = ((index >> at) << run.shift) & mask;
        bytes[run.byte] = static_cast<std::uint8_t>((bytes[run.byte] & ~mask) | bits);
        at += run.width;
    }
}

// The palette's index nearest to each colour asked for (by the distance in RGB, the lowest index
// on a tie), remembered: a sprite has few colours and many pixels.
class nearest_colour {
public:
    explicit nearest_colour(std::vector<rgba> colours) : colours_(std::move(colours)) {}

    unsigned operator()(rgba c) {
        // Alpha is not part of the key or the distance, so colours differing only in alpha get the
        // same index.
        const std::uint32_t key = c.r | (c.g << 8) | (c.b << 16);
        // The placeholder is overwritten only on a colour's first lookup; later lookups skip the
        // search.
        const auto [known, fresh] = found_.try_emplace(key, 0);
        if (fresh) {
            known->second = search(c);
        }
        return known->second;
    }

private:
    unsigned search(rgba c) const {
        unsigned best = 0;
        // -1 means no candidate yet. The strict < below keeps the lowest index on a tie. The
        // largest distance, 3 * 255^2, fits in int.
        int best_distance = -1;
        for (unsigned i = 0; i < colours_.size(); ++i) {
            const int dr = c.r - colours_[i].r, dg = c.g - colours_[i].g, db = c.b - colours_[i].b;
            const int distance = dr * dr + dg * dg + db * db;
            if (best_distance < 0 || distance < best_distance) {
                best = i;
                best_distance = distance;
            }
        }
        return best;
    }

    std::vector<rgba> colours_;
    std::unordered_map<std::uint32_t, unsigned> found_;
};

// The colour of the pixel at (x, y), or nullopt where bytes end before it.
std::optional<rgba> pixel_colour(bytes_view bytes, const std::vector<rgba>& palette, const raw_frame& frame,
                                 std::uint64_t row_length, std::uint32_t x, std::uint32_t y) {
    if (is_indexed(frame.format)) {
        const std::optional<unsigned> index = read_index(bytes, index_place_of(frame, row_length, x, y));
        // In range: an index has bits bits, and the palette has 1 << bits entries.
        return index ? std::optional(palette[*index]) : std::nullopt;
    }
    const unsigned pixel_bytes = bits_of(frame.format) / 8;
    // For non-indexed formats, stride is honoured through row_length.
    const std::uint64_t at = y * row_length + std::uint64_t{x} * pixel_bytes;
    if (at + pixel_bytes > bytes.size()) {
        return std::nullopt;
    }
    return colour_at(frame.format, bytes.data() + at);
}

// What guess_raw_width compares: the rows of widths up to guess_max_width, and guess_samples
// pixels below the widest row.
constexpr std::uint32_t guess_min_width = 8;
// The widest width guessed, and how many pixels each width is scored on.
constexpr std::uint32_t guess_max_width = 4096;
constexpr std::uint64_t guess_samples = std::uint64_t{1} << 14;
// A tiny width compares each pixel with a near neighbour in its own row, alike in any smooth
// picture; the penalty keeps such widths from winning on that alone.
double tiny_width_penalty(std::uint32_t width) { return 1.0 + 4.0 / width; }
// A width whose rows match nearly as well as a multiple's is the picture the multiple reads several
// rows at a time: in a picture whose rows repeat, every multiple matches alike.
constexpr double multiple_width_tolerance = 1.1;

// The first count pixels' values, one plane per channel (an indexed pixel's index is its one
// channel): planes of bytes let the comparisons run many pixels at a time.
std::vector<std::vector<std::uint8_t>> pixel_planes(bytes_view bytes, pixel_format format, std::uint64_t count) {
    const unsigned bits = bits_of(format);
    // One plane of raw values read from packed bits; grey8's 8 bits make each value a whole byte.
    // The caller keeps count within the bytes.
    if (is_indexed(format) || format == pixel_format::grey8) {
        std::vector<std::uint8_t> values(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t bit = i * bits;
            values[i] = static_cast<std::uint8_t>((bytes[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
        }
        return {std::move(values)};
    }
    // A fourth plane only for the formats that store alpha.
    const bool alpha = format == pixel_format::rgba8888 || format == pixel_format::bgra8888;
    std::vector<std::vector<std::uint8_t>> planes(alpha ? 4 : 3, std::vector<std::uint8_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const rgba c = colour_at(format, bytes.data() + i * (bits / 8));
        planes[0][i] = c.r, planes[1][i] = c.g, planes[2][i] = c.b;
        if (alpha) {
            planes[3][i] = c.a;
        }
    }
    return planes;
}

// The mean difference of the pixels from..to to the pixels width before them.
double mean_difference(const std::vector<std::vector<std::uint8_t>>& planes, std::uint64_t from, std::uint64_t to,
                       std::uint32_t width) {
    // Sums absolute differences over every channel, so the mean is per pixel, not per channel.
    // from must be at least width.
    std::uint64_t total = 0;
    for (const std::vector<std::uint8_t>& plane : planes) {
        unsigned sum = 0;  // at most 255 * guess_samples
        for (std::uint64_t i = from; i < to; ++i) {
            sum += static_cast<unsigned>(std::abs(plane[i] - plane[i - width]));
        }
        total += sum;
    }
    // to - from is never zero here: guess_raw_width passes from = widest, and to > widest.
    return static_cast<double>(total) / static_cast<double>(to - from);
}

// Upper-case hex with no prefix: 8000 gives "1F40". 16 digits hold any 64-bit value.
std::string hex_text(std::uint64_t value) {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr;
    std::string text(digits.data(), end);
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

template <typename number>
bool read_number(std::string_view text, number& value, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Fails on empty text, on anything left after the number (including a space), and on a "0x"
    // prefix, which read_setting strips itself.
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

template <typename named>
std::optional<named> by_name(std::span<const named> all, std::string_view (*name_of)(named), std::string_view name) {
    // A linear search, matched through the given name function.
    const auto found = std::find_if(all.begin(), all.end(), [&](named each) { return name_of(each) == name; });
    return found == all.end() ? std::nullopt : std::optional(*found);
}

// Reads one " key=value" word of a frame's text into frame.
bool read_setting(std::string_view word, raw_frame& frame) {
    // Three keys are known: stride (decimal), tiles (a layout's name) and palette, as 0x<hex
    // offset>:<format name>. Example: "palette=0x1F40:bgr555le" sets offset 8000 and format
    // bgr555le. Any other key fails.
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    const std::string_view key = word.substr(0, equals);
    const std::string_view value = word.substr(equals + 1);
    if (key == "stride") {
        return read_number(value, frame.stride);
    }
    if (key == "tiles") {
        const auto tiles = by_name(all_tile_layouts(), tile_layout_name, value);
        // An unknown name still fails through the return value; the default only keeps the frame
        // consistent.
        frame.tiles = tiles.value_or(tile_layout::linear);
        return tiles.has_value();
    }
    const std::size_t colon = value.find(':');
    if (key != "palette" || !value.starts_with("0x") || colon == std::string_view::npos) {
        return false;
    }
    const auto palette = by_name(all_palette_formats(), palette_format_name, value.substr(colon + 1));
    frame.palette = palette.value_or(palette_format::rgb888);
    // "0x:rgb888" gives an empty offset, which read_number refuses.
    return palette && read_number(value.substr(2, colon - 2), frame.palette_offset, 16);
}

}  // namespace

bool is_indexed(pixel_format format) {
    return format == pixel_format::indexed1 || format == pixel_format::indexed2 || format == pixel_format::indexed4 ||
           format == pixel_format::indexed8;
}

// Each tiled layout admits one pixel format: planar2_8x8 indexed2 and planar4_8x8 indexed4. Linear
// gives nothing, as it takes any format.
std::optional<pixel_format> tile_format(tile_layout tiles) {
    switch (tiles) {
    case tile_layout::planar2_8x8: return pixel_format::indexed2;
    case tile_layout::planar4_8x8: return pixel_format::indexed4;
    default: return std::nullopt;
    }
}

std::uint64_t raw_row_length(const raw_frame& frame) {
    // Zero sides, or more pixels than raw_frame_max_pixels, fit no picture. This cap also bounds
    // every buffer made from the frame.
    if (frame.width == 0 || frame.height == 0 || std::uint64_t{frame.width} * frame.height > raw_frame_max_pixels) {
        return 0;
    }
    // Rounded up to whole bytes: 10 pixels of indexed1 take 2 bytes.
    const std::uint64_t packed = (std::uint64_t{frame.width} * bits_of(frame.format) + 7) / 8;
    if (frame.tiles != tile_layout::linear) {
        const bool tiles_fit =
            tile_format(frame.tiles) == frame.format && frame.width % 8 == 0 && frame.height % 8 == 0;
        // Tiles need their one format and sides that are multiples of 8; stride is not used for
        // them.
        return tiles_fit ? packed : 0;
    }
    if (frame.stride == 0) {
        return packed;
    }
    // Example: rgb888 at width 100 packs 300 bytes. Stride 320 is used, stride 200 fits no
    // picture, and stride 0 means packed.
    return frame.stride >= packed ? frame.stride : 0;
}

// Zero whenever the frame fits no picture.
std::uint64_t raw_frame_length(const raw_frame& frame) { return raw_row_length(frame) * frame.height; }

std::uint64_t raw_palette_length(const raw_frame& frame) {
    if (!is_indexed(frame.format) || raw_row_length(frame) == 0) {
        return 0;
    }
    // The full palette even if the bytes hold less: indexed8 with bgra8888 is 256 * 4 = 1024
    // bytes.
    return (std::uint64_t{1} << bits_of(frame.format)) * palette_entry_length(frame.palette);
}

std::vector<std::uint8_t> decode_raw_pixels(bytes_view bytes, bytes_view palette, const raw_frame& frame) {
    const std::uint64_t row_length = raw_row_length(frame);
    if (row_length == 0) {
        return {};
    }
    const std::vector<rgba> colours = is_indexed(frame.format) ? palette_colours(palette, frame) : std::vector<rgba>();
    // At most raw_frame_max_pixels pixels, since row_length is nonzero. They start at zero, so
    // bytes that end early decode to transparent pixels rather than failing.
    std::vector<std::uint8_t> pixels(std::size_t{frame.width} * frame.height * 4, 0);
    std::uint8_t* out = pixels.data();
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        for (std::uint32_t x = 0; x < frame.width; ++x, out += 4) {
            if (const std::optional<rgba> c = pixel_colour(bytes, colours, frame, row_length, x, y)) {
                out[0] = c->r, out[1] = c->g, out[2] = c->b, out[3] = c->a;
            }
        }
    }
    return pixels;
}

std::vector<std::uint8_t> encode_raw_pixels(bytes_view rgba_bytes, bytes_view palette, const raw_frame& frame,
                                            bytes_view old) {
    const std::uint64_t row_length = raw_row_length(frame);
    if (row_length == 0) {
        throw std::invalid_argument("no picture can lie in the frame " + describe_raw_frame(frame));
    }
    if (rgba_bytes.size() != std::uint64_t{frame.width} * frame.height * 4) {
        throw std::invalid_argument("the pixels are not " + std::to_string(frame.width) + "x" +
                                    std::to_string(frame.height) + " RGBA");
    }
    // Starts from the old bytes, cut or zero-padded to the frame's length. Bytes the pixels do not
    // set keep their old values: stride padding, rgb555le's top bit, and spare bits at a packed
    // row's end.
    std::vector<std::uint8_t> bytes(row_length * frame.height, 0);
    std::copy_n(old.begin(), std::min<std::size_t>(old.size(), bytes.size()), bytes.begin());
    // Palette entries past the palette bytes' end are opaque black and can still be chosen.
    nearest_colour nearest(is_indexed(frame.format) ? palette_colours(palette, frame) : std::vector<rgba>());
    const unsigned pixel_bytes = bits_of(frame.format) / 8;
    const std::uint8_t* in = rgba_bytes.data();
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        for (std::uint32_t x = 0; x < frame.width; ++x, in += 4) {
            const rgba c{in[0], in[1], in[2], in[3]};
            if (is_indexed(frame.format)) {
                write_index(bytes, index_place_of(frame, row_length, x, y), nearest(c));
            } else {
                // Formats without alpha drop it.
                put_colour(frame.format, c, bytes.data() + y * row_length + std::uint64_t{x} * pixel_bytes);
            }
        }
    }
    return bytes;
}

std::uint64_t raw_width_guess_length(pixel_format format) {
    // Example: rgb565le reads at most (4096 + 16384) * 16 / 8 = 40960 bytes.
    return ((guess_max_width + guess_samples) * bits_of(format) + 7) / 8;
}

std::uint32_t guess_raw_width(bytes_view bytes, pixel_format format) {
    // Whole pixels in the bytes guessing may read.
    const std::uint64_t pixels = std::min<std::uint64_t>(bytes.size(), raw_width_guess_length(format)) * 8 / bits_of(format);
    // The widest width leaves at least two rows to compare. Fewer than 8 such pixels give 0: no
    // guess.
    const std::uint32_t widest = static_cast<std::uint32_t>(std::min<std::uint64_t>(guess_max_width, pixels / 2));
    if (widest < guess_min_width) {
        return 0;
    }
    // Every width is judged on the same pixels: those that have a row above them at every width.
    const std::uint64_t to = std::min(pixels, widest + guess_samples);
    const auto planes = pixel_planes(bytes, format, to);
    // Indexed by width; entries below guess_min_width are unused.
    std::vector<double> scores(widest + 1);
    std::uint32_t best = guess_min_width;
    for (std::uint32_t width = guess_min_width; width <= widest; ++width) {
        scores[width] = mean_difference(planes, widest, to, width) * tiny_width_penalty(width);
        // Strict <, so the narrowest width wins a tie.
        if (scores[width] < scores[best]) {
            best = width;
        }
    }
    // The narrowest divisor of best scoring within 10% wins. Example: best 640 scores 10 and 160
    // scores 10.8 (at most 11), so 160 is returned, even if 320 also qualifies.
    for (std::uint32_t width = guess_min_width; width < best; ++width) {
        if (best % width == 0 && scores[width] <= scores[best] * multiple_width_tolerance) {
            return width;
        }
    }
    return best;
}

// Example: "64x64 indexed4 tiles=planar4_8x8 palette=0x1F40:bgr555le". Stride appears only when
// nonzero; an indexed frame always gets a palette, even at offset 0x0.
std::string describe_raw_frame(const raw_frame& frame) {
    std::string text = std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " +
                       std::string(pixel_format_name(frame.format));
    if (frame.stride != 0) {
        text += " stride=" + std::to_string(frame.stride);
    }
    if (frame.tiles != tile_layout::linear) {
        text += " tiles=" + std::string(tile_layout_name(frame.tiles));
    }
    if (is_indexed(frame.format)) {
        text += " palette=0x" + hex_text(frame.palette_offset) + ":" + std::string(palette_format_name(frame.palette));
    }
    return text;
}

std::optional<raw_frame> parse_raw_frame(std::string_view text) {
    std::vector<std::string_view> words;
    // Splits on every single space. Doubled or trailing spaces make empty words, which
    // read_setting refuses; empty text gives one empty word.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (words.size() < 2) {
        return std::nullopt;
    }
    raw_frame frame;
    const std::size_t times = words[0].find('x');
    const auto format = by_name(all_pixel_formats(), pixel_format_name, words[1]);
    if (times == std::string_view::npos || !read_number(words[0].substr(0, times), frame.width) ||
        !read_number(words[0].substr(times + 1), frame.height) || !format) {
        return std::nullopt;
    }
    frame.format = *format;
    for (std::size_t i = 2; i < words.size(); ++i) {
        if (!read_setting(words[i], frame)) {
            return std::nullopt;
        }
    }
    // Only the text describe gives: one spelling of each frame, its settings once each, in its order.
    if (describe_raw_frame(frame) != text || raw_frame_length(frame) == 0) {
        return std::nullopt;
    }
    return frame;
}

// Lookups by enum value. all_pixel_formats lists in menu order, not enum order.
std::string_view pixel_format_name(pixel_format format) { return format_rows[static_cast<std::size_t>(format)].name; }
std::span<const pixel_format> all_pixel_formats() { return menu_order; }
std::string_view tile_layout_name(tile_layout tiles) { return tile_names[static_cast<std::size_t>(tiles)]; }
std::span<const tile_layout> all_tile_layouts() { return tile_layouts; }
std::string_view palette_format_name(palette_format palette) { return palette_names[static_cast<std::size_t>(palette)]; }
std::span<const palette_format> all_palette_formats() { return palette_formats; }

}  // namespace vesmar
