/*
 * Builds a controller over a real document, an offscreen video group and an audio group made with
 * the name "null", then checks what it hands out, how it tears down, and how a shot change travels
 * to its watcher. Open makes the parts in dependency order and undoes them in reverse; the
 * document passes to the controller, which deletes it. Messages for the main handler wait in its
 * queue until a test calls Drain, so the tests decide when observers run. The worker and the
 * ticker run on their own threads, which is why those checks poll with a time limit.
 */
#include "kaDocumentController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AssetFixture.h"
#include "AssetRecords.h"
#include "TestFolder.h"
#include "TickerStage.h"
#include "grPicture.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaEditorPlayer.h"
#include "kaEventAccessor.h"
#include "kaIconMaker.h"
#include "kaRenderTickers.h"
#include "kaSceneList.h"
#include "kaScreenSaverSuspender.h"
#include "kaShotUtils.h"
#include "kaTheaterWatcher.h"
#include "kaWorkerThread.h"
#include "neBuffer.h"
#include "neRendererFactory.h"
#include "yColor.h"
#include "yObserver.h"
#include "yTable.h"

namespace {
// Counts its own destruction, so the teardown can be seen to delete it.
class CountedDocument : public kaDocument {
public:
    explicit CountedDocument(std::atomic<int>* deleted) : deleted_(deleted) {}
    ~CountedDocument() override { ++*deleted_; }

private:
    std::atomic<int>* deleted_;
};

// One object plays all three host roles, so the controller gets the same pointer for each.
// ShowAlert answers 1 at once, which keeps a test from waiting on a person.
struct Services : kaGUIServices, kaAppServices, kaPreferencesHolder {
    yObserverHandler main{"main"};
    yRecord prefs;
    long ShowAlert(const char*, const char*) override { return 1; }
    yObserverHandler* MainHandler() override { return &main; }
    yRecord& Preferences() override { return prefs; }
    // Delivers messages on the calling thread until ObserveOneMessage returns non-zero, and
    // returns how many were delivered. A test can therefore check how many messages one change
    // caused, or call it just to clear the queue.
    long Drain() {
        long n = 0;
        while (main.ObserveOneMessage() == 0) ++n;
        return n;
    }
};

// A document, its icon maker and a controller over them, as the application makes them.
struct Open {
    TestFolder folder;
    neRendererFactory factory;
    OffscreenVideo video;
    neBufferGroup* audio = nullptr;
    kaClockSet* clocks = nullptr;
    Services services;
    // Has to outlive the document, whose destructor writes through this pointer. It does, because
    // members are destroyed after the body of ~Open has deleted the controller.
    std::atomic<int> deleted{0};
    // Owned by the controller once that is built, so ~Open does not delete it. After Teardown this
    // pointer dangles and must not be used.
    CountedDocument* document = nullptr;
    kaDocumentController* controller = nullptr;

    explicit Open(float aspect = 1.5f) {
        nePlatform::CreateAudioBufferGroup(&audio, "null");
        clocks = new kaClockSet(video.group, audio, 0);
        document = new CountedDocument(&deleted);
        // EXPECT rather than ASSERT, because googletest's fatal assertions return from the
        // function and cannot be used in a constructor. A failed Init is reported, but the set-up
        // carries on.
        EXPECT_EQ(0, document->Init(video.group, &factory, aspect));
        auto* icons = two_picture_icons(folder, document, video.group);
        controller = new kaDocumentController(&services, document, clocks, &services, &services, icons);
    }
    // The controller goes first because it works with the clocks and the document. The clocks go
    // before the audio group they were built on is released.
    ~Open() {
        delete controller;
        delete clocks;
        if (audio) audio->Release();
    }
    // Makes a colour asset, a shot event showing it, and a shot asset for that event. Returns the
    // shot asset's id and puts the event's id in *event. The colour is part of both unique names,
    // so callers pass a different colour for each shot.
    long ColourShot(uint32_t argb, int32_t* event) {
        kaAssetManager& assets = *document->Assets();
        yRecord d = ColourAssetRecord(argb);
        d.SetCString('runi', ("colour_" + std::to_string(argb)).c_str());
        long colour = 0;
        EXPECT_EQ(0, assets.AddAssetFromRecord(d, &colour, nullptr, assets.AssetRootID(), true));
        kaEventAccessor s;
        EXPECT_EQ(0, kaShotUtils::NewShotEventWithSource(s, *document->FirstPlayer(), colour, 0, 2));
        long shot = 0;
        EXPECT_EQ(0, kaShotUtils::CreateShotAsset(assets, "shot", ("s" + std::to_string(argb)).c_str(), s.EventID(),
                                                  nullptr, false, &shot));
        // The shot asset is created from the event's id, so its own id is known only now. Setting
        // it here completes the link from event back to asset.
        s.SetSourceID(int32_t(shot));
        *event = s.EventID();
        return shot;
    }
};

// Polls up to 1000 times with 5 ms sleeps, so it gives up after roughly five seconds. The
// condition is evaluated once more for the result, so it must be harmless to repeat.
bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}
}  // namespace

TEST(kaDocumentControllerTest, SetUpGivesTheHostItsDocument) {
    Open o(0.0f);
    kaDocumentController& c = *o.controller;
    kaDocument& d = *o.document;
    EXPECT_NE(0u, c.ControllerID());
    EXPECT_NE(nullptr, c.Actions());
    EXPECT_NE(nullptr, c.Worker());
    EXPECT_NE(nullptr, c.Watcher());
    ASSERT_NE(nullptr, c.EditorPlayer());
    EXPECT_FLOAT_EQ(1.5f, c.EditorPlayer()->FrameAspect()) << "no aspect reads as 1.5";
    ASSERT_NE(nullptr, c.RenderTickers());
    EXPECT_EQ(nullptr, c.RenderTickers()->video_ticker) << "created empty";
    ASSERT_NE(nullptr, c.AudioFrameBuffer());
    // The buffer holds one thirtieth of a second: at 48000 samples per second that would be 1600
    // samples.
    EXPECT_EQ(c.AudioFrameBuffer()->SampleRate() / 30, c.AudioFrameBuffer()->SampleCount());
    EXPECT_EQ(&d.Table(), &c.DocumentTable());
    EXPECT_EQ(d.FirstPlayer(), &c.LivePlayer());
    EXPECT_EQ(d.LayerPlayer(), c.PreviewPlayer());
    EXPECT_EQ(d.Assets(), &c.Assets());
    EXPECT_EQ(o.clocks, c.Clocks());
    EXPECT_EQ(c.RenderTickers(), c.LiveRenderBlock());
    const struct {
        kaStateRecord which;
        int32_t id;
    } records[] = {
        {kaStateRecord::kSelectedShots, d.SelectedShotsRecord()},
        {kaStateRecord::kTransitionDuration, d.TransitionDurationRecord()},
        {kaStateRecord::kCurrentTransition, d.CurrentTransitionRecord()},
        {kaStateRecord::kTakeCounter, d.TakeCounterRecord()},
        {kaStateRecord::kKamState, d.KamStateRecord()},
        {kaStateRecord::kAutoLive, d.AutoLiveRecord()},
        {kaStateRecord::kAdvancedOutput, d.AdvancedOutputRecord()},
        {kaStateRecord::kOutputAnnotations, d.OutputAnnotationsRecord()},
    };
    for (const auto& r : records) {
        // Without this check, two ids that were both left at 0 would pass the comparison below.
        EXPECT_NE(0, r.id);
        EXPECT_EQ(r.id, c.StateRecordID(r.which));
    }
    EXPECT_TRUE(c.IsAutoLive());
    d.SetAutoLiveInversion(true);
    EXPECT_FALSE(c.IsAutoLive());
    c.SetLegacyPresetName("Broadcast");
    yString preset;
    c.LegacyPresetName(preset);
    EXPECT_STREQ("Broadcast", preset.CString());
    EXPECT_EQ(0, c.SplashShot());
    c.SetSplashShot(42);
    EXPECT_EQ(42, c.SplashShot());
    EXPECT_EQ(d.OneQuadAssetID(), c.OneQuadAssetID());
    yString path;
    EXPECT_EQ(-1, c.ResourcePath("filters.xml", path));
    EXPECT_EQ(0, c.ScreenSaver().Suspend());
}

TEST(kaDocumentControllerTest, TeardownDeletesTheDocumentOnceWithTheRest) {
    Open o;
    const unsigned long first = o.controller->ControllerID();
    o.controller->Teardown();
    EXPECT_EQ(1, o.deleted.load());
    EXPECT_EQ(nullptr, o.controller->Document());
    EXPECT_EQ(nullptr, o.controller->Worker());
    EXPECT_EQ(nullptr, o.controller->IconMaker());
    // A second call must find nothing left to do. The destructor of Open deletes the same
    // controller later, after both calls.
    o.controller->Teardown();
    EXPECT_EQ(1, o.deleted.load());
    EXPECT_EQ(0, o.services.main.QueuedCount());
    Open other;
    // The first controller still exists here, though torn down, and its id must not be handed out
    // again.
    EXPECT_NE(first, other.controller->ControllerID());
}

// Torn down while the live ticker renders on the master clock and icon jobs wait on the worker.
TEST(kaDocumentControllerTest, TornDownWithTickersRunningAndIconJobsQueued) {
    Open o;
    kaDocumentController& c = *o.controller;
    std::vector<long> shots;
    for (uint32_t i = 0; i < 12; ++i) {
        int32_t event = 0;
        // The shift binds tighter than the ors, so i lands in the red byte: i = 1 gives 0xFF140040
        // and i = 11 gives 0xFFDC0040. The largest red value is 220, so it stays within its byte
        // and all twelve colours differ.
        shots.push_back(o.ColourShot(0xFF000000u | (i * 20) << 16 | 0x40, &event));
    }
    kaRenderTickers* block = c.RenderTickers();
    ASSERT_EQ(0, kaRenderTickers::Setup(block, &c.LivePlayer(), 0, o.video.group, o.video.device, nullptr, nullptr,
                                        o.clocks->MasterClock(), nullptr, nullptr));
    kaRenderTickers::Start(block, 3, "master3d ticker", false);
    ASSERT_EQ(0, o.clocks->Start(0));
    // Two rendered frames prove that the ticker is really running before the teardown is tried.
    ASSERT_TRUE(wait_until([&] { return block->video_ticker->Counters().rendered >= 2; }));
    for (long s : shots) EXPECT_EQ(0, c.IconMaker()->QueueIconJob(s));
    // The worker may already have taken some jobs, so those waiting and those rendered are added
    // together.
    EXPECT_GT(c.Worker()->Waiting() + c.IconMaker()->Renders(), 0);
    c.Teardown();
    EXPECT_EQ(1, o.deleted.load());
}

TEST(kaDocumentControllerTest, ShotTimestampChangesReachTheWatcherOnTheMainHandler) {
    Open o;
    kaDocumentController& c = *o.controller;
    int32_t event = 0;
    const long shot = o.ColourShot(0xFF00FF00u, &event);
    // Clears the messages left by building the shot, so the count of 1 below belongs to the
    // timestamp change alone.
    o.services.Drain();
    const long recounts = c.Watcher()->Recounts(), jobs = c.Watcher()->IconJobs();
    kaEventAccessor e;
    ASSERT_EQ(0, c.LivePlayer().EventByID(event, e));
    e.IncrementTimestamp();
    EXPECT_EQ(1, o.services.Drain());
    EXPECT_EQ(recounts + 1, c.Watcher()->Recounts());
    EXPECT_EQ(jobs + 1, c.Watcher()->IconJobs());
    // Each poll asks for the icon and releases the entry it was given, so repeated polling does
    // not pile up references.
    ASSERT_TRUE(wait_until([&] {
        kaIconRef* ref = nullptr;
        long status = 0;
        c.IconMaker()->GetIcon(shot, &ref, &status, 2, false);
        kaIconCache::ReleaseEntry(ref);
        return status == kkaIconRendered;
    }));
    // A burst while the worker is held renders at most twice.
    const long renders = c.IconMaker()->Renders();
    // Static storage lets the job below read the gate without a capture. It is set to false
    // explicitly because a static keeps its value if the test is repeated in one process.
    static std::atomic<bool> gate;
    gate = false;
    // This job spins until the gate opens and so occupies the worker, leaving later icon jobs to
    // queue behind it. The checks up to the opening are non-fatal, since an early return would
    // leave the worker spinning during the teardown.
    c.Worker()->Enqueue([](uintptr_t, uint32_t) { while (!gate.load()) std::this_thread::yield(); }, 0, 0, false);
    for (int i = 0; i < 100; ++i) {
        e.IncrementTimestamp();
        o.services.Drain();
    }
    // One recount from the single change above plus 100 from the loop: recounts are not merged,
    // unlike the renders checked below.
    EXPECT_EQ(recounts + 101, c.Watcher()->Recounts());
    gate = true;
    ASSERT_TRUE(wait_until([&] { return c.Worker()->Waiting() == 0 && c.IconMaker()->Renders() > renders; }));
    // An empty queue does not mean the last job has finished, so a late render gets time to be
    // counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(c.IconMaker()->Renders() - renders, 2);
}
