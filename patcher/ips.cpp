#include <algorithm>
#include <string>

#include "patch_formats.h"

namespace vesmar {

namespace {

constexpr std::uint64_t largest_record = 0xFFFF;
// A record header costs five bytes, so unchanged bytes fewer than that are cheaper carried along.
constexpr std::uint64_t shortest_gap = 5;
// An RLE record costs eight bytes; at the edge of a change it pays for runs longer than that, in
// the middle (where it splits a literal record in two) for runs longer than thirteen.
constexpr std::uint64_t rle_pays_at_edge = 9;
constexpr std::uint64_t rle_pays_inside = 14;
// A record at this offset would read as the "EOF" marker; none starts there.
constexpr std::uint64_t eof_as_offset = 0x454F46;

void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void refuse_offset(std::uint64_t offset) {
    if (offset >= ips_offset_limit) {
        throw patch_format_error("IPS אינו יכול לתאר שינוי במיקום " + std::to_string(offset) +
                                 " (מ-16 MiB והלאה); שמור כתיקון BPS");
    }
}

void put_literal(std::vector<std::uint8_t>& out, const file_change& change, std::uint64_t from, std::uint64_t to) {
    while (from < to) {
        // Rewriting the byte before with its own target value moves the record off that offset.
        if (from == eof_as_offset) {
            --from;
        }
        refuse_offset(from);
        const std::uint64_t n = std::min(largest_record, to - from);
        put_be(out, from, 3);
        put_be(out, n, 2);
        const auto bytes = change.target_bytes(from, from + n);
        out.insert(out.end(), bytes.begin(), bytes.end());
        from += n;
    }
}

void put_rle(std::vector<std::uint8_t>& out, const file_change& change, std::uint64_t from, std::uint64_t length,
             std::uint8_t value) {
    while (length > 0) {
        if (from == eof_as_offset) {
            put_literal(out, change, from, from + 1);
            ++from;
            --length;
            continue;
        }
        refuse_offset(from);
        const std::uint64_t n = std::min(largest_record, length);
        put_be(out, from, 3);
        put_be(out, 0, 2);
        put_be(out, n, 2);
        out.push_back(value);
        from += n;
        length -= n;
    }
}

// One changed stretch [from, to) of the target: literal records, with runs of one byte as RLE
// records where they are shorter.
void put_change(std::vector<std::uint8_t>& out, const file_change& change, std::uint64_t from, std::uint64_t to) {
    std::uint64_t literal_from = from;
    std::uint64_t i = from;
    while (i < to) {
        const std::uint8_t value = change.target_at(i);
        std::uint64_t run = i;
        while (run < to && change.target_at(run) == value) {
            ++run;
        }
        const bool at_edge = i == literal_from || run == to;
        if (run - i >= (at_edge ? rle_pays_at_edge : rle_pays_inside)) {
            put_literal(out, change, literal_from, i);
            put_rle(out, change, i, run - i, value);
            literal_from = run;
        }
        i = run;
    }
    put_literal(out, change, literal_from, to);
}

}  // namespace

std::vector<std::uint8_t> make_ips(const file_change& change) {
    std::vector<std::uint8_t> out{'P', 'A', 'T', 'C', 'H'};
    const std::uint64_t target_size = change.target_size;
    std::uint64_t i = change.next_changed(0);
    while (i < target_size) {
        const std::uint64_t from = i;
        std::uint64_t to = i;
        while (true) {
            to = change.next_unchanged(to);
            if (to >= target_size) {
                break;
            }
            std::uint64_t gap = to;
            while (gap < target_size && change.unchanged(gap) && gap - to < shortest_gap) {
                ++gap;
            }
            if (gap - to >= shortest_gap || gap == target_size) {
                break;
            }
            to = gap;
        }
        put_change(out, change, from, to);
        i = change.next_changed(to);
    }
    out.insert(out.end(), {'E', 'O', 'F'});
    if (target_size < change.source_size) {
        if (target_size >= ips_offset_limit) {
            throw patch_format_error("IPS אינו יכול לקצר קובץ לאורך של 16 MiB ומעלה; שמור כתיקון BPS");
        }
        put_be(out, target_size, 3);
    }
    return out;
}

std::vector<std::uint8_t> make_ips(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target) {
    return make_ips(whole_files(source, target));
}

std::vector<std::uint8_t> apply_ips(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source) {
    if (patch.size() < 8 || !std::equal(patch.begin(), patch.begin() + 5, "PATCH")) {
        throw patch_format_error("זה אינו תיקון IPS");
    }
    std::vector<std::uint8_t> target(source.begin(), source.end());
    std::size_t at = 5;
    const auto need = [&](std::size_t n) {
        if (n > patch.size() - at) {
            throw patch_format_error("תיקון IPS קטוע: חסר בו הסימן EOF");
        }
    };
    const auto be = [&](int bytes) {
        need(static_cast<std::size_t>(bytes));
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = v << 8 | patch[at++];
        }
        return v;
    };
    while (true) {
        need(3);
        if (std::equal(patch.begin() + at, patch.begin() + at + 3, "EOF")) {
            at += 3;
            break;
        }
        const std::uint64_t offset = be(3);
        std::uint64_t length = be(2);
        const bool rle = length == 0;
        if (rle) {
            length = be(2);
        }
        if (target.size() < offset + length) {
            target.resize(offset + length, 0);  // records past the end make the file longer
        }
        if (rle) {
            std::fill_n(target.begin() + offset, length, be(1));
        } else {
            need(length);
            std::copy_n(patch.begin() + at, length, target.begin() + offset);
            at += length;
        }
    }
    if (patch.size() - at == 3) {
        const std::uint64_t cut = be(3);
        if (cut < target.size()) {
            target.resize(cut);
        }
    } else if (at != patch.size()) {
        throw patch_format_error("תיקון IPS: בתים מיותרים אחרי הסימן EOF");
    }
    return target;
}

std::vector<std::uint8_t> apply_patch(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source) {
    if (patch.size() >= 4 && std::equal(patch.begin(), patch.begin() + 4, "BPS1")) {
        return apply_bps(patch, source);
    }
    if (patch.size() >= 5 && std::equal(patch.begin(), patch.begin() + 5, "PATCH")) {
        return apply_ips(patch, source);
    }
    throw patch_format_error("הקובץ אינו תיקון BPS או IPS");
}

}  // namespace vesmar
