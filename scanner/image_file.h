#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace vesmar {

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

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

// Asks the kernel to back the whole 2 MiB pages inside [p, p + size) with huge pages, so that a
// large buffer is filled with few page faults. A hint only: nothing fails without it.
void advise_huge_pages(void* p, std::size_t size);

// Reads a whole file. Throws std::system_error naming the path when it cannot be opened or read.
byte_buffer read_whole_file(const std::filesystem::path& path);

enum class durability {
    quick,   // no fsync: extraction writes many small files and a crash loses nothing of the user's
    synced,  // flushed to the disk before it replaces the target: a file the user saves
};

// Writes a whole file under a temporary name in the target's folder and renames it into place, so
// the target is either complete or untouched. A synced write keeps an existing target's
// permissions and writes through a symbolic link to the file it names. Throws std::system_error
// naming the path on failure, leaving no temporary file behind.
void write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           durability how = durability::quick);

}  // namespace vesmar
