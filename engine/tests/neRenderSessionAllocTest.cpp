// Render passes after warm-up make no heap allocation (counted over the whole program).
#include "ckChromaKey.h"
#include "neAllocCounter.h"
#include "neChromaKeyAccessor.h"
#include "neRenderFixture.h"

namespace {

TEST(neRenderSessionTest, NoAllocationPerFrameAfterWarmUp) {
    RenderStage s;
    // Five layers: a colour under everything, a cross-fade, a clip that changes every frame, a
    // keyed and turned picture at 50 %, a tiled picture.
    s.source(s.stage, s.colour(kBlue), -100);
    const int32_t layer = s.container(s.stage, 1);
    const int32_t out = s.container(layer), in = s.container(layer);
    s.source(out, s.colour(kRed));
    s.source(in, s.colour(kGreen));
    // A fade of 1,000 s; 310 passes of 33,333 microseconds cover about 10.3 s, so it stays
    // mid-fade and does not retire during the count.
    s.transition(layer, out, in, 1, 1000000000);
    const int32_t clip = s.source(s.stage, s.install(new neTimeEncodingRenderer(1000, 32, 18)), 2);
    s.theater.StartAction(clip, 1, 0, 0);
    s.place(clip, 0.3f, 0.3f, 0.3f, 0.3f);
    std::vector<uint32_t> pic(16 * 16, 0xFF00C000u);
    // Makes 64 different pixels half transparent: indices 0, 3, up to 189.
    for (int i = 0; i < 64; ++i) pic[size_t(i) * 3 % pic.size()] = 0x80FF2020u;
    const int32_t channel = s.container(s.stage, 3);
    const int32_t keyed = s.source(channel, s.install(new nePictureRenderer(pic.data(), 16, 16)));
    s.place(keyed, -0.2f, 0, 0.5f, 0.5f, 0.5f);
    s.edit(keyed, [](yRecord& e) { e.SetFloat(knePosRotationZ, 20.0f); });
    neChromaKeyAccessor key;
    ASSERT_EQ(0, key.Create(&s.theater, "a"));
    ckParameters p;
    ckChromaKey::Param_Defaults(p);
    p.active = true;
    key.SetParameters(p);
    int32_t k = 0;
    s.theater.AddEvent(kneTypeChromaKey, channel, &k);
    s.edit(k, [&](yRecord& e) { e.SetInt32(kneChromaKeyID, key.ConfigID()); });
    const int32_t tiled = s.source(s.stage, s.install(new nePictureRenderer(pic.data(), 16, 16)), 4);
    s.place(tiled, 0, 0, 0.1f, 0.1f, 0.3f);
    s.edit(tiled, [](yRecord& e) { e.SetInt32(knePosDrawMode, 2); });
    // Started before the warm-up, so that creating the thread is not counted.
    ASSERT_EQ(0, s.session->CreateWorkerThreads(1));

    int64_t now = 1000;
    auto pass = [&] {
        // A step of 33,333 microseconds is about 33 units of the clip's 1000 timescale, so its
        // sample changes with every pass.
        s.session->SetTime(now += 33333);
        // A failed ASSERT returns from the lambda, ending this pass but not the test.
        ASSERT_EQ(0, s.session->PrepareRender(0, s.stage));
        ASSERT_EQ(0, s.session->Render());
    };
    for (int i = 0; i < 10; ++i) pass();
    // Counting covers the whole program, so whatever runs before Stop, test code included, must
    // not allocate.
    neAllocCounter::Start();
    for (int i = 0; i < 300; ++i) pass();
    EXPECT_EQ(0, neAllocCounter::Stop());
    // 10 warm-up passes and 300 counted ones.
    EXPECT_EQ(310, s.session->GetCounters().passes);
}

}  // namespace
