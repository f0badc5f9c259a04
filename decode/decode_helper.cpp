// vesmar-decode: the process pictures are decoded in, finds and the user's pictures to fit, and
// compressed streams are opened in, started by decode_sandbox.
#include <QCoreApplication>

#include "decode_service.h"
#include "picture_pixels.h"
#include "qt_picture_codec.h"
#include "stream_job.h"

int main(int argc, char* argv[]) {
    const vesmar::decode_limits limits = vesmar::limits_from_command_line(argc, argv);
    const std::optional<QSize> pixels_box = vesmar::pixels_job_box(argc, argv);
    QCoreApplication app(argc, argv);  // lets Qt find its image format plugins
    vesmar::picture_transform transform = vesmar::qt_picture_to_png_here;
    if (pixels_box) {
        transform = [box = *pixels_box](vesmar::bytes_view picture) { return vesmar::picture_to_pixels_here(picture, box); };
    } else if (vesmar::is_drawing_job(argc, argv)) {
        transform = vesmar::draw_user_picture_here;
    } else if (vesmar::is_stream_job(argc, argv)) {
        transform = vesmar::open_stream_request_here;
    }
    return vesmar::serve_decode_requests(vesmar::helper_socket_fd, vesmar::helper_exchange_fd, transform, limits);
}
