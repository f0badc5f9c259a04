#pragma once

// Deterministic test images for the benchmark: nothing is downloaded, everything is made here.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// Random bytes, as dense and as unstructured as compressed or encrypted data.
void write_random_image(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed);

// Random filler with a few hundred real PNG, JPEG, GIF and BMP pictures, WAV and MP3 sounds and
// text documents embedded at unaligned offsets.
void write_realistic_image(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed);

// Random filler with 120 real PNG, JPEG and BMP pictures; with `in_streams`, the same pictures
// four by four inside compressed streams (zip archives of deflated members, gzip, xz, LZMA alone
// and zlib streams in turn) at the same places, else stored plain. Gives how many pictures it holds.
int write_streams_image(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed, bool in_streams);

// An image of random filler around one zip archive whose one deflated member, `member_size`
// bytes of pictures and photo-like pixels, holds a PNG at its start. Gives the archive's offset.
std::uint64_t write_large_member_image(const std::filesystem::path& path, std::uint64_t member_size, std::uint64_t seed);

// Zeros around three ordinary photos, noise over gradients as a camera's are, written as JPEG at
// quality 90: 2, 8 and 12 megapixels. Every one of them decodes.
void write_photos_image(const std::filesystem::path& path, std::uint64_t seed);

// Random filler with `count` PNG magics and no "IEND" anywhere.
void write_png_magics_image(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed, int count);

// The decoder bombs and damaged pictures a find may be, each with what it is.
struct hostile_picture {
    std::string name;
    std::string bytes;
};
std::vector<hostile_picture> hostile_pictures();

// Random filler of `size` bytes with `copies` of every hostile picture, each at an odd offset.
void write_hostile_image(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed, int copies);

// One printable run as long as the image: the harvest gives a single line of that length.
void write_one_run_image(const std::filesystem::path& path, std::uint64_t size);

// Text as a text-heavy image harvests it: lines of 5 to 25 letters, digits and spaces.
void write_text_lines(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed);

// The machine's own files under /usr (programs, libraries, manual pages, documents) one after
// another in name order, to `size` bytes, again from the first when they run out: an image as
// rich in text as a system's disk. Gives false when /usr holds no file to read.
bool write_usr_files_image(const std::filesystem::path& path, std::uint64_t size);

// One real picture or sound written into an image, by its signature's tag.
struct placed_item {
    std::string tag;
    std::uint64_t offset;
};

// A sparse file of `size` bytes, zeros but for a PNG, a JPEG, a GIF, a BMP, a WAV and an MP3 one
// after another near the start, at 4 GiB + 123, at 17 GiB and at the very end, where the image
// reaches that far. It takes next to no room on the disk. Gives where each one went.
std::vector<placed_item> write_sparse_image(const std::filesystem::path& path, std::uint64_t size);

}  // namespace bench
