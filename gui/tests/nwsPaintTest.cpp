#include "NwsTestWindow.h"

#include "grPicture.h"

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace nwstest;

namespace {
constexpr nws::Colour kRedColour{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

// A window that fills itself with the colour in its user data.
intptr_t FillProc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    Log().push_back(Logged{h, msg, w, l});
    if (msg == nws::kMsgPaint) {
        nws::PaintStruct ps;
        nws::DC& dc = nws::BeginPaint(h, ps);
        auto* c = static_cast<nws::Colour*>(nws::GetUserData(h));
        dc.FillRect(nws::Rect{-1000, -1000, 4000, 4000}, c ? *c : kWhite);   // clipped by the window system
        nws::EndPaint(h, ps);
        return 0;
    }
    return nws::DefWindowProc(h, msg, w, l);
}
// Runs once, from inside the next paint of a racing window, after BeginPaint.
std::function<void()>& DuringPaint() {
    static std::function<void()> f;
    return f;
}

// A fill window that, once it has begun a paint, runs DuringPaint and then asks its client
// rectangle, as the widgets do: that call applies what window threads queued meanwhile.
intptr_t RacingFillProc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == nws::kMsgPaint) {
        nws::PaintStruct ps;
        nws::DC& dc = nws::BeginPaint(h, ps);
        if (auto during = std::move(DuringPaint())) {
            DuringPaint() = nullptr;
            during();
        }
        const nws::Rect client = nws::GetClientRect(h);
        auto* c = static_cast<nws::Colour*>(nws::GetUserData(h));
        dc.FillRect(client, c ? *c : kWhite);
        nws::EndPaint(h, ps);
        return 0;
    }
    return nws::DefWindowProc(h, msg, w, l);
}
}  // namespace

class nwsPaintTest : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        nws::ClassInfo info;
        info.name = "test::fill";
        info.proc = FillProc;
        nws::RegisterClass(info);
        info.name = "test::racing_fill";
        info.proc = RacingFillProc;
        nws::RegisterClass(info);
    }
    nws::Hwnd Filled(nws::Hwnd parent, nws::Rect r, nws::Colour* c, const char* class_name = "test::fill") {
        nws::CreateParams p;
        p.class_name = class_name;
        p.rect = r;
        p.user_data = c;
        if (parent) {
            p.style = nws::kWsChild | nws::kWsVisible;
            p.parent_or_owner = parent;
        } else {
            p.style = nws::kWsOverlappedWindow | nws::kWsVisible;
        }
        return nws::CreateWindow(p);
    }
};

TEST_F(nwsPaintTest, EraseComesBeforePaintAndPaintsDoNotRepeat) {
    nws::Hwnd top = Top();
    nws::test::RunUntilIdle();
    Log().clear();
    nws::InvalidateRect(top, nullptr, true);
    nws::test::RunUntilIdle();
    ASSERT_EQ(Count(top, nws::kMsgPaint), 1);
    ASSERT_EQ(Count(top, nws::kMsgEraseBkgnd), 1);
    EXPECT_LT(IndexOf(top, nws::kMsgPaint), IndexOf(top, nws::kMsgEraseBkgnd));   // sent from inside BeginPaint
    Log().clear();
    nws::InvalidateRect(top, nullptr, false);
    nws::test::RunUntilIdle();
    EXPECT_EQ(Count(top, nws::kMsgEraseBkgnd), 0);
    // A procedure that never calls BeginPaint is validated anyway.
    Hook() = [](nws::Hwnd, uint32_t msg, uintptr_t, intptr_t, intptr_t*) { return msg == nws::kMsgPaint; };
    Log().clear();
    nws::InvalidateRect(top, nullptr, false);
    nws::test::RunUntilIdle();
    EXPECT_EQ(Count(top, nws::kMsgPaint), 1);
}

TEST_F(nwsPaintTest, ChildrenClipToTheirParentAndParentsSkipTheirChildren) {
    nws::Colour red = kRedColour, blue = kBlue;
    nws::Hwnd top = Filled(0, {0, 0, 100, 100}, &red);
    nws::Hwnd child = Filled(top, {10, 10, 20, 20}, &blue);
    nws::Hwnd grand = Filled(child, {15, 15, 50, 50}, &red);   // sticks out of its parent
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::test::ReadPixel(top, 5, 5), kRedColour);
    EXPECT_EQ(nws::test::ReadPixel(top, 12, 12), kBlue);
    EXPECT_EQ(nws::test::ReadPixel(top, 27, 27), kRedColour);   // the grandchild, inside the child
    EXPECT_EQ(nws::test::ReadPixel(top, 31, 31), kRedColour);   // the top itself
    // Repainting the parent leaves the child's pixels alone.
    red = kWhite;
    nws::InvalidateRect(top, nullptr, true);
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::test::ReadPixel(top, 5, 5), kWhite);
    EXPECT_EQ(nws::test::ReadPixel(top, 12, 12), kBlue);
    (void)grand;
    // Hiding the child uncovers the parent.
    nws::ShowWindow(child, nws::kShowHide);
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::test::ReadPixel(top, 12, 12), kWhite);
}

// A child that moves away or hides uncovers the siblings it lay over, not only its parent: a lamp
// shown while the words beside it still lay over its place, then the words moved aside, shows the
// lamp where the words were, whether they moved or hid.
TEST_F(nwsPaintTest, AChildThatMovesOrHidesUncoversItsSiblings) {
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden" : "moved");
        nws::Colour white = kWhite, blue = kBlue, red = kRedColour;
        nws::Hwnd top = Filled(0, {0, 0, 100, 100}, &white);
        nws::Hwnd lamp = Filled(top, {10, 10, 16, 16}, &blue);
        nws::Hwnd words = Filled(top, {10, 10, 40, 8}, &red);   // above the lamp, over its upper half
        ASSERT_TRUE(lamp && words);
        nws::test::RunUntilIdle();
        ASSERT_EQ(nws::test::ReadPixel(top, 12, 12), kRedColour);
        ASSERT_EQ(nws::test::ReadPixel(top, 12, 22), kBlue);
        if (hide) nws::ShowWindow(words, nws::kShowHide);
        else nws::SetWindowPos(words, {30, 10, 40, 8}, 0);
        nws::test::RunUntilIdle();
        EXPECT_EQ(nws::test::ReadPixel(top, 12, 12), kBlue);
        EXPECT_EQ(nws::test::ReadPixel(top, 12, 22), kBlue);
        EXPECT_EQ(nws::test::ReadPixel(top, 28, 12), kWhite);   // between the lamp and the words
        EXPECT_EQ(nws::test::ReadPixel(top, 32, 12), hide ? kWhite : kRedColour);
        nws::DestroyWindow(top);
        nws::test::RunUntilIdle();
    }
}

// A window thread shows a lamp and then moves the words that lay over it aside; the main thread
// may begin the lamp's paint between the two, with the words still over it, and apply the move
// during that paint. The part the words uncovered is painted too, whether they moved or hid: the
// lamp is not left showing the words' pixels over a thin strip of itself.
TEST_F(nwsPaintTest, APartUncoveredWhileAWindowPaintsIsPaintedAfterwards) {
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden" : "moved");
        nws::Colour white = kWhite, blue = kBlue, red = kRedColour;
        nws::Hwnd top = Filled(0, {0, 0, 100, 100}, &white);
        nws::Hwnd lamp = Filled(top, {10, 10, 16, 16}, &blue, "test::racing_fill");
        nws::Hwnd words = Filled(top, {10, 10, 40, 12}, &red);   // above the lamp, over all but its last rows
        ASSERT_TRUE(lamp && words);
        nws::ShowWindow(lamp, nws::kShowHide);
        nws::test::RunUntilIdle();
        ASSERT_EQ(nws::test::ReadPixel(top, 12, 12), kRedColour);
        nws::ShowWindow(lamp, nws::kShowNoActivate);
        DuringPaint() = [&] {
            std::thread window_thread([&] {
                if (hide) nws::ShowWindow(words, nws::kShowHide);
                else nws::SetWindowPos(words, {30, 10, 40, 12}, 0);
            });
            window_thread.join();
        };
        nws::test::RunUntilIdle();
        ASSERT_FALSE(DuringPaint()) << "the lamp was not painted";
        EXPECT_EQ(nws::test::ReadPixel(top, 12, 12), kBlue) << "the words' old pixels are left over the lamp";
        EXPECT_EQ(nws::test::ReadPixel(top, 24, 20), kBlue);
        EXPECT_EQ(nws::test::ReadPixel(top, 12, 24), kBlue);
        EXPECT_EQ(nws::test::ReadPixel(top, 28, 12), kWhite);
        EXPECT_EQ(nws::test::ReadPixel(top, 32, 12), hide ? kWhite : kRedColour);
        nws::DestroyWindow(top);
        nws::test::RunUntilIdle();
    }
}

TEST_F(nwsPaintTest, TrianglesArePixelExact) {
    nws::Bitmap b(9, 9);
    nws::DC dc = nws::DC::ForBitmap(b);
    dc.FillRect({0, 0, 9, 9}, kWhite);
    nws::DrawTriangle(dc, {0, 0, 9, 9}, 3, 'v', kBlue);
    const char* down[] = {
        ".........", ".........", ".........", "..XXXXX..", "...XXX...", "....X....", ".........", ".........", ".........",
    };
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ((b.Pixel(x, y) & 0xFFFFFF) == 0x0000FF, down[y][x] == 'X') << x << "," << y;
    dc.FillRect({0, 0, 9, 9}, kWhite);
    nws::DrawTriangle(dc, {0, 0, 9, 9}, 3, '>', kBlue);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ((b.Pixel(x, y) & 0xFFFFFF) == 0x0000FF, down[x][y] == 'X') << x << "," << y;
}

TEST_F(nwsPaintTest, LinesAndFramesAreCrisp) {
    nws::Bitmap b(10, 10);
    nws::DC dc = nws::DC::ForBitmap(b);
    dc.FillRect({0, 0, 10, 10}, kWhite);
    dc.FrameRect({1, 1, 8, 8}, kBlue);
    dc.Line({0, 5}, {10, 5}, kRedColour);
    EXPECT_EQ(b.Pixel(1, 3), 0xFF0000FFu);
    EXPECT_EQ(b.Pixel(8, 3), 0xFF0000FFu);
    EXPECT_EQ(b.Pixel(2, 3), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(4, 5), 0xFFFF0000u);
    EXPECT_EQ(b.Pixel(4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(4, 6), 0xFFFFFFFFu);
}

TEST_F(nwsPaintTest, TheSavedPngEqualsTheBackingStore) {
    nws::Colour red = kRedColour, blue = kBlue;
    nws::Hwnd top = Filled(0, {0, 0, 40, 30}, &red);
    Filled(top, {5, 5, 10, 10}, &blue);
    char path[] = "/tmp/nwsPaintTestXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string png = std::string(path) + ".png";
    ASSERT_EQ(nws::test::SavePNG(top, png.c_str()), 0);
    grPicture pic;
    ASSERT_EQ(pic.ReadFromFile(png.c_str()), 0);
    long w = 0, h = 0;
    pic.GetBounds(&w, &h);
    ASSERT_EQ(w, 40);
    ASSERT_EQ(h, 30);
    void* px = nullptr;
    long stride = 0;
    ASSERT_EQ(pic.LockPixels(&px, &stride), 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            uint32_t v = static_cast<uint32_t*>(static_cast<void*>(static_cast<char*>(px) + y * stride))[x];
            bool in = x >= 5 && x < 15 && y >= 5 && y < 15;
            EXPECT_EQ(v, in ? 0xFF0000FFu : 0xFFFF0000u) << x << "," << y;
        }
    pic.UnlockPixels();
    std::remove(png.c_str());
    std::remove(path);
}

TEST_F(nwsPaintTest, PicturesConvertBothWaysWithStraightAlpha) {
    grPicture pic;
    ASSERT_EQ(pic.Create(2, 1, 0, nullptr), 0);
    void* px = nullptr;
    long stride = 0;
    ASSERT_EQ(pic.LockPixels(&px, &stride), 0);
    static_cast<uint32_t*>(px)[0] = 0x80FF0000;   // half-transparent red
    static_cast<uint32_t*>(px)[1] = 0x00123456;   // transparent
    pic.UnlockPixels();
    nws::Bitmap b;
    ASSERT_EQ(nws::BitmapFromPicture(pic, b), 0);
    EXPECT_EQ(b.Pixel(0, 0), 0x80800000u);   // premultiplied
    grPicture back;
    ASSERT_EQ(nws::PictureFromBitmap(b, back), 0);
    ASSERT_EQ(back.LockPixels(&px, &stride), 0);
    EXPECT_EQ(static_cast<uint32_t*>(px)[0], 0x80FF0000u);
    EXPECT_EQ(static_cast<uint32_t*>(px)[1] >> 24, 0u);
    back.UnlockPixels();
}

TEST_F(nwsPaintTest, TextIsMeasuredAt96Dpi) {
    nws::DC dc;
    nws::Rect r{0, 0, 1000, 100};
    int h = dc.DrawText("Hello", r, nws::kDtCalcRect | nws::kDtSingleLine);
    EXPECT_GT(h, 10);
    EXPECT_LT(h, 24);
    EXPECT_GT(r.w, 10);
    EXPECT_EQ(nws::FontHeight(nullptr), h);
}

TEST_F(nwsPaintTest, TheSnapshotWorksHeadless) {
    nws::Colour blue = kBlue;
    nws::Hwnd top = Filled(0, {0, 0, 20, 10}, &blue);
    nws::Bitmap shot;
    ASSERT_EQ(nws::Snapshot(top, shot), 0);
    EXPECT_EQ(shot.Width(), 20);
    EXPECT_EQ(shot.Pixel(19, 9), 0xFF0000FFu);
}

TEST_F(nwsPaintTest, AStaticControlAsksItsParentForColours) {
    nws::Hwnd top = Top({0, 0, 100, 50});
    nws::Hwnd label = Child(top, {0, 0, 60, 20}, "STATIC");
    static nws::Colour brush{0, 200, 0, 255};
    Hook() = [](nws::Hwnd, uint32_t msg, uintptr_t, intptr_t, intptr_t* r) {
        if (msg != nws::kMsgCtlColorStatic) return false;
        *r = intptr_t(&brush);
        return true;
    };
    nws::test::RunUntilIdle();
    EXPECT_GE(Count(top, nws::kMsgCtlColorStatic), 1);
    EXPECT_EQ(nws::test::ReadPixel(label, 1, 1), brush);
}
