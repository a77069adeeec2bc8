// The video view's display object: presents from render threads, monitors and full-screen sinks,
// and the engine's display device over it end to end.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "WidgetTestSupport.h"
#include "neAllocCounter.h"
#include "neDisplayDevice.h"
#include "neRenderFixture.h"
#include "uwMedia.h"

namespace {

using uwtest::Fixture;

// Equal minimum and maximum sizes pin the view to 64x36, so a frame of kW by kH lands on it pixel
// for pixel and a test can compare the same coordinates in both.
const char* kView =
    "<uFlow name=\"g\" direction=\"h\">"
    "<uVideoView name=\"v\" min_width=\"64\" max_width=\"64\" min_height=\"36\" max_height=\"36\" />"
    "</uFlow>";

// Must match the fixed size in kView. Pixels are 32 bits wide, so a packed row has a stride of kW
// * 4 = 256 bytes.
constexpr int32_t kW = 64, kH = 36;

// A frame whose every pixel carries its number.
void Number(std::vector<uint32_t>& frame, uint32_t n) { std::fill(frame.begin(), frame.end(), n & 0xFFFFFFu); }

// One pixel is enough because Number fills the frame evenly; the mask drops the top byte. 0 means
// the sink holds no frame yet, which is why the tests number their frames from 1.
uint32_t NumberOf(nws::VideoSink& sink) {
    nws::Bitmap b;
    if (!sink.LastFrame(b)) return 0;
    return b.Pixel(3, 3) & 0xFFFFFFu;
}

// Holds until released (the main thread "busy").
class Latch {
public:
    void Release() { open_ = true; }
    bool Open() const { return open_; }

private:
    // Set on the render thread and polled on the main thread, so it has to be atomic.
    std::atomic<bool> open_{false};
};

}  // namespace

class uwVideoDisplayTest : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        // The primary sits at the origin and the second monitor directly to its right, from x =
        // 1920. This is set before a test opens its view, so the display starts out with both.
        nws::test::SetMonitors("1920x1080+0+0,1280x720+1920+0");
    }
    void OpenView() {
        w = &Open(kView);
        view = w->View<uwVideoView>("v");
        ASSERT_NE(view, nullptr);
        void* out = nullptr;
        // The interface comes with a reference that the fixture keeps until TearDown. That
        // reference lets tests go on calling the display after the view is gone.
        ASSERT_EQ(view->QueryInterface(neXIDisplay::XID(), &out), 0);
        display = static_cast<neXIDisplay*>(out);
        sink = view->Sink();
        ASSERT_TRUE(sink);
    }
    void TearDown() override {
        // The fixture's own holds on the sink and the display go before the base class tears the
        // windows down. The null check covers a test that stopped before OpenView got the
        // interface.
        sink.reset();
        if (display) display->Release();
        Fixture::TearDown();
    }

    // The window and view are plain pointers into what the fixture's windows own, so they dangle
    // after windows.clear(). The display is held by reference count and the sink by shared
    // pointer, and both can outlive the view.
    uwtest::WidgetWindow* w = nullptr;
    uwVideoView* view = nullptr;
    neXIDisplay* display = nullptr;
    std::shared_ptr<nws::VideoSink> sink;
};

// Painting needs the main thread's loop, which is held off here on purpose. Each present must
// therefore return without waiting for a paint, and a new frame takes the place of the one still
// waiting: 100 presented become 99 replaced and 1 drawn.
TEST_F(uwVideoDisplayTest, WhileTheMainThreadIsBusyEveryPresentReturnsAndOnlyTheNewestIsDrawn) {
    OpenView();
    const auto before = sink->GetCounters();
    Latch latch;
    // Filled by the render thread alone and read only after join, so it needs no lock.
    std::vector<long> results;
    std::thread render([&] {
        std::vector<uint32_t> frame(size_t(kW) * kH);
        for (uint32_t n = 1; n <= 100; ++n) {
            Number(frame, n);
            results.push_back(display->Present(frame.data(), kW, kH, kW * 4));
        }
        latch.Release();
    });
    // The main thread runs no loop until the render thread is done.
    while (!latch.Open()) std::this_thread::yield();
    render.join();
    EXPECT_EQ(results, std::vector<long>(100, 0));
    // The first chance to paint since the presents; it draws the one frame left waiting, number
    // 100.
    w->Settle();
    const auto c = sink->GetCounters();
    EXPECT_EQ(c.presented - before.presented, 100u);
    EXPECT_EQ(c.drawn - before.drawn, 1u);
    EXPECT_EQ(c.replaced - before.replaced, 99u);
    EXPECT_EQ(NumberOf(*sink), 100u);
}

TEST_F(uwVideoDisplayTest, ThirtyFramesASecondAreDrawnOrReplacedInOrder) {
    OpenView();
    std::vector<uint32_t> frame(size_t(kW) * kH);
    Number(frame, 1);
    ASSERT_EQ(display->Present(frame.data(), kW, kH, kW * 4), 0);   // the slots are made for this size
    w->Settle();
    // The sizing frame above has been painted by now, so the differences taken below cover only
    // the 90 frames of the stream.
    const auto before = sink->GetCounters();
    std::atomic<bool> done{false};
    std::thread render([&] {
        std::vector<uint32_t> f(size_t(kW) * kH);
        auto next = std::chrono::steady_clock::now();
        long failed = 0;
        // Numbers 2 to 91 make 90 frames, about three seconds at 33333 microseconds each.
        for (uint32_t n = 2; n <= 91; ++n) {
            Number(f, n);
            failed += display->Present(f.data(), kW, kH, kW * 4) != 0;
            // The deadline advances from the previous deadline and not from the current time, so
            // the time spent in Present does not add up and slow the rate.
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
        EXPECT_EQ(failed, 0);
        done = true;
    });
    // The main thread paints as it goes; every frame it sees is newer than the last.
    uint32_t last = 1;
    bool in_order = true;
    while (!done) {
        nws::test::RunUntilIdle();
        const uint32_t n = NumberOf(*sink);
        // Equal numbers are allowed: the loop looks about every 5 ms while frames come every 33
        // ms, so it often sees the same one again. A smaller number would mean an older frame had
        // overtaken a newer one.
        in_order &= n >= last;
        last = n;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    render.join();
    w->Settle();
    const auto c = sink->GetCounters();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(c.presented - before.presented, 90u);
    // Each frame has one of two ends, drawn or replaced, so the two counts must add up to the 90
    // presented. The Settle above matters, since a frame still waiting would be in neither count.
    EXPECT_EQ((c.drawn - before.drawn) + (c.replaced - before.replaced), 90u);
    EXPECT_GT(c.drawn - before.drawn, 0u);
    EXPECT_EQ(NumberOf(*sink), 91u);
}

TEST_F(uwVideoDisplayTest, PresentsAllocateNothingPerFrame) {
    OpenView();
    std::vector<uint32_t> frame(size_t(kW) * kH, 0x123456u);
    // The three slots are made for the size as the first frames pass through them.
    for (int i = 0; i < 3; ++i) {
        // Settling after each present lets the frame be painted before the next one comes, so the
        // frames move on through the slots instead of replacing one another in place.
        ASSERT_EQ(display->Present(frame.data(), kW, kH, kW * 4), 0);
        w->Settle();
    }
    // Counted around the presents only (painting between them is the main thread's).
    long allocations = 0;
    // Four presents in a row without a paint also take the path where a waiting frame is replaced.
    // Over 50 rounds that makes 200 presents, none of which may allocate.
    for (int round = 0; round < 50; ++round) {
        neAllocCounter::Start();
        for (int i = 0; i < 4; ++i) display->Present(frame.data(), kW, kH, kW * 4);
        allocations += neAllocCounter::Stop();
        w->Settle();
    }
    EXPECT_EQ(allocations, 0);
    // Each round ends in at least one paint. The three warm-up frames are in this count too, so it
    // is a lower bound and not an exact number.
    EXPECT_GE(sink->GetCounters().drawn, 50u);
}

TEST_F(uwVideoDisplayTest, BadGeometryAnswersMinusOneAndDrawsNothing) {
    OpenView();
    // Room for 32770 pixels, more than either 16385-pixel row of the table describes, so those
    // rows are bad only in their geometry and not in their memory.
    std::vector<uint32_t> frame(size_t(16385) * 2, 0xFFFFFFu);
    struct Row {
        const char* what;
        const uint32_t* px;
        int32_t w, h, stride;
    } rows[] = {
        {"null pixels", nullptr, 16, 9, 64},
        {"zero width", frame.data(), 0, 9, 64},
        {"zero height", frame.data(), 16, 0, 64},
        {"negative width", frame.data(), -16, 9, 64},
        {"16385 wide", frame.data(), 16385, 1, 16385 * 4},
        {"16385 high", frame.data(), 1, 16385, 4},
        {"stride shorter than a row", frame.data(), 16, 9, 60},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The last row fails by one pixel: 16 pixels need 64 bytes and the stride gives 60.
        EXPECT_EQ(display->Present(r.px, r.w, r.h, r.stride), -1);
    }
    w->Settle();
    // A refused call must not count as presented either, and the view keeps the black it shows
    // before a first frame.
    EXPECT_EQ(sink->GetCounters().presented, 0u);
    nws::Bitmap b;
    EXPECT_FALSE(sink->LastFrame(b));
    EXPECT_EQ(nws::test::ReadPixel(view->GetHWND(), 5, 5), (nws::Colour{0, 0, 0, 255}));
}

TEST_F(uwVideoDisplayTest, TheWindowDestroyedMidStreamEndsPresentsWithMinusOne) {
    OpenView();
    std::atomic<bool> stop{false};
    // The render thread counts each answer in one of these while the main thread waits on them, so
    // both are atomic.
    std::atomic<long> ok{0}, gone{0};
    std::thread render([&] {
        std::vector<uint32_t> f(size_t(kW) * kH, 0x00FF00u);
        while (!stop) {
            (display->Present(f.data(), kW, kH, kW * 4) == 0 ? ok : gone)++;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (ok < 20) nws::test::RunUntilIdle();
    // The test lets go of its share of the sink first, so that it does not keep the sink alive
    // through the close.
    sink.reset();
    windows.clear();   // mid-stream
    // Read after the close. The wait below then asks for 20 further refusals, which shows that the
    // render thread keeps calling and keeps getting answers with the window gone.
    const long gone_at_close = gone.load();
    while (gone < gone_at_close + 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    render.join();
    const long ok_after = ok.load();
    std::vector<uint32_t> f(size_t(kW) * kH);
    // Still a valid call, because the fixture holds a reference to the display; the view and w
    // must not be touched from here on.
    EXPECT_EQ(display->Present(f.data(), kW, kH, kW * 4), -1);
    EXPECT_EQ(ok.load(), ok_after);
}

TEST_F(uwVideoDisplayTest, MonitorsOfferAllButThePrimaryWithStableIds) {
    OpenView();
    neMonitorInfo m;
    // The index counts the monitors on offer, not all that exist: the primary is skipped, so index
    // 0 is the second monitor.
    ASSERT_EQ(display->Monitor(0, &m), 0);
    EXPECT_STREQ(m.name, "HEADLESS-2 1280x720");
    EXPECT_NE(m.id, 0);
    EXPECT_EQ(m.x, 1920);
    EXPECT_EQ(m.width, 1280);
    const int32_t second = m.id;
    EXPECT_EQ(display->Monitor(1, &m), -1);
    EXPECT_EQ(display->Monitor(-1, &m), -1);
    EXPECT_EQ(display->Monitor(0, nullptr), -1);
    // A mirror of the primary is not offered (it keeps the primary's name, being the same
    // rectangle); a new monitor is, with its own id.
    nws::test::SetMonitors("1920x1080+0+0,1280x720+1920+0,1920x1080+0+0,800x600+3200+0");
    std::vector<std::string> names;
    std::vector<int32_t> ids;
    // The first nonzero answer ends the list. Of the four monitors set above, the primary and its
    // mirror drop out, leaving two.
    for (long i = 0; display->Monitor(i, &m) == 0; ++i) {
        names.push_back(m.name);
        ids.push_back(m.id);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"HEADLESS-2 1280x720", "HEADLESS-3 800x600"}));
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], second);
    EXPECT_NE(ids[1], second);
    const int32_t third = ids[1];
    // The second monitor removed: the other keeps its id; the removed one's id opens nothing.
    nws::test::SetMonitors("1920x1080+0+0,800x600+3200+0");
    ASSERT_EQ(display->Monitor(0, &m), 0);
    // This monitor moved from index 1 to index 0 yet kept its id, so a caller should remember the
    // id and not the index.
    EXPECT_EQ(m.id, third);
    EXPECT_STREQ(m.name, "HEADLESS-3 800x600");
    // Starts as a non-null value that is never dereferenced, so the null check below proves that a
    // failed open clears the result.
    neXIDisplay* out = reinterpret_cast<neXIDisplay*>(1);
    EXPECT_EQ(display->OpenFullscreenSink(second, &out), -1);
    EXPECT_EQ(out, nullptr);
    // 0 is not a monitor's id, and ActiveDisplay uses it for no display.
    EXPECT_EQ(display->OpenFullscreenSink(0, &out), -1);
    EXPECT_EQ(display->OpenFullscreenSink(third + 100, &out), -1);
}

TEST_F(uwVideoDisplayTest, AFullscreenSinkCoversItsMonitorLetterboxedAndClosesOnce) {
    OpenView();
    neMonitorInfo m;
    ASSERT_EQ(display->Monitor(0, &m), 0);
    neXIDisplay* fs = nullptr;
    ASSERT_EQ(display->OpenFullscreenSink(m.id, &fs), 0);
    ASSERT_NE(fs, nullptr);
    auto* own = static_cast<uwVideoDisplay*>(fs);
    auto fs_sink = own->Sink();
    ASSERT_TRUE(fs_sink);
    // The handle is kept so that the test can ask about the window after the sink has closed it.
    const nws::Hwnd win = fs_sink->Window();
    EXPECT_EQ(nws::GetWindowRect(win), (nws::Rect{1920, 0, 1280, 720}));
    EXPECT_NE(nws::GetForegroundWindow(), win);   // never activated
    // A 4:3 frame: black bars left and right.
    std::vector<uint32_t> frame(size_t(40) * 30, 0xC08020u);
    // Height limits the scale: 720 / 30 = 24, so the picture is 40 * 24 = 960 wide and leaves
    // (1280 - 960) / 2 = 160 on each side. It spans x = 160 to 1119, which puts 640 inside it and
    // 100 and 1200 in the bars.
    ASSERT_EQ(fs->Present(frame.data(), 40, 30, 160), 0);
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::test::ReadPixel(win, 640, 360), (nws::Colour{0xC0, 0x80, 0x20, 255}));
    EXPECT_EQ(nws::test::ReadPixel(win, 100, 360), (nws::Colour{0, 0, 0, 255}));
    EXPECT_EQ(nws::test::ReadPixel(win, 1200, 360), (nws::Colour{0, 0, 0, 255}));
    EXPECT_EQ(static_cast<uwVideoDisplay*>(display)->OpenSinks(), 1);
    display->CloseFullscreenSink(fs);
    display->CloseFullscreenSink(fs);   // closed once
    nws::test::RunUntilIdle();
    EXPECT_EQ(static_cast<uwVideoDisplay*>(display)->OpenSinks(), 0);
    EXPECT_FALSE(nws::IsWindow(win));
    // Closing ends the window but not the object: the test still holds its own reference, so the
    // call is valid and answers -1. The Release below gives up the last one.
    EXPECT_EQ(fs->Present(frame.data(), 40, 30, 160), -1);
    EXPECT_EQ(fs->Release(), 0);
}

TEST_F(uwVideoDisplayTest, ASinkOpenedFromAnotherThreadOpensOnTheMainThreadAndGoesWithItsMonitor) {
    OpenView();
    neMonitorInfo m;
    ASSERT_EQ(display->Monitor(0, &m), 0);
    neXIDisplay* fs = nullptr;
    // The thread is joined while the main thread runs no loop, so the open must answer without
    // waiting for the window; waiting would hang here.
    std::thread([&] { EXPECT_EQ(display->OpenFullscreenSink(m.id, &fs), 0); }).join();
    ASSERT_NE(fs, nullptr);
    std::vector<uint32_t> frame(size_t(16) * 9, 0xFFFFFFu);
    EXPECT_EQ(fs->Present(frame.data(), 16, 9, 64), 0);   // dropped until the window is made
    nws::test::RunUntilIdle();
    EXPECT_EQ(fs->Present(frame.data(), 16, 9, 64), 0);
    nws::test::RunUntilIdle();
    const nws::Hwnd win = static_cast<uwVideoDisplay*>(fs)->Sink()->Window();
    // 16:9 on a 16:9 monitor leaves no bars. The white comes from the second present, made once
    // the window existed.
    EXPECT_EQ(nws::test::ReadPixel(win, 640, 360), (nws::Colour{255, 255, 255, 255}));
    nws::test::SetMonitors("1920x1080+0+0");
    // With its monitor gone the sink refuses frames even before CloseFullscreenSink is called; the
    // close that follows must still be accepted, here from another thread.
    EXPECT_EQ(fs->Present(frame.data(), 16, 9, 64), -1);
    std::thread([&] { display->CloseFullscreenSink(fs); }).join();
    nws::test::RunUntilIdle();
    EXPECT_EQ(fs->Release(), 0);
}

// The engine's display device over a view's display in a headless window: bars, then the second
// monitor, then off.
TEST_F(uwVideoDisplayTest, TheEnginesDisplayDeviceShowsBarsInTheViewAndOnASecondMonitor) {
    OpenView();
    RenderStage stage;
    stage.source(stage.stage, stage.install(new neToneRenderer(1000.0, 0.5, kW, kH)));
    foMediaRecord f;
    neUtils::MakeVideoFormat(kW, kH, 0, f);
    neOutputDevice* screen = nullptr;
    ASSERT_EQ(stage.group->MakeVideoOutputDevice(display, f, 2, &screen), 0);
    ASSERT_NE(screen, nullptr);
    {
        // The inner scope ends the session before the screen is detached and released below.
        neRenderSession shown(stage.group, screen, &stage.theater, &stage.list, &stage.scenes, kneSessionLive);
        auto tick = [&](int64_t t) {
            shown.SetTime(t);
            ASSERT_EQ(shown.PrepareRender(0, stage.stage), 0);
            ASSERT_EQ(shown.Render(), 0);
        };
        for (int i = 0; i < 30; ++i) {
            // Times start at 1 and go up by 33333. Settling after each tick has every frame
            // painted before the next is rendered.
            tick(1 + i * 33333);
            w->Settle();
        }
        // The time of the last tick, i = 29: 1 + 29 * 33333 = 966658. Any other time could give a
        // different picture to compare with.
        const std::vector<uint32_t> composite = stage.frame(1 + 29 * 33333);
        nws::Bitmap last;
        ASSERT_TRUE(sink->LastFrame(last));
        ASSERT_EQ(last.Width(), kW);
        long differing = 0;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                differing += (last.Pixel(x, y) & 0xFFFFFFu) != (RenderStage::at(composite, x, y) & 0xFFFFFFu);
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(sink->GetCounters().presented, 30u);
        // The shift by 16 picks the red byte out of the composite's pixel. The view is as large as
        // the frame, so both use the same coordinates.
        EXPECT_EQ(nws::test::ReadPixel(view->GetHWND(), 2, 18).r, uint8_t(RenderStage::at(composite, 2, 18) >> 16));

        void* ext = nullptr;
        ASSERT_EQ(screen->QueryInterface(kneXIExternalDisplay, &ext), 0);
        auto* x = static_cast<neXIExternalDisplay*>(ext);
        yString name;
        int32_t id = 0;
        ASSERT_EQ(x->EnumerateDisplays(0, name, &id), 0);
        EXPECT_STREQ(name.CString(), "HEADLESS-2 1280x720");
        EXPECT_EQ(x->EnumerateDisplays(1, name, &id), -1);
        ASSERT_EQ(x->ShowOn(id), 0);
        EXPECT_EQ(x->ActiveDisplay(), id);
        // ShowOn brings no picture by itself in this test; another frame is rendered so that the
        // new sink has something to show.
        tick(1 + 30 * 33333);
        w->Settle();
        auto* d = static_cast<uwVideoDisplay*>(display);
        EXPECT_EQ(d->OpenSinks(), 1);
        nws::Hwnd fs = 0;
        // The device does not hand out the sink's window, so it is found by its rectangle, which
        // is exactly the second monitor's.
        for (nws::Hwnd top : nws::TopLevelWindowsInZOrder())
            if (nws::GetWindowRect(top) == (nws::Rect{1920, 0, 1280, 720})) fs = top;
        ASSERT_NE(fs, nws::Hwnd(0));
        // The 16:9 bars fill the 16:9 monitor; its first bar's colour at the left.
        EXPECT_EQ(nws::test::ReadPixel(fs, 10, 360), nws::test::ReadPixel(view->GetHWND(), 0, 18));
        ASSERT_EQ(x->Off(), 0);
        w->Settle();
        EXPECT_EQ(x->ActiveDisplay(), 0);
        EXPECT_EQ(d->OpenSinks(), 0);
        EXPECT_FALSE(nws::IsWindow(fs));
        // Shown again, then its monitor goes: the device lets the sink go and the view plays on.
        ASSERT_EQ(x->ShowOn(id), 0);
        // Lets the sink's window open before its monitor is taken away, so the removal meets a
        // sink in use.
        w->Settle();
        nws::test::SetMonitors("1920x1080+0+0");
        const uint64_t before = sink->GetCounters().presented;
        // The first frame after the removal is where the device must notice the lost sink. That
        // frame and the next both have to reach the view, hence the two more presented below.
        tick(1 + 31 * 33333);
        EXPECT_EQ(x->ActiveDisplay(), 0);
        tick(1 + 32 * 33333);
        w->Settle();
        EXPECT_EQ(sink->GetCounters().presented, before + 2);
        EXPECT_EQ(d->OpenSinks(), 0);
        x->Release();
    }
    // The device is detached from its display before the test gives up its reference.
    screen->Detach();
    screen->Release();
}
