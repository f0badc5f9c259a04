/*
 * Encodes an RGBA picture as JPEG in memory through libjpeg, following jpeg_options for quality,
 * progression, grayscale and luma sampling. encode replaces error_exit with a longjmp back into
 * itself, so a libjpeg error becomes a false return carrying the formatted message. write_jpeg
 * copies the memory destination's buffer into a vector, frees it on either path, and turns a
 * failure into std::runtime_error.
 */
#include "jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace vesmar {

namespace {

// libjpeg ends the process on an error unless error_exit leaves by longjmp.
struct jump_error_manager {
    // base must come first: libjpeg keeps a pointer to it, which jump_on_error casts back to the
    // whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jump_on_error(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<jump_error_manager*>(cinfo->err);
    cinfo->err->format_message(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Only plain C values live in this frame, so the longjmp skips no destructor.
bool encode(const rgba_picture& picture, const jpeg_options& options, unsigned char** out, unsigned long* out_size,
            char* message) {
    jpeg_compress_struct cinfo;
    jump_error_manager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jump_on_error;
    // setjmp returns nonzero only when jump_on_error jumps back here; the buffer jpeg_mem_dest
    // made is left to the caller to free.
    if (setjmp(errors.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", errors.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, out_size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    // Rows are read as four bytes a pixel; with JCS_EXT_RGBA libjpeg skips the fourth, so alpha is
    // dropped.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    // Must follow the input colour space and precede the settings below, which it would otherwise
    // reset.
    jpeg_set_defaults(&cinfo);
    if (options.grayscale) {
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    } else {
        // Only the first component changes; the others keep their default of 1, so 2x2 here gives
        // 4:2:0.
        cinfo.comp_info[0].h_samp_factor = options.luma_h;
        cinfo.comp_info[0].v_samp_factor = options.luma_v;
    }
    // TRUE keeps every quantisation value within baseline's range of 255.
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    cinfo.optimize_coding = TRUE;  // smaller Huffman tables, still a baseline picture
    if (options.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::vector<std::uint8_t> write_jpeg(const rgba_picture& picture, const jpeg_options& options) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok = encode(picture, options, &buffer, &size, message);
    std::vector<std::uint8_t> bytes;
    if (ok) {
        bytes.assign(buffer, buffer + size);
    }
    std::free(buffer);
    if (!ok) {
        throw std::runtime_error(std::string("JPEG: ") + message);
    }
    return bytes;
}

}  // namespace vesmar
