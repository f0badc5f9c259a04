// The readers of PE resources, icon directories and headerless bitmaps over arbitrary bytes, and the
// way back from a BMP file into a bitmap's place. Input: a mode byte, then the bytes (in the last
// mode a BMP file and an old bitmap, split at the half).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "dib.h"
#include "icon_directory.h"
#include "pe_resources.h"

namespace {

constexpr std::uint8_t pe_file = 0;
constexpr std::uint8_t icon_file = 1;
constexpr std::uint8_t bitmap = 2;
constexpr std::uint8_t put_back = 3;

void require(bool promise) {
    if (!promise) {
        std::abort();
    }
}

bool inside(vesmar::bytes_view bytes, std::uint64_t offset, std::uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

// Every resource lies inside the bytes; the pictures among them are read as they will be.
void read_pe(vesmar::bytes_view bytes) {
    vesmar::pe_length(bytes);
    for (const vesmar::pe_resource& r : vesmar::read_pe_resources(bytes)) {
        require(inside(bytes, r.offset, r.size));
        const vesmar::bytes_view data = bytes.subspan(r.offset, r.size);
        vesmar::bmp_file_for_dib(data);
        vesmar::bmp_file_for_icon(data, r.type == vesmar::rt_cursor);
        vesmar::read_icon_group(data);
    }
    if (const std::optional<std::uint64_t> field = vesmar::pe_checksum_offset(bytes)) {
        vesmar::pe_checksum(bytes, *field);
    }
}

void read_icons(vesmar::bytes_view bytes) {
    if (const auto entries = vesmar::read_icon_directory(bytes)) {
        for (const vesmar::icon_entry& e : *entries) {
            require(inside(bytes, e.offset, e.size));
            vesmar::bmp_file_for_icon(bytes.subspan(e.offset, e.size), false);
        }
    }
    vesmar::read_icon_group(bytes);
}

bool same(const std::vector<std::uint8_t>& a, vesmar::bytes_view b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// A bitmap's own BMP file puts back every byte of it.
void round_trip(vesmar::bytes_view bytes) {
    if (const auto bmp = vesmar::bmp_file_for_dib(bytes)) {
        try {
            require(same(vesmar::dib_from_bmp_file(*bmp, bytes), bytes));
        } catch (const std::invalid_argument&) {
            // Only a run-length bitmap is refused its own BMP.
        }
    }
    for (const bool cursor : {false, true}) {
        if (const auto bmp = vesmar::bmp_file_for_icon(bytes, cursor)) {
            require(same(vesmar::icon_from_bmp_file(*bmp, bytes, cursor), bytes));
        }
    }
}

// Any BMP file is put back at the old bitmap's length, or refused.
void put_back_any(vesmar::bytes_view bytes) {
    const vesmar::bytes_view bmp = bytes.first(bytes.size() / 2);
    const vesmar::bytes_view old = bytes.subspan(bytes.size() / 2);
    try {
        require(vesmar::dib_from_bmp_file(bmp, old).size() == old.size());
    } catch (const std::invalid_argument&) {
    }
    for (const bool cursor : {false, true}) {
        try {
            require(vesmar::icon_from_bmp_file(bmp, old, cursor).size() == old.size());
        } catch (const std::invalid_argument&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const vesmar::bytes_view bytes(data + 1, size - 1);
    switch (data[0] % 4) {
    case pe_file: read_pe(bytes); break;
    case icon_file: read_icons(bytes); break;
    case bitmap: round_trip(bytes); break;
    case put_back: put_back_any(bytes); break;
    }
    return 0;
}
