#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "safe_write.h"

namespace vesmar {

inline constexpr std::uint64_t default_spill_memory = std::uint64_t{64} << 20;
inline constexpr std::size_t default_spill_buffer = std::size_t{4} << 20;

// Bytes that never change again: a read-only map of a spill's file, or the pages it held in memory,
// made read-only. Whoever holds it may read them for as long as it does, from any thread.
class sealed_bytes {
public:
    sealed_bytes() = default;
    sealed_bytes(const sealed_bytes&) = delete;
    sealed_bytes& operator=(const sealed_bytes&) = delete;
    ~sealed_bytes();

    std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(map_), size_}; }
    bool on_file() const { return on_file_; }
    // Tells the kernel that the whole pages within [offset, offset + length) of a file map are not
    // needed soon, so that reading a large text through once does not keep it resident; they are
    // read from the file again if touched. Bytes in memory stay as they are.
    void let_go(std::size_t offset, std::size_t length) const;

private:
    friend class byte_spill;
    sealed_bytes(void* map, std::size_t mapped, std::size_t size, bool on_file)
        : map_(map), mapped_(mapped), size_(size), on_file_(on_file) {}

    void* map_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t size_ = 0;
    bool on_file_ = false;
};

// A sealed array of T; copies share the same bytes.
template <class T>
class sealed {
public:
    sealed() = default;
    explicit sealed(std::shared_ptr<const sealed_bytes> bytes) : bytes_(std::move(bytes)) {}

    std::span<const T> view() const {
        if (!bytes_) {
            return {};
        }
        const std::span<const std::byte> b = bytes_->bytes();
        return {reinterpret_cast<const T*>(b.data()), b.size() / sizeof(T)};
    }
    std::uint64_t size() const { return view().size(); }
    bool on_file() const { return bytes_ && bytes_->on_file(); }
    void let_go(std::uint64_t first, std::uint64_t count) const {
        if (bytes_) {
            bytes_->let_go(first * sizeof(T), count * sizeof(T));
        }
    }
    // Whether it holds a spill's bytes at all (a sealed empty spill does).
    explicit operator bool() const { return bytes_ != nullptr; }

private:
    std::shared_ptr<const sealed_bytes> bytes_;
};

using sealed_text = sealed<char>;
using sealed_offsets = sealed<std::uint64_t>;

// Bytes that grow at their end and can be cut back, held in memory while they stay within
// memory_limit and past it moved to a temporary file nobody else can see (unlinked from the start,
// mode 0600, in $TMPDIR or else /tmp), which later appends reach through a buffer of buffer_size
// bytes. A failure to make or write the file throws std::system_error naming the folder; nothing
// is left on disk in any case.
class byte_spill {
public:
    explicit byte_spill(std::uint64_t memory_limit = default_spill_memory, std::size_t buffer_size = default_spill_buffer);
    byte_spill(byte_spill&& other) noexcept;
    byte_spill& operator=(byte_spill&& other) noexcept;
    byte_spill(const byte_spill&) = delete;
    byte_spill& operator=(const byte_spill&) = delete;
    ~byte_spill();

    void append(std::span<const std::byte> bytes);
    std::uint64_t size() const { return flushed_ + used_; }
    // Cuts the bytes back to the first size of them (size at most size()).
    void truncate(std::uint64_t size);
    // Hands over every byte appended so far and starts again empty.
    std::shared_ptr<const sealed_bytes> seal();
    bool on_file() const { return fd_ >= 0; }

private:
    void reserve(std::size_t capacity);
    void release_memory();
    void move_to_file();
    void flush();
    void write_out(const std::byte* bytes, std::size_t size);
    void close_file();

    std::uint64_t memory_limit_;
    std::size_t buffer_size_;
    // Anonymous pages, grown by remapping rather than copying, so that no freed copy lingers in the
    // heap: every byte while in memory, the bytes not yet written once on file.
    std::byte* memory_ = nullptr;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    int fd_ = -1;
    std::uint64_t flushed_ = 0;  // bytes in the file
    std::filesystem::path folder_;
};

// A spill of an array of T (text as char, line offsets as std::uint64_t), counted in elements.
template <class T>
class spill {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit spill(std::uint64_t memory_limit = default_spill_memory, std::size_t buffer_size = default_spill_buffer)
        : bytes_(memory_limit, buffer_size) {}

    void append(std::span<const T> items) { bytes_.append(std::as_bytes(items)); }
    void push_back(const T& item) { append(std::span<const T>(&item, 1)); }
    std::uint64_t size() const { return bytes_.size() / sizeof(T); }
    void truncate(std::uint64_t size) { bytes_.truncate(size * sizeof(T)); }
    sealed<T> seal() { return sealed<T>(bytes_.seal()); }
    bool on_file() const { return bytes_.on_file(); }

private:
    byte_spill bytes_;
};

// A sealed text as the pieces a safe write takes, each let go of once written.
byte_stream stream_of(const sealed_text& text);

// The folder temporary files go to: $TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path temporary_folder();

// A file in folder, open for reading and writing, that has no name from the moment it exists, so
// that nothing is left behind whatever happens to the process. Where the file system cannot make
// such a file, one is made under a fresh name and unlinked at once. Throws std::system_error
// starting with what.
int open_unlinked_file(const std::filesystem::path& folder, const std::string& what);

}  // namespace vesmar
