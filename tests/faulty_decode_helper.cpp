// A decoder helper with an injected codec that misbehaves on cue, for the sandbox's tests: a
// picture holding "crash", "spin", "stall" or "hog" makes it crash, spin, sleep or allocate
// without end; any other picture is decoded as vesmar-decode would.
#include <csignal>
#include <cstring>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>

#include "decode_service.h"
#include "qt_picture_codec.h"

namespace {

bool holds(vesmar::bytes_view picture, std::string_view cue) {
    const std::string_view bytes(reinterpret_cast<const char*>(picture.data()), picture.size());
    return bytes.find(cue) != std::string_view::npos;
}

std::optional<std::vector<std::uint8_t>> misbehaving_codec(vesmar::bytes_view picture) {
    if (holds(picture, "crash")) {
        std::raise(SIGSEGV);
    }
    if (holds(picture, "spin")) {
        volatile unsigned long turns = 0;
        for (;;) {
            turns = turns + 1;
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
    return vesmar::qt_picture_to_png_here(picture);
}

}  // namespace

int main(int argc, char* argv[]) {
    const vesmar::decode_limits limits = vesmar::limits_from_command_line(argc, argv);
    QCoreApplication app(argc, argv);
    return vesmar::serve_decode_requests(vesmar::helper_socket_fd, vesmar::helper_exchange_fd, misbehaving_codec, limits);
}
