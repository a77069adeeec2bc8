/*
 * Checks that yIDGenerator hands out consecutive numbers from one sequence shared by the kinds,
 * that a kind must be exactly a char, and that threads calling it at once never get the same
 * number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "yIDGenerator.h"

TEST(yIDGeneratorTest, IdsFollowOneAnotherWhateverTheKind) {
    const unsigned long a = yIDGenerator::Generate('t');
    const unsigned long b = yIDGenerator::Generate('r');
    EXPECT_GE(a, 1UL);
    // Holds only while no other thread draws an ID between the two calls.
    EXPECT_EQ(b, a + 1);
}

template <typename K>
concept TakenAsKind = requires(K k) { yIDGenerator::Generate(k); };

TEST(yIDGeneratorTest, KindIsOneCharacter) {
    static_assert(TakenAsKind<char>);
    // A four-character code is an int; it would be cut to its last character.
    static_assert(!TakenAsKind<decltype('kadc')>);
    static_assert(!TakenAsKind<long>);
}

TEST(yIDGeneratorTest, ConcurrentIdsAreUnique) {
    constexpr int kThreads = 4, kEach = 20000;
    std::vector<std::vector<unsigned long>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) got[t].push_back(yIDGenerator::Generate('o'));
        });
    for (auto& t : threads) t.join();
    std::vector<unsigned long> all;
    for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // With no duplicates, a span equal to the count (80000 here) means that no number was skipped
    // either.
    EXPECT_EQ(all.back() - all.front() + 1, all.size());
}
