/*
 * Checks that a lock made by yCritical::Factory(1) can be retaken by its holder, shuts other
 * threads out until the last unlock, and works through the scoped yAutoCritical.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "yCritical.h"

TEST(yCriticalTest, IsRecursiveOnOneThread) {
    std::unique_ptr<yCritical> lock(yCritical::Factory(1));
    ASSERT_NE(lock, nullptr);
    lock->Lock();
    lock->Lock();
    lock->Unlock();
    // A plain bool is enough: with a working lock the other thread writes it only after the final
    // unlock below, and join orders the last read.
    bool other_got_in = false;
    std::thread other([&] {
        lock->Lock();
        other_got_in = true;
        lock->Unlock();
    });
    // Still held once: the other thread waits until the last unlock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(other_got_in);
    lock->Unlock();
    other.join();
    EXPECT_TRUE(other_got_in);
}

TEST(yCriticalTest, AutoCriticalGuardsAndSkipsNull) {
    std::unique_ptr<yCritical> lock(yCritical::Factory(1));
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                yAutoCritical hold(lock.get());
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    // A lost update would leave less than 4 * 20000 = 80000.
    EXPECT_EQ(counter, 80000);
    yAutoCritical nothing(nullptr);
}
