// The splash under X11 (the Xvfb of the ctest fixture; fails, never skips, without it): an
// override-redirect window whose picture and status reach the screen before any message loop runs.
#include <gtest/gtest.h>   // before Xlib, whose macros clash with it

#include "kaSplash.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "XvfbDisplay.h"

namespace {

class kaSplashX11Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartOnXvfb(&peer_)); }
    void TearDown() override {
        kaSplash::Close();
        nws::Shutdown();
        if (peer_)
            XCloseDisplay(peer_);
    }

    // The screen's pixel at a point of the splash, read by another client.
    nws::Colour ScreenPixel(int x, int y) {
        XSync(peer_, False);
        Window root = DefaultRootWindow(peer_);
        nws::Rect r = nws::GetWindowRect(kaSplash::Window());
        XImage* image = XGetImage(peer_, root, r.x + x, r.y + y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return nws::Colour{0, 0, 0, 0};
        unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return nws::Colour{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255};
    }

    // Nothing pumps the window system meanwhile: what shows was handed over by the splash itself.
    bool ShowsWithin(int x, int y, nws::Colour want, int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (ScreenPixel(x, y) == want)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    int StatusInk() {
        int ink = 0;
        for (int x = 0; x < 120; ++x)
            for (int y = kaSplash::kHeight - kaSplash::kStatusHeight; y < kaSplash::kHeight; ++y) {
                nws::Colour c = ScreenPixel(x, y);
                ink += c.r > 150 && c.g > 150 && c.b > 150;
            }
        return ink;
    }

    Display* peer_ = nullptr;
};

}  // namespace

TEST_F(kaSplashX11Test, SplashIsAnOverrideRedirectWindowCentredOnTheScreen) {
    kaSplash::Show("Corvane", kaSplash::kPictureID);
    ASSERT_TRUE(kaSplash::IsUp());
    unsigned long xid = nws::NativeWindowId(kaSplash::Window());
    ASSERT_NE(xid, 0u);
    XWindowAttributes a{};
    XSync(peer_, False);
    ASSERT_NE(XGetWindowAttributes(peer_, xid, &a), 0);
    EXPECT_TRUE(a.override_redirect);
    EXPECT_EQ(a.width, kaSplash::kWidth);
    EXPECT_EQ(a.height, kaSplash::kHeight);
    EXPECT_EQ(a.x, 1280 / 2 - 452 / 2);
    EXPECT_EQ(a.y, 1024 / 2 - 233 / 2);
}

TEST_F(kaSplashX11Test, PictureAndStatusReachTheScreenWithoutAMessageLoop) {
    kaSplash::Show("Corvane", kaSplash::kPictureID);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));   // the window is mapped meanwhile
    kaSplash::SetStatus("Initializing Media System", nullptr);
    // The first layer bar of the picture, and status ink in the strip.
    EXPECT_TRUE(ShowsWithin(36, 52, nws::Colour{214, 64, 52, 255}, 1000));
    EXPECT_GT(StatusInk(), 10);
    // A second status right after the first also reaches the screen.
    kaSplash::SetStatus(nullptr, nullptr);
    EXPECT_EQ(StatusInk(), 0);
    kaSplash::Close();
    XSync(peer_, False);
}
