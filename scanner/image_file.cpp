/*
 * Reads and holds image files for the scanner. byte_buffer keeps bytes in an anonymous private
 * mapping whose size_ may fall below its mapped_ length, so growing within the mapping costs no
 * system call and growing past it remaps. The read helpers wrap read and pread, retry on EINTR and
 * loop over short transfers. read_to_end grows a byte_buffer as bytes beyond any announced length
 * arrive.
 */
#include "image_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesmar {

namespace {

[[noreturn]] void throw_errno(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

}  // namespace

// A size of 0 maps nothing and leaves data_ null, and grow() later maps afresh. Fresh anonymous
// pages read as zeros.
byte_buffer::byte_buffer(std::size_t size) : size_(size), mapped_(size) {
    if (size == 0) {
        return;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::system_error(errno, std::generic_category(), "cannot allocate " + std::to_string(size) + " bytes");
    }
    advise_huge_pages(p, size);
    data_ = static_cast<std::uint8_t*>(p);
}

// The advice covers every page of the mapping, not only its whole 2 MiB pages: advice on part of a
// mapping splits it in two or three, and a split mapping can no longer grow by remapping.
void advise_huge_pages(void* p, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so begin is rounded up to the next page boundary. For a
    // mapping that mmap or mremap returned, begin equals p.
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(p) + size;
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

void release_pages(void* p, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    // Both ends are rounded inward so only pages wholly inside the range are dropped. With
    // 4096-byte pages, p at 0x1100 and size 0x3000 give begin 0x2000 and end 0x4000, which is two
    // pages; the partial pages' bytes at either edge are kept.
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(page - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
}

byte_buffer::byte_buffer(byte_buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

byte_buffer& byte_buffer::operator=(byte_buffer&& other) noexcept {
    if (this != &other) {
        // Releases this buffer's own mapping before taking over the other's. The self check keeps
        // it from unmapping the bytes it is about to keep.
        this->~byte_buffer();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

byte_buffer::~byte_buffer() {
    if (data_ != nullptr) {
        ::munmap(data_, mapped_);
    }
}

void byte_buffer::shrink(std::size_t new_size) {
    // Only the visible length drops. The pages stay mapped, so a later grow() up to mapped_ reuses
    // them without remapping.
    if (new_size < size_) {
        size_ = new_size;
    }
}

void byte_buffer::grow(std::size_t new_size) {
    if (new_size <= size_) {
        return;
    }
    // Growth is exact, with no doubling of its own; callers such as read_to_end choose the step.
    // mremap with MREMAP_MAYMOVE may move the bytes, so pointers taken from data() before a grow
    // must not be used after it.
    if (new_size > mapped_) {
        void* p = data_ == nullptr
                      ? ::mmap(nullptr, new_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : ::mremap(data_, mapped_, new_size, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot allocate " + std::to_string(new_size) + " bytes");
        }
        advise_huge_pages(p, new_size);
        data_ = static_cast<std::uint8_t*>(p);
        mapped_ = new_size;
    }
    size_ = new_size;
}

namespace {

// One read that retries when a signal interrupts it; 0 at the end.
std::size_t read_some(int fd, std::uint8_t* into, std::size_t room, const std::filesystem::path& name) {
    for (;;) {
        const ssize_t n = ::read(fd, into, room);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        // EINTR retries the same read. Any other error throws with the path as its message.
        if (errno != EINTR) {
            throw_errno(errno, name);
        }
    }
}

}  // namespace

std::size_t read_up_to(int fd, std::span<std::uint8_t> into, const std::filesystem::path& name) {
    std::size_t done = 0;
    // Stops early only when read gives 0, so a result below into.size() means the file ended.
    while (done < into.size()) {
        const std::size_t n = read_some(fd, into.data() + done, into.size() - done, name);
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

namespace {

// Moves count bytes at offset by transfer (pread or pwrite) until all have gone; gives 0 or the
// error, EIO when the file took or gave fewer.
template <class Transfer>
int transfer_whole_range(std::size_t count, Transfer&& transfer) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        // A zero-byte transfer before count is reached cannot make progress, so it becomes EIO
        // instead of an endless loop.
        if (n == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int read_range_error(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
    return transfer_whole_range(into.size(), [&](std::size_t done) {
        // pread at offset + done leaves the descriptor's file position where it was.
        return ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    });
}

}  // namespace

void read_range(int fd, std::uint64_t offset, std::span<std::uint8_t> into, const std::filesystem::path& name) {
    const int error = read_range_error(fd, offset, into);
    // EIO is what transfer_whole_range gives for a short file, so it gets a message saying the
    // file ended.
    if (error == EIO) {
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                name.string() + ": the file ended before the bytes to read");
    }
    if (error != 0) {
        throw_errno(error, name);
    }
}

bool read_whole_range(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
    return read_range_error(fd, offset, into) == 0;
}

bool write_whole_range(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    return transfer_whole_range(bytes.size(), [&](std::size_t done) {
               return ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
           }) == 0;
}

byte_buffer read_to_end(int fd, const std::filesystem::path& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw_errno(errno, name);
    }
    // A directory is refused with EISDIR before any buffer is allocated.
    if (S_ISDIR(st.st_mode)) {
        throw_errno(EISDIR, name);
    }
    // A regular file's length is a good first guess, never the truth: /proc files say 0, and a
    // file may grow or shrink while it is read.
    constexpr std::size_t first_guess = std::size_t{1} << 20;
    byte_buffer buffer(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : first_guess);
    std::size_t done = 0;
    for (;;) {
        if (done < buffer.size()) {
            const std::size_t n = read_some(fd, buffer.data() + done, buffer.size() - done, name);
            if (n == 0) {
                break;
            }
            done += n;
            continue;
        }
        // Full: a small look ahead tells the end from bytes the length did not announce, without
        // doubling the buffer of every regular file.
        std::uint8_t ahead[65536];
        const std::size_t n = read_some(fd, ahead, sizeof ahead, name);
        if (n == 0) {
            break;
        }
        // Growth at least doubles. For example, a 1000-byte file that yields 500 more bytes past
        // its stated length grows to max(2000, 1500) = 2000 bytes.
        buffer.grow(std::max(done * 2, done + n));
        std::memcpy(buffer.data() + done, ahead, n);
        done += n;
    }
    // The size becomes the bytes actually read. The mapping past it stays until the buffer is
    // destroyed.
    buffer.shrink(done);
    return buffer;
}

byte_buffer read_whole_file(const std::filesystem::path& path) {
    const file_descriptor fd = open_for_reading(path);
    return read_to_end(fd.get(), path);
}

std::vector<std::uint8_t> read_file_part(const std::filesystem::path& path, std::uint64_t offset, std::size_t length) {
    const file_descriptor fd = open_for_reading(path);
    // Unlike read_range, reaching the end is not an error. In a 100-byte file, offset 90 and
    // length 20 give 10 bytes, and an offset past the end gives none.
    std::vector<std::uint8_t> part(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd.get(), part.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw_errno(errno, path);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    part.resize(done);
    return part;
}

bool is_special_file(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a pipe counts as special.
    if (::stat(path.c_str(), &st) != 0) {
        return false;  // nothing there to block on; reading it tells why
    }
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}


void read_range_in_pieces(int fd, std::uint64_t offset, std::uint64_t length, const std::filesystem::path& name,
                          const piece_sink& put, std::size_t piece_length) {
    // One piece buffer serves every read. A length of 0 reads nothing and never calls put. For
    // example, 10 MiB in 4 MiB pieces is handed over as 4, 4 and 2 MiB.
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, piece_length)));
    while (length > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size()));
        // When read_range throws, the pieces already passed to put stay delivered.
        read_range(fd, offset, std::span<std::uint8_t>(piece.data(), wanted), name);
        put(std::span<const std::uint8_t>(piece.data(), wanted));
        offset += wanted;
        length -= wanted;
    }
}


file_descriptor& file_descriptor::operator=(file_descriptor&& other) noexcept {
    if (this != &other) {
        // Any error from closing the old descriptor is dropped here, so call close() first to see
        // it.
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

file_descriptor::~file_descriptor() { close(); }

int file_descriptor::close() {
    if (fd_ < 0) {
        return 0;
    }
    // fd_ is set to -1 before ::close runs. A second close or the destructor therefore never
    // closes the number again, even after a failure.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
}

file_descriptor open_for_reading(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from passing into programs started by exec.
    file_descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw_errno(errno, path);
    }
    return fd;
}

file_descriptor open_regular_file(const std::filesystem::path& path, std::uint64_t& length) {
    // Not blocking in open: a pipe with no writer fails at once instead of hanging.
    file_descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        throw_errno(errno, path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw_errno(errno, path);
    }
    // The type is checked on the opened descriptor, so it describes the file that will be read
    // even if the path changes in the meantime.
    if (!S_ISREG(st.st_mode)) {
        throw std::system_error(ESPIPE, std::generic_category(), path.string() + ": not a regular file");
    }
    length = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

}  // namespace vesmar
