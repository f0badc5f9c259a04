#pragma once

// What the header checks of every picture format share: the reason the first refusal gave, a
// bounds-checked reader, and the decoding budget a picture's size must fit.
#include <cstdint>

#include "picture_checks.h"

namespace vesmar::picture_check {

// Why the check under way on this thread refused its picture: the first cause found wins.
inline thread_local raw_reason first_refusal = raw_reason::unknown;

inline void refuse(raw_reason why) {
    if (first_refusal == raw_reason::unknown) {
        first_refusal = why;
    }
}

// A bounds-checked reader: any read past the end marks it failed and yields zero.
class cursor {
public:
    explicit cursor(bytes_view bytes, std::uint64_t at = 0) : bytes_(bytes), at_(at) {}

    bool ok() const { return ok_; }
    std::uint64_t at() const { return at_; }
    std::uint64_t left() const { return at_ <= bytes_.size() ? bytes_.size() - at_ : 0; }
    bool at_end() const { return at_ >= bytes_.size(); }

    std::uint32_t u8() { return take(1) ? bytes_[at_ - 1] : 0; }
    std::uint32_t le16() { return take(2) ? bytes_[at_ - 2] | bytes_[at_ - 1] << 8 : 0; }
    std::uint32_t be16() { return take(2) ? bytes_[at_ - 2] << 8 | bytes_[at_ - 1] : 0; }
    std::uint32_t le32() {
        const std::uint32_t low = le16();
        return low | le16() << 16;
    }
    std::uint32_t be32() {
        const std::uint32_t high = be16();
        return high << 16 | be16();
    }
    bool skip(std::uint64_t n) { return take(n); }
    std::uint8_t peek(std::uint64_t ahead = 0) const {
        return at_ + ahead < bytes_.size() ? bytes_[at_ + ahead] : 0;
    }

private:
    bool take(std::uint64_t n) {
        if (!ok_ || n > left()) {
            refuse(raw_reason::cut_off);
            ok_ = false;
            at_ = bytes_.size();
            return false;
        }
        at_ += n;
        return true;
    }

    bytes_view bytes_;
    std::uint64_t at_;
    bool ok_ = true;
};

inline bool within_decode_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    if (width == 0 || height == 0) {
        return false;
    }
    if (width > (1u << 24) || height > (1u << 24) || width * height * bytes_per_pixel > decoded_picture_limit_bytes) {
        refuse(raw_reason::too_large);
        return false;
    }
    return true;
}

// The checks of the formats our own decoders read, Qt having none for them here
// (our_format_checks.cpp).
std::optional<picture_outline> outline_webp(bytes_view bytes);
std::optional<picture_outline> outline_gdkp(bytes_view bytes);
std::optional<picture_outline> outline_tga(bytes_view bytes);
std::optional<picture_outline> outline_heif(bytes_view bytes);

}  // namespace vesmar::picture_check
