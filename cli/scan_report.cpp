/*
 * Formats scan results as text lines: tab-separated records with escaped fields, JSON Lines
 * objects for records, failures and the summary, and a plain summary line for standard error. All
 * JSON text goes through json_string, which copies well-formed UTF-8, escapes ASCII as JSON
 * requires and replaces each byte that does not start a valid sequence. json_line assembles one
 * object field by field, and add_streams nests each stream step as its own object. In both formats
 * a nested record's stream chain comes after the fields every record has.
 */
#include "scan_report.h"

#include <cmath>
#include <cstdio>

namespace vesmar {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// A field as one TSV cell: the bytes that would end the cell or the line are escaped.
std::string tsv_field(std::string_view value) {
    // Reserved at the input size, since most bytes are copied unchanged; "a<TAB>b" becomes "a\tb"
    // with a backslash and a t, so a cell never holds a raw tab or line end.
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Length of the well-formed UTF-8 sequence at the start of text, or 0 when it is not one
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF or cut short).
std::size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Leads E0, ED, F0 and F4 narrow the second byte's range: E0 needs A0 or more and F0 needs 90
    // or more (else the form is overlong), ED allows at most 9F (else a surrogate) and F4 at most
    // 8F (else past U+10FFFF).
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size check comes before any byte past the first is read, so a sequence cut short at the
    // end of text gives 0 without reading beyond it.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    // The remaining bytes need only be continuation bytes, 80 to BF; E2 82 AC passes and gives 3.
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void append_escaped_ascii(std::string& out, char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        char code[8];
        std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
        out += code;
    } else {
        out += c;
    }
}

// Builds one JSON object on one line, fields in the order they are added.
class json_line {
public:
    // json_value is inserted unquoted and unescaped, so it must already be JSON: a number, true,
    // false, null, a json_string result or an object().
    json_line& raw(std::string_view name, std::string_view json_value) {
        // text_ holds only "{" until the first field is added, so that field gets no comma before
        // it.
        text_ += text_.size() == 1 ? "" : ",";
        text_ += json_string(name);
        text_ += ':';
        text_ += json_value;
        return *this;
    }
    json_line& text(std::string_view name, std::string_view value) { return raw(name, json_string(value)); }
    json_line& number(std::string_view name, std::uint64_t value) { return raw(name, std::to_string(value)); }
    std::string done() { return object() + "\n"; }
    // The object alone, to go inside another.
    std::string object() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

// KIND:OFFSET, then :NAME for a zip member, a resource (TYPE/NAME/LANGUAGE) or a lump, and :FRAME
// for pixels a user framed.
std::string stream_step_text(const stream_step& step) {
    // A member name takes precedence over form, which is added only to raw steps that have no
    // member; a member at offset 1024 gives KIND:1024:NAME.
    std::string text = std::string(stream_kind_name(step.kind)) + ':' + std::to_string(step.offset);
    if (!step.member.empty()) {
        text += ':' + step.member;
    } else if (step.kind == stream_kind::raw) {
        text += ':' + step.form;
    }
    return text;
}

std::string hex_offset(std::uint64_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
    return text;
}

// An empty member or form becomes JSON null rather than an empty string.
std::string json_stream_step(const stream_step& step) {
    return json_line()
        .text("kind", stream_kind_name(step.kind))
        .number("offset", step.offset)
        .number("length", step.length)
        .raw("member", step.member.empty() ? "null" : json_string(step.member))
        .raw("form", step.form.empty() ? "null" : json_string(step.form))
        .object();
}

// Where a find inside streams lies: its offset in the innermost one's content, that stream, and
// every stream outermost first.
void add_streams(json_line& line, const resource_record& record) {
    std::string chain = "[";
    for (const stream_step& step : record.streams) {
        if (chain.size() > 1) {
            chain += ',';
        }
        chain += json_stream_step(step);
    }
    // Both callers call this only for nested records; the last step is the innermost stream, so
    // container repeats the last element of containers.
    line.number("inner_offset", record.inner_offset)
        .raw("container", json_stream_step(record.streams.back()))
        .raw("containers", chain + "]");
}

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_length(text);
        // A bad byte is replaced and only that byte is skipped, so the next byte is tried on its
        // own: C3 followed by "A" gives the replacement, then "A".
        if (length == 0) {
            out += replacement_character;
            text.remove_prefix(1);
        } else if (length == 1) {
            append_escaped_ascii(out, text[0]);
            text.remove_prefix(1);
        } else {
            out += text.substr(0, length);
            text.remove_prefix(length);
        }
    }
    return out + "\"";
}

std::string rounded_seconds(double seconds) {
    char text[32];
    // NaN, infinities and negatives print as 0.00; 1.234 prints as 1.23.
    std::snprintf(text, sizeof text, "%.2f", std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
    return text;
}

std::string tsv_record(const resource_record& record, bool extracted, std::string_view image) {
    std::string line;
    // The image leads the line only when one is passed; an empty view leaves that column out.
    if (!image.empty()) {
        line += tsv_field(image) + '\t';
    }
    line += std::to_string(record.id) + '\t' + tsv_field(record.type) + '\t' + tsv_field(record.ext) + '\t' +
            std::to_string(record.offset) + '\t' + std::to_string(record.size);
    // Without extraction the status and path columns are left out rather than emptied, so the line
    // has five fields before any nested ones.
    if (extracted) {
        line += '\t' + tsv_field(record.status) + '\t' + tsv_field(record.path);
    }
    // Only after the fields every line has, so that a reader of those reads a nested find's too.
    if (record.nested()) {
        line += '\t' + std::to_string(record.inner_offset);
        for (const stream_step& step : record.streams) {
            line += '\t' + tsv_field(stream_step_text(step));
        }
    }
    return line + '\n';
}

std::string_view raw_reason_word(raw_reason why) {
    switch (why) {
    case raw_reason::cut_off: return "cut_off";
    case raw_reason::damaged: return "damaged";
    case raw_reason::too_large: return "too_large";
    case raw_reason::not_a_picture: return "not_a_picture";
    case raw_reason::not_a_sound: return "not_a_sound";
    case raw_reason::over_budget: return "over_budget";
    case raw_reason::helper_lost: return "helper_lost";
    case raw_reason::over_scan_budget: return "over_scan_budget";
    case raw_reason::unknown: break;
    }
    // unknown, or any value not listed, gives an empty word, which json_record writes as null.
    return {};
}

std::string json_record(std::string_view image, const resource_record& record, bool extracted) {
    json_line line;
    line.text("image", image).number("id", record.id).text("type", record.type).text("ext", record.ext);
    line.number("offset", record.offset).text("offset_hex", hex_offset(record.offset)).number("size", record.size);
    // What the carve tells, with or without extraction: whether the header could be a real file's,
    // and whether the slot's end is only the default length.
    line.raw("chance", record.chance ? "true" : "false").raw("end_estimated", record.end_estimated ? "true" : "false");
    // Without extraction the same keys still appear, holding null, so every record object has the
    // same keys.
    if (!extracted) {
        line.raw("status", "null").raw("decoded", "null").raw("width", "null").raw("height", "null");
        line.raw("raw_reason", "null").raw("path", "null");
        if (record.nested()) {
            add_streams(line, record);
        }
        return line.done();
    }
    // decoded holds only for a find of type "image" whose status is status_valid; width and height
    // are written only when it is decoded and both are positive, and are null otherwise.
    const bool decoded = record.type == "image" && record.status == status_valid;
    const bool sized = decoded && record.width > 0 && record.height > 0;
    const std::string_view why_raw = record.status != status_valid ? raw_reason_word(record.why_raw) : "";
    line.text("status", record.status).raw("decoded", decoded ? "true" : "false");
    line.raw("width", sized ? std::to_string(record.width) : "null");
    line.raw("height", sized ? std::to_string(record.height) : "null");
    line.raw("raw_reason", why_raw.empty() ? "null" : json_string(why_raw));
    line.text("path", record.path);
    if (record.nested()) {
        add_streams(line, record);
    }
    return line.done();
}

std::string json_failure(std::string_view image, std::string_view reason) {
    return json_line().text("type", "error").text("image", image).text("error", reason).done();
}

std::string json_summary(const scan_totals& totals) {
    return json_line()
        .text("type", "summary")
        .number("images", totals.images)
        .number("scanned", totals.images - totals.failed)
        .number("failed", totals.failed)
        .number("finds", totals.finds)
        .number("over_decoding_budget", totals.over_decoding_budget)
        .number("unopened_streams", totals.unopened_streams)
        .raw("seconds", rounded_seconds(totals.seconds))
        .done();
}

std::string summary_line(const scan_totals& totals) {
    std::string line = plural(totals.finds, "find", "finds");
    // The image count is shown only for several images or a failure: 3 finds in one image in 1.5 s
    // gives "3 finds in 1.50 s", while two images with one failed give "3 finds in 2 images (1
    // failed) in 1.50 s".
    if (totals.images > 1 || totals.failed > 0) {
        line += " in ";
        line += plural(totals.images, "image", "images");
        if (totals.failed > 0) {
            line += " (" + std::to_string(totals.failed) + " failed)";
        }
    }
    line += " in ";
    line += rounded_seconds(totals.seconds);
    line += " s";
    if (totals.over_decoding_budget > 0) {
        line += "; " + plural(totals.over_decoding_budget, "picture", "pictures") +
                " left raw over the scan's decoding budget (--decode-budget)";
    }
    if (totals.unopened_streams > 0) {
        line += "; " + plural(totals.unopened_streams, "compressed stream", "compressed streams") +
                " not opened (damaged, too large or over budget)";
    }
    return line + "\n";
}

}  // namespace vesmar
