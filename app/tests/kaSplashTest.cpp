/*
 * Puts the splash up on a headless window system and checks its windows, its pixels and its status
 * text through the nws calls. The fixture starts that system with two fixed monitors and takes the
 * splash down before stopping it. Show creates a splash window and a status child, SetStatus
 * changes the child's text, and Close ends both; the tests reach the two windows through Window
 * and StatusWindow. Drawing is checked by counting pixels near a colour inside a rectangle, so the
 * tests don't depend on exact letter shapes.
 */
#include "kaSplash.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "nws.h"

namespace {

class kaSplashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The second monitor begins at x = 1920, where the first ends, so a splash centred on the
        // whole desktop would not land where the tests expect it.
        setenv("NWS_HEADLESS_MONITORS", "1920x1080+0+0,1280x720+1920+0", 1);
        ASSERT_EQ(nws::Startup(nws::BackendKind::kHeadless, "test"), 0);
    }
    void TearDown() override {
        // The splash goes first, while the window system that holds its windows is still running.
        // Tests that closed it themselves, or never got one, come through here too.
        kaSplash::Close();
        nws::Shutdown();
        unsetenv("NWS_HEADLESS_MONITORS");
    }

    // Each channel is compared by itself, so a tolerance of 16 lets red, green and blue all be 16
    // off at once. Alpha is not compared, and 0 asks for the exact colour.
    static bool Near(nws::Colour a, nws::Colour b, int tolerance) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
               std::abs(a.b - b.b) <= tolerance;
    }
    // Pixels of the rectangle of the splash within tolerance of colour.
    static int Count(nws::Rect r, nws::Colour colour, int tolerance) {
        int n = 0;
        // The right and bottom edges are excluded, so a full match gives r.w * r.h and an empty
        // rectangle gives 0.
        for (int32_t y = r.y; y < r.y + r.h; ++y)
            for (int32_t x = r.x; x < r.x + r.w; ++x)
                n += Near(nws::test::ReadPixel(kaSplash::Window(), x, y), colour, tolerance);
        return n;
    }

    const nws::Colour kStrip{40, 38, 36, 255};
    const nws::Colour kInk{204, 204, 204, 255};
    // Bottom strip in the splash's own coordinates; it serves both as the expected place of the
    // status child and as the area for pixel counts.
    const nws::Rect kStatus{0, kaSplash::kHeight - kaSplash::kStatusHeight, kaSplash::kWidth, kaSplash::kStatusHeight};
};

}  // namespace

TEST_F(kaSplashTest, SplashIsAnUndecoratedPictureCentredOnThePrimaryMonitor) {
    kaSplash::Show("Corvane", kaSplash::kPictureID);
    ASSERT_TRUE(kaSplash::IsUp());
    // The expected corner is x = 960 - 226 = 734 and y = 540 - 116 = 424. Halving the difference
    // instead, (1080 - 233) / 2, would give 423.
    nws::Hwnd splash = kaSplash::Window();
    // Integer halves of the monitor and of the splash.
    EXPECT_EQ(nws::GetWindowRect(splash), (nws::Rect{1920 / 2 - 452 / 2, 1080 / 2 - 233 / 2, 452, 233}));
    EXPECT_EQ(nws::GetClassName(splash), "STATIC");
    EXPECT_EQ(nws::GetWindowText(splash), "Corvane");
    EXPECT_TRUE(nws::GetStyle(splash) & nws::kWsPopup);
    EXPECT_FALSE(nws::GetStyle(splash) & nws::kWsCaption);   // override-redirect under X11
    EXPECT_TRUE(nws::GetExStyle(splash) & nws::kWsExToolWindow);
    EXPECT_EQ(nws::GetParent(splash), 0u);
    EXPECT_TRUE(nws::IsWindowVisible(splash));

    nws::Hwnd status = kaSplash::StatusWindow();
    ASSERT_NE(status, 0u);
    EXPECT_EQ(nws::GetParent(status), splash);
    EXPECT_EQ(nws::GetClassName(status), "STATIC");
    EXPECT_EQ(nws::GetChildRect(status), kStatus);
    EXPECT_TRUE(nws::GetExStyle(status) & nws::kWsExTransparent);
    EXPECT_TRUE(nws::IsWindowVisible(status));
}

TEST_F(kaSplashTest, SnapshotShowsThePictureNotTheTitle) {
    kaSplash::Show("Corvane", kaSplash::kPictureID);
    nws::Bitmap shot;
    ASSERT_EQ(nws::Snapshot(kaSplash::Window(), shot), 0);
    EXPECT_EQ(shot.Width(), 452);
    EXPECT_EQ(shot.Height(), 233);
    // The five layer bars.
    const nws::Colour bars[5] = {{214, 64, 52, 255}, {236, 160, 40, 255}, {88, 180, 84, 255}, {52, 132, 214, 255},
                                 {146, 92, 196, 255}};
    // The bars are 24 pixels apart and are sampled 8 pixels below each step, at y = 52, 76, 100,
    // 124 and 148.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(nws::test::ReadPixel(kaSplash::Window(), 36, 44 + i * 24 + 8), bars[i]) << i;
    // The field darkens upwards, the strip is even and empty before any status.
    nws::Colour top = nws::test::ReadPixel(kaSplash::Window(), 440, 2);
    nws::Colour low = nws::test::ReadPixel(kaSplash::Window(), 440, 200);
    EXPECT_LT(top.r + top.g + top.b, low.r + low.g + low.b);
    // With tolerance 0 and the full area expected, a single stray pixel in the strip fails the
    // test.
    EXPECT_EQ(Count(kStatus, kStrip, 0), kStatus.w * kStatus.h);
    // The name is drawn in light ink; the title text is not written at the top left.
    EXPECT_GT(Count(nws::Rect{124, 46, 300, 64}, nws::Colour{236, 236, 236, 255}, 12), 200);
    // The window does carry the text "Corvane", so this makes sure that it isn't painted over the
    // picture in black.
    EXPECT_EQ(Count(nws::Rect{0, 0, 120, 20}, nws::Colour{0, 0, 0, 255}, 16), 0);
}

TEST_F(kaSplashTest, StatusTextIsTwoBlanksThenTheTexts) {
    kaSplash::Show("Corvane", kaSplash::kPictureID);
    // A first text brings a blank after it, a second text does not, and a null adds nothing. That
    // is why the first case ends in a blank and the last is just the two leading ones.
    struct Case {
        const char* first;
        const char* second;
        const char* text;
    } cases[] = {
        {"Initializing Media System", nullptr, "  Initializing Media System "},
        {nullptr, "Loading", "  Loading"},
        {"Opening", "show.crvd", "  Opening show.crvd"},
        {nullptr, nullptr, "  "},
    };
    for (const Case& c : cases) {
        kaSplash::SetStatus(c.first, c.second);
        EXPECT_EQ(kaSplash::StatusText(), c.text);
        EXPECT_EQ(nws::GetWindowText(kaSplash::StatusWindow()), c.text);
    }
}

TEST_F(kaSplashTest, StatusIsDrawnInLightInkAndANewTextReplacesTheOld) {
    kaSplash::Show("Corvane", kaSplash::kPictureID);
    // The text must be long enough to pass x = 200, where the right-hand rectangle begins; 200 +
    // 252 is the full width of 452.
    kaSplash::SetStatus("Initializing Media System and a long line of text to cover the strip", nullptr);
    const nws::Rect right{200, kStatus.y, 252, kStatus.h};
    EXPECT_GT(Count(kStatus, kInk, 40), 30);
    EXPECT_GT(Count(right, kInk, 40), 10);
    // The strip shows through: no filled background around the letters.
    EXPECT_GT(Count(kStatus, kStrip, 0), kStatus.w * kStatus.h / 2);
    kaSplash::SetStatus(nullptr, "x");
    // The transparent strip is painted again under the new text: nothing of the old one is left.
    EXPECT_EQ(Count(right, kStrip, 0), right.w * right.h);
    // One small letter may have few pixels at full ink, hence the wider tolerance and a count of
    // just one or more.
    EXPECT_GT(Count(nws::Rect{0, kStatus.y, 40, kStatus.h}, kInk, 60), 0);
}

TEST_F(kaSplashTest, CloseRemovesBothWindowsAndLaterCallsDoNothing) {
    kaSplash::Show("Corvane", kaSplash::kPictureID);
    // Both handles are kept from before Close, so that IsWindow can be asked about them
    // afterwards.
    nws::Hwnd splash = kaSplash::Window(), status = kaSplash::StatusWindow();
    kaSplash::Close();
    EXPECT_FALSE(kaSplash::IsUp());
    EXPECT_FALSE(nws::IsWindow(splash));
    EXPECT_FALSE(nws::IsWindow(status));
    kaSplash::SetStatus("late", nullptr);
    kaSplash::Close();
    EXPECT_EQ(kaSplash::StatusText(), "");
    EXPECT_TRUE(nws::TopLevelWindowsInZOrder().empty());
    // It may come up again.
    kaSplash::Show("Corvane", kaSplash::kPictureID);
    EXPECT_TRUE(kaSplash::IsUp());
}

TEST_F(kaSplashTest, AMissingPictureShowsNoSplash) {
    // No picture goes with 104, so no window may be left behind, not even an empty one.
    kaSplash::Show("Corvane", 104);
    EXPECT_FALSE(kaSplash::IsUp());
    EXPECT_TRUE(nws::TopLevelWindowsInZOrder().empty());
    kaSplash::SetStatus("Initializing Media System", nullptr);
    EXPECT_EQ(kaSplash::StatusText(), "");
    kaSplash::Close();
    nws::Bitmap picture;
    EXPECT_EQ(kaSplash::LoadPicture(104, picture), -1);
    EXPECT_EQ(kaSplash::LoadPicture(kaSplash::kPictureID, picture), 0);
    EXPECT_EQ(picture.Width(), kaSplash::kWidth);
    EXPECT_EQ(picture.Height(), kaSplash::kHeight);
}

TEST_F(kaSplashTest, WithoutAWindowSystemNothingIsShown) {
    nws::Shutdown();
    kaSplash::Show("Corvane", kaSplash::kPictureID);
    EXPECT_FALSE(kaSplash::IsUp());
    kaSplash::SetStatus("x", nullptr);
    kaSplash::Close();
    // Started again so that the Shutdown in TearDown has a running window system to stop.
    ASSERT_EQ(nws::Startup(nws::BackendKind::kHeadless, "test"), 0);
}
