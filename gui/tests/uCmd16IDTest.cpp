/*
 * Checks the map between command strings and 16-bit ids. Ids are given out from 1 in the order of
 * first use, 0 means that there is none, and a known command keeps its id even when the map is
 * full. Threads that register the same commands must end up with the same ids.
 */
#include "uCmd16ID.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(uCmd16IDTest, IdsInOrderAndBack) {
    uCmd16ID map;
    EXPECT_EQ(map.ID("cmd_new"), 1);
    EXPECT_EQ(map.ID("cmd_open"), 2);
    EXPECT_EQ(map.ID("cmd_new"), 1);   // known: the same id
    EXPECT_STREQ(map.String(2), "cmd_open");
    EXPECT_EQ(map.String(3), nullptr);
    EXPECT_EQ(map.String(0), nullptr);
    EXPECT_EQ(map.ID(""), 0);
    EXPECT_EQ(map.ID(nullptr), 0);
    EXPECT_EQ(map.ID("cmd_save"), 3);   // no id spent on empty commands
}

TEST(uCmd16IDTest, PastTheLastIdCommandsAreRefusedNotShared) {
    uCmd16ID map;
    // ID returns a signed short, so ids above 32767 come back negative. The cast undoes that: -1
    // becomes 65535.
    for (long i = 1; i <= uCmd16ID::kMaxID; ++i) ASSERT_EQ(uint16_t(map.ID(("c" + std::to_string(i)).c_str())), i);
    EXPECT_STREQ(map.String(short(0xFFFF)), "c65535");
    EXPECT_EQ(map.ID("one_too_many"), 0);
    EXPECT_EQ(map.ID("another"), 0);
    EXPECT_EQ(map.ID("c1"), 1);   // known commands keep their ids
    EXPECT_STREQ(map.String(1), "c1");
}

TEST(uCmd16IDTest, ThreadsRegisteringTheSameCommandsAgreeOnIds) {
    uCmd16ID map;
    constexpr int kThreads = 4, kCommands = 200;
    std::vector<std::vector<short>> seen(kThreads, std::vector<short>(kCommands));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            // Holds the threads until the last one has started, so that they compete for the same
            // new commands.
            while (ready < kThreads) {
            }
            for (int i = 0; i < kCommands; ++i) seen[size_t(t)][size_t(i)] = map.ID(("cmd" + std::to_string(i)).c_str());
        });
    for (auto& th : threads) th.join();
    std::set<short> distinct;
    for (int i = 0; i < kCommands; ++i) {
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[size_t(t)][size_t(i)], seen[0][size_t(i)]);
        EXPECT_NE(seen[0][size_t(i)], 0);
        distinct.insert(seen[0][size_t(i)]);
        EXPECT_EQ(map.String(seen[0][size_t(i)]), "cmd" + std::to_string(i));
    }
    EXPECT_EQ(distinct.size(), size_t(kCommands));
}
