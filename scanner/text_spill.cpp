/*
 * Keeps appended bytes in anonymous pages grown by mremap until the total passes memory_limit_,
 * then moves them to an unlinked temporary file, after which memory_ is only a write buffer
 * flushed with pwrite at offset flushed_. seal hands the bytes over as a sealed_bytes, either a
 * read-only shared map of the file or the held pages made read-only, and leaves the spill empty.
 * stream_of feeds a sealed text out in pieces and drops each file-backed piece's pages once it is
 * written.
 */
#include "text_spill.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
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

}  // namespace

int open_unlinked_file(const std::filesystem::path& folder, const std::string& what) {
#if defined(O_TMPFILE)
    // O_TMPFILE makes a file in the folder that has no name at all, so only the returned
    // descriptor reaches it.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    // Only a file system (or kernel) without unnamed files is worth the second way.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw_errno(errno, what, folder);
    }
#endif
    // mkostemp replaces the six X's in name's own buffer, which is why name is a mutable string.
    std::string name = (folder / "vesmar-spill-XXXXXX").string();
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) {
        throw_errno(errno, what, folder);
    }
    ::unlink(name.c_str());
    return named;
}

std::filesystem::path temporary_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmpdir != nullptr && *tmpdir != '\0' ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

void sealed_bytes::let_go(std::size_t offset, std::size_t length) const {
    // Pages held in memory are never given back here; an offset at or past the end does nothing.
    if (!on_file_ || offset >= size_) {
        return;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Only whole pages inside the range are dropped: with 4096-byte pages, offset 100 and length
    // 10000 give begin 4096 and end 8192, so one page goes.
    const std::size_t begin = (offset + page - 1) / page * page;
    const std::size_t end = std::min(offset + length, size_) / page * page;
    if (end > begin) {
        ::madvise(static_cast<std::byte*>(map_) + begin, end - begin, MADV_DONTNEED);
    }
}

byte_stream stream_of(const sealed_text& text) {
    // The lambda holds its own copy of text, so the shared bytes stay alive for as long as the
    // stream does.
    return byte_stream{text.size(), [text](const piece_sink& put) {
                           const std::span<const char> all = text.view();
                           for (std::size_t at = 0; at < all.size(); at += default_piece_length) {
                               const std::size_t n = std::min(default_piece_length, all.size() - at);
                               put(std::span<const std::uint8_t>(
                                   reinterpret_cast<const std::uint8_t*>(all.data() + at), n));
                               // Let go only after put has taken the piece.
                               text.let_go(at, n);
                           }
                       }};
}

sealed_bytes::~sealed_bytes() {
    if (map_ != nullptr) {
        ::munmap(map_, mapped_);
    }
}

byte_spill::byte_spill(std::uint64_t memory_limit, std::size_t buffer_size)
    : memory_limit_(memory_limit), buffer_size_(std::max<std::size_t>(buffer_size, 1)) {}

byte_spill::byte_spill(byte_spill&& other) noexcept
    : memory_limit_(other.memory_limit_),
      buffer_size_(other.buffer_size_),
      memory_(std::exchange(other.memory_, nullptr)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      fd_(std::exchange(other.fd_, -1)),
      flushed_(std::exchange(other.flushed_, 0)),
      folder_(std::move(other.folder_)) {}

byte_spill& byte_spill::operator=(byte_spill&& other) noexcept {
    if (this != &other) {
        // This spill's own pages and file are released before it takes over the other's.
        release_memory();
        close_file();
        memory_limit_ = other.memory_limit_;
        buffer_size_ = other.buffer_size_;
        memory_ = std::exchange(other.memory_, nullptr);
        used_ = std::exchange(other.used_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        fd_ = std::exchange(other.fd_, -1);
        flushed_ = std::exchange(other.flushed_, 0);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

byte_spill::~byte_spill() {
    release_memory();
    close_file();
}

void byte_spill::close_file() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Dropping memory also drops any unflushed bytes, so callers on file flush first.
void byte_spill::release_memory() {
    if (memory_ != nullptr) {
        ::munmap(memory_, capacity_);
    }
    memory_ = nullptr;
    used_ = 0;
    capacity_ = 0;
}

void byte_spill::reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Growth is at least double and at least 64 KiB, rounded up to a page: a first request of 100
    // bytes maps 65536, and a later request of 70000 maps 131072.
    capacity = (std::max({capacity, 2 * capacity_, std::size_t{64} << 10}) + page - 1) / page * page;
    void* grown = memory_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                     : ::mremap(memory_, capacity_, capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
        // On failure nothing has changed: the old mapping and capacity stand.
        throw std::bad_alloc();
    }
    memory_ = static_cast<std::byte*>(grown);
    capacity_ = capacity;
}

void byte_spill::append(std::span<const std::byte> bytes) {
    // In memory, the total size decides, and crossing the limit moves everything to the file.
    if (fd_ < 0 && size() + bytes.size() > memory_limit_) {
        move_to_file();
    }
    // On file, the buffer is written out when the new bytes would overflow it.
    if (fd_ >= 0 && used_ + bytes.size() > buffer_size_) {
        flush();
        if (bytes.size() >= buffer_size_) {
            write_out(bytes.data(), bytes.size());  // too large for the buffer: written from where it is
            return;
        }
    }
    if (bytes.empty()) {
        return;
    }
    reserve(used_ + bytes.size());
    std::memcpy(memory_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

void byte_spill::move_to_file() {
    folder_ = temporary_folder();
    fd_ = open_unlinked_file(folder_, "cannot make a temporary file for spilled text");
    // The held bytes go to the file at offset 0 before the pages are unmapped.
    flush();
    release_memory();  // what held everything gives way to a buffer of its own size
}

void byte_spill::flush() {
    write_out(memory_, used_);
    used_ = 0;
}

void byte_spill::write_out(const std::byte* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // Writing at an explicit offset loops over short writes and retries after EINTR.
        const ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(flushed_ + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno, "cannot write spilled text to its temporary file", folder_);
        }
        done += static_cast<std::size_t>(n);
    }
    // flushed_ advances only once every byte is written; a throw leaves it where it was.
    flushed_ += size;
}

void byte_spill::truncate(std::uint64_t size) {
    if (size > this->size()) {
        throw std::out_of_range("a spill of " + std::to_string(this->size()) + " bytes cannot grow to " +
                                std::to_string(size) + " by truncation");
    }
    // A cut inside the buffer only shrinks used_: with 1000 bytes flushed and 200 buffered,
    // truncating to 1100 keeps 100 buffered, while 900 empties the buffer and cuts the file.
    if (size >= flushed_) {
        used_ = static_cast<std::size_t>(size - flushed_);
        return;
    }
    used_ = 0;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        throw_errno(errno, "cannot cut back the temporary file of spilled text", folder_);
    }
    flushed_ = size;
}

std::shared_ptr<const sealed_bytes> byte_spill::seal() {
    std::shared_ptr<const sealed_bytes> sealed;
    if (fd_ >= 0) {
        flush();
        release_memory();
        // An empty file is not mapped, because a zero-length map fails.
        if (flushed_ > 0) {
            // The shared read-only map stays valid after the descriptor is closed.
            void* map = ::mmap(nullptr, flushed_, PROT_READ, MAP_SHARED, fd_, 0);
            if (map == MAP_FAILED) {
                throw_errno(errno, "cannot map the temporary file of spilled text", folder_);
            }
            sealed.reset(new sealed_bytes(map, flushed_, flushed_, true));
        }
        close_file();
        flushed_ = 0;
    } else if (used_ > 0) {
        // The pages past the bytes go back; the rest become read-only and change hands as they are.
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // With 4096-byte pages, 5000 used bytes keep 8192, and a 65536-byte capacity returns the
        // other 57344.
        const std::size_t kept = (used_ + page - 1) / page * page;
        if (kept < capacity_) {
            ::munmap(memory_ + kept, capacity_ - kept);
        }
        ::mprotect(memory_, kept, PROT_READ);
        sealed.reset(new sealed_bytes(std::exchange(memory_, nullptr), kept, used_, false));
        used_ = 0;
        capacity_ = 0;
    }
    release_memory();
    // An empty spill still yields an object, so the sealed result tests true.
    return sealed ? sealed : std::make_shared<const sealed_bytes>();
}

}  // namespace vesmar
