/*
 * Checks uHWND against windows of the nws layer: creation, subclassing, mouse capture, drags,
 * erasing, label colouring and destruction. Control overrides the uHWND hooks to note what arrives
 * and sends window messages on to the base, while Source plays the drag source it can offer. Tests
 * inject mouse input through nws::test, run the loop until idle so that it is delivered, and then
 * compare the notes with the capture state.
 */
#include "NwsTestWindow.h"

#include "grPicture.h"
#include "uDragSink.h"
#include "uDrainNesting.h"
#include "uHWND.h"
#include "uWinUserData.h"
#include "yRecord.h"

#include <functional>
#include <thread>

using namespace nwstest;

namespace {
struct Control : uHWND {
    std::vector<std::string> calls;
    std::vector<uint32_t> messages;
    // Stays at -1 until a kMsgUser arrives, so a message that never came cannot pass for a level
    // of 0 or 1.
    long nesting_seen = -1;
    uDragSource* source = nullptr;
    // The nesting level is read in here because it is back at 0 once the send returns.
    intptr_t WindowProc(nws::WndProc prev, nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) override {
        messages.push_back(msg);
        if (msg == nws::kMsgUser) nesting_seen = uDrainNesting::Level();
        return uHWND::WindowProc(prev, h, msg, w, l);
    }
    void HWND_MouseDown(long x, long y) override {
        calls.push_back("down");
        uHWND::HWND_MouseDown(x, y);
    }
    // A false here is recorded as "lost": the press ended because the capture went elsewhere, not
    // by a release.
    void HWND_MouseUp(long, long, bool here) override { calls.push_back(here ? "up" : "lost"); }
    void HWND_ContextMenu(long, long) override { calls.push_back("context"); }
    // Without a source the answer is -1 and no drag is offered. The value 17 is a marker that
    // Source::Drag_Begin expects back as its view.
    long HWND_DragInfo(uDragSource** s, long* value) override {
        *s = source;
        *value = 17;
        return source ? 0 : -1;
    }
};

struct Source : uDragSource {
    yRecord drag;
    long begun = 0, ended = 0;
    // Starts as copy so that a later u_drag_none can only come from Drag_End.
    u_drag_action result = u_drag_copy;
    // Hands out the address of its own record, so the Source must outlive the drag; Drag_End
    // checks that the same pointer comes back.
    long Drag_Begin(long view, const yPoint&, yPoint* offset, yRecord** record, grPicture** picture) override {
        EXPECT_EQ(view, 17);
        ++begun;
        offset->Set(-5, -6);
        *record = &drag;
        *picture = nullptr;
        return 0;
    }
    long Drag_End(long, yRecord* record, grPicture*, u_drag_action action) override {
        EXPECT_EQ(record, &drag);
        ++ended;
        result = action;
        return 0;
    }
};
}  // namespace

class uHWNDTest : public Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        uHWND::EnsureWidgetClass();
    }
};

TEST_F(uHWNDTest, AControlMadeOnAnotherThreadIsPlacedInTopCoordinatesAndSubclassedFromItsFirstMessage) {
    nws::Hwnd top = Top({0, 0, 300, 200});
    nws::Hwnd panel = Child(top, {50, 40, 200, 150});
    nws::test::RunUntilIdle();
    Control c;
    c.SetTopGDI(top);
    // The main thread sits in join and runs no loop, so both calls must finish without its help. A
    // failed ASSERT leaves only the lambda, hence the IsWindow check afterwards.
    std::thread t([&] {
        ASSERT_EQ(c.DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, panel, yRect(60, 50, 79, 69), "t"), 0);
        c.DoMoveWindow(yRect(70, 60, 89, 79), true);
    });
    t.join();
    ASSERT_TRUE(nws::IsWindow(c.GetHWND()));
    // Both rectangles were given in top's coordinates and the panel lies at (50, 40): 70 - 50 = 20
    // and 60 - 40 = 20. Right and bottom are inclusive in yRect, so the width is 89 - 70 + 1 = 20.
    EXPECT_EQ(nws::GetChildRect(c.GetHWND()), (nws::Rect{20, 20, 20, 20}));
    ASSERT_FALSE(c.messages.empty());
    EXPECT_EQ(c.messages.front(), nws::kMsgCreate);
    EXPECT_NE(uWinUserData::GetData(c.GetHWND(), 'ctrl'), nullptr);
    EXPECT_EQ(nws::GetWindowText(c.GetHWND()), "t");
}

TEST_F(uHWNDTest, TheSharedProcedureRaisesTheDrainNestingCounter) {
    nws::Hwnd top = Top();
    Control c;
    ASSERT_EQ(c.DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, top, yRect(0, 0, 9, 9), ""), 0);
    EXPECT_EQ(uDrainNesting::Level(), 0);
    nws::SendMessage(c.GetHWND(), nws::kMsgUser, 0, 0);
    EXPECT_EQ(c.nesting_seen, 1);
    EXPECT_EQ(uDrainNesting::Level(), 0);
}

TEST_F(uHWNDTest, ButtonsCaptureAndReleaseAndALostCaptureIsReported) {
    nws::Hwnd top = Top({0, 0, 300, 200});
    Control c;
    ASSERT_EQ(c.DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, top, yRect(10, 10, 59, 59), ""), 0);
    nws::test::RunUntilIdle();
    nws::test::Press(top, {20, 20}, 1, 0);
    nws::test::RunUntilIdle();
    EXPECT_EQ(c.CaptureDepth(), 1);
    EXPECT_EQ(nws::GetCapture(), c.GetHWND());
    EXPECT_EQ(c.PressPoint(), yPoint(10, 10));
    // Outside the control, which ends at 59, yet the capture still brings it the release as "up".
    nws::test::Release(top, {200, 150}, 1, 0);
    nws::test::RunUntilIdle();
    EXPECT_EQ(c.CaptureDepth(), 0);
    EXPECT_EQ(nws::GetCapture(), 0u);
    nws::test::Press(top, {20, 20}, 3, 0);
    nws::test::RunUntilIdle();
    nws::SetCapture(top);   // another window takes the mouse
    // Button 3 gives "context" instead of "down", but takes the capture too, which is why losing
    // it is reported.
    EXPECT_EQ(c.calls, (std::vector<std::string>{"down", "up", "context", "lost"}));
    EXPECT_EQ(c.CaptureDepth(), 0);
}

TEST_F(uHWNDTest, OptionTwoNeverCaptures) {
    nws::Hwnd top = Top({0, 0, 300, 200});
    Control c;
    c.HWND_SetOptions(uHWND::kNoMouse);
    ASSERT_EQ(c.DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, top, yRect(10, 10, 59, 59), ""), 0);
    nws::test::Click(top, {20, 20});
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::GetCapture(), 0u);
    EXPECT_TRUE(c.calls.empty());
    EXPECT_EQ(c.CaptureDepth(), 0);
}

TEST_F(uHWNDTest, OptionOneSkipsErasing) {
    nws::Hwnd top = Top({0, 0, 300, 200});
    Control c;
    c.HWND_SetOptions(uHWND::kNoErase);
    ASSERT_EQ(c.DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, top, yRect(10, 10, 59, 59), ""), 0);
    nws::DC dc;
    EXPECT_EQ(nws::SendMessage(c.GetHWND(), nws::kMsgEraseBkgnd, uintptr_t(&dc), 0), 1);
}

TEST_F(uHWNDTest, ADragStartsAfterFourPixels) {
    nws::Hwnd top = Top({0, 0, 300, 200});
    Source source;
    Control c;
    c.source = &source;
    ASSERT_EQ(c.DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, top, yRect(10, 10, 109, 109), ""), 0);
    nws::test::Press(top, {20, 20}, 1, 0);
    nws::test::RunUntilIdle();
    // Three pixels on each axis, about 4.2 in a straight line, must not start a drag: the distance
    // counts per axis.
    nws::test::MoveMouse(top, {23, 23});
    nws::test::RunUntilIdle();
    EXPECT_EQ(source.begun, 0);
    nws::test::MoveMouse(top, {24, 20});
    // Queued before the loop runs again, so that one run carries the drag from its begin to its
    // end.
    nws::test::Release(top, {24, 20}, 1, 0);
    nws::test::RunUntilIdle();
    EXPECT_EQ(source.begun, 1);
    EXPECT_EQ(source.ended, 1);
    EXPECT_EQ(source.result, u_drag_none);   // dropped on no target
    // The hot spot is the offset from Drag_Begin with its signs turned: (-5, -6) gives (5, 6).
    EXPECT_EQ(nws::test::LastDragHotSpot(), (nws::Point{5, 6}));
    EXPECT_EQ(c.CaptureDepth(), 0);
}

TEST_F(uHWNDTest, StaticControlPropertiesColourItsText) {
    nws::Hwnd top = Top({0, 0, 300, 200});
    Control parent_view;
    ASSERT_EQ(parent_view.DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, top, yRect(0, 0, 99, 99), ""), 0);
    nws::CreateParams p;
    p.class_name = "STATIC";
    p.style = nws::kWsChild | nws::kWsVisible;
    p.rect = {0, 0, 50, 20};
    p.parent_or_owner = parent_view.GetHWND();
    nws::Hwnd label = nws::CreateWindow(p);
    // Static because only its address is stored in the property, so it must outlive the label's
    // last painting.
    static nws::Colour brush{10, 20, 30, 255};
    // Red sits in the lowest byte: 0x00030201 reads as red 1, green 2, blue 3.
    nws::SetProp(label, "com.ostrel.static.text.fore_color", 0x00030201);
    nws::SetProp(label, "com.ostrel.static.text.back_brush", intptr_t(&brush));
    nws::DC dc;
    intptr_t r = nws::SendMessage(parent_view.GetHWND(), nws::kMsgCtlColorStatic, uintptr_t(&dc), intptr_t(label));
    EXPECT_EQ(r, intptr_t(&brush));
    EXPECT_EQ(dc.TextColor(), (nws::Colour{1, 2, 3, 255}));
    EXPECT_TRUE(dc.BkTransparent());
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::test::ReadPixel(label, 2, 2), brush);
}

TEST_F(uHWNDTest, DestroyRemovesTheSubclass) {
    nws::Hwnd top = Top();
    auto* c = new Control;
    ASSERT_EQ(c->DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, top, yRect(0, 0, 9, 9), ""), 0);
    nws::Hwnd h = c->GetHWND();
    c->DoDestroyWindow();
    EXPECT_FALSE(nws::IsWindow(h));
    delete c;
}

// A control whose window is destroyed and made again (a view detached and attached again) keeps
// one record, on the main thread and on another; messages of the new window reach it.
TEST_F(uHWNDTest, AControlMadeAgainKeepsItsRecord) {
    for (bool other_thread : {false, true}) {
        SCOPED_TRACE(other_thread ? "other thread" : "main thread");
        nws::Hwnd top = Top();
        Control c;
        auto run = [other_thread](const std::function<void()>& f) {
            if (!other_thread) return f();
            std::thread t(f);
            t.join();
        };
        run([&] { ASSERT_EQ(c.DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, top, yRect(0, 0, 9, 9), ""), 0); });
        nws::test::RunUntilIdle();
        uWinUserData* first = uWinUserData::GetData(c.GetHWND(), 'ctrl');
        ASSERT_NE(first, nullptr);
        for (int round = 0; round < 3; ++round) {
            run([&] { c.DoDestroyWindow(); });
            nws::test::RunUntilIdle();
            run([&] { ASSERT_EQ(c.DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, top, yRect(0, 0, 9, 9), ""), 0); });
            nws::test::RunUntilIdle();
            ASSERT_TRUE(nws::IsWindow(c.GetHWND()));
            EXPECT_EQ(uWinUserData::GetData(c.GetHWND(), 'ctrl'), first);
        }
        // Drops the messages of the earlier windows. The exact comparison below then shows that
        // one send reaches WindowProc once, though the control's window was created four times.
        c.messages.clear();
        nws::SendMessage(c.GetHWND(), nws::kMsgUser, 0, 0);
        EXPECT_EQ(c.messages, (std::vector<uint32_t>{nws::kMsgUser}));
    }
}
