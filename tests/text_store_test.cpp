#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text_store.h"

namespace {

// The store must always index its text exactly as splitting the text at every line feed would.
void expect_consistent(const text_store& store, const std::string& reference) {
    ASSERT_EQ(store.text(), reference);
    std::uint64_t line = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = reference.find('\n', start);
        const std::size_t end = nl == std::string::npos ? reference.size() : nl;
        ASSERT_LT(line, store.line_count());
        EXPECT_EQ(store.line(line), reference.substr(start, end - start));
        EXPECT_GE(store.longest_line(), end - start);
        for (std::size_t p = start; p <= end && p < reference.size(); ++p) {
            ASSERT_EQ(store.line_of(p), line) << "position " << p;
        }
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
        ++line;
    }
    EXPECT_EQ(store.line_count(), line + 1);
}

TEST(text_store, keeps_its_line_index_through_random_edits) {
    std::mt19937 gen(42);
    const std::string alphabet = "ab\n\n\tc";
    const auto random_text = [&](std::size_t max) {
        std::string s(gen() % (max + 1), ' ');
        for (char& c : s) {
            c = alphabet[gen() % alphabet.size()];
        }
        return s;
    };
    text_store store;
    std::string reference;
    expect_consistent(store, reference);
    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE(step);
        switch (gen() % 3) {
        case 0: {
            const std::string t = random_text(12);
            store.prepend(t);
            reference.insert(0, t);
            break;
        }
        case 1: {
            const std::size_t pos = gen() % (reference.size() + 1);
            const std::string t = random_text(6);
            store.insert(pos, t);
            reference.insert(pos, t);
            break;
        }
        default: {
            const std::size_t from = gen() % (reference.size() + 1);
            const std::size_t to = from + gen() % 8;
            store.erase(from, to);
            reference.erase(from, std::min(to, reference.size()) - from);
        }
        }
        expect_consistent(store, reference);
        if (testing::Test::HasFailure()) {
            return;
        }
    }
}

}  // namespace
