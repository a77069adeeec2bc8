// Video views on the X11 back-end under their own Xvfb (a 2560x1024 screen split into two RandR
// monitors, the output on the primary one): the second monitor offered, the engine's external
// display shown on it and read back with XGetImage, and drags in a view by xdotool. Fails (never
// skips) without the server.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "../WidgetTestSupport.h"
#include "neDisplayDevice.h"
#include "neRenderFixture.h"
#include "uwMedia.h"
// Xlib's macros after the engine's headers.
#include "WidgetsOnXvfb.h"
#include "XvfbDisplay.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace {

const char* kPanel =
    "<uFlow name=\"g\" direction=\"v\" border=\"10,10,10,10\">"
    "<uVideoView name=\"v\" min_width=\"160\" max_width=\"160\" min_height=\"90\" max_height=\"90\" />"
    "</uFlow>";

// Two monitors side by side: "LEFT" (primary, with the screen's output) and "RIGHT".
bool SplitScreen(Display* d) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &event, &error) || !XRRQueryVersion(d, &major, &minor) || major * 100 + minor < 105)
        return false;
    ::Window root = DefaultRootWindow(d);
    // Split once per server (setting the output's monitor again is refused).
    int have = 0;
    if (XRRMonitorInfo* m = XRRGetMonitors(d, root, True, &have)) XRRFreeMonitors(m);
    if (have == 2) return true;
    XRRScreenResources* res = XRRGetScreenResources(d, root);
    if (!res || res->noutput < 1) return false;
    RROutput output = res->outputs[0];
    XRRFreeScreenResources(res);
    XRRMonitorInfo left{};
    left.name = XInternAtom(d, "LEFT", False);
    left.primary = True;
    left.x = 0;
    left.y = 0;
    left.width = 1280;
    left.height = 1024;
    left.mwidth = 338;
    left.mheight = 270;
    left.noutput = 1;
    left.outputs = &output;
    XRRMonitorInfo right = left;
    right.name = XInternAtom(d, "RIGHT", False);
    right.primary = False;
    right.x = 1280;
    right.noutput = 0;
    right.outputs = nullptr;
    XRRSetMonitor(d, root, &left);
    XRRSetMonitor(d, root, &right);
    XSync(d, False);
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(d, root, True, &n);
    if (m) XRRFreeMonitors(m);
    return n == 2;
}

}  // namespace

class uwVideoViewX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The monitors are set before the window system reads them.
        const std::string display = XvfbDisplay();
        ASSERT_FALSE(display.empty()) << "no Xvfb from the ctest fixture";
        Display* setup = XOpenDisplay(display.c_str());
        ASSERT_NE(setup, nullptr);
        ASSERT_TRUE(SplitScreen(setup));
        XCloseDisplay(setup);
        ASSERT_NO_FATAL_FAILURE(StartWidgetsOnXvfb(&peer_, app_, plugins_));
        uPhoenix& p = app_->Phoenix();
        folder_.WriteFile("panel.xml", std::string("<app><gui>") + kPanel + "</gui></app>");
        ASSERT_EQ(p.Load(folder_.File("panel.xml").c_str(), nullptr), 0);
        window_ = std::make_unique<uwtest::WidgetWindow>(p, app_->Purse(), "g", 200, 130);
        const unsigned long xid = nws::NativeWindowId(window_->window->Handle());
        ASSERT_NE(xid, 0u);
        ASSERT_TRUE(PumpUntil([&] { return Viewable(peer_, xid); }));
        view_ = window_->View<uwVideoView>("v");
        ASSERT_NE(view_, nullptr);
        window_->Changes();
    }
    void TearDown() override {
        window_.reset();
        app_.reset();
        if (peer_) XCloseDisplay(peer_);
        nws::Shutdown();
    }
    bool PumpUntil(const std::function<bool()>& done) { return PumpOnXvfbUntil(peer_, {window_.get()}, done); }
    // A pixel of the screen as another client reads it.
    unsigned long ScreenPixel(int x, int y) {
        XImage* image = XGetImage(peer_, DefaultRootWindow(peer_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return ~0ul;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFFul;
        XDestroyImage(image);
        return p;
    }
    std::string At(int32_t x, int32_t y) {
        const nws::Point p = nws::ClientToScreen(view_->GetHWND(), nws::Point{x, y});
        return std::to_string(p.x) + " " + std::to_string(p.y);
    }

    Display* peer_ = nullptr;
    TestFolder folder_;
    PluginFolder plugins_;
    std::unique_ptr<uwtest::TestApp> app_;
    std::unique_ptr<uwtest::WidgetWindow> window_;
    uwVideoView* view_ = nullptr;
};

TEST_F(uwVideoViewX11Test, TheExternalDisplayCoversTheOfferedMonitorWithThePresentedColour) {
    auto monitors = nws::EnumMonitors();
    ASSERT_EQ(monitors.size(), 2u);
    neMonitorInfo m;
    ASSERT_EQ(view_->Display()->Monitor(0, &m), 0);
    EXPECT_STREQ(m.name, "RIGHT 1280x1024");
    EXPECT_EQ(m.x, 1280);
    EXPECT_EQ(view_->Display()->Monitor(1, &m), -1);

    // The engine's display device over the view, rendering one colour.
    RenderStage stage;
    stage.source(stage.stage, stage.colour(0xFF2080C0u));
    foMediaRecord f;
    neUtils::MakeVideoFormat(RenderStage::W, RenderStage::H, 0, f);
    neOutputDevice* screen = nullptr;
    ASSERT_EQ(stage.group->MakeVideoOutputDevice(view_->Display(), f, 2, &screen), 0);
    void* ext = nullptr;
    ASSERT_EQ(screen->QueryInterface(kneXIExternalDisplay, &ext), 0);
    auto* x = static_cast<neXIExternalDisplay*>(ext);
    yString name;
    int32_t id = 0;
    ASSERT_EQ(x->EnumerateDisplays(0, name, &id), 0);
    ASSERT_EQ(x->ShowOn(id), 0);
    {
        neRenderSession shown(stage.group, screen, &stage.theater, &stage.list, &stage.scenes, kneSessionLive);
        // 64x36 letterboxed on 1280x1024: the picture is 1280x720 in the middle.
        const bool shows = PumpUntil([&] {
            shown.SetTime(1);
            if (shown.PrepareRender(0, stage.stage) == 0) shown.Render();
            return ScreenPixel(1280 + 640, 512) == 0x2080C0ul;
        });
        EXPECT_TRUE(shows) << std::hex << ScreenPixel(1280 + 640, 512);
        EXPECT_EQ(ScreenPixel(1280 + 640, 60), 0ul);     // the black bar above
        EXPECT_EQ(ScreenPixel(1280 + 2, 512), 0x2080C0ul);
        EXPECT_EQ(ScreenPixel(1280 + 1277, 512), 0x2080C0ul);
        // The view shows it too, once its own window has drawn the frame.
        const nws::Point c = nws::ClientToScreen(view_->GetHWND(), nws::Point{80, 45});
        EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(c.x, c.y) == 0x2080C0ul; })) << std::hex << ScreenPixel(c.x, c.y);
        ASSERT_EQ(x->Off(), 0);
        EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(1280 + 640, 512) != 0x2080C0ul; }));
    }
    x->Release();
    screen->Detach();
    screen->Release();
}

TEST_F(uwVideoViewX11Test, ADragInTheViewTracksFromPressToRelease) {
    ASSERT_TRUE(xdotool("mousemove --sync " + At(20, 30) + " mousedown 1"));
    ASSERT_TRUE(PumpUntil([&] { return view_->ExistsID('trkB'); }));
    ASSERT_TRUE(xdotool("mousemove --sync " + At(60, 40)));
    ASSERT_TRUE(PumpUntil([&] { return view_->AsPoint('trkP').x == 60; }));
    // Out of the view: the point is not clamped.
    ASSERT_TRUE(xdotool("mousemove --sync " + At(190, 40) + " mouseup 1"));
    ASSERT_TRUE(PumpUntil([&] { return view_->ExistsID('trkE'); }));
    const auto changes = window_->Changes("v");
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes.front(), "trkB=20,30 trkP=20,30 mods=0");
    EXPECT_EQ(changes.back(), "trkE=190,40 trkP=190,40");
    bool moved = false;
    for (const auto& c : changes) moved |= c.rfind("trkP=60,40", 0) == 0;
    EXPECT_TRUE(moved);
}
