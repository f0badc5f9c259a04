/*
 * Reduces an RGBA picture to a palette picture with libimagequant: an attribute object carries the
 * colour limit and speed, an image object wraps the pixels, quantising yields a result, and that
 * result gives both the dithered index map and the palette. Each library object is held by a
 * liq_ptr, so any throw frees what was made before it.
 */
#include "quantize.h"

#include <memory>
#include <stdexcept>

#include <libimagequant.h>

namespace vesmar {

namespace {

// One overload per libimagequant type, so liq_ptr<T> picks the matching destroy call.
struct liq_deleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

template <typename T>
using liq_ptr = std::unique_ptr<T, liq_deleter>;

}  // namespace

indexed_picture quantize(const rgba_picture& picture, int max_colours) {
    liq_ptr<liq_attr> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), max_colours) != LIQ_OK) {
        throw std::runtime_error("libimagequant: cannot set " + std::to_string(max_colours) + " colours");
    }
    // The default speed takes over a second for a 640x480 picture, and the fit quantises up to
    // eight times; speed 8 is about four times quicker for a palette a little less exact.
    liq_set_speed(attr.get(), 8);
    liq_ptr<liq_image> image(liq_image_create_rgba(attr.get(), picture.pixels.data(), picture.width, picture.height, 0));
    if (!image) {
        throw std::runtime_error("libimagequant: cannot take the picture");
    }
    // The result is wrapped only once quantising succeeds; on failure there is nothing to destroy.
    liq_result* raw_result = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &raw_result) != LIQ_OK) {
        throw std::runtime_error("libimagequant: quantisation failed");
    }
    liq_ptr<liq_result> result(raw_result);
    liq_set_dithering_level(result.get(), 1.0f);

    indexed_picture out;
    out.width = picture.width;
    out.height = picture.height;
    // One index byte per pixel; the product is taken in size_t so that a large picture does not
    // overflow int.
    out.indices.resize(static_cast<std::size_t>(picture.width) * picture.height);
    if (liq_write_remapped_image(result.get(), image.get(), out.indices.data(), out.indices.size()) != LIQ_OK) {
        throw std::runtime_error("libimagequant: remapping failed");
    }
    const liq_palette* palette = liq_get_palette(result.get());
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color c = palette->entries[i];
        out.palette.insert(out.palette.end(), {c.r, c.g, c.b, c.a});
    }
    return out;
}

}  // namespace vesmar
