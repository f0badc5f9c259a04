// Compressed streams opened in the sandboxed decoder helpers: each opens as it would in this very
// process, and a bomb, a crash, a stall or a hoard costs its own stream, never the next one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <lzma.h>
#include <zlib.h>

#include "compressed.h"
#include "fixtures.h"
#include "stream_job.h"
#include "stream_sandbox.h"
#include "unpack.h"

namespace fs = std::filesystem;
using fixtures::plain_filler;
using vesmar::stream_kind;
using vesmar::stream_outcome;

namespace {

// Borrows the string's bytes without copying; the string must outlive the view.
vesmar::bytes_view view(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Seeded, so every run builds the same bytes.
std::string random_text(std::size_t n, std::uint32_t seed) {
    const std::vector<std::uint8_t> r = fixtures::random_bytes(n, seed);
    return {r.begin(), r.end()};
}

// Something worth compressing: text, a run of one byte and bytes that do not compress.
std::string some_content() {
    // 50031 bytes in all: 31 bytes of text, 20000 repeats of one byte, and 30000 random bytes.
    return std::string("a picture's bytes, then a run: ") + std::string(20000, 'x') + random_text(30000, 7);
}

// Content is compared with `==` inside `EXPECT_TRUE`, so a mismatch prints the two sizes rather
// than dumping both contents.
void expect_same_stream(const vesmar::opened_stream& got, const vesmar::opened_stream& expected) {
    EXPECT_EQ(got.outcome, expected.outcome);
    EXPECT_EQ(got.length, expected.length);
    EXPECT_EQ(got.member, expected.member);
    EXPECT_TRUE(got.content == expected.content) << got.content.size() << " bytes, not " << expected.content.size();
}

struct stream_case {
    const char* name;
    stream_kind kind;
    std::string bytes;
    stream_outcome outcome;  // in this process, and so through the helpers
};

// Each case's expected outcome is checked in this process first. The list covers every kind, bytes
// left over after a stream, content far larger than the input, input cut short, a failed check and
// a chance header.
std::vector<stream_case> streams_of_every_kind_and_state() {
    const std::string content = some_content();
    const std::string gzip = compressed::gzip(content);
    const std::string member = compressed::zip_member("art/a.png", content, compressed::zip_method::deflated);
    std::string bad_check = gzip;
    // Flipping bits in the trailer leaves the deflate data whole, so the stream decodes fully and
    // the outcome is damaged rather than truncated.
    bad_check[bad_check.size() - 8] ^= 0x5A;  // the CRC in its trailer
    return {
        {"zlib", stream_kind::zlib, compressed::zlib(content), stream_outcome::opened},
        {"gzip, with bytes after it", stream_kind::gzip, gzip + "PK\x03\x04 and on", stream_outcome::opened},
        {"xz", stream_kind::xz, compressed::xz(content), stream_outcome::opened},
        {"lzma alone", stream_kind::lzma, compressed::lzma_alone(content), stream_outcome::opened},
        {"zip member", stream_kind::zip, member, stream_outcome::opened},
        {"zip member with a data descriptor", stream_kind::zip,
         compressed::zip_member("b.wav", content, compressed::zip_method::deflated_with_descriptor),
         stream_outcome::opened},
        {"gzip whose content is a thousand times longer", stream_kind::gzip,
         compressed::gzip(std::string(std::size_t{40} << 20, 'v')), stream_outcome::opened},
        {"gzip longer than the first window", stream_kind::gzip, compressed::gzip(random_text(300 << 10, 11)),
         stream_outcome::opened},
        {"xz, with more than the first window after it", stream_kind::xz,
         compressed::xz(content) + plain_filler(1 << 20), stream_outcome::opened},
        {"gzip cut short", stream_kind::gzip, gzip.substr(0, gzip.size() / 2), stream_outcome::truncated},
        {"zip member cut short", stream_kind::zip, member.substr(0, member.size() - 100), stream_outcome::truncated},
        {"gzip failing its check", stream_kind::gzip, bad_check, stream_outcome::damaged},
        {"a chance zlib header", stream_kind::zlib, "\x78\x9C" + plain_filler(100), stream_outcome::not_a_stream},
    };
}

// Asserting the in-process outcome first means that a wrong case is reported as such, before the
// helpers' result is compared field by field.
TEST(stream_sandbox, opens_every_stream_as_this_process_does) {
    const vesmar::stream_opener open = vesmar::sandboxed_stream_opener();
    for (const stream_case& c : streams_of_every_kind_and_state()) {
        SCOPED_TRACE(c.name);
        const vesmar::opened_stream here = vesmar::open_stream_here(c.kind, view(c.bytes));
        ASSERT_EQ(here.outcome, c.outcome);
        expect_same_stream(open(c.kind, view(c.bytes)), here);
    }
}

// An xz or gzip stream of zeros, compressed a piece at a time so that the zeros are never held.
std::string xz_of_zeros(std::uint64_t count) {
    // Feeds one 1 MiB zero buffer over and over until `count` bytes have gone in, so memory stays
    // fixed whatever the count. Uses preset 0 with a CRC32 check.
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&z, 0, LZMA_CHECK_CRC32) != LZMA_OK) {
        throw std::runtime_error("lzma_easy_encoder");
    }
    const std::vector<std::uint8_t> zeros(1 << 20);
    std::string out;
    std::vector<std::uint8_t> room(1 << 20);
    for (std::uint64_t left = count;;) {
        if (z.avail_in == 0 && left > 0) {
            z.next_in = zeros.data();
            z.avail_in = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            left -= z.avail_in;
        }
        z.next_out = room.data();
        z.avail_out = room.size();
        // `LZMA_FINISH` is sent only once no input is left to give and the encoder has taken all
        // of it; until then, `LZMA_RUN`.
        const lzma_ret status = lzma_code(&z, left == 0 && z.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        // Appends whatever this call wrote, which is `room.size() - avail_out` bytes; this may be
        // zero.
        out.append(reinterpret_cast<const char*>(room.data()), room.size() - z.avail_out);
        if (status == LZMA_STREAM_END) {
            break;
        }
        if (status != LZMA_OK) {
            throw std::runtime_error("lzma_code");
        }
    }
    lzma_end(&z);
    return out;
}

// A window bits value of 31 (15 plus 16) tells zlib to write a gzip wrapper. Level 1 keeps
// encoding large counts quick.
std::string gzip_of_zeros(std::uint64_t count) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::vector<Bytef> zeros(1 << 20);
    std::string out;
    std::vector<Bytef> room(1 << 20);
    for (std::uint64_t left = count;;) {
        if (z.avail_in == 0 && left > 0) {
            z.next_in = zeros.data();
            z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
            left -= z.avail_in;
        }
        z.next_out = room.data();
        z.avail_out = static_cast<uInt>(room.size());
        const int status = deflate(&z, left == 0 && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(room.data()), room.size() - z.avail_out);
        if (status == Z_STREAM_END) {
            break;
        }
        // `Z_BUF_ERROR` only means this call could make no progress; the loop supplies output room
        // again and carries on.
        if (status != Z_OK && status != Z_BUF_ERROR) {
            throw std::runtime_error("deflate");
        }
    }
    deflateEnd(&z);
    return out;
}

// Each bomb holds twice `stream_content_limit` of zeros, so decoding must exceed the limit. The
// bomb must come back `too_large` with no content, and then the same sandbox must open a good gzip
// stream exactly as this process does.
TEST(stream_sandbox, a_bomb_comes_back_too_large_within_its_budget_and_the_next_stream_opens) {
    vesmar::stream_sandbox sandbox;
    const std::uint64_t twice_the_limit = 2 * vesmar::stream_content_limit;
    const struct {
        const char* name;
        stream_kind kind;
        std::string bytes;
    } bombs[] = {
        {"xz", stream_kind::xz, xz_of_zeros(twice_the_limit)},
        {"gzip", stream_kind::gzip, gzip_of_zeros(twice_the_limit)},
    };
    const std::string good = compressed::gzip(some_content());
    for (const auto& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        const vesmar::opened_stream opened = sandbox.open(bomb.kind, view(bomb.bytes));
        EXPECT_EQ(opened.outcome, stream_outcome::too_large);
        EXPECT_TRUE(opened.content.empty());
        expect_same_stream(sandbox.open(stream_kind::gzip, view(good)),
                           vesmar::open_stream_here(stream_kind::gzip, view(good)));
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro in AddressSanitizer builds.
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

// Uses the faulty helper with default limits, except for a shorter stall time. Each cue word
// follows the three gzip header bytes in the stream sent, and each case lists the outcome expected
// for its cue. After every failure, the same sandbox must still open a good xz stream as this
// process does.
TEST(stream_sandbox, a_crash_a_stall_a_spin_or_a_hoard_costs_one_stream_says_why_and_the_next_one_opens) {
    vesmar::decode_limits limits = vesmar::default_decode_limits();  // a picture's: ample for these streams
    // Shortens the stall limit to 1.5 s so that the stall case ends quickly.
    limits.stall = std::chrono::milliseconds(1500);
    vesmar::stream_sandbox sandbox(FAULTY_DECODE_HELPER_PATH, limits);
    const std::string good = compressed::xz(some_content());
    const vesmar::opened_stream here = vesmar::open_stream_here(stream_kind::xz, view(good));
    ASSERT_EQ(here.outcome, stream_outcome::opened);
    const struct {
        const char* cue;
        stream_outcome outcome;
    } cases[] = {
        {"crash", stream_outcome::helper_lost}, {"stall", stream_outcome::helper_lost},
        {"killed", stream_outcome::helper_lost}, {"spin", stream_outcome::over_budget},
        {"hog", stream_outcome::over_budget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cue);
        const std::string stream = "\x1F\x8B\x08" + std::string(c.cue) + plain_filler(64);
        const vesmar::opened_stream lost = sandbox.open(stream_kind::gzip, view(stream));
        // Under AddressSanitizer a helper hoarding past its limit is ended by the sanitizer's own
        // allocator rather than failing an allocation.
        const bool ended_by_sanitizer = sanitized_build && std::string(c.cue) == "hog" &&
                                        lost.outcome == stream_outcome::helper_lost;
        // The outcome is cast to `int` so that a failure prints a number.
        EXPECT_TRUE(lost.outcome == c.outcome || ended_by_sanitizer) << static_cast<int>(lost.outcome);
        EXPECT_TRUE(lost.content.empty());
        expect_same_stream(sandbox.open(stream_kind::xz, view(good)), here);
    }
}

// Starts three times as many callers as `most_helpers()`, so callers must share or wait for
// helpers. The jthreads join when their vector leaves the inner block, before the count is
// checked.
TEST(stream_sandbox, callers_on_many_threads_share_the_helpers) {
    vesmar::stream_sandbox sandbox;
    const std::string good = compressed::gzip(some_content());
    const vesmar::opened_stream here = vesmar::open_stream_here(stream_kind::gzip, view(good));
    std::atomic<int> same{0};
    {
        std::vector<std::jthread> callers;
        for (unsigned i = 0; i < 3 * sandbox.most_helpers(); ++i) {
            callers.emplace_back([&] {
                const vesmar::opened_stream s = sandbox.open(stream_kind::gzip, view(good));
                // Counts only calls whose outcome and content both match the in-process result.
                same += s.outcome == here.outcome && s.content == here.content ? 1 : 0;
            });
        }
    }
    EXPECT_EQ(same, static_cast<int>(3 * sandbox.most_helpers()));
}

// A fresh sandbox is built for each case. The `codec_unavailable` error is expected from `open`,
// not from construction.
TEST(stream_sandbox, a_helper_that_cannot_start_or_ends_before_it_is_ready_is_no_opener) {
    fixtures::temp_dir dir;
    const struct {
        const char* what;
        std::string body;  // of a helper script; none: the helper is missing
    } cases[] = {{"missing", ""}, {"exiting at once", "exit 3"}};
    const std::string good = compressed::gzip(some_content());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path helper = dir / "vesmar-decode";
        // `fs::remove` does not throw when the file is absent; it clears the previous case's
        // script, leaving the helper missing for the empty-body case.
        fs::remove(helper);
        if (!c.body.empty()) {
            fixtures::write_file(helper, "#!/bin/sh\n" + c.body + "\n");
            // `owner_all` includes the execute bit, so the script can be run.
            fs::permissions(helper, fs::perms::owner_all);
        }
        vesmar::stream_sandbox sandbox(helper);
        EXPECT_THROW(sandbox.open(stream_kind::gzip, view(good)), vesmar::codec_unavailable);
    }
}

// A reply as a helper lays it out (stream_job.h), from its parts; its name's length as claimed.
std::vector<std::uint8_t> reply_of(const std::string& content, const std::string& member, std::uint64_t outcome,
                                   std::uint64_t length, std::uint64_t mark, std::optional<std::uint64_t> name_length = {}) {
    // Lays out content bytes, then member-name bytes, then four 8-byte words in host byte order:
    // outcome, length, name length and mark. The four words make a 32-byte trailer, which is why
    // the 31-byte case is too short.
    std::vector<std::uint8_t> reply(content.begin(), content.end());
    reply.insert(reply.end(), member.begin(), member.end());
    for (const std::uint64_t word : {outcome, length, name_length.value_or(member.size()), mark}) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&word);
        reply.insert(reply.end(), p, p + sizeof word);
    }
    return reply;
}

TEST(stream_job, a_reply_is_taken_only_when_it_is_what_the_request_could_give) {
    // A real reply's mark, from a helper's answer to a chance magic.
    const std::string chance = "\x78\x9C" + plain_filler(100);
    // Builds a real request from a chance zlib header and lets this process answer it. The last 8
    // bytes of that reply give a mark that is surely valid.
    const vesmar::stream_request_trailer end = vesmar::stream_request_end(stream_kind::zlib);
    const std::string request = chance + std::string(end.begin(), end.end());
    const std::optional<std::vector<std::uint8_t>> answer = vesmar::open_stream_request_here(view(request));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(vesmar::is_stream_reply(*answer, chance.size()));
    std::uint64_t mark = 0;
    // `memcpy` reads the word whatever its alignment in the vector.
    std::memcpy(&mark, answer->data() + answer->size() - 8, 8);

    const auto opened = static_cast<std::uint64_t>(stream_outcome::opened);
    const auto damaged = static_cast<std::uint64_t>(stream_outcome::damaged);
    const struct {
        const char* what;
        std::vector<std::uint8_t> reply;
        bool taken;
    } cases[] = {
        {"a stream that opened", reply_of("content", "art/a.png", opened, 90, mark), true},
        {"one that did not, saying nothing more", reply_of("", "", damaged, 0, mark), true},
        {"content for a stream that did not open", reply_of("content", "", damaged, 0, mark), false},
        {"a room longer than the bytes sent", reply_of("content", "", opened, 101, mark), false},
        {"an outcome there is none of", reply_of("", "", 99, 0, mark), false},
        {"a name longer than the reply", reply_of("", "a", opened, 0, mark, 2), false},
        {"no mark", reply_of("content", "", opened, 90, mark + 1), false},
        {"the request itself", std::vector<std::uint8_t>(request.begin(), request.end()), false},
        {"shorter than a trailer", std::vector<std::uint8_t>(31, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The request length is given as 100, so a length of 90 is accepted and 101 is refused as
        // longer than the bytes sent.
        EXPECT_EQ(vesmar::is_stream_reply(c.reply, 100), c.taken);
    }
}

}  // namespace
