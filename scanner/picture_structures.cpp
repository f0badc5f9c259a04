// The walks of pictures whose finds end by a length their header gives: WebP, GdkPixdata, and
// AVIF/HEIF by their boxes'.
#include <algorithm>
#include <array>
#include <string_view>

#include "gdkp_header.h"
#include "walk_steps.h"

namespace vesmar {

using namespace walk;

namespace {

constexpr std::uint64_t riff_header_length = 12;
constexpr std::uint64_t chunk_header_length = 8;

// The chunk a WebP opens with: a lossy or lossless bitstream, or the extended header.
bool opens_webp(const std::array<std::uint8_t, 8>& chunk) {
    return holds(chunk, 0, "VP8 ") || holds(chunk, 0, "VP8L") || holds(chunk, 0, "VP8X");
}

bool holds_picture(const std::array<std::uint8_t, 8>& chunk) {
    return holds(chunk, 0, "VP8 ") || holds(chunk, 0, "VP8L") || holds(chunk, 0, "ANMF");
}

constexpr std::uint64_t box_header_length = 8;
constexpr std::uint64_t long_box_header_length = 16;
constexpr std::uint64_t ftyp_least_length = 16;  // its header, major brand and minor version
constexpr std::uint64_t ftyp_most_length = 4096;

// The boxes an ISO media file holds at its top level; a picture file's boxes end where the next
// bytes name none of them.
bool top_level_box(const std::array<std::uint8_t, box_header_length>& box) {
    static constexpr std::string_view types[] = {"meta", "mdat", "moov", "free", "skip", "uuid", "moof", "mfra",
                                                 "pdin", "styp", "sidx", "ssix", "prft", "emsg", "wide"};
    return std::any_of(std::begin(types), std::end(types), [&](std::string_view t) { return holds(box, 4, t); });
}

// The length of the box at pos, its 64-bit length when its 32-bit one says 1; nothing when the
// image ends inside its header.
std::optional<std::uint64_t> box_length(image_bytes& bytes, std::uint64_t pos, std::uint32_t short_length) {
    if (short_length != 1) {
        return short_length;
    }
    const auto h = bytes_at<long_box_header_length>(bytes, pos);
    if (!h) {
        return std::nullopt;
    }
    return std::uint64_t{be32(*h, 8)} << 32 | be32(*h, 12);
}

}  // namespace

// AVIF/HEIF: a "ftyp" box of a length a file type has, then the top-level boxes one after
// another, each by its length, to where the next bytes name no top-level box. A picture file
// keeps its items' descriptions in "meta": without one the boxes hold no picture. A box claiming
// "the rest of the file" (length 0) has no end of its own inside an image.
structure_reading heif_structure(std::uint64_t offset, image_bytes& bytes) {
    const auto ftyp = bytes_at<box_header_length>(bytes, offset);
    if (!ftyp) {
        return fault(structure_fault::cut_off);
    }
    const std::uint64_t ftyp_length = be32(*ftyp, 0);
    if (ftyp_length < ftyp_least_length || ftyp_length > ftyp_most_length || ftyp_length % 4 != 0) {
        return chance_find();
    }
    std::uint64_t pos = offset + ftyp_length;
    bool meta = false;
    for (unsigned steps = 0; steps < step_budget; ++steps) {
        const auto box = bytes_at<box_header_length>(bytes, pos);
        if (!box || !top_level_box(*box)) {
            break;
        }
        const std::optional<std::uint64_t> length = box_length(bytes, pos, be32(*box, 0));
        if (!length) {
            return fault(structure_fault::cut_off);
        }
        const std::uint64_t least = be32(*box, 0) == 1 ? long_box_header_length : box_header_length;
        if (*length < least) {
            return fault(structure_fault::damaged);
        }
        if (*length > structure_walk_limit || pos + *length - offset > structure_walk_limit) {
            return fault(structure_fault::too_long);
        }
        if (pos + *length > bytes.size()) {
            return fault(structure_fault::cut_off);
        }
        meta = meta || holds(*box, 4, "meta");
        pos += *length;
    }
    return {pos, false, meta ? structure_fault::none : structure_fault::damaged};
}

// WebP: the RIFF ends 8 bytes past its size field's count, padded to an even length as every RIFF
// chunk is. A VP8, VP8L or VP8X chunk must come first, or the magic and form are there by chance;
// the chunks must tile the RIFF and hold a picture (a bitstream, or an animation's frames) for the
// picture to be whole.
structure_reading webp_structure(std::uint64_t offset, image_bytes& bytes) {
    const auto h = bytes_at<riff_header_length + chunk_header_length>(bytes, offset);
    if (!h) {
        return fault(structure_fault::cut_off);
    }
    std::array<std::uint8_t, chunk_header_length> first;
    std::copy_n(h->begin() + riff_header_length, chunk_header_length, first.begin());
    if (!opens_webp(first)) {
        return chance_find();
    }
    const std::uint64_t riff_size = le32(*h, 4);
    const std::uint64_t end = offset + 8 + riff_size + riff_size % 2;
    if (riff_size < 4 + chunk_header_length) {
        return fault(structure_fault::damaged);
    }
    if (end - offset > structure_walk_limit) {
        return fault(structure_fault::too_long);
    }
    if (end > bytes.size()) {
        return fault(structure_fault::cut_off);
    }
    bool picture = false;
    std::uint64_t pos = offset + riff_header_length;
    for (unsigned steps = 0; pos + chunk_header_length <= end && steps < step_budget; ++steps) {
        const auto chunk = bytes_at<chunk_header_length>(bytes, pos);
        const std::uint64_t length = le32(*chunk, 4);
        picture = picture || holds_picture(*chunk);
        pos += chunk_header_length + length + length % 2;
    }
    const bool whole = pos == end && picture;
    return {end, false, whole ? structure_fault::none : structure_fault::damaged};
}

// GdkPixdata: the total length its header gives, header and pixels together. A header of no type
// GTK writes, no pixels, or rows shorter than their pixels is there by chance; raw pixels that do
// not fill the rows the header claims make a damaged picture.
structure_reading gdkp_structure(std::uint64_t offset, image_bytes& bytes) {
    const auto h = bytes_at<gdkp_header_length>(bytes, offset);
    if (!h) {
        return fault(structure_fault::cut_off);
    }
    const std::optional<gdkp_header> header = read_gdkp_header(bytes_view(h->data(), h->size()));
    if (!header) {
        return chance_find();
    }
    const std::uint64_t length = header->length;
    if (length > structure_walk_limit) {
        return fault(structure_fault::too_long);
    }
    if (offset + length > bytes.size()) {
        return fault(structure_fault::cut_off);
    }
    const bool rows_held = header->rle() || header->raw_rows_fit(length - gdkp_header_length);
    return {offset + length, false, rows_held ? structure_fault::none : structure_fault::damaged};
}

}  // namespace vesmar
