/*
 * Checks how a uWinUserData object attaches to a window through the window's user data word and
 * its procedure, and how later messages find the object again. GetData leads from a window handle
 * back to the object, which Subclass uses to hand messages to the procedure that was there before.
 * The last test sends what a control reported to its parent back to the control itself.
 */
#include "NwsTestWindow.h"

#include "uWinUserData.h"

using namespace nwstest;

class uWinUserDataTest : public Headless {};

namespace {
// Answers 99 itself to one message, so a test can tell that this procedure is installed. Asking
// GetData for kind 0 also finds an object of the control kind.
intptr_t Subclass(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == nws::kMsgUser + 9) return 99;
    uWinUserData* d = uWinUserData::GetData(h, 0);
    return d ? d->CallOldProc(h, msg, w, l) : 0;
}
}  // namespace

TEST_F(uWinUserDataTest, AForeignUserDataWordIsIgnored) {
    nws::Hwnd top = Top();
    // The second member equals the kind asked for below, yet GetData still answers null: a
    // matching kind alone does not make a word ours.
    struct Foreign { uint32_t first = 'xxxx'; uint32_t kind = 'ctrl'; } foreign;
    nws::SetUserData(top, &foreign);
    EXPECT_EQ(uWinUserData::GetData(top, 0), nullptr);
    EXPECT_EQ(uWinUserData::GetData(top, 'ctrl'), nullptr);
    uWinUserData d('ctrl', 0, nullptr);
    EXPECT_EQ(d.On(top, Subclass), -1);   // the window already carries a word
    nws::SetUserData(top, nullptr);
}

TEST_F(uWinUserDataTest, OnSubclassesAndOffRestores) {
    nws::Hwnd top = Top();
    nws::WndProc original = nws::GetWindowProc(top);
    {
        // The inner scope destroys d before the last two checks, so its destructor must put the
        // procedure back and clear the word.
        uWinUserData d(uWinUserData::kKindControl, top, Subclass);
        EXPECT_EQ(uWinUserData::GetData(top, 'ctrl'), &d);
        EXPECT_EQ(uWinUserData::GetData(top, 'uWMg'), nullptr);
        EXPECT_EQ(uWinUserData::GetData(top, 0), &d);
        EXPECT_EQ(d.OldWndProc('ctrl'), original);
        EXPECT_EQ(d.OldWndProc('uWMg'), nullptr);
        EXPECT_EQ(nws::SendMessage(top, nws::kMsgUser + 9, 0, 0), 99);
        Log().clear();
        nws::SendMessage(top, nws::kMsgUser + 1, 0, 0);
        EXPECT_EQ(Count(top, nws::kMsgUser + 1), 1);   // passed on to the previous procedure
    }
    EXPECT_EQ(nws::GetWindowProc(top), original);
    EXPECT_EQ(nws::GetUserData(top), nullptr);
}

TEST_F(uWinUserDataTest, RedirectionSendsNotificationsAndScrollsToTheAskingWindow) {
    nws::Hwnd top = Top();
    nws::Hwnd control = Child(top, {0, 0, 20, 20});
    uWinUserData d(uWinUserData::kKindControl, control, nullptr);
    intptr_t result = 0;
    // For a notification the control is taken from this header; for a scroll it is the last
    // message parameter.
    nws::NotifyHeader hdr{control, 77};
    // Without the flag nothing is redirected.
    EXPECT_FALSE(uWinUserData::TryRedirection(top, nws::kMsgNotify, 0, intptr_t(&hdr), &result));
    d.RedirectFlags(uWinUserData::kRedirectNotify | uWinUserData::kRedirectScroll);
    Log().clear();
    EXPECT_TRUE(uWinUserData::TryRedirection(top, nws::kMsgNotify, 0, intptr_t(&hdr), &result));
    EXPECT_EQ(Count(control, nws::kMsgNotify), 1);
    EXPECT_TRUE(uWinUserData::TryRedirection(top, nws::kMsgVScroll, nws::kSbLineDown, intptr_t(control), &result));
    EXPECT_EQ(Count(control, nws::kMsgVScroll), 1);
    // Never to itself, never to a dead window.
    EXPECT_FALSE(uWinUserData::TryRedirection(control, nws::kMsgVScroll, 0, intptr_t(control), &result));
    EXPECT_FALSE(uWinUserData::TryRedirection(top, nws::kMsgHScroll, 0, intptr_t(123456), &result));
    d.Off();
}
