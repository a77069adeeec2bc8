/*
 * Exercises a counting semaphore from one thread and then from several. Signals sent ahead of a
 * wait are stored up to a cap of 999, and each successful wait takes one. Timeouts are given in
 * microseconds but act in whole milliseconds. The threaded tests finish by joining their threads,
 * so a lost wake-up shows as a hang rather than a failed expectation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ySignal.h"

using Clock = std::chrono::steady_clock;

static long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(ySignalTest, CountsSignalsAndWaits) {
    std::unique_ptr<ySignal> s(ySignal::Factory());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->WaitTimeout(0), -1);
    s->Signal();
    s->Signal();
    EXPECT_EQ(s->Wait(), 0);
    EXPECT_EQ(s->WaitTimeout(0), 0);
    // Two signals were stored and two waits took them, so the third finds nothing.
    EXPECT_EQ(s->WaitTimeout(0), -1);
}

TEST(ySignalTest, TimeoutIsWholeMilliseconds) {
    std::unique_ptr<ySignal> s(ySignal::Factory());
    auto start = Clock::now();
    EXPECT_EQ(s->WaitTimeout(999), -1);  // below one millisecond: no wait at all
    EXPECT_LT(ms_since(start), 50);
    start = Clock::now();
    // 30500 microseconds count as 30 whole milliseconds, hence the lower bound below.
    EXPECT_EQ(s->WaitTimeout(30500), -1);
    EXPECT_GE(ms_since(start), 30);
}

TEST(ySignalTest, SignalWakesABlockedWaiter) {
    std::unique_ptr<ySignal> s(ySignal::Factory());
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        s->Wait();
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(woke);
    s->Signal();
    waiter.join();
    EXPECT_TRUE(woke);
}

// Signals past 999 are dropped, but a waiter never sleeps while wake-ups are pending,
// so a saturated semaphore strands nobody.
TEST(ySignalTest, SaturatesAt999WithoutStrandingWaiters) {
    std::unique_ptr<ySignal> s(ySignal::Factory());
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            s->Wait();
            ++woken;
        });
    for (int i = 0; i < 2000; ++i) s->Signal();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woken, 4);
    int taken = 0;
    while (s->WaitTimeout(0) == 0) ++taken;
    // Waiters that take their signal after the last one was sent leave 999-4=995; those served
    // earlier, while signals still refill the count, leave up to 999.
    EXPECT_GE(taken, 995);
    EXPECT_LE(taken, 999);
}

TEST(ySignalTest, ProducersAndConsumersAtSaturationAllFinish) {
    std::unique_ptr<ySignal> s(ySignal::Factory());
    constexpr int kConsumers = 4, kPerConsumer = 3000;
    std::atomic<bool> done{false};
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c)
        consumers.emplace_back([&] {
            for (int i = 0; i < kPerConsumer; ++i) s->Wait();
        });
    // Keep signalling until every consumer has taken its share; drops at 999 are fine.
    std::thread producer([&] {
        while (!done) s->Signal();
    });
    for (auto& c : consumers) c.join();
    // Set after the consumers are joined, since stopping the producer sooner could leave one of
    // them blocked for good.
    done = true;
    producer.join();
}

TEST(ySignalTest, WaiterMayDestroyTheSignalRightAfterWaking) {
    for (int i = 0; i < 200; ++i) {
        ySignal* s = ySignal::Factory();
        std::thread t([s] { s->Signal(); });
        s->Wait();
        // The delete may run while the other thread is still returning from Signal, so Signal must
        // not touch the object once the waiter can proceed. Repeating it 200 times gives that
        // overlap a chance to occur.
        delete s;
        t.join();
    }
}
