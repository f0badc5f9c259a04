#include "decode_service.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "image_file.h"

namespace vesmar {

namespace {

// No request is larger than a find can be.
constexpr std::uint64_t request_length_limit = std::uint64_t{1} << 36;

bool read_exactly(int socket, void* bytes, std::size_t length) {
    auto* p = static_cast<std::uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t n = ::recv(socket, p, length, 0);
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

bool write_all(int socket, const void* bytes, std::size_t length) {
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

// The request's bytes at the start of the exchange file, seen in place rather than copied: a find
// the size of the largest slot then exists only in the exchange and in the scanning process.
class mapped_request {
public:
    mapped_request(int exchange, std::uint64_t length) : length_(length) {
        struct stat st {};
        if (length_ == 0 || ::fstat(exchange, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < length_) {
            return;  // bytes past the file's end would be a fault when read, not a short read
        }
        void* p = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, exchange, 0);
        if (p != MAP_FAILED) {
            data_ = static_cast<const std::uint8_t*>(p);
        }
    }
    mapped_request(const mapped_request&) = delete;
    mapped_request& operator=(const mapped_request&) = delete;
    ~mapped_request() {
        if (data_ != nullptr) {
            ::munmap(const_cast<std::uint8_t*>(data_), length_);
        }
    }
    bool mapped() const { return length_ == 0 || data_ != nullptr; }
    bytes_view bytes() const { return {data_, static_cast<std::size_t>(length_)}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::uint64_t length_;
};

// Memory the allocator holds free after a find serves the next one without being faulted in
// again; beyond this much it goes back to the system.
constexpr std::size_t retained_free_limit = std::size_t{32} << 20;

std::size_t free_memory_held() { return mallinfo2().fordblks; }

void return_free_memory_beyond_limit() {
    if (free_memory_held() > retained_free_limit) {
        ::malloc_trim(0);
    }
}

// The process's data segment as the kernel counts it against RLIMIT_DATA (VmData).
std::uint64_t data_segment_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmData:", 0) == 0) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}

void limit_data_segment(rlim_t bytes) {
    const rlimit limit{bytes, RLIM_INFINITY};
    ::setrlimit(RLIMIT_DATA, &limit);
}

// SIGPROF's default action ends the process once the CPU time runs out.
void arm_cpu_timer(std::chrono::milliseconds cpu) {
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(cpu.count() / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(cpu.count() % 1000 * 1000);
    ::setitimer(ITIMER_PROF, &timer, nullptr);
}

// Standard error goes into memory, so that what a library prints there while decoding can be
// seen, and never reaches a terminal.
void capture_standard_error() {
    const int messages = ::memfd_create("decoder-messages", MFD_CLOEXEC);
    if (messages >= 0) {
        ::dup2(messages, 2);
        ::close(messages);
    }
}

bool standard_error_written() { return ::lseek(2, 0, SEEK_END) > 0; }

void clear_standard_error() {
    if (::ftruncate(2, 0) == 0) {
        ::lseek(2, 0, SEEK_SET);
    }
}

// What a transform under the limits came to.
struct limited_result {
    std::optional<std::vector<std::uint8_t>> png;
    bool out_of_memory = false;
};

limited_result run_limited(const picture_transform& transform, bytes_view picture, std::uint64_t memory_bytes,
                           std::chrono::milliseconds cpu) {
    clear_standard_error();
    // Free memory the allocator holds counts in the data segment but is no part of what is in use:
    // the decode may add memory_bytes to what is in use, whatever is held free.
    const std::uint64_t in_use = data_segment_bytes() - std::min<std::uint64_t>(free_memory_held(), data_segment_bytes());
    limit_data_segment(in_use + memory_bytes);
    arm_cpu_timer(std::max(cpu, std::chrono::milliseconds(1)));  // a zero would disarm it
    limited_result result;
    try {
        result.png = transform(picture);
    } catch (const std::bad_alloc&) {
        result.out_of_memory = true;
    } catch (...) {
        result.png.reset();
    }
    arm_cpu_timer(std::chrono::milliseconds(0));
    limit_data_segment(RLIM_INFINITY);
    if (standard_error_written()) {
        result.png.reset();
    }
    return result;
}

// The process's processor time so far, in nanoseconds.
std::uint64_t processor_nanoseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// Says one word to the sandbox, with this process's processor time so far.
bool say(int socket, std::uint64_t word) {
    const std::uint64_t pair[2] = {word, processor_nanoseconds()};
    return write_all(socket, pair, sizeof pair);
}

std::uint64_t number_or(const char* text, std::uint64_t fallback) {
    std::uint64_t value = 0;
    const std::string_view s(text);
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc() && end == s.data() + s.size() && value > 0 ? value : fallback;
}

}  // namespace

decode_limits limits_from_command_line(int argc, char* argv[]) {
    decode_limits limits;
    if (argc > 1) {
        limits.memory_bytes = number_or(argv[1], limits.memory_bytes);
    }
    return limits;
}

int serve_decode_requests(int socket, int exchange, const picture_transform& transform, const decode_limits& limits) {
    const rlimit no_core_files{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core_files);
    // Memory handed out is filled with a known byte, never with what an earlier find left there.
    ::mallopt(M_PERTURB, 0x5A);
    // Threads a decoder starts (dav1d's for an AVIF) allocate from the one heap, not arenas of their
    // own: memory one of them freed then serves the next allocation of any thread, where in another
    // arena it still counted against the data limit, so that a 12 MP AVIF with alpha ran over its
    // memory about one time in seven, and the same find decoded or not by the threads' timing.
    ::mallopt(M_ARENA_MAX, 1);
    capture_standard_error();
    if (!say(socket, helper_ready)) {
        return 1;
    }
    for (;;) {
        std::uint64_t request[2] = {};  // the picture's length, its processor time in milliseconds
        if (!read_exactly(socket, request, sizeof request)) {
            return 0;
        }
        const std::uint64_t length = request[0];
        if (length > request_length_limit) {
            return 1;
        }
        const auto cpu = std::chrono::milliseconds(std::min<std::uint64_t>(request[1], std::uint64_t{1} << 40));
        limited_result result;
        bool same_as_picture = false;
        {
            const mapped_request picture(exchange, length);
            if (!picture.mapped()) {
                return 1;
            }
            result = run_limited(transform, picture.bytes(), limits.memory_bytes, cpu);
            same_as_picture = result.png && std::equal(result.png->begin(), result.png->end(), picture.bytes().begin(),
                                                       picture.bytes().end());
        }
        std::uint64_t reply_length = result.out_of_memory ? over_memory_length : no_picture_length;
        if (same_as_picture) {
            reply_length = same_picture_length;
        } else if (result.png) {
            if (!write_whole_range(exchange, 0, *result.png)) {
                return 1;
            }
            reply_length = result.png->size();
        }
        result.png.reset();
        if (!say(socket, reply_length)) {
            return 1;
        }
        return_free_memory_beyond_limit();
    }
}

}  // namespace vesmar
