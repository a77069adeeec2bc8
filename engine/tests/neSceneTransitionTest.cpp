#include "ne3DStage.h"
#include "neRenderFixture.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int64_t T = 1000000, D = 1000000;

// A transition between two shots built by hand: layer -> [wrapper -> shot A, shot B, transition].
// Each shot is a layer on its own one_quad scene with one channel of a solid colour.
struct Shots : RenderStage {
    neNuvAssets* nuv = nullptr;
    std::vector<std::pair<int32_t, void*>> loaded;
    int32_t layer = 0, wrapper = 0, a = 0, b = 0, t = 0;

    Shots() {
        nuv = NuvAssetsOf(group);
        layer = container(stage);
        wrapper = container(layer);
        a = shot(wrapper, kRed);
        b = shot(layer, kBlue);
        t = transition(layer, wrapper, b, T, D);
        theater.StartAction(wrapper, T, D, 4);
    }
    ~Shots() {
        for (auto& [id, scene] : loaded) {
            scenes.SetSceneObject(id, nullptr);
            if (nuv) nuv->DeleteScene(scene);
        }
        if (nuv) nuv->Release();
    }
    // A scene id; with a file, its scene object is that file read.
    int32_t scene(const char* file) {
        const int32_t id = scenes.NewScene();
        if (!file || !nuv || !nuv->Is3DLive()) return id;   // without 3D scene ids stay flat
        void* s = nuv->NewScene();
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(nuv->LoadSceneFile(s, Scene3D(file).c_str(), nuv->ObjectHandedness()), 0) << file;
        scenes.SetSceneObject(id, s);
        loaded.emplace_back(id, s);
        return id;
    }
    int32_t shot(int32_t parent, uint32_t argb) {
        const int32_t l = container(parent, 0, kneTypeLayer);
        source(container(l), colour(argb));
        const int32_t sid = scene("one_quad.lws");
        edit(l, [&](yRecord& e) { e.SetInt32(kneSceneID, sid); });
        return l;
    }
    void transition_scene(int32_t sid) {
        edit(t, [&](yRecord& e) { e.SetInt32(kneSceneID, sid); });
    }
    std::vector<uint32_t> at_progress(double p) { return frame(T + int64_t(p * D) - (p == 1.0 ? 1 : 0)); }
};

long CountNot(const std::vector<uint32_t>& px, uint32_t colour) {
    long n = 0;
    for (uint32_t c : px) n += !Near(c, colour, 2);
    return n;
}

}  // namespace

TEST(neSceneTransitionTest, InterpolatedScenesGoFromTheOutgoingToTheIncomingShot) {
    Shots s;
    ASSERT_TRUE(s.nuv && s.nuv->Is3DLive()) << (s.nuv ? s.nuv->FailReason().CString() : "");
    s.transition_scene(s.scene(nullptr));
    EXPECT_EQ(CountNot(s.at_progress(0), kRed), 0) << "0 is the red shot";
    const std::vector<uint32_t> mid = s.at_progress(0.5);
    EXPECT_GT(CountNot(mid, kRed), 0);
    EXPECT_GT(CountNot(mid, kBlue), 0);
    EXPECT_GT(CountNot(mid, Mix(kRed, kBlue, 0.5)), 0) << "not the flat cross-fade";
    for (uint32_t c : mid) ASSERT_EQ(c >> 24, 255u) << "composited over the program's black";
    EXPECT_EQ(CountNot(s.at_progress(1), kBlue), 0) << "1 is the blue shot";

    // It retires like any other transition.
    EXPECT_EQ(CountNot(s.frame(T + D + 33333), kBlue), 0);
    EXPECT_EQ(1, s.theater.CountEventChildren(s.layer));
    EXPECT_EQ(s.b, s.theater.GetEventChild(s.layer, 0));
}

TEST(neSceneTransitionTest, SubSceneTransitionCarriesBothShots) {
    Shots s;
    ASSERT_TRUE(s.nuv && s.nuv->Is3DLive()) << (s.nuv ? s.nuv->FailReason().CString() : "");
    s.transition_scene(s.scene("slide_transition.lws"));
    EXPECT_EQ(CountNot(s.at_progress(0), kRed), 0);
    const std::vector<uint32_t> mid = s.at_progress(0.5);
    EXPECT_EQ(RenderStage::at(mid, 8, 18), kRed) << "the red shot slides out to the left";
    EXPECT_EQ(RenderStage::at(mid, 56, 18), kBlue) << "the blue shot comes in from the right";
    EXPECT_EQ(CountNot(s.at_progress(1), kBlue), 0);
}

// A sub-scene transition drawn part-way must leave the shots' own scenes as they were: each pass
// of one run equals a fresh stage drawing only that time, up to the end and after retirement.
TEST(neSceneTransitionTest, SubSceneTransitionPassesMatchFreshRenders) {
    const int64_t times[] = {T, T + D / 4, T + D / 2, T + D, T + D + 33333, T + 2 * D};
    Shots run;
    ASSERT_TRUE(run.nuv && run.nuv->Is3DLive()) << (run.nuv ? run.nuv->FailReason().CString() : "");
    run.transition_scene(run.scene("slide_transition.lws"));
    for (int64_t t : times) {
        const std::vector<uint32_t> drawn = run.frame(t);
        Shots fresh;
        fresh.transition_scene(fresh.scene("slide_transition.lws"));
        const std::vector<uint32_t> expected = fresh.frame(t);
        long differ = 0;
        for (size_t i = 0; i < drawn.size(); ++i) differ += !Near(drawn[i], expected[i], 2);
        EXPECT_EQ(differ, 0) << "pass at " << t - T;
    }
    EXPECT_EQ(CountNot(run.frame(T + 2 * D), kBlue), 0) << "the blue shot stays";
}

// A keyed channel on a side of a sub-scene transition: its screen shows the picture keyed, as a
// picture whose green was clear to begin with shows, with the program's black where the green was.
TEST(neSceneTransitionTest, KeyedChannelIsKeyedOnItsScreen) {
    const std::vector<uint32_t> screen = GreenScreen();
    std::vector<uint32_t> cut_out = screen;
    for (uint32_t& c : cut_out)
        if (c == kScreenGreen) c = 0;
    auto mid = [&](bool keyed) {
        Shots s;
        EXPECT_TRUE(s.nuv && s.nuv->Is3DLive());
        s.transition_scene(s.scene("slide_transition.lws"));
        // The outgoing shot's channel shows the picture.
        const int32_t channel = s.theater.GetEventChild(s.a, 0);
        const int32_t source = s.theater.GetEventChild(channel, 0);
        const int32_t track = s.install(
            new nePictureRenderer(keyed ? screen.data() : cut_out.data(), RenderStage::W, RenderStage::H));
        s.edit(source, [&](yRecord& e) { e.SetInt32(kneSourceID, track); });
        if (keyed) s.key(channel, kScreenGreen);
        return s.at_progress(0.5);
    };
    const std::vector<uint32_t> want = mid(false), got = mid(true);
    ASSERT_GT(std::count(want.begin(), want.end(), kBlack), 0) << "the outgoing screen's clear part shows";
    long differ = 0;
    for (size_t i = 0; i < got.size(); ++i) differ += !Near(got[i], want[i], 2);
    EXPECT_EQ(differ, 0);
}

TEST(neSceneTransitionTest, WithoutGLTheTransitionBlendsFlat) {
    neNuvAssets::ForceUnavailable(true);
    Shots s;
    EXPECT_FALSE(s.nuv->Is3DLive());
    // Scene objects that must never be drawn: without a device every side draws flat.
    int fake = 0;
    s.scenes.SetSceneObject(s.theater.GetEvent(s.a)->AsInt32(kneSceneID, 0), &fake);
    s.transition_scene(s.scene(nullptr));
    EXPECT_TRUE(Near(RenderStage::at(s.at_progress(0.5), 32, 18), Mix(kRed, kBlue, 0.5), 2)) << "the fade";
    s.scenes.SetSceneObject(s.theater.GetEvent(s.a)->AsInt32(kneSceneID, 0), nullptr);
    neNuvAssets::ForceUnavailable(false);
}
