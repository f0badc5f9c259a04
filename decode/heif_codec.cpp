#include "heif_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "picture_checks.h"

namespace vesmar {

namespace {

// libheif is set up once per process, its codecs registered, and stays so until the process ends.
void use_libheif() { [[maybe_unused]] static const bool set_up = (heif_init(nullptr), true); }

struct context_free {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct handle_release {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct image_release {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct encoder_release {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct decoding_options_free {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct encoding_options_free {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};
struct nclx_free {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
using context_ptr = std::unique_ptr<heif_context, context_free>;
using handle_ptr = std::unique_ptr<heif_image_handle, handle_release>;
using image_ptr = std::unique_ptr<heif_image, image_release>;
using encoder_ptr = std::unique_ptr<heif_encoder, encoder_release>;

// Whether libheif did what was asked; a failure for want of memory is thrown as such, though not
// a refusal of what its own limits forbid, which libheif counts among them.
bool succeeded(const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error && error.subcode != heif_suberror_Security_limit_exceeded) {
        throw std::bad_alloc();
    }
    return error.code == heif_error_Ok;
}

void require(const heif_error& error) {
    if (!succeeded(error)) {
        throw std::runtime_error(std::string("libheif: ") + (error.message != nullptr ? error.message : ""));
    }
}

context_ptr new_context() {
    use_libheif();
    context_ptr context(heif_context_alloc());
    if (!context) {
        throw std::bad_alloc();
    }
    return context;
}

// The size a handle declares, coded and shown, is within what a find may cost.
bool within_decode_limit(const heif_image_handle* handle) {
    const auto fits = [](std::uint64_t width, std::uint64_t height) {
        return width > 0 && height > 0 && width * height * 4 <= decoded_picture_limit_bytes;
    };
    return fits(static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_ispe_width(handle))),
                static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_ispe_height(handle)))) &&
           fits(static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_width(handle))),
                static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_height(handle))));
}

rgba_picture pixels_of(const heif_image* image) {
    rgba_picture picture;
    picture.width = heif_image_get_width(image, heif_channel_interleaved);
    picture.height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const auto row = static_cast<std::size_t>(picture.width) * 4;
    if (plane == nullptr || picture.width <= 0 || picture.height <= 0 || static_cast<std::size_t>(stride) < row) {
        throw std::runtime_error("libheif gave no pixels");
    }
    picture.pixels.resize(row * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        std::memcpy(picture.pixels.data() + row * static_cast<std::size_t>(y),
                    plane + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y), row);
    }
    return picture;
}

void require_whole(const rgba_picture& picture) {
    // HEVC and AV1 pictures are at most 16384 pixels wide or high in libheif's encoders' profiles.
    constexpr int largest_side = 16384;
    if (picture.width <= 0 || picture.height <= 0 || picture.width > largest_side || picture.height > largest_side ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4) {
        throw std::invalid_argument("a HEIF cannot hold a picture of this size");
    }
}

// The picture's pixels as a libheif image, without alpha unless with_alpha.
image_ptr heif_image_of(const rgba_picture& picture, bool with_alpha) {
    heif_image* made = nullptr;
    require(heif_image_create(picture.width, picture.height, heif_colorspace_RGB,
                              with_alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &made));
    image_ptr image(made);
    require(heif_image_add_plane(image.get(), heif_channel_interleaved, picture.width, picture.height, 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const std::size_t channels = with_alpha ? 4 : 3;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* in = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 4;
        std::uint8_t* out = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (int x = 0; x < picture.width; ++x) {
            std::memcpy(out + x * channels, in + x * 4, channels);
        }
    }
    return image;
}

// Fast enough that a fit of a few hundred pixels square, a dozen encodings, takes well under a
// second; slower settings gain little at such sizes.
void set_speed(heif_encoder* encoder, heif_compression compression) {
    if (compression == heif_compression::av1) {
        require(heif_encoder_set_parameter_integer(encoder, "speed", 8));
    } else {
        require(heif_encoder_set_parameter_string(encoder, "preset", "ultrafast"));
    }
}

heif_error append_bytes(heif_context*, const void* data, std::size_t size, void* userdata) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

struct encoding {
    bool lossless = false;
    int quality = 100;
};

std::vector<std::uint8_t> encode(const rgba_picture& picture, heif_compression compression, bool with_alpha,
                                 encoding how) {
    require_whole(picture);
    const context_ptr context = new_context();
    heif_encoder* made = nullptr;
    require(heif_context_get_encoder_for_format(
        context.get(), compression == heif_compression::av1 ? heif_compression_AV1 : heif_compression_HEVC, &made));
    const encoder_ptr encoder(made);
    heif_encoder_set_logging_level(encoder.get(), 0);
    set_speed(encoder.get(), compression);
    const std::unique_ptr<heif_encoding_options, encoding_options_free> options(heif_encoding_options_alloc());
    std::unique_ptr<heif_color_profile_nclx, nclx_free> identity;
    if (how.lossless) {
        // Lossless needs every sample kept: no chroma subsampling, and the colours coded as they
        // are (green, blue and red in the planes) rather than turned into luma and chroma, which
        // rounds. libheif takes the coefficients from the picture, not from the options.
        require(heif_encoder_set_lossless(encoder.get(), 1));
        require(heif_encoder_set_parameter_string(encoder.get(), "chroma", "444"));
        if (compression == heif_compression::av1) {
            require(heif_encoder_set_parameter_boolean(encoder.get(), "lossless-alpha", 1));
        }
        identity.reset(heif_nclx_color_profile_alloc());
        if (!identity) {
            throw std::bad_alloc();
        }
        identity->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
        identity->full_range_flag = 1;
    } else {
        require(heif_encoder_set_lossy_quality(encoder.get(), how.quality));
        if (compression == heif_compression::av1) {
            require(heif_encoder_set_parameter_integer(encoder.get(), "alpha-quality", how.quality));
        }
    }
    options->save_alpha_channel = with_alpha ? 1 : 0;
    // A picture of odd size is cropped by a transformation rather than wrapped in a grid.
    options->macOS_compatibility_workaround = 0;
    const image_ptr image = heif_image_of(picture, with_alpha);
    if (identity) {
        require(heif_image_set_nclx_color_profile(image.get(), identity.get()));
    }
    require(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr));
    std::vector<std::uint8_t> bytes;
    heif_writer writer{1, append_bytes};
    require(heif_context_write(context.get(), &writer, &bytes));
    return bytes;
}

}  // namespace

std::optional<rgba_picture> decode_heif(bytes_view picture) {
    const context_ptr context = new_context();
    // Tiles are decoded one after another on this thread; the decoders' own threads stay.
    heif_context_set_max_decoding_threads(context.get(), 0);
    if (!succeeded(heif_context_read_from_memory_without_copy(context.get(), picture.data(), picture.size(), nullptr))) {
        return std::nullopt;
    }
    heif_image_handle* primary = nullptr;
    if (!succeeded(heif_context_get_primary_image_handle(context.get(), &primary))) {
        return std::nullopt;
    }
    const handle_ptr handle(primary);
    if (!within_decode_limit(handle.get())) {
        return std::nullopt;
    }
    const std::unique_ptr<heif_decoding_options, decoding_options_free> options(heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = 1;
    options->strict_decoding = 1;
    heif_image* decoded = nullptr;
    if (!succeeded(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                                     options.get()))) {
        return std::nullopt;
    }
    const image_ptr image(decoded);
    return pixels_of(image.get());
}

std::vector<std::uint8_t> encode_heif_lossy(const rgba_picture& picture, heif_compression compression, int quality,
                                            bool with_alpha) {
    return encode(picture, compression, with_alpha, {false, quality});
}

std::vector<std::uint8_t> encode_heif_lossless(const rgba_picture& picture, heif_compression compression,
                                               bool with_alpha) {
    return encode(picture, compression, with_alpha, {true, 100});
}

}  // namespace vesmar
