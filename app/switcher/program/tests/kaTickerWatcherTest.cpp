#include "kaRenderTickers.h"

#include <gtest/gtest.h>

#include <thread>

#include "TickerStage.h"
#include "yCritical.h"

namespace {

// A watcher over a live session of the test player on a 30-tick clock that never ticks: the
// tests hand it records themselves.
struct WatcherStage {
    TestPlayer player;
    OffscreenVideo video;
    foSystemClock* clock = new foSystemClock(30.0);
    neRenderSession* session = player.CreateRenderSession(video.group, video.device, nullptr, 0);
    kaTickerWatcher* watcher = new kaTickerWatcher(session, video.device, clock);
    foManualTimeSource time{1000000};

    WatcherStage() {
        watcher->SetEventID(player.stage);
        watcher->SetTimeSource(&time);
    }
    ~WatcherStage() {
        delete watcher;
        delete session;
        clock->Release();
    }
    static fo_time_rec tick(int64_t n, int32_t kind = 6) {
        fo_time_rec r;
        r.tick_count = n;
        r.media_time = (n - 1) * 1000000 / 30;
        r.scheduled_us = 1000000 + (n - 1) * 33333;
        r.kind = kind;
        return r;
    }
};

TEST(kaTickerWatcherTest, RegistersWithItsClockAndLetsGo) {
    WatcherStage s;
    EXPECT_EQ(1, s.clock->WatcherCount());
    long rate = 0;
    EXPECT_EQ(0, s.watcher->GetDesiredTickRate(&rate));
    EXPECT_EQ(30, rate);
    delete s.watcher;
    s.watcher = nullptr;
    EXPECT_EQ(0, s.clock->WatcherCount());
    EXPECT_TRUE(s.video.device->IsDetached());
}

TEST(kaTickerWatcherTest, TickKindsAndFlags) {
    struct Case {
        int32_t kind;
        int32_t flags;
        int64_t rendered, presented;
    } cases[] = {
        {6, 0, 1, 1},                   // the clocks' ticks: render, which presents
        {2, 0, 1, 1},                   // render only
        {4, 0, 0, 1},                   // present without rendering
        {6, kneRenderNoPresent, 1, 0},  // drawn into the scratch frame, nothing shown
        {4, kneRenderNoPresent, 0, 0},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        WatcherStage s;
        s.watcher->SetRenderFlags(c.flags);
        s.watcher->Tick(WatcherStage::tick(1, c.kind));
        const kaTickerCounters n = s.watcher->Counters();
        EXPECT_EQ(c.rendered, n.rendered) << c.kind << " " << c.flags;
        EXPECT_EQ(0, n.refused);
        EXPECT_EQ(c.presented, s.video.device->PresentedCount()) << c.kind << " " << c.flags;
        EXPECT_EQ(WatcherStage::tick(1).media_time, s.session->Time());
    }
}

TEST(kaTickerWatcherTest, CountersOnTheClocksTimeSource) {
    WatcherStage s;
    // On time: tick 1 at its deadline.
    s.watcher->Tick(WatcherStage::tick(1));
    // Ticks 2 and 3 never came; tick 4 starts 50 ms after its deadline, past the next one.
    fo_time_rec late = WatcherStage::tick(4);
    s.time.AdvanceTo(late.scheduled_us + 50000);
    s.watcher->Tick(late);
    kaTickerCounters n = s.watcher->Counters();
    EXPECT_EQ(2, n.ticks);
    EXPECT_EQ(2, n.skipped);
    EXPECT_EQ(2, n.rendered);
    EXPECT_EQ(1, n.late);
    EXPECT_EQ(50000, n.last_lateness);
    EXPECT_EQ(50000, n.max_lateness);
    EXPECT_EQ(0, n.max_render);  // virtual time stands still while rendering

    // A new run starts its counts again: no gap across it.
    s.watcher->Tick(WatcherStage::tick(1));
    EXPECT_EQ(2, s.watcher->Counters().skipped);
    s.watcher->ResetCounters();
    n = s.watcher->Counters();
    EXPECT_EQ(0, n.ticks + n.skipped + n.rendered + n.late + n.max_lateness);
}

TEST(kaTickerWatcherTest, PausedSuspendedAndResized) {
    WatcherStage s;
    s.watcher->SetPaused(true);
    EXPECT_TRUE(s.video.device->IsSuspended());
    s.watcher->Resume();
    EXPECT_TRUE(s.video.device->IsSuspended());
    s.watcher->SetPaused(false);
    EXPECT_FALSE(s.video.device->IsSuspended());
    s.watcher->Suspend();
    EXPECT_TRUE(s.video.device->IsSuspended());
    s.watcher->Resume();
    EXPECT_FALSE(s.video.device->IsSuspended());

    // The current size takes no lock: another thread holding it does not stop the call.
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        yAutoCritical hold(s.watcher->Lock());
        held = true;
        while (!done) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    s.watcher->Resize(OffscreenVideo::W, OffscreenVideo::H);
    done = true;
    holder.join();

    s.watcher->Resize(32, 18);
    EXPECT_EQ(32, s.video.device->Width());
    EXPECT_EQ(18, s.video.device->Height());
    s.watcher->Tick(WatcherStage::tick(1));
    EXPECT_EQ(1, s.watcher->Counters().rendered);
}

TEST(kaTickerWatcherTest, PacingStartsAtOutputTimeZero) {
    WatcherStage s;
    Recorder rec(s.video.device, s.watcher);
    // The first paced tick sets the base however late it comes; flag 8 and negative warped
    // time pace nothing.
    for (int64_t n = 100; n < 110; ++n) {
        s.watcher->Tick(WatcherStage::tick(n));
        while (rec.stream->count.load() < n - 99) std::this_thread::yield();
    }
    fo_time_rec warped = WatcherStage::tick(110);
    warped.warped_time = -1.0;
    s.watcher->Tick(warped);
    s.watcher->SetRenderFlags(kneRenderNoPresent);
    s.watcher->Tick(WatcherStage::tick(111));
    s.watcher->SetConsumer(nullptr, 0);
    s.watcher->SetRenderFlags(0);
    s.watcher->Tick(WatcherStage::tick(112));
    rec.consumer.Stop(true);
    EXPECT_EQ(0, rec.stats().lagged);
    EXPECT_EQ(10, rec.stats().taken);
    const std::vector<int64_t> times = rec.stream->Times();
    ASSERT_EQ(10u, times.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(int64_t(i) * 100, times[i]);
}

}  // namespace
