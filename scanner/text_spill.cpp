#include "text_spill.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vesmar {

namespace {

[[noreturn]] void throw_errno(int error, const std::string& what, const std::filesystem::path& folder) {
    throw std::system_error(error, std::generic_category(), what + " in " + folder.string());
}

// A file in folder that has no name from the moment it exists, so that nothing is left behind
// whatever happens to the process. Where the file system cannot make such a file, one is made
// under a fresh name and unlinked at once.
int open_unlinked_file(const std::filesystem::path& folder) {
    const std::string what = "cannot make a temporary file for spilled text";
#if defined(O_TMPFILE)
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    // Only a file system (or kernel) without unnamed files is worth the second way.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw_errno(errno, what, folder);
    }
#endif
    std::string name = (folder / "vesmar-spill-XXXXXX").string();
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) {
        throw_errno(errno, what, folder);
    }
    ::unlink(name.c_str());
    return named;
}

}  // namespace

std::filesystem::path temporary_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

sealed_bytes::sealed_bytes(std::vector<std::byte> memory)
    : memory_(std::move(memory)), data_(memory_.data()), size_(memory_.size()) {}

sealed_bytes::sealed_bytes(int fd, std::uint64_t size, const std::filesystem::path& folder) {
    if (size == 0) {
        return;
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        throw_errno(errno, "cannot map the temporary file of spilled text", folder);
    }
    map_ = map;
    data_ = static_cast<const std::byte*>(map);
    size_ = size;
}

sealed_bytes::~sealed_bytes() {
    if (map_ != nullptr) {
        ::munmap(map_, size_);
    }
}

byte_spill::byte_spill(std::uint64_t memory_limit, std::size_t buffer_size)
    : memory_limit_(memory_limit), buffer_size_(std::max<std::size_t>(buffer_size, 1)) {}

byte_spill::byte_spill(byte_spill&& other) noexcept
    : memory_limit_(other.memory_limit_),
      buffer_size_(other.buffer_size_),
      buffer_(std::move(other.buffer_)),
      fd_(std::exchange(other.fd_, -1)),
      flushed_(std::exchange(other.flushed_, 0)),
      folder_(std::move(other.folder_)) {
    other.buffer_.clear();
}

byte_spill& byte_spill::operator=(byte_spill&& other) noexcept {
    if (this != &other) {
        close_file();
        memory_limit_ = other.memory_limit_;
        buffer_size_ = other.buffer_size_;
        buffer_ = std::move(other.buffer_);
        other.buffer_.clear();
        fd_ = std::exchange(other.fd_, -1);
        flushed_ = std::exchange(other.flushed_, 0);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

byte_spill::~byte_spill() { close_file(); }

void byte_spill::close_file() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void byte_spill::append(std::span<const std::byte> bytes) {
    if (fd_ < 0 && size() + bytes.size() > memory_limit_) {
        move_to_file();
    }
    if (fd_ >= 0 && buffer_.size() + bytes.size() > buffer_size_) {
        flush();
        if (bytes.size() >= buffer_size_) {
            write_out(bytes);  // too large for the buffer: written from where it is
            return;
        }
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void byte_spill::move_to_file() {
    folder_ = temporary_folder();
    fd_ = open_unlinked_file(folder_);
    flush();
    // The memory that held everything shrinks to the buffer's size.
    std::vector<std::byte> buffer;
    buffer.reserve(buffer_size_);
    buffer_.swap(buffer);
}

void byte_spill::flush() {
    write_out(buffer_);
    buffer_.clear();
}

void byte_spill::write_out(std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(flushed_ + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno, "cannot write spilled text to its temporary file", folder_);
        }
        done += static_cast<std::size_t>(n);
    }
    flushed_ += bytes.size();
}

void byte_spill::truncate(std::uint64_t size) {
    if (size > this->size()) {
        throw std::out_of_range("a spill of " + std::to_string(this->size()) + " bytes cannot grow to " +
                                std::to_string(size) + " by truncation");
    }
    if (size >= flushed_) {
        buffer_.resize(static_cast<std::size_t>(size - flushed_));
        return;
    }
    buffer_.clear();
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        throw_errno(errno, "cannot cut back the temporary file of spilled text", folder_);
    }
    flushed_ = size;
}

std::shared_ptr<const sealed_bytes> byte_spill::seal() {
    std::shared_ptr<const sealed_bytes> sealed;
    if (fd_ < 0) {
        sealed = std::make_shared<const sealed_bytes>(std::move(buffer_));
    } else {
        flush();
        sealed = std::make_shared<const sealed_bytes>(fd_, flushed_, folder_);
        close_file();
    }
    buffer_ = {};
    flushed_ = 0;
    return sealed;
}

}  // namespace vesmar
