#include "kaTheaterPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "ActionsFixture.h"
#include "SwitchFixture.h"
#include "kaActions.h"
#include "kaPlayerRendererList.h"
#include "neKeys.h"
#include "yTime.h"

namespace {

TEST(kaTheaterPlayerTest, QueriesOfLayersAndShots) {
    SwitchStage s;
    kaTheaterPlayer zero(*s.assets, s.theater, nullptr, 0.0f);
    EXPECT_FLOAT_EQ(1.5f, zero.FrameAspect());
    for (int32_t layer = 0; layer <= 6; ++layer) EXPECT_EQ(0, s.player->LiveShotID(layer)) << layer;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen);
    ASSERT_EQ(0, s.take(1, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(5, green, 0, 0, 0));
    EXPECT_EQ(1, s.player->LayerOfLiveShot(red));
    EXPECT_EQ(5, zero.LayerOfLiveShot(green));   // the layout is shared
    EXPECT_EQ(0, s.player->LayerOfLiveShot(12345));
    struct {
        uint32_t code;
        int32_t layer;
    } codes[] = {{'over', 1}, {'norm', 2}, {'undr', 3}, {'audi', 4}, {'text', 5}, {'xxxx', 2}};
    for (const auto& c : codes) EXPECT_EQ(c.layer, kaTheaterPlayer::LayerNumberForCode(c.code));
    // The live list is not on demand; sessions draw over it.
    EXPECT_FALSE(s.player->LiveRenderers().OnDemand());
    EXPECT_EQ(kneSessionLive, s.session->Flags());
    // A copy of an archive shot.
    kaEventAccessor shot, copy;
    ASSERT_EQ(0, shot.Set(red, &s.theater));
    ASSERT_EQ(0, s.player->CopyShotEvent(copy, shot));
    EXPECT_NE(red, copy.EventID());
    EXPECT_EQ(s.theater.CountEventChildren(red), s.theater.CountEventChildren(copy.EventID()));
    // No take without a shot.
    kaTakeItem none[5];
    EXPECT_EQ(-1, s.player->TakeLive(none, 0, 0, 0, nullptr));
}

TEST(kaTheaterPlayerTest, CueInAuxReplacesEarlierCues) {
    SwitchStage s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen);
    for (int32_t shot_id : {red, green, red}) {
        kaEventAccessor shot, aux;
        ASSERT_EQ(0, shot.Set(shot_id, &s.theater));
        ASSERT_EQ(0, s.player->CueInAux(aux, 1000, shot));
        EXPECT_EQ(s.player->AuxContainer(), aux.EventID());
        EXPECT_EQ(1, s.theater.CountEventChildren(s.player->AuxContainer()));
    }
    // The cue warmed the live list; rendering the aux container draws the cued shot.
    EXPECT_LT(0, s.player->RendererList()->Count());
    s.session->SetTime(2000);
    ASSERT_EQ(0, s.session->PrepareRender(0, s.player->AuxContainer()));
    ASSERT_EQ(0, s.session->Render());
    std::vector<uint32_t> px(size_t(SwitchStage::W) * SwitchStage::H);
    ASSERT_EQ(0, s.device->CopyLastFrame(px.data(), SwitchStage::W, SwitchStage::H));
    EXPECT_EQ(kRed, px[size_t(18) * SwitchStage::W + 32]);
}

int64_t g_fake_now = 0;
int64_t fake_now() { return g_fake_now; }

TEST(kaTheaterPlayerTest, RecycleSparesRenderersLiveEventsUse) {
    SwitchStage s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen), blue = s.shot(kBlue);
    s.shot(0xFFFFFF00u);   // bound, never live
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(3, green, 0, 0, 0, true));   // invisible, still live
    EXPECT_EQ(4, s.player->RendererList()->Count());
    // Ten seconds on by the seam, no frame drawn: only the yellow renderer is idle.
    g_fake_now = yTime::MicroNow() + 10 * SwitchStage::kSecond;
    kaTheaterPlayer::SetRecycleClock(fake_now);
    kaEventAccessor b;
    ASSERT_EQ(0, b.Set(blue, &s.theater));
    kaTakeItem items[5];
    for (int i = 0; i < 5; ++i) items[i].layer = i + 1;
    items[0].shot = &b;
    ASSERT_EQ(0, s.player->TakeLive(items, 3000, 0, 0, nullptr));
    kaTheaterPlayer::SetRecycleClock(nullptr);
    // Blue was given up as idle and made again by the take's sync; yellow is gone.
    EXPECT_EQ(3, s.player->RendererList()->Count());
    for (int32_t layer : {1, 2, 3}) {
        kaEventAccessor live;
        ASSERT_EQ(0, s.player->LiveShotOnLayer(live, layer));
        const yRecord* src = live.Record()->FindChildByInt32Variable(kneEventType, kneTypeSource, false, 16);
        ASSERT_NE(nullptr, src);
        const int32_t track = src->AsInt32(kneSourceID, 0);
        neRenderer* r = nullptr;
        EXPECT_TRUE(s.player->RendererList()->BorrowRenderer(track, &r)) << layer;
        s.player->RendererList()->ReturnRenderer(track);
        EXPECT_EQ(0, s.player->RendererList()->BorrowCount(track)) << layer;
    }
    // Blue ('over') is drawn over red.
    EXPECT_EQ(kBlue, s.pixel(4000));
}

}  // namespace

namespace {
TEST(kaTheaterPlayerTest, RenderPlayerViewCuesAndMakesSessions) {
    SwitchStage s;
    const int32_t red = s.shot(kRed);
    kaRenderPlayer& view = *s.player;
    int32_t event = 0;
    ASSERT_EQ(0, view.CueInAux(red, 1000, &event));
    EXPECT_EQ(s.player->AuxContainer(), event);
    EXPECT_EQ(-1, view.CueInAux(999999, 1000, &event));
    EXPECT_EQ(nullptr, view.CreateRenderSession(nullptr, s.device, nullptr, 0));
    neRenderSession* session = view.CreateRenderSession(s.group, s.device, nullptr, kneSessionLive);
    ASSERT_NE(nullptr, session);
    session->SetTime(2000);
    ASSERT_EQ(0, session->PrepareRender(0, event));
    ASSERT_EQ(0, session->Render());
    std::vector<uint32_t> px(size_t(SwitchStage::W) * SwitchStage::H);
    ASSERT_EQ(0, s.device->CopyLastFrame(px.data(), SwitchStage::W, SwitchStage::H));
    EXPECT_EQ(kRed, px[size_t(18) * SwitchStage::W + 32]);
    delete session;
    EXPECT_EQ(&s.theater, &view.Theater());
}

// A renderer (and its duplicates) that tells whether each copy is awake, as movies need to be to
// draw.
struct SleepyState {
    std::atomic<int> awake{0};   // copies awake now
};
class SleepyRenderer : public neRenderer {
public:
    explicit SleepyRenderer(std::shared_ptr<SleepyState> state) : state_(std::move(state)) {
        neUtils::MakeVideoFormat(16, 16, knePremultipliedARGB, format_);
    }
    ~SleepyRenderer() override { Sleep(); }
    neRenderer* Duplicate() override { return new SleepyRenderer(state_); }
    void Wake() override {
        if (!awake_.exchange(true)) state_->awake.fetch_add(1);
    }
    void Sleep() override {
        if (awake_.exchange(false)) state_->awake.fetch_sub(1);
    }
    bool Awake() const { return awake_.load(); }

private:
    std::shared_ptr<SleepyState> state_;
    std::atomic<bool> awake_{false};
};
// Who wakes: a take wakes the shot's renderers in the live list before the first pass (so a
// movie has its first frame on time), and the take that leaves a shot off air puts them to sleep
// (so its next take starts from the media's start with a fresh decoder).
TEST(kaTheaterPlayerTest, TakesWakeShotsGoingLiveAndSleepShotsLeavingTheAir) {
    SwitchStage s;
    auto state = std::make_shared<SleepyState>();
    auto* mold = new TypedMold("sleepy", [state] { return new SleepyRenderer(state); });
    s.factory.InstallRenderer(mold);
    mold->Release();
    long asset = 0;
    const int32_t sleepy = s.typed_shot("movie", "sleepy", &asset);
    const int32_t red = s.shot(kRed);
    const int32_t track = s.assets->TrackID(asset, 0);
    const auto live_awake = [&] {
        neRenderer* r = nullptr;
        if (!s.player->LiveRenderers().neRendererList::BorrowRenderer(track, &r)) return false;
        const bool awake = static_cast<SleepyRenderer*>(r)->Awake();
        s.player->LiveRenderers().ReturnRenderer(track);
        return awake;
    };
    ASSERT_EQ(0, s.take(2, sleepy, 0, SwitchStage::kSecond, 0));
    EXPECT_TRUE(live_awake()) << "awake before any pass";
    // A cut away: off air, asleep; the asset manager's own renderer was never woken.
    ASSERT_EQ(0, s.take(2, red, 0, 2 * SwitchStage::kSecond, 0));
    EXPECT_FALSE(live_awake());
    EXPECT_EQ(0, state->awake.load());
    // Cued into the aux container: awake (the session draws it), and a take elsewhere keeps it.
    kaEventAccessor shot, cued;
    ASSERT_EQ(0, shot.Set(sleepy, &s.theater));
    ASSERT_EQ(0, s.player->CueInAux(cued, 3 * SwitchStage::kSecond, shot));
    EXPECT_TRUE(live_awake());
    ASSERT_EQ(0, s.take(3, red, 0, 4 * SwitchStage::kSecond, 0));
    EXPECT_TRUE(live_awake());
    // Live again on layer 2: still one awake copy.
    ASSERT_EQ(0, s.take(2, sleepy, 0, 5 * SwitchStage::kSecond, 0));
    EXPECT_TRUE(live_awake());
    EXPECT_EQ(1, state->awake.load());
}

// A media source taken live runs from its start: a new shot carries no default action flags
// (what happens at the media's end), and it must not start paused for that.
TEST(kaTheaterPlayerTest, MediaTakenLivePlaysFromItsStart) {
    SwitchStage s;
    const int32_t clip = s.typed_shot("clip", "test_time");
    ASSERT_EQ(0, s.take(2, clip, 0, SwitchStage::kSecond, 0));
    const auto shown = [&](int64_t t) { return neTimeEncodingRenderer::Decode(s.pixel(t)); };
    EXPECT_EQ(0, shown(SwitchStage::kSecond));
    EXPECT_EQ(1000, shown(2 * SwitchStage::kSecond));
    EXPECT_EQ(2500, shown(3 * SwitchStage::kSecond + SwitchStage::kSecond / 2));
    // Without autoplay in its play flags it starts paused on its first frame.
    {
        yAutoCriticalWrite lock(&s.theater.Lock());
        kaEventAccessor shot;
        ASSERT_EQ(0, shot.Set(clip, &s.theater, neEventAccessor::kLockHeld));
        kaShotChannelIterator it(shot);
        ASSERT_TRUE(it.IsValid());
        kaEventAccessor src;
        ASSERT_EQ(0, kaEventUtils::SourceAt(it.Channel(), 0, src));
        src.SetPlayFlags(2);
    }
    const int32_t red = s.shot(kRed);
    ASSERT_EQ(0, s.take(2, red, 0, 4 * SwitchStage::kSecond, 0));
    ASSERT_EQ(0, s.take(2, clip, 0, 5 * SwitchStage::kSecond, 0));
    EXPECT_EQ(0, shown(6 * SwitchStage::kSecond));
}

}  // namespace

namespace {

// A 1 s clip whose every frame shows its own time in milliseconds (neTimeEncodingRenderer::Decode).
class SecondClipRenderer : public neTimeEncodingRenderer {
public:
    int64_t Duration() override { return 1000; }
};

// A clip on Normal taken live with a cut and, playing or past its end, taken again the ways an
// operator does: Go (with a cut, or with a fade that shares the clip's renderer between the two
// sides), Take Shot Live Again (F12 in the editor), or the layer's box shown again. A clip that
// played to its end (held on its last frame or hidden) plays again from its start when taken
// again; one still playing, a looping one, or one on a layer only shown again keeps its place.
TEST(kaTheaterPlayerTest, AClipTakenAgainRestartsOnlyOnceItEnded) {
    static constexpr const char* kNoTick = "the live ticker did not draw the next tick";
    enum Path { kGoCut, kGoFade, kTakeAgain, kShowLayer };
    struct Case {
        const char* what;
        int32_t end_action;
        Path path;
        bool ended;     // taken again past the clip's end (1.5 s after the take), else at 0.25 s
        bool restarts;  // else keeps its place
    } cases[] = {
        {"stop, Go (cut), playing", kneEndStop, kGoCut, false, false},
        {"stop, Go (cut), ended", kneEndStop, kGoCut, true, true},
        {"stop, Go (fade), playing", kneEndStop, kGoFade, false, false},
        {"stop, Go (fade), ended", kneEndStop, kGoFade, true, true},
        {"stop, Take Shot Live Again, playing", kneEndStop, kTakeAgain, false, false},
        {"stop, Take Shot Live Again, ended", kneEndStop, kTakeAgain, true, true},
        {"stop, layer shown again, ended", kneEndStop, kShowLayer, true, false},
        {"hide, Go (cut), playing", kneEndHide, kGoCut, false, false},
        {"hide, Go (cut), ended", kneEndHide, kGoCut, true, true},
        {"hide, Go (fade), ended", kneEndHide, kGoFade, true, true},
        {"hide, Take Shot Live Again, playing", kneEndHide, kTakeAgain, false, false},
        {"hide, Take Shot Live Again, ended", kneEndHide, kTakeAgain, true, true},
        {"hide, layer shown again, ended", kneEndHide, kShowLayer, true, false},
        {"loop, Go (cut), past its length", kneEndLoop, kGoCut, true, false},
        {"loop, Go (fade), past its length", kneEndLoop, kGoFade, true, false},
        {"loop, Take Shot Live Again, past its length", kneEndLoop, kTakeAgain, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ActionsFixture fx;
        auto* mold = new TypedMold("second_clip", [] { return new SecondClipRenderer(); });
        fx.factory.InstallRenderer(mold);
        mold->Release();
        yRecord d("asset");
        d.SetCString('name', "clip");
        d.SetCString('type', "second_clip");
        long clip_asset = 0;
        ASSERT_EQ(0, fx.assets->AddAssetFromRecord(d, &clip_asset, nullptr, fx.assets->AssetRootID(), true));
        const ActionsFixture::Shot clip = fx.ShotOf(clip_asset, "clip");
        ASSERT_NE(0, clip.event);
        ASSERT_EQ(1, SetEndActionOfEverySource(clip.event, fx.theater, c.end_action));
        ASSERT_TRUE(fx.StartLive()) << kNoTick;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(fx.Step()) << kNoTick;
        fx.actions->TakeShotToLayer(int32_t(clip.asset), 'norm');
        const int64_t taken = fx.clocks->CurrentTickTime();
        fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeSync);
        const auto shown = [&] { return neTimeEncodingRenderer::Decode(fx.Pixel()); };
        const auto ms = [](int64_t micros) { return (micros + 500) / 1000; };
        // The clip plays from its start; then, before it is taken again, plays or has ended.
        const int64_t again_at = taken + (c.ended ? 6 : 1) * ActionsFixture::kSecond / 4;
        while (fx.Now() < again_at) ASSERT_TRUE(fx.Step()) << kNoTick;
        const int64_t played = fx.Now() - taken;
        if (!c.ended || c.end_action == kneEndLoop)
            ASSERT_EQ(ms(played) % 1000, shown());
        else
            ASSERT_EQ(c.end_action == kneEndStop ? 999 : 0, shown()) << "ended: held, or hidden";

        const int64_t start = fx.clocks->CurrentTickTime();
        constexpr int64_t kFade = ActionsFixture::kSecond / 2;
        switch (c.path) {
        case kGoCut:
            fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeSync);
            break;
        case kGoFade:
            fx.SetDuration(kFade);
            fx.actions->Take('norm', false, fx.live->SmoothAsset(), kkaTakeSync);
            break;
        case kTakeAgain:
            fx.actions->RetakeLive(int32_t(clip.asset));
            break;
        case kShowLayer:
            fx.SetDuration(0);
            fx.actions->ShowShot('norm', true, kkaLivePlayer);
            break;
        }
        EXPECT_EQ(clip.event, fx.live->LiveShotID(2));
        // What the air shows at a time after it was taken again.
        const auto expected = [&](int64_t now) -> int64_t {
            if (c.restarts) return ms(now - start);
            if (c.end_action == kneEndLoop) return ms(now - taken) % 1000;
            if (!c.ended) return ms(now - taken);
            return c.end_action == kneEndStop ? 999 : 0;
        };
        if (c.path == kGoFade) {
            // Halfway through the fade, both sides show the clip at one time: from its start.
            while (fx.Now() < start + kFade * 2 / 5) ASSERT_TRUE(fx.Step()) << kNoTick;
            EXPECT_NEAR(expected(fx.Now()), shown(), 2) << "during the fade";
        }
        while (fx.Now() < start + kFade * 13 / 10) ASSERT_TRUE(fx.Step()) << kNoTick;
        EXPECT_EQ(expected(fx.Now()), shown()) << (fx.Now() - start) << " us after";
    }
}

}  // namespace
