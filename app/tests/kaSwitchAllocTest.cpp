// The renderer list's hit path and the preview session's passes allocate nothing after warm-up.
#include "SwitchFixture.h"
#include "kaLayerPlayer.h"
#include "kaPlayerRendererList.h"
#include "neAllocCounter.h"

namespace {

TEST(kaPlayerRendererListTest, BorrowHitPathAllocatesNothing) {
    SwitchStage s;
    s.shot(kRed);
    kaPlayerRendererList list(*s.assets, true);
    const int32_t track = s.assets->TrackID(s.colour_asset(kGreen), 0);
    neRenderer* r = nullptr;
    ASSERT_TRUE(list.BorrowRenderer(track, &r));   // the miss fetches
    list.ReturnRenderer(track);
    // Counting starts once the track is in the list, so the 1000 borrows below are all hits.
    neAllocCounter::Start();
    for (int i = 0; i < 1000; ++i) {
        list.BorrowRenderer(track, &r);
        list.ReturnRenderer(track);
    }
    // The count is read before RemoveAndDeleteAll, which keeps the clean-up out of it.
    EXPECT_EQ(0, neAllocCounter::Stop());
    list.RemoveAndDeleteAll();
}

TEST(kaLayerPlayerTest, PrepareRenderAllocatesNothingAfterWarmUp) {
    SwitchStage s;
    kaLayerPlayer preview(*s.assets, s.theater, nullptr, 16.0f / 9.0f);
    neRenderSession* session = preview.CreateRenderSession(*s.group, *s.device, nullptr, 0);
    for (int32_t layer : {2, 5}) {
        kaEventAccessor shot;
        ASSERT_EQ(0, shot.Set(s.shot(layer == 2 ? kRed : kGreen), &s.theater));
        ASSERT_EQ(0, preview.LinkLayer(shot, layer));
    }
    int64_t now = 1000;
    // A failing ASSERT_EQ leaves only this lambda, so the loops below run on after it. Time grows
    // by 66666 a pass, starting at 67666, so no two passes share a time.
    auto pass = [&] {
        session->SetTime(now += 66666);
        ASSERT_EQ(0, session->PrepareRender(0, 0));
        ASSERT_EQ(0, session->Render());
    };
    for (int i = 0; i < 10; ++i) pass();
    neAllocCounter::Start();
    for (int i = 0; i < 30; ++i) pass();
    EXPECT_EQ(0, neAllocCounter::Stop());
    // The session belongs to the caller and is deleted while the preview player that made it still
    // exists.
    delete session;
}

}  // namespace
