/*
 * Checks who keeps a renderer alive in a neRendererList while it is installed, borrowed, replaced,
 * removed or recycled. The tests install Probe objects, whose destructor raises a shared counter,
 * and compare that counter with the moment at which each one should end. The rule behind them is
 * that an entry leaves the lookups at once when removed, but its renderer lives until the last
 * borrow is returned. A long random run holds the list against a simple model, and the last test
 * repeats the pressure from two threads.
 */
#include <atomic>
#include <thread>

#include "neRenderFixture.h"
#include "yThread.h"

namespace {

// Counts its destruction.
class Probe : public neSolidColourRenderer {
public:
    // The counter must outlive every Probe, so the tests declare it before the list. It is atomic
    // because the last return, and with it the destruction, can happen on the borrowing thread.
    explicit Probe(std::atomic<int>* dead) : neSolidColourRenderer(kRed), dead_(dead) {}

protected:
    ~Probe() override { ++*dead_; }

private:
    std::atomic<int>* dead_;
};

TEST(neRendererListTest, BorrowReturnAndRemoval) {
    std::atomic<int> dead{0};
    neRendererList list;
    // The list takes over the reference from new; the test never releases the Probe itself. The
    // numbers are the track and then the asset.
    ASSERT_EQ(0, list.InstallRenderer(new Probe(&dead), 5, 50));
    EXPECT_EQ(-22, list.InstallRenderer(nullptr, 6, 0));
    neRenderer* r = nullptr;
    ASSERT_TRUE(list.BorrowRenderer(5, &r));
    EXPECT_FALSE(list.BorrowRenderer(6, &r) && r);
    ASSERT_TRUE(list.BorrowRenderer(5, &r));
    EXPECT_EQ(2, list.BorrowCount(5));
    // Removed while borrowed twice: destroyed at the last return, not before.
    EXPECT_EQ(0, list.RemoveRenderer(5));
    EXPECT_EQ(0, list.Count());
    list.ReturnRenderer(5);
    EXPECT_EQ(0, dead.load());
    list.ReturnRenderer(5);
    EXPECT_EQ(1, dead.load());
    // With the last borrow returned nothing is left of track 5, so a second removal finds no
    // entry.
    EXPECT_EQ(-1, list.RemoveRenderer(5));
}

TEST(neRendererListTest, RecycleDropsOnlyIdleUnborrowedEntries) {
    std::atomic<int> dead{0};
    neRendererList list;
    list.InstallRenderer(new Probe(&dead), 1, 10);
    list.InstallRenderer(new Probe(&dead), 2, 10);
    list.InstallRenderer(new Probe(&dead), 3, 11);
    neRenderer* r = nullptr;
    ASSERT_TRUE(list.BorrowRenderer(1, &r));
    yThread::MicroSleep(20000);
    list.Stamp(3);   // used by this pass
    // Track 1 is idle but borrowed, and track 3 was stamped after the sleep. Only track 2, idle
    // for at least 20000 against a limit of 10000, goes.
    EXPECT_EQ(1, list.Recycle(10000));
    std::vector<int32_t> ids;
    list.TrackIDs(ids);
    EXPECT_EQ((std::vector<int32_t>{1, 3}), ids);
    EXPECT_EQ(0, list.Recycle(1000000));   // nothing idle that long
    list.ReturnRenderer(1);
    // The one destroyed is track 2. Returning track 1 ends nothing, because its entry was never
    // removed.
    EXPECT_EQ(1, dead.load());
    // Borrow by asset: the first renderer of the asset.
    int32_t track = 0;
    ASSERT_TRUE(list.BorrowForAsset(11, &r, &track));
    EXPECT_EQ(3, track);
    list.ReturnRenderer(track);
    EXPECT_FALSE(list.BorrowForAsset(99, &r, &track));
}

// The list's track index against a plain model over random installs, replacements, removals,
// borrows, returns and recycling: every lookup, the install order and each renderer's end agree.
TEST(neRendererListTest, LookupsFollowEveryChangeOfTheEntries) {
    // One entry as the list should see it. An entry with removed set is out of the lookups but
    // still waits for its borrows, so a track can have several of these beside at most one live
    // entry.
    struct Model {
        int32_t track, asset;
        int serial;
        long borrows;
        bool removed;
    };
    std::vector<Model> model;
    std::atomic<int> dead{0};
    int ended = 0, serial = 0;
    neRendererList list;
    std::vector<std::pair<int32_t, neRenderer*>> held;   // borrows to return
    uint32_t seed = 12345;
    // A fixed seed makes every run take the same steps, so a reported step can be reproduced. The
    // shift discards the low bits, which repeat quickly in a generator of this kind.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // The pointer goes into the vector, so it is valid only until the next push_back or drop.
    auto live = [&](int32_t track) -> Model* {
        for (auto& m : model)
            if (m.track == track && !m.removed) return &m;
        return nullptr;
    };
    // Erasing keeps the order of the rest, which is compared with TrackIDs as the install order.
    auto drop = [&](size_t i) {
        model.erase(model.begin() + long(i));
        ++ended;
    };
    for (int step = 0; step < 3000; ++step) {
        const int32_t track = int32_t(next(40)) + 1;
        switch (next(6)) {
        case 0:
        case 1: {   // install (replacing what the track had)
            // The old entry must be settled before push_back, while m is still valid and live
            // finds the old entry rather than the new one.
            if (Model* m = live(track)) {
                if (m->borrows > 0) m->removed = true;
                else drop(size_t(m - model.data()));
            }
            ASSERT_EQ(0, list.InstallRenderer(new Probe(&dead), track, track % 7));
            model.push_back(Model{track, track % 7, ++serial, 0, false});
            break;
        }
        case 2: {   // remove
            Model* m = live(track);
            bool waiting = false;
            // RemoveRenderer also answers 0 when the track has only a removed entry still out on
            // loan; -1 is expected when there is neither.
            for (auto& x : model) waiting |= x.track == track && x.removed;
            EXPECT_EQ(m || waiting ? 0 : -1, list.RemoveRenderer(track)) << step;
            if (m) {
                if (m->borrows > 0) m->removed = true;
                else drop(size_t(m - model.data()));
            }
            break;
        }
        case 3: {   // borrow
            neRenderer* r = nullptr;
            Model* m = live(track);
            EXPECT_EQ(m != nullptr, list.BorrowRenderer(track, &r)) << step;
            if (m) {
                ++m->borrows;
                held.emplace_back(track, r);
            }
            break;
        }
        case 4: {   // return the oldest borrow of a track: a removed entry's first
            if (held.empty()) break;
            // The random pick only chooses the track, since the list is told no more than that. If
            // track 9 is borrowed twice, replaced and borrowed once more, the first two returns
            // end the old renderer and the third goes to the new one.
            const size_t h = next(uint32_t(held.size()));
            const int32_t t = held[h].first;
            held.erase(held.begin() + long(h));
            list.ReturnRenderer(t);
            Model* m = nullptr;
            for (auto& x : model)
                if (x.track == t && x.removed && x.borrows > 0) {
                    m = &x;
                    break;
                }
            if (!m) m = live(t);
            ASSERT_NE(nullptr, m);
            if (--m->borrows == 0 && m->removed) drop(size_t(m - model.data()));
            break;
        }
        case 5:
            if (next(10) == 0) {   // everything idle not borrowed goes
                // The negative limit lets even an entry used a moment ago count as idle.
                list.Recycle(-1);
                for (size_t i = 0; i < model.size();)
                    if (!model[i].removed && model[i].borrows == 0) drop(i);
                    else ++i;
            }
            break;
        }
        ASSERT_EQ(ended, dead.load()) << step;
        std::vector<int32_t> ids, expected;
        list.TrackIDs(ids);
        for (auto& m : model)
            if (!m.removed) expected.push_back(m.track);
        ASSERT_EQ(expected, ids) << step;
        ASSERT_EQ(long(expected.size()), list.Count());
        const int32_t probe = int32_t(next(40)) + 1;
        const Model* m = live(probe);
        EXPECT_EQ(m ? m->asset : 0, list.AssetOf(probe));
        // Only the live entry counts: -1 is expected even while a removed one is still borrowed.
        EXPECT_EQ(m ? m->borrows : -1, list.BorrowCount(probe));
    }
    for (auto& h : held) list.ReturnRenderer(h.first);
}

TEST(neRendererListTest, RendererIDsAreNegativeAndUnique) {
    neRendererList list;
    auto* a = new neSolidColourRenderer(kRed);
    auto* b = new neSolidColourRenderer(kRed);
    EXPECT_LT(a->RendererID(), 0);
    EXPECT_NE(a->RendererID(), b->RendererID());
    a->Release();
    b->Release();
}

TEST(neRendererListTest, AttachAllToGroupReportsFailures) {
    class Refuses : public neSolidColourRenderer {
    public:
        Refuses() : neSolidColourRenderer(kRed) {}
        long AttachedToBufferGroup(neBufferGroup*) override { return -2001; }
    };
    neRendererList list;
    list.InstallRenderer(new Refuses(), 1, 0);
    list.InstallRenderer(new neSolidColourRenderer(kRed), 2, 0);
    yRecord errors;
    // The second renderer accepts, so one failure is counted, and its code is kept in the error
    // record.
    EXPECT_EQ(1, list.AttachAllToGroup(nullptr, &errors));
    ASSERT_EQ(1u, errors.ChildCount());
    EXPECT_STREQ("error", errors.Child(0)->XMLTag(""));
    EXPECT_EQ(-2001, errors.Child(0)->AsInt32('err '));
}

TEST(neRendererListTest, RecycleAndRemovalAgainstABorrowingThread) {
    std::atomic<int> dead{0};
    neRendererList list;
    for (int32_t t = 1; t <= 8; ++t) list.InstallRenderer(new Probe(&dead), t, t);
    std::atomic<bool> stop{false};
    std::atomic<long> bad{0};
    std::thread borrower([&] {
        neBuffer b;
        foMediaRecord f;
        neUtils::MakeVideoFormat(16, 16, 0, f);
        b.SetFormat(f);
        while (!stop) {
            for (int32_t t = 1; t <= 8; ++t) {
                neRenderer* r = nullptr;
                // The track may be gone between a recycle and the next install, which is no error
                // here.
                if (!list.BorrowRenderer(t, &r)) continue;
                // A borrowed renderer stays usable whatever the other thread does.
                if (r->Render(&b, 0) != 0) ++bad;
                // Track t may hold a new renderer by now; the return still has to reach the
                // removed one that was borrowed.
                list.ReturnRenderer(t);
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        list.Recycle(0);
        // The result is ignored, because Recycle may already have dropped this track.
        list.RemoveRenderer(round % 8 + 1);
        list.InstallRenderer(new Probe(&dead), round % 8 + 1, 0);
    }
    stop = true;
    // Joining first ensures that no borrow is outstanding when the list is emptied, and that bad
    // has its final value.
    borrower.join();
    EXPECT_EQ(0, bad.load());
    list.RemoveAndDeleteAll();
    EXPECT_EQ(0, list.Count());
}

}  // namespace
