#include "kaWorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How long a wait may last before the test gives up: far beyond any machine's time for thousands of
// jobs under a sanitizer. A gate that opened on its own meanwhile would let the jobs run while
// the test still queues them.
constexpr std::chrono::seconds kPatience(120);

// What the jobs ran, in order, and a gate that holds the worker inside a job.
struct Log {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> ran;
    bool gate_open = false;
    bool in_gate = false;

    void add(uint32_t v) {
        std::lock_guard<std::mutex> hold(m);
        ran.push_back(v);
        cv.notify_all();
    }
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, kPatience, [&] { return ran.size() >= count; });
    }
    void wait_in_gate() {
        std::unique_lock<std::mutex> hold(m);
        cv.wait_for(hold, kPatience, [&] { return in_gate; });
    }
    void open() {
        std::lock_guard<std::mutex> hold(m);
        gate_open = true;
        cv.notify_all();
    }
    std::vector<uint32_t> snapshot() {
        std::lock_guard<std::mutex> hold(m);
        return ran;
    }
};

Log* g_log = nullptr;

void record(uintptr_t argument, uint32_t) { g_log->add(uint32_t(argument)); }

// Records its argument once the gate opens.
void gated(uintptr_t argument, uint32_t) {
    std::unique_lock<std::mutex> hold(g_log->m);
    g_log->in_gate = true;
    g_log->cv.notify_all();
    g_log->cv.wait_for(hold, kPatience, [] { return g_log->gate_open; });
    g_log->ran.push_back(uint32_t(argument));
    g_log->cv.notify_all();
}

class kaWorkerThreadTest : public ::testing::Test {
protected:
    void SetUp() override { g_log = &log_; }
    void TearDown() override { g_log = nullptr; }
    // Holds the worker in a job of argument 100 until log_.open().
    void Block(kaWorkerThread& w) {
        w.Enqueue(gated, 100, 0, false);
        log_.wait_in_gate();
    }
    Log log_;
};

}  // namespace

TEST_F(kaWorkerThreadTest, JobsRunInQueueOrderWithFrontJobsNext) {
    kaWorkerThread w;
    Block(w);
    w.Enqueue(record, 1, 0, false);
    w.Enqueue(record, 2, 0, false);
    w.Enqueue(record, 3, 0, false);
    w.Enqueue(record, 9, 0, true);
    log_.open();
    ASSERT_TRUE(log_.wait_for(5));
    EXPECT_EQ((std::vector<uint32_t>{100, 9, 1, 2, 3}), log_.snapshot());
}

TEST_F(kaWorkerThreadTest, AWaitingKeyDropsTheSameKeyButNotZero) {
    kaWorkerThread w;
    Block(w);
    w.Enqueue(record, 1, 77, true);
    w.Enqueue(record, 2, 77, true);   // dropped: 77 waits
    w.Enqueue(record, 3, 0, false);
    w.Enqueue(record, 4, 0, false);   // key 0 never suppresses
    w.Enqueue(record, 5, 78, false);
    EXPECT_EQ(4, w.Waiting());
    log_.open();
    ASSERT_TRUE(log_.wait_for(5));
    // Once the first 77 ran, the key may be queued again.
    w.Enqueue(record, 6, 77, false);
    ASSERT_TRUE(log_.wait_for(6));
    EXPECT_EQ((std::vector<uint32_t>{100, 1, 3, 4, 5, 6}), log_.snapshot());
}

void record_other(uintptr_t argument, uint32_t) { g_log->add(uint32_t(argument) + 1000); }

// A take keyed by its transition asset must not drop the icon job of the asset with that id.
TEST_F(kaWorkerThreadTest, AKeySuppressesOnlyJobsOfTheSameFunction) {
    kaWorkerThread w;
    Block(w);
    w.Enqueue(record, 1, 42, true);
    w.Enqueue(record_other, 2, 42, false);
    w.Enqueue(record_other, 3, 42, false);   // dropped: this function with 42 waits
    EXPECT_EQ(2, w.Waiting());
    log_.open();
    ASSERT_TRUE(log_.wait_for(3));
    EXPECT_EQ((std::vector<uint32_t>{100, 1, 1002}), log_.snapshot());
}

// More waiting keys than the worker hashes apart: every repeat is dropped while its twin waits,
// and once a key ran it may be queued again, whichever keys ran before it.
TEST_F(kaWorkerThreadTest, ThousandsOfWaitingKeysEachDropTheirRepeatsOnly) {
    constexpr uint32_t kKeys = 5000;
    kaWorkerThread w;
    for (int round = 0; round < 2; ++round) {
        {
            std::lock_guard<std::mutex> hold(log_.m);
            log_.gate_open = false;
            log_.in_gate = false;
        }
        Block(w);
        for (int pass = 0; pass < 2; ++pass)
            for (uint32_t k = 1; k <= kKeys; ++k) w.Enqueue(record, k, k, false);
        w.Enqueue(record_other, 1, 1, false);   // another function with a waiting key
        EXPECT_EQ(long(kKeys) + 1, w.Waiting()) << "round " << round;
        log_.open();
        const size_t before = size_t(round) * (kKeys + 2);
        ASSERT_TRUE(log_.wait_for(before + kKeys + 2));
        const std::vector<uint32_t> ran = log_.snapshot();
        ASSERT_EQ(before + kKeys + 2, ran.size());
        for (uint32_t k = 1; k <= kKeys; ++k) ASSERT_EQ(k, ran[before + k]) << "round " << round;
        EXPECT_EQ(1001u, ran.back());
    }
}

TEST_F(kaWorkerThreadTest, ARunningJobDoesNotSuppressItsKey) {
    kaWorkerThread w;
    w.Enqueue(gated, 100, 5, false);
    log_.wait_in_gate();
    w.Enqueue(record, 1, 5, false);
    log_.open();
    ASSERT_TRUE(log_.wait_for(2));
    EXPECT_EQ((std::vector<uint32_t>{100, 1}), log_.snapshot());
}

TEST_F(kaWorkerThreadTest, StoppingWaitsForTheRunningJobAndDropsTheWaiting) {
    auto* w = new kaWorkerThread;
    Block(*w);
    w->Enqueue(record, 1, 0, false);
    w->Enqueue(record, 2, 0, false);
    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log_.open();
    });
    delete w;  // returns once the gated job finished
    opener.join();
    EXPECT_EQ((std::vector<uint32_t>{100}), log_.snapshot());
}

TEST_F(kaWorkerThreadTest, MoreJobsThanTheSignalCountsAllRun) {
    kaWorkerThread w;
    Block(w);
    const uint32_t n = 2500;  // past the signal's cap of 999
    for (uint32_t i = 1; i <= n; ++i)
        w.Enqueue(record, i, 0, false);
    log_.open();
    ASSERT_TRUE(log_.wait_for(n + 1));
    EXPECT_EQ(n + 1, log_.snapshot().size());
}

TEST_F(kaWorkerThreadTest, JobRecordsAreReusedAfterThePeak) {
    kaWorkerThread w;
    for (int round = 0; round < 3; ++round) {
        Block(w);
        for (uint32_t i = 0; i < 10; ++i)
            w.Enqueue(record, i, 0, false);
        log_.open();
        ASSERT_TRUE(log_.wait_for(size_t(11 * (round + 1))));
        std::lock_guard<std::mutex> hold(log_.m);
        log_.gate_open = false;
        log_.in_gate = false;
    }
    // The peak was the gated job and ten waiting: never more records than that.
    EXPECT_EQ(11u, w.Pool().Count());
}

TEST_F(kaWorkerThreadTest, AJobMayQueueMoreJobs) {
    static kaWorkerThread* worker = nullptr;
    kaWorkerThread w;
    worker = &w;
    w.Enqueue(
        [](uintptr_t a, uint32_t) {
            g_log->add(uint32_t(a));
            if (a < 5)
                worker->Enqueue(
                    [](uintptr_t b, uint32_t k) {
                        g_log->add(uint32_t(b));
                        (void)k;
                    },
                    a + 10, 0, false);
        },
        1, 0, false);
    ASSERT_TRUE(log_.wait_for(2));
    EXPECT_EQ((std::vector<uint32_t>{1, 11}), log_.snapshot());
}

TEST(kaJobPoolTest, AcquireWithoutGrowthFailsWhenAllAreInUse) {
    kaJobPool pool;
    kaJob* a = nullptr;
    kaJob* b = reinterpret_cast<kaJob*>(1);
    EXPECT_EQ(-1, pool.Acquire(&b, false));
    EXPECT_EQ(nullptr, b);
    ASSERT_EQ(0, pool.Acquire(&a, true));
    EXPECT_EQ(-1, pool.Acquire(&b, false));
    EXPECT_TRUE(pool.Release(a));
    EXPECT_FALSE(pool.Release(a)) << "already free";
    kaJob stranger;
    EXPECT_FALSE(pool.Release(&stranger));
    ASSERT_EQ(0, pool.Acquire(&b, false));
    EXPECT_EQ(a, b) << "the first free entry is reused";
    EXPECT_EQ(1u, pool.Count());
}
