#include "safe_write.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesmar {

namespace {

[[noreturn]] void throw_errno(int error, const std::filesystem::path& path) {
    throw write_error(error, std::generic_category(), path.string());
}

// The files being written under a temporary name, and whether the program still lets one start.
class temporary_writes {
public:
    void enter(const std::filesystem::path& shown) {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            throw_errno(ECANCELED, shown);
        }
        ++writing_;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        if (--writing_ == 0) {
            idle_.notify_all();
        }
    }
    bool stopped() const { return stopped_flag_.load(std::memory_order_relaxed); }
    void stop() {
        std::unique_lock lock(mutex_);
        stopped_ = true;
        stopped_flag_ = true;
        idle_.wait(lock, [this] { return writing_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    unsigned writing_ = 0;
    bool stopped_ = false;
    std::atomic<bool> stopped_flag_{false};  // read between pieces without the lock
};

temporary_writes& temporaries() {
    // Never destroyed: a worker may still be writing while the program ends.
    static temporary_writes& writes = *new temporary_writes;
    return writes;
}


// A temporary file's bytes, a piece at a time, so that a write stops soon once the program ends.
void write_all_unless_stopped(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    for (std::size_t done = 0; done < bytes.size();) {
        if (temporaries().stopped()) {
            throw_errno(ECANCELED, path);
        }
        const std::size_t n = std::min(bytes.size() - done, default_piece_length);
        write_all(fd, bytes.subspan(done, n), path);
        done += n;
    }
}

enum class written_file { temporary, target };

// Writes every piece of a stream; one that hands over other than its announced size is a fault
// of its maker, and fails the write rather than leave a file of the wrong length.
void write_stream(int fd, const byte_stream& bytes, const std::filesystem::path& path, written_file file) {
    std::uint64_t written = 0;
    bytes.produce([&](std::span<const std::uint8_t> piece) {
        if (piece.size() > bytes.size - written) {
            throw std::length_error("more bytes than announced for " + path.string());
        }
        // The target itself, rewritten in place, is never left half done.
        file == written_file::temporary ? write_all_unless_stopped(fd, piece, path) : write_all(fd, piece, path);
        written += piece.size();
    });
    if (written != bytes.size) {
        throw std::length_error("fewer bytes than announced for " + path.string());
    }
}

// Short whatever the target's name: a legal name of 255 bytes still has a temporary sibling.
std::string temporary_name() {
    static std::atomic<std::uint64_t> counter{0};
    return ".vesmar-" + std::to_string(::getpid()) + '-' + std::to_string(counter.fetch_add(1)) + ".part";
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    return path.parent_path() / temporary_name();
}

// The failures that leave a target which the user may write still writable in place: the folder
// refuses a new entry or a rename. A full disk is not among them: there the save fails and the
// target stays whole.
bool in_place_may_succeed(const std::system_error& failure) {
    const int e = failure.code().value();
    return e == EACCES || e == EPERM;
}

// Rewrites an existing file itself, keeping its inode, owner and mode: the way left when the
// folder lets no temporary file be made or renamed beside it. Room is reserved first, so a full disk fails before a byte
// changes; a crash or an I/O error midway can still leave it part old, part new.
void write_in_place(const std::filesystem::path& path, const byte_stream& bytes) {
    // Not blocking in open: a pipe nobody reads fails at once instead of hanging the save.
    file_descriptor fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        throw_errno(errno, path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw_errno(errno, path);
    }
    const bool regular = S_ISREG(st.st_mode);
    if (regular && bytes.size != 0) {
        const int e = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(bytes.size));
        if (e == ENOSPC || e == EDQUOT || e == EFBIG) {
            throw_errno(e, path);
        }
    }
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        throw_errno(errno, path);
    }
    write_stream(fd.get(), bytes, path, written_file::target);
    if (regular && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size)) != 0) {
        throw_errno(errno, path);
    }
    if (regular && ::fsync(fd.get()) != 0) {
        throw_errno(errno, path);
    }
    if (const int error = fd.close(); error != 0) {
        throw_errno(error, path);
    }
}

// Gives the new file the old one's owner and group where the system lets us (root may; anyone may
// keep their own), and its mode. setuid and setgid run a program as its owner or group: on a file
// that now belongs to someone else they would hand that someone's rights to the old file's users.
void take_over_owner_and_mode(int fd, const struct stat& old, const std::filesystem::path& path) {
    const bool given = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    struct stat now {};
    if (!given && ::fstat(fd, &now) != 0) {
        throw_errno(errno, path);
    }
    mode_t mode = old.st_mode & 07777;
    if (!given && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    if (::fchmod(fd, mode) != 0) {
        throw_errno(errno, path);
    }
}

void write_through_temporary(const std::filesystem::path& path, const byte_stream& bytes, durability how,
                             const struct stat* replaced) {
    const temporary_write counted(path);
    const std::filesystem::path temporary = temporary_sibling(path);
    file_descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        throw_errno(errno, path);
    }
    try {
        write_stream(fd.get(), bytes, path, written_file::temporary);
        if (replaced != nullptr) {
            take_over_owner_and_mode(fd.get(), *replaced, path);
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

}  // namespace

temporary_write::temporary_write(const std::filesystem::path& shown) { temporaries().enter(shown); }

temporary_write::~temporary_write() { temporaries().leave(); }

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

void write_file_in_folder(int folder_fd, const std::string& name, const byte_stream& bytes,
                          const std::filesystem::path& shown) {
    const temporary_write counted(shown);
    const std::string temporary = temporary_name();
    file_descriptor fd(
        ::openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        throw_errno(errno, shown);
    }
    try {
        write_stream(fd.get(), bytes, shown, written_file::temporary);
        if (const int error = fd.close(); error != 0) {
            throw_errno(error, shown);
        }
        if (::renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) != 0) {
            throw_errno(errno, shown);
        }
    } catch (...) {
        ::unlinkat(folder_fd, temporary.c_str(), 0);
        throw;
    }
}

void write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, durability how) {
    write_file_atomically(path, byte_stream{bytes.size(), [bytes](const piece_sink& put) { put(bytes); }}, how);
}

void write_file_atomically(const std::filesystem::path& requested, const byte_stream& bytes, durability how) {
    if (how == durability::quick) {
        write_through_temporary(requested, bytes, how, nullptr);
        return;
    }
    struct stat existing {};
    if (::stat(requested.c_str(), &existing) != 0) {
        write_through_temporary(requested, bytes, how, nullptr);
        return;
    }
    const std::filesystem::path path =
        std::filesystem::is_symlink(requested) ? std::filesystem::canonical(requested) : requested;
    if (!S_ISREG(existing.st_mode)) {
        write_in_place(path, bytes);  // a rename would put a plain file in a device's or pipe's place
        return;
    }
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        throw_errno(errno, path);
    }
    try {
        write_through_temporary(path, bytes, how, &existing);
    } catch (const std::system_error& failure) {
        if (!in_place_may_succeed(failure)) {
            throw;
        }
        write_in_place(path, bytes);
    }
}

void stop_writing_files() { temporaries().stop(); }

}  // namespace vesmar
