#include "kaRenderTickers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "StagePlayer.h"
#include "TickerStage.h"
#include "kaClockSet.h"
#include "neMovieMedia.h"
#include "neAudioDevice.h"
#include "nePlatform.h"

namespace {

// The application's clocks on virtual time, a live block on the master clock and a preview block
// on the preview clock, each drawing the test player's stage into a 64 x 36 offscreen device.
struct Stage {
    TestPlayer player;
    OffscreenVideo live_video, preview_video;
    foManualTimeSource master_time{0}, preview_time{0}, display_time{0};
    kaClockSet clocks{live_video.group, nullptr, 0};
    kaRenderTickers live, preview;
    Paced live_pace{}, preview_pace{};

    Stage() {
        clocks.SetTimeSources(&master_time, &preview_time, &display_time);
        kaRenderTickers::Init(&live);
        kaRenderTickers::Init(&preview);
        kaRenderTickers::Setup(&live, &player, 0, live_video.group, live_video.device, nullptr, nullptr,
                               clocks.MasterClock(), nullptr, nullptr);
        kaRenderTickers::Setup(&preview, &player, 0, preview_video.group, preview_video.device, nullptr, nullptr,
                               clocks.PreviewClock(), nullptr, nullptr);
        live.video_ticker->SetEventID(player.stage);
        preview.video_ticker->SetEventID(player.stage);
        live.video_ticker->SetTimeSource(&master_time);
        preview.video_ticker->SetTimeSource(&preview_time);
        live_pace = {clocks.MasterClock(), &master_time, live.video_ticker};
        preview_pace = {clocks.PreviewClock(), &preview_time, preview.video_ticker};
    }
    ~Stage() {
        kaRenderTickers::Teardown(&live);
        kaRenderTickers::Teardown(&preview);
    }
    void start() {
        kaRenderTickers::Start(&live, 3, "master3d ticker", true);
        kaRenderTickers::Start(&preview, 3, "preview ticker", false);
        ASSERT_EQ(0, clocks.Start(0));
        ASSERT_EQ(0, clocks.StartPreview());
    }
};

// The media model's clock hands its first two ticks over at once, so a single-tick watcher may
// take only the second: counts are compared from the first settled step on.
TEST(kaRenderTickersTest, EveryTickRendersAndPacesOnVirtualTime) {
    Stage s;
    Recorder rec(s.live_video.device, s.live.video_ticker);
    s.start();
    s.live_pace.settle();
    s.preview_pace.settle();
    const kaTickerCounters live0 = s.live.video_ticker->Counters(), preview0 = s.preview.video_ticker->Counters();
    const int64_t presented0 = s.live_video.device->PresentedCount();

    StepUntil({&s.live_pace, &s.preview_pace}, 2000000, [&] {
        while (rec.stream->count.load() < rec.stats().taken) std::this_thread::yield();
    });
    ASSERT_FALSE(HasFatalFailure());
    const kaTickerCounters live = s.live.video_ticker->Counters(), preview = s.preview.video_ticker->Counters();
    EXPECT_GE(live.ticks - live0.ticks, 59);
    EXPECT_GE(preview.ticks - preview0.ticks, 29);
    EXPECT_EQ(live0.skipped, live.skipped);
    EXPECT_EQ(preview0.skipped, preview.skipped);
    EXPECT_EQ(live.ticks, live.rendered);
    EXPECT_EQ(preview.ticks, preview.rendered);
    EXPECT_EQ(0, live.refused + preview.refused);
    EXPECT_EQ(live.rendered - live0.rendered, s.live_video.device->PresentedCount() - presented0);
    EXPECT_EQ(0, live.max_lateness);  // virtual time waits for the ticker

    // Paced frame n at output time round(n x 1,000,000 / 30): every due frame met, none lagged,
    // the stream's frames numbered without a gap from 0.
    kaRenderTickers::Stop(&s.live);
    rec.consumer.Stop(true);
    const neStreamStatistics st = rec.stats();
    EXPECT_EQ(0, st.lagged);
    EXPECT_EQ(0, st.dropped);
    EXPECT_EQ(live.rendered, st.taken);
    const std::vector<int64_t> times = rec.stream->Times();
    ASSERT_EQ(size_t(st.taken), times.size());
    for (size_t i = 0; i < times.size(); ++i) ASSERT_EQ(int64_t(i) * 100, times[i]) << i;
}

TEST(kaRenderTickersTest, BlockedOutputNeverStallsTheTicker) {
    Stage s;
    Recorder rec(s.live_video.device, s.live.video_ticker);
    rec.stream->hang.store(true);
    s.start();
    s.live_pace.settle();
    const kaTickerCounters before = s.live.video_ticker->Counters();
    fo_time_rec now;
    s.clocks.MasterClock()->GetTime(now);
    StepUntil({&s.live_pace}, s.live_pace.deadline + 60 * 33334);
    ASSERT_FALSE(HasFatalFailure());
    const kaTickerCounters after = s.live.video_ticker->Counters();
    EXPECT_GE(after.rendered - before.rendered, 60);
    EXPECT_EQ(before.skipped, after.skipped);
    EXPECT_GT(rec.stats().dropped, 0);
    EXPECT_LE(rec.stream->count.load(), 1);
}

TEST(kaRenderTickersTest, RenderOnceBesideTheLiveTicker) {
    Stage s;
    Recorder rec(s.live_video.device, s.live.video_ticker);
    s.live.flags |= kaRenderTickers::kBilinear;
    s.start();
    s.live_pace.settle();

    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    std::thread once([&] {
        for (int i = 0; i < 100; ++i)
            if (kaRenderTickers::RenderOnce(&s.clocks, s.player.stage, &s.player, &s.live) != 0) ++failed;
        done = true;
    });
    int steps = 0;
    while (!done.load() || steps < 10) {
        s.master_time.AdvanceTo(s.live_pace.deadline);
        s.live_pace.settle();
        if (HasFatalFailure()) break;
        ++steps;
        while (rec.stream->count.load() < rec.stats().taken) std::this_thread::yield();
    }
    once.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(100, s.player.cues.load());
    // Only the ticker's passes were shown and recorded.
    const kaTickerCounters n = s.live.video_ticker->Counters();
    EXPECT_EQ(n.rendered, s.live_video.device->PresentedCount());
    EXPECT_EQ(n.rendered, rec.stats().taken);
}

// A take's warm-up of a shot whose clip starts 1 s in, while its decode thread is held reading up
// to that frame: the warm-up waits for it holding no theater lock. A writer (the preview's ticker
// syncing a shot, an edit) that queued behind a held read lock would stop the program's passes,
// whose reads wait behind it, for as long as the decoder takes.
TEST(kaRenderTickersTest, RenderOnceWaitsForAMovieWithoutHoldingTheTheaterLock) {
    Stage s;
    StallGate gate;
    ScriptedMovie* movie = ScriptedMovie::Video(OffscreenVideo::W, OffscreenVideo::H, &gate);
    auto* r = new neMovieVideoRenderer(movie, 0);
    movie->Release();
    r->AddRef();   // read after the list let it go
    neTheater& theater = s.player.Theater();
    const int32_t track = 5000;
    ASSERT_EQ(0, s.player.RendererList()->InstallRenderer(r, track, 0));
    const int32_t shot = theater.CreateAuxContainer();
    int32_t clip = 0;
    ASSERT_EQ(0, theater.AddEvent(kneTypeSource, shot, &clip, track, 0));
    {
        yAutoCriticalWrite lock(&theater.Lock());
        theater.GetEvent(clip)->SetInt64(kneMediaIn, 1000000);
    }
    r->Wake();
    // The ring holds the first frames and the decode thread rests until a pass asks further on.
    for (int i = 0; i < 10000 && r->DecodedFrames() < neMovieVideoRenderer::kRingFrames; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(neMovieVideoRenderer::kRingFrames, r->DecodedFrames()) << "the ring was never filled";
    gate.Close();
    std::atomic<long> result{-1};
    std::thread warm([&] { result = kaRenderTickers::RenderOnce(&s.clocks, shot, &s.player, &s.live); });
    const bool held = gate.AwaitHeld();
    const bool free = held && theater.Lock().LockWrite(true) == 0;
    if (free) theater.Lock().UnlockWrite();
    gate.Open();
    warm.join();
    EXPECT_TRUE(held) << "the warm-up never asked for the clip's first frame";
    EXPECT_TRUE(free) << "the warm-up held the theater's lock while it waited for the decoder";
    EXPECT_EQ(0, result.load());
    EXPECT_FALSE(gate.Overstayed());
    s.player.RendererList()->RemoveRenderer(track);
    r->Release();
}

TEST(kaRenderTickersTest, BlockLifecycle) {
    TestPlayer player;
    OffscreenVideo video;
    neAudioBufferGroup* audio_group = new neAudioBufferGroup("none");
    neAudioOutputDevice* audio_device = nullptr;
    audio_group->MakeAudioOutputDevice(&audio_device);
    foSystemClock* clock = new foSystemClock(30.0);

    kaRenderTickers block;
    kaRenderTickers::Init(&block);
    EXPECT_EQ(-1, kaRenderTickers::SetupAudio(&block, audio_device, audio_group, clock));  // no player
    ASSERT_EQ(0, kaRenderTickers::Setup(&block, &player, kaRenderTickers::kTakesModeSwitch, video.group,
                                        video.device, audio_group, audio_device, clock, clock, nullptr));
    ASSERT_NE(nullptr, block.video_ticker);
    ASSERT_NE(nullptr, block.audio_ticker);
    EXPECT_EQ(-1, kaRenderTickers::SetupAudio(&block, audio_device, audio_group, clock));  // has one
    EXPECT_EQ(2, clock->WatcherCount());

    // Paused stays suspended across Start; activation switches mode bit 2.
    block.video_ticker->SetPaused(true);
    kaRenderTickers::SetProcessorCountForTesting(1);
    kaRenderTickers::Start(&block, 3, "master3d ticker", true);
    EXPECT_TRUE(video.device->IsSuspended());
    EXPECT_TRUE(block.video_ticker->IsRunning());
    EXPECT_TRUE(block.audio_ticker->IsRunning());
    block.video_ticker->Resume();
    EXPECT_TRUE(video.device->IsSuspended());
    // One processor: the session has no worker yet (making one now succeeds).
    EXPECT_EQ(0, block.video_session->CreateWorkerThread(3));
    kaRenderTickers::Activate(&block, true);
    EXPECT_EQ(2, video.device->Mode() & 2);
    kaRenderTickers::Activate(&block, false);
    EXPECT_EQ(0, video.device->Mode() & 2);

    kaRenderTickers::Stop(&block);
    EXPECT_FALSE(block.video_ticker->IsRunning());
    EXPECT_FALSE(block.audio_ticker->IsRunning());
    block.video_ticker->SetPaused(false);
    kaRenderTickers::SetProcessorCountForTesting(0);
    kaRenderTickers::Start(&block, 3, "master3d ticker", false);
    EXPECT_FALSE(video.device->IsSuspended());
    EXPECT_TRUE(block.video_ticker->IsRunning());

    kaRenderTickers::Teardown(&block);
    EXPECT_EQ(nullptr, block.video_ticker);
    EXPECT_EQ(0, clock->WatcherCount());
    EXPECT_TRUE(video.device->IsSuspended());
    kaRenderTickers::Teardown(&block);  // as after Init: nothing

    // Without the mode flag the device is left alone; a worker is made when asked on many cores.
    kaRenderTickers::Init(&block);
    kaRenderTickers::Setup(&block, &player, 0, video.group, video.device, nullptr, nullptr, clock, nullptr, nullptr);
    kaRenderTickers::SetProcessorCountForTesting(2);
    video.device->SetMode(2);
    kaRenderTickers::Start(&block, 3, "preview ticker", true);
    kaRenderTickers::Activate(&block, false);
    EXPECT_EQ(2, video.device->Mode() & 2);
    EXPECT_EQ(1, block.video_session->CreateWorkerThread(3));
    kaRenderTickers::SetProcessorCountForTesting(0);
    kaRenderTickers::Teardown(&block);

    clock->Release();
    audio_device->Release();
    audio_group->Release();
}

}  // namespace

// The ticker tool's stage as on air: pass after pass the layers move, the fade runs and camera
// sources copy a new frame each; still pictures in place draw the same frame (the control).
TEST(kaRenderTickersTest, OnAirStageChangesEveryPassAsAsked) {
    struct Case {
        const char* name;
        bool camera, moving, fade, key;
        bool changes;
    };
    const Case cases[] = {
        {"still pictures in place", false, false, false, false, false},
        {"still pictures, keyed", false, false, false, true, false},
        {"moving", false, true, false, false, true},
        {"fade running", false, false, true, false, true},
        {"camera frames", true, false, false, false, true},
        {"all of it", true, true, true, true, true},
    };
    neBufferGroup* group = nullptr;
    nePlatform::CreateVideoBufferGroup(&group, 0);
    ASSERT_NE(nullptr, group);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageScene scene;
        scene.width = 64;
        scene.height = 36;
        scene.scale = 0.9f;
        scene.camera = c.camera;
        scene.moving = c.moving;
        scene.fade = c.fade;
        scene.key = c.key;
        StagePlayer player(scene);
        std::unique_ptr<neRenderSession> session(player.CreateRenderSession(group, nullptr, nullptr, kneSessionLive));
        session->SetScratchSize(64, 36);
        std::vector<std::vector<uint32_t>> frames;
        std::vector<int64_t> made;
        for (int pass = 0; pass < 4; ++pass) {
            session->SetTime(int64_t(pass) * 33333);
            ASSERT_EQ(0, session->PrepareRender(kneRenderNoPresent, player.stage));
            ASSERT_EQ(0, session->Render());
            const neBuffer* f = session->ScratchFrame();
            ASSERT_NE(nullptr, f);
            std::vector<uint32_t> px;
            const uint32_t* p = static_cast<const uint32_t*>(f->Pixels());
            const int32_t words = int32_t(f->BytesPerRow() / 4);
            for (int32_t y = 0; y < 36; ++y) px.insert(px.end(), p + y * words, p + y * words + 64);
            frames.push_back(std::move(px));
            made.push_back(player.SourceFrames());
        }
        for (int pass = 2; pass < 4; ++pass) {   // from the second pass on (the first draws pictures in)
            EXPECT_EQ(c.changes, frames[size_t(pass)] != frames[size_t(pass - 1)]) << pass;
            // Six sources with the fade (backdrop, two sides, picture-in-picture, key, lower third), else five.
            EXPECT_EQ(c.camera ? (c.fade ? 6 : 5) : 0, made[size_t(pass)] - made[size_t(pass - 1)]) << pass;
        }
    }
    group->Release();
}

// The keyed layer of the tools' stage (a green screen with a picture in its middle third) keys its
// green out: there the layers under it show as they are without it; its picture stays on top.
TEST(kaRenderTickersTest, TheStagesKeyedLayerShowsTheLayersUnderItsGreen) {
    neBufferGroup* group = nullptr;
    nePlatform::CreateVideoBufferGroup(&group, 0);
    ASSERT_NE(nullptr, group);
    constexpr int32_t kW = 96, kH = 54;
    auto frame = [&](int layers) {
        StageScene scene;
        scene.width = kW;
        scene.height = kH;
        scene.layers = layers;
        scene.key = true;
        StagePlayer player(scene);
        std::unique_ptr<neRenderSession> session(player.CreateRenderSession(group, nullptr, nullptr, kneSessionLive));
        session->SetScratchSize(kW, kH);
        std::vector<uint32_t> px;
        session->SetTime(0);
        EXPECT_EQ(0, session->PrepareRender(kneRenderNoPresent, player.stage));
        EXPECT_EQ(0, session->Render());
        const neBuffer* f = session->ScratchFrame();
        EXPECT_NE(nullptr, f);
        if (!f) return px;
        const uint32_t* p = static_cast<const uint32_t*>(f->Pixels());
        const int32_t words = int32_t(f->BytesPerRow() / 4);
        for (int32_t y = 0; y < kH; ++y) px.insert(px.end(), p + y * words, p + y * words + kW);
        return px;
    };
    const std::vector<uint32_t> under = frame(3), keyed = frame(4);
    ASSERT_EQ(size_t(kW * kH), under.size());
    ASSERT_EQ(under.size(), keyed.size());
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 2) return false;
        return true;
    };
    long shown = 0, green = 0, picture = 0, columns = 0;
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 2; x < kW / 3 - 2; ++x) {   // the green, away from the picture's edge
            const uint32_t k = keyed[size_t(y * kW + x)];
            shown += near(k, under[size_t(y * kW + x)]);
            green += near(k, 0xFF10C020u);
        }
        for (int32_t x = kW / 3 + 2; x < kW * 2 / 3 - 2; ++x, ++columns)   // the picture
            picture += !near(keyed[size_t(y * kW + x)], under[size_t(y * kW + x)]);
    }
    const long green_pixels = long(kH) * (kW / 3 - 4);
    EXPECT_EQ(green_pixels, shown) << "of the green, pixels showing the layers under it";
    EXPECT_EQ(0, green) << "green left on air";
    EXPECT_GT(picture, columns * 9 / 10) << "the keyed layer's own picture is on top";
    group->Release();
}
