// Live switching end to end: takes through the live player, frames from a ticker driving its
// session on the master clock of a clock set on virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "SwitchFixture.h"
#include "kaSceneList.h"
#include "ne3DStage.h"
#include "neKeys.h"

namespace {
constexpr int64_t T = 2 * SwitchStage::kSecond;
constexpr int64_t kTick = 33333;
constexpr uint32_t kBase = 'besi';

// Frames come from the live ticker; every time a test shows is a tick's time.
struct Live : SwitchStage {
    Live() { tick_live(); }
};

TEST(kaSwitchingTest, CutShowsTheNewShotOneTickLater) {
    Live s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen);
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    EXPECT_EQ(kRed, s.pixel(kTick));
    ASSERT_EQ(0, s.take(2, green, s.player->CutAsset(), T, SwitchStage::kSecond));
    EXPECT_EQ(kRed, s.pixel(T));
    EXPECT_EQ(kGreen, s.pixel(T + kTick));
    ASSERT_EQ(1, s.children(2));
    EXPECT_EQ(green, s.int_of(s.child(2, 0), kBase));
    EXPECT_EQ(green, s.player->LiveShotID(2));
    EXPECT_EQ(2, s.player->LayerOfLiveShot(green));
    EXPECT_EQ(0, s.player->LayerOfLiveShot(red));
}

TEST(kaSwitchingTest, SmoothIsALinearFadeThatRetires) {
    Live s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen);
    const int64_t D = 36 * SwitchStage::kSecond / 30;  // quarters fall on ticks
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(2, green, s.player->SmoothAsset(), T, D));
    ASSERT_EQ(3, s.children(2));
    EXPECT_EQ(0, s.int_of(s.child(2, 2), kneTransitionAsset));
    EXPECT_EQ(kneTypeTransition, s.int_of(s.child(2, 2), kneEventType));
    for (double p : {0.0, 0.25, 0.5, 0.75})
        EXPECT_TRUE(Near(s.pixel(T + int64_t(p * D)), Mix(kRed, kGreen, p))) << "p " << p;
    EXPECT_EQ(kGreen, s.pixel(T + D + kTick));
    ASSERT_EQ(1, s.children(2));
    EXPECT_EQ(green, s.player->LiveShotID(2));
}

TEST(kaSwitchingTest, DurationZeroReplacesTheCopyAtOnce) {
    Live s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen);
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    const int32_t old_copy = s.child(2, 0);
    ASSERT_EQ(0, s.take(2, green, 0, T, 0));
    ASSERT_EQ(1, s.children(2));
    EXPECT_EQ(nullptr, s.theater.GetEvent(old_copy));
    EXPECT_EQ(0, s.theater.GetEventChildByEventType(s.player->LayerContainer(2), kneTypeTransition, 0));
    EXPECT_EQ(kGreen, s.pixel(T));
}

TEST(kaSwitchingTest, MatteWipeAtHalf) {
    Live s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen);
    const long matte = s.matte_asset();
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(2, green, int32_t(matte), T, SwitchStage::kSecond));
    EXPECT_EQ(matte, s.int_of(s.child(2, 2), kneTransitionAsset));
    // A square colour in a 16:9 frame covers x 14..49. The transition reaches its matte through
    // the live list.
    const auto px = s.frame(T + SwitchStage::kSecond / 2);
    EXPECT_EQ(kGreen, px[size_t(10) * SwitchStage::W + 16]);
    EXPECT_EQ(kRed, px[size_t(10) * SwitchStage::W + 47]);
}

TEST(kaSwitchingTest, MatteOnNormAndFadeOnTextInOneTake) {
    Live s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen), blue = s.shot(kBlue);
    const long matte = s.matte_asset();
    const int64_t D = SwitchStage::kSecond;
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    kaEventAccessor norm, text;
    ASSERT_EQ(0, norm.Set(green, &s.theater));
    ASSERT_EQ(0, text.Set(blue, &s.theater));
    kaTakeItem items[5];
    for (int i = 0; i < 5; ++i) items[i].layer = i + 1;
    items[1].shot = &norm;
    items[1].transition_asset = int32_t(matte);
    items[4].shot = &text;
    items[4].transition_asset = s.player->SmoothAsset();
    ASSERT_EQ(0, s.player->TakeLive(items, T, D, 0, nullptr));
    ASSERT_EQ(3, s.children(2));
    ASSERT_EQ(3, s.children(5));
    EXPECT_EQ(matte, s.int_of(s.child(2, 2), kneTransitionAsset));
    EXPECT_EQ(0, s.int_of(s.child(5, 2), kneTransitionAsset));
    // Half way: the matte has passed the left half of 'norm'; 'text' fades in over both halves.
    auto px = s.frame(T + D / 2);
    EXPECT_TRUE(Near(px[size_t(10) * SwitchStage::W + 16], Mix(kGreen, kBlue, 0.5)));
    EXPECT_TRUE(Near(px[size_t(10) * SwitchStage::W + 47], Mix(kRed, kBlue, 0.5)));
    px = s.frame(T + D + kTick);
    EXPECT_EQ(kBlue, px[size_t(10) * SwitchStage::W + 16]);
    EXPECT_EQ(kBlue, px[size_t(10) * SwitchStage::W + 47]);
    EXPECT_EQ(1, s.children(2));
    EXPECT_EQ(1, s.children(5));
    EXPECT_EQ(green, s.player->LiveShotID(2));
    EXPECT_EQ(blue, s.player->LiveShotID(5));
}

TEST(kaSwitchingTest, TitleChangedMidFadeOldColourOutgoingNewIncoming) {
    Live s;
    const int32_t title = s.title_shot(kRed);
    const int64_t D = SwitchStage::kSecond;
    ASSERT_EQ(0, s.take(5, title, 0, 0, 0));
    EXPECT_EQ(kRed, s.pixel(kTick));
    // The title is edited while it is live, then taken again with a fade: the live copy keeps
    // the old title on a renderer of its own.
    s.set_title(title, kGreen);
    ASSERT_EQ(0, s.take(5, title, s.player->SmoothAsset(), T, D));
    EXPECT_EQ(kRed, s.pixel(T));
    EXPECT_TRUE(Near(s.pixel(T + D / 2), Mix(kRed, kGreen, 0.5)));
    EXPECT_EQ(kGreen, s.pixel(T + D + kTick));
    EXPECT_EQ(1, s.children(5));
}

// A take whose transition asset is a 3D scene (the slide transition file): the live block draws
// it through the document's scene list on the group's 3D assets, and it retires like any other.
TEST(kaSwitchingTest, ThreeDTransitionTakeRetiresToOneChild) {
    UseSoftwareGL();
    SwitchStage s;
    ASSERT_TRUE(nePlatform::Is3DLive(s.group)) << "3D must come up on the software renderer";
    ASSERT_EQ(0, s.assets->LoadResourceList(CORVANE_RSRC_DIR "/scene_list.xml", false, CORVANE_RSRC_DIR));
    kaSceneList scenes(*s.assets, s.group);
    s.tick_live(&scenes);
    const long quad = s.assets->FindAssetByUniqueName("one_quad");
    const long slide = s.assets->FindAssetByUniqueName("slide_transition");
    ASSERT_NE(0, quad);
    ASSERT_NE(0, slide);
    const int32_t red = s.shot(kRed, quad), blue = s.shot(kBlue, quad);
    const int64_t D = SwitchStage::kSecond;
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    const auto before = s.frame(kTick);
    ASSERT_EQ(0, s.take(2, blue, int32_t(slide), T, D));
    ASSERT_EQ(3, s.children(2));
    EXPECT_EQ(slide, s.int_of(s.child(2, 2), kneSceneID));
    EXPECT_EQ(slide, s.int_of(s.child(2, 2), kneTransitionAsset));
    // Screens show the channels' whole pictures: progress 0 is the red shot over the whole plane.
    EXPECT_EQ(0, std::count_if(before.begin(), before.end(), [](uint32_t c) { return c != kRed && c != kBlack; }));
    const auto first = s.frame(T);
    EXPECT_EQ(0, std::count_if(first.begin(), first.end(), [](uint32_t c) { return !Near(c, kRed, 2); }));
    // Half way the red shot has slid half out to the left and the blue one half in from the right
    // (the flat cross-fade would be their mix everywhere).
    const auto px = s.frame(T + D / 2);
    EXPECT_TRUE(Near(px[size_t(18) * SwitchStage::W + 24], kRed, 2));
    EXPECT_TRUE(Near(px[size_t(18) * SwitchStage::W + 40], kBlue, 2));
    EXPECT_EQ(kBlue, s.pixel(T + D + kTick));
    EXPECT_EQ(1, s.children(2));
    EXPECT_EQ(blue, s.player->LiveShotID(2));
    // A plain fade after it still blends flat.
    ASSERT_EQ(0, s.take(2, red, 0, 2 * T, D));
    EXPECT_TRUE(Near(s.pixel(2 * T + D / 2), Mix(kBlue, kRed, 0.5)));
    s.ticked.reset();   // the block's session draws on the scene list: it goes first
}

TEST(kaSwitchingTest, RetakeDuringPlainFadeKeepsTheFirstIncomingOutgoing) {
    Live s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen), blue = s.shot(kBlue);
    const int64_t D = SwitchStage::kSecond;
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(2, green, 0, T, D));
    s.frame(T + D / 2);
    ASSERT_EQ(0, s.take(2, blue, 0, T + D / 2, D));
    ASSERT_EQ(3, s.children(2));
    const int32_t wrapper = s.child(2, 0), transition = s.child(2, 2);
    EXPECT_EQ(1, s.int_of(transition, kneTransitionRestarts));
    EXPECT_EQ(green, s.int_of(s.theater.GetEventChild(wrapper, 0), kBase));
    EXPECT_EQ(blue, s.int_of(s.child(2, 1), kBase));
    // Restarted: green (the wrapper's newest) at the new start, half way to blue after D/2.
    EXPECT_EQ(kGreen, s.pixel(T + D / 2));
    EXPECT_TRUE(Near(s.pixel(T + D), Mix(kGreen, kBlue, 0.5)));
    EXPECT_EQ(kBlue, s.pixel(T + D / 2 + D + kTick));
    EXPECT_EQ(1, s.children(2));
}

TEST(kaSwitchingTest, RetakeDuringTransitionWithAnAssetChangesNothing) {
    Live s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen), blue = s.shot(kBlue);
    const long wipe = s.wipe_asset();
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(2, green, int32_t(wipe), T, SwitchStage::kSecond));
    const int32_t incoming = s.child(2, 1);
    EXPECT_EQ(-1, s.take(2, blue, 0, T + 1000, SwitchStage::kSecond));
    EXPECT_EQ(0, s.int_of(s.child(2, 2), kneTransitionRestarts));
    EXPECT_EQ(green, s.int_of(incoming, kBase));
    // A plain take onto a plain fade while the take names an asset: unchanged too.
    ASSERT_EQ(0, s.take(3, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(3, green, 0, T, SwitchStage::kSecond));
    EXPECT_EQ(-1, s.take(3, blue, int32_t(wipe), T + 1000, SwitchStage::kSecond));
    EXPECT_EQ(green, s.player->LiveShotID(3));
}

TEST(kaSwitchingTest, ContainerWithTwoChildrenIsLeftAlone) {
    Live s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen);
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    int32_t extra = 0;
    ASSERT_EQ(0, s.theater.AddEvent(kneTypeContainer, s.player->LayerContainer(2), &extra));
    EXPECT_EQ(-1, s.take(2, green, 0, T, SwitchStage::kSecond));
    EXPECT_EQ(2, s.children(2));
}

TEST(kaSwitchingTest, WholeScreenWipeRefusesTakesUntilItRetires) {
    Live s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen), blue = s.shot(kBlue);
    const long wipe = s.wipe_asset();
    const int64_t D = SwitchStage::kSecond;
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(2, green, 0, T, D, false, int32_t(wipe)));
    const int32_t live = s.theater.LiveContainer();
    const int32_t whole = s.theater.GetEventChildByEventType(live, kneTypeTransition, 0);
    ASSERT_NE(0, whole);
    EXPECT_EQ(s.assets->TrackID(wipe, 0), s.int_of(whole, kneSourceID));
    std::vector<int32_t> assoc;
    s.theater.AssociatedEvents(whole, assoc);
    const std::vector<int32_t> order = {s.player->LayerContainer(5), s.player->LayerContainer(1),
                                        s.player->LayerContainer(3), s.player->LayerContainer(4),
                                        s.player->LayerContainer(2)};
    EXPECT_EQ(order, assoc);
    EXPECT_EQ(-1, s.take(2, blue, 0, T + 1000, 0));
    EXPECT_EQ(-1, s.take(4, blue, 0, T + D - 1, 0));
    EXPECT_EQ(green, s.player->LiveShotID(2));
    // The take retires it itself once it ended, frame or not.
    EXPECT_EQ(0, s.take(2, blue, 0, T + D, 0));
    EXPECT_EQ(blue, s.player->LiveShotID(2));
    EXPECT_EQ(0, s.theater.GetEventChildByEventType(live, kneTypeTransition, 0));
    EXPECT_EQ(1, s.children(2));
}

TEST(kaSwitchingTest, WholeScreenWipeFramesAndRetirement) {
    Live s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen), blue = s.shot(kBlue);
    const long wipe = s.wipe_asset();
    const int64_t D = SwitchStage::kSecond;
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    s.frame(kTick);
    ASSERT_EQ(0, s.take(2, green, 0, T, D, false, int32_t(wipe)));
    auto px = s.frame(T);
    EXPECT_EQ(kRed, px[size_t(18) * SwitchStage::W + 32]);
    px = s.frame(T + D / 2);
    EXPECT_EQ(kGreen, px[size_t(18) * SwitchStage::W + 16]);
    EXPECT_EQ(kRed, px[size_t(18) * SwitchStage::W + 47]);
    EXPECT_EQ(-1, s.take(2, blue, 0, T + D / 2, 0));
    px = s.frame(T + D + kTick);
    EXPECT_EQ(kGreen, px[size_t(18) * SwitchStage::W + 47]);
    EXPECT_EQ(0, s.theater.GetEventChildByEventType(s.theater.LiveContainer(), kneTypeTransition, 0));
    EXPECT_EQ(0, s.take(2, blue, 0, T + D + 2 * kTick, 0));
}

TEST(kaSwitchingTest, TakeAfterAFinishedTransitionWithNoFrameBetween) {
    Live s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen), blue = s.shot(kBlue);
    const int64_t D = SwitchStage::kSecond;
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(2, green, 0, T, D));
    // No frame retires the fade; the take does, then starts its own.
    ASSERT_EQ(0, s.take(2, blue, 0, T + 2 * D, D));
    ASSERT_EQ(3, s.children(2));
    EXPECT_EQ(0, s.int_of(s.child(2, 2), kneTransitionRestarts));
    EXPECT_EQ(green, s.int_of(s.theater.GetEventChild(s.child(2, 0), 0), kBase));
    EXPECT_EQ(kGreen, s.pixel(T + 2 * D));
}

TEST(kaSwitchingTest, InvisibleItemFadesOut) {
    Live s;
    const int32_t red = s.shot(kRed), blue = s.shot(kBlue);
    const int64_t D = SwitchStage::kSecond;
    ASSERT_EQ(0, s.take(3, blue, 0, 0, 0));
    ASSERT_EQ(0, s.take(2, red, 0, 0, 0));
    ASSERT_EQ(0, s.take(2, red, s.player->SmoothAsset(), T, D, true));
    EXPECT_TRUE(Near(s.pixel(T + D / 2), Mix(kRed, kBlue, 0.5)));
    EXPECT_EQ(kBlue, s.pixel(T + D + kTick));
}

TEST(kaSwitchingTest, FiveLayersStackWithThePlayingContainerOnTop) {
    Live s;
    const uint32_t colours[5] = {0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu, 0xFFDDEEFFu};
    // Layer n gets a strip of its own; the strips overlap, so the z-order decides.
    for (int32_t layer = 1; layer <= 5; ++layer) ASSERT_EQ(0, s.take(layer, s.shot(colours[layer - 1]), 0, 0, 0));
    // 'text' (5) is above 'over' (1) above 'norm' (2) above 'undr' (3) above 'audi' (4).
    EXPECT_EQ(colours[4], s.pixel(kTick));
    const int32_t live = s.theater.LiveContainer();
    ASSERT_EQ(6, s.theater.CountEventChildren(live));
    EXPECT_EQ(s.player->PlayingEvent(), s.theater.GetEventChild(live, 5));
    EXPECT_EQ(111, s.int_of(s.player->PlayingEvent(), kneZOrder));
    const int32_t zs[5] = {100, 1, -100, -101, 110};
    for (int32_t layer = 1; layer <= 5; ++layer)
        EXPECT_EQ(zs[layer - 1], s.int_of(s.player->LayerContainer(layer), kneZOrder)) << layer;
    // Hide 'text', then 'over': the next one below shows.
    ASSERT_EQ(0, s.take(5, s.shot(colours[4]), 0, T, 0, true));
    EXPECT_EQ(colours[0], s.pixel(T));
    ASSERT_EQ(0, s.take(1, s.shot(colours[0]), 0, T, 0, true));
    EXPECT_EQ(colours[1], s.pixel(T));
}

TEST(kaSwitchingTest, LayoutIsSharedByASecondPlayer) {
    Live s;
    kaTheaterPlayer second(*s.assets, s.theater, nullptr, 0.0f);
    for (int32_t layer = 1; layer <= 5; ++layer) EXPECT_EQ(s.player->LayerContainer(layer), second.LayerContainer(layer));
    EXPECT_EQ(s.player->PlayingEvent(), second.PlayingEvent());
    EXPECT_NE(s.player->AuxContainer(), second.AuxContainer());
    EXPECT_EQ(6, s.theater.CountEventChildren(s.theater.LiveContainer()));
    EXPECT_FLOAT_EQ(1.5f, second.FrameAspect());
    EXPECT_EQ(0, second.LayerContainer(0));
    EXPECT_EQ(0, second.LayerContainer(6));
    kaEventAccessor none;
    EXPECT_EQ(-1, second.LiveShotOnLayer(none, 6));
    EXPECT_FALSE(none.IsValid());
}

TEST(kaSwitchingTest, ThousandTakesWithCuesKeepRecordsFlat) {
    Live s;
    const int32_t shots[2] = {s.shot(kRed), s.shot(kGreen)};
    ASSERT_EQ(0, s.take(2, shots[0], 0, 0, 0));
    long records = 0;
    for (int i = 0; i < 1000; ++i) {
        const int64_t t = SwitchStage::tick_time(60 + 2 * i);
        kaEventAccessor shot, aux;
        ASSERT_EQ(0, shot.Set(shots[(i + 1) % 2], &s.theater));
        ASSERT_EQ(0, s.player->CueInAux(aux, t, shot));
        ASSERT_EQ(0, s.take(2, shots[(i + 1) % 2], 0, t, kTick - 1));
        s.frame(SwitchStage::tick_time(61 + 2 * i));
        if (i == 10) records = long(s.theater.Table().TotalRecordCount());
    }
    EXPECT_EQ(records, long(s.theater.Table().TotalRecordCount()));
    EXPECT_EQ(1, s.theater.CountEventChildren(s.player->AuxContainer()));
}
}  // namespace
