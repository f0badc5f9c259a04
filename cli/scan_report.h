#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "resource_record.h"

namespace vesmar {

// How vesmar-scan writes what it found: one line per record, tab-separated or JSON, and the
// summaries. Every function gives one whole line, ending in a line feed.

// Counts for the summary of one call.
struct scan_totals {
    std::uint64_t images = 0;
    std::uint64_t failed = 0;
    std::uint64_t finds = 0;
    double seconds = 0;
    std::uint64_t over_decoding_budget = 0;  // pictures left raw once their image's decoding budget was spent
    std::uint64_t unopened_streams = 0;  // compressed streams that started but could not be opened
};

// id, type, ext, offset and size, then status and path when the find was extracted; with an image
// named, that comes first. A find inside streams has more fields after those: its inner offset,
// then each stream outermost first as KIND:OFFSET, a zip member's as KIND:OFFSET:NAME. Backslash, tab, LF and CR inside a field are written \\ \t \n \r, so a
// line is one find whatever a folder's name holds.
std::string tsv_record(const resource_record& record, bool extracted, std::string_view image = {});

// One JSON object: image, id, type, ext, offset, offset_hex ("0x…"), size, status, decoded, width,
// height, raw_reason, path. decoded is true only for a picture stored as PNG, and width and height
// are its pixel size (null when not known); raw_reason is a raw picture's reason in a word
// (raw_reason_word), null for anything else or when not known. Without extraction every field
// from status on is null. A find inside streams adds inner_offset, container (the innermost
// stream: kind, offset in the bytes it was found in, length, member) and containers (every stream,
// outermost first).
std::string json_record(std::string_view image, const resource_record& record, bool extracted);

// Why a picture stayed raw, in the one word JSON gives it ("cut_off", "damaged", "too_large",
// "not_a_picture", "over_budget", "helper_lost", "over_scan_budget"); empty when not known.
std::string_view raw_reason_word(raw_reason why);

// {"type": "error", "image": ..., "error": ...} for an image that could not be scanned.
std::string json_failure(std::string_view image, std::string_view reason);

// {"type": "summary", "images", "scanned", "failed", "finds", "over_decoding_budget",
// "unopened_streams", "seconds"}: the last object.
std::string json_summary(const scan_totals& totals);

// The summary for standard error: "7 finds in 0.12 s", naming images and failures when there are
// several images or a failure, the pictures left raw over their image's decoding budget and the
// compressed streams that could not be opened.
std::string summary_line(const scan_totals& totals);

// A JSON string literal of text. Quotes, backslashes and control characters are escaped; bytes
// that are not UTF-8 (file names on Linux need not be) each become U+FFFD, so the output is
// always valid UTF-8 and valid JSON.
std::string json_string(std::string_view text);

// Seconds with two decimals, "0.12": finer figures are noise for a whole scan.
std::string rounded_seconds(double seconds);

}  // namespace vesmar
