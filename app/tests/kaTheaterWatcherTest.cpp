/*
 * Checks that a change of a shot event's timestamp leads to a recount of its tracks and to an icon
 * job, and that other changes don't. The changes reach the main handler as messages, which wait
 * there until the test drains them; the icons are then drawn on a worker thread. So a test drains
 * first, idles the worker next, and only then reads the counters. They are compared with
 * baselines, because creating the shot already causes work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "IconFixture.h"
#include "kaEventUtils.h"
#include "kaTheaterWatcher.h"
#include "kaWorkerThread.h"
#include "yObserver.h"

namespace {
// Worker jobs are plain functions with two number arguments, so the gate is reached through this
// pointer. It holds one gate, so only one WatchedDocument may exist at a time.
std::atomic<bool>* g_gate = nullptr;
void hold_worker(uintptr_t, uint32_t) {
    while (!g_gate->load()) std::this_thread::yield();
}

// The icon stage, a worker, a main handler that the test drains, and the watcher.
struct WatchedDocument {
    IconDocument icons;
    kaWorkerThread worker;
    yObserverHandler main{"main"};
    kaTheaterWatcher* watcher;
    std::atomic<bool> gate{true};

    WatchedDocument() {
        icons.maker.SetWorkerThread(&worker);
        watcher = new kaTheaterWatcher(*icons.doc.assets, *icons.doc.player, &icons.maker, &main);
        g_gate = &gate;
    }
    // The gate opens first, so that a job still spinning in hold_worker can return, even when an
    // ASSERT ended the test early. The pointer is cleared last because that job reads it.
    ~WatchedDocument() {
        gate = true;
        worker.Stop();
        delete watcher;
        g_gate = nullptr;
    }
    long Drain() {
        long n = 0;
        while (main.ObserveOneMessage() == 0) ++n;
        return n;
    }
    void Idle() {
        while (worker.Waiting() > 0) std::this_thread::yield();
        // The running job, if any, ends before a job queued after it starts.
        std::atomic<bool> done{false};
        // A lambda without captures can use a static but not a local, hence the detour to reach
        // done.
        static std::atomic<bool>* flag;
        flag = &done;
        worker.Enqueue([](uintptr_t, uint32_t) { flag->store(true); }, 0, 0, false);
        while (!done.load()) std::this_thread::yield();
    }
};
}  // namespace

TEST(kaTheaterWatcherTest, OneTimestampChangeGivesOneRecountAndOneIconJob) {
    WatchedDocument d;
    int32_t event = 0;
    const long shot = d.icons.ColourShot(kIconRed, &event);
    d.Drain();
    d.Idle();
    const long recounts = d.watcher->Recounts(), jobs = d.watcher->IconJobs(), renders = d.icons.maker.Renders();
    // The counts are written anew, so stale ones show the recount.
    yRecord stale;
    // 7 is a wrong count planted on purpose: the 0 expected below can then only come from the
    // recount.
    stale.SetInt32('mvid', 7);
    d.icons.doc.assets->SetAssetVariables(shot, stale);
    kaEventAccessor e;
    ASSERT_EQ(0, d.icons.doc.player->EventByID(event, e));
    e.IncrementTimestamp();
    EXPECT_EQ(1, d.Drain());
    EXPECT_EQ(recounts + 1, d.watcher->Recounts());
    EXPECT_EQ(jobs + 1, d.watcher->IconJobs());
    d.Idle();
    EXPECT_EQ(renders + 1, d.icons.maker.Renders());
    yRecord a;
    d.icons.doc.assets->GetAsset(shot, a);
    EXPECT_EQ(0, a.AsInt32('mvid', -1)) << "a colour counts as no movie track";
    kaIconRef* ref = nullptr;
    long status = 0;
    EXPECT_EQ(0, d.icons.maker.GetIcon(shot, &ref, &status, 2, false));
    EXPECT_EQ(kkaIconRendered, status);
    kaIconCache::ReleaseEntry(ref);
}

TEST(kaTheaterWatcherTest, EventsThatAreNoShotAreIgnored) {
    WatchedDocument d;
    int32_t event = 0;
    d.icons.ColourShot(kIconRed, &event);
    d.Drain();
    const long recounts = d.watcher->Recounts();
    kaEventAccessor shot, layer;
    ASSERT_EQ(0, d.icons.doc.player->EventByID(event, shot));
    ASSERT_EQ(0, kaEventUtils::LayerAt(shot, layer, 0));
    layer.IncrementTimestamp();
    kaEventAccessor stray;
    ASSERT_EQ(0, d.icons.doc.player->NewShotEvent(stray, false));
    stray.IncrementTimestamp();
    d.Drain();
    EXPECT_EQ(recounts, d.watcher->Recounts());
}

TEST(kaTheaterWatcherTest, ABurstOfChangesRendersAtMostTwice) {
    WatchedDocument d;
    int32_t event = 0;
    d.icons.ColourShot(kIconBlue, &event);
    d.Drain();
    d.Idle();
    const long recounts = d.watcher->Recounts(), renders = d.icons.maker.Renders();
    // With the worker held, 100 drained changes give 100 recounts, but their icon requests
    // collapse into one or two renders.
    d.gate = false;
    d.worker.Enqueue(hold_worker, 0, 0, false);
    kaEventAccessor e;
    ASSERT_EQ(0, d.icons.doc.player->EventByID(event, e));
    for (int i = 0; i < 100; ++i) {
        e.IncrementTimestamp();
        d.Drain();
    }
    EXPECT_EQ(recounts + 100, d.watcher->Recounts());
    d.gate = true;
    d.Idle();
    EXPECT_GE(d.icons.maker.Renders() - renders, 1);
    EXPECT_LE(d.icons.maker.Renders() - renders, 2);
}

// The watcher leaves the theater and the handler with it: later changes reach nobody.
TEST(kaTheaterWatcherTest, DeletedWatcherHearsNothing) {
    WatchedDocument d;
    int32_t event = 0;
    d.icons.ColourShot(kIconBlue, &event);
    d.Drain();
    delete d.watcher;
    // The replacement gives the destructor something to delete, and without a handler it posts
    // nothing itself.
    d.watcher = new kaTheaterWatcher(*d.icons.doc.assets, *d.icons.doc.player, nullptr, nullptr);
    kaEventAccessor e;
    ASSERT_EQ(0, d.icons.doc.player->EventByID(event, e));
    e.IncrementTimestamp();
    EXPECT_EQ(0, d.Drain());
}
