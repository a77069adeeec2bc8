/*
 * Checks a pool of ids that hands out the lowest free one and grows when it runs out, also under
 * concurrent borrowers.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "yIDGenerator.h"

TEST(yPackedUniqueIDTest, BorrowsLowestFreeAndGrows) {
    yPackedUniqueID pool(2);
    EXPECT_EQ(pool.BorrowID(), 0);
    EXPECT_EQ(pool.BorrowID(), 1);
    // Both ids of the initial two are out, so the pool grows to 4, and later from 4 to 6.
    EXPECT_EQ(pool.BorrowID(), 2);
    EXPECT_EQ(pool.Size(), 4);
    pool.ReturnID(1);
    EXPECT_EQ(pool.BorrowID(), 1);
    EXPECT_EQ(pool.BorrowID(), 3);
    EXPECT_EQ(pool.BorrowID(), 4);
    EXPECT_EQ(pool.Size(), 6);
}

TEST(yPackedUniqueIDTest, BadReturnsChangeNothing) {
    yPackedUniqueID pool(0);  // below 1 becomes 1
    EXPECT_EQ(pool.Size(), 1);
    pool.ReturnID(-1);
    pool.ReturnID(0);  // never borrowed
    pool.ReturnID(100);
    EXPECT_EQ(pool.BorrowID(), 0);
    EXPECT_EQ(pool.BorrowID(), 1);
    pool.ReturnID(0);
    pool.ReturnID(0);  // already free
    EXPECT_EQ(pool.BorrowID(), 0);
    EXPECT_EQ(pool.BorrowID(), 2);
}

TEST(yPackedUniqueIDTest, ConcurrentBorrowersNeverShareAnId) {
    yPackedUniqueID pool(8);
    std::vector<std::vector<long>> held(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread appends only to its own vector, so the test needs no lock.
            for (int i = 0; i < 300; ++i) held[t].push_back(pool.BorrowID());
        });
    for (auto& t : threads) t.join();
    std::set<long> all;
    for (auto& h : held) all.insert(h.begin(), h.end());
    EXPECT_EQ(all.size(), 1200u);
    // 1200 different ids with 1199 as the highest leave no gap from 0.
    EXPECT_EQ(*all.rbegin(), 1199);
}
