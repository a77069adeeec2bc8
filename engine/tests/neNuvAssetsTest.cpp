/*
 * Tests the 3D scene device reached through a video buffer group: how it is shared, what its
 * scenes draw, and what callers get when GL is missing or the device is lost. Group makes the
 * buffer group and Assets takes the group's neNuvAssets, so Assets is declared after Group and is
 * released before it. Load fills a new scene from a file, and Draw sets one picture per screen and
 * renders a small frame whose pixels the tests compare. A scene from Load belongs to the test,
 * which deletes it while its Assets still exists.
 */
#include "ne3DStage.h"

#include <atomic>
#include <thread>

#include "nePlatform.h"
#include "nuObjectManager.h"
#include "observer_probe.h"
#include "yObserver.h"

namespace {

constexpr long W = 64, H = 36;

// Owns one reference, given back in the destructor. A copy would release it twice, so tests hand
// on g instead.
struct Group {
    neBufferGroup* g = nullptr;
    explicit Group(neBufferGroup::Kind kind = neBufferGroup::kVideo) {
        if (kind == neBufferGroup::kVideo)
            nePlatform::CreateVideoBufferGroup(&g, 0);
        else
            nePlatform::CreateAudioBufferGroup(&g, "none");
    }
    ~Group() { g->Release(); }
};

// n can be null, which the destructor allows for but operator-> does not, so tests assert on n
// first.
struct Assets {
    neNuvAssets* n;
    explicit Assets(neBufferGroup* g) : n(NuvAssetsOf(g)) {}
    ~Assets() {
        if (n) n->Release();
    }
    neNuvAssets* operator->() const { return n; }
};

// Draws the scene with solid colours on screens 0.. (sub id = screen + 1).
std::vector<uint32_t> Draw(neNuvAssets& n, void* scene, const std::vector<uint32_t>& colours, float time = 0) {
    // The fill differs from the colours drawn and from transparent 0, so a pixel that DrawScene
    // never wrote shows up.
    std::vector<uint32_t> out(size_t(W * H), 0xDEADBEEFu);
    std::vector<nu_screen_data> table;
    // One hold spans the pictures and the draw. Callers share sub ids, so another thread could
    // otherwise replace a picture before it is drawn.
    neNuvAssets::Hold hold(n);
    for (size_t i = 0; i < colours.size(); ++i) {
        const std::vector<uint32_t> px(16 * 16, colours[i]);
        // Rows are 16 * 4 = 64 bytes. The second colour (i = 1) goes to sub id 2, slot 1, and its
        // table row names the same pair.
        EXPECT_EQ(n.SetScreenPicture(hold, long(i) + 1, long(i), px.data(), 16, 16, 64, false), 0);
        table.push_back({int32_t(i), int32_t(i) + 1, nullptr, 0});
    }
    EXPECT_EQ(n.DrawScene(hold, static_cast<nuScene*>(scene), table.data(), long(table.size()), time, W, H,
                          out.data(), W * 4),
              0);
    return out;
}

void* Load(neNuvAssets& n, const char* name) {
    void* s = n.NewScene();
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(n.LoadSceneFile(s, Scene3D(name).c_str(), n.ObjectHandedness()), 0) << name;
    return s;
}

}  // namespace

TEST(neNuvAssetsTest, VideoGroupsAnswerOneDeviceEach) {
    Group video, other, audio(neBufferGroup::kAudio);
    void* iface = nullptr;
    EXPECT_EQ(audio.g->QueryInterface(neXINuvAssets::XID(), &iface), -1);
    EXPECT_EQ(iface, nullptr);
    EXPECT_FALSE(nePlatform::Is3DLive(audio.g));
    EXPECT_EQ(nePlatform::HasMinimum3DSystem(), 0);

    Assets a(video.g), b(video.g), c(other.g);
    ASSERT_TRUE(a.n && b.n && c.n);
    EXPECT_EQ(a.n, b.n) << "one set per group, shared by every session";
    EXPECT_NE(a.n, c.n);
    ASSERT_TRUE(nePlatform::Is3DLive(video.g)) << "EGL or GL 3.3 did not come up: " << a->FailReason().CString();
    EXPECT_TRUE(a->FailReason().IsEmpty());
    EXPECT_NE(a->ObjectManager(), nullptr);
    EXPECT_EQ(&a->ObjectManager()->TextureManager(), a->TextureManager());
    EXPECT_NE(a->ObjectHandedness(), 0);
}

TEST(neNuvAssetsTest, ScenesLoadAndDrawTheirScreens) {
    Group video;
    Assets n(video.g);
    ASSERT_TRUE(n.n);
    ASSERT_TRUE(n->Is3DLive()) << n->FailReason().CString();

    void* quad = Load(*n.n, "one_quad.lws");
    const std::vector<uint32_t> red = Draw(*n.n, quad, {0xFFFF0000u});
    EXPECT_EQ(red, std::vector<uint32_t>(size_t(W * H), 0xFFFF0000u)) << "one_quad fills the frame";

    void* two = Load(*n.n, "two_screens.lws");
    const std::vector<uint32_t> px = Draw(*n.n, two, {0xFFFF0000u, 0xFF0000FFu});
    // Middle row, column 8: 18 * 64 + 8 = 1160. The check below reads column 56 of the same row.
    EXPECT_EQ(px[size_t(H / 2 * W + 8)], 0xFFFF0000u) << "screen 0 on the left";
    EXPECT_EQ(px[size_t(H / 2 * W + W - 8)], 0xFF0000FFu) << "screen 1 on the right";
    // 0 rather than the 0xDEADBEEF fill shows that the draw also writes the background.
    EXPECT_EQ(px[2], 0u) << "outside the screens stays transparent";

    // A bad file leaves the scene deletable; bad arguments are refused.
    void* bad = n->NewScene();
    EXPECT_NE(n->LoadSceneFile(bad, Scene3D("missing.lws").c_str(), n->ObjectHandedness()), 0);
    EXPECT_EQ(n->LoadSceneFile(nullptr, Scene3D("one_quad.lws").c_str(), 1), -1);
    {
        neNuvAssets::Hold hold(*n.n);
        uint32_t one = 0;
        EXPECT_EQ(n->DrawScene(hold, nullptr, nullptr, 0, 0, 1, 1, &one, 4), -1);
        // Two pixels need 8 bytes a row, so a stride of 4 is refused.
        EXPECT_EQ(n->DrawScene(hold, static_cast<nuScene*>(quad), nullptr, 0, 0, 2, 1, &one, 4), -1) << "stride";
        EXPECT_EQ(n->SetScreenPicture(hold, 1, 6, &one, 1, 1, 4, false), -1) << "slot";
    }
    n->DeleteScene(bad);
    n->DeleteScene(two);
    n->DeleteScene(quad);
}

TEST(neNuvAssetsTest, TwoRenderThreadsShareTheGroupDevice) {
    Group video;
    Assets n(video.g);
    ASSERT_TRUE(n.n);
    ASSERT_TRUE(n->Is3DLive()) << n->FailReason().CString();
    void* quad = Load(*n.n, "one_quad.lws");
    std::atomic<int> wrong{0};
    // Both workers use the same scene and sub id 1 with different colours, so a mix-up shows as
    // the other's colour in the centre pixel.
    auto worker = [&](uint32_t colour) {
        for (int i = 0; i < 12; ++i)
            if (Draw(*n.n, quad, {colour})[size_t(H / 2 * W + W / 2)] != colour) ++wrong;
    };
    std::thread a(worker, 0xFFFF0000u), b(worker, 0xFF00FF00u);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0) << "a session's texture and draw happen in one hold";
    n->DeleteScene(quad);
}

TEST(neNuvAssetsTest, WithoutGLScenesStayFlat) {
    neNuvAssets::ForceUnavailable(true);
    Group video;
    Assets n(video.g);
    ASSERT_TRUE(n.n);
    EXPECT_FALSE(n->Is3DLive()) << "the device is tried once, at the first use";
    // Lifting the switch does not revive this group: the failed attempt at its first use stands.
    neNuvAssets::ForceUnavailable(false);
    EXPECT_FALSE(nePlatform::Is3DLive(video.g));
    EXPECT_FALSE(n->FailReason().IsEmpty());
    EXPECT_EQ(nePlatform::HasMinimum3DSystem(), 0);
    EXPECT_EQ(n->ObjectHandedness(), 0);
    EXPECT_EQ(n->NewScene(), nullptr);
    EXPECT_EQ(n->ObjectManager(), nullptr);
    EXPECT_EQ(n->TextureManager(), nullptr);
    // A non-null scene pointer, so the refusals below come from the missing device and not from a
    // null argument.
    int dummy = 0;
    EXPECT_EQ(n->LoadSceneFile(&dummy, Scene3D("one_quad.lws").c_str(), 1), -1);
    neNuvAssets::Hold hold(*n.n);
    EXPECT_EQ(hold.Device(), nullptr);
    uint32_t px = 7;
    EXPECT_EQ(n->SetScreenPicture(hold, 1, 0, &px, 1, 1, 4, false), -1);
    EXPECT_EQ(n->DrawScene(hold, reinterpret_cast<nuScene*>(&dummy), nullptr, 0, 0, 1, 1, &px, 4), -1);
    EXPECT_EQ(px, 7u);
}

TEST(neNuvAssetsTest, LostDeviceDrawsNothingUntilResetAndPostsToObservers) {
    Group video;
    Assets n(video.g);
    ASSERT_TRUE(n.n);
    ASSERT_TRUE(n->Is3DLive()) << n->FailReason().CString();
    void* iface = nullptr;
    ASSERT_EQ(video.g->QueryInterface(neXID3DResetManager::XID(), &iface), 0);
    auto* manager = static_cast<neXID3DResetManager*>(iface);
    yObserverHandler::Startup();
    yObserverHandler handler("reset observers");
    ProbeObserver observer;
    handler.AddObserver(&observer);
    EXPECT_EQ(manager->RegisterObserver(observer.ObserverID()), 0);

    void* quad = Load(*n.n, "one_quad.lws");
    EXPECT_EQ(Draw(*n.n, quad, {0xFFFF0000u})[0], 0xFFFF0000u);
    n->DeviceLost();
    n->DeviceLost();   // posted once a loss
    // Empties the queue first, so a second post would be counted too.
    while (handler.ObserveOneMessage() == 0) {
    }
    ASSERT_EQ(observer.Count(), 1u);
    EXPECT_EQ(observer.Received()[0].what, uint32_t('_rSe'));
    EXPECT_FALSE(n->Is3DLive());
    {
        neNuvAssets::Hold hold(*n.n);
        EXPECT_EQ(hold.Device(), nullptr) << "the flat path draws until the reset";
    }

    // A reset that cannot bring 3D back says so and leaves it down.
    neNuvAssets::ForceUnavailable(true);
    EXPECT_NE(manager->Reset(nullptr, 0, nullptr), 0);
    neNuvAssets::ForceUnavailable(false);
    EXPECT_FALSE(n->Is3DLive());
    // A new device: the scene draws again with new textures.
    EXPECT_EQ(manager->Reset(nullptr, 0, nullptr), 0);
    EXPECT_TRUE(n->Is3DLive());
    // The scene is not loaded again, and blue cannot be mistaken for the red drawn before the
    // loss.
    EXPECT_EQ(Draw(*n.n, quad, {0xFF0000FFu}), std::vector<uint32_t>(size_t(W * H), 0xFF0000FFu));
    n->DeleteScene(quad);
    // The observer is destroyed before the handler, being declared later, so it leaves the handler
    // first.
    observer.RemoveFromOwner();
    manager->Release();
}
