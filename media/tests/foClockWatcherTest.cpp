#include <gtest/gtest.h>

#include <thread>

#include "ClockTestKit.h"
#include "foTimeSource.h"

namespace {
fo_time_rec Tick(int64_t n) {
    fo_time_rec t;
    t.tick_count = n;
    return t;
}

// The watcher is busy with tick 1 while `arriving` ticks come in; then it is let go. Returns
// what it delivered, after a sentinel tick proved that nothing else was pending.
std::vector<int64_t> DeliveredAfterBusySpell(bool multiple, int arriving) {
    RecordingWatcher watcher(true);
    EXPECT_EQ(watcher.Start(0, nullptr, multiple), 0);
    watcher.SignalTime(Tick(1), true);
    EXPECT_TRUE(watcher.WaitFor(1));  // inside Tick(1), held
    for (int i = 0; i < arriving; ++i) watcher.SignalTime(Tick(2 + i), true);
    watcher.Release();
    const size_t expected = 1 + size_t(multiple ? std::min(arriving, 2) : std::min(arriving, 1));
    EXPECT_TRUE(watcher.WaitFor(expected));
    watcher.SignalTime(Tick(100), true);
    EXPECT_TRUE(watcher.WaitFor(expected + 1));
    watcher.Stop();
    return watcher.Counts();
}
}  // namespace

TEST(foClockWatcherTest, SingleModeKeepsOnlyTheNewestTick) {
    EXPECT_EQ(DeliveredAfterBusySpell(false, 3), (std::vector<int64_t>{1, 4, 100}));
    EXPECT_EQ(DeliveredAfterBusySpell(false, 1), (std::vector<int64_t>{1, 2, 100}));
}

TEST(foClockWatcherTest, MultipleModeKeepsTheTwoNewestOldestFirst) {
    EXPECT_EQ(DeliveredAfterBusySpell(true, 2), (std::vector<int64_t>{1, 2, 3, 100}));
    EXPECT_EQ(DeliveredAfterBusySpell(true, 3), (std::vector<int64_t>{1, 3, 4, 100}));
    EXPECT_EQ(DeliveredAfterBusySpell(true, 5), (std::vector<int64_t>{1, 5, 6, 100}));
}

TEST(foClockWatcherTest, DeferredTicksRunOnTheWatcherThreadAndImmediateOnesOnTheCaller) {
    RecordingWatcher watcher;
    watcher.SignalTime(Tick(7), false);  // not started: still delivered at once
    ASSERT_EQ(watcher.Counts(), std::vector<int64_t>{7});
    EXPECT_EQ(watcher.Threads()[0], std::this_thread::get_id());

    ASSERT_EQ(watcher.Start(2, "audio ticker", false), 0);
    EXPECT_TRUE(watcher.IsRunning());
    EXPECT_EQ(watcher.Start(), -1);
    watcher.SignalTime(Tick(8), true);
    ASSERT_TRUE(watcher.WaitFor(2));
    EXPECT_NE(watcher.Threads()[1], std::this_thread::get_id());
    watcher.Stop();
    EXPECT_FALSE(watcher.IsRunning());
    watcher.Stop();  // twice: nothing

    // Restarted, it keeps counting sequence numbers and delivers new ticks.
    ASSERT_EQ(watcher.Start(), 0);
    watcher.SignalTime(Tick(9), true);
    ASSERT_TRUE(watcher.WaitFor(3));
    EXPECT_EQ(watcher.Counts().back(), 9);
}

TEST(foClockWatcherTest, StopWithoutStartDoesNothing) {
    RecordingWatcher watcher;
    watcher.Stop();
    EXPECT_FALSE(watcher.IsRunning());
    long rate = 5;
    EXPECT_EQ(watcher.GetDesiredTickRate(&rate), -1);
}

// A clock on virtual time drives two watchers; one removed gets no further tick. The first two
// ticks of a run come at once, so the single-mode watcher may skip the first.
TEST(foClockWatcherTest, WatchersOfASystemClock) {
    foManualTimeSource time(1000);
    RecordingClock clock(30);
    clock.SetTimeSource(&time);
    RecordingWatcher single, multiple;
    ASSERT_EQ(single.Start(0, nullptr, false), 0);
    ASSERT_EQ(multiple.Start(0, nullptr, true), 0);
    clock.AddWatcher(&single);
    clock.AddWatcher(&multiple);
    ASSERT_EQ(clock.StartTicking(0), 0);
    for (int n = 0; n < 10; ++n) {
        int64_t deadline = time.WaitForSleeper();
        ASSERT_NE(deadline, -1);
        ASSERT_TRUE(single.WaitForTick(int64_t(clock.Ticks().size())));
        ASSERT_TRUE(multiple.WaitFor(clock.Ticks().size()));
        time.AdvanceTo(deadline);
    }
    ASSERT_NE(time.WaitForSleeper(), -1);
    ASSERT_TRUE(single.WaitForTick(int64_t(clock.Ticks().size())));
    ASSERT_TRUE(multiple.WaitFor(clock.Ticks().size()));
    clock.RemoveWatcher(&multiple);
    const size_t seen = multiple.Counts().size();
    time.AdvanceTo(time.WaitForSleeper());
    ASSERT_NE(time.WaitForSleeper(), -1);
    ASSERT_TRUE(single.WaitForTick(int64_t(clock.Ticks().size())));
    EXPECT_EQ(multiple.Counts().size(), seen);

    auto counts = multiple.Counts();
    for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], int64_t(i + 1));
    counts = single.Counts();
    EXPECT_GE(counts.size(), clock.Ticks().size() - 1);
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[i - 1] + 1);
    EXPECT_EQ(counts.back(), int64_t(clock.Ticks().size()));
    clock.StopTicking();
    clock.RemoveWatcher(&single);
}
