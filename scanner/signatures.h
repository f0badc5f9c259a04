#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string_view>

namespace vesmar {

using bytes_view = std::span<const std::uint8_t>;

inline constexpr std::uint64_t no_position = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t default_slot_length = 50000;
inline constexpr std::uint64_t progress_step = 50;

// First occurrence of needle in data at or after from, or no_position.
std::uint64_t find_forward(bytes_view data, std::string_view needle, std::uint64_t from);

// Forward search for one end marker across the finds of a pass. A search that found nothing from
// p finds nothing from any later position, and one that found q still holds while q lies ahead,
// so a pass never searches the same bytes twice.
class end_marker_search {
public:
    explicit end_marker_search(std::string_view marker) : marker_(marker) {}
    std::uint64_t next(bytes_view data, std::uint64_t from);

private:
    std::string_view marker_;
    std::uint64_t searched_from_ = no_position;
    std::uint64_t found_at_ = no_position;
};

// A slot's end, and whether it is only the default length: nothing read placed it.
struct placed_end {
    std::uint64_t at = 0;
    bool estimated = false;
    bool operator==(const placed_end&) const = default;
};

using slot_end_rule = placed_end (*)(bytes_view data, std::uint64_t index, end_marker_search& marker);

// A GIF's terminator is searched from 6 bytes in, and counts only under 100000 bytes from the find.
inline constexpr std::uint64_t gif_search_offset = 6;
inline constexpr std::uint64_t gif_distance_limit = 100000;

// The end rules by the bytes they read, for a sweep that meets those bytes in order.
enum class end_rule_kind {
    first_marker,    // the first end marker from the find on decides
    gif_terminator,  // the first ";" from gif_search_offset on, if under gif_distance_limit
    size_field,      // the four bytes at +2..+5
    fixed,           // nothing: the default length
};

// The same ends from what the rules read: the first end marker met at q (no_position: none),
// or the size field's value.
placed_end png_end_at_marker(std::uint64_t index, std::uint64_t q);
placed_end jpg_end_at_marker(std::uint64_t index, std::uint64_t q);
placed_end gif_end_at_terminator(std::uint64_t index, std::uint64_t q);
placed_end bmp_end_for_size(std::uint64_t index, std::uint64_t size_field);
placed_end default_end(std::uint64_t index);

// Slot end of a PNG: 8 bytes past the first "IEND" from the find, or the default length.
placed_end png_slot_end(bytes_view data, std::uint64_t index, end_marker_search& marker);
// Slot end of a JPEG: just past the first FF D9 from the find, or the default length.
placed_end jpg_slot_end(bytes_view data, std::uint64_t index, end_marker_search& marker);
// Slot end of a GIF: just past the first ";" from 6 bytes in, if that lies under 100000 bytes
// from the find; otherwise the default length.
placed_end gif_slot_end(bytes_view data, std::uint64_t index, end_marker_search& marker);
// Slot end of a BMP: the little-endian size field at +2..+5 (cut by the end of the image), if it
// lies strictly between 0 and 1000000; otherwise the default length.
placed_end bmp_slot_end(bytes_view data, std::uint64_t index, end_marker_search& marker);
// Sounds have no end rule: always the default length.
placed_end default_slot_end(bytes_view data, std::uint64_t index, end_marker_search& marker);

enum class media_kind { picture, sound };

// A walk over a find's own structure (structure.h): where it ends, and whether its header is one a
// real file of its type could have.
class image_bytes;
struct structure_reading;
using structure_walk = structure_reading (*)(std::uint64_t offset, image_bytes& bytes);
// PNG: no end of its own (the fixed rule's stands); a chance find unless IHDR of 13 bytes comes first.
structure_reading png_structure(std::uint64_t offset, image_bytes& bytes);
// JPEG: segments by their lengths, scans through their entropy-coded data, to the EOI that ends it.
structure_reading jpg_structure(std::uint64_t offset, image_bytes& bytes);
// GIF: its blocks one by one to its trailer, under gif_distance_limit from the find.
structure_reading gif_structure(std::uint64_t offset, image_bytes& bytes);
// BMP: the size field of a real header, also past the fixed rule's million bytes.
structure_reading bmp_structure(std::uint64_t offset, image_bytes& bytes);
// MP3: the ID3v2 tag, the MPEG audio frames after it and an ID3v1 tag right after them.
structure_reading mp3_structure(std::uint64_t offset, image_bytes& bytes);
// WAV: a RIFF of form WAVE, 8 bytes past its size field's count.
structure_reading wav_structure(std::uint64_t offset, image_bytes& bytes);
// WebP: a RIFF of form WEBP, 8 bytes past its size field's count (even), its chunks tiling it.
structure_reading webp_structure(std::uint64_t offset, image_bytes& bytes);
// GdkPixdata: the total length its header gives, when the header is one GTK writes.
structure_reading gdkp_structure(std::uint64_t offset, image_bytes& bytes);
// Ogg (sound_structures.cpp): its pages to the end of the logical stream that opens it and of the
// streams multiplexed with it.
structure_reading ogg_structure(std::uint64_t offset, image_bytes& bytes);
// FLAC (sound_structures.cpp): its metadata blocks, then its frames to the end of the last one.
structure_reading flac_structure(std::uint64_t offset, image_bytes& bytes);
// AVIF and HEIF (picture_structures.cpp): its top-level boxes, from "ftyp" to the last one a
// picture file holds, with a "meta" among them.
structure_reading heif_structure(std::uint64_t offset, image_bytes& bytes);

// One row of the signature table: what a find looks like and how far its slot reaches.
struct signature {
    std::string_view tag;
    std::string_view magic;
    media_kind kind;
    std::string_view end_marker;  // what the end rule searches for, if anything
    slot_end_rule slot_end;
    end_rule_kind end_kind;
    placed_end (*end_at_marker)(std::uint64_t index, std::uint64_t q);  // for first_marker
    structure_walk structure;
    // A magic other rows share (a RIFF holds a sound or a picture) is told apart by its form: the
    // bytes a find of this row holds at form_at. Empty for a row its magic alone decides.
    std::string_view form = {};
    std::uint8_t form_at = 0;
    // How many bytes a find holds before its magic: an ISO media file opens with its first box's
    // length, and only then names the box "ftyp". The magic is looked for; the find starts earlier.
    std::uint8_t magic_at = 0;
};

// The passes run in this order, and finds are numbered in it.
inline constexpr std::array<signature, 12> signatures{{
    {"png", std::string_view("\x89PNG\r\n\x1a\n", 8), media_kind::picture, "IEND", png_slot_end,
     end_rule_kind::first_marker, png_end_at_marker, png_structure},
    {"jpg", "\xFF\xD8\xFF", media_kind::picture, "\xFF\xD9", jpg_slot_end, end_rule_kind::first_marker,
     jpg_end_at_marker, jpg_structure},
    {"gif", "GIF8", media_kind::picture, ";", gif_slot_end, end_rule_kind::gif_terminator, nullptr, gif_structure},
    {"bmp", "BM", media_kind::picture, "", bmp_slot_end, end_rule_kind::size_field, nullptr, bmp_structure},
    {"mp3", "ID3", media_kind::sound, "", default_slot_end, end_rule_kind::fixed, nullptr, mp3_structure},
    {"wav", "RIFF", media_kind::sound, "", default_slot_end, end_rule_kind::fixed, nullptr, wav_structure},
    {"webp", "RIFF", media_kind::picture, "", default_slot_end, end_rule_kind::fixed, nullptr, webp_structure, "WEBP", 8},
    {"gdkp", "GdkP", media_kind::picture, "", default_slot_end, end_rule_kind::fixed, nullptr, gdkp_structure},
    {"ogg", "OggS", media_kind::sound, "", default_slot_end, end_rule_kind::fixed, nullptr, ogg_structure},
    {"flac", "fLaC", media_kind::sound, "", default_slot_end, end_rule_kind::fixed, nullptr, flac_structure},
    // The major brand tells the codec: "avif"/"avis" for AV1, "heic"/"heix"/"heim"/"heis" for HEVC.
    {"avif", "ftyp", media_kind::picture, "", default_slot_end, end_rule_kind::fixed, nullptr, heif_structure, "avi", 8, 4},
    {"heic", "ftyp", media_kind::picture, "", default_slot_end, end_rule_kind::fixed, nullptr, heif_structure, "hei", 8, 4},
}};

// The table's tags as lists of types read: pictures first, then sounds, each in table order.
inline constexpr std::array<std::string_view, signatures.size()> tags_by_kind = [] {
    std::array<std::string_view, signatures.size()> tags{};
    std::size_t n = 0;
    for (const media_kind kind : {media_kind::picture, media_kind::sound}) {
        for (const signature& sig : signatures) {
            if (sig.kind == kind) {
                tags[n++] = sig.tag;
            }
        }
    }
    return tags;
}();

// Whether the bytes at pos start a find of this row: its magic (magic_at bytes in), and its form
// when it names one.
bool row_matches(const signature& sig, bytes_view data, std::uint64_t pos);
// The row whose find the bytes at pos start, or signatures.size() for none. Where rows share a
// magic, the one whose form the bytes hold claims them before one that names no form, so a RIFF
// of form WEBP is a WebP find and no wav find, and any other RIFF stays the wav row's: each
// position makes one find, of one type, whatever order the rows come in.
std::size_t row_claiming(bytes_view data, std::uint64_t pos);

// The place of the row whose tag is tag, or signatures.size() when no row has it.
constexpr std::size_t signature_index_of(std::string_view tag) {
    std::size_t s = 0;
    while (s < signatures.size() && signatures[s].tag != tag) {
        ++s;
    }
    return s;
}

// How a find's slot end is placed. structural: where the find's own structure ends, when it reads
// cleanly within the image, else by the fixed rules; fixed: by the fixed rules alone, as scans
// before structural ends placed them.
enum class end_rules { structural, fixed };

// What reading a find's own structure found wrong with it, when anything.
enum class structure_fault : std::uint8_t {
    none,
    cut_off,   // the image ends before its structure does
    damaged,   // its structure breaks off, or its header holds what no file of its type has
    too_long,  // its structure runs on past what a walk reads
};

// One find: the signature row it matched, its offset and its slot end (exclusive, may lie past
// the end of the image).
struct find {
    std::size_t signature_index = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    bool end_estimated = false;  // the end is only the default length: no structure or marker placed it
    bool chance = false;         // its header is none a real file of its type could have
    structure_fault fault = structure_fault::none;  // under structural rules, what its walk found wrong

    const signature& sig() const { return signatures[signature_index]; }
    std::uint64_t size() const { return end - offset; }
    bool operator==(const find&) const = default;
};

using find_callback = std::function<void(const find&)>;

// Walks the image once per signature in table order and reports every find, in numbering order.
// One vectorised sweep notes every magic first; each pass then walks its own type's candidates.
void carve(bytes_view data, const find_callback& on_find, end_rules rules = end_rules::structural);
// The same finds, by a plain forward search per pass; the reference the fast path must match.
void carve_reference(bytes_view data, const find_callback& on_find, end_rules rules = end_rules::structural);

// The bytes of a find's slot that exist: cut off at the end of the image.
bytes_view slot_bytes(bytes_view data, const find& f);

}  // namespace vesmar
