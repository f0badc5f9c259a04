#include "decode_sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
using seconds = std::chrono::duration<double>;

// A helper's processor time so far, as the kernel counts it; nothing once it is gone.
std::optional<seconds> processor_time_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    char text[1024];
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return std::nullopt;
    }
    const ssize_t n = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (n <= 0) {
        return std::nullopt;
    }
    text[n] = '\0';
    // The name in parentheses may hold anything; the fields after it are numbers: state, then
    // utime and stime as the 12th and 13th.
    const char* after_name = std::strrchr(text, ')');
    unsigned long long user = 0, system = 0;
    if (after_name == nullptr ||
        std::sscanf(after_name + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2) {
        return std::nullopt;
    }
    return seconds(static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// Judges a helper that has not answered yet by the processor time it uses, never by the clock
// alone: one that waits for a processor on a busy machine is working, not lost. It is given up
// when it uses no processor time at all for the stall limit, or runs on past its own budget by a
// quarter (its own timer ends it at the budget; this is for one whose timer did not).
class helper_watch {
public:
    enum class verdict { working, stalled, over_budget };

    helper_watch(pid_t pid, seconds cpu_allowed, std::chrono::milliseconds stall)
        : pid_(pid), cpu_allowed_(cpu_allowed * 1.25 + seconds(0.25)), stall_(stall),
          interval_(std::clamp<std::chrono::milliseconds>(stall / 4, std::chrono::milliseconds(10),
                                                          std::chrono::milliseconds(250))) {}

    // How long to wait before the next look.
    std::chrono::milliseconds interval() const { return interval_; }

    verdict look() {
        const std::optional<seconds> cpu = processor_time_of(pid_);
        const clock::time_point now = clock::now();
        if (!cpu) {
            return verdict::working;  // gone: its socket says so next
        }
        if (!first_cpu_) {
            first_cpu_ = *cpu;
        }
        if (*cpu > last_cpu_) {
            last_cpu_ = *cpu;
            last_progress_ = now;
        }
        if (*cpu - *first_cpu_ > cpu_allowed_) {
            return verdict::over_budget;
        }
        return now - last_progress_ >= stall_ ? verdict::stalled : verdict::working;
    }

private:
    pid_t pid_;
    seconds cpu_allowed_;
    std::chrono::milliseconds stall_;
    std::chrono::milliseconds interval_;
    std::optional<seconds> first_cpu_;
    seconds last_cpu_{-1};
    clock::time_point last_progress_ = clock::now();
};

bool send_all(int socket, const void* bytes, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t n = ::send(socket, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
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

// What a helper said: a word (helper_ready, a length or a reply without bytes) and its processor
// time so far.
struct helper_word {
    std::uint64_t word = 0;
    seconds cpu{};
};

// Why a helper said nothing: it closed its socket (it ended), or the watch gave it up.
enum class silence { ended, stalled, over_budget };

std::variant<helper_word, silence> receive_word(int socket, helper_watch& watch) {
    std::uint64_t pair[2];
    auto* p = reinterpret_cast<std::uint8_t*>(pair);
    std::size_t left = sizeof pair;
    while (left > 0) {
        pollfd ready{socket, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(watch.interval().count()));
        if (n == 0) {
            const helper_watch::verdict v = watch.look();
            if (v != helper_watch::verdict::working) {
                return v == helper_watch::verdict::stalled ? silence::stalled : silence::over_budget;
            }
            continue;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return silence::ended;
        }
        const ssize_t got = ::recv(socket, p, left, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return silence::ended;
        }
        p += got;
        left -= static_cast<std::size_t>(got);
    }
    return helper_word{pair[0], seconds(static_cast<double>(pair[1]) / 1e9)};
}

// How a helper process ended, and the processor time it had used in all.
struct helper_end {
    int status = 0;
    seconds cpu{};

    bool killed_by(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
    std::string said() const {
        if (WIFSIGNALED(status)) {
            return "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
        }
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
};

helper_end reap(pid_t pid) {
    helper_end end;
    rusage usage{};
    while (::wait4(pid, &end.status, 0, &usage) < 0 && errno == EINTR) {
    }
    end.cpu = seconds(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
    return end;
}

// Waits a little for a helper whose socket closed to end by itself, so that how it ended can be
// told; one that lingers is ended.
helper_end reap_after_silence(pid_t pid, std::chrono::milliseconds patience) {
    const clock::time_point deadline = clock::now() + patience;
    siginfo_t info{};
    while (clock::now() < deadline) {
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return reap(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    return reap(pid);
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

// The outcome a helper's reply stands for; nothing when the reply is nonsense.
std::optional<picture_outcome> outcome_of_reply(std::uint64_t length, int exchange, std::span<const bytes_view> request,
                                                const decode_sandbox::reply_check& well_formed) {
    if (length == no_picture_length) {
        return picture_outcome::raw(raw_reason::damaged);
    }
    if (length == over_memory_length) {
        return picture_outcome::raw(raw_reason::over_budget);
    }
    if (length == same_picture_length) {
        if (request.size() != 1 || !starts_as_png(request.front())) {  // only a PNG can be its own PNG
            return std::nullopt;
        }
        picture_outcome kept;
        kept.own_png = true;
        return kept;
    }
    if (length > reply_length_limit) {
        return std::nullopt;
    }
    try {
        std::vector<std::uint8_t> reply(length);
        if (!read_whole_range(exchange, 0, reply)) {  // a helper that claims more than it wrote comes up short
            return std::nullopt;
        }
        if (well_formed && !well_formed(reply)) {
            return std::nullopt;
        }
        return picture_outcome(std::move(reply));
    } catch (const std::bad_alloc&) {
        return picture_outcome::raw(raw_reason::over_budget);
    }
}

// Lays a request's pieces end to end at the start of the exchange; false when the file takes
// fewer of them.
bool write_request(int exchange, std::span<const bytes_view> request) {
    std::uint64_t at = 0;
    for (const bytes_view piece : request) {
        if (!write_whole_range(exchange, at, piece)) {
            return false;
        }
        at += piece.size();
    }
    return true;
}

std::uint64_t request_length(std::span<const bytes_view> request) {
    std::uint64_t length = 0;
    for (const bytes_view piece : request) {
        length += piece.size();
    }
    return length;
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

unsigned processors_for_this_process() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

decode_limits default_decode_limits() {
    decode_limits limits;
    if (sanitized_build) {
        limits.cpu *= 8;
        limits.cpu_per_megapixel *= 8;
        limits.stall *= 4;
        limits.memory_bytes *= 4;
    }
    return limits;
}

std::chrono::milliseconds cpu_budget(const decode_limits& limits, std::uint64_t pixels) {
    // No picture the header checks let through has more pixels than a find's memory admits at four
    // bytes each; a claim of more buys no more time.
    const std::uint64_t counted = std::min(pixels, decoded_picture_limit_bytes / 4);
    const auto per_pixel = std::chrono::duration<double, std::milli>(limits.cpu_per_megapixel) / 1e6;
    return limits.cpu + std::chrono::ceil<std::chrono::milliseconds>(per_pixel * static_cast<double>(counted));
}

std::filesystem::path decode_helper_path() {
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return self.parent_path() / "vesmar-decode";
}

decode_sandbox::decode_sandbox(std::filesystem::path helper, decode_limits limits, std::vector<std::string> job)
    : helper_(std::move(helper)), limits_(limits), job_(std::move(job)), most_helpers_(processors_for_this_process()) {}

decode_sandbox::~decode_sandbox() {
    for (const helper_process& h : idle_) {
        end_helper(h);
    }
}

void decode_sandbox::end_helper(const helper_process& helper) {
    ::kill(helper.pid, SIGKILL);
    ::close(helper.socket);
    ::close(helper.exchange);
    reap(helper.pid);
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
    const std::string memory_bytes = std::to_string(limits_.memory_bytes);
    std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>(memory_bytes.c_str())};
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

// How one try of a find in one helper went.
struct decode_sandbox::attempt {
    picture_outcome outcome;
    bool helper_kept = false;  // the helper answered and serves the next find
    bool try_again = false;    // it was killed from outside, or gone before it took the picture
};

decode_sandbox::attempt decode_sandbox::decode_in(helper_process& helper, std::span<const bytes_view> request,
                                                  std::chrono::milliseconds cpu, const reply_check& well_formed,
                                                  bool may_try_again) const {
    helper_watch watch(helper.pid, cpu, limits_.stall);
    // Every way a helper can fail ends it, reaped, and says why the picture stays raw.
    const auto lost = [&](silence why, bool before_request) {
        ::close(helper.socket);
        ::close(helper.exchange);
        if (why != silence::ended) {
            ::kill(helper.pid, SIGKILL);
        }
        const helper_end end = reap_after_silence(helper.pid, std::min<std::chrono::milliseconds>(limits_.stall, std::chrono::seconds(1)));
        attempt a;
        a.outcome.cpu = std::max(seconds(0), end.cpu - helper.cpu);
        const bool over_budget = why == silence::over_budget || end.killed_by(SIGPROF);
        a.outcome.why_raw = over_budget ? raw_reason::over_budget : raw_reason::helper_lost;
        a.try_again = may_try_again && (before_request || (why == silence::ended && end.killed_by(SIGKILL)));
        if (!helper.ready && !a.try_again) {
            throw codec_unavailable("the picture decoder " + helper_.string() + " " + end.said() +
                                    " before it was ready to decode");
        }
        return a;
    };
    if (!helper.ready) {
        const auto hello = receive_word(helper.socket, watch);
        const auto* word = std::get_if<helper_word>(&hello);
        if (word == nullptr || word->word != helper_ready) {
            return lost(word == nullptr ? std::get<silence>(hello) : silence::stalled, false);
        }
        helper.ready = true;
        helper.cpu = word->cpu;
    }
    const std::uint64_t words[2] = {request_length(request), static_cast<std::uint64_t>(std::max<std::int64_t>(cpu.count(), 1))};
    if (!write_request(helper.exchange, request) || !send_all(helper.socket, words, sizeof words)) {
        return lost(silence::ended, true);
    }
    const auto reply = receive_word(helper.socket, watch);
    const auto* word = std::get_if<helper_word>(&reply);
    if (word == nullptr) {
        return lost(std::get<silence>(reply), false);
    }
    std::optional<picture_outcome> outcome = outcome_of_reply(word->word, helper.exchange, request, well_formed);
    if (!outcome) {
        return lost(silence::stalled, false);  // nonsense: it is not to be trusted with another find
    }
    outcome->cpu = std::max(seconds(0), word->cpu - helper.cpu);
    helper.cpu = word->cpu;
    shrink_exchange(helper.exchange);
    return {std::move(*outcome), true, false};
}

decode_sandbox::helper_process decode_sandbox::take_turn() {
    std::unique_lock lock(mutex_);
    turn_free_.wait(lock, [&] { return !idle_.empty() || idle_.size() + busy_ < most_helpers_; });
    ++busy_;
    if (idle_.empty()) {
        return {};
    }
    const helper_process h = idle_.back();
    idle_.pop_back();
    return h;
}

void decode_sandbox::end_turn(std::optional<helper_process> kept) {
    {
        std::lock_guard lock(mutex_);
        --busy_;
        if (kept) {
            idle_.push_back(*kept);
        }
    }
    turn_free_.notify_one();
}

picture_outcome decode_sandbox::to_png(bytes_view picture, std::uint64_t declared_pixels) {
    return ask(std::span(&picture, 1), cpu_budget(limits_, declared_pixels), nullptr);
}

picture_outcome decode_sandbox::answer(std::span<const bytes_view> request, const reply_check& well_formed) {
    return ask(request, cpu_budget(limits_, 0), well_formed);
}

picture_outcome decode_sandbox::ask(std::span<const bytes_view> request, std::chrono::milliseconds cpu,
                                    const reply_check& well_formed) {
    struct turn {
        decode_sandbox& sandbox;
        helper_process helper;
        bool alive = true;
        ~turn() { sandbox.end_turn(alive && helper.pid >= 0 ? std::optional(helper) : std::nullopt); }
    } t{*this, take_turn()};
    for (int tries = 1;; ++tries) {
        if (t.helper.pid < 0) {
            t.helper = start_helper();
        }
        attempt a;
        try {
            a = decode_in(t.helper, request, cpu, well_formed, tries == 1);
        } catch (const codec_unavailable&) {
            t.alive = false;  // decode_in ended it
            throw;
        } catch (...) {
            end_helper(t.helper);
            t.alive = false;
            throw;
        }
        if (a.helper_kept) {
            return std::move(a.outcome);
        }
        t.helper = {};
        if (!a.try_again) {
            return std::move(a.outcome);
        }
    }
}

void decode_sandbox::start_helpers(unsigned count) {
    std::lock_guard lock(mutex_);
    while (idle_.size() < count && idle_.size() + busy_ < most_helpers_) {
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

picture_outcome qt_picture_to_png(bytes_view picture) {
    // Most finds are random bytes behind a magic; they never reach a helper.
    const picture_verdict verdict = check_picture(picture);
    if (!verdict.outline) {
        return picture_outcome::raw(verdict.refusal);
    }
    const picture_outline& outline = *verdict.outline;
    return shared_sandbox().to_png(picture, outline.width * outline.height * static_cast<std::uint64_t>(outline.frames));
}

void start_picture_decoders() {
    try {
        shared_sandbox().start_helpers(shared_sandbox().most_helpers());
    } catch (const codec_unavailable&) {
        // The first picture of a scan meets the same failure and reports it.
    }
}

}  // namespace vesmar
