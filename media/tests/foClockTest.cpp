#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "ClockTestKit.h"
#include "foTimeSource.h"
#include "yTime.h"

namespace {
constexpr int64_t kT0 = 1'000'000'000;
constexpr double kP30 = 1000000.0 / 30;

// Tick n's deadline from the start: (n - 1) periods in exact integer arithmetic.
int64_t Deadline30(int64_t n) { return kT0 + (n - 1) * 1000000 / 30; }

class foClockTest : public ::testing::Test {
protected:
    void Start(double rate = 30, int64_t start_media = 0) {
        clock = new RecordingClock(rate);
        clock->SetTimeSource(&time);
        ASSERT_EQ(clock->StartTicking(start_media, "test clock", 0), 0);
    }
    void TearDown() override { delete clock; }
    // Lets the ticker run up to (and emit) tick n, then waits until it sleeps again.
    void RunTo(int64_t n) {
        while (true) {
            int64_t deadline = time.WaitForSleeper();
            ASSERT_NE(deadline, -1) << "ticker not sleeping";
            if (int64_t(clock->Ticks().size()) >= n) return;
            time.AdvanceTo(deadline);
        }
    }

    foManualTimeSource time{kT0};
    RecordingClock* clock = nullptr;
};
}  // namespace

TEST_F(foClockTest, DeadlinesTimesAndCountsFollowTheStart) {
    Start();
    // The first deadline is the start itself: ticks 1 and 2 come at once, then it sleeps.
    EXPECT_EQ(time.WaitForSleeper(), Deadline30(2));
    EXPECT_EQ(clock->Ticks().size(), 2u);
    RunTo(91);
    auto ticks = clock->Ticks();
    ASSERT_EQ(ticks.size(), 91u);
    for (int64_t n = 1; n <= 91; ++n) {
        const fo_time_rec& t = ticks[size_t(n - 1)];
        SCOPED_TRACE(n);
        EXPECT_EQ(t.tick_count, n);
        EXPECT_EQ(t.time_us, Deadline30(n) - 4 * 33333);
        EXPECT_EQ(t.scheduled_us, n == 1 ? kT0 : Deadline30(n - 1));
        EXPECT_EQ(t.media_time, int64_t(std::floor((n - 1) * kP30 + 0.5)));
        EXPECT_EQ(t.kind, 6);
        EXPECT_EQ(t.clock_id, clock->ClockID());
        EXPECT_NEAR(t.warped_time, (n - 1) * kP30, 1e-3);
    }
    // The case worked by hand: the third tick.
    EXPECT_EQ(ticks[2].time_us, kT0 + 66666 - 133332);
    EXPECT_EQ(ticks[90].time_us + 4 * 33333, kT0 + 3000000);

    fo_time_rec now;
    ASSERT_EQ(clock->GetTime(now), 0);
    EXPECT_EQ(now.tick_count, 92);
    // It woke at tick 90's deadline to emit tick 91 and now sleeps until tick 91's.
    EXPECT_EQ(now.time_us, Deadline30(90));
    EXPECT_EQ(now.scheduled_us, Deadline30(90));
    EXPECT_EQ(now.media_time, int64_t(std::floor(91 * kP30 + 0.5)));
    EXPECT_EQ(now.clock_id, clock->ClockID());
}

TEST_F(foClockTest, LateWakeDoesNotShiftLaterDeadlines) {
    Start();
    RunTo(3);
    // Wake 10.15 periods late: the missed ticks come at once, each on its own deadline.
    time.AdvanceTo(Deadline30(13) + 5000);
    int64_t next = time.WaitForSleeper();
    EXPECT_EQ(next, Deadline30(14));
    auto ticks = clock->Ticks();
    ASSERT_EQ(ticks.size(), 14u);
    for (int64_t n = 1; n <= 14; ++n) EXPECT_EQ(ticks[size_t(n - 1)].time_us, Deadline30(n) - 133332) << n;
}

TEST_F(foClockTest, PauseRepeatsMediaTimeWhileGetTimeAdvances) {
    Start(30, 500000);
    RunTo(4);
    clock->PauseMediaTime();
    RunTo(8);
    auto ticks = clock->Ticks();
    const int64_t last = ticks[3].media_time;
    EXPECT_EQ(last, 500000 + 100000);
    for (size_t i = 4; i < ticks.size(); ++i) EXPECT_EQ(ticks[i].media_time, last) << i;
    fo_time_rec now;
    ASSERT_EQ(clock->GetTime(now), 0);
    EXPECT_EQ(now.media_time, 500000 + int64_t(std::floor(8 * kP30 + 0.5)));

    clock->Debug_ToggleMediaTimeAdvancing();
    RunTo(9);
    EXPECT_EQ(clock->Ticks()[8].media_time, now.media_time);
}

TEST_F(foClockTest, RateChangeTakesEffectAtNextStart) {
    Start(30);
    RunTo(3);
    ASSERT_EQ(clock->ChangeRate(15), 0);
    EXPECT_EQ(clock->GetRate(), 15);
    RunTo(6);
    auto ticks = clock->Ticks();
    EXPECT_EQ(ticks[5].time_us, Deadline30(6) - 133332);  // still 30 a second

    // Set while the ticker sleeps after tick 6, which already added the old skip.
    clock->WarpTimeSkip(1000);
    clock->StopTicking();
    EXPECT_FALSE(clock->IsTicking());
    fo_time_rec stopped;
    EXPECT_EQ(clock->GetTime(stopped), -1);
    const double warped = clock->Ticks().back().warped_time + kP30;

    time.AdvanceTo(kT0 + 10000000);
    const int64_t t1 = kT0 + 10000000;
    ASSERT_EQ(clock->StartTicking(250000), 0);
    EXPECT_EQ(time.WaitForSleeper(), t1 + 66666);
    ticks = clock->Ticks();
    ASSERT_EQ(ticks.size(), 8u);
    // The new run: count from 1, media time from the new start, 15 a second; warped time kept.
    EXPECT_EQ(ticks[6].tick_count, 1);
    EXPECT_EQ(ticks[6].media_time, 250000);
    EXPECT_EQ(ticks[6].time_us, t1 - 4 * 66666);
    EXPECT_EQ(ticks[7].time_us, t1 + 66666 - 4 * 66666);
    EXPECT_EQ(ticks[7].media_time, 250000 + 66667);
    EXPECT_DOUBLE_EQ(ticks[6].warped_time, warped);
    EXPECT_DOUBLE_EQ(ticks[7].warped_time, warped + 1000);
}

TEST_F(foClockTest, WarpSkipAndRewinds) {
    Start(30);
    EXPECT_DOUBLE_EQ(clock->CurrentWarpSkipTime(), kP30);
    RunTo(2);
    clock->WarpTimeSkip(500);
    clock->RewindWarpedTime(10);
    RunTo(4);
    auto ticks = clock->Ticks();
    // Tick 2 was built before the change and added the old skip after it.
    EXPECT_DOUBLE_EQ(ticks[2].warped_time, 10);
    EXPECT_DOUBLE_EQ(ticks[3].warped_time, 510);
    EXPECT_DOUBLE_EQ(clock->CurrentWarpSkipTime(), 500);

    clock->RewindMediaTime(7000000);
    RunTo(5);
    ticks = clock->Ticks();
    EXPECT_EQ(ticks[4].media_time, 7000000);
    EXPECT_DOUBLE_EQ(ticks[4].warped_time, 7000000);
}

TEST_F(foClockTest, RefusesRatesNotAboveZero) {
    for (double rate : {0.0, -30.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(rate);
        foSystemClock* made = reinterpret_cast<foSystemClock*>(1);
        EXPECT_EQ(foSystemClock::Create(rate, &made), -22);
        EXPECT_EQ(made, nullptr);
        foSystemClock constructed(rate);
        EXPECT_EQ(constructed.StartTicking(0), -22);
        EXPECT_FALSE(constructed.IsTicking());

        foSystemClock good(30);
        EXPECT_EQ(good.ChangeRate(rate), -22);
        EXPECT_EQ(good.GetRate(), 30);

        EXPECT_EQ(foClockFactory::DisplayClock(rate), nullptr);
        foSystemClock* display = reinterpret_cast<foSystemClock*>(1);
        EXPECT_EQ(foClockFactory::DisplayClock(rate, &display), -22);
        EXPECT_EQ(display, nullptr);
    }
}

TEST_F(foClockTest, BaseClockAndInterface) {
    foClock* a = new foClock;
    foClock* b = new foClock;
    EXPECT_NE(a->ClockID(), b->ClockID());
    fo_time_rec t;
    t.time_us = t.media_time = t.tick_count = 5;
    t.kind = 9;
    EXPECT_EQ(a->GetTime(t), -1);
    EXPECT_EQ(t.time_us, 0);
    EXPECT_EQ(t.media_time, 0);
    EXPECT_EQ(t.tick_count, 0);
    EXPECT_EQ(t.clock_id, a->ClockID());
    EXPECT_EQ(t.kind, 9);
    EXPECT_EQ(a->GetTickRate(), 0);

    void* out = nullptr;
    EXPECT_EQ(a->QueryInterface("foClock", &out), 0);
    EXPECT_EQ(out, a);
    EXPECT_EQ(a->Release(), 1);
    EXPECT_EQ(a->QueryInterface("xIUnknown", &out), 0);
    EXPECT_EQ(static_cast<xIUnknown*>(out), static_cast<xIUnknown*>(a));
    EXPECT_EQ(a->Release(), 1);
    EXPECT_EQ(a->QueryInterface("foMovie", &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(b->Release(), 0);

    foSystemClock idle(29.97);
    EXPECT_EQ(idle.GetTickRate(), 0);
    EXPECT_EQ(idle.GetTime(t), -1);
    EXPECT_FALSE(idle.IsTicking());
    idle.StopTicking();  // not ticking: nothing
}

TEST_F(foClockTest, WatcherListHasNoDuplicates) {
    foClock clock;
    RecordingWatcher w1, w2;
    clock.AddWatcher(&w1);
    clock.AddWatcher(&w2);
    clock.AddWatcher(&w1);
    EXPECT_EQ(clock.WatcherCount(), 2);
    fo_time_rec t;
    t.tick_count = 1;
    clock.ProduceTime(t, false);
    EXPECT_EQ(w1.Counts().size(), 1u);
    EXPECT_EQ(w2.Counts().size(), 1u);
    clock.RemoveWatcher(&w1);
    clock.RemoveWatcher(&w1);
    EXPECT_EQ(clock.WatcherCount(), 1);
    clock.ProduceTime(t, false);
    EXPECT_EQ(w1.Counts().size(), 1u);
    EXPECT_EQ(w2.Counts().size(), 2u);
}

// Real time on the monotonic clock: the schedule, not the speed. Every deadline lies on the
// start's grid (tick n, n > 1, is emitted on waking at n - 2 periods after the start), the ticks
// come numbered in order, and none is emitted before its deadline. How late a busy machine wakes
// the thread now and then is no fault of the clock's; a clock late at every wake is. The clock
// reports each wake (GetTime: the wake and the deadline it slept for), and a wake the machine
// delayed is followed by catch-up wakes for the deadlines it passed, the last of them less than
// a period after its deadline. So of 59 wakes the least late one lies within a few periods of
// its deadline on any machine, where a time source that wakes half a second late makes every
// wake half a second late.
TEST_F(foClockTest, RealTimeSixtyTicksAtThirty) {
    class StampingClock : public RecordingClock {
    public:
        using RecordingClock::RecordingClock;
        void ProduceTime(const fo_time_rec& record, bool deferred) override {
            fo_time_rec report;
            const bool reported = GetTime(report) == 0;
            {
                std::lock_guard<std::mutex> hold(stamps_lock);
                stamps.push_back(foTimeSource::Monotonic()->Now());
                wakes.push_back(reported ? report.time_us : -1);
                slept_for.push_back(reported ? report.scheduled_us : -1);
            }
            RecordingClock::ProduceTime(record, deferred);
        }
        std::mutex stamps_lock;
        std::vector<int64_t> stamps;
        std::vector<int64_t> wakes;      // the clock's report of the wake that emitted the tick
        std::vector<int64_t> slept_for;  // and of the deadline it slept for
    };
    StampingClock clock(30);
    const int64_t started = yTime::MicroNow();
    ASSERT_EQ(clock.StartTicking(0, "master clock", 1), 0);
    ASSERT_TRUE(clock.WaitForTicks(60, 60000));
    clock.StopTicking();
    const int64_t elapsed = yTime::MicroNow() - started;
    EXPECT_GE(elapsed, 58 * 1000000 / 30);
    const auto ticks = clock.Ticks();
    std::vector<int64_t> stamps, wakes, slept_for;
    {
        std::lock_guard<std::mutex> hold(clock.stamps_lock);
        stamps = clock.stamps;
        wakes = clock.wakes;
        slept_for = clock.slept_for;
    }
    ASSERT_GE(ticks.size(), 60u);
    ASSERT_EQ(stamps.size(), ticks.size());
    const int64_t t0 = ticks[0].scheduled_us;
    EXPECT_GE(t0, started);
    for (size_t i = 0; i < ticks.size(); ++i) {
        const int64_t n = int64_t(i) + 1;
        SCOPED_TRACE(n);
        EXPECT_EQ(ticks[i].tick_count, n);
        const int64_t deadline = n == 1 ? t0 : t0 + (n - 2) * 1000000 / 30;
        EXPECT_EQ(ticks[i].scheduled_us, deadline);
        EXPECT_GE(stamps[i], deadline) << "emitted early";
        // The clock's own report of the wake that emitted the tick (none for a tick that came
        // after the 60th while the clock stopped).
        if (i >= 60 && wakes[i] == -1) continue;
        EXPECT_EQ(slept_for[i], deadline);
        EXPECT_GE(wakes[i], deadline) << "woke early";
        EXPECT_LE(wakes[i], stamps[i]);
    }
    int64_t least_late = std::numeric_limits<int64_t>::max();
    for (size_t i = 1; i < 60; ++i) least_late = std::min(least_late, wakes[i] - slept_for[i]);
    EXPECT_LT(least_late, 10 * 1000000 / 30) << "every wake was late by at least " << least_late << " us";
}
