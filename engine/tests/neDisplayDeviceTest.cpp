/*
 * Drives an output device against an in-memory display, so a test can compare the pixels and calls
 * that reach it. DisplayStage::pass sets the time, prepares and renders one frame; the device
 * hands it to FakeDisplay::Present, which copies it out. A full-screen sink is a second
 * FakeDisplay, opened by the first and fed during the same pass. The presented and closed counters
 * are what the tests use to tell whether a frame arrived or a sink was shut.
 */
#include <atomic>
#include <cstdio>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "neDisplayDevice.h"
#include "neRenderFixture.h"

namespace {

// A view's display: keeps the last frame, lists two monitors, makes full-screen sinks.
class FakeDisplay : public neXIDisplay, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Present(const uint32_t* xrgb, int32_t w, int32_t h, int32_t stride) override {
        // The last test presents from a render thread, so the frame and its size change together
        // under this lock.
        std::lock_guard<std::mutex> g(lock);
        // Tested before anything is written, so a refused frame leaves the old pixels and the
        // presented count as they were.
        if (dead) return -1;
        frame.assign(size_t(w) * h, 0);
        // The stride is in bytes and the copy is packed. With w = 30 and stride = 128, row 1 is
        // read from pixel 32 and stored at index 30.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) frame[size_t(y) * w + x] = xrgb[size_t(y) * (stride / 4) + x];
        width = w;
        height = h;
        ++presented;
        return 0;
    }
    long Monitor(long index, neMonitorInfo* out) override {
        // A non-zero answer past the last monitor is what ends the callers' enumeration loop.
        if (index < 0 || index >= 2) return -1;
        // Ids start at 1, which leaves 0 free for ActiveDisplay to report that no monitor is in
        // use.
        out->id = int32_t(index + 1);
        std::snprintf(out->name, sizeof out->name, "monitor %ld", index + 1);
        out->width = 1920;
        out->height = 1080;
        return 0;
    }
    long OpenFullscreenSink(int32_t id, neXIDisplay** out) override {
        if (id < 1 || id > 2) return -1;
        auto* s = new FakeDisplay();
        s->AddRef();   // one for us, one for the caller
        sinks.push_back(s);
        sink_ids.push_back(id);
        *out = s;
        return 0;
    }
    // Only counts the call. The sink stays in sinks with the reference taken at opening, so a test
    // can still inspect it after it was closed.
    void CloseFullscreenSink(neXIDisplay* sink) override { ++closed; (void)sink; }
    ~FakeDisplay() override {
        for (FakeDisplay* s : sinks) s->Release();
    }

    std::mutex lock;
    std::vector<uint32_t> frame;
    int32_t width = 0, height = 0;
    long presented = 0;
    long closed = 0;
    bool dead = false;   // its monitor went: Present answers -1
    std::vector<FakeDisplay*> sinks;
    std::vector<int32_t> sink_ids;
};

// Adds a display, a device and a live session to the render stage. The stage keeps its own
// reference to the display, so a test that releases it early must also null the pointer.
struct DisplayStage : RenderStage {
    FakeDisplay* display = new FakeDisplay();
    neOutputDevice* screen = nullptr;
    neRenderSession* shown = nullptr;
    DisplayStage() {
        foMediaRecord f;
        neUtils::MakeVideoFormat(W, H, 0, f);
        // The 2 is the mode bit the first test reads back through Mode().
        EXPECT_EQ(0, group->MakeVideoOutputDevice(display, f, 2, &screen));
        shown = new neRenderSession(group, screen, &theater, &list, &scenes, kneSessionLive);
    }
    // The session was built on the device, so it goes first, then the device, then the display it
    // presents to.
    ~DisplayStage() {
        delete shown;
        if (screen) screen->Release();
        if (display) display->Release();
    }
    // Answers -1 when no frame could be prepared, otherwise whatever Render returns.
    long pass(int64_t t = 1) {
        shown->SetTime(t);
        if (shown->PrepareRender(0, stage) != 0) return -1;
        return shown->Render();
    }
};

TEST(neDisplayDeviceTest, PresentsPixelsAsComposited) {
    DisplayStage s;
    ASSERT_NE(s.screen, nullptr);
    EXPECT_EQ(2, s.screen->Mode() & 2);
    const int32_t id = s.source(s.stage, s.colour(kRed));
    s.place(id, 0.25f, 0, 0.5f, 1.0f, 0.5f);   // right half, half opacity over black
    ASSERT_EQ(0, s.pass());
    std::lock_guard<std::mutex> g(s.display->lock);
    ASSERT_EQ(RenderStage::W, s.display->width);
    EXPECT_TRUE(Near(s.display->frame[10], kBlack));
    // Full red at half opacity over black is 255 * 0.5 = 127.5, about 0x80, with alpha still
    // opaque.
    EXPECT_TRUE(Near(s.display->frame[size_t(RenderStage::W) * 10 + 50], 0xFF800000u));
}

TEST(neDisplayDeviceTest, FollowsSetFormatAndShowsNothingWhileSuspended) {
    DisplayStage s;
    s.source(s.stage, s.colour(kGreen));
    ASSERT_EQ(0, s.pass());
    s.screen->Suspend();
    // A suspended device lets the pass succeed but presents nothing, so the count stays at 1.
    ASSERT_EQ(0, s.pass());
    EXPECT_EQ(1, s.display->presented);
    s.screen->Resume();
    foMediaRecord f;
    neUtils::MakeVideoFormat(32, 18, 0, f);
    // The same session goes on after the change; the next pass arrives at 32 by 18.
    ASSERT_EQ(0, s.screen->SetFormat(f));
    ASSERT_EQ(0, s.pass());
    std::lock_guard<std::mutex> g(s.display->lock);
    EXPECT_EQ(32, s.display->width);
    EXPECT_EQ(18, s.display->height);
    EXPECT_TRUE(Near(s.display->frame[5], kGreen));
    // A record that was never given a video format is refused with -22.
    foMediaRecord bad;
    EXPECT_EQ(-22, s.screen->SetFormat(bad));
}

TEST(neDisplayDeviceTest, PresentAfterDetachIsANoOp) {
    DisplayStage s;
    s.source(s.stage, s.colour(kGreen));
    ASSERT_EQ(0, s.pass());
    s.screen->Detach();
    // The view goes away with the device's reference gone: nothing may reach it any more.
    s.display->Release();
    // Keeps the stage's destructor from releasing the display a second time.
    s.display = nullptr;
    EXPECT_NE(0, s.pass());   // no frame to draw into
    neBuffer frame;
    EXPECT_EQ(-22, s.screen->Present(&frame));
    void* ext = nullptr;
    // The interface can still be obtained after Detach, but its calls answer -1 as there is no
    // display to ask.
    ASSERT_EQ(0, s.screen->QueryInterface(kneXIExternalDisplay, &ext));
    auto* x = static_cast<neXIExternalDisplay*>(ext);
    EXPECT_EQ(-1, x->ShowOn(1));
    yString name;
    EXPECT_EQ(-1, x->EnumerateDisplays(0, name, nullptr));
    x->Release();
}

TEST(neDisplayDeviceTest, ExternalMonitorShowsTheLiveOutput) {
    DisplayStage s;
    s.source(s.stage, s.colour(kBlue));
    void* ext = nullptr;
    ASSERT_EQ(0, s.screen->QueryInterface(kneXIExternalDisplay, &ext));
    auto* x = static_cast<neXIExternalDisplay*>(ext);
    std::vector<std::string> names;
    yString name;
    int32_t id = 0;
    for (long i = 0; x->EnumerateDisplays(i, name, &id) == 0; ++i) names.push_back(name.CString());
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("monitor 2", names[1]);
    EXPECT_EQ(-1, x->ShowOn(9));
    ASSERT_EQ(0, x->ShowOn(2));
    EXPECT_EQ(2, x->ActiveDisplay());
    ASSERT_EQ(0, s.pass());
    // One sink, not two: the refused ShowOn(9) opened nothing.
    ASSERT_EQ(1u, s.display->sinks.size());
    FakeDisplay* sink = s.display->sinks[0];
    EXPECT_EQ(1, sink->presented);
    EXPECT_TRUE(Near(sink->frame[0], kBlue));
    // Another monitor closes the first sink.
    ASSERT_EQ(0, x->ShowOn(1));
    EXPECT_EQ(1, s.display->closed);
    ASSERT_EQ(0, x->Off());
    EXPECT_EQ(2, s.display->closed);
    EXPECT_EQ(0, x->ActiveDisplay());
    ASSERT_EQ(0, s.pass());
    // After Off the pass still succeeds, but the sink keeps its single frame.
    EXPECT_EQ(1, sink->presented);
    x->Release();
}

TEST(neDisplayDeviceTest, ASinkWhoseMonitorWentIsLetGoAndTheViewPlaysOn) {
    DisplayStage s;
    s.source(s.stage, s.colour(kBlue));
    void* ext = nullptr;
    ASSERT_EQ(0, s.screen->QueryInterface(kneXIExternalDisplay, &ext));
    auto* x = static_cast<neXIExternalDisplay*>(ext);
    ASSERT_EQ(0, x->ShowOn(2));
    ASSERT_EQ(0, s.pass());
    FakeDisplay* sink = s.display->sinks[0];
    {
        std::lock_guard<std::mutex> g(sink->lock);
        sink->dead = true;
    }
    // The sink's failure does not fail the pass. The device drops and closes the sink within this
    // same pass.
    ASSERT_EQ(0, s.pass(2));
    EXPECT_EQ(0, x->ActiveDisplay());
    EXPECT_EQ(1, s.display->closed);
    // Only the display's own reference is left; nothing reaches the dead sink any more.
    EXPECT_EQ(2, sink->AddRef());
    sink->Release();
    ASSERT_EQ(0, s.pass(3));
    // The view got all three passes, the sink only the one before its monitor went.
    EXPECT_EQ(3, s.display->presented);
    EXPECT_EQ(1, sink->presented);
    // Off with nothing shown closes nothing twice; another monitor opens again.
    ASSERT_EQ(0, x->Off());
    EXPECT_EQ(1, s.display->closed);
    ASSERT_EQ(0, x->ShowOn(1));
    EXPECT_EQ(1, x->ActiveDisplay());
    x->Release();
}

TEST(neDisplayDeviceTest, ShowOnAndOffWhileTheRenderThreadPresents) {
    DisplayStage s;
    s.source(s.stage, s.colour(kGreen));
    void* ext = nullptr;
    ASSERT_EQ(0, s.screen->QueryInterface(kneXIExternalDisplay, &ext));
    auto* x = static_cast<neXIExternalDisplay*>(ext);
    std::atomic<bool> stop{false};
    std::thread render([&] {
        for (int64_t t = 1; !stop; ++t) EXPECT_EQ(0, s.pass(t));
    });
    for (int i = 0; i < 200; ++i) {
        // Alternates monitors 1 and 2, with Off after every third call. Switches therefore start
        // both from an open sink and from none: i = 2 replaces a sink, i = 1 follows an Off.
        EXPECT_EQ(0, x->ShowOn(1 + i % 2));
        if (i % 3 == 0) {
            EXPECT_EQ(0, x->Off());
        }
    }
    stop = true;
    // Joined before the counters are read, so no pass is still running.
    render.join();
    // The loop's last step, i = 199, is not a multiple of 3 and leaves a sink open; without this
    // Off the two counts below would differ by one.
    EXPECT_EQ(0, x->Off());
    EXPECT_EQ(0, x->ActiveDisplay());
    // Every sink opened was closed once.
    EXPECT_EQ(long(s.display->sinks.size()), s.display->closed);
    x->Release();
}

}  // namespace
