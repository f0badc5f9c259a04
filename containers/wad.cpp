/*
 * Reads and writes the lumps of a Doom-engine archive: its header and directory, the sorting of
 * lumps into markers, palettes, flats, sounds and column-format pictures, and the turning of
 * pictures and flats into RGBA through the PLAYPAL palette and of DMX sounds into 8-bit mono WAV
 * files, and back again. Pictures pass chains_end_well before for_each_post walks them, so
 * decoding stays inside the lump. Encoding picks palette indices by nearest colour and writes each
 * column as posts of opaque runs, adding empty posts to reach rows past 254. Sounds carry an
 * 8-byte DMX header and 16 lead samples at each end; WAV input of either PCM depth and channel
 * count is mixed to unsigned 8-bit mono.
 */
#include "wad.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "little_endian.h"

namespace vesmar {

namespace {

// A header naming more lumps than this is taken as no WAD.
constexpr std::uint32_t max_wad_lumps = 65536;
constexpr std::size_t lump_name_length = 8;
// 256 colours of three bytes each; only the first 768 bytes of PLAYPAL are used.
constexpr std::size_t palette_length = 768;
constexpr int max_picture_side = 4096;
constexpr std::size_t picture_header_length = 8;
// This byte, found where a post's top would be, ends the column's chain.
constexpr std::uint8_t column_end = 0xFF;
// The bytes of a post around its pixels: its top, its length and a pad byte before, a pad byte after.
constexpr std::size_t post_overhead = 4;
// The engine's tools start a new post at every multiple of 128 rows.
constexpr int post_rows = 128;
// The highest top a post can state outright: 255 ends the column.
constexpr int highest_stated_top = 254;
// Alpha at or above this makes a pixel part of a post; lower alpha leaves a gap between posts.
constexpr std::uint8_t opaque_from_alpha = 128;

// A name stops at its first zero byte or after eight bytes; bytes outside printable ASCII become
// '_' so the name can be shown and compared. For example, the bytes "F_START" and a zero give
// "F_START".
std::string lump_name(bytes_view entry) {
    std::string name;
    for (std::size_t i = 0; i < lump_name_length && entry[i] != 0; ++i) {
        const std::uint8_t c = entry[i];
        name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '_');
    }
    return name;
}

// Reading the sides as signed makes a stored 0xFFFF come out as -1, so the range check rejects it.
std::int16_t read_i16_le(bytes_view b, std::size_t at) { return static_cast<std::int16_t>(read_u16_le(b, at)); }

// ---- pictures in column format ----

struct picture_header {
    int width = 0;
    int height = 0;
    std::int16_t left = 0;
    std::int16_t top = 0;
    // The offset table ends here: 8 header bytes and 4 per column.
    std::size_t columns_at = 0;  // where the first column's post chain may start
};

// None for a lump under 8 bytes, a side outside 1 to 4096, or an offset table longer than the
// lump. For example, width 320 needs 8 + 4 * 320 = 1288 bytes before any post.
std::optional<picture_header> read_picture_header(bytes_view lump) {
    if (lump.size() < picture_header_length) {
        return std::nullopt;
    }
    const int width = read_i16_le(lump, 0);
    const int height = read_i16_le(lump, 2);
    if (width < 1 || width > max_picture_side || height < 1 || height > max_picture_side) {
        return std::nullopt;
    }
    const std::size_t columns_at = picture_header_length + 4 * static_cast<std::size_t>(width);
    if (columns_at > lump.size()) {
        return std::nullopt;
    }
    return picture_header{width, height, read_i16_le(lump, 4), read_i16_le(lump, 6), columns_at};
}

// x must be below the header's width, whose table read_picture_header has found to fit in the
// lump.
std::size_t column_start(bytes_view lump, int x) {
    return read_u32_le(lump, picture_header_length + 4 * static_cast<std::size_t>(x));
}

// Whether every column's post chain starts past the offset table and ends with 0xFF inside the
// lump. A chain only runs forward, and a post another column's chain has passed is known to end
// well, so however the columns share their chains the walk costs no more than the lump's bytes.
bool chains_end_well(bytes_view lump, const picture_header& header) {
    // Marks each post start already walked; a later chain reaching one stops there, since that
    // chain was already seen to end in 0xFF.
    std::vector<bool> passed(lump.size());
    for (int x = 0; x < header.width; ++x) {
        std::size_t at = column_start(lump, x);
        if (at < header.columns_at) {
            return false;
        }
        while (at < lump.size() && !passed[at] && lump[at] != column_end) {
            // The length byte must lie inside the lump before the walk can jump past the post.
            if (at + 1 >= lump.size()) {
                return false;
            }
            passed[at] = true;
            // For example, a post at 100 with length 5 leads to 109: top, length, pad, five
            // pixels, pad.
            at += post_overhead + lump[at + 1];
        }
        // Running off the end means this chain never met 0xFF.
        if (at >= lump.size()) {
            return false;
        }
    }
    return true;
}

// A post as the chain gives it: its top row (the tall-patch convention applied) and its pixels.
struct post {
    int top = 0;
    bytes_view pixels;
};

// Hands the posts of column x that start inside the picture to each_post, in the chain's order;
// the chain is known to end well. Tops never go back, so the first post below the picture ends
// the walk; so do height + 2 posts, more than a made column holds (a post per run, a break every
// 128 rows and a step every 254), so that no chain costs more than the picture's pixels.
template <typename each_post_fn>
void for_each_post(bytes_view lump, const picture_header& header, int x, each_post_fn&& each_post) {
    std::size_t at = column_start(lump, x);
    int last_top = -1;
    // lump[at] stays inside the lump because chains_end_well has seen every step of this chain
    // land inside it.
    for (int posts = 0; posts < header.height + 2 && lump[at] != column_end; ++posts) {
        const std::uint8_t stated_top = lump[at];
        // For example, with the last top 200, a stated 50 means row 250, while a stated 210 is
        // past 200 and means row 210 outright.
        const int top = last_top >= 0 && stated_top <= last_top ? last_top + stated_top : stated_top;
        if (top >= header.height) {
            return;
        }
        const std::uint8_t length = lump[at + 1];
        // The pixels start after the top, length and pad bytes.
        each_post(post{top, lump.subspan(at + 3, length)});
        last_top = top;
        at += post_overhead + length;
    }
}

// Takes three bytes at 3 * index and makes the colour fully opaque.
std::array<std::uint8_t, 4> palette_colour(const wad_palette& palette, std::uint8_t index) {
    return {palette[3 * index], palette[3 * index + 1], palette[3 * index + 2], 0xFF};
}

void put_pixel(wad_picture& picture, int x, int y, const wad_palette& palette, std::uint8_t index) {
    const std::array<std::uint8_t, 4> c = palette_colour(palette, index);
    // Each pixel is four bytes at 4 * (y * width + x).
    std::copy(c.begin(), c.end(), picture.rgba.begin() + 4 * (static_cast<std::size_t>(y) * picture.width + x));
}

// Nearest colour by squared distance, the first of equals: the palette repeats some colours.
class nearest_colour {
public:
    explicit nearest_colour(const wad_palette& palette) : palette_(palette) {}

    // Each colour's answer is cached, so a picture with few distinct colours scans the palette
    // once per colour; the scan stops early on an exact match.
    std::uint8_t of(const std::uint8_t* rgb) {
        // Packs the pixel's red, green and blue into 24 bits; alpha is not read.
        const std::uint32_t key = static_cast<std::uint32_t>(rgb[0]) << 16 | rgb[1] << 8 | rgb[2];
        const auto known = found_.find(key);
        if (known != found_.end()) {
            return known->second;
        }
        int best = 0;
        int best_distance = std::numeric_limits<int>::max();
        for (int i = 0; i < 256 && best_distance > 0; ++i) {
            const int dr = rgb[0] - palette_[3 * i], dg = rgb[1] - palette_[3 * i + 1], db = rgb[2] - palette_[3 * i + 2];
            const int distance = dr * dr + dg * dg + db * db;
            // The strict comparison keeps the first of equal colours.
            if (distance < best_distance) {
                best = i;
                best_distance = distance;
            }
        }
        found_.emplace(key, static_cast<std::uint8_t>(best));
        return static_cast<std::uint8_t>(best);
    }

private:
    const wad_palette& palette_;
    std::unordered_map<std::uint32_t, std::uint8_t> found_;
};

// Throws invalid_argument for a side outside 1 to 4096, or for pixels that are not exactly 4 bytes
// per pixel; the encoders call this before indexing rgba.
void check_pixels(const wad_picture& picture) {
    if (picture.width < 1 || picture.width > max_picture_side || picture.height < 1 ||
        picture.height > max_picture_side) {
        throw std::invalid_argument("a WAD picture is 1 to 4096 pixels wide and high");
    }
    if (picture.rgba.size() != 4 * static_cast<std::size_t>(picture.width) * picture.height) {
        throw std::invalid_argument("the picture's pixels do not match its width and height");
    }
}

bool opaque_at(const wad_picture& picture, int x, int y) {
    return picture.rgba[4 * (static_cast<std::size_t>(y) * picture.width + x) + 3] >= opaque_from_alpha;
}

// The rows a column's post starting at top reaches: its opaque run, cut at the next multiple of 128.
int post_end(const wad_picture& picture, int x, int top) {
    // The caller has found row top opaque, so the post holds at least one row.
    int end = top + 1;
    // For example, top 100 in a 300-row picture gives limit 128: the post covers at most rows 100
    // to 127, and row 128 starts a new post.
    const int limit = std::min(picture.height, (top / post_rows + 1) * post_rows);
    while (end < limit && opaque_at(picture, x, end)) {
        ++end;
    }
    return end;
}

// The count fits a byte because post_end limits a run to 128 rows; the steps from stated_top_after
// have count 0.
void append_post(std::vector<std::uint8_t>& out, std::uint8_t stated_top, bytes_view indices) {
    out.push_back(stated_top);
    out.push_back(static_cast<std::uint8_t>(indices.size()));
    out.push_back(0);
    out.insert(out.end(), indices.begin(), indices.end());
    out.push_back(0);
}

// The top a post below last_top states for its real top, after zero-length steps when the
// tall-patch convention (a stated top not past the last one counts from it) cannot reach it at once.
std::uint8_t stated_top_after(std::vector<std::uint8_t>& out, int& last_top, int top) {
    // Tops only grow along a column, so a top up to 254 is past the last one and reads back
    // outright.
    if (top <= highest_stated_top) {
        return static_cast<std::uint8_t>(top);
    }
    for (;;) {
        const int reach = std::min(last_top, highest_stated_top);
        // A stated top counts from the last top only when it is not past it, so the step must be
        // at most min(last_top, 254). For example, last 200 and top 390 give 190, read back as 200
        // + 190.
        if (top - last_top <= reach) {
            return static_cast<std::uint8_t>(top - last_top);
        }
        // Stand on row 254, stated outright, then step down by 254 rows at a time.
        append_post(out, highest_stated_top, {});
        // For example, last 100 and top 600: an empty post stated 254 reads outright as 254; the
        // next, stated 254 again, reads as 508; then 92 reaches 600.
        last_top = last_top < highest_stated_top ? highest_stated_top : last_top + highest_stated_top;
    }
}

// Each opaque run, cut at every multiple of 128 rows, becomes a post; transparent rows are
// skipped, so a wholly transparent column is just 0xFF.
std::vector<std::uint8_t> encoded_column(const wad_picture& picture, int x, nearest_colour& nearest) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> indices;
    int last_top = -1;
    for (int y = 0; y < picture.height;) {
        if (!opaque_at(picture, x, y)) {
            ++y;
            continue;
        }
        const int end = post_end(picture, x, y);
        indices.clear();
        for (int row = y; row < end; ++row) {
            // nearest.of reads the pixel's first three bytes; alpha has already chosen which rows
            // are drawn.
            indices.push_back(nearest.of(&picture.rgba[4 * (static_cast<std::size_t>(row) * picture.width + x)]));
        }
        const std::uint8_t stated = stated_top_after(out, last_top, y);
        append_post(out, stated, indices);
        // The real top is kept, not the stated one, so the next relative step counts from it.
        last_top = y;
        y = end;
    }
    out.push_back(column_end);
    return out;
}

// ---- DMX sounds and WAV files ----

constexpr std::uint16_t dmx_format = 3;
constexpr std::size_t dmx_header_length = 8;
// A DMX sound carries this many repeated samples at each end of its data.
constexpr std::size_t dmx_lead = 16;
// Below this a header's rate is more likely a picture's height than a sound card's rate.
constexpr std::uint32_t lowest_sound_rate = 4000;

struct dmx_sound {
    std::uint16_t rate = 0;
    bytes_view samples;
};

bool all_equal(bytes_view bytes, std::uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

// Format 3, then the rate and the sample count, which must fit the bytes after the header. The
// leads are trimmed only when the first 16 samples all equal the first inner sample and the last
// 16 all equal the last one; otherwise every sample is kept.
std::optional<dmx_sound> read_dmx_sound(bytes_view lump) {
    if (lump.size() < dmx_header_length || read_u16_le(lump, 0) != dmx_format) {
        return std::nullopt;
    }
    const std::uint16_t rate = read_u16_le(lump, 2);
    const std::uint32_t count = read_u32_le(lump, 4);
    // The subtraction cannot wrap: the lump is known to hold the 8-byte header.
    if (rate == 0 || count == 0 || count > lump.size() - dmx_header_length) {
        return std::nullopt;
    }
    bytes_view samples = lump.subspan(dmx_header_length, count);
    // More than 32 samples keeps at least one inner sample for front() and back().
    if (samples.size() > 2 * dmx_lead) {
        const bytes_view inner = samples.subspan(dmx_lead, samples.size() - 2 * dmx_lead);
        if (all_equal(samples.first(dmx_lead), inner.front()) && all_equal(samples.last(dmx_lead), inner.back())) {
            samples = inner;
        }
    }
    return dmx_sound{rate, samples};
}

constexpr std::size_t riff_header_length = 12;
constexpr std::size_t chunk_header_length = 8;
constexpr std::uint16_t wav_pcm = 1;

// False when the tag would run past the bytes' end.
bool tag_at(bytes_view b, std::size_t at, std::string_view tag) {
    return at + tag.size() <= b.size() && std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

struct wav_sound {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    bytes_view data;
};

[[noreturn]] void not_a_wav(const char* why) { throw std::invalid_argument(std::string("not a PCM WAV file: ") + why); }

// Throws invalid_argument through not_a_wav. The walk starts after the 12-byte RIFF header and
// ends at the first data chunk; a later format chunk seen before it replaces an earlier one.
wav_sound read_wav(bytes_view wav) {
    if (!tag_at(wav, 0, "RIFF") || !tag_at(wav, 8, "WAVE")) {
        not_a_wav("no RIFF WAVE header");
    }
    wav_sound sound;
    bool have_format = false;
    bool have_data = false;
    // Each chunk moves on by at least its header: the walk ends within the file.
    for (std::size_t at = riff_header_length; at + chunk_header_length <= wav.size() && !have_data;) {
        // Held in 64 bits so that body + length cannot wrap.
        const std::uint64_t length = read_u32_le(wav, at + 4);
        const std::size_t body = at + chunk_header_length;
        const std::uint64_t available = wav.size() - body;
        if (tag_at(wav, at, "fmt ")) {
            // 16 bytes are the PCM format body: format, channels, rate, bytes per second, bytes
            // per frame, bits.
            if (length < 16 || length > available) {
                not_a_wav("a broken format chunk");
            }
            if (read_u16_le(wav, body) != wav_pcm) {
                not_a_wav("samples not in plain PCM");
            }
            sound.channels = read_u16_le(wav, body + 2);
            sound.rate = read_u32_le(wav, body + 4);
            sound.bits = read_u16_le(wav, body + 14);
            have_format = true;
        } else if (tag_at(wav, at, "data")) {
            if (!have_format) {
                not_a_wav("samples before their format");
            }
            // Writers that stream leave the data length unset or too long: the file's end decides.
            sound.data = wav.subspan(body, static_cast<std::size_t>(std::min(length, available)));
            have_data = true;
        }
        // A chunk longer than the bytes left ends the walk.
        if (length > available) {
            break;
        }
        // Chunks are padded to an even length: a chunk at 12 with length 17 leads to 12 + 8 + 17 +
        // 1 = 38.
        at = body + static_cast<std::size_t>(length) + (length & 1);
    }
    if (!have_data) {
        not_a_wav("no samples");
    }
    if (sound.channels != 1 && sound.channels != 2) {
        not_a_wav("neither mono nor stereo");
    }
    if (sound.bits != 8 && sound.bits != 16) {
        not_a_wav("neither 8 nor 16 bits");
    }
    return sound;
}

// One sample of a WAV frame as a signed 16-bit value.
int wav_sample(const wav_sound& sound, std::size_t at) {
    // 8-bit WAV samples are unsigned around 128; shifting scales them to 16 bits, so 0 becomes
    // -32768 and 255 becomes 32512.
    return sound.bits == 8 ? (sound.data[at] - 128) << 8 : read_i16_le(sound.data, at);
}

std::vector<std::uint8_t> unsigned_mono_samples(const wav_sound& sound) {
    // read_wav allows only 1 or 2 channels of 8 or 16 bits, so a frame is 1 to 4 bytes and never
    // 0.
    const std::size_t frame = static_cast<std::size_t>(sound.channels) * (sound.bits / 8);
    std::vector<std::uint8_t> out;
    out.reserve(sound.data.size() / frame);
    // A partial frame at the data's end is dropped.
    for (std::size_t at = 0; at + frame <= sound.data.size(); at += frame) {
        int sum = 0;
        for (std::size_t c = 0; c < sound.channels; ++c) {
            sum += wav_sample(sound, at + c * (sound.bits / 8));
        }
        const int mixed = sum / sound.channels;
        // Round to the nearest 8-bit step; 8-bit samples come back exactly.
        out.push_back(static_cast<std::uint8_t>(std::clamp((mixed + 32768 + 128) >> 8, 0, 255)));
    }
    return out;
}

// A 44-byte header for 8-bit mono PCM; odd-length data gets a zero pad byte that the RIFF size
// counts but the data size does not.
std::vector<std::uint8_t> wav_file(std::uint32_t rate, bytes_view samples) {
    std::vector<std::uint8_t> out;
    const std::size_t pad = samples.size() & 1;
    out.reserve(44 + samples.size() + pad);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size is the file's length less its first 8 bytes.
    append_le(out, 36 + samples.size() + pad, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    append_le(out, 16, 4);
    append_le(out, wav_pcm, 2);
    append_le(out, 1, 2);     // mono
    append_le(out, rate, 4);
    append_le(out, rate, 4);  // bytes per second
    append_le(out, 1, 2);     // bytes per frame
    append_le(out, 8, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    append_le(out, samples.size(), 4);
    out.insert(out.end(), samples.begin(), samples.end());
    out.resize(out.size() + pad, 0);
    return out;
}

}  // namespace

// The magic must be IWAD or PWAD, the lump count 1 to 65536, and the directory must end within 4
// GiB, the reach of its 32-bit offsets.
std::optional<wad_header> read_wad_header(bytes_view first_bytes) {
    if (!tag_at(first_bytes, 0, "IWAD") && !tag_at(first_bytes, 0, "PWAD")) {
        return std::nullopt;
    }
    if (first_bytes.size() < wad_header_length) {
        return std::nullopt;
    }
    const std::uint32_t lumps = read_u32_le(first_bytes, 4);
    const std::uint64_t directory = read_u32_le(first_bytes, 8);
    if (lumps < 1 || lumps > max_wad_lumps ||
        directory + std::uint64_t{lumps} * wad_directory_entry_length > (std::uint64_t{1} << 32)) {
        return std::nullopt;
    }
    return wad_header{lumps, directory};
}

// Reads as many entries as the given bytes hold, up to lumps, in their order; an entry whose bytes
// run past wad_length is dropped. For example, with wad_length 1000, offset 990 and size 20 is
// dropped.
std::vector<wad_lump> read_wad_directory(bytes_view directory, std::uint32_t lumps, std::uint64_t wad_length) {
    std::vector<wad_lump> out;
    const std::size_t listed = std::min<std::size_t>(lumps, directory.size() / wad_directory_entry_length);
    out.reserve(listed);
    for (std::size_t i = 0; i < listed; ++i) {
        const bytes_view entry = directory.subspan(i * wad_directory_entry_length, wad_directory_entry_length);
        wad_lump lump;
        lump.offset = read_u32_le(entry, 0);
        lump.size = read_u32_le(entry, 4);
        lump.name = lump_name(entry.subspan(8));
        // Compared this way, offset + size cannot wrap.
        if (lump.offset <= wad_length && lump.size <= wad_length - lump.offset) {
            out.push_back(std::move(lump));
        }
    }
    return out;
}

bool is_wad_picture(bytes_view lump) {
    const std::optional<picture_header> header = read_picture_header(lump);
    return header && chains_end_well(lump, *header);
}

// Must see lumps in directory order: F_START and F_END names switch the flat section on and off.
// Checks run in turn: zero size is a marker, then PLAYPAL, a 4096-byte flat inside the section, a
// DMX sound at 4000 Hz or more, a picture; anything else stays other.
void classify_lumps(std::vector<wad_lump>& lumps, const std::function<bytes_view(const wad_lump&)>& lump_bytes) {
    bool among_flats = false;
    for (wad_lump& lump : lumps) {
        lump.form = lump_form::other;
        if (lump.name == "F_START" || lump.name == "FF_START") {
            among_flats = true;
        } else if (lump.name == "F_END" || lump.name == "FF_END") {
            among_flats = false;
        }
        if (lump.size == 0) {
            lump.form = lump_form::marker;
            continue;
        }
        const bytes_view given = lump_bytes(lump);
        // lump_bytes may give more or fewer bytes than the directory's size; only up to that size
        // is judged, so a short read can leave a palette or flat as other.
        const bytes_view bytes = given.first(std::min<std::size_t>(given.size(), lump.size));
        if (lump.name == "PLAYPAL") {
            if (bytes.size() >= palette_length) {
                lump.form = lump_form::palette;
            }
        } else if (among_flats && lump.size == wad_flat_length) {
            // A flat-sized lump in the section is never tested as a sound or picture, even when
            // its bytes are short.
            if (bytes.size() == wad_flat_length) {
                lump.form = lump_form::flat;
            }
        } else if (const std::optional<dmx_sound> sound = read_dmx_sound(bytes);
                   sound && sound->rate >= lowest_sound_rate) {
            lump.form = lump_form::sound;
        } else if (is_wad_picture(bytes)) {
            lump.form = lump_form::picture;
        }
    }
}

// Copies PLAYPAL's first 768 bytes; none when it is shorter.
std::optional<wad_palette> wad_palette_of(bytes_view playpal) {
    if (playpal.size() < palette_length) {
        return std::nullopt;
    }
    wad_palette palette;
    std::copy_n(playpal.begin(), palette_length, palette.begin());
    return palette;
}

// Pixels no post draws stay all zero, alpha included.
std::optional<wad_picture> decode_wad_picture(bytes_view lump, const wad_palette& palette) {
    const std::optional<picture_header> header = read_picture_header(lump);
    if (!header || !chains_end_well(lump, *header)) {
        return std::nullopt;
    }
    wad_picture picture{header->width, header->height, header->left, header->top, {}};
    picture.rgba.assign(4 * static_cast<std::size_t>(header->width) * header->height, 0);
    for (int x = 0; x < header->width; ++x) {
        // A post draws only rows no earlier post of its column drew: made pictures never overlap
        // their posts, and hostile ones then cost no more than their pixels.
        int drawn_to = 0;
        for_each_post(lump, *header, x, [&](const post& p) {
            // For example, a post over rows 10 to 19, then one with top 15 and 10 pixels: the
            // second draws only rows 20 to 24.
            const int from = std::max(p.top, drawn_to);
            const int to = std::min<int>(header->height, p.top + static_cast<int>(p.pixels.size()));
            for (int y = from; y < to; ++y) {
                put_pixel(picture, x, y, palette, p.pixels[static_cast<std::size_t>(y - p.top)]);
            }
            drawn_to = std::max(drawn_to, to);
        });
    }
    return picture;
}

// 64 by 64 indices in row order; bytes past 4096 are ignored.
std::optional<wad_picture> decode_flat(bytes_view lump, const wad_palette& palette) {
    if (lump.size() < wad_flat_length) {
        return std::nullopt;
    }
    wad_picture picture{64, 64, 0, 0, {}};
    picture.rgba.assign(4 * wad_flat_length, 0);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            put_pixel(picture, x, y, palette, lump[static_cast<std::size_t>(y) * 64 + x]);
        }
    }
    return picture;
}

// Writes the header, a zeroed offset table, then each column after the bytes before it, storing
// the column's start in the table. Left and top are written as 16-bit two's complement. Throws
// invalid_argument once the output passes max_length.
std::vector<std::uint8_t> encode_wad_picture(const wad_picture& picture, const wad_palette& palette,
                                             std::size_t max_length) {
    check_pixels(picture);
    std::vector<std::uint8_t> out;
    append_le(out, static_cast<std::uint16_t>(picture.width), 2);
    append_le(out, static_cast<std::uint16_t>(picture.height), 2);
    append_le(out, static_cast<std::uint16_t>(picture.left), 2);
    append_le(out, static_cast<std::uint16_t>(picture.top), 2);
    out.resize(picture_header_length + 4 * static_cast<std::size_t>(picture.width), 0);
    nearest_colour nearest(palette);
    for (int x = 0; x < picture.width; ++x) {
        // Checking before each column stops the encoding once it is too long, instead of finishing
        // every column first.
        if (out.size() > max_length) {
            break;
        }
        const std::vector<std::uint8_t> column = encoded_column(picture, x, nearest);
        const std::size_t table_at = picture_header_length + 4 * static_cast<std::size_t>(x);
        for (int i = 0; i < 4; ++i) {
            // The column's offset, 32 bits little-endian; no two columns share a chain.
            out[table_at + i] = static_cast<std::uint8_t>(out.size() >> (8 * i));
        }
        out.insert(out.end(), column.begin(), column.end());
    }
    if (out.size() > max_length) {
        throw std::invalid_argument("the picture in column format takes " + std::to_string(out.size()) +
                                    " bytes or more, more than the " + std::to_string(max_length) + " it may");
    }
    return out;
}

// Row-order palette indices, one per pixel; alpha is not read.
std::vector<std::uint8_t> encode_flat(const wad_picture& picture, const wad_palette& palette) {
    check_pixels(picture);
    if (picture.width != 64 || picture.height != 64) {
        throw std::invalid_argument("a flat is 64 by 64 pixels");
    }
    nearest_colour nearest(palette);
    std::vector<std::uint8_t> out(wad_flat_length);
    for (std::size_t i = 0; i < wad_flat_length; ++i) {
        out[i] = nearest.of(&picture.rgba[4 * i]);
    }
    return out;
}

// The samples with their leads trimmed, at the header's rate, as 8-bit mono.
std::optional<std::vector<std::uint8_t>> wav_for_dmx_sound(bytes_view lump) {
    const std::optional<dmx_sound> sound = read_dmx_sound(lump);
    if (!sound) {
        return std::nullopt;
    }
    return wav_file(sound->rate, sound->samples);
}

// The rate must fit the header's 16 bits. For example, 1000 mixed samples make 8 + 32 + 1000 =
// 1040 bytes, which must not pass max_length.
std::vector<std::uint8_t> dmx_sound_for_wav(bytes_view wav, std::size_t max_length) {
    const wav_sound sound = read_wav(wav);
    if (sound.rate == 0 || sound.rate > std::numeric_limits<std::uint16_t>::max()) {
        not_a_wav("a rate a DMX sound cannot hold");
    }
    const std::vector<std::uint8_t> samples = unsigned_mono_samples(sound);
    const std::uint64_t length = dmx_header_length + 2 * dmx_lead + samples.size();
    if (length > max_length || length > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("the sound takes " + std::to_string(length) + " bytes, more than the " +
                                    std::to_string(max_length) + " it may");
    }
    // Repeating the end samples as leads lets read_dmx_sound trim them back exactly; an empty
    // sound uses 128, the unsigned 8-bit midpoint.
    const std::uint8_t first = samples.empty() ? 0x80 : samples.front();
    const std::uint8_t last = samples.empty() ? 0x80 : samples.back();
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(length));
    append_le(out, dmx_format, 2);
    append_le(out, sound.rate, 2);
    // The stated count includes both leads.
    append_le(out, samples.size() + 2 * dmx_lead, 4);
    out.insert(out.end(), dmx_lead, first);
    out.insert(out.end(), samples.begin(), samples.end());
    out.insert(out.end(), dmx_lead, last);
    return out;
}

}  // namespace vesmar
