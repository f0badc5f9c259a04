// vesmar-scan's output pieces: JSON strings, rounded seconds, lines written whole.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

#include "line_output.h"
#include "scan_report.h"

namespace {

TEST(json_string, escapes_what_json_forbids_and_replaces_bytes_that_are_not_utf8) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"plain/path.bin", R"("plain/path.bin")"},
        {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
        {"\t\n\r\b\f", R"("\t\n\r\b\f")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"תקין", "\"תקין\""},
        {"\xF0\x9F\x98\x80 \xE2\x80\xA8", "\"\xF0\x9F\x98\x80 \xE2\x80\xA8\""},  // four bytes; U+2028 is legal JSON
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},                                  // never a UTF-8 byte
        {"\x80", "\"\xEF\xBF\xBD\""},                                          // stray continuation
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                          // overlong '/'
        {"\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},          // overlong, three bytes
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},          // a surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
        {"\xD7", "\"\xEF\xBF\xBD\""},                                          // cut short at the end
        {"\xD7\"", "\"\xEF\xBF\xBD\\\"\""},                                    // cut short by a quote
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vesmar::json_string(c.text), c.json);
    }
}

// The second argument adds the status and path columns, and the third, the image name, leads the
// line when it is given. Tab, newline, carriage return and backslash are written as \t, \n, \r and
// \\, so a path holding them cannot split the record into extra fields or lines.
TEST(scan_report, tab_separated_fields_escape_what_would_end_a_field_or_a_line) {
    vesmar::resource_record r;
    r.id = 3;
    r.type = "image";
    r.ext = "png";
    r.offset = 16;
    r.size = 80;
    r.status = "ok";
    r.path = "a\tb\nc\rd\\e/img_16.png";
    EXPECT_EQ(vesmar::tsv_record(r, true, "x\ty\nz.bin"),
              "x\\ty\\nz.bin\t3\timage\tpng\t16\t80\tok\ta\\tb\\nc\\rd\\\\e/img_16.png\n");
    EXPECT_EQ(vesmar::tsv_record(r, false), "3\timage\tpng\t16\t80\n");
}

TEST(scan_report, a_member_of_a_program_or_framed_pixels_says_its_name_or_frame_and_its_form) {
    const struct {
        vesmar::stream_step step;
        std::string tsv_field;
        std::string json;
    } cases[] = {
        {{vesmar::stream_kind::pe, 4096, 744, "ICON/3/1033", "icon", 64}, "pe:4096:ICON/3/1033",
         R"({"kind":"pe","offset":4096,"length":744,"member":"ICON/3/1033","form":"icon"})"},
        {{vesmar::stream_kind::raw, 16, 64, "", "8x4 rgb565le", 0}, "raw:16:8x4 rgb565le",
         R"({"kind":"raw","offset":16,"length":64,"member":null,"form":"8x4 rgb565le"})"},
    };
    // In TSV a stream reads kind:offset, then the member name if there is one, else the form. The
    // program member therefore shows "ICON/3/1033" and drops "icon", while the framed pixels show
    // their frame. In JSON an empty member becomes null, and the step's last value, 64 in the
    // first case, appears in neither output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tsv_field);
        vesmar::resource_record r;
        r.type = "image";
        r.ext = "bmp";
        r.offset = c.step.offset;
        r.size = 100;
        r.streams = {c.step};
        // The 0 before the stream field is inner_offset, left at its default. Status and path are
        // absent because the second argument is false.
        EXPECT_EQ(vesmar::tsv_record(r, false), "0\timage\tbmp\t" + std::to_string(c.step.offset) + "\t100\t0\t" +
                                                    c.tsv_field + "\n");
        EXPECT_NE(vesmar::json_record("", r, false).find(R"("container":)" + c.json), std::string::npos);
    }
}

TEST(scan_report, a_find_inside_streams_says_them_after_the_fields_every_find_has) {
    vesmar::resource_record r;
    r.id = 3;
    r.type = "audio";
    r.ext = "wav";
    r.offset = 16;
    r.size = 80;
    r.status = "ok";
    r.path = "zip_16/a_b/gzip_7/sound_5.wav";
    r.streams = {{vesmar::stream_kind::zip, 16, 300, "a\tb", {}, 0}, {vesmar::stream_kind::gzip, 7, 120, "", {}, 0}};
    r.inner_offset = 5;
    // Streams are listed outermost first, matching the path zip_16/…/gzip_7/sound_5. After the
    // fields every find has come inner_offset and then one field per stream, and the tab in the
    // member "a\tb" is escaped like in any other field.
    EXPECT_EQ(vesmar::tsv_record(r, true),
              "3\taudio\twav\t16\t80\tok\tzip_16/a_b/gzip_7/sound_5.wav\t5\tzip:16:a\\tb\tgzip:7\n");
    EXPECT_EQ(vesmar::tsv_record(r, false), "3\taudio\twav\t16\t80\t5\tzip:16:a\\tb\tgzip:7\n");
    // In JSON, "container" repeats the last stream of the list and "containers" holds all of them
    // in order. Together they end the object in both extracted and unextracted records.
    const std::string streams =
        R"("inner_offset":5,"container":{"kind":"gzip","offset":7,"length":120,"member":null,"form":null},)"
        R"("containers":[{"kind":"zip","offset":16,"length":300,"member":"a\tb","form":null},)"
        R"({"kind":"gzip","offset":7,"length":120,"member":null,"form":null}]})";
    for (const bool extracted : {true, false}) {
        SCOPED_TRACE(extracted);
        const std::string line = vesmar::json_record("", r, extracted);
        EXPECT_TRUE(line.ends_with(streams + "\n")) << line;
    }
    r.streams.clear();
    // With no streams neither key is written, not even as null.
    EXPECT_EQ(vesmar::json_record("", r, true).find("container"), std::string::npos);
}

TEST(scan_report, rounds_seconds_to_hundredths) {
    // Results have two decimals: 0.005001 rounds up to 0.01, and a negative time is shown as 0.00.
    EXPECT_EQ(vesmar::rounded_seconds(0), "0.00");
    EXPECT_EQ(vesmar::rounded_seconds(1.23456), "1.23");
    EXPECT_EQ(vesmar::rounded_seconds(0.005001), "0.01");
    EXPECT_EQ(vesmar::rounded_seconds(-1), "0.00");
    // The summary fields read images, failed, finds, seconds. One image leaves out the image
    // count, one find is singular, and a failure count follows the image count.
    EXPECT_EQ(vesmar::summary_line({1, 0, 1, 2.5}), "1 find in 2.50 s\n");
    EXPECT_EQ(vesmar::summary_line({3, 1, 7, 0.1}), "7 finds in 3 images (1 failed) in 0.10 s\n");
}

TEST(scan_report, the_summaries_count_the_pictures_left_raw_over_the_decoding_budget) {
    // A fifth field counts the pictures over the budget, singular for 1 and plural for 4, appended
    // after the seconds with a pointer to the option.
    EXPECT_EQ(vesmar::summary_line({1, 0, 7, 0.1, 1}),
              "7 finds in 0.10 s; 1 picture left raw over the scan's decoding budget (--decode-budget)\n");
    EXPECT_EQ(vesmar::summary_line({2, 0, 7, 0.1, 4}),
              "7 finds in 2 images in 0.10 s; 4 pictures left raw over the scan's decoding budget (--decode-budget)\n");
    EXPECT_NE(vesmar::json_summary({2, 0, 7, 0.1, 4}).find("\"over_decoding_budget\":4,"), std::string::npos);
}

TEST(scan_report, the_summaries_count_the_streams_that_could_not_be_opened) {
    // The sixth field counts the unopened streams. At zero, as with the fifth, nothing is
    // appended.
    EXPECT_EQ(vesmar::summary_line({1, 0, 7, 0.1, 0, 2}),
              "7 finds in 0.10 s; 2 compressed streams not opened (damaged, too large or over budget)\n");
    EXPECT_EQ(vesmar::summary_line({1, 0, 7, 0.1, 0, 0}), "7 finds in 0.10 s\n");
    EXPECT_NE(vesmar::json_summary({1, 0, 7, 0.1, 0, 2}).find("\"unopened_streams\":2,"), std::string::npos);
}

// The words scripts match on: each reason a raw picture has, and null where there is none.
TEST(scan_report, json_names_why_a_raw_picture_stayed_raw) {
    vesmar::resource_record raw;
    raw.type = "image";
    raw.status = vesmar::status_raw;
    const struct {
        vesmar::raw_reason why;
        const char* field;
    } cases[] = {
        {vesmar::raw_reason::cut_off, R"("raw_reason":"cut_off")"},
        {vesmar::raw_reason::damaged, R"("raw_reason":"damaged")"},
        {vesmar::raw_reason::too_large, R"("raw_reason":"too_large")"},
        {vesmar::raw_reason::not_a_picture, R"("raw_reason":"not_a_picture")"},
        {vesmar::raw_reason::over_budget, R"("raw_reason":"over_budget")"},
        {vesmar::raw_reason::helper_lost, R"("raw_reason":"helper_lost")"},
        {vesmar::raw_reason::over_scan_budget, R"("raw_reason":"over_scan_budget")"},
        {vesmar::raw_reason::unknown, R"("raw_reason":null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        raw.why_raw = c.why;
        const std::string line = vesmar::json_record("", raw, true);
        EXPECT_NE(line.find(c.field), std::string::npos) << line;
        // Every raw picture, whatever its reason, also reports decoded false and null dimensions.
        EXPECT_NE(line.find(R"("decoded":false,"width":null,"height":null,)"), std::string::npos) << line;
    }
    // A sound is never raw, whatever its record says.
    vesmar::resource_record sound = raw;
    sound.type = "audio";
    sound.status = vesmar::status_valid;
    sound.why_raw = vesmar::raw_reason::damaged;
    EXPECT_NE(vesmar::json_record("", sound, true).find(R"("raw_reason":null)"), std::string::npos);
}

// Every packet of a SOCK_SEQPACKET socket is exactly one write(2), so the test sees where the
// output cut its writes.
TEST(line_output, every_write_holds_whole_lines_from_any_thread) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    std::vector<std::string> packets;
    // recv returns 0 only once the write end is shut down, so this thread ends only after the
    // shutdown below, and the join has to come after it.
    std::jthread reader([&] {
        std::vector<char> packet(1 << 16);
        for (ssize_t n; (n = ::recv(fds[1], packet.data(), packet.size(), 0)) > 0;) {
            packets.emplace_back(packet.data(), static_cast<std::size_t>(n));
        }
    });
    // Each writer appends only to its own slot, so the four strings need no lock.
    std::string sent_by[4];
    {
        vesmar::line_output out(fds[0]);
        std::vector<std::jthread> writers;
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([&, w] {
                for (std::size_t i = 0; i < 60; ++i) {
                    // Each line starts with its writer's digit and holds 0 to 4999 letters. For
                    // example, i = 51 gives 51*97 % 5000 = 4947 letters, a 4949-byte line, so some
                    // lines exceed 4096 and exercise the long-line rule.
                    const std::string line = std::to_string(w) + std::string(i * 97 % 5000, 'a' + w) + "\n";
                    out.write_line(line);
                    sent_by[w] += line;
                }
            });
        }
        // Destroying the jthreads joins them, so every line has been handed over before flush. The
        // output object is then destroyed at the block's end, before the write end is shut down.
        writers.clear();
        out.flush();
        EXPECT_FALSE(out.failed());
    }
    ::shutdown(fds[0], SHUT_WR);
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);

    std::string received_from[4];
    for (const std::string& text : packets) {
        ASSERT_EQ(text.back(), '\n');
        // A packet of up to 4096 bytes may carry several lines; a longer one must be exactly one
        // line.
        EXPECT_TRUE(text.size() <= 4096 || text.find('\n') == text.size() - 1) << "a long line goes alone";
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            // The leading digit routes each line to its writer. Comparing whole strings checks
            // that no line was split or mixed with another and that each writer's order was kept.
            received_from[text[start] - '0'] += text.substr(start, end + 1 - start);
        }
    }
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(received_from[w], sent_by[w]) << "writer " << w;
    }
}

TEST(line_output, says_when_a_write_failed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // With the read end closed, writing raises SIGPIPE, which would end the test process unless
    // ignored. The write then fails with an error the output can record instead.
    const auto old = ::signal(SIGPIPE, SIG_IGN);
    vesmar::line_output out(fds[1]);
    out.write_line("lost\n");
    out.flush();
    EXPECT_TRUE(out.failed());
    ::signal(SIGPIPE, old);
    ::close(fds[1]);
}

}  // namespace
