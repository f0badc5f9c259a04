// A decoder helper with an injected codec that misbehaves on cue, for the sandbox's tests; asked to
// open streams (stream_job.h), it misbehaves on the same cues. A picture or stream holding one of
// these words makes it:
//   crash    crash
//   spin     use the processor without end
//   stall    sleep without end
//   hog      allocate without end
//   killed   be killed as an out-of-memory killer kills
//   burn     use the processor for 300 ms, then decode
//   crawl    use the processor in short bursts between sleeps for 2 s, then decode
//   killed-once PATH;  be killed unless the file PATH is there, which it leaves behind
// Any other picture or stream, and one that is still there after its cue, is decoded or opened as
// vesmar-decode would.
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>

#include "decode_service.h"
#include "qt_picture_codec.h"
#include "stream_job.h"

namespace {

std::string_view text_of(vesmar::bytes_view picture) {
    return {reinterpret_cast<const char*>(picture.data()), picture.size()};
}

bool holds(vesmar::bytes_view picture, std::string_view cue) { return text_of(picture).find(cue) != std::string_view::npos; }

double processor_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void use_processor_for(double seconds) {
    const double until = processor_seconds() + seconds;
    volatile unsigned long turns = 0;
    while (processor_seconds() < until) {
        turns = turns + 1;
    }
}

void be_killed() { ::kill(::getpid(), SIGKILL); }

// The path after "killed-once ", up to the ';' that ends it.
std::string once_marker(vesmar::bytes_view picture) {
    const std::string_view text = text_of(picture);
    const std::size_t start = text.find("killed-once ") + 12;
    return std::string(text.substr(start, text.find(';', start) - start));
}

void misbehave_on_cue(vesmar::bytes_view picture) {
    if (holds(picture, "crash")) {
        std::raise(SIGSEGV);
    }
    if (holds(picture, "spin")) {
        for (;;) {
            use_processor_for(1);
        }
    }
    if (holds(picture, "stall")) {
        for (;;) {
            ::pause();
        }
    }
    if (holds(picture, "hog")) {
        std::vector<std::vector<char>> hoard;
        for (;;) {
            hoard.emplace_back(1 << 20, 'x');
        }
    }
    if (holds(picture, "killed-once ")) {
        const std::string marker = once_marker(picture);
        if (::access(marker.c_str(), F_OK) != 0) {
            std::ofstream{marker};
            be_killed();
        }
    } else if (holds(picture, "killed")) {
        be_killed();
    }
    if (holds(picture, "burn")) {
        use_processor_for(0.3);
    }
    if (holds(picture, "crawl")) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            use_processor_for(0.005);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

std::optional<std::vector<std::uint8_t>> misbehaving_codec(vesmar::bytes_view picture) {
    misbehave_on_cue(picture);
    return vesmar::qt_picture_to_png_here(picture);
}

std::optional<std::vector<std::uint8_t>> misbehaving_stream_opener(vesmar::bytes_view request) {
    misbehave_on_cue(request);
    return vesmar::open_stream_request_here(request);
}

}  // namespace

int main(int argc, char* argv[]) {
    const vesmar::decode_limits limits = vesmar::limits_from_command_line(argc, argv);
    QCoreApplication app(argc, argv);
    const vesmar::picture_transform transform =
        vesmar::is_stream_job(argc, argv) ? vesmar::picture_transform(misbehaving_stream_opener) : misbehaving_codec;
    return vesmar::serve_decode_requests(vesmar::helper_socket_fd, vesmar::helper_exchange_fd, transform, limits);
}
