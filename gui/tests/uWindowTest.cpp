/*
 * Exercises uWindow_nws through installation, commands, key lookup, automation, sizing, closing,
 * dragging, snapshots and calls from other threads. A test builds its window with Make, acts on it
 * through its own methods or through injected window-system events, and compares the window's own
 * state with what nws reports for the handle and what the recording helpers collected. Delayed
 * effects show up once the right queue has run: Drain empties the observer messages, RunUntilIdle
 * the pending window-system work. Tests that read or change a view's fields directly hold the
 * window's view lock while doing so.
 */
#include "uWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NwsTestWindow.h"
#include "SashWindow.h"
#include "TestFolder.h"
#include "ViewTestWindow.h"
#include "grPicture.h"
#include "uCmd16ID.h"
#include "uDragSink.h"
#include "uFlow.h"
#include "uSash.h"
#include "yObserver.h"

namespace {

// Records the sink calls with their view-relative points.
class RecordingSink : public uDragSink {
public:
    explicit RecordingSink(const char* name, std::vector<std::string>* log) : name_(name), log_(log) {}
    long Drag_Enter(long, yRecord*, u_drag_action*, const yPoint& pt, long, bool& feedback) override {
        add("enter", pt);
        // Feedback is set on both enter and over, so it can't explain a missing repaint: in
        // DragOverTwoViews the repaint flag stays false while the insert position is unchanged,
        // although the sink asked for feedback.
        feedback = true;
        return 1;
    }
    long Drag_Over(long, yRecord*, u_drag_action*, const yPoint& pt, long, bool& feedback) override {
        add("over", pt);
        feedback = true;
        return 1;
    }
    // The comma expression logs first and then yields 0, because add returns nothing.
    long Drag_Leave(long, yRecord*, const yPoint& pt, long) override { return add("leave", pt), 0; }
    // Returns 2 where enter and over return 1, so the test can tell that DragDrop hands back the
    // drop's own result.
    long Drag_Drop(long, yRecord*, u_drag_action*, const yPoint& pt, long, long) override { return add("drop", pt), 2; }

private:
    void add(const char* what, const yPoint& pt) {
        log_->push_back(std::string(name_) + " " + what + " " + std::to_string(pt.x) + "," + std::to_string(pt.y));
    }
    const char* name_;
    // Borrowed and shared between sinks, so one list shows the order of calls across views. It
    // must outlive every call made to the sink.
    std::vector<std::string>* log_;
};

// Views that answer an insert position by their x coordinate, so feedback changes.
class InsertView : public uView {
public:
    using uView::uView;
    long Drag_InsertInfoByPoint(const yPoint& point, long& info) override {
        // Integer division gives neighbouring points the same position: x 15 and 17 both give 1,
        // while 25 gives 2.
        info = point.x / 10;
        return 0;
    }
};

}  // namespace

// Fixture that holds a window together with the data, observer handler and command recorder it is
// wired to. SetUp makes no window; a test calls Make, after which window, left and right are
// usable.
class uWindowTest : public nwstest::Headless {
protected:
    void SetUp() override {
        nwstest::Headless::SetUp();
        // Makes wm an observer of data, so changes to the sash data arrive there as messages,
        // which SeenTrue counts after draining the handler.
        handler.AddObserver(&wm);
        data.Observe(wm.ObserverID());
    }
    void TearDown() override {
        // The window goes first, while the observer, the handler and the headless window system it
        // was installed with are still in place.
        window.reset();
        wm.RemoveFromOwner();
        nwstest::Headless::TearDown();
    }
    // A window of 300 x 200 at (50, 60) with a horizontal flow of "left" and "right" (100 wide each).
    uWindow_nws& Make(const yRecord* menu_bar = nullptr) {
        // Rectangles include their last pixel: 50 to 349 is 300 wide and 60 to 259 is 200 high,
        // matching the size given to InstallSash below.
        window = std::make_unique<uWindow_nws>(nullptr, nullptr, 12, yRect(50, 60, 349, 259), "First", 0, menu_bar,
                                               &commands);
        auto* top = new uFlow(TestPurse(), Element("flow", {{"name", "top"}, {"direction", "h"}}));
        left = new InsertView(TestPurse(), Element("view", {{"name", "left"}, {"min_width", "100"}, {"max_width", "100"}}));
        right = new InsertView(TestPurse(), Element("view", {{"name", "right"}, {"min_width", "100"}, {"max_width", "100"}}));
        top->AddChildView(left);
        top->AddChildView(right);
        InstallSash(*window, TestPurse(), data, handler, glass, top, 300, 200);
        // Delivers the messages queued by the installation, so a test starts with an empty queue.
        Drain();
        return *window;
    }
    // ObserveOneMessage returns 0 for as long as it had a message to handle; any other result ends
    // the loop.
    void Drain() {
        while (handler.ObserveOneMessage() == 0) {}
    }
    // Counts the received 'Rmod' messages that carry the variable as true. A message without new
    // values or without that variable is not counted, since AsBool falls back to false.
    long SeenTrue(uint32_t variable) {
        Drain();
        long n = 0;
        for (auto& m : wm.Received())
            if (m.what == 'Rmod' && m.new_values && m.new_values->AsBool(variable, false)) ++n;
        return n;
    }

    uSashData data;
    yObserverHandler handler{"window test"};
    ProbeObserver wm;
    uCmd16ID commands;
    CommandGlass glass{TestPurse()};
    // Declared after data, handler, commands and glass, so it would be destroyed before them even
    // without the reset in TearDown.
    std::unique_ptr<uWindow_nws> window;
    uView* left = nullptr;
    uView* right = nullptr;
};

TEST_F(uWindowTest, InstallGivesTheSashIdTitleMenusAndLimits) {
    yRecord bar("menubar");
    yRecord* file = new yRecord("menu");
    file->SetCString('name', "file");
    file->SetInt32('mnID', 1);
    bar.AddChild(file);
    uWindow_nws& w = Make(&bar);
    ASSERT_NE(w.Handle(), 0u);
    EXPECT_EQ(w.Sash()->WindowID(), 12);
    EXPECT_STREQ(w.Sash()->GetTitle().CString(), "First");
    EXPECT_TRUE(w.MenuBar_Exists());
    yRect mm;
    w.GetWindowMinMax(&mm);
    // The rectangle holds limits, not a position: left and top are the minimum width and height,
    // right and bottom the maximum. Here 100 + 100 gives 200.
    EXPECT_EQ(mm.left, 200);   // the two fixed-width views
    // rfind with start position 0 can match only at the beginning, so this checks the prefix and
    // leaves the rest of the class name open.
    EXPECT_EQ(nws::GetClassName(w.Handle()).rfind("urvo::0x", 0), 0u);
    EXPECT_EQ(uWindow_nws::FromHandle(w.Handle()), &w);
    EXPECT_EQ(nws::GetStyle(w.Handle()) & (nws::kWsMinimizeBox | nws::kWsMaximizeBox), 0u);
    EXPECT_NE(nws::GetDropTarget(w.Handle()), nullptr);
}

TEST_F(uWindowTest, DefaultButtonCommand) {
    uWindow_nws& w = Make();
    EXPECT_TRUE(w.HandleCommand("cmd_win_dflt_button"));   // none: still handled
    EXPECT_TRUE(glass.commands.empty());
    w.LockWrite();
    right->SetBool('dBtn', true);
    right->SetCString('cmd.', "cmd_go", 2);
    w.UnlockWrite();
    EXPECT_TRUE(w.Cmd_Execute("cmd_win_dflt_button"));
    EXPECT_EQ(glass.commands, std::vector<std::string>{"cmd_go"});
    // Running the button's command must leave no view lock held on this thread.
    EXPECT_EQ(w.LockDepth(), 0);
}

// Modifiers are bits, as the rows show: "c-" matches 1, "cs-" matches 3 and "a-" matches 4. An
// upper-case letter in the hotkey does not imply shift, so "c-K" matches "k" with 1 but not with
// 3.
TEST_F(uWindowTest, LeftoverKeysMatchUpperCaseLettersInLowerCase) {
    uWindow_nws& w = Make();
    struct Case {
        const char* hotkey;
        const char* key;
        long modifiers;
        bool match;
    };
    const Case cases[] = {
        {"c-K", "k", 1, true}, {"c-k", "k", 1, true}, {"c-K", "k", 3, false}, {"cs-x", "x", 3, true}, {"c-k", "j", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hotkey);
        // Without this, the entry of an earlier row could answer: "c-K" from the first row would
        // also satisfy the second.
        w.Keymap_Leftovers().MakeEmpty();
        yRecord* entry = new yRecord("key");
        entry->SetCString("linux", c.hotkey);
        entry->SetCString('cmd.', "cmd_found");
        w.Keymap_Leftovers().AddChild(entry);
        yString command;
        EXPECT_EQ(w.Keymap_NonMenuCommandForKey(c.key, c.modifiers, command), c.match ? 0 : -1);
        if (c.match) {
            EXPECT_STREQ(command.CString(), "cmd_found");
        }
    }
    // "win" is read when "linux" is missing.
    w.Keymap_Leftovers().MakeEmpty();
    yRecord* entry = new yRecord("key");
    entry->SetCString("win", "a-Q");
    entry->SetCString('cmd.', "cmd_win");
    w.Keymap_Leftovers().AddChild(entry);
    yString command;
    EXPECT_EQ(w.Keymap_NonMenuCommandForKey("q", 4, command), 0);
    EXPECT_STREQ(command.CString(), "cmd_win");
}

TEST_F(uWindowTest, AutomationProperties) {
    uWindow_nws& w = Make();
    EXPECT_EQ(w.Hiero_Set(nullptr, "width", "200"), 0);
    // The last pixel is included, so a width of 200 ends at left + 199.
    EXPECT_EQ(w.ContentRect().right, w.ContentRect().left + 199);
    EXPECT_EQ(w.Hiero_Set(nullptr, "height", "150"), 0);
    yString value;
    EXPECT_EQ(w.Hiero_Get(&value, "width"), 0);
    EXPECT_STREQ(value.CString(), "200");
    EXPECT_EQ(w.Hiero_Get(&value, "height"), 0);
    EXPECT_STREQ(value.CString(), "150");
    EXPECT_EQ(nws::GetWindowRect(w.Handle()).w, 200);

    yString old;
    EXPECT_EQ(w.Hiero_Set(&old, "title", "Second"), 0);
    EXPECT_STREQ(old.CString(), "First");
    EXPECT_EQ(nws::GetWindowText(w.Handle()), "Second");
    EXPECT_EQ(w.Hiero_Get(&value, "title"), 0);
    EXPECT_STREQ(value.CString(), "Second");

    // The result is -1 although the command is carried out; the proof of execution is the list in
    // glass below, where the plain name and the XML form both arrive as bare command names.
    EXPECT_EQ(w.Hiero_Set(nullptr, "execute", "cmd_plain"), -1);
    EXPECT_EQ(w.Hiero_Set(nullptr, "execute", "<do command=\"cmd_xml\"/>"), -1);
    EXPECT_EQ(glass.commands, (std::vector<std::string>{"cmd_plain", "cmd_xml"}));
    EXPECT_EQ(w.Hiero_Get(&value, "colour"), -1);
    EXPECT_EQ(w.Hiero_Set(nullptr, "colour", "red"), -1);
    EXPECT_EQ(w.Hiero_Set(nullptr, "width", "wide"), -1);
    // Whole numbers only, clamped to the window's limits.
    w.SetWindowMinMax(yRect(50, 40, 600, 500));
    struct Size {
        const char* property;
        const char* value;
        long result, size;
    };
    // Rows run in order on one window, so a rejected value must leave the size reached before it:
    // the first four keep 200. Then 900 is cut to 600, 10 is raised to 50, and a number too large
    // for a long still ends at the maximum of 600.
    for (const Size& c : {Size{"width", "200abc", -1, 200}, Size{"width", "", -1, 200}, Size{"width", "-5", -1, 200},
                          Size{"width", "+300", -1, 200}, Size{"width", "900", 0, 600}, Size{"width", "10", 0, 50},
                          Size{"width", "99999999999999999999", 0, 600}, Size{"height", "4000", 0, 500},
                          Size{"height", "0", 0, 40}}) {
        SCOPED_TRACE(std::string(c.property) + "=" + c.value);
        EXPECT_EQ(w.Hiero_Set(nullptr, c.property, c.value), c.result);
        EXPECT_EQ(w.Hiero_Get(&value, c.property), 0);
        EXPECT_EQ(std::atol(value.CString()), c.size);
    }
    // A window without a maximum is held to the largest size any window is tracked to.
    w.SetWindowMinMax(yRect(1, 1, 0x7fffffff, 0x7fffffff));
    for (const char* property : {"width", "height"}) {
        SCOPED_TRACE(property);
        EXPECT_EQ(w.Hiero_Set(nullptr, property, "99999999999"), 0);
        EXPECT_EQ(w.Hiero_Get(&value, property), 0);
        EXPECT_EQ(std::atol(value.CString()), uWindow::kMaxTrackedExtent);
        // Back to a small size: a window as large both ways would take a sanitizer's build minutes
        // to paint.
        EXPECT_EQ(w.Hiero_Set(nullptr, property, "200"), 0);
    }
    EXPECT_NE(w.Hiero_OSConduit(), nullptr);   // made on first use, deleted with the window
    EXPECT_EQ(w.Hiero_OSConduit(), w.Hiero_OSConduit());

    uView* found = nullptr;
    EXPECT_EQ(w.Hiero_FindView(&found, "right"), 0);
    EXPECT_EQ(found, right);
    EXPECT_EQ(w.Hiero_FindView(&found, "nowhere"), -1);
}

TEST_F(uWindowTest, MinimumGrowsASmallWindowAndResizeRelays) {
    uWindow_nws& w = Make();
    // The window is 300 x 200, below the new minimum of 400 x 250, so it has to grow at once in
    // both directions.
    w.SetWindowMinMax(yRect(400, 250, 2000, 2000));
    EXPECT_EQ(w.ContentRect().right - w.ContentRect().left + 1, 400);
    EXPECT_EQ(w.ContentRect().bottom - w.ContentRect().top + 1, 250);
    EXPECT_EQ(nws::GetWindowRect(w.Handle()).w, 400);
    w.SetWindowMinMax(yRect(100, 100, 2000, 2000));   // larger than the minimum: kept
    EXPECT_EQ(nws::GetWindowRect(w.Handle()).w, 400);

    // A resize from the window system lays the views out again.
    nws::test::InjectResize(w.Handle(), 500, 300);
    // The injected resize is handled when the queue runs; before that the root view may still have
    // its old frame.
    nws::test::RunUntilIdle();
    w.LockWrite();
    EXPECT_EQ(w.RootView()->Frame().Width(), nws::GetClientRect(w.Handle()).w);
    w.UnlockWrite();

    w.RequestResizeBy(yRect(0, 0, 10, 20));
    EXPECT_EQ(nws::GetWindowRect(w.Handle()).w, nws::GetClientRect(w.Handle()).w);
}

TEST_F(uWindowTest, CloseBoxStartsACloseSessionAndTooltipAsksTheView) {
    uWindow_nws& w = Make();
    nws::test::InjectClose(w.Handle());
    nws::test::RunUntilIdle();
    // The close box only reports 'tgCl' as true, once, through the sash data. The window itself
    // stays until something calls Close.
    EXPECT_EQ(SeenTrue('tgCl'), 1);
    EXPECT_TRUE(nws::IsWindow(w.Handle()));

    w.LockWrite();
    right->SetCString('ttip', "tip_right");
    const yRect frame = right->Frame();
    w.UnlockWrite();
    yPoint p(frame.left + 5, frame.top + 7);
    yString text;
    yRect rect;
    EXPECT_TRUE(w.TooltipForPoint(p, text, rect));
    EXPECT_STREQ(text.CString(), "tip_right");
    EXPECT_EQ(rect, frame);
    // The point is passed by reference and comes back relative to the view found: frame.left + 5,
    // frame.top + 7 becomes 5, 7.
    EXPECT_EQ(p, yPoint(5, 7));
    yPoint outside(5000, 5000);
    EXPECT_FALSE(w.TooltipForPoint(outside, text, rect));
}

TEST_F(uWindowTest, CloseWhileAnotherThreadHoldsTheViewTableHidesFirst) {
    uWindow_nws& w = Make();
    w.Show(true);
    const nws::Hwnd h = w.Handle();
    // Handshake between the threads: 1 means the read lock is held, 2 lets the holder release it.
    // Waiting for 1 ensures that the first Close really meets the lock.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        w.GUI_LockRead();
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        w.GUI_UnlockRead();
    });
    while (stage.load() != 1) std::this_thread::yield();
    // A Close that can't get the view table fails with -1 but hides the window, keeping handle and
    // sash so that a later call can finish the job.
    EXPECT_EQ(w.Close(), -1);
    EXPECT_TRUE(nws::IsWindow(h));
    EXPECT_FALSE(nws::IsWindowVisible(h));
    EXPECT_NE(w.Sash(), nullptr);
    stage = 2;
    holder.join();
    EXPECT_EQ(w.Close(), 0);
    EXPECT_FALSE(nws::IsWindow(h));
    EXPECT_EQ(w.Sash(), nullptr);
    EXPECT_TRUE(w.IsClosing());
}

TEST_F(uWindowTest, DragOverTwoViews) {
    uWindow_nws& w = Make();
    std::vector<std::string> log;
    RecordingSink left_sink("left", &log), right_sink("right", &log);
    w.LockWrite();
    left->DragSink_Register(&left_sink);
    right->DragSink_Register(&right_sink);
    const long right_x = right->Frame().left;
    w.UnlockWrite();
    yRecord drag;
    u_drag_action effect = u_drag_none;
    bool repaint = false;
    EXPECT_EQ(w.DragEnter(&drag, yPoint(15, 5), &effect, repaint), 1);
    EXPECT_TRUE(repaint);   // insert position 1 shown
    repaint = false;
    w.DragOver(&drag, 0, yPoint(17, 5), &effect, repaint);
    EXPECT_FALSE(repaint);  // same insert position
    // Crossing into the other view sends leave and then enter, with no over. Each point is
    // relative to its own view: with right starting at x 100, the same spot is 125 for left and 25
    // for right.
    w.DragOver(&drag, 0, yPoint(right_x + 25, 6), &effect, repaint);
    EXPECT_TRUE(repaint);
    repaint = false;
    EXPECT_EQ(w.DragDrop(&drag, 0, yPoint(right_x + 26, 6), &effect, repaint), 2);
    EXPECT_EQ(effect, u_drag_move);
    EXPECT_TRUE(repaint);   // the remembered insert position is cleared
    EXPECT_EQ(log, (std::vector<std::string>{"left enter 15,5", "left over 17,5", "left leave 125,6",
                                             "right enter 25,6", "right drop 26,6"}));
    log.clear();
    repaint = false;
    w.DragEnter(&drag, yPoint(15, 5), &effect, repaint);
    // DragLeave takes no point, so the sink is told 0,0.
    w.DragLeave(&drag, repaint);
    EXPECT_EQ(log, (std::vector<std::string>{"left enter 15,5", "left leave 0,0"}));
    w.LockWrite();
    // The sinks are locals while the window lives until TearDown, so the views must let go of them
    // before this test returns.
    left->DragSink_Unregister();
    right->DragSink_Unregister();
    w.UnlockWrite();
}

TEST_F(uWindowTest, SnapshotWritesThePartAsked) {
    uWindow_nws& w = Make();
    TestFolder folder;
    // Both ends are included, so 0 to 39 and 0 to 19 give a picture of 40 x 20.
    yRect part(0, 0, 39, 19);
    ASSERT_EQ(w.Snapshot(part, folder.File("part.png").c_str(), false), 0);
    grPicture picture;
    ASSERT_EQ(picture.ReadFromFile(folder.File("part.png").c_str()), 0);
    long width = 0, height = 0;
    picture.GetBounds(&width, &height);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 20);
}

TEST_F(uWindowTest, CallsFromAnotherThreadReachTheMainThreadInOrder) {
    uWindow_nws& w = Make();
    const nws::Hwnd h = w.Handle();
    const yRect before = w.ContentRect();
    std::thread worker([&] {
        w.SetWindowSize(yRect(0, 0, 399, 299));
        w.MoveWindowTo(10, 10);
        w.MoveWindowTo(20, 30);
        w.SetWindowTitle(yString("one"));
        w.SetWindowTitle(yString("two"));
        w.Show(false);
        w.Show(true);
        w.BringToFront();
    });
    worker.join();
    // Joining shows that the calls returned without waiting for the main thread, which has not run
    // its queue yet.
    EXPECT_EQ(w.ContentRect(), before);   // nothing done on the calling thread
    nws::test::RunUntilIdle();
    // The size of 400 x 300 is combined with the last move: 20 + 399 is 419 and 30 + 299 is 329.
    // Had the calls run out of order, the earlier position or title could have won.
    EXPECT_EQ(w.ContentRect(), yRect(20, 30, 419, 329));
    EXPECT_EQ(nws::GetWindowRect(h), (nws::Rect{20, 30, 400, 300}));
    EXPECT_EQ(nws::GetWindowText(h), "two");
    yString title;
    w.WindowTitle(&title);
    EXPECT_STREQ(title.CString(), "two");
    EXPECT_TRUE(nws::IsWindowVisible(h));
    EXPECT_EQ(nws::GetForegroundWindow(), h);
    w.LockWrite();
    EXPECT_EQ(w.RootView()->Frame().Width(), 400);   // the size re-laid the views out
    w.UnlockWrite();
}

TEST_F(uWindowTest, AQueuedCallWaitsWhileTheMainThreadHoldsTheViewTable) {
    uWindow_nws& w = Make();
    const nws::Hwnd h = w.Handle();
    std::thread worker([&] {
        w.Show(false);                  // takes the view table on the main thread
        // Queued behind Show, so it reveals whether later work can overtake a call that has to
        // wait for the view table.
        nws::SetWindowText(h, "after");
    });
    worker.join();
    w.LockWrite();
    EXPECT_TRUE(nws::IsWindowVisible(h));          // not run under the lock (no deadlock)...
    EXPECT_EQ(nws::GetWindowText(h), "First");     // ...nor what was queued after it
    w.UnlockWrite();
    nws::test::RunUntilIdle();
    EXPECT_FALSE(nws::IsWindowVisible(h));
    EXPECT_EQ(nws::GetWindowText(h), "after");
    // Hiding must reach the view tree as well as the system window, hence the check on the root
    // view under the read lock.
    w.GUI_LockRead();
    EXPECT_FALSE(w.RootView()->IsVisible());
    w.GUI_UnlockRead();
}
