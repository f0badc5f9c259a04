#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bmp_writer.h"
#include "gdkp_writer.h"
#include "jpeg_writer.h"
#include "picture_checks.h"
#include "rgba_picture.h"
#include "tga_writer.h"
#include "user_error.h"

namespace vesmar {

// Why a picture cannot be fitted into a slot.
class fit_error : public user_error {
public:
    using user_error::user_error;
};

// What a new picture must be to take a find's place: the find's format, its pixel size, and how
// its bytes are laid out where a reading program may depend on it.
struct fit_target {
    picture_format format = picture_format::png;
    int width = 0;
    int height = 0;
    jpeg_options jpeg;  // quality unused: the fit searches it
    bmp_layout bmp;
    // The colours a BMP of up to 8 bits may use: its header's count of palette entries, where it
    // names one; 0 for all 2^bits. A bitmap whose palette is shorter goes back with no more.
    int bmp_colours = 0;
    gdkp_layout gdkp;
    tga_layout tga;
    bool heif_alpha = false;  // an AVIF or HEIC find's: whether an alpha image came with it
};

// Thrown out of a fit whose progress callback asked it to stop.
class fit_cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "the fit was cancelled"; }
};

// Told how far a fit has gone: before its first encoding, then after each encoding tried and after
// the result's check, the steps done of the most a fit of its target takes. Answers false to stop
// the fit, which then throws fit_cancelled.
using fit_progress = std::function<bool(int done, int most)>;

// The most pixels a fit takes on: a 4K screen's (3840 x 2160) and a little more. Every quality or
// number of colours tried encodes the whole picture, and a search tries up to eleven: at this size
// the slowest, a PNG's search of its colours, takes half a minute of processor time and 140 MB (a
// JPEG's, two seconds); a find of the decoder's 64 Mi pixels would take minutes and a gigabyte.
inline constexpr std::uint64_t fit_pixel_limit = std::uint64_t{8} << 20;

// The format of a picture find's type tag ("png", "jpg", "gif", "bmp", "webp", "gdkp", "tga",
// "avif", "heic"), or nothing for a sound.
std::optional<picture_format> picture_format_of_tag(std::string_view tag);
std::string_view tag_of(picture_format format);

// The target for a find of this format whose picture decoded to width x height, with the layout
// read from the find's own header (for an AVIF or HEIC, its boxes, whose compression decides
// between the two). Throws fit_error for a layout no writer here reproduces.
fit_target target_of_find(picture_format format, std::span<const std::uint8_t> find_bytes, int width, int height);

// Throws fit_error when the target has more pixels than a fit takes on (fit_pixel_limit).
void refuse_oversized_target(const fit_target& target);

// Whether a new picture's format and layout have transparency to pad with.
bool keeps_alpha(const fit_target& target);

// The fitted bytes and what was given up to make them fit.
struct fitted_picture {
    std::vector<std::uint8_t> bytes;
    int quality = 0;  // JPEG, lossy WebP or lossy HEIF quality chosen; 0 for other formats and lossless ones
    int colours = 0;  // colours after reduction, 0 when the picture kept all of them
};

// Decodes bytes strictly and gives their pixel size, or nothing when they do not decode whole.
using strict_decoder = std::function<std::optional<std::pair<int, int>>(std::span<const std::uint8_t>)>;

// Encodes a picture already at the target's pixel size in the target's format, at the best
// quality whose bytes are no longer than slot_length: the highest JPEG quality; PNG lossless,
// else the most colours; WebP, AVIF and HEIC lossless, else the highest lossy quality (AVIF and
// HEIC in the find's compression, with alpha when it had it); GIF the most colours; BMP in its
// fixed length; GdkPixdata in the find's own encoding (raw in its fixed length); TGA in the find's
// own type, depth, encoding and origin (raw in its fixed length, a colour-mapped one in the most
// colours that fit, no more than the find's map held). The result must decode again to the
// target's pixel size. The floor (JPEG, WebP or HEIF quality 1, two colours) is tried first, so
// that a picture that cannot fit costs one encoding (two for PNG, WebP and HEIF, whose
// lossless form may be the smaller). Throws fit_error with the reason when nothing fits or the target is over
// fit_pixel_limit, fit_cancelled when progress asks it to stop.
fitted_picture fit_picture(const rgba_picture& picture, const fit_target& target, std::uint64_t slot_length,
                           const strict_decoder& decode, const fit_progress& progress = {});

// The bytes of [offset, offset + length) of a file, cut at its end. Throws std::system_error.
std::vector<std::uint8_t> read_file_range(const std::filesystem::path& path, std::uint64_t offset,
                                          std::uint64_t length);

}  // namespace vesmar
