/*
 * Checks uOSMenuBar_nws on the test window system, from building the bar to the commands its hot
 * keys send. A yRecord tree goes through FromRecord into native menus, with uCmd16ID giving each
 * command string its id. A keymap record then goes through Hotkey_Assign, which adds key texts to
 * the items and fills the accelerator table, so the menus have to exist first. The key tests press
 * keys, pump the messages with that table and turn the id in the logged command message back into
 * its string.
 */
#include "uCmd16ID.h"
#include "uOSData.h"
#include "uOSMenu.h"

#include "UrvoMenuFixture.h"

#include <memory>

using menutest::Bind;
using menutest::Menu;
using namespace nwstest;

class uOSMenuBarTest : public menutest::Fixture {
protected:
    // File (New, Close, Back) and Edit (Close again, Left).
    std::unique_ptr<yRecord> BarRecord() {
        auto bar = std::make_unique<yRecord>();
        // cmd_close stands in both menus on purpose: its key text has to appear twice, while its
        // key may fire only once.
        bar->AddChild(Menu("menu_file", 1, {{"item_new", "cmd_new"}, {"item_close", "cmd_close"},
                                            {"item_back", "cmd_back"}}));
        bar->AddChild(Menu("menu_edit", 2, {{"item_close", "cmd_close"}, {"item_left", "cmd_left"}}));
        return bar;
    }
    std::unique_ptr<uOSMenuBar_nws> Make(nws::Hwnd top) {
        uOSData data;
        data.window = top;
        // Factory gives null for null data or data without a window, and the cast passes that null
        // on. The caller owns the bar.
        return std::unique_ptr<uOSMenuBar_nws>(static_cast<uOSMenuBar_nws*>(uOSMenuBar::Factory(&data)));
    }
    // One map serves building, key assignment and the checks, because an id means the same command
    // only within the same map.
    uCmd16ID map_;
};

TEST_F(uOSMenuBarTest, TheBarIsInstalledWithLocalisedTitles) {
    uOSData none;
    EXPECT_EQ(uOSMenuBar::Factory(&none), nullptr);
    EXPECT_EQ(uOSMenuBar::Factory(nullptr), nullptr);
    nws::Hwnd top = Top();
    auto bar = Make(top);
    auto rec = BarRecord();
    // This key has a text in the language files and so shows as "Cancel"; keys such as item_new
    // have none and show as they are.
    rec->Child(1)->SetCString("title", "dialog_cancel");
    ASSERT_EQ(bar->FromRecord(*rec, map_), 0);
    EXPECT_EQ(nws::GetMenu(top), bar->NativeBar());
    EXPECT_EQ(bar->MenuCount(), 2);
    auto model = nws::test::MenuBar(top);
    ASSERT_EQ(model.size(), 2u);
    EXPECT_EQ(model[1].text, "Cancel");
    EXPECT_EQ(bar->FindByMenuID(2), bar->Menu(1));
    // Rebuilding one menu keeps the others.
    auto edit = std::unique_ptr<yRecord>(Menu("menu_edit", 2, {{"item_paste", "cmd_paste"}}));
    // Menus are picked by their id, not their index: 2 is the Edit menu at index 1, and 3 belongs
    // to no menu.
    ASSERT_EQ(bar->RebuildMenu(2, *edit, map_), 0);
    EXPECT_EQ(bar->RebuildMenu(3, *edit, map_), -1);
    // Read again, since the first model was taken before the rebuild.
    model = nws::test::MenuBar(top);
    ASSERT_EQ(model[1].sub.size(), 1u);
    EXPECT_EQ(model[1].sub[0].id, uint32_t(map_.ID("cmd_paste")));
    EXPECT_EQ(model[0].sub.size(), 3u);
    bar.reset();
    EXPECT_EQ(nws::GetMenu(top), 0u);   // the window lets go of a deleted bar
}

TEST_F(uOSMenuBarTest, HotKeysShowInMenusAndBecomeAccelerators) {
    nws::Hwnd top = Top();
    auto bar = Make(top);
    ASSERT_EQ(bar->FromRecord(*BarRecord(), map_), 0);
    yRecord keymap, leftovers;
    Bind(keymap, "win", "cs-n", "cmd_new");
    Bind(keymap, "win", "c-w", "cmd_close");
    Bind(keymap, "linux", "esc", "cmd_back");
    Bind(keymap, "win", "c-bks", "cmd_back");   // shadowed: linux is read first
    // Child 3 is the c-bks binding just added. With both attributes it must take "esc" from linux,
    // so Esc and not the win key shows for cmd_back.
    keymap.Child(3)->SetCString("linux", "esc");
    Bind(keymap, "win", "c-arl", "cmd_left");
    Bind(keymap, "win", "cs", "cmd_new");       // does not parse: skipped
    Bind(keymap, "mac", "c-q", "cmd_quit");     // no attribute of ours: skipped
    // The two skipped bindings neither make the call fail nor land in the leftovers.
    ASSERT_EQ(bar->Hotkey_Assign(keymap, map_, &leftovers), 0);
    EXPECT_EQ(leftovers.ChildCount(), 0u);   // every binding becomes an accelerator
    nws::Menu file = nws::GetSubMenu(bar->NativeBar(), 0), edit = nws::GetSubMenu(bar->NativeBar(), 1);
    EXPECT_EQ(nws::GetMenuItemText(file, 0), "item_new\tCtrl+Shift+n");
    EXPECT_EQ(nws::GetMenuItemText(file, 1), "item_close\tCtrl+w");
    EXPECT_EQ(nws::GetMenuItemText(file, 2), "item_back\tEsc");
    EXPECT_EQ(nws::GetMenuItemText(edit, 0), "item_close\tCtrl+w");   // the same command in both menus
    EXPECT_EQ(nws::GetMenuItemText(edit, 1), "item_left\tCtrl+Left");
    EXPECT_STREQ(bar->HotkeyText("cmd_left"), "Ctrl+Left");
    // A command without a binding gives an empty text, not null.
    EXPECT_STREQ(bar->HotkeyText("cmd_quit"), "");
    ASSERT_NE(bar->AcceleratorTable(), 0u);

    nws::test::Activate(top);
    // Handles what activation has queued, so that the loop below starts with an empty queue.
    Pump(top, bar->AcceleratorTable());
    struct Press {
        uint32_t vk, mods;
        const char* command;
    };
    const Press presses[] = {
        {'W', nws::kMkControl, "cmd_close"},                  // in two menus: fires once
        {'N', nws::kMkControl | nws::kMkShift, "cmd_new"},
        {nws::kVkEscape, 0, "cmd_back"},
        {nws::kVkLeft, nws::kMkControl, "cmd_left"},
    };
    for (const Press& p : presses) {
        Log().clear();
        // Modifiers go down before the key, as on a keyboard, and the key event carries the full
        // set in its mods.
        if (p.mods & nws::kMkControl) nws::test::KeyDown(nws::kVkControl, nws::kMkControl);
        if (p.mods & nws::kMkShift) nws::test::KeyDown(nws::kVkShift, p.mods);
        nws::test::KeyDown(p.vk, p.mods);
        Pump(top, bar->AcceleratorTable());
        // An assert, because the next line uses the position of this message as an index into the
        // log.
        ASSERT_EQ(Count(top, nws::kMsgCommand), 1) << p.command;
        // The low 16 bits of the message's w hold the command id, so the rest is masked off before
        // the lookup.
        uint32_t id = uint32_t(Log()[size_t(IndexOf(top, nws::kMsgCommand))].w & 0xFFFF);
        EXPECT_STREQ(map_.String(short(id)), p.command);
        nws::test::KeyUp(p.vk, p.mods);
        // Released in reverse order, each event carrying what is still held: for Ctrl+Shift+n the
        // Shift release carries Control, and the Control release carries 0.
        if (p.mods & nws::kMkShift) nws::test::KeyUp(nws::kVkShift, p.mods & ~nws::kMkShift);
        if (p.mods & nws::kMkControl) nws::test::KeyUp(nws::kVkControl, 0);
        Pump(top, bar->AcceleratorTable());
    }
    // Escape with Control is no binding.
    Log().clear();
    // Modifiers have to match exactly, so the plain Esc binding must not answer here.
    nws::test::KeyDown(nws::kVkControl, nws::kMkControl);
    nws::test::KeyDown(nws::kVkEscape, nws::kMkControl);
    Pump(top, bar->AcceleratorTable());
    EXPECT_EQ(Count(top, nws::kMsgCommand), 0);
}

TEST_F(uOSMenuBarTest, FunctionKeysAndTheKeypadEnterAreTheirOwnKeys) {
    nws::Hwnd top = Top();
    auto bar = Make(top);
    ASSERT_EQ(bar->FromRecord(*BarRecord(), map_), 0);
    yRecord keymap;
    // Two keys may lead to one command: both KP_Enter and F12 send cmd_new.
    Bind(keymap, "linux", "KP_Enter", "cmd_new");
    Bind(keymap, "linux", "F12", "cmd_new");
    Bind(keymap, "linux", "F1", "cmd_close");
    Bind(keymap, "linux", "c-F10", "cmd_left");
    // The leftovers record is optional.
    ASSERT_EQ(bar->Hotkey_Assign(keymap, map_, nullptr), 0);
    EXPECT_STREQ(bar->HotkeyText("cmd_close"), "F1");
    EXPECT_STREQ(bar->HotkeyText("cmd_left"), "Ctrl+F10");
    nws::test::Activate(top);
    Pump(top, bar->AcceleratorTable());
    struct Press {
        uint32_t vk, mods;
        const char* command;   // null: no command
    };
    // The null rows are near misses: the main Enter, the key after F1, and the bound keypad Enter
    // with a modifier its binding lacks.
    const Press presses[] = {
        {nws::kVkKeypadEnter, 0, "cmd_new"},
        {nws::kVkF12, 0, "cmd_new"},
        {nws::kVkF1, 0, "cmd_close"},
        {nws::kVkF10, nws::kMkControl, "cmd_left"},
        {nws::kVkReturn, 0, nullptr},                   // the main Enter is not the keypad's
        {nws::kVkF1 + 1, 0, nullptr},
        {nws::kVkKeypadEnter, nws::kMkControl, nullptr},
    };
    for (const Press& p : presses) {
        Log().clear();
        if (p.mods & nws::kMkControl) nws::test::KeyDown(nws::kVkControl, nws::kMkControl);
        nws::test::KeyDown(p.vk, p.mods);
        Pump(top, bar->AcceleratorTable());
        const char* label = p.command ? p.command : "none";
        if (!p.command) {
            EXPECT_EQ(Count(top, nws::kMsgCommand), 0) << p.vk;
        } else {
            ASSERT_EQ(Count(top, nws::kMsgCommand), 1) << label;
            uint32_t id = uint32_t(Log()[size_t(IndexOf(top, nws::kMsgCommand))].w & 0xFFFF);
            EXPECT_STREQ(map_.String(short(id)), p.command);
        }
        nws::test::KeyUp(p.vk, p.mods);
        if (p.mods & nws::kMkControl) nws::test::KeyUp(nws::kVkControl, 0);
        Pump(top, bar->AcceleratorTable());
    }
    // A Return binding answers both Enter keys.
    yRecord returns;
    Bind(returns, "linux", "rtn", "cmd_back");
    ASSERT_EQ(bar->Hotkey_Assign(returns, map_, nullptr), 0);
    // The keypad Enter sent cmd_new under the earlier keymap and must now answer the Return
    // binding, once per press. The table is asked for at each Pump, as the handle from before the
    // new assignment may no longer hold.
    for (uint32_t vk : {uint32_t(nws::kVkReturn), uint32_t(nws::kVkKeypadEnter)}) {
        Log().clear();
        nws::test::KeyDown(vk, 0);
        Pump(top, bar->AcceleratorTable());
        EXPECT_EQ(Count(top, nws::kMsgCommand), 1) << vk;
        nws::test::KeyUp(vk, 0);
        Pump(top, bar->AcceleratorTable());
    }
}

TEST_F(uOSMenuBarTest, SwitchingTheLanguageRetitlesMenusAndKeyTexts) {
    nws::Hwnd top = Top();
    auto bar = Make(top);
    auto rec = BarRecord();
    rec->Child(0)->SetCString("title", "dialog_cancel");
    rec->Child(0)->Child(0)->SetCString("title", "filepanel_open_file");
    ASSERT_EQ(bar->FromRecord(*rec, map_), 0);
    yRecord keymap;
    Bind(keymap, "win", "cs-arr", "cmd_new");
    ASSERT_EQ(bar->Hotkey_Assign(keymap, map_, nullptr), 0);
    nws::Menu file = nws::GetSubMenu(bar->NativeBar(), 0);
    EXPECT_EQ(nws::GetMenuItemText(file, 0), "Open File\tCtrl+Shift+Right");
    // The German texts have to be in the default table before the bar is told to switch, since the
    // new titles are taken from there.
    ASSERT_EQ(uPatois::Default()->LoadLanguage("de"), 0);
    ASSERT_EQ(bar->SwitchLanguage("de", map_), 0);
    // The bytes c3 b6 are "ö" in UTF-8. The literal is split after them because a hex escape takes
    // in all hex digits that follow, and the "ff" of "ffnen" would be read as part of it. The
    // modifier and key names are translated along with the title.
    EXPECT_EQ(nws::GetMenuItemText(file, 0), "Datei \xc3\xb6" "ffnen\tStrg+Umschalt+Rechts");
    EXPECT_EQ(nws::test::MenuBar(top)[0].text, "Abbrechen");
    // A key with no German text stays as it is, and an item without a binding gets no tab.
    EXPECT_EQ(nws::GetMenuItemText(file, 1), "item_close");
}
