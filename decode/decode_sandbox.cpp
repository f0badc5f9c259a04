#include "decode_sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image_file.h"
#include "picture_checks.h"
#include "qt_picture_codec.h"

extern char** environ;

namespace vesmar {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif
#else
constexpr bool sanitized_build = false;
#endif

// Replies larger than any PNG a find's pixels could make are nonsense.
constexpr std::uint64_t reply_length_limit = std::uint64_t{1} << 30;

using clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the deadline passes.
bool wait_for(int socket, short events, clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{socket, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool send_all(int socket, const void* bytes, std::size_t length, clock::time_point deadline) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (length > 0) {
        if (!wait_for(socket, POLLOUT, deadline)) {
            return false;
        }
        const ssize_t n = ::send(socket, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool receive_all(int socket, void* bytes, std::size_t length, clock::time_point deadline) {
    auto* p = static_cast<std::uint8_t*>(bytes);
    while (length > 0) {
        if (!wait_for(socket, POLLIN, deadline)) {
            return false;
        }
        const ssize_t n = ::recv(socket, p, length, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// An exchange file keeps its pages for the next find, up to this much; one that a large find grew
// further is emptied, so that an idle helper holds little.
constexpr off_t exchange_keep_bytes = off_t{32} << 20;

void shrink_exchange(int exchange) {
    struct stat st {};
    if (::fstat(exchange, &st) == 0 && st.st_size > exchange_keep_bytes) {
        (void)::ftruncate(exchange, 0);
    }
}

bool starts_as_png(bytes_view picture) {
    static constexpr std::uint8_t png_magic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return picture.size() >= sizeof png_magic && std::equal(std::begin(png_magic), std::end(png_magic), picture.begin());
}

struct reply {
    bool answered = false;  // false: the helper died, stalled or spoke nonsense
    std::optional<std::vector<std::uint8_t>> png;
};

reply receive_reply(int socket, int exchange, bytes_view picture, clock::time_point deadline) {
    reply r;
    std::uint64_t length = 0;
    if (!receive_all(socket, &length, sizeof length, deadline)) {
        return r;
    }
    if (length == no_picture_length) {
        r.answered = true;
        return r;
    }
    if (length == same_picture_length) {
        // Only a PNG can be its own PNG.
        if (starts_as_png(picture)) {
            r.answered = true;
            r.png.emplace(picture.begin(), picture.end());
        }
        return r;
    }
    if (length > reply_length_limit) {
        return r;
    }
    std::vector<std::uint8_t> png(length);
    if (!read_whole_range(exchange, 0, png)) {  // a helper that claims more than it wrote comes up short
        return r;
    }
    r.answered = true;
    r.png = std::move(png);
    return r;
}

// A memory file for a helper's exchange, its descriptor above the helper's channel numbers.
int open_exchange_file() {
    const int file = ::memfd_create("vesmar-decode-exchange", MFD_CLOEXEC);
    if (file < 0) {
        throw codec_unavailable("cannot start the picture decoder: " + std::string(std::strerror(errno)));
    }
    const int above = ::fcntl(file, F_DUPFD_CLOEXEC, helper_exchange_fd + 1);
    const int error = errno;
    ::close(file);
    if (above < 0) {
        throw codec_unavailable("cannot start the picture decoder: " + std::string(std::strerror(error)));
    }
    return above;
}

}  // namespace

decode_limits default_decode_limits() {
    decode_limits limits;
    if (sanitized_build) {
        limits.cpu *= 8;
        limits.wall *= 4;
        limits.memory_bytes *= 4;
    }
    return limits;
}

std::filesystem::path decode_helper_path() {
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return self.parent_path() / "vesmar-decode";
}

decode_sandbox::decode_sandbox(std::filesystem::path helper, decode_limits limits, std::vector<std::string> job)
    : helper_(std::move(helper)), limits_(limits), job_(std::move(job)) {}

decode_sandbox::~decode_sandbox() {
    for (const helper_process& h : idle_) {
        end_helper(h);
    }
}

void decode_sandbox::end_helper(helper_process helper) {
    ::kill(helper.pid, SIGKILL);
    ::close(helper.socket);
    ::close(helper.exchange);
    while (::waitpid(helper.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

decode_sandbox::helper_process decode_sandbox::start_helper() const {
    const int exchange = open_exchange_file();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        const int error = errno;
        ::close(exchange);
        throw codec_unavailable("cannot start the picture decoder: " + std::string(std::strerror(error)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], helper_socket_fd);
    posix_spawn_file_actions_adddup2(&actions, exchange, helper_exchange_fd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string path = helper_.string();
    const std::string cpu_ms = std::to_string(limits_.cpu.count());
    const std::string memory_bytes = std::to_string(limits_.memory_bytes);
    std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>(cpu_ms.c_str()),
                            const_cast<char*>(memory_bytes.c_str())};
    for (const std::string& word : job_) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failure = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failure != 0) {
        ::close(ends[0]);
        ::close(exchange);
        throw codec_unavailable("cannot start the picture decoder " + path + ": " + std::strerror(failure));
    }
    return {pid, ends[0], exchange};
}

decode_sandbox::helper_process decode_sandbox::take_idle() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) {
        return {};
    }
    const helper_process h = idle_.back();
    idle_.pop_back();
    return h;
}

void decode_sandbox::give_back(helper_process helper) {
    std::lock_guard lock(mutex_);
    idle_.push_back(helper);
}

std::optional<std::vector<std::uint8_t>> decode_sandbox::to_png(bytes_view picture) {
    // An idle helper may have gone away since its last find; a fresh one gets a second chance.
    for (int attempt = 0; attempt < 2; ++attempt) {
        helper_process h = attempt == 0 ? take_idle() : helper_process{};
        if (h.pid < 0) {
            h = start_helper();
        }
        const clock::time_point deadline = clock::now() + limits_.wall;
        const std::uint64_t length = picture.size();
        if (!write_whole_range(h.exchange, 0, picture) || !send_all(h.socket, &length, sizeof length, deadline)) {
            end_helper(h);
            continue;
        }
        reply r = receive_reply(h.socket, h.exchange, picture, deadline);
        if (!r.answered) {
            end_helper(h);
            return std::nullopt;
        }
        shrink_exchange(h.exchange);
        give_back(h);
        return std::move(r.png);
    }
    return std::nullopt;
}

void decode_sandbox::start_helpers(unsigned count) {
    std::lock_guard lock(mutex_);
    while (idle_.size() < count) {
        idle_.push_back(start_helper());
    }
}

namespace {

decode_sandbox& shared_sandbox() {
    // Never destroyed: helpers see their socket close when the program ends, and exit.
    static decode_sandbox& shared = *new decode_sandbox(decode_helper_path());
    return shared;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> qt_picture_to_png(bytes_view picture) {
    // Most finds are random bytes behind a magic; they never reach a helper.
    if (!outline_picture(picture)) {
        return std::nullopt;
    }
    return shared_sandbox().to_png(picture);
}

void start_picture_decoders() {
    try {
        shared_sandbox().start_helpers(std::max(1u, std::thread::hardware_concurrency()));
    } catch (const codec_unavailable&) {
        // The first picture of a scan meets the same failure and reports it.
    }
}

}  // namespace vesmar
