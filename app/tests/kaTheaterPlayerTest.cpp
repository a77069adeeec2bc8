/*
 * Takes shots live on numbered layers, or cues them in the aux container, and checks the player's
 * answers and the rendered pixels. SwitchStage supplies the theater, assets, device, session and
 * player. The live layout belongs to the theater, so a second player on the same theater sees the
 * same shots. The renderer list is shared state too: making a shot or cueing it fills the list,
 * and a take drops renderers that have been idle too long.
 */
#include "kaTheaterPlayer.h"

#include <gtest/gtest.h>

#include "SwitchFixture.h"
#include "kaPlayerRendererList.h"
#include "neKeys.h"
#include "yTime.h"

namespace {

TEST(kaTheaterPlayerTest, QueriesOfLayersAndShots) {
    SwitchStage s;
    // An aspect of 0 is not kept; the player answers 1.5 in its place.
    kaTheaterPlayer zero(*s.assets, s.theater, nullptr, 0.0f);
    EXPECT_FLOAT_EQ(1.5f, zero.FrameAspect());
    // Takes use layers 1 to 5; the numbers 0 and 6 on either side answer 0, just like an empty
    // layer.
    for (int32_t layer = 0; layer <= 6; ++layer) EXPECT_EQ(0, s.player->LiveShotID(layer)) << layer;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen);
    ASSERT_EQ(0, s.take(1, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(5, green, 0, 0, 0));
    EXPECT_EQ(1, s.player->LayerOfLiveShot(red));
    EXPECT_EQ(5, zero.LayerOfLiveShot(green));   // the layout is shared
    EXPECT_EQ(0, s.player->LayerOfLiveShot(12345));
    // A code that isn't listed, such as 'xxxx', falls back to layer 2, the same as 'norm'.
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
    // The copy is a new event with its own ID, but it must bring along as many children as the
    // original.
    EXPECT_EQ(s.theater.CountEventChildren(red), s.theater.CountEventChildren(copy.EventID()));
    // No take without a shot.
    kaTakeItem none[5];
    EXPECT_EQ(-1, s.player->TakeLive(none, 0, 0, 0, nullptr));
}

TEST(kaTheaterPlayerTest, CueInAuxReplacesEarlierCues) {
    SwitchStage s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen);
    // Red comes round twice, so cueing a shot that was cued before is covered too. The container
    // holds one child after each cue, not 1, 2 and then 3.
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
    // Nothing was taken live here, so the red pixel read below can only come from the cued shot.
    ASSERT_EQ(0, s.session->PrepareRender(0, s.player->AuxContainer()));
    ASSERT_EQ(0, s.session->Render());
    std::vector<uint32_t> px(size_t(SwitchStage::W) * SwitchStage::H);
    ASSERT_EQ(0, s.device->CopyLastFrame(px.data(), SwitchStage::W, SwitchStage::H));
    EXPECT_EQ(kRed, px[size_t(18) * SwitchStage::W + 32]);
}

// The recycle clock is a plain function, so its time sits in a global that the test sets before
// the take.
int64_t g_fake_now = 0;
int64_t fake_now() { return g_fake_now; }

TEST(kaTheaterPlayerTest, RecycleSparesRenderersLiveEventsUse) {
    SwitchStage s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen), blue = s.shot(kBlue);
    s.shot(0xFFFFFF00u);   // bound, never live
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(3, green, 0, 0, 0, true));   // invisible, still live
    // Red, green, blue and yellow: making a shot already gives it a renderer, before it is ever
    // live.
    EXPECT_EQ(4, s.player->RendererList()->Count());
    // Ten seconds on by the seam, no frame drawn: only the yellow renderer is idle.
    g_fake_now = yTime::MicroNow() + 10 * SwitchStage::kSecond;
    kaTheaterPlayer::SetRecycleClock(fake_now);
    kaEventAccessor b;
    ASSERT_EQ(0, b.Set(blue, &s.theater));
    kaTakeItem items[5];
    // Only layer 1 gets a shot. The items without one leave their layers alone, so red stays on 2
    // and green on 3.
    for (int i = 0; i < 5; ++i) items[i].layer = i + 1;
    items[0].shot = &b;
    ASSERT_EQ(0, s.player->TakeLive(items, 3000, 0, 0, nullptr));
    // The clock is shared by all players; left in place, the frozen time would reach later tests.
    kaTheaterPlayer::SetRecycleClock(nullptr);
    // Blue was given up as idle and made again by the take's sync; yellow is gone.
    EXPECT_EQ(3, s.player->RendererList()->Count());
    for (int32_t layer : {1, 2, 3}) {
        kaEventAccessor live;
        ASSERT_EQ(0, s.player->LiveShotOnLayer(live, layer));
        const yRecord* src = live.Record()->FindChildByInt32Variable(kneEventType, kneTypeSource, false, 16);
        ASSERT_NE(nullptr, src);
        // The source event inside the shot names the track, which is the key the renderer list is
        // asked with.
        const int32_t track = src->AsInt32(kneSourceID, 0);
        neRenderer* r = nullptr;
        EXPECT_TRUE(s.player->RendererList()->BorrowRenderer(track, &r)) << layer;
        // Each borrow needs its return. A count of 0 afterwards shows that nobody else is holding
        // the renderer.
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
    // Through this reference the calls take a shot ID and pointers, where the tests above pass
    // accessors.
    kaRenderPlayer& view = *s.player;
    int32_t event = 0;
    ASSERT_EQ(0, view.CueInAux(red, 1000, &event));
    EXPECT_EQ(s.player->AuxContainer(), event);
    // An unknown shot must fail without disturbing the earlier cue: the same event is rendered
    // below and still has to show red.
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
    // The caller owns the session and has to delete it before the stage goes away.
    delete session;
    EXPECT_EQ(&s.theater, &view.Theater());
}
}  // namespace
