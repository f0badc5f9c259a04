#pragma once

// Doom-engine WAD archives: the header, the lump directory, what each lump holds, and the engine's
// own picture, flat and sound formats both ways. Every offset and length a WAD gives is checked
// before it is used: a broken or hostile WAD gives nothing, never a throw.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signatures.h"

namespace vesmar {

// "IWAD"/"PWAD", lump count, directory offset: the first 12 bytes.
inline constexpr std::size_t wad_header_length = 12;
inline constexpr std::size_t wad_directory_entry_length = 16;
struct wad_header {
    std::uint32_t lumps = 0;
    std::uint64_t directory = 0;
};

// nullopt unless the magic is right, 1 <= lumps <= 65536 and the directory (16 bytes per lump)
// fits under 2^32.
std::optional<wad_header> read_wad_header(bytes_view first_bytes);

enum class lump_form { other, palette, picture, flat, sound, marker };

struct wad_lump {
    std::string name;          // up to 8 chars, NUL-trimmed, non-printables replaced by '_'
    std::uint64_t offset = 0;  // from the WAD's first byte
    std::uint32_t size = 0;
    lump_form form = lump_form::other;
};

// The lumps the directory lists (directory: the directory's bytes, 16 per lump), in its order,
// leaving out those that do not lie inside wad_length; forms are not yet set.
std::vector<wad_lump> read_wad_directory(bytes_view directory, std::uint32_t lumps, std::uint64_t wad_length);

// Sets each lump's form from its place and bytes: zero-size lumps marker; "PLAYPAL" (>= 768 bytes)
// palette; 4096-byte lumps between F_START/FF_START and F_END/FF_END flats; a DMX sound (format 3,
// a rate of 4000 or more, sample count fitting) sound; a valid column-format picture picture.
// lump_bytes gives a lump's bytes (shorter than its size if the WAD is cut off).
void classify_lumps(std::vector<wad_lump>& lumps, const std::function<bytes_view(const wad_lump&)>& lump_bytes);

// The first palette of PLAYPAL: 256 RGB triples.
using wad_palette = std::array<std::uint8_t, 768>;

// The first palette of a PLAYPAL lump, if it holds one.
std::optional<wad_palette> wad_palette_of(bytes_view playpal);

// A picture: RGBA rows top to bottom; left/top are a column-format picture's offsets.
struct wad_picture {
    int width = 0, height = 0;
    std::int16_t left = 0, top = 0;
    std::vector<std::uint8_t> rgba;
};

// Whether lump is a column-format picture: width and height 1..4096, every column offset past the
// offset table and inside the lump, every post chain ending with 0xFF inside the lump.
bool is_wad_picture(bytes_view lump);

// A picture in column format (patch) decoded with the palette: RGBA, transparent where no post
// covers; its left/top offsets returned too. A post's top not past the last one's counts from it,
// as tall pictures (past 254 rows) have it. Columns may share their chains.
std::optional<wad_picture> decode_wad_picture(bytes_view lump, const wad_palette& palette);

// A 64x64 flat: RGBA, opaque.
inline constexpr std::size_t wad_flat_length = 64 * 64;
std::optional<wad_picture> decode_flat(bytes_view lump, const wad_palette& palette);

// A picture made into column format with its left/top offsets, each pixel the nearest palette
// colour (alpha < 128: transparent, i.e. no post), no post crossing a multiple of 128 rows. Rows
// past 254 take the tall-patch convention. The caller keeps the old lump's width and height.
// Throws std::invalid_argument when the size is outside 1..4096 or disagrees with the pixels, or
// the lump would be longer than max_length.
std::vector<std::uint8_t> encode_wad_picture(const wad_picture& picture, const wad_palette& palette,
                                             std::size_t max_length);

// A 64x64 picture as a flat of 4096 bytes, alpha ignored; throws std::invalid_argument if not 64x64.
std::vector<std::uint8_t> encode_flat(const wad_picture& picture, const wad_palette& palette);

// A DMX sound as a WAV file (8-bit unsigned mono PCM at its rate). The sample count may count the
// 16 lead-in and 16 lead-out bytes the engine skips (as id's sounds do: copies of the first and
// last sample) or not (as many tools write it); the lead bytes are left out when they are there.
std::optional<std::vector<std::uint8_t>> wav_for_dmx_sound(bytes_view lump);

// A WAV file (PCM 8 or 16 bits, mono or stereo: mixed down to 8-bit unsigned mono, rate kept) made
// into a DMX sound with the engine's lead-in and lead-out. Throws std::invalid_argument when it is
// not such a WAV or the sound would be longer than max_length.
std::vector<std::uint8_t> dmx_sound_for_wav(bytes_view wav, std::size_t max_length);

}  // namespace vesmar
