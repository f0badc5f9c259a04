// The picture codec over arbitrary bytes behind each picture magic: it gives a PNG that decodes,
// or nothing; never a crash, a hang or a read past the bytes it was given.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QImage>

#include "qt_picture_codec.h"
#include "signatures.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);  // lets Qt find its image format plugins
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the picture row whose magic (and form) the rest is dressed in; the codec
    // itself only sees bytes. A row without a magic (TGA) takes the rest as it is.
    static const std::vector<const vesmar::signature*> pictures = [] {
        std::vector<const vesmar::signature*> rows;
        for (const vesmar::signature& sig : vesmar::signatures) {
            if (sig.kind == vesmar::media_kind::picture) {
                rows.push_back(&sig);
            }
        }
        return rows;
    }();
    const vesmar::signature& sig = *pictures[data[0] % pictures.size()];
    // A magic that lies some bytes into its find (an ISO media file's "ftyp") has the input's first
    // bytes before it.
    const std::size_t before = std::min<std::size_t>(sig.magic_at, size - 1);
    std::vector<std::uint8_t> picture(data + 1, data + 1 + before);
    picture.resize(sig.magic_at);
    picture.insert(picture.end(), sig.magic.begin(), sig.magic.end());
    picture.insert(picture.end(), data + 1 + before, data + size);
    if (!sig.form.empty()) {
        picture.resize(std::max(picture.size(), sig.form_at + sig.form.size()));
        std::copy(sig.form.begin(), sig.form.end(), picture.begin() + sig.form_at);
    }
    // An exact-size heap copy, so that AddressSanitizer sees any read past the picture's end.
    auto* exact = static_cast<std::uint8_t*>(std::malloc(picture.size()));
    std::memcpy(exact, picture.data(), picture.size());
    std::optional<std::vector<std::uint8_t>> png;
    try {
        png = vesmar::qt_picture_to_png_here({exact, picture.size()});
    } catch (const std::bad_alloc&) {
        // A decoder that runs out of memory fails as the codec promises; the memory limit judges it.
    }
    std::free(exact);
    if (png) {
        QImage back;
        if (!back.loadFromData(png->data(), static_cast<int>(png->size()), "PNG")) {
            std::abort();
        }
    }
    return 0;
}
