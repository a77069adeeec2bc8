/*
 * Drives a scroll master and the vertical scroll bar inside it through a headless native window.
 * SetUp nests the bar in the master and the master in a top window, then gives the bar its range
 * and page. Position requests and mouse presses change what the bar returns from ScrolledBy, while
 * the master reports the distance moved to the Moves callback.
 */
#include "NwsTestWindow.h"

#include "uScrollMaster_nws.h"

using namespace nwstest;

namespace {
struct Moves : uScrollMasterLiveCallback_nws {
    std::vector<std::pair<long, long>> seen;
    void Scrolled(long dx, long dy) override { seen.push_back({dx, dy}); }
};
}  // namespace

class uScrollMasterTest : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        top_ = Top({0, 0, 300, 300});
        ASSERT_EQ(master_.MakeWindow(top_, yRect(0, 0, 199, 199)), 0);
        ASSERT_EQ(bar_.MakeWindow(master_.GetHWND(), yRect(185, 0, 199, 199)), 0);
        bar_.SetMaxPage(1000, 100);   // range 0..999, page 100
        nws::test::RunUntilIdle();
    }
    nws::Hwnd top_ = 0;
    Moves moves_;
    // Takes the address of moves_, which is therefore declared first; 10 is the distance of one
    // line step.
    uScrollMaster_nws master_{&moves_, 10};
    uScrollBar_nws bar_{nws::kSbsVert};
};

TEST_F(uScrollMasterTest, PositionsMoveByLinesPagesWheelNotchesAndValues) {
    struct Case { long n; uint32_t kind; long expected; };
    // Each row starts where the previous one ended, so the order matters. A wheel notch of 120
    // counts as three lines: 210 + 30 = 240. Values stop at 999 - 100 = 899, and 119 is less than
    // a notch, so it moves nothing.
    const Case cases[] = {
        {1, 'line', 10}, {2, 'page', 210}, {120, 'whel', 240}, {-240, 'whel', 180},
        {-1, 'page', 80}, {5000, 'valu', 899}, {-7, 'valu', 0}, {119, 'whel', 0},
    };
    long previous = 0;
    for (const Case& c : cases) {
        master_.SetPosition(bar_.GetHWND(), c.n, c.kind);
        EXPECT_EQ(bar_.ScrolledBy(), c.expected) << c.n;
        ASSERT_FALSE(moves_.seen.empty());
        // The distance has the opposite sign of the position change: going from 0 to 10 reports
        // -10. The last row expects a report of 0, so the callback has to run even when nothing
        // moved.
        EXPECT_EQ(moves_.seen.back(), (std::pair<long, long>{0, previous - c.expected}));
        previous = c.expected;
    }
}

TEST_F(uScrollMasterTest, ClickingTheBarsArrowScrollsAndRepeatsWhileHeld) {
    nws::Rect bar = nws::GetWindowRect(bar_.GetHWND());
    nws::Hwnd b = bar_.GetHWND();
    nws::test::Press(b, {7, bar.h - 3}, 1, 0);   // the down arrow
    nws::test::RunUntilIdle();
    EXPECT_EQ(bar_.ScrolledBy(), 10);
    nws::test::AdvanceClock(400);   // first repeat
    EXPECT_EQ(bar_.ScrolledBy(), 20);
    nws::test::AdvanceClock(100);   // then every 50 ms
    EXPECT_EQ(bar_.ScrolledBy(), 40);
    nws::test::Release(b, {7, bar.h - 3}, 1, 0);
    nws::test::AdvanceClock(500);
    EXPECT_EQ(bar_.ScrolledBy(), 40);
}

TEST_F(uScrollMasterTest, ABarThatCannotScrollStaysVisibleButDisabled) {
    bar_.SetMaxPage(50, 100);
    nws::test::RunUntilIdle();
    EXPECT_TRUE(nws::IsWindowVisible(bar_.GetHWND()));
    nws::Hwnd b = bar_.GetHWND();
    // No thumb: the trough is plain.
    EXPECT_EQ(nws::test::ReadPixel(b, 7, 100), (nws::Colour{232, 232, 232, 255}));
    nws::ScrollInfo info = nws::GetScrollInfo(b);
    // The range ends at 50 - 1, and a page of 100 covers it wholly, which leaves no distance to
    // scroll.
    EXPECT_EQ(info.max, 49);
    EXPECT_EQ(info.page, 100);
}

TEST_F(uScrollMasterTest, TheMasterIgnoresErasing) {
    nws::DC dc;
    EXPECT_EQ(nws::SendMessage(master_.GetHWND(), nws::kMsgEraseBkgnd, uintptr_t(&dc), 0), 1);
}
