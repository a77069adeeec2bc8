#include "ne3DStage.h"
#include "neRenderFixture.h"

#include <cmath>
#include <string>

namespace {

// A scene list on the group's 3D assets.
struct Listed {
    neBufferGroup* group = nullptr;
    neNuvAssets* nuv = nullptr;
    neSceneList scenes;
    Listed() {
        nePlatform::CreateVideoBufferGroup(&group, 0);
        nuv = NuvAssetsOf(group);
        scenes.Use3D(nuv);
    }
    ~Listed() {
        if (nuv) nuv->Release();
        group->Release();
    }
    int32_t asset(const std::string& path, uint32_t key = 'rpth') {
        yRecord a("asset");
        a.SetCString(key, path.c_str());
        return scenes.NewSceneForAsset(&a);
    }
};

void ExpectCorners(const neSceneVectors& v, const float want[4][2], const char* what) {
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(v.corner[c][j], want[c][j], 2e-3) << what << " corner " << c << "," << j;
}

}  // namespace

TEST(neSceneListTest, SceneAssetsAreReadIntoSceneObjects) {
    Listed l;
    ASSERT_TRUE(l.nuv && l.nuv->Is3DLive()) << (l.nuv ? l.nuv->FailReason().CString() : "");
    const int32_t quad = l.asset(Scene3D("one_quad.lws"));
    ASSERT_NE(0, quad);
    EXPECT_NE(nullptr, l.scenes.SceneObject(quad));
    const int32_t by_url = l.asset(Scene3D("two_screens.lws"), 'url.');
    EXPECT_NE(nullptr, l.scenes.SceneObject(by_url)) << "'url.' when there is no resolved path";
    // A file that cannot be read, an asset without a file, no asset: an id drawn flat.
    for (int32_t id : {l.asset(Scene3D("absent.lws")), l.asset(""), l.scenes.NewSceneForAsset(nullptr)}) {
        EXPECT_NE(0, id);
        EXPECT_EQ(nullptr, l.scenes.SceneObject(id));
    }
    // Without the 3D assets every scene is flat.
    neSceneList flat;
    yRecord a("asset");
    a.SetCString('rpth', Scene3D("one_quad.lws").c_str());
    const int32_t id = flat.NewSceneForAsset(&a);
    EXPECT_NE(0, id);
    EXPECT_EQ(nullptr, flat.SceneObject(id));
}

TEST(neSceneListTest, VectorsOfRealScenesAreTheirScreensAsDrawn) {
    Listed l;
    ASSERT_TRUE(l.nuv && l.nuv->Is3DLive()) << (l.nuv ? l.nuv->FailReason().CString() : "");
    static const float whole[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    neSceneVectors v;
    // one_quad gives what the flat quad gives, so placements do not move.
    const int32_t quad = l.asset(Scene3D("one_quad.lws"));
    ASSERT_EQ(0, l.scenes.GetSceneVectors(quad, 0, v));
    ExpectCorners(v, whole, "one_quad");
    ASSERT_EQ(0, l.scenes.GetSceneVectors(l.scenes.DefaultSceneID(), 0, v));
    ExpectCorners(v, whole, "the flat default scene");
    // two_screens: the left and right halves at half height.
    const int32_t two = l.asset(Scene3D("two_screens.lws"));
    static const float left[4][2] = {{-0.5f, -0.25f}, {0.0f, -0.25f}, {0.0f, 0.25f}, {-0.5f, 0.25f}};
    static const float right[4][2] = {{0.0f, -0.25f}, {0.5f, -0.25f}, {0.5f, 0.25f}, {0.0f, 0.25f}};
    ASSERT_EQ(0, l.scenes.GetSceneVectors(two, 0, v));
    ExpectCorners(v, left, "screen 0");
    ASSERT_EQ(0, l.scenes.GetSceneVectors(two, 1, v));
    ExpectCorners(v, right, "screen 1");
    // A channel without a screen, an unknown scene: -1, the flat quad written.
    EXPECT_EQ(-1, l.scenes.GetSceneVectors(two, 4, v));
    ExpectCorners(v, whole, "no screen 4");
    EXPECT_EQ(-1, l.scenes.GetSceneVectors(999, 0, v));
}
