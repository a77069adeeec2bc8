#include "ne3DStage.h"
#include "neAllocCounter.h"
#include "neRenderFixture.h"

#include <thread>

namespace {

// A stage with one layer of channels; the layer's scene is 3D once Use3D loads a scene file.
struct SceneStage : RenderStage {
    neNuvAssets* nuv = nullptr;
    void* scene = nullptr;
    int32_t layer = 0, scene_id = 0;

    SceneStage() {
        nuv = NuvAssetsOf(group);
        layer = container(stage, 0, kneTypeLayer);
    }
    ~SceneStage() {
        scenes.SetSceneObject(scene_id, nullptr);
        if (nuv) {
            nuv->DeleteScene(scene);
            nuv->Release();
        }
    }
    // A channel of the layer showing a solid colour; the channel's id.
    int32_t channel(uint32_t argb) {
        const int32_t c = container(layer);
        source(c, colour(argb));
        return c;
    }
    bool Use3D(const char* file) {
        if (!nuv) return false;
        scene = nuv->NewScene();
        if (!scene || nuv->LoadSceneFile(scene, Scene3D(file).c_str(), nuv->ObjectHandedness()) != 0) return false;
        scene_id = scenes.NewScene();
        scenes.SetSceneObject(scene_id, scene);
        edit(layer, [&](yRecord& e) { e.SetInt32(kneSceneID, scene_id); });
        return true;
    }
};

// Frames equal within two levels a channel (the tolerance of the 3D golden images).
void ExpectFrame(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    long bad = 0;
    size_t first = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (!Near(got[i], want[i], 2) && !bad++) first = i;
    EXPECT_EQ(bad, 0) << what << ": first at " << first % RenderStage::W << "," << first / RenderStage::W
                      << std::hex << " 0x" << got[first] << " != 0x" << want[first];
}

}  // namespace

TEST(neSceneLayerTest, OneQuadSceneEqualsTheFlatComposite) {
    SceneStage s;
    s.channel(kRed);
    const std::vector<uint32_t> flat = s.frame();
    ASSERT_TRUE(s.Use3D("one_quad.lws")) << s.nuv->FailReason().CString();
    ASSERT_TRUE(s.nuv->Is3DLive());
    const long uploads = s.nuv->Uploads();
    ExpectFrame(s.frame(), flat, "one_quad");
    EXPECT_GT(s.nuv->Uploads(), uploads);

    // A picture that did not change is not uploaded again.
    const long after = s.nuv->Uploads();
    s.frame(2);
    s.frame(3);
    EXPECT_EQ(s.nuv->Uploads(), after);

    // Opacity, and z-order against a flat layer in front.
    s.place(s.layer, 0, 0, 1, 1, 0.5f);
    EXPECT_TRUE(Near(RenderStage::at(s.frame(4), 32, 18), Mix(kBlack, kRed, 0.5), 2));
    const int32_t front = s.container(s.stage, 1);
    s.source(front, s.colour(kGreen));
    s.place(front, -0.25f, 0, 0.5f, 1);
    const std::vector<uint32_t> px = s.frame(5);
    EXPECT_EQ(RenderStage::at(px, 8, 18), kGreen) << "the flat layer above covers the scene";
    EXPECT_TRUE(Near(RenderStage::at(px, 56, 18), Mix(kBlack, kRed, 0.5), 2));
}

TEST(neSceneLayerTest, TwoScreensShowTwoChannelsInTheirPlaces) {
    SceneStage s;
    s.channel(kRed);
    s.channel(kBlue);
    ASSERT_TRUE(s.Use3D("two_screens.lws")) << s.nuv->FailReason().CString();
    const std::vector<uint32_t> px = s.frame();
    EXPECT_EQ(RenderStage::at(px, 8, 18), kRed) << "channel 0 on screen 0, the left half";
    EXPECT_EQ(RenderStage::at(px, 56, 18), kBlue) << "channel 1 on screen 1, the right half";
    EXPECT_EQ(RenderStage::at(px, 32, 1), kBlack) << "outside the screens the program's black";
}

TEST(neSceneLayerTest, WithoutGLTheSceneIsDrawnFlat) {
    neNuvAssets::ForceUnavailable(true);
    SceneStage s;
    s.channel(kRed);
    const std::vector<uint32_t> flat = s.frame();
    void* fake = &s;   // never drawn: without a device the layer takes the flat path
    s.scene_id = s.scenes.NewScene();
    s.scenes.SetSceneObject(s.scene_id, fake);
    s.edit(s.layer, [&](yRecord& e) { e.SetInt32(kneSceneID, s.scene_id); });
    EXPECT_EQ(s.frame(2), flat);
    EXPECT_FALSE(nePlatform::Is3DLive(s.group));
    neNuvAssets::ForceUnavailable(false);
}

// Two sessions of one group draw the scene at once on two threads (each into its own frame).
TEST(neSceneLayerTest, TwoRenderThreadsDrawScenesAtOnce) {
    SceneStage s;
    s.channel(kRed);
    s.channel(kBlue);
    ASSERT_TRUE(s.Use3D("two_screens.lws")) << s.nuv->FailReason().CString();
    neRenderSession* other = s.session->Duplicate();
    std::atomic<int> wrong{0};
    auto run = [&](neRenderSession* session) {
        for (int i = 0; i < 10; ++i) {
            if (session->PrepareRender(kneRenderNoPresent, s.stage) != 0 || session->Render() != 0) {
                ++wrong;
                continue;
            }
            const neBuffer* f = session->ScratchFrame();
            const uint32_t* px = f->Pixels();
            const int32_t row = f->BytesPerRow() / 4;
            if (f->Width() != RenderStage::W || px[18 * row + 8] != kRed || px[18 * row + 56] != kBlue) ++wrong;
        }
    };
    s.session->SetScratchSize(RenderStage::W, RenderStage::H);
    other->SetScratchSize(RenderStage::W, RenderStage::H);
    std::thread a(run, s.session), b(run, other);
    a.join();
    b.join();
    delete other;
    EXPECT_EQ(wrong.load(), 0);
}

// A device lost mid-run: the layer draws flat until the reset, then in 3D again.
TEST(neSceneLayerTest, ForcedDeviceResetMidRunRecovers) {
    SceneStage s;
    s.channel(kRed);
    s.channel(kBlue);
    const std::vector<uint32_t> flat = s.frame();
    ASSERT_TRUE(s.Use3D("two_screens.lws")) << s.nuv->FailReason().CString();
    const std::vector<uint32_t> scene = s.frame(2);
    EXPECT_NE(scene, flat);
    s.nuv->DeviceLost();
    EXPECT_EQ(s.frame(3), flat) << "the flat quad while the device is lost";
    {
        // The reset runs with the theater write-locked, as the application calls it.
        yAutoCriticalWrite lock(&s.theater.Lock());
        EXPECT_EQ(s.nuv->Reset(nullptr, 0, nullptr), 0);
    }
    ExpectFrame(s.frame(4), scene, "after the reset");
}

// A channel's obj_* keys reach its screen as the settings record; its border asset ('nuBD') is the
// decoration texture the scene renderer borrows for that id.
TEST(neSceneLayerTest, ChannelSettingsAndBorderReachTheScreen) {
    SceneStage s;
    const int32_t c = s.channel(kRed);
    ASSERT_TRUE(s.Use3D("one_quad.lws")) << s.nuv->FailReason().CString();
    const std::vector<uint32_t> plain = s.frame();
    // obj_pos moves the screen a quarter of the plane (1.8 units) to the right.
    s.edit(c, [](yRecord& e) { e.SetFloatPoint('nuPo', yFloatPoint(1.8f, 0)); });
    std::vector<uint32_t> px = s.frame(2);
    EXPECT_EQ(RenderStage::at(px, 8, 18), kBlack) << "the left quarter is uncovered";
    EXPECT_TRUE(Near(RenderStage::at(px, 40, 18), kRed, 2));
    // A border asset the list does not know: no decoration.
    s.edit(c, [](yRecord& e) {
        e.RemoveID('nuPo');
        e.SetInt32(kneBorder, 77);
    });
    ExpectFrame(s.frame(3), plain, "unknown border");
    // A green border asset: its picture is uploaded once and decorates the red screen.
    s.install(new neSolidColourRenderer(kGreen), 77);
    const long before = s.nuv->Uploads();
    px = s.frame(4);
    EXPECT_EQ(s.nuv->Uploads(), before + 1) << "the border's picture, the screen's unchanged";
    EXPECT_NE(px, plain);
    s.frame(5);
    EXPECT_EQ(s.nuv->Uploads(), before + 1) << "an unchanged border is not uploaded again";
}

// A keyed channel's screen is its picture keyed as on a flat layer, with alpha: what lies behind the
// scene shows where the key took the green out, blended in the key's soft band. On "one_quad" the
// frame is the flat composite of the same keyed layer, wherever the key event sits.
TEST(neSceneLayerTest, KeyedChannelShowsWhatIsBehindWhereTheKeyTookTheColourOut) {
    const std::vector<uint32_t> pic = GreenScreen(true);
    const struct {
        const char* where;
        bool on_layer;
    } cases[] = {{"key on the channel", false}, {"key on the scene layer", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.where);
        SceneStage s;
        s.source(s.stage, s.colour(kBlue), -1);   // behind the scene layer
        const int32_t c = s.container(s.layer);
        s.source(c, s.install(new nePictureRenderer(pic.data(), RenderStage::W, RenderStage::H)));
        const std::vector<uint32_t> plain = s.frame();
        const int32_t config = s.key(k.on_layer ? s.layer : c, kScreenGreen);
        const std::vector<uint32_t> flat = s.frame(2);
        ASSERT_EQ(RenderStage::at(flat, 2, 2), kBlue) << "keyed out";
        ASSERT_TRUE(Near(RenderStage::at(flat, 32, 18), kFrontRed, 2)) << "kept";
        long soft = 0;
        for (int32_t x = 0; x < RenderStage::W; ++x) {
            const uint32_t c = RenderStage::at(flat, x, RenderStage::H - 3);
            soft += c != kBlue && !Near(c, pic[size_t(RenderStage::H - 3) * RenderStage::W + x], 2);
        }
        ASSERT_GT(soft, 0) << "the ramp crosses the soft band";

        ASSERT_TRUE(s.Use3D("one_quad.lws")) << s.nuv->FailReason().CString();
        ExpectFrame(s.frame(3), flat, "keyed");
        // The key switched off and on again: the screen follows.
        neChromaKeyAccessor key;
        ASSERT_EQ(0, key.Set(config, &s.theater));
        ckParameters p;
        ASSERT_EQ(0, key.GetParameters(p));
        p.active = false;
        key.SetParameters(p);
        ExpectFrame(s.frame(4), plain, "key off");
        p.active = true;
        key.SetParameters(p);
        ExpectFrame(s.frame(5), flat, "key on again");
    }
}

// A border matte multiplies its screen, alpha included: where the matte is clear the scene's
// background shows, in between the two blend by the matte's alpha. Golden: the flat composite of
// the picture with the matte's alpha.
TEST(neSceneLayerTest, BorderMatteTakesTheScreenOutByItsAlpha) {
    constexpr int32_t W = RenderStage::W, H = RenderStage::H;
    std::vector<uint32_t> matte(size_t(W) * H), matted(matte.size());
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t a = uint32_t(x * 255 / (W - 1)) << 24;
            matte[size_t(y) * W + x] = a | 0xFFFFFFu;
            matted[size_t(y) * W + x] = a | (kFrontRed & 0xFFFFFFu);
        }
    SceneStage golden;
    golden.source(golden.stage, golden.colour(kBlue), -1);
    golden.source(golden.container(golden.layer), golden.install(new nePictureRenderer(matted.data(), W, H)));
    const std::vector<uint32_t> want = golden.frame();

    SceneStage s;
    s.source(s.stage, s.colour(kBlue), -1);
    const int32_t c = s.channel(kFrontRed);
    s.install(new nePictureRenderer(matte.data(), W, H), 77);
    s.edit(c, [](yRecord& e) { e.SetInt32(kneBorder, 77); });
    ASSERT_TRUE(s.Use3D("one_quad.lws")) << s.nuv->FailReason().CString();
    ExpectFrame(s.frame(), want, "matted");
}

// After warm-up a pass over a scene layer allocates nothing (the GL driver's own heap aside),
// with a picture that changes every pass and a border.
TEST(neSceneLayerTest, NoAllocationPerFrameAfterWarmUp) {
    SceneStage s;
    const int32_t moving = s.container(s.layer);
    s.theater.StartAction(s.source(moving, s.install(new neTimeEncodingRenderer())), 1, 0, 0);
    const int32_t framed = s.channel(kBlue);
    s.install(new neSolidColourRenderer(kGreen), 77);
    s.edit(framed, [](yRecord& e) { e.SetInt32(kneBorder, 77); });
    ASSERT_TRUE(s.Use3D("two_screens.lws")) << s.nuv->FailReason().CString();
    auto pass = [&](int64_t t) {
        s.session->SetTime(t);
        EXPECT_EQ(0, s.session->PrepareRender(0, s.stage));
        EXPECT_EQ(0, s.session->Render());
    };
    for (int64_t t = 1; t <= 5; ++t) pass(t * 33333);
    const long uploads = s.nuv->Uploads();
    neAllocCounter::Start();
    for (int64_t t = 6; t <= 15; ++t) pass(t * 33333);
    EXPECT_EQ(0, neAllocCounter::Stop());
    EXPECT_GE(s.nuv->Uploads(), uploads + 10) << "the moving picture went up every pass";
}
