// The thumbnail cache's policy: a budget of bytes, least recently used first out, and requests the
// user has scrolled past dropped.
#include <gtest/gtest.h>

#include <string>

#include "thumbnail_policy.h"

namespace {

TEST(lru_budget, holds_within_its_budget_dropping_the_least_recently_used) {
    lru_budget<int> held(100);
    held.insert("a", 1, 40);
    held.insert("b", 2, 40);
    ASSERT_NE(held.find("a"), nullptr);  // a is now newer than b
    held.insert("c", 3, 40);
    EXPECT_EQ(held.used_bytes(), 80u);
    EXPECT_TRUE(held.contains("a"));
    EXPECT_FALSE(held.contains("b"));
    EXPECT_EQ(*held.find("c"), 3);

    held.insert("a", 10, 60);  // replacing a value counts only its new size
    EXPECT_EQ(held.used_bytes(), 100u);
    EXPECT_EQ(*held.find("a"), 10);

    held.insert("huge", 4, 101);
    EXPECT_FALSE(held.contains("huge")) << "a value over the whole budget is not held";
    EXPECT_EQ(held.used_bytes(), 100u);

    for (int i = 0; i < 100000; ++i) {
        held.insert("row " + std::to_string(i), i, 7);
        ASSERT_LE(held.used_bytes(), held.budget_bytes());
    }
    EXPECT_EQ(held.size(), 14u);
    EXPECT_TRUE(held.contains("row 99999"));
}

TEST(newest_first_queue, serves_the_newest_and_drops_the_oldest) {
    newest_first_queue waiting(3);
    for (const char* key : {"1", "2", "3", "4"}) {
        waiting.push(key);
    }
    waiting.push("2");  // asked again: first once more, and not twice
    EXPECT_EQ(waiting.size(), 3u);
    std::string key;
    std::string order;
    while (waiting.pop(key)) {
        order += key;
    }
    EXPECT_EQ(order, "243") << "1 was dropped as the oldest";
    EXPECT_FALSE(waiting.pop(key));
}

}  // namespace
