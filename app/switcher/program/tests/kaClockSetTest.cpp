/*
 * Checks a clock set on its rates, its current time and current tick time, the carry-over of media
 * time through a display rate change, and the length of one-frame audio buffers. Outside the audio
 * test time is virtual: a clock sleeps on a manual source until the test advances that source to
 * the deadline the clock waits for. WaitForSleeper is the handshake between the two, so a test
 * calls it before it reads a clock or moves time on. Watchers get their ticks on threads of their
 * own, which is why tests poll atomics in real time for them.
 */
#include "kaClockSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "foClock.h"
#include "foClockWatcher.h"
#include "foTimeSource.h"
#include "neAudioDevice.h"
#include "neBuffer.h"
#include "nePlatform.h"

namespace {

// An audio group whose buffers run at a given sample rate.
class RateGroup : public neBufferGroup {
public:
    explicit RateGroup(int32_t rate) : neBufferGroup(kAudio), rate_(rate) {}
    // The requested rate is overwritten in a copy, so the caller's record stays as it was and the
    // buffer runs at rate_ whatever was asked for.
    long NewBuffer(const foMediaRecord& format, neBuffer** out) override {
        foMediaRecord f(format);
        f.SetSampleRate(rate_);
        return neBufferGroup::NewBuffer(f, out);
    }

private:
    int32_t rate_;
};

// A clock set on manual time sources, its groups released at the end.
struct ManualSet {
    neBufferGroup* video = nullptr;
    foManualTimeSource master{0}, preview{0}, display{0};
    kaClockSet* set;
    explicit ManualSet(long display_rate) {
        nePlatform::CreateVideoBufferGroup(&video, 0);
        set = new kaClockSet(video, nullptr, display_rate);
        // The sources go in before a test can start a clock, so no tick is timed by the real
        // clock.
        set->SetTimeSources(&master, &preview, &display);
    }
    ~ManualSet() {
        // The set goes first: its clocks use the sources, which as members outlive this body, and
        // the video group released next.
        delete set;
        video->Release();
    }
    // Lets the master clock run until its media time is at least t (virtual time).
    void run_master(int64_t t) {
        // Time is checked before it is advanced, so a clock already at t does not move, and on
        // return the clock is asleep with its time settled. A failed ASSERT leaves only this
        // helper, not the calling test.
        for (;;) {
            const int64_t deadline = master.WaitForSleeper();
            ASSERT_NE(-1, deadline);
            fo_time_rec now;
            ASSERT_EQ(0, set->MasterClock()->GetTime(now));
            if (now.media_time >= t) return;
            master.AdvanceTo(deadline);
        }
    }
};

// Keeps the media time of the first tick it gets.
class FirstTick : public foClockWatcher {
public:
    explicit FirstTick(foClock* clock) : clock_(clock) {
        clock_->AddWatcher(this);
        Start(0, nullptr, true);
    }
    ~FirstTick() override {
        // Unregistering and then stopping the thread, both before the members go, keeps Tick from
        // running on a dead object.
        clock_->RemoveWatcher(this);
        Stop();
    }
    void Tick(const fo_time_rec& record) override {
        // The exchange succeeds only while first is still -1, so later ticks change nothing. A
        // failed exchange overwrites none, hence a fresh local for each call.
        int64_t none = -1;
        first.compare_exchange_strong(none, record.media_time);
    }
    int64_t wait() {
        // Gives up after 50000 sleeps of 100 microseconds, at least 5 seconds of real time, and
        // then returns -1.
        for (int i = 0; i < 50000 && first.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
        return first.load();
    }
    std::atomic<int64_t> first{-1};

private:
    foClock* clock_;
};

int64_t MediaTime(foSystemClock* clock) {
    fo_time_rec now;
    return clock->GetTime(now) == 0 ? now.media_time : -1;
}

TEST(kaClockSetTest, DisplayRateTableAndClocks) {
    struct Case {
        long preference;
        double rate;
    } cases[] = {{0, 30.0}, {-1, 60.0}, {25, 25.0}, {50, 50.0}};
    for (const Case& c : cases) {
        ManualSet s(c.preference);
        ASSERT_TRUE(s.set->IsUsable());
        ASSERT_NE(nullptr, s.set->DisplayClock());
        EXPECT_EQ(c.rate, s.set->DisplayClock()->GetRate()) << c.preference;
        EXPECT_EQ(30.0, s.set->MasterClock()->GetRate());
        EXPECT_EQ(15.0, s.set->PreviewClock()->GetRate());
        EXPECT_EQ(c.rate, kaClockSet::DisplayClockRate(c.preference));
    }
    // A preference that gives no valid rate leaves the display clock out; the set still works
    // through the master clock.
    ManualSet bad(-7);
    EXPECT_EQ(nullptr, bad.set->DisplayClock());
    EXPECT_TRUE(bad.set->IsUsable());
    ASSERT_EQ(0, bad.set->Start(0));
    // With the clock asleep, the two reads below cannot straddle a tick.
    bad.master.WaitForSleeper();
    EXPECT_EQ(MediaTime(bad.set->MasterClock()), bad.set->CurrentTime());
}

TEST(kaClockSetTest, RateChangeKeepsTheMastersMediaTime) {
    ManualSet s(0);
    ASSERT_EQ(0, s.set->Start(0));
    ASSERT_EQ(0, s.set->StartPreview());
    s.run_master(500000);
    const int64_t before = MediaTime(s.set->MasterClock());
    ASSERT_GE(before, 500000);
    fo_time_rec ticks;
    // Virtual time stands still in the loop below, so an equal tick_count shows that the master
    // neither ticked nor restarted.
    s.set->MasterClock()->GetTime(ticks);

    // The same rate, and rates that are no rate, stop and restart nothing.
    for (double rate : {30.0, 0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        s.set->SetDisplayRate(rate);
        fo_time_rec now;
        ASSERT_EQ(0, s.set->MasterClock()->GetTime(now)) << rate;
        EXPECT_EQ(ticks.tick_count, now.tick_count) << rate;
        EXPECT_EQ(30.0, s.set->DisplayClock()->GetRate()) << rate;
    }

    // Both clocks go on from the time the master's next tick would have carried.
    FirstTick master(s.set->MasterClock()), display(s.set->DisplayClock());
    s.set->SetDisplayRate(60.0);
    EXPECT_EQ(60.0, s.set->DisplayClock()->GetRate());
    ASSERT_TRUE(s.set->MasterClock()->IsTicking());
    ASSERT_TRUE(s.set->DisplayClock()->IsTicking());
    EXPECT_EQ(before, master.wait());
    EXPECT_EQ(before, display.wait());
    s.display.WaitForSleeper();
    EXPECT_EQ(MediaTime(s.set->DisplayClock()), s.set->CurrentTime());
    EXPECT_TRUE(s.set->PreviewClock()->IsTicking());
}

TEST(kaClockSetTest, CurrentTimeReadsTheDisplayClock) {
    ManualSet s(0);
    ASSERT_EQ(0, s.set->Start(0));
    // Only the display clock's time moves.
    for (int i = 0; i < 5; ++i) {
        const int64_t deadline = s.display.WaitForSleeper();
        ASSERT_NE(-1, deadline);
        s.display.AdvanceTo(deadline);
    }
    s.display.WaitForSleeper();
    const int64_t display = MediaTime(s.set->DisplayClock());
    EXPECT_GT(display, MediaTime(s.set->MasterClock()));
    EXPECT_EQ(display, s.set->CurrentTime());
}

// The current tick is the one the clock emitted last (the display clock's, else the master's);
// the clock's own time is already the next one's.
TEST(kaClockSetTest, CurrentTickTimeIsTheTickEmittedLast) {
    struct Case {
        long display_rate;   // -7: no display clock
        double rate;
    } cases[] = {{0, 30.0}, {-1, 60.0}, {-7, 30.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display_rate);
        ManualSet s(c.display_rate);
        EXPECT_EQ(-1, s.set->CurrentTickTime()) << "not ticking";
        foSystemClock* clock = s.set->DisplayClock() ? s.set->DisplayClock() : s.set->MasterClock();
        foManualTimeSource& time = s.set->DisplayClock() ? s.display : s.master;
        struct LastTick : foClockWatcher {
            void Tick(const fo_time_rec& r) override {
                // The media time is stored before the count, so a reader that sees a count also
                // sees the media time of that tick or a later one.
                media.store(r.media_time);
                count.store(r.tick_count);
            }
            std::atomic<int64_t> media{-1}, count{0};
        } last;
        last.Start(0, nullptr, false);
        clock->AddWatcher(&last);
        ASSERT_EQ(0, s.set->Start(0));
        for (int i = 0; i < 7; ++i) {
            const int64_t deadline = time.WaitForSleeper();
            ASSERT_NE(-1, deadline);
            time.AdvanceTo(deadline);
        }
        time.WaitForSleeper();
        fo_time_rec now;
        ASSERT_EQ(0, clock->GetTime(now));
        // The clock's count is already the next tick's, so the last one emitted is tick_count - 1;
        // its delivery on the watcher's thread may lag behind.
        for (int i = 0; i < 50000 && last.count.load() < now.tick_count - 1; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_EQ(now.tick_count - 1, last.count.load());
        EXPECT_NEAR(double(last.media.load()), double(s.set->CurrentTickTime()), 1.0);
        // One tick apart, give or take rounding: at 60 a second 16666.67, so 16666 or 16667
        // passes.
        EXPECT_NEAR(1000000.0 / c.rate, double(s.set->CurrentTime() - s.set->CurrentTickTime()), 1.0);
        clock->RemoveWatcher(&last);
        last.Stop();
    }
}

TEST(kaClockSetTest, OneFrameAudioBuffers) {
    neBufferGroup* card = nullptr;
    nePlatform::CreateAudioBufferGroup(&card, "none");
    auto* slow = new RateGroup(44100);
    struct Case {
        neBufferGroup* group;
        int32_t samples;
    } cases[] = {{card, 1600}, {slow, 1470}};
    for (const Case& c : cases) {
        kaClockSet set(nullptr, c.group, 0);
        neBuffer* buffer = nullptr;
        ASSERT_EQ(0, set.NewAudioFrameBuffer(&buffer));
        ASSERT_NE(nullptr, buffer);
        EXPECT_EQ(c.samples, buffer->SampleCount());
        delete buffer;
    }
    card->Release();
    slow->Release();

    kaClockSet none(nullptr, nullptr, 0);
    // Starts as a non-null pointer that is never followed, so the null check below proves that the
    // failing call cleared it.
    neBuffer* buffer = reinterpret_cast<neBuffer*>(&none);
    EXPECT_EQ(-1, none.NewAudioFrameBuffer(&buffer));
    EXPECT_EQ(nullptr, buffer);
}

}  // namespace
