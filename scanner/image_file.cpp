#include "image_file.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesmar {

namespace {

[[noreturn]] void throw_errno(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

class file_descriptor {
public:
    explicit file_descriptor(int fd) : fd_(fd) {}
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    ~file_descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Closes now and reports the error a close can bring (a delayed write failure).
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

void write_all(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno, path);
        }
        done += static_cast<std::size_t>(n);
    }
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    static std::atomic<std::uint64_t> counter{0};
    std::string name = ".";
    name += path.filename().string();
    name += '.';
    name += std::to_string(::getpid());
    name += '.';
    name += std::to_string(counter.fetch_add(1));
    name += ".part";
    return path.parent_path() / name;
}

}  // namespace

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

void advise_huge_pages(void* p, std::size_t size) {
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + huge_page - 1) & ~(huge_page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(huge_page - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

byte_buffer::byte_buffer(byte_buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

byte_buffer& byte_buffer::operator=(byte_buffer&& other) noexcept {
    if (this != &other) {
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
    if (new_size < size_) {
        size_ = new_size;
    }
}

byte_buffer read_whole_file(const std::filesystem::path& path) {
    file_descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw_errno(errno, path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw_errno(errno, path);
    }
    if (S_ISDIR(st.st_mode)) {
        throw_errno(EISDIR, path);
    }
    byte_buffer buffer(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd.get(), buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno, path);
        }
        if (n == 0) {
            break;  // the file shrank since its length was asked: keep what is there
        }
        done += static_cast<std::size_t>(n);
    }
    buffer.shrink(done);
    return buffer;
}

void write_file_atomically(const std::filesystem::path& requested, std::span<const std::uint8_t> bytes,
                           durability how) {
    std::filesystem::path path = requested;
    struct stat existing {};
    const bool replaces = how == durability::synced && ::stat(requested.c_str(), &existing) == 0;
    if (replaces && std::filesystem::is_symlink(requested)) {
        path = std::filesystem::canonical(requested);
    }
    const std::filesystem::path temporary = temporary_sibling(path);
    file_descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        throw_errno(errno, path);
    }
    try {
        write_all(fd.get(), bytes, path);
        if (replaces && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
            throw_errno(errno, path);
        }
        if (how == durability::synced && ::fsync(fd.get()) != 0) {
            throw_errno(errno, path);
        }
        if (const int error = fd.close(); error != 0) {
            throw_errno(error, path);
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            throw_errno(errno, path);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace vesmar
