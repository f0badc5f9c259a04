#include <algorithm>
#include <string>

#include "crc32.h"
#include "patch_formats.h"
#include "written_target.h"

namespace vesmar {

namespace {

enum bps_action : std::uint64_t { source_read = 0, target_read = 1, source_copy = 2, target_copy = 3 };

// A run of one byte at least this long becomes one literal byte and a target copy of the rest.
constexpr std::uint64_t shortest_copied_run = 8;
// Unchanged bytes shorter than this stay inside the surrounding target read: a source read
// of them costs an action of its own and splits the literal run in two.
constexpr std::uint64_t shortest_source_read = 4;
// The longest result this reader makes: far past any image.
constexpr std::uint64_t largest_target = 1ULL << 36;

void put_number(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (true) {
        const std::uint8_t low = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(0x80 | low);
            return;
        }
        out.push_back(low);
        --value;
    }
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void put_action(std::vector<std::uint8_t>& out, bps_action action, std::uint64_t length) {
    put_number(out, (length - 1) << 2 | action);
}

std::uint64_t same_byte_run(const file_change& change, std::uint64_t from, std::uint64_t end) {
    const std::uint8_t first = change.target_at(from);
    std::uint64_t i = from;
    while (i < end && change.target_at(i) == first) {
        ++i;
    }
    return i - from;
}

// Changed bytes [from, end) of the target: literal bytes, with long runs of one byte copied from
// the target just written.
void put_changed(std::vector<std::uint8_t>& out, const file_change& change, std::uint64_t from, std::uint64_t end,
                 std::uint64_t& target_relative) {
    std::uint64_t literal_from = from;
    auto flush_literal = [&](std::uint64_t to) {
        if (to > literal_from) {
            put_action(out, target_read, to - literal_from);
            const auto bytes = change.target_bytes(literal_from, to);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    };
    std::uint64_t i = from;
    while (i < end) {
        const std::uint64_t run = same_byte_run(change, i, end);
        if (run < shortest_copied_run) {
            i += run;
            continue;
        }
        flush_literal(i + 1);
        // The copy starts at the byte just written and overlaps itself, repeating that byte.
        const std::int64_t delta = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(target_relative);
        put_action(out, target_copy, run - 1);
        put_number(out, static_cast<std::uint64_t>(delta < 0 ? -delta : delta) << 1 | (delta < 0 ? 1 : 0));
        target_relative = i + run - 1;
        i += run;
        literal_from = i;
    }
    flush_literal(end);
}

// A patch that ends before what it says is still to come.
user_text truncated() { return {"תיקון BPS קטוע", "truncated BPS patch"}; }

class reader {
public:
    explicit reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint8_t byte() {
        if (at_ >= bytes_.size()) {
            throw patch_format_error(truncated());
        }
        return bytes_[at_++];
    }
    std::uint64_t number() {
        std::uint64_t value = 0;
        std::uint64_t shift = 1;
        for (int i = 0; i < 10; ++i) {
            const std::uint8_t x = byte();
            value += (x & 0x7F) * shift;
            if (x & 0x80) {
                return value;
            }
            shift <<= 7;
            value += shift;
        }
        throw patch_format_error({"מספר ארוך מדי בתיקון BPS", "a number too long in the BPS patch"});
    }
    std::span<const std::uint8_t> take(std::uint64_t n) {
        if (n > bytes_.size() - at_) {
            throw patch_format_error(truncated());
        }
        const auto out = bytes_.subspan(at_, n);
        at_ += n;
        return out;
    }
    std::uint64_t at() const { return at_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t at_ = 0;
};

std::uint32_t le32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Moves a relative offset by a signed delta read from the patch, staying within [0, limit).
std::uint64_t moved(std::uint64_t offset, std::uint64_t encoded, std::uint64_t limit) {
    const std::uint64_t distance = encoded >> 1;
    if (encoded & 1) {
        if (distance > offset) {
            throw patch_format_error(
                {"תיקון BPS מעתיק מלפני תחילת הקובץ", "the BPS patch copies from before the start of the file"});
        }
        return offset - distance;
    }
    if (offset >= limit || distance >= limit - offset) {
        throw patch_format_error(
            {"תיקון BPS מעתיק מעבר לסוף הקובץ", "the BPS patch copies from past the end of the file"});
    }
    return offset + distance;
}

// What a patch says of itself once its checksum, header and source are checked: where its actions
// lie and what they make.
struct bps_layout {
    std::size_t actions_at = 0;
    std::size_t footer = 0;
    std::uint64_t target_size = 0;
    std::uint64_t reach = 0;  // how far back from where it writes the farthest target copy reads
};

// One action: length bytes of the target, made at `at` from `from` on in the source (source
// reads and copies), the patch (target reads) or the target itself (target copies).
struct bps_step {
    bps_action action;
    std::uint64_t at;
    std::uint64_t from;
    std::uint64_t length;
};

// Reads every action in order, checking its bounds against the source, the patch and the target
// so far, and hands it to take.
template <class Take>
void for_each_action(std::span<const std::uint8_t> patch, const bps_layout& layout, std::uint64_t source_size,
                     Take&& take) {
    reader in(patch.first(layout.footer));
    in.take(layout.actions_at);
    const std::uint64_t target_size = layout.target_size;
    std::uint64_t out = 0;
    std::uint64_t source_relative = 0;
    std::uint64_t target_relative = 0;
    while (in.at() < layout.footer) {
        const std::uint64_t data = in.number();
        const std::uint64_t length = (data >> 2) + 1;
        if (length > target_size - out) {
            throw patch_format_error(
                {"תיקון BPS כותב מעבר לסוף התוצאה", "the BPS patch writes past the end of the result"});
        }
        const auto action = static_cast<bps_action>(data & 3);
        std::uint64_t from = 0;
        switch (action) {
            case source_read:
                if (out + length > source_size) {
                    throw patch_format_error(
                        {"תיקון BPS קורא מעבר לסוף המקור", "the BPS patch reads past the end of the source"});
                }
                from = out;
                break;
            case target_read:
                from = in.at();
                in.take(length);
                break;
            case source_copy:
                source_relative = moved(source_relative, in.number(), source_size);
                if (length > source_size - source_relative) {
                    throw patch_format_error(
                        {"תיקון BPS מעתיק מעבר לסוף המקור", "the BPS patch copies from past the end of the source"});
                }
                from = source_relative;
                source_relative += length;
                break;
            case target_copy:
                // It may overlap what it writes, which repeats a pattern.
                target_relative = moved(target_relative, in.number(), out);
                from = target_relative;
                target_relative += length;
                break;
        }
        take(bps_step{action, out, from, length});
        out += length;
    }
    if (out != target_size) {
        throw patch_format_error({"תיקון BPS קטוע: התוצאה קצרה מהאורך שהוא מציין",
                                  "truncated BPS patch: the result is shorter than the length it states"});
    }
}

// Checks the patch whole before anything of the target's size is made: its checksum, its header,
// the source it was made for and every action.
bps_layout checked_layout(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source) {
    if (patch.size() < 4 + 3 + 12 || !std::equal(patch.begin(), patch.begin() + 4, "BPS1")) {
        throw patch_format_error({"זה אינו תיקון BPS", "not a BPS patch"});
    }
    bps_layout layout;
    layout.footer = patch.size() - 12;
    if (crc32_of(patch.first(patch.size() - 4)) != le32_at(patch, layout.footer + 8)) {
        throw patch_format_error(
            {"תיקון ה-BPS פגום: סכום הביקורת שלו אינו תואם", "damaged BPS patch: its own checksum does not match"});
    }
    reader in(patch.first(layout.footer));
    in.take(4);
    const std::uint64_t source_size = in.number();
    layout.target_size = in.number();
    in.take(in.number());  // metadata
    layout.actions_at = in.at();
    if (source_size != source.size() || crc32_of(source) != le32_at(patch, layout.footer)) {
        throw patch_format_error(
            {"התיקון נעשה לקובץ אחר: האורך או סכום הביקורת של המקור אינם תואמים",
             "the patch was made for another file: the source's length or checksum does not match"});
    }
    if (layout.target_size > largest_target) {
        const std::string size = std::to_string(layout.target_size);
        throw patch_format_error(
            {"תיקון BPS מבקש תוצאה של " + size + " בתים", "the BPS patch asks for a result of " + size + " bytes"});
    }
    for_each_action(patch, layout, source.size(), [&](const bps_step& step) {
        if (step.action == target_copy) {
            layout.reach = std::max(layout.reach, step.at - step.from);
        }
    });
    return layout;
}

}  // namespace

std::vector<std::uint8_t> make_bps(const file_change& change, std::uint32_t source_crc, std::uint32_t target_crc) {
    std::vector<std::uint8_t> out{'B', 'P', 'S', '1'};
    put_number(out, change.source_size);
    put_number(out, change.target_size);
    put_number(out, 0);  // no metadata

    const std::uint64_t target_size = change.target_size;
    std::uint64_t target_relative = 0;
    std::uint64_t i = 0;
    while (i < target_size) {
        const std::uint64_t same = change.next_changed(i);
        if (same > i && (same - i >= shortest_source_read || same == target_size)) {
            put_action(out, source_read, same - i);
            i = same;
            continue;
        }
        // A changed stretch, taking in short unchanged runs, up to an unchanged run long enough to
        // be read from the source or the end of the target.
        std::uint64_t end = same;
        while (true) {
            end = change.next_unchanged(end);
            std::uint64_t run = end;
            while (change.unchanged(run) && run - end < shortest_source_read) {
                ++run;
            }
            if (end == target_size || run - end >= shortest_source_read || run == target_size) {
                break;
            }
            end = run;
        }
        put_changed(out, change, i, end, target_relative);
        i = end;
    }
    put_u32(out, source_crc);
    put_u32(out, target_crc);
    put_u32(out, crc32_of(out));
    return out;
}

std::vector<std::uint8_t> make_bps(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target) {
    return make_bps(whole_files(source, target), crc32_of(source), crc32_of(target));
}

byte_stream bps_result(std::span<const std::uint8_t> patch, std::span<const std::uint8_t> source,
                       std::uint64_t held_limit) {
    const bps_layout layout = checked_layout(patch, source);
    const std::uint32_t target_crc = le32_at(patch, layout.footer + 4);
    return {layout.target_size, [=](const piece_sink& put) {
                written_target out(layout.reach, held_limit, put);
                for_each_action(patch, layout, source.size(), [&](const bps_step& step) {
                    switch (step.action) {
                        case source_read:
                        case source_copy:
                            out.append(source.subspan(step.from, step.length));
                            break;
                        case target_read:
                            out.append(patch.subspan(step.from, step.length));
                            break;
                        case target_copy:
                            out.copy_back(step.from, step.length);
                            break;
                    }
                });
                out.finish();
                if (out.crc() != target_crc) {
                    throw patch_format_error({"תוצאת תיקון ה-BPS אינה תואמת את סכום הביקורת שלה",
                                              "the BPS patch's result does not match its checksum"});
                }
            }};
}

}  // namespace vesmar
