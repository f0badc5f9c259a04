#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace vesmar {

// An open file that closes itself.
class file_descriptor {
public:
    file_descriptor() = default;
    explicit file_descriptor(int fd) : fd_(fd) {}
    file_descriptor(file_descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    file_descriptor& operator=(file_descriptor&& other) noexcept;
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    ~file_descriptor();

    int get() const { return fd_; }
    // Closes now and gives the error a close can bring (a delayed write failure), or 0.
    int close();

private:
    int fd_ = -1;
};

// Opens a file for reading, whatever its kind. Throws std::system_error naming the path.
file_descriptor open_for_reading(const std::filesystem::path& path);

// A whole file's bytes held in memory, in a buffer that asks the kernel for huge pages so that a
// gigabyte-sized image loads with few page faults.
class byte_buffer {
public:
    byte_buffer() = default;
    explicit byte_buffer(std::size_t size);
    byte_buffer(byte_buffer&& other) noexcept;
    byte_buffer& operator=(byte_buffer&& other) noexcept;
    byte_buffer(const byte_buffer&) = delete;
    byte_buffer& operator=(const byte_buffer&) = delete;
    ~byte_buffer();

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    std::span<std::uint8_t> bytes() { return {data_, size_}; }
    // Forgets the bytes past new_size (never grows).
    void shrink(std::size_t new_size);
    // Makes room for new_size bytes, keeping the ones held (never shrinks).
    void grow(std::size_t new_size);

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

// Asks the kernel to back the whole 2 MiB pages inside [p, p + size), the pages of one mapping,
// with huge pages, so that a large buffer is filled with few page faults. A hint only: nothing
// fails without it.
void advise_huge_pages(void* p, std::size_t size);

// Gives the whole pages inside [p, p + size) back to the system; they read as zeros after.
void release_pages(void* p, std::size_t size);

// Reads a whole file to its end, whatever its kind. Throws std::system_error naming the path when
// it cannot be opened or read.
byte_buffer read_whole_file(const std::filesystem::path& path);

// Up to length bytes of a file from offset on; fewer where the file ends sooner. Throws
// std::system_error naming the path when it cannot be opened or read.
std::vector<std::uint8_t> read_file_part(const std::filesystem::path& path, std::uint64_t offset, std::size_t length);

// Reads from an open file until into is full or the file ends; gives how many bytes came.
std::size_t read_up_to(int fd, std::span<std::uint8_t> into, const std::filesystem::path& name);

// Reads into.size() bytes of an open file from offset on. Throws std::system_error naming name
// when the file cannot be read or ends sooner.
void read_range(int fd, std::uint64_t offset, std::span<std::uint8_t> into, const std::filesystem::path& name);

// The same, and its counterpart for writing, for callers to whom a short transfer is the other
// side's fault rather than an error to report: false when the file ends sooner, takes fewer
// bytes, or fails.
bool read_whole_range(int fd, std::uint64_t offset, std::span<std::uint8_t> into);
bool write_whole_range(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// Reads an open file to its end: a pipe, a terminal or a /proc file announces no length, so the
// buffer grows as the bytes come. name only labels failures.
byte_buffer read_to_end(int fd, const std::filesystem::path& name);

// A pipe, a device or a socket: something that has no length, may never end, or may block when
// opened, so that it cannot be scanned like an image on a disk.
bool is_special_file(const std::filesystem::path& path);

// Whether two paths name the same file (the same inode), through links of either kind.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Pieces of a file handed over in order, as a long range is read.
using piece_sink = std::function<void(std::span<const std::uint8_t> piece)>;

// Reads length bytes of an open file from offset on, in pieces of at most piece_length, handing
// each to put. Throws std::system_error naming name when the file cannot be read or ends sooner.
inline constexpr std::size_t default_piece_length = std::size_t{4} << 20;
void read_range_in_pieces(int fd, std::uint64_t offset, std::uint64_t length, const std::filesystem::path& name,
                          const piece_sink& put, std::size_t piece_length = default_piece_length);

// Opens a regular file for reading and tells its length. A pipe or a device is refused (ESPIPE):
// it cannot be read again at will. Throws std::system_error naming the path.
file_descriptor open_regular_file(const std::filesystem::path& path, std::uint64_t& length);

}  // namespace vesmar
