/*
 * Exercises video sinks, which take 32-bit frames through Present and show them when their window
 * paints. A frame goes from Present through RunUntilIdle to a kMsgPaint in VideoProc, which calls
 * Draw; ReadPixel, LastFrame and GetCounters then tell what became of it. The fixture's sink_
 * reaches VideoProc through the global g_sink, since a window procedure is a plain function
 * without access to the fixture. The monitor tests start the window system again with two monitors
 * and use sinks that come with their own window.
 */
#include "NwsTestWindow.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace nwstest;

namespace {
// Points at the fixture's sink_ member itself, so VideoProc sees a sink that is created or reset
// later, and no extra reference keeps one alive. It is null outside a test.
std::shared_ptr<nws::VideoSink>* g_sink = nullptr;

// BeginPaint and EndPaint are paired even when there is no sink to draw, as in a paint that comes
// before the test has made one.
intptr_t VideoProc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == nws::kMsgPaint) {
        nws::PaintStruct ps;
        nws::DC& dc = nws::BeginPaint(h, ps);
        if (g_sink && *g_sink) (*g_sink)->Draw(dc, nws::GetClientRect(h));
        nws::EndPaint(h, ps);
        return 0;
    }
    return nws::DefWindowProc(h, msg, w, l);
}

// The rows have no padding, so the stride to pass to Present is w * 4 bytes. The cast makes the
// product a size_t before it can overflow an int.
std::vector<uint32_t> Frame(int w, int h, uint32_t colour) { return std::vector<uint32_t>(size_t(w) * h, colour); }
}  // namespace

class nwsVideoSinkTest : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        nws::ClassInfo info;
        info.name = "test::video";
        info.proc = VideoProc;
        nws::RegisterClass(info);
        g_sink = &sink_;
    }
    void TearDown() override {
        // Cleared before the sink is released, so a paint during the teardown finds nothing to
        // draw through.
        g_sink = nullptr;
        sink_.reset();
        Headless::TearDown();
    }
    std::shared_ptr<nws::VideoSink> sink_;
};

TEST_F(nwsVideoSinkTest, OnlyTheNewestFrameIsDrawn) {
    nws::Hwnd top = Top({0, 0, 64, 48});
    nws::Hwnd view = Child(top, {0, 0, 32, 24}, "test::video");
    sink_ = nws::CreateVideoSink(view);
    nws::test::RunUntilIdle();
    // Nothing paints between these calls, so red and green are each superseded undrawn and only
    // blue reaches the window: 3 presented, 2 replaced, 1 drawn.
    for (uint32_t c : {0xFF0000u, 0x00FF00u, 0x0000FFu}) {
        auto f = Frame(32, 24, c | 0x12000000u);   // alpha is ignored
        ASSERT_EQ(sink_->Present(f.data(), 32, 24, 32 * 4), 0);
    }
    nws::test::RunUntilIdle();
    auto c = sink_->GetCounters();
    EXPECT_EQ(c.presented, 3u);
    EXPECT_EQ(c.replaced, 2u);
    EXPECT_EQ(c.drawn, 1u);
    EXPECT_EQ(nws::test::ReadPixel(view, 5, 5), (nws::Colour{0, 0, 255, 255}));
    nws::Bitmap last;
    ASSERT_TRUE(sink_->LastFrame(last));
    // The frame went in as 0x120000FF and comes back opaque.
    EXPECT_EQ(last.Pixel(0, 0), 0xFF0000FFu);
}

TEST_F(nwsVideoSinkTest, FramesAreScaledToTheWindow) {
    nws::Hwnd top = Top({0, 0, 64, 48});
    nws::Hwnd view = Child(top, {0, 0, 64, 48}, "test::video");
    sink_ = nws::CreateVideoSink(view);
    auto f = Frame(16, 12, 0x00FF00u);
    ASSERT_EQ(sink_->Present(f.data(), 16, 12, 16 * 4), 0);
    nws::test::RunUntilIdle();
    // 16x12 grows by 4 to 64x48. The last pixel is read because an unscaled frame would end at
    // 15,11.
    EXPECT_EQ(nws::test::ReadPixel(view, 63, 47), (nws::Colour{0, 255, 0, 255}));
}

TEST_F(nwsVideoSinkTest, PresentingWhileTheWindowIsDestroyedIsSafe) {
    nws::Hwnd top = Top({0, 0, 64, 48});
    nws::Hwnd view = Child(top, {0, 0, 64, 48}, "test::video");
    sink_ = nws::CreateVideoSink(view);
    // The thread presents through this copy, because sink_ is reset below while the thread still
    // runs. The lambda captures locals by reference, so the thread must be joined before the test
    // returns.
    std::shared_ptr<nws::VideoSink> sink = sink_;
    std::atomic<bool> stop{false};
    std::atomic<long> refused{0};
    std::thread render([&] {
        auto f = Frame(64, 48, 0x336699u);
        while (!stop.load()) {
            if (sink->Present(f.data(), 64, 48, 64 * 4) != 0) {
                ++refused;
                // Ends the loop at the fourth refusal, so the thread does not spin on a dead
                // window until it is told to stop.
                if (refused.load() > 3) break;
            }
        }
    });
    for (int i = 0; i < 20; ++i) nws::test::RunUntilIdle();
    nws::DestroyWindow(view);
    sink_.reset();   // the render thread keeps its own reference
    for (int i = 0; i < 5; ++i) nws::test::RunUntilIdle();
    while (refused.load() == 0) std::this_thread::yield();
    // The wait above ends only once Present has refused a frame, so the thread is known to have
    // met the destroyed window before it is stopped.
    stop = true;
    render.join();
    auto f = Frame(64, 48, 0);
    EXPECT_EQ(sink->Present(f.data(), 64, 48, 64 * 4), -1);
}

TEST_F(nwsVideoSinkTest, ASinkForAWindowMadeOnAnotherThreadBindsWhenItExists) {
    nws::Hwnd top = Top({0, 0, 64, 48});
    nws::test::RunUntilIdle();
    nws::Hwnd view = 0;
    // Starts at 1 so that the 0 expected below can only have come from Present.
    long early = 1;
    std::thread t([&] {
        view = Child(top, {0, 0, 64, 48}, "test::video");
        sink_ = nws::CreateVideoSink(view);
        auto f = Frame(64, 48, 0xFF0000u);
        early = sink_->Present(f.data(), 64, 48, 64 * 4);   // before the window exists: dropped
    });
    // Joined before the main thread runs its queue, which makes sure that the early frame is
    // presented while the window does not exist yet.
    t.join();
    // A frame dropped for want of a window is reported as success, unlike one for a destroyed
    // window, which gets -1. Only the presented counter, still 0, shows the loss.
    EXPECT_EQ(early, 0);
    nws::test::RunUntilIdle();
    EXPECT_EQ(sink_->GetCounters().presented, 0u);
    // Green, so that it cannot be mistaken for the dropped red frame.
    auto f = Frame(64, 48, 0x00FF00u);
    ASSERT_EQ(sink_->Present(f.data(), 64, 48, 64 * 4), 0);
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::test::ReadPixel(view, 1, 1), (nws::Colour{0, 255, 0, 255}));
}

TEST_F(nwsVideoSinkTest, AFullscreenSinkCoversItsMonitor) {
    // SetUp has already started the window system, and the monitor list is given through the
    // environment before Startup, so it has to be started anew. The variable is removed afterwards
    // to keep it from later tests.
    nws::Shutdown();
    setenv("NWS_HEADLESS_MONITORS", "1920x1080+0+0,1280x720+1920+0", 1);
    ASSERT_EQ(nws::Startup(nws::BackendKind::kHeadless, "test"), 0);
    unsetenv("NWS_HEADLESS_MONITORS");
    auto monitors = nws::EnumMonitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_TRUE(monitors[0].primary);
    auto sink = nws::OpenFullscreenSink(1);
    ASSERT_TRUE(sink);
    EXPECT_EQ(nws::GetWindowRect(sink->Window()), (nws::Rect{1920, 0, 1280, 720}));
    EXPECT_NE(nws::GetForegroundWindow(), sink->Window());   // never activated
    auto f = Frame(16, 9, 0xFFFFFFu);
    ASSERT_EQ(sink->Present(f.data(), 16, 9, 16 * 4), 0);
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::test::ReadPixel(sink->Window(), 640, 360), (nws::Colour{255, 255, 255, 255}));
    nws::CloseFullscreenSink(sink);
    // The shared pointer still holds the sink after the close; it just refuses frames.
    EXPECT_EQ(sink->Present(f.data(), 16, 9, 16 * 4), -1);
    EXPECT_FALSE(nws::OpenFullscreenSink(5));
}

TEST_F(nwsVideoSinkTest, MonitorsAreNamedListedFromAnyThreadAndAGoneOneClosesItsSink) {
    nws::Shutdown();
    setenv("NWS_HEADLESS_MONITORS", "1920x1080+0+0,1280x720+1920+0", 1);
    ASSERT_EQ(nws::Startup(nws::BackendKind::kHeadless, "test"), 0);
    unsetenv("NWS_HEADLESS_MONITORS");
    std::vector<nws::MonitorInfo> seen;
    std::thread([&] { seen = nws::EnumMonitors(); }).join();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "HEADLESS-1");
    EXPECT_EQ(seen[1].name, "HEADLESS-2");
    auto sink = nws::OpenFullscreenSink(1);
    ASSERT_TRUE(sink);
    // A 4:3 frame on a 16:9 monitor: black bars left and right.
    auto f = Frame(40, 30, 0xFFFFFFu);
    // 40x30 fits 720 rows at a scale of 24, which makes it 960 wide and leaves 1280 - 960 = 320,
    // or 160 on each side. The picture covers x from 160 to 1119, so 10 and 1270 lie in the bars
    // and 640 in the picture.
    ASSERT_EQ(sink->Present(f.data(), 40, 30, 40 * 4), 0);
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::test::ReadPixel(sink->Window(), 10, 360), (nws::Colour{0, 0, 0, 255}));
    EXPECT_EQ(nws::test::ReadPixel(sink->Window(), 640, 360), (nws::Colour{255, 255, 255, 255}));
    EXPECT_EQ(nws::test::ReadPixel(sink->Window(), 1270, 360), (nws::Colour{0, 0, 0, 255}));
    // Dropping the second monitor closes its sink within this call, with no CloseFullscreenSink
    // and no idle run.
    nws::test::SetMonitors("1920x1080+0+0");
    EXPECT_EQ(nws::EnumMonitors().size(), 1u);
    EXPECT_EQ(sink->Present(f.data(), 40, 30, 40 * 4), -1);
    EXPECT_FALSE(nws::IsWindow(sink->Window()));
}

TEST_F(nwsVideoSinkTest, FramesReadByLastFrameAreStillDrawnOrCountedReplaced) {
    nws::Hwnd top = Top({0, 0, 64, 48});
    nws::Hwnd view = Child(top, {0, 0, 32, 24}, "test::video");
    sink_ = nws::CreateVideoSink(view);
    nws::test::RunUntilIdle();
    nws::Bitmap b;
    auto red = Frame(32, 24, 0xFF0000u), green = Frame(32, 24, 0x00FF00u);
    ASSERT_EQ(sink_->Present(red.data(), 32, 24, 32 * 4), 0);
    // Reading a frame counts neither as drawing nor as replacing it, so each presented frame still
    // ends in exactly one of the two counters: 2 = 1 replaced + 1 drawn.
    ASSERT_TRUE(sink_->LastFrame(b));   // takes the red frame before any paint
    ASSERT_EQ(sink_->Present(green.data(), 32, 24, 32 * 4), 0);
    ASSERT_TRUE(sink_->LastFrame(b));   // red superseded undrawn
    nws::test::RunUntilIdle();          // green still drawn
    auto c = sink_->GetCounters();
    EXPECT_EQ(c.presented, 2u);
    EXPECT_EQ(c.replaced, 1u);
    EXPECT_EQ(c.drawn, 1u);
    EXPECT_EQ(nws::test::ReadPixel(view, 5, 5), (nws::Colour{0, 255, 0, 255}));
}
