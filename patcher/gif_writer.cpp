/*
 * Writes a palette picture as a one-frame GIF through giflib, gathering the bytes in a vector by
 * way of a write callback. write_gif builds a power-of-two colour map, opens the encoder on the
 * vector, then writes the screen descriptor, a transparency extension where some colour needs one,
 * the image descriptor and each row of indices, and closes the file to add the trailer. Each
 * giflib status passes through check, which turns a failure into std::runtime_error with giflib's
 * reason.
 */
#include "gif_writer.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include <gif_lib.h>

namespace vesmar {

namespace {

// UserData is the vector given to EGifOpen; returning the whole length tells giflib every byte was
// taken.
int append_to_vector(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

struct map_deleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Palette entries are four bytes, RGBA, so at most one colour, the first with alpha below 0x80,
// becomes transparent.
int transparent_index(const indexed_picture& picture) {
    for (int i = 0; i < picture.colours(); ++i) {
        if (picture.palette[static_cast<std::size_t>(i) * 4 + 3] < 0x80) {
            return i;
        }
    }
    return NO_TRANSPARENT_COLOR;
}

void check(int status, GifFileType* gif, const char* step) {
    if (status != GIF_OK) {
        const char* reason = GifErrorString(gif->Error);
        throw std::runtime_error(std::string("GIF: ") + step + ": " + (reason ? reason : "failed"));
    }
}

}  // namespace

std::vector<std::uint8_t> write_gif(const indexed_picture& picture) {
    // A colour map holds a power of two colours, at least two.
    const int map_size = 1 << GifBitSize(std::max(picture.colours(), 2));
    std::unique_ptr<ColorMapObject, map_deleter> map(GifMakeMapObject(map_size, nullptr));
    if (!map) {
        throw std::runtime_error("GIF: no memory for the colour map");
    }
    for (int i = 0; i < picture.colours(); ++i) {
        const std::uint8_t* c = picture.palette.data() + static_cast<std::size_t>(i) * 4;
        // Only RGB goes into the map; entries past colours() stay as GifMakeMapObject made them.
        map->Colors[i] = {c[0], c[1], c[2]};
    }

    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, append_to_vector, &error);
    if (!gif) {
        throw std::runtime_error("GIF: cannot start the writer");
    }
    // Closes the writer on every way out; a failure after the trailer was written cannot happen.
    auto close = [](GifFileType* g) { int ignored = 0; EGifCloseFile(g, &ignored); };
    std::unique_ptr<GifFileType, decltype(close)> guard(gif, close);

    EGifSetGifVersion(gif, true);
    // The colour resolution is the map's bit count and the background index 0; this map is the
    // global one, and the frame names no local map.
    check(EGifPutScreenDesc(gif, picture.width, picture.height, GifBitSize(map_size), 0, map.get()), gif, "screen");
    const int transparent = transparent_index(picture);
    if (transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = transparent;
        GifByteType extension[4];
        const auto length = EGifGCBToExtension(&gcb, extension);
        check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension), gif, "transparency");
    }
    // One frame covering the whole screen, not interlaced.
    check(EGifPutImageDesc(gif, 0, 0, picture.width, picture.height, false, nullptr), gif, "frame");
    std::vector<GifPixelType> row(static_cast<std::size_t>(picture.width));
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* in = picture.indices.data() + static_cast<std::size_t>(y) * picture.width;
        // Indices lie row after row, width to a row; the copy gives EGifPutLine the non-const row
        // it takes.
        row.assign(in, in + picture.width);
        check(EGifPutLine(gif, row.data(), picture.width), gif, "pixels");
    }
    GifFileType* finished = guard.release();
    // The guard is released first so this close's failure is reported rather than ignored; its
    // code comes back in error, since the writer is freed.
    if (EGifCloseFile(finished, &error) != GIF_OK) {
        throw std::runtime_error(std::string("GIF: ") + (GifErrorString(error) ? GifErrorString(error) : "cannot finish"));
    }
    return out;
}

}  // namespace vesmar
