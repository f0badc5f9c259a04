#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_masks.h"
#include "image_file.h"
#include "signatures.h"
#include "text_spill.h"

namespace vesmar {

inline constexpr std::size_t min_run_length = 4;

// Letters, digits, the six ASCII whitespace bytes (09-0D, 20) and "-", ".", ":", "@", "_".
constexpr bool is_text_byte(std::uint8_t b) {
    return (b >= 0x09 && b <= 0x0D) || b == 0x20 || b == 0x2D || b == 0x2E ||
           (b >= 0x30 && b <= 0x3A) || (b >= 0x40 && b <= 0x5A) || b == 0x5F ||
           (b >= 0x61 && b <= 0x7A);
}

constexpr bool is_text_whitespace(std::uint8_t b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }

// Printable ASCII (20-7E) and tab: the bytes `strings` counts as text.
constexpr bool is_printable_byte(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || b == 0x09; }

// Which runs of an image's bytes make its text.
enum class text_rule {
    words,    // runs of text bytes (is_text_byte) four or more long once trimmed of whitespace
    strings,  // runs of four or more printable bytes (is_printable_byte), untrimmed: exactly the
              // runs `strings -a -n 4` prints, so the line offsets are those of `strings -a -t x -n 4`
};

// The harvested text and, for each of its lines, the image offset of the line's first byte: a
// run's own offset, or within a run that holds line feeds, the offset of the byte after one.
struct harvested_text {
    std::string text;
    std::vector<std::uint64_t> line_offsets;  // one per line feed in text
};

// The same, sealed: on a temporary file once large, so that a text of any length can be kept and
// shown. line_offsets is empty when they were not asked for.
struct spilled_text {
    sealed_text text;
    sealed_offsets line_offsets;
};

// The readable text of an image: every maximal run of four or more text bytes whose part between
// its first and last non-whitespace byte is four or more bytes long, untrimmed, each followed by
// a line feed, in file order; or by the strings rule, every maximal run of four or more
// printable bytes, each followed by a line feed.
std::string harvest_text(bytes_view data, text_rule rule = text_rule::words);
std::string harvest_text(bytes_view data, simd_level level, text_rule rule = text_rule::words);
// The same text by a plain byte loop; the reference the fast path must match.
std::string harvest_text_reference(bytes_view data, text_rule rule = text_rule::words);

// The harvest of an image handed over in blocks of any size, in order: the same text and offsets
// as harvest() of all the bytes at once. Only the text itself grows, also with a run that spans
// many blocks.
class text_harvester {
public:
    // expected: a guess at the text's length, to start with room for it. Without line_offsets,
    // the harvest gives the text alone.
    explicit text_harvester(simd_level level = best_simd_level(), std::size_t expected = 0, bool line_offsets = true,
                            text_rule rule = text_rule::words);
    // The image's next bytes.
    void feed(bytes_view block);
    harvested_text finish();

    // From now on, what is settled moves on to spills as it grows, so that only the text of the
    // run still open is held; the harvest then ends with finish_spilled() alone.
    void spill_as_it_grows(std::uint64_t memory_limit = default_spill_memory);
    spilled_text finish_spilled();

private:
    void keep(const std::uint8_t* block, std::uint64_t block_size, std::uint64_t begin, std::uint64_t end);
    void note_short_run_offsets(const std::uint8_t* b, std::uint64_t length, std::uint64_t offset);
    void open_run(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t offset);
    void extend_run(const std::uint8_t* bytes, std::uint64_t length);
    void close_run();
    void make_room(std::uint64_t length);
    void pass_to_spills(std::size_t at_least);

    std::size_t spill_step_ = 0;

    text_rule rule_;
    text_mask_fn mask_of_;
    const std::array<bool, 256>* is_text_;  // the rule's bytes
    byte_buffer text_;  // written to used_; the bytes past it are room
    std::size_t used_ = 0;
    bool line_offsets_;
    std::vector<std::uint64_t> offsets_;
    std::uint64_t fed_ = 0;  // the image offset of the next block's first byte
    // A run that reaches the end of the bytes fed so far, written out from text_[open_text_] on.
    bool open_ = false;
    std::uint64_t open_offset_ = 0;
    std::size_t open_text_ = 0;
    std::optional<spill<char>> text_spill_;
    std::optional<spill<std::uint64_t>> offsets_spill_;
};

// The text with the offset of every line it holds.
harvested_text harvest(bytes_view data, text_rule rule = text_rule::words);
harvested_text harvest(bytes_view data, simd_level level, text_rule rule = text_rule::words);
harvested_text harvest_reference(bytes_view data, text_rule rule = text_rule::words);

}  // namespace vesmar
