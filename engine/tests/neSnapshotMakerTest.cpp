/*
 * Checks that a snapshot maker draws an event of a theater into a caller's pixel array, refuses
 * unusable sizes with -22 and leaves the stage's own device alone. A second test checks the scene
 * list by itself: a flat default quad and a fixed limit on ids.
 */
#include "neRenderFixture.h"
#include "neSnapshotMaker.h"

namespace {

TEST(neSnapshotMakerTest, RendersAnEventIntoStraightPixels) {
    RenderStage s;
    const int32_t a = s.source(s.stage, s.colour(kRed));
    const int32_t b = s.source(s.stage, s.colour(0x80FFFFFFu), 2);
    s.place(a, 0, 0, 1, 1);
    // Centre 0.25 and width 0.5 put the half-clear white on the right half, so px[0] stays red.
    s.place(b, 0.25f, 0, 0.5f, 1);
    neSnapshotMaker maker(s.group, &s.scenes, s.scenes.DefaultSceneID());
    std::vector<uint32_t> px(size_t(maker.IconWidth()) * maker.IconHeight());
    const int64_t tick = 5;
    ASSERT_EQ(0, maker.RenderTheater(&s.theater, &s.list, maker.IconWidth(), maker.IconHeight(), px.data(), s.stage,
                                     &tick));
    EXPECT_EQ(kRed, px[0]);
    EXPECT_TRUE(Near(px[size_t(maker.IconWidth()) * 10 + maker.IconWidth() - 2], Mix(kRed, 0xFFFFFFFFu, 0.5), 2));
    EXPECT_EQ(-22, maker.RenderTheater(&s.theater, &s.list, 0, 10, px.data(), s.stage, nullptr));
    EXPECT_EQ(-22, maker.RenderTheater(&s.theater, &s.list, 20000, 10, px.data(), s.stage, nullptr));
    EXPECT_EQ(0, s.device->PresentedCount());   // the stage's own device is untouched
}

TEST(neSnapshotMakerTest, SceneListIsTheFlatQuad) {
    // The limit of 3 counts the default scene, so two more fit and the next one gets 0.
    neSceneList scenes(3);
    neSceneVectors v;
    EXPECT_EQ(0, scenes.GetSceneVectors(scenes.DefaultSceneID(), 0, v));
    EXPECT_FLOAT_EQ(-0.5f, v.corner[0][0]);
    EXPECT_FLOAT_EQ(0.5f, v.corner[2][1]);
    EXPECT_NE(0, scenes.NewScene());
    EXPECT_NE(0, scenes.NewSceneForAsset(nullptr));
    EXPECT_EQ(0, scenes.NewScene());   // full at 3
    EXPECT_EQ(-1, scenes.GetSceneVectors(99, 0, v));
}

}  // namespace
