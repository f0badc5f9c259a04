#pragma once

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

// Turns a picture's bytes into the bytes of a PNG file, or gives nothing when the picture is not
// whole and decodable. It sees only the find's bytes.
using picture_codec = std::function<std::optional<std::vector<std::uint8_t>>(bytes_view picture)>;

// Thrown by a codec that cannot work at all (its decoder does not start): it ends the scan, where
// any other codec failure only keeps that one find raw.
class codec_unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

    const std::filesystem::path& path() const { return path_; }
    // Writes the file name whole or not at all, and gives its path as records show it.
    std::filesystem::path write(const std::string& name, const byte_stream& bytes) const;
    std::filesystem::path write(const std::string& name, bytes_view bytes) const;
    // Removes a file the scan wrote; nothing is said when it is gone already.
    void remove(const std::filesystem::path& written) const;

private:
    extraction_folder(std::filesystem::path path, file_descriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    file_descriptor fd_;
};

// Writes one find into the folder and describes it. Pictures go through the codec and fall back
// to their raw bytes on any failure; sounds are written raw. A failed raw write throws.
resource_record extract_find(const find& f, bytes_view slot, const extraction_folder& folder, std::uint64_t id,
                             const picture_codec& codec);

// Writes a find whose slot is too large to hold and to decode, raw, its bytes coming in pieces.
resource_record extract_find_in_pieces(const find& f, const byte_stream& slot, const extraction_folder& folder,
                                       std::uint64_t id);

// The record of a find that was carved but not extracted: no path, no status.
resource_record describe_find(const find& f, std::uint64_t id);

}  // namespace vesmar
