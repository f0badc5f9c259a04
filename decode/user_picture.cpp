#include "user_picture.h"

#include "decode_sandbox.h"
#include "picture_checks.h"
#include "picture_pixels.h"

namespace vesmar {

namespace {

decode_sandbox& drawer() {
    // Never destroyed: helpers see their socket close when the program ends, and exit.
    static decode_sandbox& drawer = *new decode_sandbox(decode_helper_path(), default_decode_limits(), drawing_job());
    return drawer;
}

}  // namespace

drawn_picture draw_user_picture(bytes_view picture, drawing_box box) {
    const picture_verdict verdict = check_picture(picture);
    if (!verdict.outline && verdict.refusal != raw_reason::not_a_picture) {
        return {QImage(), verdict.refusal};
    }
    const std::uint64_t declared_pixels =
        verdict.outline ? verdict.outline->width * verdict.outline->height * static_cast<std::uint64_t>(verdict.outline->frames)
                        : 0;
    const picture_outcome outcome = drawer().to_png(drawing_request(picture, box), declared_pixels);
    QImage image = outcome.png ? pixels_to_image(*outcome.png) : QImage();
    // A helper a hostile picture led astray may answer with any size; only the box's is taken.
    if (image.width() > box.width || image.height() > box.height) {
        image = QImage();
    }
    if (!image.isNull()) {
        return {image, raw_reason::unknown};
    }
    if (!verdict.outline && outcome.why_raw != raw_reason::over_budget && outcome.why_raw != raw_reason::helper_lost) {
        return {QImage(), raw_reason::not_a_picture};
    }
    return {QImage(), outcome.why_raw == raw_reason::unknown ? raw_reason::damaged : outcome.why_raw};
}

void start_picture_drawer() {
    try {
        drawer().start_helpers(1);
    } catch (const codec_unavailable&) {
        // The fit meets the same failure and reports it.
    }
}

}  // namespace vesmar
