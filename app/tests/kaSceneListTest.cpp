/*
 * Checks how kaSceneList turns scene assets into 3D scene objects and corner vectors, and how
 * TrackChannelPlacement turns mouse drags into a channel's position, scale and rotation. A fake 3D
 * service, handed out by a fake buffer group, lets the loading test force a failure at each step
 * and count scenes made against scenes deleted. Two further tests cover the default scene without
 * a group and the delivered scenes on a real one. The drag test makes a start call before the drag
 * call, because the anchors left by the first are the input of the second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AssetFixture.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaSceneList.h"
#include "ne3DStage.h"
#include "nePlatform.h"
#include "nePositionSettings.h"

namespace {
// The 3D service a buffer group may answer: records what it was asked.
class FakeNuv : public neXINuvAssets, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long ObjectHandedness() override { return handedness; }
    // The scene is a heap integer that serves as a token. A refused request returns before made is
    // raised, so made counts just the scenes that somebody has to delete.
    void* NewScene() override {
        if (!make_scenes) return nullptr;
        ++made;
        return new int(7);
    }
    long LoadSceneFile(void*, const char* p, long h) override {
        path = p;
        passed_handedness = h;
        return load_result;
    }
    void DeleteScene(void* scene) override {
        ++deleted;
        // Must match the type allocated in NewScene, since deleting through another pointer type
        // would be undefined.
        delete static_cast<int*>(scene);
    }
    nuObjectManager* ObjectManager() override { return nullptr; }
    nuTextureManager* TextureManager() override { return nullptr; }
    long handedness = 'lftH';
    bool make_scenes = true;
    long load_result = 0;
    long made = 0, deleted = 0, passed_handedness = 0;
    std::string path;
};

class Group : public neBufferGroup {
public:
    Group() : neBufferGroup(kVideo) {}
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, neXINuvAssets::XID())) {
            // Answers the query here and does not pass it on, as the base would offer its own 3D
            // service and the case without an interface would not be tested.
            if (!nuv) {   // a group without 3D (the engine's own group answers)
                if (out) *out = nullptr;
                return -1;
            }
            // The caller receives a reference of its own and has to release it. The nuv member is
            // a plain pointer that holds none.
            nuv->AddRef();   // the service is an object of its own
            *out = static_cast<neXINuvAssets*>(nuv);
            return 0;
        }
        return neBufferGroup::Concrete_QueryInterface(name, out);
    }
    FakeNuv* nuv = nullptr;
};

long add_scene(kaAssetManager& m, const char* unique, const char* url) {
    yRecord d("scene");
    d.SetInt32('medt', 5);
    d.SetCString('type', "scene");
    d.SetCString('runi', unique);
    // With a null url the key is left out altogether, which gives an asset that has a unique name
    // but no file.
    if (url) d.SetCString('url.', url);
    long id = 0;
    EXPECT_EQ(0, m.AddAssetFromRecord(d, &id, nullptr, m.AssetRootID(), false));
    return id;
}
}  // namespace

TEST(kaSceneListTest, ScenesFromTheThreeDServiceOrNone) {
    AssetDocument doc;
    const std::string lws = doc.folder.File("scene.lws");
    doc.folder.WriteFile("scene.lws", "LWSC\n");
    const long found = add_scene(*doc.assets, "s1", lws.c_str());
    // The asset is registered although its file was never written, so the id is valid and the
    // failure comes later, when the path is looked for.
    const long lost = add_scene(*doc.assets, "s2", doc.folder.File("absent.lws").c_str());
    struct Case {
        const char* what;
        bool service;
        long handedness;
        bool scenes;
        long load;
        long asset;
        long result;
        // The cases follow the order of the loading steps. Deletions are expected just where
        // loading fails after a scene was made; the earlier failures must not have made one.
        long deleted;
    } cases[] = {
        {"no interface", false, 'lftH', true, 0, found, -1, 0},
        {"handedness 0", true, 0, true, 0, found, -1, 0},
        {"missing asset", true, 'lftH', true, 0, 999999, -1, 0},
        {"no resolved path", true, 'lftH', true, 0, lost, -1, 0},
        {"no scene object", true, 'lftH', false, 0, found, -1, 0},
        {"load fails", true, 'lftH', true, -1, found, -1, 1},
        {"read", true, 'lftH', true, 0, found, 0, 0},
    };
    for (const Case& c : cases) {
        // The test keeps its own reference until the end of the loop, so the counters can still be
        // read after the list has dropped whatever it held.
        auto* nuv = new FakeNuv();
        nuv->handedness = c.handedness;
        nuv->make_scenes = c.scenes;
        nuv->load_result = c.load;
        auto* group = new Group();
        if (c.service) group->nuv = nuv;
        {
            // The inner block destroys the list before the group it was given is released.
            kaSceneList scenes(*doc.assets, group);
            // Starts as a non-null value, so a failing call has to set the pointer to null itself
            // to pass.
            void* scene = reinterpret_cast<void*>(1);
            EXPECT_EQ(c.result, scenes.NewSceneForAsset(c.asset, &scene)) << c.what;
            EXPECT_EQ(c.deleted, nuv->deleted) << c.what;
            if (c.result == 0) {
                ASSERT_NE(nullptr, scene);
                EXPECT_EQ(lws, nuv->path) << c.what;
                EXPECT_EQ(long('lftH'), nuv->passed_handedness) << c.what;
                scenes.DeleteSceneObject(scene);
            } else {
                EXPECT_EQ(nullptr, scene) << c.what;
            }
            // Holds in both branches: after a success the scene was given back through
            // DeleteSceneObject, after a failure the list had to clean up. For cases that expect 0
            // deletions it also proves that no scene was made.
            EXPECT_EQ(nuv->made, nuv->deleted) << c.what << ": nothing leaks";
        }
        group->Release();
        nuv->Release();
    }
}

// Runs without a buffer group, so no scene object can be made, while ids and corner vectors still
// work. The first lookup gives 0, and that answer must not be remembered, or the asset added
// afterwards would stay unseen.
TEST(kaSceneListTest, DefaultSceneIsTheOneQuadAsset) {
    AssetDocument doc;
    kaSceneList scenes(*doc.assets, nullptr);
    EXPECT_EQ(0, scenes.DefaultSceneID()) << "no one_quad yet";
    EXPECT_EQ(nullptr, scenes.NewSceneObject());
    const long quad = add_scene(*doc.assets, "one_quad", nullptr);
    EXPECT_EQ(quad, scenes.DefaultSceneID()) << "looked up again while unknown";
    neSceneVectors v;
    EXPECT_EQ(0, scenes.GetSceneVectors(int32_t(quad), 0, v));
    EXPECT_FLOAT_EQ(-0.5f, v.corner[0][0]);
    // An id that belongs to no asset is an error, whereas id 1 is accepted without an asset of
    // this test behind it.
    EXPECT_EQ(-1, scenes.GetSceneVectors(424242, 0, v));
    EXPECT_EQ(0, scenes.GetSceneVectors(1, 0, v)) << "the engine's own default scene";
}

// Each case makes three calls on the same anchors: a start with 'trkB', a drag with 'trkP' and
// 'mods', and a record with neither, which must leave the position as it is.
TEST(kaSceneListTest, TrackChannelPlacementInNumbers) {
    AssetDocument doc(0.0f);   // reads as 1.5
    kaSceneList scenes(*doc.assets, nullptr);
    // The view is 720 by 480 pixels, or 7.2 by 4.8 scene units, and positions are stored as
    // fractions of that. Dragging from (360, 240) to (460, 190) is 1 and -0.5 units, stored as 1 /
    // 7.2 and -0.5 / 4.8. An anchor is the start point less the current offset: 360 - 0.1 * 720 =
    // 288.
    const yRect view(0, 0, 719, 479);   // 100 pixels a scene unit both ways
    const float deg = 180.0f / 3.14159265358979f;
    struct Case {
        const char* what;
        yFloatPoint position, scale;   // at the start (engine units)
        yPoint start, drag;
        int32_t mods;
        yPoint anchor;                 // A, S or R as the start left it
        float ratio;
        // Rotation takes 100 pixels as one radian, crosswise: 50 up gives 0.5 about x, 100 right
        // gives -1 about y. Scale is 1 plus the distance from S over 100, never below 0. For scale
        // 2 by 1, S.x is 260; freely the drag would give 3 and 0.5, but the ratio of 2 makes it
        // 1.0 and 0.5.
        yFloatPoint position_after, scale_after, rotation_after;
    } cases[] = {
        {"move", {0, 0}, {1, 1}, {360, 240}, {460, 190}, 0, {360, 240}, 1, {1 / 7.2f, -0.5f / 4.8f}, {1, 1}, {0, 0}},
        {"move from an offset start", {0.1f, -0.1f}, {1, 1}, {360, 240}, {460, 190}, 0, {288, 288}, 1,
         {1.72f / 7.2f, -0.98f / 4.8f}, {1, 1}, {0, 0}},
        {"shift moves along the longer axis", {0, 0}, {1, 1}, {360, 240}, {460, 190}, 2, {360, 240}, 1,
         {1 / 7.2f, 0}, {1, 1}, {0, 0}},
        {"shift, vertical wins", {0, 0}, {1, 1}, {360, 240}, {380, 90}, 2, {360, 240}, 1, {0, -1.5f / 4.8f}, {1, 1},
         {0, 0}},
        {"ctrl rotates", {0, 0}, {1, 1}, {360, 240}, {460, 190}, 1, {360, 240}, 1, {0, 0}, {1, 1},
         {0.5f * deg, -1.0f * deg}},
        {"ctrl shift keeps the larger", {0, 0}, {1, 1}, {360, 240}, {460, 190}, 3, {360, 240}, 1, {0, 0}, {1, 1},
         {0, -1.0f * deg}},
        {"alt keeps the ratio", {0, 0}, {2, 1}, {360, 240}, {460, 190}, 4, {260, 240}, 2, {0, 0}, {1.0f, 0.5f}, {0, 0}},
        {"alt shift scales freely", {0, 0}, {1, 1}, {360, 240}, {460, 190}, 6, {360, 240}, 1, {0, 0}, {2, 0.5f},
         {0, 0}},
        {"alt clamps at 0", {0, 0}, {1, 1}, {360, 240}, {100, 0}, 6, {360, 240}, 1, {0, 0}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        kaEventAccessor shot, layer, channel;
        doc.player->NewShotEvent(shot, false);
        kaEventUtils::FindOrAddLayer(shot, layer, 1, true);
        kaEventUtils::FindOrAddChannel(layer, channel, 1, true);
        nePositionSettings ps;
        // The settings stay tied to the channel: the start values are written through ps, and what
        // the tracking call does to the channel is read back through it.
        channel.AssignToPositionSettings(ps);
        ps.SetPosition(c.position);
        ps.SetUserScale(c.scale);
        ps.SetRotation(yFloatPoint(0, 0));
        yPoint A, R, S;
        float q = 0;
        yRecord begin;
        begin.SetPoint('trkB', c.start);
        TrackChannelPlacement(&A, view, begin, *doc.player, layer, channel, scenes, &R, &S, &q);
        // The start call doesn't know the modifiers yet, so it fills A, R and S together. The drag
        // then uses one of them: R with Ctrl, otherwise S with Alt, otherwise A.
        const yPoint anchor = (c.mods & 1) ? R : (c.mods & 4) ? S : A;
        EXPECT_EQ(c.anchor.x, anchor.x) << c.what;
        EXPECT_EQ(c.anchor.y, anchor.y) << c.what;
        EXPECT_FLOAT_EQ(c.ratio, q) << c.what;
        EXPECT_FLOAT_EQ(c.position.x, ps.Position().x) << c.what << ": the start changes nothing";

        yRecord drag;
        drag.SetPoint('trkP', c.drag);
        drag.SetInt32('mods', c.mods);
        TrackChannelPlacement(&A, view, drag, *doc.player, layer, channel, scenes, &R, &S, &q);
        // Ctrl (1) or Alt (4) turns the drag into a rotation or a scaling, and the position must
        // then keep its start value. Shift (2) alone still moves.
        const bool moved = !(c.mods & 5);
        const yFloatPoint pos = ps.Position(), sc = ps.UserScale(), rot = ps.Rotation();
        EXPECT_NEAR(moved ? c.position_after.x : c.position.x, pos.x, 1e-5) << c.what;
        EXPECT_NEAR(moved ? c.position_after.y : c.position.y, pos.y, 1e-5) << c.what;
        EXPECT_NEAR(c.scale_after.x, sc.x, 1e-5) << c.what;
        EXPECT_NEAR(c.scale_after.y, sc.y, 1e-5) << c.what;
        EXPECT_NEAR(c.rotation_after.x, rot.x, 1e-3) << c.what;
        EXPECT_NEAR(c.rotation_after.y, rot.y, 1e-3) << c.what;

        yRecord idle;
        TrackChannelPlacement(&A, view, idle, *doc.player, layer, channel, scenes, &R, &S, &q);
        EXPECT_NEAR(pos.x, ps.Position().x, 1e-6) << c.what << ": no tracking keys change nothing";
    }
    EXPECT_FLOAT_EQ(1.5f, doc.player->FrameAspect());
}

// The delivered scenes on the engine's 3D assets: scene assets are read on first use and kept;
// the default scene stays flat for layers (its object serves transitions) and its corners are
// the flat quad's exactly; a scene asset's corners are its screens as drawn.
TEST(kaSceneListTest, DeliveredScenesOnTheEnginesThreeD) {
    UseSoftwareGL();
    AssetDocument doc;
    ASSERT_EQ(0, doc.assets->LoadResourceList(CORVANE_RSRC_DIR "/scene_list.xml", false, CORVANE_RSRC_DIR));
    const long missing = add_scene(*doc.assets, "gone", doc.folder.File("gone.lws").c_str());
    neBufferGroup* group = nullptr;
    nePlatform::CreateVideoBufferGroup(&group, 0);
    ASSERT_TRUE(nePlatform::Is3DLive(group));
    {
        kaSceneList scenes(*doc.assets, group);
        const int32_t quad = scenes.DefaultSceneID();
        const auto two = int32_t(doc.assets->FindAssetByUniqueName("two_screens"));
        ASSERT_NE(0, quad);
        EXPECT_EQ(nullptr, scenes.SceneObject(quad)) << "layers on the default scene draw flat";
        // The default scene has an object for this call although SceneObject gives null for it.
        // For two_screens both calls return the same object.
        void* side = scenes.SideSceneObject(quad);
        EXPECT_NE(nullptr, side);
        EXPECT_EQ(side, scenes.SideSceneObject(quad)) << "read once";
        void* s2 = scenes.SceneObject(two);
        EXPECT_NE(nullptr, s2);
        EXPECT_EQ(s2, scenes.SideSceneObject(two));
        EXPECT_EQ(nullptr, scenes.SceneObject(int32_t(missing)));
        EXPECT_EQ(nullptr, scenes.SceneObject(quad + 100000)) << "not an asset";

        neSceneVectors v;
        ASSERT_EQ(0, scenes.GetSceneVectors(quad, 0, v));
        // Compared exactly, because the default corners must be the flat quad's own numbers. The
        // corners read from a scene file below are allowed 2e-3.
        EXPECT_EQ(-0.5f, v.corner[0][0]);
        EXPECT_EQ(0.5f, v.corner[2][1]);
        ASSERT_EQ(0, scenes.GetSceneVectors(two, 1, v));
        // Screen 1 runs from 0 to 0.5 across and from -0.25 to 0.25 in height. Corner 0 has the
        // low x and low y, corner 1 the high x and corner 2 the high y.
        EXPECT_NEAR(0.0f, v.corner[0][0], 2e-3) << "screen 1 is the right half";
        EXPECT_NEAR(0.5f, v.corner[1][0], 2e-3);
        EXPECT_NEAR(-0.25f, v.corner[0][1], 2e-3);
        EXPECT_NEAR(0.25f, v.corner[2][1], 2e-3);
        EXPECT_EQ(-1, scenes.GetSceneVectors(two, 3, v)) << "no screen 3";
        // An asset whose file can't be read still succeeds with the flat corners, although its
        // scene object is null. A screen number the scene doesn't have is an error instead.
        ASSERT_EQ(0, scenes.GetSceneVectors(int32_t(missing), 0, v)) << "unreadable: the flat quad";
        EXPECT_EQ(-0.5f, v.corner[0][0]);
    }
    group->Release();
}
