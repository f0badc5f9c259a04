// vesmar-decode: the process pictures are decoded in, finds and the user's pictures to fit, started
// by decode_sandbox.
#include <QCoreApplication>

#include "decode_service.h"
#include "qt_picture_codec.h"

int main(int argc, char* argv[]) {
    const vesmar::decode_limits limits = vesmar::limits_from_command_line(argc, argv);
    QCoreApplication app(argc, argv);  // lets Qt find its image format plugins
    return vesmar::serve_decode_requests(vesmar::helper_socket_fd, vesmar::helper_exchange_fd, vesmar::answer_decode_request, limits);
}
