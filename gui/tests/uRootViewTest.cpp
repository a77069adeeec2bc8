/*
 * Drives a root view through ViewTestWindow and counts the changes its observers are told of. A
 * request made on the content view travels up to the root, which publishes it as a value in its
 * own record; font, window data and locks are found the same way, upward from the content. In the
 * first two tests the changes are made under the window's write lock and counted after it is
 * released.
 */
#include <gtest/gtest.h>

#include "ViewTestWindow.h"
#include "uView.h"

namespace {
uView* MakeRootChild(std::initializer_list<std::pair<const char*, const char*>> attributes = {}) {
    return new uView(TestPurse(), Element("uView", attributes));
}
}  // namespace

TEST(uRootViewTest, MinMaxPublishedOncePerChange) {
    uView* content = MakeRootChild({{"min_width", "50"}, {"min_height", "40"}, {"border", "1,1,1,1"}});
    ViewTestWindow w(content);
    w.ObserveAsSash();
    w.Install(300, 200);
    // Left and top hold the minimum width and height, right and bottom the maximum, here
    // unlimited. The border adds nothing to the 50 and 40.
    EXPECT_EQ(w.Root()->AsRect('mima'), yRect(50, 40, kViewMaxSize, kViewMaxSize));
    EXPECT_EQ(w.Changes('mima'), 1);
    w.GUI_LockWrite();
    w.Root()->AttachToWindow();   // same sizes: nothing new
    content->SetInt32('minW', 70, 0);
    content->ForceReLayout(0, 0);   // ancestors: the root publishes the new minimum
    content->ForceReLayout(0, 0);
    w.GUI_UnlockWrite();
    EXPECT_EQ(w.Changes('mima'), 1);   // content's own minimum was not recomputed
    w.GUI_LockWrite();
    // Attaching again makes the content take its minimum from the new 'minW'. The first
    // ForceReLayout then publishes 70 and the second finds nothing new, so the count goes from 1
    // to 2.
    content->AttachToWindow();
    content->ForceReLayout(0, 0);
    content->ForceReLayout(0, 0);
    w.GUI_UnlockWrite();
    EXPECT_EQ(w.Changes('mima'), 2);
    EXPECT_EQ(w.Root()->MinWidth(), 70);
}

TEST(uRootViewTest, ResizeRequestsAreAlwaysToldAndSnapshotIsOneNotification) {
    ViewTestWindow w(MakeRootChild());
    w.ObserveAsSash();
    w.ClearMessages();
    w.GUI_LockWrite();
    w.Content()->ForceReLayout(5, 7);
    w.Content()->ForceReLayout(5, 7);
    w.GUI_UnlockWrite();
    EXPECT_EQ(w.Changes('szby'), 2);
    // Edges are inclusive, so growth by 5 and 7 is written as right 4 and bottom 6.
    EXPECT_EQ(w.Root()->AsRect('szby'), yRect(0, 0, 4, 6));

    w.ObserveAll();
    w.ClearMessages();
    yRect area(1, 2, 30, 40);
    w.GUI_LockWrite();
    EXPECT_EQ(w.Content()->Snapshot(area, "shot.png", true), 0);
    w.GUI_UnlockWrite();
    // Area, file name and kind must arrive together, or the receiver could act on a new area with
    // an old file name.
    ASSERT_EQ(w.Messages().size(), 1u);
    const ReceivedMessage& m = w.Messages()[0];
    EXPECT_EQ(m.record_id, w.Root()->RecordID());
    ASSERT_TRUE(m.new_values);
    EXPECT_TRUE(m.new_values->ExistsID('snap'));
    EXPECT_EQ(w.Root()->AsRect('snap'), area);
    // The sash reads these from the root under the read lock.
    EXPECT_STREQ(w.Root()->AsCString("filename"), "shot.png");
    EXPECT_TRUE(w.Root()->AsBool("is_window"));
}

TEST(uRootViewTest, WindowDataFontAndLocks) {
    ViewTestWindow w(MakeRootChild({{"name", "c"}}));
    uRootView* root = w.Root();
    EXPECT_STREQ(root->TypeName(), "root");
    EXPECT_STREQ(w.Content()->FindFontID(), "gui_default");
    // Set on the root but read from the content, which has no font of its own.
    root->SetCString('fnID', "big", 2);
    EXPECT_STREQ(w.Content()->FindFontID(), "big");
    uOSData data;
    EXPECT_EQ(w.Content()->GetOSData_Root(data), 0);
    EXPECT_EQ(data.window, 1u);
    EXPECT_EQ(w.Content()->GetOSData_Parent(data), 0);

    EXPECT_EQ(nws::HeldViewTableLocks(), 0);
    EXPECT_EQ(w.Content()->GUI_LockRead(), 0);
    EXPECT_EQ(nws::HeldViewTableLocks(), 1);
    EXPECT_TRUE(w.Table().IsReadLocked());
    w.Content()->GUI_UnlockRead();
    EXPECT_EQ(w.Content()->GUI_LockWrite(), 0);
    EXPECT_TRUE(w.Table().IsWriteLocked());
    w.Content()->GUI_UnlockWrite();
    EXPECT_EQ(nws::HeldViewTableLocks(), 0);
    EXPECT_FALSE(w.Table().IsWriteLocked());

    // A root without a window has no table to lock and no window data to give.
    uRootView alone(TestPurse());
    EXPECT_EQ(alone.GUI_LockWrite(), -1);
    EXPECT_EQ(alone.GetOSData_Root(data), -1);
}

// Starts and stops are counted: after two starts, one stop still leaves the state tracking.
TEST(uRootViewTest, TrackingStateCounts) {
    uTrackingState t;
    EXPECT_FALSE(t.IsTracking());
    t.Start();
    t.Start();
    t.Stop();
    EXPECT_TRUE(t.IsTracking());
    t.Stop();
    EXPECT_FALSE(t.IsTracking());
}
