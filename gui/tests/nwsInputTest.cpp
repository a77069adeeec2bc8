/*
 * Injects mouse, keyboard, resize and close events into the headless back-end and checks which
 * window gets which message. Most tests create windows, run the loop until idle so that the
 * start-up messages are over, clear the log, inject, run the loop again and then count log
 * entries. Timed cases move the clock with AdvanceClock instead of sleeping, which lets them test
 * a limit to the millisecond.
 */
#include "NwsTestWindow.h"

using namespace nwstest;

class nwsInputTest : public Headless {};

TEST_F(nwsInputTest, CaptureTakesMouseMessagesAndTheLoserIsTold) {
    nws::Hwnd top = Top();
    nws::Hwnd a = Child(top, {0, 0, 50, 50});
    nws::Hwnd b = Child(top, {100, 0, 50, 50});
    nws::test::RunUntilIdle();
    nws::SetCapture(a);
    Log().clear();
    nws::test::MoveMouse(top, {120, 10});   // over b
    nws::test::RunUntilIdle();
    EXPECT_EQ(Count(a, nws::kMsgMouseMove), 1);
    EXPECT_EQ(Count(b, nws::kMsgMouseMove), 0);
    // Client coordinates of the capture window, also outside it.
    EXPECT_EQ(nws::PointFromParam(Log().back().l), (nws::Point{120, 10}));
    nws::SetCapture(b);
    // Counted with no loop round in between: the loser is told inside SetCapture itself, and the
    // message's l names the window that took over.
    ASSERT_EQ(Count(a, nws::kMsgCaptureChanged), 1);
    EXPECT_EQ(nws::Hwnd(Log()[size_t(IndexOf(a, nws::kMsgCaptureChanged))].l), b);
    nws::ReleaseCapture();
    EXPECT_EQ(Count(b, nws::kMsgCaptureChanged), 1);
    EXPECT_EQ(nws::GetCapture(), 0u);
}

TEST_F(nwsInputTest, DoubleClickOnlyWithin500MsAnd4Pixels) {
    struct Case { int64_t wait; int32_t dx; const char* cls; bool dbl; };
    const Case cases[] = {
        {100, 0, "test::logged", true},   {500, 4, "test::logged", true}, {501, 0, "test::logged", false},
        {100, 5, "test::logged", false},  {100, 0, "test::plain", false},
    };
    // Both limits are inclusive: 500 ms and 4 pixels still pair, 501 ms or 5 pixels do not. The
    // "test::plain" class gets no double clicks even when both limits are met. Each case uses a
    // window of its own, so clicks of one case are not paired with those of the next.
    for (const Case& c : cases) {
        nws::Hwnd top = Top({0, 0, 200, 200}, true, c.cls);
        nws::test::RunUntilIdle();
        Log().clear();
        nws::test::Click(top, {20, 20});
        nws::test::RunUntilIdle();
        nws::test::AdvanceClock(c.wait);
        nws::test::Click(top, {20 + c.dx, 20});
        nws::test::RunUntilIdle();
        EXPECT_EQ(Count(top, nws::kMsgLButtonDblClk), c.dbl ? 1 : 0) << c.wait << " ms, " << c.dx << " px, " << c.cls;
        // The double click takes the place of the second button down: one down when the clicks
        // pair, two when they do not.
        EXPECT_EQ(Count(top, nws::kMsgLButtonDown), c.dbl ? 1 : 2);
        nws::DestroyWindow(top);
    }
}

TEST_F(nwsInputTest, WheelGoesToTheFocusAndTheDefaultPassesItToTheParent) {
    nws::Hwnd top = Top();
    nws::Hwnd child = Child(top, {0, 0, 50, 50});
    nws::test::RunUntilIdle();
    nws::SetFocus(child);
    Log().clear();
    // The pointer is at {200, 100}, outside the 50 by 50 child, so only the focus can bring the
    // wheel there.
    nws::test::Wheel(top, {200, 100}, -120);
    nws::test::RunUntilIdle();
    ASSERT_EQ(Count(child, nws::kMsgMouseWheel), 1);
    // This one comes from the child's default handling, which hands the message up.
    EXPECT_EQ(Count(top, nws::kMsgMouseWheel), 1);
    EXPECT_EQ(nws::WheelDelta(Log()[size_t(IndexOf(child, nws::kMsgMouseWheel))].w), -120);
}

TEST_F(nwsInputTest, TheModifierHookSeesShiftThenControl) {
    // Static, so that the hook can reach it without a capture; for the same reason it has to be
    // emptied by hand.
    static std::vector<long> seen;
    seen.clear();
    Top();
    nws::SetModifierHook([](long m) { seen.push_back(m); });
    nws::test::KeyDown(nws::kVkShift, 0);
    nws::test::KeyDown(nws::kVkControl, 0);
    nws::test::KeyDown(nws::kVkAlt, 0);
    nws::test::RunUntilIdle();
    // The values build up: Shift gives 2, Control added to it gives 3. Alt raises the state to 7
    // below but does not call the hook.
    EXPECT_EQ(seen, (std::vector<long>{2, 3}));
    EXPECT_EQ(nws::AsyncModifiers(), 7);
    // The hook is not tied to a window, so it would stay set for later tests.
    nws::SetModifierHook(nullptr);
}

TEST_F(nwsInputTest, KeyStateAndTextReachTheFocus) {
    nws::Hwnd top = Top();
    nws::test::RunUntilIdle();
    Log().clear();
    nws::test::Type("aB");
    nws::test::RunUntilIdle();
    std::vector<uintptr_t> chars;
    for (auto& e : Log()) if (e.msg == nws::kMsgChar) chars.push_back(e.w);
    EXPECT_EQ(chars, (std::vector<uintptr_t>{'a', 'B'}));
    EXPECT_EQ(Count(top, nws::kMsgKeyDown), 3);   // a, Shift, B
    // The high bit means "down"; Type has released its keys by now.
    EXPECT_FALSE(nws::GetKeyState('A') & 0x8000);
    nws::test::KeyDown('Q', 0);
    EXPECT_TRUE(nws::GetAsyncKeyState('Q') & 0x8000);   // read as the event arrived
    EXPECT_FALSE(nws::GetKeyState('Q') & 0x8000);       // not yet taken by the loop
    nws::test::RunUntilIdle();
    EXPECT_TRUE(nws::GetKeyState('Q') & 0x8000);
}

TEST_F(nwsInputTest, VirtualKeysForCharacters) {
    const std::pair<char32_t, uint32_t> cases[] = {
        {28, nws::kVkLeft}, {29, nws::kVkRight}, {30, nws::kVkUp}, {31, nws::kVkDown},
        {'a', 'A'},         {'Z', 'Z'},          {'7', '7'},       {'-', 0x100 + '-'},
    };
    // Codes 28 to 31 are the arrows, letters fold to upper case and digits stay as they are.
    // Punctuation is moved up by 0x100, so '-' (45) becomes 301 and cannot collide with a real key
    // code.
    for (auto [c, vk] : cases) EXPECT_EQ(nws::VkForChar(c), vk) << uint32_t(c);
}

TEST_F(nwsInputTest, ADisabledWindowGetsNoInput) {
    nws::Hwnd top = Top();
    nws::Hwnd child = Child(top, {0, 0, 50, 50});
    nws::test::RunUntilIdle();
    nws::EnableWindow(child, false);
    Log().clear();
    nws::test::Click(top, {10, 10});
    nws::test::RunUntilIdle();
    EXPECT_EQ(Count(child, nws::kMsgLButtonDown), 0);
    EXPECT_EQ(Count(top, nws::kMsgLButtonDown), 0);   // a disabled child passes it to nothing
    // Keys go to the focus, not to a point, so this half needs the top-level window itself
    // disabled.
    nws::EnableWindow(top, false);
    nws::test::KeyDown('A', 0);
    nws::test::RunUntilIdle();
    EXPECT_EQ(Count(top, nws::kMsgKeyDown), 0);
}

TEST_F(nwsInputTest, ResizeIsClampedByMinMaxAndGivesSize) {
    nws::Hwnd top = Top({0, 0, 300, 200});
    // Set before the resize is injected, as the limits are asked for while it is handled. The hook
    // fills the struct that l points to and returns false, leaving the message to its normal
    // handling.
    Hook() = [](nws::Hwnd, uint32_t msg, uintptr_t, intptr_t l, intptr_t*) {
        if (msg == nws::kMsgGetMinMaxInfo) {
            auto* mm = reinterpret_cast<nws::MinMaxInfo*>(l);
            mm->min_w = 200;
            mm->min_h = 100;
            mm->max_w = 400;
            mm->max_h = 400;
        }
        return false;
    };
    nws::test::RunUntilIdle();
    Log().clear();
    nws::test::InjectResize(top, 100, 500);
    nws::test::RunUntilIdle();
    ASSERT_EQ(Count(top, nws::kMsgSize), 1);
    // The injected 100 by 500 breaks both limits: the width is raised to the minimum 200 and the
    // height cut to the maximum 400. The size is packed in l like a point, width first.
    EXPECT_EQ(nws::PointFromParam(Log()[size_t(IndexOf(top, nws::kMsgSize))].l), (nws::Point{200, 400}));
    EXPECT_EQ(nws::GetClientRect(top), (nws::Rect{0, 0, 200, 400}));
}

TEST_F(nwsInputTest, CloseRequestReachesTheWindowWhichStays) {
    nws::Hwnd top = Top();
    nws::test::InjectClose(top);
    nws::test::RunUntilIdle();
    EXPECT_EQ(Count(top, nws::kMsgClose), 1);
    // Close is only a request; the window lives until somebody calls DestroyWindow.
    EXPECT_TRUE(nws::IsWindow(top));
}

TEST_F(nwsInputTest, TheTooltipAsksAfter500MsAndAgainAfterLeavingTheValidRectangle) {
    nws::Hwnd top = Top({0, 0, 300, 200});
    nws::Hwnd tip = nws::CreateTooltip(top);
    ASSERT_NE(tip, 0u);
    nws::TooltipAddTool(tip, top, true, true);
    // In order: 500 ms of rest before the first request, 5000 ms on show, and 100 ms before the
    // next request once a tip has been up.
    nws::TooltipSetDelays(tip, 500, 5000, 100);
    long asks = 0;
    Hook() = [&](nws::Hwnd, uint32_t msg, uintptr_t, intptr_t l, intptr_t*) {
        if (msg != nws::kMsgNotify) return false;
        auto* t = reinterpret_cast<nws::TooltipText*>(l);
        if (t->hdr.code != nws::kNotifyTooltipText) return false;
        ++asks;
        t->text = t->client_pt.x < 100 ? "left" : "right";
        // Rectangles are x, y, width, height, so the two halves meet at x 100 without overlap. The
        // text stays good while the pointer is inside the given half.
        t->valid = t->client_pt.x < 100 ? nws::Rect{0, 0, 100, 200} : nws::Rect{100, 0, 200, 200};
        return true;
    };
    nws::test::RunUntilIdle();
    nws::test::Hover(top, {10, 10});
    nws::test::AdvanceClock(499);
    EXPECT_EQ(asks, 0);
    nws::test::AdvanceClock(1);
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(nws::test::VisibleTooltip(top), "left");
    nws::test::MoveMouse(top, {50, 50});   // still inside: no new request
    nws::test::AdvanceClock(200);
    EXPECT_EQ(asks, 1);
    nws::test::MoveMouse(top, {150, 50});
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::test::VisibleTooltip(top), "");
    // The short delay applies here, not the first 500 ms, because the pointer came straight from
    // another tip.
    nws::test::AdvanceClock(100);
    EXPECT_EQ(asks, 2);
    EXPECT_EQ(nws::test::VisibleTooltip(top), "right");
    // The pointer rests in the valid rectangle, so it is the show time running out that hides the
    // tip.
    nws::test::AdvanceClock(5000);
    EXPECT_EQ(nws::test::VisibleTooltip(top), "");
}

TEST_F(nwsInputTest, MouseLeaveIsSentOnceAfterTracking) {
    nws::Hwnd top = Top();
    nws::Hwnd a = Child(top, {0, 0, 50, 50});
    nws::test::MoveMouse(top, {10, 10});
    nws::test::RunUntilIdle();
    nws::TrackMouseLeave(a);
    nws::test::MoveMouse(top, {100, 100});
    nws::test::RunUntilIdle();
    // Tracking is used up by the first leave; a second move outside must not send another.
    nws::test::MoveMouse(top, {120, 100});
    nws::test::RunUntilIdle();
    EXPECT_EQ(Count(a, nws::kMsgMouseLeave), 1);
}

TEST_F(nwsInputTest, ActivationAndFocusFollowShowAndClicks) {
    nws::Hwnd one = Top({0, 0, 100, 100});
    nws::Hwnd two = Top({200, 0, 100, 100});
    nws::test::RunUntilIdle();
    // Showing a window activates it, so the one created last is in front.
    EXPECT_EQ(nws::GetForegroundWindow(), two);
    EXPECT_EQ(nws::TopLevelWindowsInZOrder().front(), two);
    Log().clear();
    nws::test::Click(one, {5, 5});
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::GetForegroundWindow(), one);
    EXPECT_EQ(nws::TopLevelWindowsInZOrder().front(), one);
    ASSERT_GE(IndexOf(one, nws::kMsgActivate), 0);
    EXPECT_EQ(Log()[size_t(IndexOf(one, nws::kMsgActivate))].w, 2u);   // by a click
    // The window that loses activation is told as well.
    EXPECT_EQ(Count(two, nws::kMsgActivate), 1);
    EXPECT_EQ(nws::WindowFromPoint({250, 50}), two);
    // x 150 lies in the gap between the windows, which end at 100 and begin at 200.
    EXPECT_EQ(nws::WindowFromPoint({150, 50}), 0u);
}

TEST_F(nwsInputTest, WithoutLiveResizingSizeWaitsUntilTheSizeIsStill) {
    nws::Hwnd top = Top({0, 0, 300, 200});
    nws::test::RunUntilIdle();
    nws::SetLiveResize(false);
    Log().clear();
    nws::test::InjectResize(top, 320, 220);
    nws::test::AdvanceClock(100);
    nws::test::InjectResize(top, 340, 240);
    // The second resize starts the wait of 150 ms again. By now 249 ms have passed since the first
    // one, but only 149 since the last, so nothing is sent yet.
    nws::test::AdvanceClock(149);
    EXPECT_EQ(Count(top, nws::kMsgSize), 0);
    nws::test::AdvanceClock(1);
    ASSERT_EQ(Count(top, nws::kMsgSize), 1);
    // The two resizes give one message with the final size; 320 by 220 is never reported.
    EXPECT_EQ(nws::PointFromParam(Log()[size_t(IndexOf(top, nws::kMsgSize))].l), (nws::Point{340, 240}));
    // The setting is global, so it is put back for the tests that follow.
    nws::SetLiveResize(true);
}

TEST_F(nwsInputTest, AClickGoesToTheTopLevelTheServerFoundUnderThePointer) {
    // The core stacks "below" over "above"; the server, stacking itself, put "above" on top and
    // delivered the click there. A point outside the named window falls back to the core's order.
    struct Case { nws::Point screen; bool to_above; };
    // The point {200, 200} lies in both windows, so the server's choice decides. {120, 120} is
    // left of and above the window at {150, 150}, so only the lower one can take it.
    const Case cases[] = {{{200, 200}, true}, {{120, 120}, false}};
    for (const Case& c : cases) {
        nws::Hwnd below = Top({100, 100, 300, 200});
        nws::Hwnd above = Top({150, 150, 300, 200});
        nws::test::Activate(below);
        nws::test::RunUntilIdle();
        ASSERT_EQ(nws::TopLevelWindowsInZOrder().front(), below);
        Log().clear();
        // Names the same window in both cases; only the point differs.
        nws::test::ServerClick(above, c.screen);
        nws::test::RunUntilIdle();
        EXPECT_EQ(Count(above, nws::kMsgLButtonDown), c.to_above ? 1 : 0) << c.screen.x << "," << c.screen.y;
        EXPECT_EQ(Count(below, nws::kMsgLButtonDown), c.to_above ? 0 : 1) << c.screen.x << "," << c.screen.y;
        EXPECT_EQ(nws::GetForegroundWindow(), c.to_above ? above : below);
        nws::DestroyWindow(above);
        nws::DestroyWindow(below);
    }
}
