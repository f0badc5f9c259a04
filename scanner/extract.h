#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "image_file.h"
#include "resource_record.h"
#include "safe_write.h"
#include "signatures.h"

namespace vesmar {

inline constexpr std::string_view extraction_folder_name = "Full_Extraction";

// What a codec made of one picture: the bytes of its PNG file, or why it has none.
struct picture_outcome {
    std::optional<std::vector<std::uint8_t>> png;  // the picture written anew as PNG
    bool own_png = false;  // it decoded whole and is a PNG already: its own bytes are the file, uncopied
    raw_reason why_raw = raw_reason::unknown;  // why there is no PNG, when the codec can tell
    std::chrono::duration<double> cpu{};  // the processor time decoding it took

    picture_outcome(std::optional<std::vector<std::uint8_t>> png = std::nullopt) : png(std::move(png)) {}
    picture_outcome(std::nullopt_t) {}
    static picture_outcome raw(raw_reason why) {
        picture_outcome outcome;
        outcome.why_raw = why;
        return outcome;
    }

    bool decoded() const { return png.has_value() || own_png; }
    // The PNG file's bytes for this picture: the new ones, or the picture's own.
    bytes_view png_bytes(bytes_view picture) const { return png ? bytes_view(*png) : picture; }
};

// Turns a picture's bytes into the bytes of a PNG file, or says why it gives none when the picture
// is not whole and decodable. It sees only the find's bytes.
using picture_codec = std::function<picture_outcome(bytes_view picture)>;

// Thrown by a codec that cannot work at all (its decoder does not start): it ends the scan, where
// any other codec failure only keeps that one find raw.
class codec_unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The processor time a scan may spend decoding the pictures of an image of this length by default:
// a minute, and half a minute more for each GiB.
std::chrono::duration<double> default_decoding_budget(std::uint64_t image_size);

// The codec held to a scan's budget of decoding time: once its pictures have cost that much, every
// later one stays raw (raw_reason::over_scan_budget) without being decoded. Copies share the budget.
picture_codec within_decoding_budget(picture_codec codec, std::chrono::duration<double> budget);

// The folder beside the image that receives its finds.
std::filesystem::path extraction_folder_for(const std::filesystem::path& image);

// The extraction folder cannot be made, or is a link or a folder that must not be written into.
class extraction_folder_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder a scan writes its finds into, opened once: every write, rename and removal goes
// through its descriptor, so that nobody can swap the folder for a link under a running scan and
// steer the writes elsewhere.
class extraction_folder {
public:
    // Opens the folder at path, making it and its parents when missing. A link in its place is
    // followed only when it is the user's or root's, as the kernel's protected links are: in a
    // folder that others may write, anyone else's link could point the writes into the user's own
    // files. A folder of another user's (not root's) is refused too. Throws extraction_folder_error.
    static extraction_folder open(const std::filesystem::path& path);
    // Opens the folder at path, as open does, for the finds of image alone: path itself when it
    // holds no other image's finds, else a folder named after the image inside it, chosen the same
    // way. The folder an image takes is marked with a file naming it (marker_name), made whole or
    // not at all and never replaced, so two scans at once cannot both take one folder, and a
    // rescan of the same image finds its own folder again. A folder that holds files but no marker
    // (written before folders were marked) is taken as another image's.
    static extraction_folder open_for_image(const std::filesystem::path& path, const std::filesystem::path& image);
    static constexpr std::string_view marker_name = ".vesmar-image";

    const std::filesystem::path& path() const { return path_; }
    // Writes the file name whole or not at all, and gives its path as records show it.
    std::filesystem::path write(const std::string& name, const byte_stream& bytes) const;
    std::filesystem::path write(const std::string& name, bytes_view bytes) const;
    // Removes a file the scan wrote; nothing is said when it is gone already.
    void remove(const std::filesystem::path& written) const;

private:
    // Whether the folder holds image's finds, or now does, having held none before.
    bool take_for(const std::string& image) const;
    bool holds_files() const;

    extraction_folder(std::filesystem::path path, file_descriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    file_descriptor fd_;
};

// Writes one find into the folder and describes it. Pictures go through the codec and are written
// raw, with the codec's reason, when it gives no PNG; sounds are written raw. A failed write throws,
// the PNG's as much as a raw one's: a picture that decoded is never passed off as raw.
resource_record extract_find(const find& f, bytes_view slot, const extraction_folder& folder, std::uint64_t id,
                             const picture_codec& codec);

// Writes a find whose slot is too large to hold and to decode, raw, its bytes coming in pieces.
resource_record extract_find_in_pieces(const find& f, const byte_stream& slot, const extraction_folder& folder,
                                       std::uint64_t id);

// The record of a find that was carved but not extracted: no path, no status.
resource_record describe_find(const find& f, std::uint64_t id);
// The record of a chance find left unwritten on purpose: raw, saying why, with no path.
resource_record describe_unwritten_chance_find(const find& f, std::uint64_t id);

}  // namespace vesmar
