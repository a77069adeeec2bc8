// The actions layer on a document of real players and assets: takes, showing and hiding, cueing,
// retakes, duplicates, criteria files, the switch menu and the splash shot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ActionsFixture.h"
#include "AssetFixture.h"
#include "TestFolder.h"
#include "kaEventUtils.h"
#include "kaShotChannelIterator.h"
#include "kamState.h"
#include "neKeys.h"
#include "neRenderFixture.h"
#include "neRendererList.h"
#include "uMenuRecord.h"

namespace {

using Shot = ActionsFixture::Shot;

// The transition event of a layer's live container (0 when none) and its asset ('rsci').
int32_t layer_transition(ActionsFixture& fx, int32_t layer) {
    return fx.theater.GetEventChildByEventType(fx.live->LayerContainer(layer), kneTypeTransition, 0);
}
// The record pointer belongs to the table, so it is read under the theater's read lock and just
// the number leaves. A missing event and a missing key both give 0, so a caller that must tell
// them apart checks the event id first.
int32_t event_int(ActionsFixture& fx, int32_t event, uint32_t key) {
    yAutoCriticalRead lock(&fx.theater.Lock());
    yRecord* r = fx.theater.GetEvent(event);
    return r ? r->AsInt32(key, 0) : 0;
}
// An asset that is neither the cut nor the smooth transition: a take with it sets 'rsci'.
long matte_transition(ActionsFixture& fx) {
    // The id stays 0 if the add fails, and the expectation here does not stop the caller. A take
    // given 0 means the document's current transition, so a failed add would quietly test
    // something else.
    yRecord d("asset");
    d.SetCString('name', "matte");
    d.SetCString('type', "color");
    d.SetInt32('medt', 6);
    d.SetCString('runi', "matte_1");
    d.SetColor('colr', yColor(0, 0, 0, 255));
    long id = 0;
    EXPECT_EQ(0, fx.assets->AddAssetFromRecord(d, &id, nullptr, fx.assets->AssetRootID(), true));
    return id;
}
// Taken before and after an action, this shows whether event records were left behind. It is a net
// count, so one record removed and one added looks like no change.
unsigned long theater_records(ActionsFixture& fx) { return fx.theater.Table().TotalRecordCount(); }

// A worker job that holds the worker until released, so takes queue behind it.
struct Gate {
    // The worker sets one flag and the test thread the other, so both are atomic: the first says
    // the job has begun, the second lets it end.
    std::atomic<bool> entered{false}, open{false};
    // Static, to fit the worker's plain function pointer; the object comes back from the integer
    // argument. The gate must therefore outlive the job.
    static void run(uintptr_t self, uint32_t) {
        auto* g = reinterpret_cast<Gate*>(self);
        g->entered = true;
        while (!g->open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Returns once the job is running, not merely queued, so whatever is enqueued next must wait
    // behind it. The caller has to open the gate later, or the worker never gets free and draining
    // it cannot finish.
    void hold(kaWorkerThread& w) {
        w.Enqueue(&Gate::run, reinterpret_cast<uintptr_t>(this), 0, false);
        while (!entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

}  // namespace

// The show: a sync cut of red, an asynchronous smooth take of green blending, and hiding the live
// layer many times without the theater growing.
TEST(kaActionsTest, ShowScript) {
    ActionsFixture fx;
    ASSERT_TRUE(fx.StartLive());
    const Shot red = fx.ColourShot(kRed), green = fx.ColourShot(kGreen);

    // This just cues the shot on the layer; it goes live with the take below.
    fx.actions->TakeShotToLayer(int32_t(red.asset), 'norm');
    // The take starts at the master's current tick, the one drawn last (the clock itself reports
    // its next); a cut shows one tick after its start, so on the first frame after the take.
    const int64_t cut_at = fx.clocks->CurrentTickTime();
    EXPECT_NEAR(fx.Now(), cut_at, 1);
    EXPECT_LT(cut_at, fx.clocks->CurrentTime());
    // A synchronous take is complete when the call returns, so the counter and the shot's location
    // can be checked without draining the worker.
    fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeSync);
    ASSERT_TRUE(fx.Step());
    EXPECT_TRUE(Near(fx.Pixel(), kRed)) << std::hex << fx.Pixel();
    EXPECT_EQ(1, fx.TakeCounter());
    EXPECT_EQ(kkaShotLive, fx.actions->ShotLocation(int32_t(red.asset)));

    // The blend lasts D, so its progress is the time since the take's start divided by D. Halfway,
    // p is 0.5 and the expected pixel is an even mix of red and green.
    const int64_t D = ActionsFixture::kSecond;
    fx.SetDuration(D);
    fx.actions->TakeShotToLayer(int32_t(green.asset), 'norm');
    const int64_t start = fx.clocks->CurrentTickTime();
    fx.actions->Take('norm', false, fx.live->SmoothAsset(), kkaTakeAsync);
    // The take was queued for the worker; without the drain the counter could still read 1 and the
    // frames below could be drawn before the blend begins.
    ASSERT_TRUE(fx.DrainWorker());
    EXPECT_EQ(2, fx.TakeCounter());
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(fx.Step());
    const double p = double(fx.Now() - start) / double(D);
    // These bounds keep the colour check honest: close to either end, a plain cut would pass as a
    // blend too.
    ASSERT_GT(p, 0.3);
    ASSERT_LT(p, 0.7);
    EXPECT_TRUE(Near(fx.Pixel(), Mix(kRed, kGreen, p), 3)) << std::hex << fx.Pixel() << " at " << p;
    // Runs past the end of the blend. If 15 steps brought p to 0.5, all 35 bring it to about 1.17,
    // so pure green is expected.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(fx.Step());
    EXPECT_TRUE(Near(fx.Pixel(), kGreen));

    // Hiding and showing the live layer: each is a take of a copy from the second aux container.
    fx.SetDuration(0);
    fx.actions->ShowShot('norm', false, kkaLivePlayer);
    ASSERT_TRUE(fx.Step());
    EXPECT_FALSE(fx.actions->IsShotVisible('norm', kkaLivePlayer));
    EXPECT_FALSE(Near(fx.Pixel(), kGreen)) << "hidden";
    // The baseline is read after one hide, so whatever a first hide leaves in the theater is
    // already counted.
    const unsigned long records = theater_records(fx);
    // Even steps hide and odd steps show. The first one hides a layer that is already hidden, and
    // the last, i = 99, leaves it visible.
    for (int i = 0; i < 100; ++i) fx.actions->ShowShot('norm', i % 2 == 1, kkaLivePlayer);
    EXPECT_EQ(records, theater_records(fx)) << "the aux copies go once taken";
    fx.actions->ShowShot('norm', true, kkaLivePlayer);
    ASSERT_TRUE(fx.Step());
    EXPECT_TRUE(fx.actions->IsShotVisible('norm', kkaLivePlayer));
    EXPECT_TRUE(Near(fx.Pixel(), kGreen));
    // The live copy still stands for the archive shot.
    EXPECT_EQ(green.event, fx.live->LiveShotID(2));
    EXPECT_EQ(kkaShotLive, fx.actions->ShotLocation(int32_t(green.asset)));
    // Two takes from the cut and the blend, then one hide, a hundred toggles and one show: 1 + 100
    // + 1 = 102. Calls that ask for the state the layer already has are counted as well.
    EXPECT_EQ(2 + 102, fx.TakeCounter());
}

// Puts shots live on two layers, cues new ones on both, and then looks at which transition events
// the second take left on each layer and on the live container.
TEST(kaActionsTest, TakeTransitionsByLayerTable) {
    struct Case {
        const char* what;
        bool only_this_layer;
        bool whole_screen;
        bool use_current;   // transition 0: the document's current transition
        int32_t expect_norm, expect_over;   // 1: the matte, 0: no asset, -1: no layer transition
    } cases[] = {
        {"flag on: only 'norm' carries the asset", true, false, false, 1, 0},
        {"flag off: every cued layer carries it", false, false, false, 1, 1},
        {"no asset given: the current transition", false, false, true, 1, 1},
        {"whole-screen: layers change plainly under it", false, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case needs its own document: a transition left from the case before would change
        // the result, and the take counter is expected to be exactly 2.
        ActionsFixture fx;
        ASSERT_TRUE(fx.StartLive());
        const Shot a = fx.ColourShot(kRed), b = fx.ColourShot(kBlue), a2 = fx.ColourShot(kGreen),
                   b2 = fx.ColourShot(kBlack);
        const long matte = matte_transition(fx);
        const long wipe = fx.WipeAsset("wipe_1");
        // The wipe asset and this child share the same 'runi', which is how the take pairs them.
        // The 'mark' value has no meaning of its own; finding 77 in the transition event later
        // proves that this record was the one used.
        fx.EditState(kaStateRecord::kWholeScreenTransitions, [](yRecord& r) {
            auto* t = new yRecord();
            t->SetCString('runi', "wipe_1");
            t->SetInt32('mark', 77);
            r.AddChild(t);
        });
        fx.actions->TakeShotToLayer(int32_t(a.asset), 'norm');
        fx.actions->TakeShotToLayer(int32_t(b.asset), 'over');
        // With the flag off, a take from 'norm' also takes the shot cued on 'over', so both layers
        // are live before the take under test.
        fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeSync);
        ASSERT_TRUE(fx.Step());   // the cut ends
        fx.actions->TakeShotToLayer(int32_t(a2.asset), 'norm');
        fx.actions->TakeShotToLayer(int32_t(b2.asset), 'over');
        const long transition = c.whole_screen ? wipe : matte;
        if (c.use_current) {
            fx.SetCurrentTransition(transition);
            // Makes sure the current transition really resolves to the chosen asset, so that a
            // wrong result below can be blamed on the take itself.
            ASSERT_EQ(transition, fx.actions->SelectedTransitionAsset());
        }
        fx.actions->Take('norm', c.only_this_layer, c.use_current ? 0 : int32_t(transition), kkaTakeSync);

        // Layer 2 is 'norm' and layer 1 is 'over'.
        for (auto [layer, expect] : {std::pair{2, c.expect_norm}, std::pair{1, c.expect_over}}) {
            const int32_t t = layer_transition(fx, layer);
            if (expect < 0) {
                EXPECT_EQ(0, t) << c.what << " layer " << layer;
                continue;
            }
            ASSERT_NE(0, t) << c.what << " layer " << layer;
            // With 0 expected the layer still has its transition event, but that event names no
            // asset. This is what a plain change looks like, both for a layer left out by the flag
            // and for layers under a whole-screen transition.
            EXPECT_EQ(expect ? matte : 0, event_int(fx, t, kneTransitionAsset)) << c.what << " layer " << layer;
        }
        // A whole-screen transition hangs directly on the live container, while a layer's own
        // transition hangs on that layer's container.
        const int32_t global = fx.theater.GetEventChildByEventType(fx.theater.LiveContainer(), kneTypeTransition, 0);
        EXPECT_EQ(c.whole_screen, global != 0) << c.what;
        if (c.whole_screen) {
            kaEventAccessor g;
            ASSERT_EQ(0, g.Set(global, &fx.theater));
            // The record is read through a pointer into the theater, so the lock has to be held
            // until the last use of it.
            yAutoCriticalRead lock(&fx.theater.Lock());
            const yRecord* record = g.GetTransitionRecordPtr();
            ASSERT_NE(nullptr, record) << c.what;
            EXPECT_EQ(77, record->AsInt32('mark', 0)) << "the whole-screen record matched by 'runi'";
        }
        // One take from the setup cut and one under test; going by the whole screen does not add
        // another.
        EXPECT_EQ(2, fx.TakeCounter()) << c.what;
    }
}

// Every take leaves its result beside the take counter, so the windows can say why Go did nothing.
TEST(kaActionsTest, TakesRecordWhyTheyWereRefused) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and get the fixture and both
        // shots as arguments.
        void (*act)(ActionsFixture& fx, const Shot& a, const Shot& b);
        kaTakeResult expect;
    } cases[] = {
        {"a cued shot goes live",
         [](ActionsFixture& fx, const Shot& a, const Shot&) {
             fx.actions->TakeShotToLayer(int32_t(a.asset), 'norm');
             fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeSync);
         },
         kaTakeResult::kTaken},
        {"nothing cued", [](ActionsFixture& fx, const Shot&, const Shot&) { fx.actions->Take('norm', false, 0, kkaTakeSync); },
         kaTakeResult::kNothingCued},
        {"a whole-screen transition still runs",
         [](ActionsFixture& fx, const Shot& a, const Shot& b) {
             fx.actions->TakeShotToLayer(int32_t(a.asset), 'norm');
             // No frame is stepped between the two takes, so the wipe begun here is still running
             // when the cut below is asked for, and the cut is refused as a whole.
             fx.actions->Take('norm', false, int32_t(fx.WipeAsset()), kkaTakeSync);
             fx.actions->TakeShotToLayer(int32_t(b.asset), 'norm');
             fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeSync);
         },
         kaTakeResult::kTransitionRunning},
        {"the layer's own transition still runs",
         [](ActionsFixture& fx, const Shot& a, const Shot& b) {
             fx.actions->TakeShotToLayer(int32_t(a.asset), 'norm');
             fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeSync);
             // Lets the cut finish, so that the transition found running later is the matte and
             // not this cut. A fatal assertion leaves just this lambda; the loop that called it
             // goes on to its own check.
             ASSERT_TRUE(fx.Step());
             // The matte needs a real length: the last take must find it unfinished on the layer.
             // The cut before it was taken ahead of this change.
             fx.SetDuration(ActionsFixture::kSecond);
             const int32_t matte = int32_t(matte_transition(fx));
             fx.actions->TakeShotToLayer(int32_t(b.asset), 'norm');
             fx.actions->Take('norm', false, matte, kkaTakeSync);
             fx.actions->TakeShotToLayer(int32_t(a.asset), 'norm');
             // Comes while the matte of the previous take is still running on the same layer. No
             // whole-screen transition is involved, so the answer is "unchanged" rather than
             // "transition running".
             fx.actions->Take('norm', false, matte, kkaTakeSync);
         },
         kaTakeResult::kUnchanged},
    };
    for (const Case& c : cases) {
        ActionsFixture fx;
        ASSERT_TRUE(fx.StartLive());
        const Shot a = fx.ColourShot(kRed), b = fx.ColourShot(kBlue);
        // A stale refusal from before must not stand.
        fx.EditState(kaStateRecord::kTakeCounter, [](yRecord& r) { r.SetInt32(kkaTakeResultCode, -1); });
        c.act(fx, a, b);
        // Starts at -1 and falls back to -1, so a take that writes no result fails the comparison,
        // whether the key is stale or gone.
        int32_t recorded = -1;
        fx.EditState(kaStateRecord::kTakeCounter, [&](yRecord& r) { recorded = r.AsInt32(kkaTakeResultCode, -1); });
        EXPECT_EQ(int32_t(c.expect), recorded) << c.what;
    }
    // RunTake answers the same.
    ActionsFixture fx;
    // Five layers numbered from 1, none of them given a shot. The direct call must give the same
    // code that a take writes into the state record.
    kaTakeItem items[5];
    for (int32_t i = 0; i < 5; ++i) items[i].layer = i + 1;
    EXPECT_EQ(int32_t(kaTakeResult::kNothingCued), int32_t(fx.actions->RunTake(items, 0, 0, nullptr)));
}

// A take over several layers says what happened to any of them: taken when one layer went live,
// else the layers' refusal, else nothing cued. The overlay is layer 1, the normal layer 2, so the
// normal layer is the last one a take walks.
TEST(kaActionsTest, TakeResultCombinesTheLayers) {
    // The failure message prints these as numbers, so "over 1, norm 2" means a free overlay and a
    // busy normal layer.
    enum State { kIdle, kFree, kBusy };   // nothing cued; cued; cued while its own transition runs
    const struct {
        State over, norm;
        kaTakeResult expect;
    } cases[] = {
        {kFree, kBusy, kaTakeResult::kTaken},     {kBusy, kFree, kaTakeResult::kTaken},
        {kFree, kIdle, kaTakeResult::kTaken},     {kIdle, kFree, kaTakeResult::kTaken},
        {kFree, kFree, kaTakeResult::kTaken},     {kBusy, kBusy, kaTakeResult::kUnchanged},
        {kIdle, kBusy, kaTakeResult::kUnchanged}, {kBusy, kIdle, kaTakeResult::kUnchanged},
        {kIdle, kIdle, kaTakeResult::kNothingCued},
    };
    for (const auto& c : cases) {
        const std::string what = "over " + std::to_string(c.over) + ", norm " + std::to_string(c.norm);
        ActionsFixture fx;
        ASSERT_TRUE(fx.StartLive());
        const struct {
            uint32_t code;
            int32_t layer;
            State state;
        } layers[] = {{'over', 1, c.over}, {'norm', 2, c.norm}};
        // Busy layers: a take with a transition of their own, a second long, still running.
        fx.SetDuration(ActionsFixture::kSecond);
        const int32_t matte = int32_t(matte_transition(fx));
        // What each layer shows after the take: the busy layer still its red shot, a free one its
        // newly cued blue shot.
        int32_t expect_live[3] = {};
        bool busy = false;
        // Busy layers are cued and taken before the free ones are cued. A take with the flag off
        // takes all cued layers, so a free layer cued now would go live during the setup.
        for (const auto& l : layers) {
            if (l.state != kBusy) continue;
            const Shot s = fx.ColourShot(kRed);
            fx.actions->TakeShotToLayer(int32_t(s.asset), l.code);
            expect_live[l.layer] = s.event;
            busy = true;
        }
        // Starts a one-second matte on the busy layers. Their red shots remain cued after the
        // take, so these layers count as cued and refused later on, not as idle.
        if (busy) fx.actions->Take('norm', false, matte, kkaTakeSync);
        for (const auto& l : layers) {
            if (l.state != kFree) continue;
            const Shot s = fx.ColourShot(kBlue);
            fx.actions->TakeShotToLayer(int32_t(s.asset), l.code);
            expect_live[l.layer] = s.event;
        }
        // The setup take has just recorded its own result, so the code is overwritten here;
        // otherwise a take that wrote nothing could pass on the old value.
        fx.EditState(kaStateRecord::kTakeCounter, [](yRecord& r) { r.SetInt32(kkaTakeResultCode, -1); });
        fx.actions->Take('norm', false, 0, kkaTakeSync);
        // A mixed case shows the layers act independently: with the overlay free and the normal
        // layer busy, blue goes live on layer 1 while layer 2 keeps red, and the result is
        // "taken".
        for (const auto& l : layers) EXPECT_EQ(expect_live[l.layer], fx.live->LiveShotID(l.layer)) << what;
        int32_t recorded = -1;
        fx.EditState(kaStateRecord::kTakeCounter, [&](yRecord& r) { recorded = r.AsInt32(kkaTakeResultCode, -1); });
        EXPECT_EQ(int32_t(c.expect), recorded) << what;
    }
}

// The counter goes up for each take asked for, including those that find nothing cued or are
// refused, so it cannot serve as a count of changes on air.
TEST(kaActionsTest, TakesThatChangeNothingStillCount) {
    ActionsFixture fx;
    // Nothing cued: the theater stays as it is.
    const unsigned long records = theater_records(fx);
    // No shot is cued on any layer yet, so this take must leave no containers or transition events
    // behind.
    fx.actions->Take('norm', false, 0, kkaTakeSync);
    EXPECT_EQ(records, theater_records(fx));
    EXPECT_EQ(1, fx.TakeCounter());

    // A take while a whole-screen transition runs does nothing to the layers.
    const Shot a = fx.ColourShot(kRed), b = fx.ColourShot(kBlue);
    fx.actions->TakeShotToLayer(int32_t(a.asset), 'norm');
    fx.actions->Take('norm', false, int32_t(fx.WipeAsset()), kkaTakeSync);
    // The incoming shot is the layer's live shot as soon as the take is done, even though the wipe
    // over it has barely begun.
    ASSERT_EQ(a.event, fx.live->LiveShotID(2));
    fx.actions->TakeShotToLayer(int32_t(b.asset), 'norm');
    fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeSync);
    EXPECT_EQ(a.event, fx.live->LiveShotID(2));
    // The empty take, the wipe and the refused cut.
    EXPECT_EQ(3, fx.TakeCounter());
}

TEST(kaActionsTest, AsynchronousTakesGoFirstAndSameKeysWaitOnce) {
    ActionsFixture fx;
    const Shot a = fx.ColourShot(kRed);
    fx.actions->TakeShotToLayer(int32_t(a.asset), 'norm');

    // Behind a busy worker: two takes with one key run once, a different key runs too, and all go
    // before a job queued earlier at the back.
    Gate gate;
    // Has to come before the jobs below: if the worker were free, it could run the first take
    // before the second with the same key arrives, and both would count.
    gate.hold(*fx.worker);
    // Starts at -1 so that a job that never ran is told apart from one that ran first and saw a
    // counter of 0.
    std::atomic<int32_t> counter_at_back{-1};
    // Lives on this stack frame and is handed over by address, so the worker has to be drained
    // before the test ends.
    struct Back {
        ActionsFixture* fx;
        std::atomic<int32_t>* seen;
    } back{&fx, &counter_at_back};
    fx.worker->Enqueue(
        [](uintptr_t p, uint32_t) {
            auto* b = reinterpret_cast<Back*>(p);
            b->seen->store(b->fx->TakeCounter());
        },
        reinterpret_cast<uintptr_t>(&back), 0, false);
    const int32_t cut = fx.live->CutAsset(), smooth = fx.live->SmoothAsset();
    // The first two takes differ just in the flag and still share a key, so the flag is no part of
    // it. The waiting take stays and the newcomer is dropped. The third differs in layer and
    // transition, so it has a place of its own.
    fx.actions->Take('norm', false, cut, kkaTakeAsync);
    fx.actions->Take('norm', true, cut, kkaTakeAsync);   // same key waits: dropped
    fx.actions->Take('over', false, smooth, kkaTakeAsync);
    EXPECT_EQ(0, fx.TakeCounter()) << "queued, not run";
    gate.open = true;
    ASSERT_TRUE(fx.DrainWorker());
    EXPECT_EQ(2, fx.TakeCounter());
    // The job reads the counter when its turn comes. Had it kept its place ahead of the takes, it
    // would have seen 0.
    EXPECT_EQ(2, counter_at_back.load()) << "takes run before the earlier job at the back";
    EXPECT_EQ(a.event, fx.live->LiveShotID(2));
}

// Hiding a cued shot on the preview changes the live side just when auto-live is on, so both
// settings run the same steps.
TEST(kaActionsTest, ShowShotOnThePreview) {
    for (bool auto_live : {false, true}) {
        ActionsFixture fx;
        fx.SetAutoLive(auto_live);
        const Shot a = fx.ColourShot(kRed);
        fx.actions->TakeShotToLayer(int32_t(a.asset), 'text');
        EXPECT_TRUE(fx.actions->IsShotVisible('text', kkaPreviewPlayer));
        fx.actions->ShowShot('text', false, kkaPreviewPlayer);
        // With auto-live the hide leads to a take, and the worker is drained so that the counter
        // and the live layer can be read.
        ASSERT_TRUE(fx.DrainWorker());
        EXPECT_FALSE(fx.actions->IsShotVisible('text', kkaPreviewPlayer)) << auto_live;
        EXPECT_EQ(auto_live ? 1 : 0, fx.TakeCounter()) << "auto-live takes the layer";
        // Layer 5 is 'text'. Without auto-live nothing has gone live there, which reads as 0.
        EXPECT_EQ(auto_live ? a.event : 0, fx.live->LiveShotID(5));
        if (auto_live) {
            EXPECT_FALSE(fx.actions->IsShotVisible('text', kkaLivePlayer)) << "taken invisible";
        }
    }
}

TEST(kaActionsTest, LocationsAndLayerEvents) {
    ActionsFixture fx;
    const Shot a = fx.ColourShot(kRed), b = fx.ColourShot(kBlue), c = fx.ColourShot(kGreen);
    fx.actions->TakeShotToLayer(int32_t(a.asset), 'norm');
    fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeSync);
    fx.actions->TakeShotToLayer(int32_t(a.asset), 'over');   // live on 'norm', cued on 'over'
    fx.actions->TakeShotToLayer(int32_t(b.asset), 'norm');
    // A record with no 'hsid', so there is no shot event to look for on either player.
    yRecord no_event("asset");
    no_event.SetInt32('medt', 9);
    long bare = 0;
    ASSERT_EQ(0, fx.assets->AddAssetFromRecord(no_event, &bare, nullptr, fx.assets->AssetRootID(), false));

    struct Case {
        const char* what;
        long record;
        uint32_t expect;
    } cases[] = {
        {"live on one layer, cued on another", a.asset, kkaShotLive},
        {"cued only", b.asset, kkaShotCued},
        {"neither", c.asset, 0},
        {"record id 0", 0, 0},
        {"record without a shot event", bare, 0},
        {"missing record", 999999, 0},
    };
    for (const Case& k : cases) EXPECT_EQ(k.expect, fx.actions->ShotLocation(int32_t(k.record))) << k.what;

    kaEventAccessor e;
    // There are two ways to ask about a layer: this one leads back to the archive shot, while
    // LayerEvent gives the event that sits in the player. For a live layer the two differ, because
    // a take puts a copy on air.
    EXPECT_EQ(0, fx.actions->LayerShot(e, 'norm', kkaLivePlayer));
    EXPECT_EQ(a.event, e.EventID()) << "the archive shot behind the live copy";
    EXPECT_EQ(0, fx.actions->LayerShot(e, 'norm', kkaPreviewPlayer));
    EXPECT_EQ(b.event, e.EventID());
    EXPECT_EQ(0, fx.actions->LayerEvent(e, 'norm', kkaLivePlayer));
    EXPECT_NE(a.event, e.EventID());
    // The copy keeps the id of its archive event under 'besi', which ties it to the shot it was
    // made from.
    EXPECT_EQ(a.event, event_int(fx, e.EventID(), 'besi')) << "the live copy";
    EXPECT_EQ(0, fx.actions->LayerEvent(e, 'xxxx', kkaPreviewPlayer)) << "unknown codes mean 'norm'";
    kaEventAccessor placeholder;
    fx.preview->LayerEvent(placeholder, 2);
    // The unknown code must land on the very event the preview itself gives for layer 2, which is
    // 'norm'.
    EXPECT_EQ(placeholder.EventID(), e.EventID());
    kaEventAccessor untouched;
    // A player number that is neither live nor preview still returns 0, so the return value alone
    // does not tell a caller that an event was found.
    EXPECT_EQ(0, fx.actions->LayerEvent(untouched, 'norm', 7));
    EXPECT_EQ(0, untouched.EventID()) << "other players leave the accessor";
}

TEST(kaActionsTest, RetakeLiveReplacesTheCopyAtOnce) {
    ActionsFixture fx;
    const Shot a = fx.ColourShot(kRed), b = fx.ColourShot(kBlue);
    fx.actions->TakeShotToLayer(int32_t(a.asset), 'over');
    // Gives the smooth take a second to run and no frame is stepped afterwards, so the retake
    // arrives in the middle of a transition, where an ordinary take on the layer would change
    // nothing.
    fx.SetDuration(ActionsFixture::kSecond);
    fx.actions->Take('over', false, fx.live->SmoothAsset(), kkaTakeSync);
    ASSERT_EQ(a.event, fx.live->LiveShotID(1));
    {
        // The write lock ends with this block, ahead of the retake, which works on the same
        // theater. The edit touches the archive event alone; the copy already on air does not have
        // it yet.
        yAutoCriticalWrite lock(&fx.theater.Lock());
        fx.theater.GetEvent(a.event)->SetInt32('edit', 5);
    }
    fx.actions->RetakeLive(int32_t(a.asset));
    kaEventAccessor now;
    ASSERT_EQ(0, fx.live->LiveShotOnLayer(now, 1));
    EXPECT_EQ(5, event_int(fx, now.EventID(), 'edit')) << "the edited shot is live";
    EXPECT_EQ(a.event, fx.live->LiveShotID(1));
    // The first take and the retake. The live shot id is the same before and after, so just the
    // 'edit' value shows that the copy was replaced.
    EXPECT_EQ(2, fx.TakeCounter());
    // A shot that is not live is not taken.
    fx.actions->RetakeLive(int32_t(b.asset));
    EXPECT_EQ(2, fx.TakeCounter());
    // Layers count from 1, so 0 means the shot is live nowhere.
    EXPECT_EQ(0, fx.live->LayerOfLiveShot(b.event));
}

TEST(kaActionsTest, RecueAllLayersFromTheSelection) {
    ActionsFixture fx;
    const Shot a = fx.ColourShot(kRed), b = fx.ColourShot(kBlue);
    // The selection maps layer codes to shot records. A 0 stands for no selection, so 'undr' must
    // end up with nothing cued.
    fx.EditState(kaStateRecord::kSelectedShots, [&](yRecord& r) {
        r.SetInt32('text', int32_t(a.asset));
        r.SetInt32('audi', int32_t(b.asset));
        r.SetInt32('undr', 0);
    });
    fx.actions->RecueAllLayers();
    kaEventAccessor e;
    // Layers 5, 4 and 3 are 'text', 'audi' and 'undr'. A nonzero return, as expected for layer 3,
    // means that no event is linked there.
    EXPECT_EQ(0, fx.preview->LinkedEvent(e, 5));
    EXPECT_EQ(a.event, e.EventID());
    EXPECT_EQ(0, fx.preview->LinkedEvent(e, 4));
    EXPECT_EQ(b.event, e.EventID());
    kaEventAccessor none;
    EXPECT_NE(0, fx.preview->LinkedEvent(none, 3));
    // Two layers were cued, yet the counter rises by one: it goes by takes and not by layers.
    EXPECT_EQ(1, fx.TakeCounter());
}

// A copied shot must not share its title asset with the first one, or editing the copy would
// change what the first one shows.
TEST(kaActionsTest, DuplicatesGetTheirOwnTitlesAndNames) {
    ActionsFixture fx;
    auto* mold = new TestMold();
    fx.factory.InstallRenderer(mold);
    long title = 0;
    ASSERT_EQ(0, fx.assets->AddTitleAsset("Lower third", nullptr, &title));
    Shot s = fx.ShotOf(title, "titled");
    ASSERT_NE(0, s.asset);
    kaEventAccessor shot, layer, channel;
    // Walks from the shot event to its first layer and on to that layer's first channel, which is
    // where the source asset is named.
    ASSERT_EQ(0, fx.live->EventByID(s.event, shot));
    ASSERT_EQ(0, kaEventUtils::LayerAt(shot, layer, 0));
    ASSERT_EQ(0, kaEventUtils::ChannelAt(layer, channel, 0));
    yRecord veil("veil_graphic");
    veil.SetCString('name', "first title");
    channel.SetVeilRecord(&veil);
    // Makes the title the channel's source. This link is what duplicating has to replace with a
    // new title asset.
    ASSERT_EQ(0, fx.live->SetEventSource(int32_t(title), channel, *fx.live, 6));

    // Two duplicates on a stopped wall clock still get distinct unique names.
    kaAssetManager::SetWallClock([]() -> int64_t { return 1700000000000000; });
    fx.actions->DuplicateShot(int32_t(s.asset));
    fx.actions->DuplicateShot(int32_t(s.asset));
    // The clock is set through a static call and so outlives this fixture; null puts the usual one
    // back before other tests run.
    kaAssetManager::SetWallClock(nullptr);

    // Holds copies of the records and not pointers, so they can be examined after the table lock
    // is released.
    std::vector<yRecord> copies;
    {
        yAutoCriticalRead lock(&fx.assets->Table().Lock());
        yRecord* r = fx.assets->Table().GetRecord(fx.assets->AssetRootID());
        for (unsigned long i = 0; i < r->ChildCount(); ++i)
            if (!std::strcmp(r->Child(i)->AsCString('name', ""), "Copy of titled")) copies.emplace_back(*r->Child(i));
    }
    ASSERT_EQ(2u, copies.size());
    // Equal names fall together in a set, so a size of 2 proves the two copies were named
    // differently although the clock stood still.
    std::set<std::string> names;
    for (const yRecord& c : copies) {
        names.insert(c.AsCString('runi', ""));
        const int32_t event = c.AsInt32('hsid', 0);
        EXPECT_NE(s.event, event);
        kaEventAccessor copy, copy_layer, copy_channel;
        ASSERT_EQ(0, fx.live->EventByID(event, copy));
        // The link has to hold both ways: the record names its event by 'hsid', and the event
        // names the record as its source.
        EXPECT_EQ(c.RecordID(), copy.SourceID()) << "the copy's event names its shot record";
        ASSERT_EQ(0, kaEventUtils::LayerAt(copy, copy_layer, 0));
        ASSERT_EQ(0, kaEventUtils::ChannelAt(copy_layer, copy_channel, 0));
        const int32_t copy_title = copy_channel.SourceID();
        EXPECT_NE(title, copy_title) << "a title asset of its own";
        yRecord t;
        ASSERT_EQ(0, fx.assets->GetAsset(copy_title, t));
        EXPECT_EQ(kkaTitle, t.AsInt32('medt', 0));
        EXPECT_STREQ("Lower third", t.AsCString('name', ""));
    }
    EXPECT_EQ(2u, names.size()) << "unique names are never repeated";
    EXPECT_EQ(0u, names.count("")) << "every copy has one";

    // Editing a copy's title leaves the first shot's title as it was.
    const int32_t event = copies[0].AsInt32('hsid', 0);
    kaEventAccessor copy, copy_layer, copy_channel;
    ASSERT_EQ(0, fx.live->EventByID(event, copy));
    kaEventUtils::LayerAt(copy, copy_layer, 0);
    kaEventUtils::ChannelAt(copy_layer, copy_channel, 0);
    yRecord edited("veil_graphic");
    edited.SetCString('name', "edited");
    copy_channel.SetVeilRecord(&edited);
    // The edited veil record sits just in the channel until this call brings the shot's renderers
    // up to date with it.
    fx.live->SyncShotRenderers(copy, true);
    // Each title asset has its own track and so its own renderer. The first must still show its
    // old text and the copy's the new one.
    for (auto [asset, expect] : {std::pair{long(title), "first title"}, std::pair{long(copy_channel.SourceID()), "edited"}}) {
        neRenderer* r = nullptr;
        const int32_t track = fx.assets->TrackID(asset, 0);
        ASSERT_TRUE(fx.live->RendererList()->BorrowRenderer(track, &r)) << expect;
        EXPECT_EQ(expect, static_cast<TestRenderer*>(r)->DescriptionText('name'));
        // Each successful borrow is paired with a return on the same track, once the renderer is
        // no longer used.
        fx.live->RendererList()->ReturnRenderer(track);
    }
    mold->Release();
}

TEST(kaActionsTest, DuplicateOfWhatIsNoShotDoesNothing) {
    ActionsFixture fx;
    yRecord d("asset");
    d.SetInt32('medt', 9);
    // The record exists but its event does not, so this case gets further than the missing ids do
    // before it must give up.
    d.SetInt32('hsid', 424242);   // no such event
    long ghost = 0;
    ASSERT_EQ(0, fx.assets->AddAssetFromRecord(d, &ghost, nullptr, fx.assets->AssetRootID(), false));
    // Both tables are counted, because a duplicate abandoned halfway could leave either an asset
    // or an event behind.
    const unsigned long assets = fx.assets->Table().TotalRecordCount(), events = theater_records(fx);
    for (long id : {0L, 999999L, ghost}) fx.actions->DuplicateShot(int32_t(id));
    EXPECT_EQ(assets, fx.assets->Table().TotalRecordCount());
    EXPECT_EQ(events, theater_records(fx));
}

TEST(kaActionsTest, CriteriaFiles) {
    ActionsFixture fx;
    yRecord out;
    ASSERT_EQ(0, fx.actions->PopupCriteria("media", out));
    EXPECT_STREQ("media", out.AsCString('name', ""));
    EXPECT_GT(out.ChildCount(), 1u);
    EXPECT_FALSE(out.ExistsID('xTag')) << "tags stripped";
    ASSERT_EQ(0, fx.actions->BaseCriteria("kase_normal_base_criteria", out));
    // The same record is used for both calls, so the popup's name must be gone as well.
    EXPECT_FALSE(out.ExistsID('name')) << "the first child, not the entry";

    // Every name the windows ask for is in the shipped files.
    for (const char* name : {"media", "media_foreground", "media_background", "media_audio", "veil_popup", "scene",
                             "shot_text", "shot_overlay", "shot_normal", "shot_underlay", "shot_audio"})
        EXPECT_EQ(0, fx.actions->PopupCriteria(name, out)) << name;
    for (const char* name : {"kase_normal_base_criteria", "kase_veil_base_criteria", "kase_foreground_base_criteria",
                             "kase_background_base_criteria", "kase_audio_base_criteria",
                             "kase_channel_base_criteria", "border_media_base_criteria"})
        EXPECT_EQ(0, fx.actions->BaseCriteria(name, out)) << name;

    TestFolder folder;
    folder.WriteFile("filters.xml", "<filters><popup name=\"a\"><entry name=\"e\"/></popup></filters>");
    // The childless entry has nothing to hand out and so counts as not found. The other one's
    // child carries media-type 3, which is read back below as 'medt' 3.
    folder.WriteFile("criteria.xml", "<criteria><base name=\"childless\"/><base name=\"b\"><f media-type=\"3\"/></base></criteria>");
    TestFolder empty;
    TestFolder broken;
    broken.WriteFile("filters.xml", "<filters><popup name=\"a\">");
    broken.WriteFile("criteria.xml", "not xml");
    struct Case {
        const char* what;
        const std::string folder;
        bool base;
        const char* name;
        long expect;
    } cases[] = {
        {"popup found", folder.Path(), false, "a", 0},
        {"entry names are names too", folder.Path(), false, "e", 0},
        {"no such popup", folder.Path(), false, "media", -1},
        {"names match exactly", folder.Path(), false, "A", -1},
        {"missing file", empty.Path(), false, "a", -1},
        {"broken file", broken.Path(), false, "a", -1},
        {"base found", folder.Path(), true, "b", 0},
        {"base without a child", folder.Path(), true, "childless", -1},
        {"missing criteria file", empty.Path(), true, "b", -1},
        {"broken criteria file", broken.Path(), true, "b", -1},
    };
    for (const Case& c : cases) {
        // The folder changes between calls on the same object. The missing and broken cases follow
        // good ones, so an answer remembered from an earlier folder would make them fail.
        fx.resource_folder = c.folder;
        yRecord r;
        // Old content in the output shows that a failed lookup clears the record instead of
        // leaving the caller with criteria from before.
        r.SetInt32('junk', 1);
        r.AddChild(new yRecord());
        const long got = c.base ? fx.actions->BaseCriteria(c.name, r) : fx.actions->PopupCriteria(c.name, r);
        EXPECT_EQ(c.expect, got) << c.what;
        if (c.expect != 0) {
            EXPECT_TRUE(r.IsEmpty()) << c.what << ": emptied";
        }
        if (c.expect == 0 && c.base) {
            EXPECT_EQ(3, r.AsInt32('medt', 0)) << c.what;
        }
    }
}

// A view's criteria are made of parts told apart by 'cont': 'pdat' for the popup and 'base' for
// the base. Setting them must leave the view's other values alone.
TEST(kaActionsTest, ViewCriteriaByKind) {
    ActionsFixture fx;
    TestFolder empty;
    struct Case {
        const char* what;
        uint32_t kind;
        bool files;
        long expect;
        bool popup, base;
    } cases[] = {
        {"filters view", 'vFlt', true, 0, true, true},
        {"filters view without the file", 'vFlt', false, 0, false, true},
        {"document view", 'vDoc', true, 0, false, false},
        {"editor view", 'vEdt', true, 0, false, false},
        {"other kinds", 'vXyz', true, -1, false, false},
    };
    for (const Case& c : cases) {
        // The empty folder takes away just the popup part. The call still returns 0 and fills the
        // base, so the base does not depend on the files in that folder.
        fx.resource_folder = c.files ? std::string(CORVANE_RSRC_DIR) : empty.Path();
        yRecord criteria;
        criteria.SetCString('curr', "search");
        // A base part already there is replaced, not doubled.
        auto* old = new yRecord();
        // Stands for the part left by an earlier call. Exactly one 'base' is expected for each
        // kind, including those that do not touch it.
        old->Set4CCCC('cont', 'base');
        criteria.AddChild(old);
        EXPECT_EQ(c.expect, fx.actions->SetViewCriteria(c.kind, criteria)) << c.what;
        int popups = 0, bases = 0;
        for (unsigned long i = 0; i < criteria.ChildCount(); ++i) {
            const yRecord* k = criteria.Child(i);
            if (k->As4CCCC('cont', 0) == 'pdat') {
                ++popups;
                EXPECT_STREQ("media", k->AsCString('name', "")) << c.what;
            }
            if (k->As4CCCC('cont', 0) == 'base') {
                ++bases;
                if (c.base) {
                    ASSERT_EQ(1u, k->ChildCount()) << c.what;
                    EXPECT_EQ(9, k->Child(0)->AsInt32('medt', 0)) << c.what;
                }
            }
        }
        EXPECT_EQ(c.popup ? 1 : 0, popups) << c.what;
        EXPECT_EQ(1, bases) << c.what;
        EXPECT_STREQ("search", criteria.AsCString('curr', "")) << c.what;
    }
}

// The menu gives up its items at positions 2 to 4 and gets the selected transition of each button
// at the end. With six items, i2, i3 and i4 go, i5 moves up behind i1, and Wipe, Fade and Push
// follow.
TEST(kaActionsTest, SwitchMenuFromTheTransitionButtons) {
    struct Case {
        const char* what;
        int items;
        int selected[3];   // -1: the button has no selection
        std::vector<std::string> expect;
    } cases[] = {
        {"six items, three buttons", 6, {0, 1, 0}, {"i0", "i1", "i5", "Wipe", "Fade", "Push"}},
        {"three items, button 1 unselected", 3, {1, -1, 0}, {"i0", "i1", "Fade", "Push"}},
        {"two items, nothing selected", 2, {-1, -1, 5}, {"i0", "i1"}},
    };
    for (const Case& c : cases) {
        ActionsFixture fx;
        const kamState transitions = kamState::TransitionsRecord(&fx.table, fx.StateRecordID(kaStateRecord::kKamState));
        ASSERT_FALSE(transitions.IsEmpty());
        {
            yAutoCriticalWrite lock(&fx.table.Lock());
            yRecord* t = fx.table.GetRecord(transitions.RecordID());
            const char* const titles[3][2] = {{"Wipe", "Fade"}, {"Cut", "Fade"}, {"Push", "Iris"}};
            for (int b = 0; b < 3; ++b) {
                auto* button = new yRecord();
                // With -1 the key is left out altogether, which is not the same as 0: that would
                // select the first item.
                if (c.selected[b] >= 0) button->SetInt32('sele', c.selected[b]);
                for (const char* title : titles[b]) {
                    auto* item = new yRecord();
                    item->SetCString('name', title);
                    item->SetCString('runi', title);
                    button->AddChild(item);
                }
                t->AddChild(button);
            }
        }
        yRecord menu;
        uMenuRecord m(menu);
        for (int i = 0; i < c.items; ++i) m.Item_Add(("i" + std::to_string(i)).c_str(), false, "cmd_x", nullptr, 100);
        fx.actions->SwitchMenu(menu);
        // Stops here on a wrong size, so the loop below never asks for an item beyond the end.
        ASSERT_EQ(c.expect.size(), menu.ChildCount()) << c.what;
        for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(c.expect[i], m.Item_Title(long(i))) << c.what << " " << i;
        // The added items carry the switch commands and ids 2 to 4 of their buttons.
        for (unsigned long i = 0; i < menu.ChildCount(); ++i) {
            const std::string cmd = m.Item_Command(long(i));
            if (cmd == "cmd_x") continue;
            // The command's last digit is the button number counted from 1. A command ending in 2
            // gives button 1, so its id must be 3.
            const int button = cmd.back() - '1';
            EXPECT_EQ(button + 2, menu.Child(i)->AsInt32('mnID', 0)) << c.what;
        }
    }
}

TEST(kaActionsTest, SplashShotMadeOnceOverTheSplashAsset) {
    ActionsFixture fx;
    fx.actions->ShowSplash();
    EXPECT_EQ(0, fx.splash) << "no splash asset: nothing";

    auto* mold = new TestMold();
    fx.factory.InstallRenderer(mold);
    // ShowSplash finds the asset by this 'runi'; until it is added, the call above leaves the
    // splash id at 0.
    yRecord d("asset");
    d.SetCString('type', "veil");
    d.SetCString('runi', "ka_private_splash");
    d.SetInt32('medt', 7);
    long splash_asset = 0;
    ASSERT_EQ(0, fx.assets->InsertAsset(d, &splash_asset));
    // An easily recognised scene id; seeing it on the splash shot's layer shows that the shot was
    // built with this scene.
    fx.one_quad = 4242;

    fx.actions->ShowSplash();
    ASSERT_NE(0, fx.splash);
    yRecord shot;
    ASSERT_EQ(0, fx.assets->GetAsset(fx.splash, shot));
    EXPECT_TRUE(shot.AsBool('hdot', false)) << "never saved";
    kaEventAccessor e, layer, channel;
    ASSERT_EQ(0, fx.live->EventByID(shot.AsInt32('hsid', 0), e));
    ASSERT_EQ(0, kaEventUtils::FindOrAddLayer(e, layer, 1, false));
    EXPECT_EQ(4242, layer.SceneID());
    ASSERT_EQ(0, kaEventUtils::FindOrAddChannel(layer, channel, 1, false));
    EXPECT_EQ(splash_asset, channel.SourceID());
    // The splash keeps the frame's shape: its height is its width over the live aspect.
    neRenderer* r = nullptr;
    const int32_t track = fx.assets->TrackID(splash_asset, 0);
    ASSERT_TRUE(fx.assets->Renderers().BorrowRenderer(track, &r));
    // For a 64 by 36 frame the aspect is about 1.778, and 720 divided by it is 405, so the
    // renderer must hold the text "405".
    EXPECT_EQ(std::to_string(int(720.0f / (64.0f / 36.0f))), static_cast<TestRenderer*>(r)->DescriptionText('hght'));
    fx.assets->Renderers().ReturnRenderer(track);

    const int32_t first = fx.splash;
    // The total is compared as well as the id, since a second shot could be made and dropped
    // without the id changing.
    const unsigned long records = fx.assets->Table().TotalRecordCount();
    fx.actions->ShowSplash();
    EXPECT_EQ(first, fx.splash) << "made once";
    EXPECT_EQ(records, fx.assets->Table().TotalRecordCount());
    mold->Release();
}

TEST(kaActionsTest, OnlyShotsNotYetLiveAreWarmed) {
    ActionsFixture fx;
    ASSERT_TRUE(fx.StartLive());
    const Shot red = fx.ColourShot(kRed), green = fx.ColourShot(kGreen);
    fx.actions->TakeShotToLayer(int32_t(red.asset), 'norm');
    fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeSync);
    ASSERT_TRUE(fx.Step());
    // Red stays cued on 'norm' and is live there; green is new on 'over' (taken first).
    fx.actions->TakeShotToLayer(int32_t(green.asset), 'over');
    // Takes both layers, as red is still cued on 'norm'. The overlay is walked first and the
    // normal layer last, so if red were warmed again it would be the shot left in the aux
    // container.
    fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeSync);
    const int32_t cued = fx.theater.GetEventChild(fx.live->AuxContainer(), 0);
    ASSERT_NE(0, cued);
    kaEventAccessor copy;
    ASSERT_EQ(0, copy.Set(cued, &fx.theater));
    EXPECT_EQ(green.asset, copy.SourceID()) << "the last shot rendered once is green, not the live red";
    // One child and no more: the warmed shot takes the place of the one before it.
    EXPECT_EQ(1, fx.Children(fx.live->AuxContainer()));
}

// Window threads cue, show, hide and ask while the worker takes and the live ticker draws on real
// time; the thread checker watches the locks.
TEST(kaActionsTest, WindowsWorkerAndTickerTogether) {
    ActionsOptions options;
    // In real time the ticker draws by itself, without Step, so frames are drawn while the windows
    // and the worker change the theater.
    options.real_time = true;
    ActionsFixture fx(options);
    const Shot shots[3] = {fx.ColourShot(kRed), fx.ColourShot(kGreen), fx.ColourShot(kBlue)};
    const long wipe = fx.WipeAsset();
    fx.SetDuration(50000);
    ASSERT_TRUE(fx.StartLive());
    std::atomic<int> takes{0};
    // The seed shifts the choices so the two threads work on different layers at the same step: at
    // i = 0, thread 0 cues shot 0 on 'norm' and thread 1 cues shot 1 on 'over'.
    auto window = [&](int seed) {
        const uint32_t codes[3] = {'norm', 'over', 'text'};
        for (int i = 0; i < 60; ++i) {
            const uint32_t code = codes[(i + seed) % 3];
            fx.actions->TakeShotToLayer(int32_t(shots[(i * 7 + seed) % 3].asset), code);
            switch (i % 6) {
            case 0: fx.actions->Take(code, i % 4 == 0, fx.live->SmoothAsset(), kkaTakeAsync); ++takes; break;
            case 1: fx.actions->ShowShot(code, i % 4 != 1, kkaLivePlayer); ++takes; break;
            // Not counted as a take, because auto-live is off and showing a shot on the preview
            // then leaves the live side alone.
            case 2: fx.actions->ShowShot(code, true, kkaPreviewPlayer); break;
            case 3: fx.actions->ShotLocation(int32_t(shots[i % 3].asset)); break;
            case 4: fx.actions->IsShotVisible(code, kkaLivePlayer); break;
            case 5: if (i % 12 == 5) fx.actions->Take(code, false, int32_t(wipe), kkaTakeSync); ++takes; break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Set before the threads start; with auto-live on, changes on the preview would cause takes
    // that the tally does not include.
    fx.SetAutoLive(false);
    std::thread a(window, 0), b(window, 1);
    // Both windows must be finished before the worker is drained, or a late take could still be
    // queued after the drain and change the counter between the checks.
    a.join();
    b.join();
    ASSERT_TRUE(fx.DrainWorker());
    EXPECT_GE(fx.TakeCounter(), 1);
    EXPECT_LE(fx.TakeCounter(), takes.load()) << "queued takes with one key may be dropped, never doubled";
    // Shows that the live ticker really drew during the run, without which the threads would not
    // have met the drawing at all.
    EXPECT_GT(fx.block.video_ticker->Counters().rendered, 0);
}
