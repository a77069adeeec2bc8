/*
 * Checks menu bars, popups, accelerators and mnemonics by injecting choices and keys, then reading
 * the message log or a model of the menu as shown. The owner can refresh a menu when
 * kMsgInitMenuPopup arrives, and both opening a menu and running an accelerator depend on that
 * message coming before item states are used. A choice is reported by position or by command id,
 * depending on the popup it was made in.
 */
#include "NwsTestWindow.h"

#include <cctype>
#include <set>

using namespace nwstest;

class nwsMenuTest : public Headless {
protected:
    // File (Open 101, Save 102 dimmed), Edit (Copy 201)
    nws::Menu Bar(nws::Hwnd top) {
        nws::Menu bar = nws::CreateMenu();
        file_ = nws::CreatePopupMenu();
        nws::AppendMenu(file_, nws::kMfString, 101, "Open\tCtrl+O");
        nws::AppendMenu(file_, nws::kMfGrayed, 102, "Save\tCtrl+S");
        nws::SetMenuData(file_, 'mnID');
        // Only File reports by position, with kMsgMenuCommand; Edit keeps the plain kMsgCommand
        // with an id, so one bar covers both ways.
        nws::SetMenuNotifyByPos(file_, true);
        edit_ = nws::CreatePopupMenu();
        nws::AppendMenu(edit_, nws::kMfString, 201, "Copy");
        nws::AppendMenu(bar, nws::kMfPopup, file_, "File");
        nws::AppendMenu(bar, nws::kMfPopup, edit_, "Edit");
        nws::SetMenu(top, bar);
        return bar;
    }
    // A hook's answer that runs a key down through the accelerator table (as a message loop does);
    // other messages are left alone.
    static bool Accelerate(nws::Hwnd top, nws::AccelTable table, nws::Hwnd h, uint32_t msg) {
        if (msg != nws::kMsgKeyDown) return false;
        // The key comes from the last log entry, so this has to be called from the hook before
        // anything else is logged.
        nws::Msg m{h, msg, Log().back().w, 0, 0, {}};
        return nws::TranslateAccelerator(top, table, m);
    }
    nws::Menu file_ = 0, edit_ = 0;
};

TEST_F(nwsMenuTest, InitMenuPopupComesBeforeTheMenuOpensAndCommandsByPosition) {
    nws::Hwnd top = Top();
    Bar(top);
    Hook() = [&](nws::Hwnd, uint32_t msg, uintptr_t w, intptr_t, intptr_t*) {
        if (msg == nws::kMsgInitMenuPopup && w == file_) nws::SetMenuItem(file_, 0, "Open again", 0);
        return false;
    };
    auto model = nws::test::OpenMenu(top, 0);
    ASSERT_EQ(model.size(), 2u);
    EXPECT_EQ(model[0].text, "Open again");   // refreshed before it was shown
    EXPECT_TRUE(model[1].grayed);
    Log().clear();
    // A path holds positions from the bar down: File, then its first item.
    nws::test::ChooseMenu(top, {0, 0});
    nws::test::RunUntilIdle();
    ASSERT_EQ(Count(top, nws::kMsgMenuCommand), 1);
    const Logged& cmd = Log()[size_t(IndexOf(top, nws::kMsgMenuCommand))];
    // The message carries the position in w and the popup's handle in l, not the id 101.
    EXPECT_EQ(cmd.w, 0u);
    EXPECT_EQ(nws::Menu(cmd.l), file_);
    EXPECT_LT(IndexOf(top, nws::kMsgInitMenuPopup), IndexOf(top, nws::kMsgMenuCommand));
    nws::test::ChooseMenu(top, {1, 0});
    nws::test::ChooseMenu(top, {0, 1});   // dimmed: nothing
    nws::test::RunUntilIdle();
    // Of the two choices only Copy sends a command; the dimmed Save adds none.
    ASSERT_EQ(Count(top, nws::kMsgCommand), 1);
    EXPECT_EQ(Log()[size_t(IndexOf(top, nws::kMsgCommand))].w & 0xFFFF, 201u);
    EXPECT_EQ(nws::GetFrameInsets(nws::kWsOverlappedWindow, 0, true).top, 22);
    // The bar takes 22 rows from the top of the window, so a height of 200 leaves 178 for the
    // client area.
    EXPECT_EQ(nws::GetClientRect(top).h, 200 - 22);
}

TEST_F(nwsMenuTest, AnAcceleratorOfADimmedItemRunsNothing) {
    nws::Hwnd top = Top();
    Bar(top);
    // In each entry the key is followed by its modifier flags, Control first, and then the command
    // id.
    nws::AccelTable table = nws::CreateAcceleratorTable({{'S', true, false, false, 102}, {'O', true, false, false, 101}});
    nws::test::RunUntilIdle();
    Log().clear();
    Hook() = [&](nws::Hwnd h, uint32_t msg, uintptr_t, intptr_t, intptr_t*) {
        return Accelerate(top, table, h, msg);
    };
    nws::test::KeyDown('S', nws::kMkControl);
    nws::test::RunUntilIdle();
    EXPECT_EQ(Count(top, nws::kMsgInitMenuPopup), 1);   // states refreshed first
    EXPECT_EQ(Count(top, nws::kMsgCommand), 0);
    nws::test::KeyUp('S', 0);
    nws::test::KeyDown('O', 0);
    nws::test::RunUntilIdle();
    ASSERT_EQ(Count(top, nws::kMsgCommand), 1);
    // The low word is the command id and a 1 in the high word marks an accelerator. It arrives as
    // kMsgCommand even though File reports its menu choices by position.
    EXPECT_EQ(Log()[size_t(IndexOf(top, nws::kMsgCommand))].w, 101u | (1u << 16));
    nws::DestroyAcceleratorTable(table);
}

TEST_F(nwsMenuTest, AnAcceleratorWhoseTableTheRefreshReplacesStillRunsItsCommand) {
    nws::Hwnd top = Top();
    Bar(top);
    nws::AccelTable table = nws::CreateAcceleratorTable({{'O', true, false, false, 101}});
    nws::test::RunUntilIdle();
    Log().clear();
    Hook() = [&](nws::Hwnd h, uint32_t msg, uintptr_t, intptr_t, intptr_t*) {
        if (msg == nws::kMsgInitMenuPopup) {   // the refresh makes the table again, as a menu bar does
            // Destroys the table while TranslateAccelerator is still working with it, so the
            // command must not be looked up through the old handle afterwards.
            nws::DestroyAcceleratorTable(table);
            // The hook holds the variable by reference, so later keys and the clean-up at the end
            // use the new handle.
            table = nws::CreateAcceleratorTable({{'O', true, false, false, 101}});
        }
        return Accelerate(top, table, h, msg);
    };
    nws::test::KeyDown('O', nws::kMkControl);
    nws::test::RunUntilIdle();
    ASSERT_EQ(Count(top, nws::kMsgCommand), 1);
    EXPECT_EQ(Log()[size_t(IndexOf(top, nws::kMsgCommand))].w, 101u | (1u << 16));
    nws::DestroyAcceleratorTable(table);
}

TEST_F(nwsMenuTest, PopupAnswersFollowQueuedPaths) {
    nws::Hwnd top = Top();
    // Position ids: a top item is its position + 1, a sub item its parent's id << 8 plus position + 1.
    nws::Menu popup = nws::CreatePopupMenu();
    nws::Menu sub = nws::CreatePopupMenu();
    nws::AppendMenu(popup, nws::kMfString, 0x01, "one");
    // Gives the ids 0x0201 to 0x0203: the parent's 2 shifted up, plus the position counted from 1.
    for (uint32_t i = 1; i <= 3; ++i) nws::AppendMenu(sub, nws::kMfString, (0x02 << 8) | i, "sub");
    nws::AppendMenu(popup, nws::kMfPopup, sub, "two");
    nws::test::QueuePopupAnswer(std::vector<int>{1, 2});
    // The path counts from 0 and the ids from 1: position 1 is "two" and position 2 in it is the
    // third item, hence 0x0203.
    EXPECT_EQ(nws::TrackPopupMenu(popup, nws::kTpmReturnCmd | nws::kTpmNoNotify, {0, 0}, top), 0x0203u);
    nws::test::QueuePopupAnswer(std::nullopt);
    // An empty answer stands for a popup closed without a choice, which gives 0. No item may
    // therefore have the id 0.
    EXPECT_EQ(nws::TrackPopupMenu(popup, nws::kTpmReturnCmd | nws::kTpmNoNotify, {0, 0}, top), 0u);
    EXPECT_EQ(nws::TrackPopupMenu(popup, nws::kTpmReturnCmd, {0, 0}, top), 0u);   // nothing queued
    nws::test::RunUntilIdle();
    EXPECT_EQ(Count(top, nws::kMsgCommand), 0);
}

TEST_F(nwsMenuTest, TheModelReportsStates) {
    nws::Hwnd top = Top();
    Bar(top);
    // Called on the bar with an id that belongs to a popup: the search goes down into submenus.
    nws::CheckMenuItem(nws::GetMenu(top), 201, true);
    nws::EnableMenuItem(nws::GetMenu(top), 102, true);
    auto bar = nws::test::MenuBar(top);
    ASSERT_EQ(bar.size(), 2u);
    EXPECT_EQ(bar[0].text, "File");
    ASSERT_EQ(bar[0].sub.size(), 2u);
    // Bar created this item dimmed, so the change must come from the call above.
    EXPECT_FALSE(bar[0].sub[1].grayed);
    EXPECT_TRUE(bar[1].sub[0].checked);
    EXPECT_EQ(nws::GetMenuData(file_), uintptr_t('mnID'));
}

TEST_F(nwsMenuTest, MnemonicsOpenBarMenusPickItemsAndAreUnderlined) {
    nws::Hwnd top = Top();
    nws::Menu bar = nws::CreateMenu();
    nws::Menu file = nws::CreatePopupMenu();
    nws::AppendMenu(file, nws::kMfString, 101, "&Open\tCtrl+O");
    nws::AppendMenu(file, nws::kMfGrayed, 102, "&Save");
    // S already belongs to Save, so this item is picked by V.
    nws::AppendMenu(file, nws::kMfString, 103, "Sa&ve As");
    nws::Menu edit = nws::CreatePopupMenu();
    nws::AppendMenu(edit, nws::kMfString, 201, "&Copy");
    nws::AppendMenu(bar, nws::kMfPopup, file, "&File");
    nws::AppendMenu(bar, nws::kMfPopup, edit, "&Edit");
    nws::SetMenu(top, bar);
    // Keys go to the active window, so the mnemonics need this one in front.
    nws::test::Activate(top);
    nws::test::RunUntilIdle();
    // Letters are their upper-case virtual keys, as the back-ends give them.
    auto type = [](char letter, uint32_t mods) {
        nws::test::KeyDown(uint32_t(std::toupper(letter)), mods);
        nws::test::KeyUp(uint32_t(std::toupper(letter)), mods);
    };
    struct Case {
        const char* name;
        std::function<void()> keys;
        uint32_t command;   // 0: none
    };
    const Case cases[] = {
        {"Alt+F, V: an item by its mnemonic", [&] { type('f', nws::kMkAlt); type('v', 0); }, 103},
        {"Alt+E, C: another menu", [&] { type('e', nws::kMkAlt); type('c', 0); }, 201},
        {"upper case is the same letter", [&] { type('F', nws::kMkAlt); type('O', 0); }, 101},
        {"a dimmed item's letter picks nothing", [&] { type('f', nws::kMkAlt); type('s', 0); }, 0},
        {"a letter no menu has opens nothing", [&] { type('x', nws::kMkAlt); type('o', 0); }, 0},
        {"Ctrl+F is no mnemonic", [&] { type('f', nws::kMkControl); type('o', 0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log().clear();
        c.keys();
        nws::test::RunUntilIdle();
        // Stays 0 when no command is logged, which is what the cases with command 0 expect.
        uint32_t got = 0;
        for (const Logged& l : Log())
            if (l.hwnd == top && l.msg == nws::kMsgCommand) got = uint32_t(l.w & 0xFFFF);
        EXPECT_EQ(c.command, got);
    }
    // The underline: the bar drawn with and without the '&' differs in one row only.
    auto strip = [&] {
        std::vector<uint32_t> px;
        for (int32_t y = 0; y < 22; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                nws::Colour c = nws::test::ReadPixel(top, x, y - 22);   // the strip is above the client area
                px.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
            }
        return px;
    };
    std::vector<uint32_t> with = strip();
    // The same label without the '&': the letters stay as they were, so only the underline can
    // differ.
    nws::SetMenuItem(bar, 0, "File", 0);
    // Changing an item of the bar is followed by an explicit redraw before the pixels are read
    // again.
    nws::DrawMenuBar(top);
    nws::test::RunUntilIdle();
    std::vector<uint32_t> without = strip();
    std::set<int32_t> rows;
    // Each row of the strip is 40 pixels, so index 85 belongs to row 2. The set keeps a row once
    // however many of its pixels differ, which makes an underline of any width count as one.
    for (size_t i = 0; i < with.size(); ++i)
        if (with[i] != without[i]) rows.insert(int32_t(i / 40));
    EXPECT_EQ(1u, rows.size()) << "one underline under the F";
}
