// The settings of capture assets through "neXICapturePlugs": both renderers of an asset answer it,
// the controls change the picture while render threads draw, and showing goes to the process's
// settings window host.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "caDeviceControls.h"
#include "caXIPropertyPageHost.h"
#include "neBuffer.h"
#include "neCapturePlugs.h"
#include "neCaptureRenderers.h"
#include "neRendererFactory.h"
#include "yRecord.h"

namespace {

using namespace std::chrono_literals;

// Keeps the arguments of the latest call for the test to compare. The name goes into a
// std::string, so the check does not depend on how long the caller's pointer lives.
struct Host : caXIPropertyPageHost {
    std::atomic<long> shown{0};
    long parent = 0, observer = 0;
    std::string name;
    long ShowDeviceSettings(caSession*, long, const char* device_name, long parent_window, long observer_id) override {
        name = device_name;
        parent = parent_window;
        observer = observer_id;
        ++shown;
        return 0;
    }
};

// The fixture owns what make() puts in list and destroys it in TearDown. Interface pointers from
// plugs() and Controls() are counted separately, so each test releases its own.
class neCapturePlugsTest : public ::testing::Test {
protected:
    neRendererFactory factory;
    std::vector<neRenderer*> list;
    void SetUp() override {
        // Must be set before make() refreshes the descriptions, since the test devices are offered
        // only while this variable exists.
        setenv("CORVANE_TEST_CAPTURE", "1", 1);
        caTestSettings::Reset();
    }
    void TearDown() override {
        for (auto* r : list) r->Destroy();
        caTestSettings::Reset();
        unsetenv("CORVANE_TEST_CAPTURE");
    }
    // Looks the device up by its offered name and appends its renderers to list: two for "Test
    // Pattern", one for "Test Tone". If no name matches, d stays empty when it reaches
    // CreateRenderer.
    void make(const char* name) {
        yRecord all, d;
        factory.RefreshDescriptions();
        factory.OfferedDescriptions(all);
        for (unsigned long i = 0; i < all.ChildCount(); ++i)
            if (std::string(all.Child(i)->AsCString('name', "")) == name) d.Copy(*all.Child(i), true, false);
        ASSERT_EQ(0, factory.CreateRenderer(d, nullptr, nullptr, nullptr, list));
    }
    // Returns null if the renderer does not answer the interface; otherwise the caller must
    // Release the result.
    static neXICapturePlugs* plugs(neRenderer* r) {
        void* raw = nullptr;
        if (r->QueryInterface(kneXICapturePlugs, &raw) != 0 || !raw) return nullptr;
        // The void pointer is read back as xIUnknown first, so the compiler can adjust the address
        // on the way down to neXICapturePlugs.
        return static_cast<neXICapturePlugs*>(static_cast<xIUnknown*>(raw));
    }
};

}  // namespace

TEST_F(neCapturePlugsTest, BothRenderersAnswerAndShowGoesToTheHost) {
    make("Test Pattern");
    ASSERT_EQ(2u, list.size());
    for (neRenderer* r : list) {
        neXICapturePlugs* p = plugs(r);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->HasSettings());
        caXIDeviceControls* controls = nullptr;
        long device = -1;
        ASSERT_EQ(p->Controls(&controls, &device), 0);
        EXPECT_EQ(controls->Count(device), 2);
        controls->Release();
        EXPECT_EQ(p->ShowSettings(7, 9), -1);  // no host yet
        // A new host for each renderer, so shown must be exactly 1 every time round.
        Host host;
        caSetPropertyPageHost(&host);
        EXPECT_EQ(p->ShowSettings(7, 9), 0);
        // The host lives on the stack of this pass, so it is unregistered before it goes out of
        // scope.
        caSetPropertyPageHost(nullptr);
        EXPECT_EQ(host.shown.load(), 1);
        EXPECT_EQ(host.name, "Test Pattern");
        EXPECT_EQ(host.parent, 7);
        EXPECT_EQ(host.observer, 9);
        p->Release();
    }
    void* raw = nullptr;
    EXPECT_EQ(list[0]->QueryInterface("neXINothing", &raw), -1);
}

TEST_F(neCapturePlugsTest, ThreeThreadsRenderWhileControlsChange) {
    make("Test Pattern");
    neRenderer* video = list[0];
    neXICapturePlugs* p = plugs(video);
    ASSERT_NE(p, nullptr);
    caXIDeviceControls* controls = nullptr;
    long device = -1;
    ASSERT_EQ(p->Controls(&controls, &device), 0);
    std::atomic<bool> stop{false};
    std::atomic<long> drawn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            // Buffer, plug and settings belong to one thread each; the renderer and the two
            // atomics are shared.
            neBuffer* b = nullptr;
            ASSERT_EQ(0, video->AllocateBuffer(nullptr, &b));
            neRenderPlug plug{b, b, nullptr};
            neRenderSettings s;
            while (!stop) {
                if (video->RenderToBuffer(&plug, 1, s) == 0) ++drawn;
                std::this_thread::sleep_for(2ms);
            }
            delete b;
        });
    // At least 300 changes, and on until the renderers have drawn (a busy machine may hold them
    // back; bounded at two minutes).
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // With 12 pictures drawn after 300 changes, the loop goes on until the count reaches 31 or
    // time runs out.
    for (int i = 0; i < 300 || (drawn.load() <= 30 && std::chrono::steady_clock::now() < until); ++i) {
        int64_t taken = 0;
        // The value cycles through 0 to 127, so change 130 sets 2, and taken must report the same
        // number back.
        ASSERT_EQ(controls->Set(device, V4L2_CID_BRIGHTNESS, i % 128, &taken), 0);
        EXPECT_EQ(taken, i % 128);
        EXPECT_TRUE(p->HasSettings());
        std::this_thread::sleep_for(1ms);
    }
    stop = true;
    // The threads use video and locals of this test by reference, so they must end before the test
    // returns and TearDown destroys the renderer.
    for (auto& t : threads) t.join();
    EXPECT_GT(drawn.load(), 30);
    controls->Release();
    p->Release();
}

TEST_F(neCapturePlugsTest, SoundOnlyDevicesHaveTheirOwnControls) {
    make("Test Tone");
    ASSERT_EQ(1u, list.size());
    neXICapturePlugs* p = plugs(list[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->HasSettings());
    caXIDeviceControls* controls = nullptr;
    long device = -1;
    ASSERT_EQ(p->Controls(&controls, &device), 0);
    caControlInfo info;
    ASSERT_EQ(controls->Describe(device, 0, info), 0);
    EXPECT_EQ(info.name, "Frequency");
    controls->Release();
    p->Release();
}
