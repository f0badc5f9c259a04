/*
 * Checks parse_scan_command_line, which returns a variant of three outcomes: a scan_command with
 * the images and settings, a scan_request for help or version, or a command_line_error with a
 * reason. The tests cover options mixed freely among image names, values given after '=' or as the
 * next argument, and the defaults of a bare "-". They also cover the "--" terminator, help and
 * version winning over errors, and the exact wording of each error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_options.h"

namespace {

using vesmar::parse_scan_command_line;

vesmar::scan_command command_of(const std::vector<std::string>& args) {
    // std::get throws std::bad_variant_access when the parse gave help, version or an error, so a
    // test that expects a command fails at once instead of reading the wrong alternative.
    return std::get<vesmar::scan_command>(parse_scan_command_line(args));
}

TEST(scan_options, reads_options_and_images_in_any_order) {
    // Options sit between the images: "3" is used as the value of --jobs rather than taken as a
    // third image, and a.bin and b.bin keep their order.
    const auto command =
        command_of({"a.bin", "--json", "--jobs", "3", "b.bin", "--no-extract", "--fixed-ends", "--skip-chance",
                    "--no-streams"});
    EXPECT_EQ(command.images, (std::vector<std::filesystem::path>{"a.bin", "b.bin"}));
    EXPECT_TRUE(command.json);
    EXPECT_FALSE(command.extract);
    EXPECT_EQ(command.jobs, 3u);
    EXPECT_TRUE(command.fixed_ends);
    EXPECT_TRUE(command.skip_chance);
    // --no-streams clears open_streams, a field whose name differs from its option.
    EXPECT_FALSE(command.open_streams);

    const auto attached = command_of({"--jobs=2", "--text=t.txt", "--out=finds", "--decode-budget=2.5", "a"});
    EXPECT_EQ(attached.jobs, 2u);
    EXPECT_EQ(attached.decoding_budget_seconds, 2.5);
    // A zero budget is accepted and stored as 0.0, unlike the default below, where the optional
    // stays empty.
    EXPECT_EQ(command_of({"--decode-budget", "0", "a"}).decoding_budget_seconds, 0.0);
    EXPECT_EQ(attached.text_file, std::filesystem::path("t.txt"));
    EXPECT_EQ(attached.out_dir, std::filesystem::path("finds"));
    // A lone "-" counts as one image, so --out, which takes the finds of one image, is allowed
    // with it.
    EXPECT_EQ(command_of({"-", "--out", "finds"}).out_dir, std::filesystem::path("finds"));
    EXPECT_EQ(command_of({"--text", "t", "--text-rule", "strings", "a"}).harvest_rule, vesmar::text_rule::strings);
    EXPECT_EQ(command_of({"--text-rule=words", "--text=t", "a"}).harvest_rule, vesmar::text_rule::words);

    // --raw may repeat and its entries keep their order. The offset reads as hex after 0x, so 0x10
    // becomes 16, or as decimal, so 300 stays 300. An entry given before the image still applies
    // to it.
    const auto framed = command_of({"--raw", "0x10:8x4 rgb565le", "a", "--raw=300:2x2 grey8"});
    EXPECT_EQ(framed.raw, (std::vector<vesmar::scan_command::framed_pixels>{{16, "8x4 rgb565le"}, {300, "2x2 grey8"}}));

    const auto defaults = command_of({"-"});
    EXPECT_EQ(defaults.images, (std::vector<std::filesystem::path>{"-"}));
    EXPECT_TRUE(defaults.extract);
    EXPECT_FALSE(defaults.json);
    EXPECT_EQ(defaults.jobs, 1u);
    EXPECT_FALSE(defaults.decoding_budget_seconds.has_value());
    EXPECT_TRUE(defaults.out_dir.empty());
    EXPECT_EQ(defaults.harvest_rule, vesmar::text_rule::words);
    EXPECT_FALSE(defaults.fixed_ends);
    EXPECT_FALSE(defaults.skip_chance);
    EXPECT_TRUE(defaults.open_streams);
}

TEST(scan_options, two_dashes_end_the_options) {
    // After "--", even "--help" and "-x" are image names, so neither help nor an unknown-option
    // error results.
    const auto command = command_of({"--", "--help", "-x"});
    EXPECT_EQ(command.images, (std::vector<std::filesystem::path>{"--help", "-x"}));
}

TEST(scan_options, help_and_version_win_over_anything_else) {
    // The unknown --frobnicate alone would be an error, yet --help anywhere in the list still
    // yields help.
    EXPECT_EQ(std::get<vesmar::scan_request>(parse_scan_command_line({"--frobnicate", "--help"})),
              vesmar::scan_request::help);
    EXPECT_EQ(std::get<vesmar::scan_request>(parse_scan_command_line({"-h"})), vesmar::scan_request::help);
    EXPECT_EQ(std::get<vesmar::scan_request>(parse_scan_command_line({"a.bin", "--version"})),
              vesmar::scan_request::version);
}

TEST(scan_options, says_in_one_line_what_is_wrong) {
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{}, "no image given"},
        {{"--json"}, "no image given"},
        {{"--frobnicate", "a"}, "unknown option '--frobnicate'"},
        {{"-x", "a"}, "unknown option '-x'"},
        {{"--json=yes", "a"}, "option '--json' takes no value"},
        {{"--fixed-ends=yes", "a"}, "option '--fixed-ends' takes no value"},
        {{"a", "--text"}, "option '--text' needs a value"},
        {{"a", "--jobs"}, "option '--jobs' needs a value"},
        {{"--jobs", "0", "a"}, "--jobs takes a whole number from 1 up, not '0'"},
        {{"--jobs", "-2", "a"}, "--jobs takes a whole number from 1 up, not '-2'"},
        {{"--jobs", "2x", "a"}, "--jobs takes a whole number from 1 up, not '2x'"},
        {{"--jobs", "99999999999", "a"}, "--jobs takes a whole number from 1 up, not '99999999999'"},
        {{"--decode-budget", "-1", "a"}, "--decode-budget takes a number of seconds from 0 up, not '-1'"},
        {{"--decode-budget", "ten", "a"}, "--decode-budget takes a number of seconds from 0 up, not 'ten'"},
        {{"a", "--decode-budget"}, "option '--decode-budget' needs a value"},
        {{"--text", "t", "a", "b"}, "--text takes the text of one image, not of 2"},
        {{"a", "--out"}, "option '--out' needs a value"},
        {{"--out", "", "a"}, "--out needs a folder, not an empty name"},
        {{"--out", "d", "--no-extract", "a"}, "--out and --no-extract contradict each other: --no-extract writes no finds"},
        {{"--out", "d", "a", "b"}, "--out takes the finds of one image, not of 2"},
        {{"--no-extract", "-", "-"}, "standard input ('-') can be scanned only once"},
        {{"--text", "t", "--text-rule", "ascii", "a"}, "--text-rule takes words or strings, not 'ascii'"},
        {{"--text", "t", "--text-rule=", "a"}, "--text-rule takes words or strings, not ''"},
        {{"--text", "t", "a", "--text-rule"}, "option '--text-rule' needs a value"},
        {{"--text-rule", "strings", "a"}, "--text-rule says how to harvest the text of --text FILE, which is not given"},
        {{"--raw", "4096", "a"}, "--raw takes OFFSET:FRAME, such as \"0x1000:320x240 rgb565le\", not '4096'"},
        {{"--raw", "0xZZ:8x4 grey8", "a"}, "--raw takes OFFSET:FRAME, such as \"0x1000:320x240 rgb565le\", not '0xZZ:8x4 grey8'"},
        {{"--raw", "16:", "a"}, "--raw takes OFFSET:FRAME, such as \"0x1000:320x240 rgb565le\", not '16:'"},
        {{"--raw", "16:8x4 grey8", "a", "b"}, "--raw frames pixels of one image, not of 2"},
    };
    // Among the cases, options without any image still give "no image given". 99999999999 for
    // --jobs gets the same message as 0 or 2x. An empty attached value, as in "--text-rule=", is
    // reported as the bad value '' rather than as a missing one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto parsed = parse_scan_command_line(c.args);
        // ASSERT ends this iteration when the parse did not fail, before std::get below could
        // throw.
        ASSERT_TRUE(std::holds_alternative<vesmar::command_line_error>(parsed));
        const std::string& reason = std::get<vesmar::command_line_error>(parsed).reason;
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(reason.find('\n'), std::string::npos);
    }
}

}  // namespace
