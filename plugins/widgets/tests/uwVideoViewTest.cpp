// Video views: tracking input, the shadow, black before the first frame, and the frame drawn.
#include <functional>
#include <vector>

#include "WidgetTestSupport.h"
#include "uwMedia.h"
#include "uwTheme.h"

namespace {

using uwtest::Fixture;
using uwtest::Same;

// The view "s" is 83x48 for a picture of 80x45 and a shadow 3 pixels deep on the right and at the
// bottom. "off" starts ghosted to show that input is ignored.
const char* kViews =
    "<uFlow name=\"g\" direction=\"h\">"
    "<uVideoView name=\"v\" min_width=\"160\" max_width=\"160\" min_height=\"90\" max_height=\"90\" />"
    "<uVideoView name=\"s\" shadow=\"1\" min_width=\"83\" max_width=\"83\" min_height=\"48\" max_height=\"48\" />"
    "<uVideoView name=\"off\" ghosted=\"true\" min_width=\"40\" max_width=\"40\" min_height=\"30\" max_height=\"30\" />"
    "</uFlow>";

std::vector<uint32_t> Solid(int32_t w, int32_t h, uint32_t xrgb) { return std::vector<uint32_t>(size_t(w) * h, xrgb); }

}  // namespace

class uwVideoViewTest : public Fixture {};

// The rows are one continuous drag, so each depends on the state left by the row before and their
// order cannot change. In mods Shift counts 2 and Control 1, so both together give 3.
TEST_F(uwVideoViewTest, PressMovesModifiersAndReleaseWriteTheTrackingAttributes) {
    auto& w = Open(kViews);
    auto* v = w.View<uwVideoView>("v");
    ASSERT_NE(v, nullptr);
    const nws::Hwnd h = v->GetHWND();
    struct Row {
        const char* gesture;
        std::function<void()> inject;
        // One string for each write expected from the gesture, in order. The release gives two:
        // the last position with its modifiers, then the end point.
        std::vector<std::string> changes;
    } rows[] = {
        {"press with Shift", [&] { nws::test::Press(h, nws::Point{10, 20}, 1, nws::kMkShift); },
         {"trkB=10,20 trkP=10,20 mods=2"}},
        {"a modifier mid-drag", [&] { nws::test::KeyDown(nws::kVkControl, 0); }, {"mods=3"}},
        {"the modifier let go", [&] { nws::test::KeyUp(nws::kVkControl, 0); }, {"mods=2"}},
        {"a move outside, unclamped, Shift let go", [&] { nws::test::MoveMouse(h, nws::Point{-30, 140}); },
         {"trkP=-30,140 mods=0"}},
        {"release", [&] { nws::test::Release(h, nws::Point{200, -5}, 1, nws::kMkShift); },
         {"trkP=200,-5 mods=2", "trkE=200,-5 trkP=200,-5"}},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.gesture);
        r.inject();
        w.Settle();
        // Changes hands over what was written since the last call, so each row sees only its own
        // gesture.
        EXPECT_EQ(w.Changes("v"), r.changes);
        if (std::string(r.gesture) == "press with Shift") {
            EXPECT_EQ(nws::GetFocus(), h);     // focus and capture while pressed
            EXPECT_EQ(nws::GetCapture(), h);
        }
    }
    // The release must give the capture back, or later mouse input would still go to this view.
    EXPECT_EQ(nws::GetCapture(), nws::Hwnd(0));
    // A ghosted view takes no input.
    nws::test::Click(w.View("off")->GetHWND(), nws::Point{5, 5}, 1, 0);
    w.Settle();
    EXPECT_TRUE(w.Changes("off").empty());
}

TEST_F(uwVideoViewTest, BlackBeforeTheFirstFrameThenThePictureAndTheShadow) {
    auto& w = Open(kViews);
    auto* v = w.View<uwVideoView>("v");
    auto* s = w.View<uwVideoView>("s");
    EXPECT_TRUE(Same(uwtest::Pixel(v, 80, 45), nws::Colour{0, 0, 0, 255}));
    EXPECT_TRUE(Same(uwtest::Pixel(s, 40, 20), nws::Colour{0, 0, 0, 255}));
    // 83 - 3 = 80 and 48 - 3 = 45, so the shadow takes columns 80 to 82 and rows 45 to 47. The
    // probes below at (81, 20) and (40, 46) fall inside it.
    EXPECT_EQ(s->PictureRect(), (nws::Rect{0, 0, 80, 45}));
    // The shadow along the right and bottom edges; the corner opposite it is the window's ground.
    const nws::Colour shadow = uwtest::Pixel(s, 81, 20);
    EXPECT_FALSE(Same(shadow, nws::Colour{0, 0, 0, 255}));
    EXPECT_FALSE(Same(shadow, uwTheme::WindowBack()));
    EXPECT_FALSE(Same(uwtest::Pixel(s, 40, 46), uwTheme::WindowBack()));
    EXPECT_TRUE(Same(uwtest::Pixel(s, 82, 0), uwTheme::WindowBack()));
    // A frame of another size is scaled over the picture; the shadow stays.
    auto frame = Solid(32, 18, 0x3060C0u);
    void* out = nullptr;
    ASSERT_EQ(s->QueryInterface(neXIDisplay::XID(), &out), 0);
    auto* display = static_cast<neXIDisplay*>(out);
    // 32x18 goes up by 2.5 in both directions to 80x45. The first and last picture pixels, (0, 0)
    // and (79, 44), are checked to show that it reaches both corners.
    ASSERT_EQ(display->Present(frame.data(), 32, 18, 32 * 4), 0);
    w.Settle();
    EXPECT_TRUE(Same(uwtest::Pixel(s, 0, 0), nws::Colour{0x30, 0x60, 0xC0, 255}));
    EXPECT_TRUE(Same(uwtest::Pixel(s, 79, 44), nws::Colour{0x30, 0x60, 0xC0, 255}));
    EXPECT_TRUE(Same(uwtest::Pixel(s, 81, 20), shadow));
    display->Release();
}

TEST_F(uwVideoViewTest, AFrameOfTheViewsSizeIsCopiedPixelForPixel) {
    auto& w = Open(kViews);
    auto* v = w.View<uwVideoView>("v");
    std::vector<uint32_t> frame(160 * 90);
    // The two factors give neighbouring pixels different values, such as 1597 at (1, 0) and 7919
    // at (0, 1), so a picture shifted by a column or a row would show up as differences.
    for (int32_t y = 0; y < 90; ++y)
        for (int32_t x = 0; x < 160; ++x) frame[size_t(y) * 160 + x] = uint32_t(x * 1597 + y * 7919) & 0xFFFFFFu;
    void* out = nullptr;
    ASSERT_EQ(v->QueryInterface(neXIDisplay::XID(), &out), 0);
    auto* display = static_cast<neXIDisplay*>(out);
    // A stride wider than the row, with alpha bits that must be ignored.
    std::vector<uint32_t> padded(200 * 90, 0xFFFFFFFFu);
    for (int32_t y = 0; y < 90; ++y)
        for (int32_t x = 0; x < 160; ++x) padded[size_t(y) * 200 + x] = frame[size_t(y) * 160 + x] | 0x7F000000u;
    ASSERT_EQ(display->Present(padded.data(), 160, 90, 200 * 4), 0);
    w.Settle();
    long differing = 0;
    for (int32_t y = 0; y < 90; ++y)
        for (int32_t x = 0; x < 160; ++x) {
            const uint32_t p = frame[size_t(y) * 160 + x];
            const nws::Colour c = uwtest::Pixel(v, x, y);
            // Takes red, green and blue from the pixel and expects an alpha of 255, although the
            // frame was sent with 0x7F there.
            differing += !Same(c, nws::Colour{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
        }
    EXPECT_EQ(differing, 0);
    auto sink = v->Sink();
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->GetCounters().drawn, 1u);
    display->Release();
}

TEST_F(uwVideoViewTest, TheDisplayOutlivesTheViewAndAnswersMinusOneAfterDetach) {
    auto& w = Open(kViews);
    auto* v = w.View<uwVideoView>("v");
    void* out = nullptr;
    ASSERT_EQ(v->QueryInterface(neXIDisplay::XID(), &out), 0);
    auto* display = static_cast<neXIDisplay*>(out);
    auto frame = Solid(16, 9, 0xFF0000u);
    EXPECT_EQ(display->Present(frame.data(), 16, 9, 64), 0);
    // From here v and w dangle; only the display, held by its reference, may still be used.
    windows.clear();   // the window and its views go
    EXPECT_EQ(display->Present(frame.data(), 16, 9, 64), -1);
    // 0 shows that the test's reference was the last and that the destroyed view left none behind.
    EXPECT_EQ(display->Release(), 0);
}

TEST_F(uwVideoViewTest, TheProportionKeepsTheAspectAndTheFrameFillsThePicture) {
    auto& w = Open("<uFlow name=\"g\" direction=\"v\">"
                   "<uVideoView name=\"p\" proportional=\"1.7777778\" pin=\"lr\" />"
                   "</uFlow>",
                   "g", 320, 300);
    auto* v = w.View<uwVideoView>("p");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Width(), 320);
    // 320 / 1.7777778 is 180; the margin of 1 allows for rounding in the layout.
    EXPECT_NEAR(double(v->Height()), 180.0, 1.0);
    auto frame = Solid(16, 9, 0x40A020u);
    void* out = nullptr;
    ASSERT_EQ(v->QueryInterface(neXIDisplay::XID(), &out), 0);
    auto* display = static_cast<neXIDisplay*>(out);
    ASSERT_EQ(display->Present(frame.data(), 16, 9, 64), 0);
    w.Settle();
    EXPECT_TRUE(Same(uwtest::Pixel(v, 0, 0), nws::Colour{0x40, 0xA0, 0x20, 255}));
    // The last pixel is taken from the actual size, so a height rounded up or down must still be
    // covered by the frame to its edge.
    EXPECT_TRUE(Same(uwtest::Pixel(v, int32_t(v->Width()) - 1, int32_t(v->Height()) - 1), nws::Colour{0x40, 0xA0, 0x20, 255}));
    display->Release();
}
