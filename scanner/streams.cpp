/*
 * Turns stream kinds into names and back through one table, and words the place of a stream for
 * messages in English and Hebrew. It also reads a zip local header from its little-endian fields
 * and turns a member's name into a relative path. The header reader checks its length before any
 * field is read, and the path maker works one slash-separated step at a time.
 */
#include "streams.h"

#include <array>

namespace vesmar {

namespace {

// Both name lookups search this table in order, so a kind with no row here is named "stream" and
// can never be found by name.
constexpr std::array<std::pair<stream_kind, std::string_view>, 9> kind_names{{
    {stream_kind::zip, "zip"},
    {stream_kind::gzip, "gzip"},
    {stream_kind::zlib, "zlib"},
    {stream_kind::xz, "xz"},
    {stream_kind::lzma, "lzma"},
    {stream_kind::pe, "pe"},
    {stream_kind::ico, "ico"},
    {stream_kind::wad, "wad"},
    {stream_kind::raw, "raw"},
}};

// The caller keeps at + 1 within b. For example, bytes 34 12 give 0x1234.
std::uint16_t u16_le(bytes_view b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_le(bytes_view b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

constexpr std::size_t zip_header_length = 30;
constexpr std::size_t longest_member_name = 4096;

// Control bytes, DEL, backslashes and colons are replaced by '_', so no step can hold a Windows
// separator or a drive.
bool is_unsafe_path_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || c == '\\' || c == ':';
}

constexpr std::size_t longest_path_step = 100;

}  // namespace

std::string_view stream_kind_name(stream_kind kind) {
    for (const auto& [k, name] : kind_names) {
        if (k == kind) {
            return name;
        }
    }
    return "stream";
}

std::optional<stream_kind> stream_kind_named(std::string_view name) {
    for (const auto& [k, n] : kind_names) {
        if (n == name) {
            return k;
        }
    }
    return std::nullopt;
}

// The default case covers gzip, zlib, xz and lzma, giving text such as "gzip stream at 77".
std::string stream_in_words(const stream_step& step) {
    const std::string at = " at " + std::to_string(step.offset);
    switch (step.kind) {
    case stream_kind::zip: return "zip member '" + step.member + "'" + at;
    case stream_kind::pe: return "resource '" + step.member + "'" + at;
    case stream_kind::ico: return "icon file image '" + step.member + "'" + at;
    case stream_kind::wad: return "lump '" + step.member + "'" + at;
    case stream_kind::raw: return "pixels (" + step.form + ")" + at;
    default: return std::string(stream_kind_name(step.kind)) + " stream" + at;
    }
}

std::string stream_in_hebrew_words(const stream_step& step) {
    const std::string at = " במיקום " + std::to_string(step.offset);
    switch (step.kind) {
    case stream_kind::zip: return "רכיב ה-zip '" + step.member + "'" + at;
    case stream_kind::pe: return "המשאב '" + step.member + "'" + at;
    case stream_kind::ico: return "תמונת הסמל '" + step.member + "'" + at;
    case stream_kind::wad: return "ה-lump '" + step.member + "'" + at;
    case stream_kind::raw: return "הפיקסלים הגולמיים (" + step.form + ")" + at;
    default: return "זרם ה-" + std::string(stream_kind_name(step.kind)) + at;
    }
}

std::optional<zip_local_header> read_zip_local_header(bytes_view bytes) {
    // Every fixed field read below lies within the first 30 bytes, which this check guarantees are
    // present.
    if (bytes.size() < zip_header_length || bytes[0] != 'P' || bytes[1] != 'K' || bytes[2] != 3 || bytes[3] != 4) {
        return std::nullopt;
    }
    zip_local_header h;
    h.flags = u16_le(bytes, 6);
    h.method = u16_le(bytes, 8);
    h.crc32 = u32_le(bytes, 14);
    h.compressed_size = u32_le(bytes, 18);
    h.uncompressed_size = u32_le(bytes, 22);
    const std::size_t name_length = u16_le(bytes, 26);
    const std::size_t extra_length = u16_le(bytes, 28);
    // Encrypted members cannot be opened, and other methods are not known here.
    if ((h.method != 0 && h.method != 8) || (h.flags & 0x0001) != 0 || name_length == 0 ||
        name_length > longest_member_name) {
        return std::nullopt;
    }
    // For example, a name of 10 bytes and an extra field of 4 give 44. Because the name ends at or
    // before data_offset, checking data_offset against the size also keeps the name read inside
    // bytes.
    h.data_offset = zip_header_length + name_length + extra_length;
    if (h.data_offset > bytes.size()) {
        return std::nullopt;
    }
    h.name.assign(reinterpret_cast<const char*>(bytes.data()) + zip_header_length, name_length);
    // Only bytes below 0x20 are refused here; DEL, backslashes and colons pass, and
    // safe_member_path replaces them.
    for (const char c : h.name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return std::nullopt;
        }
    }
    return h;
}

std::string safe_member_path(std::string_view name) {
    std::string safe;
    std::size_t start = 0;
    // The loop runs up to and including size, so the step after the last slash is taken. When find
    // returns npos, it is clamped to the end. For example, "/a/../b" yields the steps "", "a",
    // ".." and "b", which makes "a/b".
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        std::string step(name.substr(start, slash - start));
        start = slash + 1;
        for (char& c : step) {
            if (is_unsafe_path_byte(c)) {
                c = '_';
            }
        }
        // This check comes after the replacement, so a step of "\\" becomes "_" and is kept. A
        // ".." step is dropped, not resolved against the step before it.
        if (step.empty() || step == "." || step == "..") {
            continue;
        }
        if (step.size() > longest_path_step) {
            step.resize(longest_path_step);
        }
        if (!safe.empty()) {
            safe += '/';
        }
        safe += step;
    }
    // When every step is dropped, as for "", "/" or "../", the result is "member".
    return safe.empty() ? std::string("member") : safe;
}

}  // namespace vesmar
