#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "fit_picture.h"

namespace vesmar {

// The target a find's picture sets, decoded strictly from the find's bytes; nothing when the find
// is not a picture or does not decode whole. Throws fit_error for a layout that cannot be copied.
std::optional<fit_target> target_of_decoded_find(std::string_view tag, std::span<const std::uint8_t> find_bytes);

// A picture file as Qt's readers see it, or as a find's header checks do for a format only our own
// decoders read, without decoding it.
struct picture_file_info {
    std::string format;  // Qt's name: "png", "jpeg", "gif", "bmp", …; a find's tag: "webp", "gdkp", "tga", "avif", "heic"
    int width = 0;
    int height = 0;
};
std::optional<picture_file_info> probe_picture_file(const std::filesystem::path& path);

// Whether a picture file can go over the target's slot as it is: same format, same pixel size, no
// longer than the slot.
bool already_fits(const picture_file_info& info, std::uint64_t file_length, const fit_target& target,
                  std::uint64_t slot_length);

// Reads any picture Qt can read and brings it to the target's pixel size: stretched, or with
// keep_aspect scaled to fit inside and padded (transparent where the format has it, black
// otherwise). The picture is decoded and scaled in a decoder helper under a find's limits, after a
// find's header checks when it is in a find's format (draw_user_picture), so that a hostile one
// costs no more than a find. Throws fit_error, saying why, when the file cannot be read, is not a
// picture Qt reads, is damaged or cut short, or is too large or too costly to decode, and when the
// target is over fit_pixel_limit.
rgba_picture load_scaled(const std::filesystem::path& path, const fit_target& target, bool keep_aspect);

// load_scaled, then fit_picture with the strict codec as the judge of the result.
fitted_picture fit_picture_file(const std::filesystem::path& path, const fit_target& target,
                                std::uint64_t slot_length, bool keep_aspect, const fit_progress& progress = {});

// The strict codec's pixel size of a picture's bytes.
std::optional<std::pair<int, int>> strict_pixel_size(std::span<const std::uint8_t> bytes);

}  // namespace vesmar
