#include <algorithm>
#include <optional>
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
        const std::string at = std::to_string(offset);
        throw patch_format_error({"IPS אינו יכול לתאר שינוי במיקום " + at + " (מ-16 MiB והלאה); שמור כתיקון BPS",
                                  "IPS cannot describe a change at offset " + at +
                                      " (at or past 16 MiB); save a BPS patch instead"});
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

// One record: length bytes at offset, a run of one value or the patch's bytes from data_at on.
struct ips_record {
    std::uint64_t offset;
    std::uint64_t length;
    bool rle;
    std::uint8_t value;
    std::size_t data_at;
};

// Reads every record in order, checking it against the patch's length, and hands it to take;
// gives the length to cut the result to, where the patch ends with one.
template <class Take>
std::optional<std::uint64_t> for_each_record(std::span<const std::uint8_t> patch, Take&& take) {
    if (patch.size() < 8 || !std::equal(patch.begin(), patch.begin() + 5, "PATCH")) {
        throw patch_format_error({"זה אינו תיקון IPS", "not an IPS patch"});
    }
    std::size_t at = 5;
    const auto need = [&](std::size_t n) {
        if (n > patch.size() - at) {
            throw patch_format_error(
                {"תיקון IPS קטוע: חסר בו הסימן EOF", "truncated IPS patch: its EOF marker is missing"});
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
        ips_record r{};
        r.offset = be(3);
        r.length = be(2);
        r.rle = r.length == 0;  // a record of no bytes is a run
        if (r.rle) {
            r.length = be(2);
            r.value = static_cast<std::uint8_t>(be(1));
            if (r.length == 0) {
                const std::string at = std::to_string(r.offset);
                throw patch_format_error({"תיקון IPS פגום: רשומת RLE במיקום " + at + " אינה כותבת דבר",
                                          "damaged IPS patch: the RLE record at offset " + at + " writes nothing"});
            }
        } else {
            need(r.length);
            r.data_at = at;
            at += r.length;
        }
        take(r);
    }
    if (patch.size() - at == 3) {
        return be(3);
    }
    if (at != patch.size()) {
        throw patch_format_error(
            {"תיקון IPS: בתים מיותרים אחרי הסימן EOF", "IPS patch: extra bytes after the EOF marker"});
    }
    return std::nullopt;
}

// Lays the part of a record that falls within the piece of the result starting at `at`.
void lay_record(std::span<const std::uint8_t> patch, const ips_record& r, std::uint64_t at,
                std::span<std::uint8_t> piece) {
    const std::uint64_t from = std::max(r.offset, at);
    const std::uint64_t to = std::min(r.offset + r.length, at + piece.size());
    if (from >= to) {
        return;
    }
    const auto into = piece.subspan(from - at, to - from);
    if (r.rle) {
        std::fill(into.begin(), into.end(), r.value);
    } else {
        const auto bytes = patch.subspan(r.data_at + (from - r.offset), to - from);
        std::copy(bytes.begin(), bytes.end(), into.begin());
    }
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
            throw patch_format_error({"IPS אינו יכול לקצר קובץ לאורך של 16 MiB ומעלה; שמור כתיקון BPS",
                                      "IPS cannot cut a file to a length of 16 MiB or more; save a BPS patch instead"});
        }
        put_be(out, target_size, 3);
    }
    return out;
}

std::vector<std::uint8_t> make_ips(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target) {
    return make_ips(whole_files(source, target));
}

byte_stream ips_result(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source) {
    std::uint64_t records_end = 0;
    const std::optional<std::uint64_t> cut = for_each_record(patch, [&](const ips_record& r) {
        records_end = std::max(records_end, r.offset + r.length);
    });
    std::uint64_t size = std::max<std::uint64_t>(source.size(), records_end);  // records past the end make it longer
    if (cut && *cut < size) {
        size = *cut;
    }
    return {size, [=](const piece_sink& put) {
                std::vector<std::uint8_t> piece;
                for (std::uint64_t at = 0; at < size;) {
                    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(default_piece_length, size - at));
                    if (at >= records_end && at + n <= source.size()) {
                        put(source.subspan(at, n));  // past every record the source is the result
                    } else {
                        piece.assign(n, 0);
                        if (at < source.size()) {
                            const auto kept = source.subspan(at, std::min<std::uint64_t>(n, source.size() - at));
                            std::copy(kept.begin(), kept.end(), piece.begin());
                        }
                        // Every record in the patch's order, so that a later one overwrites an earlier.
                        for_each_record(patch, [&](const ips_record& r) { lay_record(patch, r, at, piece); });
                        put(piece);
                    }
                    at += n;
                }
            }};
}

std::vector<std::uint8_t> apply_patch(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source) {
    const byte_stream result = apply_patch_in_pieces(patch, source);
    std::vector<std::uint8_t> out;
    out.reserve(result.size);
    result.produce([&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    return out;
}

byte_stream apply_patch_in_pieces(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                                  std::uint64_t held_limit) {
    if (patch.size() >= 4 && std::equal(patch.begin(), patch.begin() + 4, "BPS1")) {
        return bps_result(patch, source, held_limit);
    }
    if (patch.size() >= 5 && std::equal(patch.begin(), patch.begin() + 5, "PATCH")) {
        return ips_result(patch, source);
    }
    throw patch_format_error({"הקובץ אינו תיקון BPS או IPS", "the file is not a BPS or IPS patch"});
}

}  // namespace vesmar
