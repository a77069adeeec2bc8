/*
 * Checks a single uOSMenu: how a record becomes native items, which changes can be applied to the
 * existing items, and how hot-key texts and languages reach submenus. Each test makes the same
 * File record, lets FromRecord build the menu with a uCmd16ID map, and reads the result back
 * through the native menu. Rebuild handles changes of state and title and gives -1 when the items
 * themselves differ; FromRecord then has to build them anew.
 */
#include "uCmd16ID.h"
#include "uOSMenu.h"

#include "UrvoMenuFixture.h"

#include <memory>

using menutest::Menu;

class uOSMenuTest : public menutest::Fixture {
protected:
    // File: New, separator, Recent (a submenu: One, Two), Quit.
    yRecord* FileMenu() {
        // The title "-" with no command makes a separator, which still takes an index, so the
        // submenu is item 2 and Quit item 3. The caller owns the returned record.
        yRecord* file = Menu("menu_file", 7, {{"item_new", "cmd_new"}, {"-", nullptr}});
        yRecord* recent = Menu("item_recent", 8, {{"one", "cmd_one"}, {"two", "cmd_two"}});
        file->AddChild(recent);
        // The pairs given to Menu hold only a title and a command, so the dimmed item is put
        // together by hand.
        auto* quit = new yRecord;
        quit->SetCString("title", "item_quit");
        quit->SetCString('cmd.', "cmd_quit");
        quit->SetBool('dim.', true);
        file->AddChild(quit);
        return file;
    }
};

TEST_F(uOSMenuTest, ItemsSeparatorsAndSubmenusBecomeNativeItems) {
    std::unique_ptr<yRecord> file(FileMenu());
    uCmd16ID map;
    std::unique_ptr<uOSMenu> menu(uOSMenu::Factory());
    ASSERT_EQ(menu->FromRecord(*file, &map, 0, 0), 0);
    auto* native = static_cast<uOSMenu_nws*>(menu.get());
    nws::Menu m = native->NativeMenu();
    ASSERT_EQ(nws::GetMenuItemCount(m), 4);
    // The record's menu id is kept as the data of the native menu, 7 for File and 8 for its
    // submenu.
    EXPECT_EQ(nws::GetMenuData(m), 7u);
    EXPECT_EQ(nws::GetMenuItemID(m, 0), uint32_t(map.ID("cmd_new")));
    EXPECT_EQ(native->ItemID(1), 0u);   // a separator has no id
    EXPECT_TRUE(nws::GetMenuItemState(m, 1) & nws::kMfSeparator);
    nws::Menu sub = nws::GetSubMenu(m, 2);
    ASSERT_NE(sub, 0u);
    EXPECT_EQ(nws::GetMenuData(sub), 8u);
    EXPECT_EQ(nws::GetMenuItemID(sub, 1), uint32_t(map.ID("cmd_two")));
    EXPECT_TRUE(nws::GetMenuItemState(m, 3) & nws::kMfGrayed);
    EXPECT_EQ(nws::GetMenuItemText(m, 3), "item_quit");   // untranslated keys show as they are
    // The search goes down into submenus: 8 is the id of the one at index 2.
    EXPECT_EQ(menu->FindByMenuID(8), menu->SubMenu(2));
    EXPECT_EQ(menu->FindByMenuID(9), nullptr);
    EXPECT_EQ(menu->ItemCount(), 4);
    EXPECT_STREQ(menu->GetItemCommand(3), "cmd_quit");
    EXPECT_EQ(menu->GetItemCommand(1), nullptr);
    // Index 4 is one past the last item and gives null, just as the separator does.
    EXPECT_EQ(menu->GetItemCommand(4), nullptr);
}

TEST_F(uOSMenuTest, ACheckMarkChangesStateOnlyAnAddedItemAsksForARebuild) {
    std::unique_ptr<yRecord> file(FileMenu());
    uCmd16ID map;
    std::unique_ptr<uOSMenu> menu(uOSMenu::Factory());
    ASSERT_EQ(menu->FromRecord(*file, &map, 0, 0), 0);
    nws::Menu m = static_cast<uOSMenu_nws*>(menu.get())->NativeMenu();
    // Added before the rebuild, since the record knows nothing of this text and the rebuild has to
    // carry it over.
    ASSERT_EQ(menu->Hotkey_Add("cmd_new", map.ID("cmd_new"), 'n', 1, "Ctrl+n"), 0);

    // A check mark, a dimmed submenu item and a new title leave the number, kind and commands of
    // the items as they were, so Rebuild can apply them to the existing menu.
    file->Child(0)->SetBool('chk.', true);
    file->Child(2)->Child(1)->SetBool('dim.', true);
    file->Child(3)->SetCString("title", "item_exit");
    ASSERT_EQ(menu->Rebuild(*file), 0);
    EXPECT_EQ(static_cast<uOSMenu_nws*>(menu.get())->NativeMenu(), m);   // the same native menu
    EXPECT_TRUE(nws::GetMenuItemState(m, 0) & nws::kMfChecked);
    EXPECT_EQ(nws::GetMenuItemText(m, 0), "item_new\tCtrl+n");   // the hot-key text stays
    EXPECT_TRUE(nws::GetMenuItemState(nws::GetSubMenu(m, 2), 1) & nws::kMfGrayed);
    EXPECT_EQ(nws::GetMenuItemText(m, 3), "item_exit");

    struct Change {
        const char* what;
        void (*apply)(yRecord&);
    };
    // Each change alters what an item is: the count at the top or in the submenu, a command and
    // with it the id, or a plain item turned into a submenu.
    const Change changes[] = {
        {"an added item", [](yRecord& f) { f.AddChild(new yRecord); }},
        {"an added submenu item", [](yRecord& f) { f.Child(2)->AddChild(new yRecord); }},
        {"a changed command", [](yRecord& f) { f.Child(0)->SetCString('cmd.', "cmd_other"); }},
        {"an item that gained children", [](yRecord& f) { f.Child(3)->AddChild(new yRecord); }},
    };
    for (const Change& c : changes) {
        // A fresh record for each case, so that the one change under test is what makes Rebuild
        // give -1.
        std::unique_ptr<yRecord> changed(FileMenu());
        c.apply(*changed);
        EXPECT_EQ(menu->Rebuild(*changed), -1) << c.what;
    }
    // Rebuilt in place from the changed record: the same native menu, the new items.
    std::unique_ptr<yRecord> grown(FileMenu());
    auto* extra = new yRecord;
    extra->SetCString("title", "item_extra");
    extra->SetCString('cmd.', "cmd_extra");
    grown->AddChild(extra);
    // With this flag the native handle stays the same while its items are replaced, so whatever
    // holds the handle can go on using it.
    ASSERT_EQ(menu->FromRecord(*grown, &map, uOSMenu::kRebuildInPlace, 0), 0);
    EXPECT_EQ(static_cast<uOSMenu_nws*>(menu.get())->NativeMenu(), m);
    EXPECT_EQ(nws::GetMenuItemCount(m), 5);
    EXPECT_EQ(nws::GetMenuItemID(m, 4), uint32_t(map.ID("cmd_extra")));
    // The grown record is now what the menu compares with, so its fifth item no longer counts as a
    // difference.
    EXPECT_EQ(menu->Rebuild(*grown), 0);
}

TEST_F(uOSMenuTest, HotKeysFindTheItemInSubmenusAndLanguagesRetitle) {
    std::unique_ptr<yRecord> file(FileMenu());
    file->Child(0)->SetCString("title", "dialog_ok");
    file->Child(2)->Child(1)->SetCString("title", "dialog_cancel");
    uCmd16ID map;
    std::unique_ptr<uOSMenu> menu(uOSMenu::Factory());
    ASSERT_EQ(menu->FromRecord(*file, &map, 0, 0), 0);
    nws::Menu m = static_cast<uOSMenu_nws*>(menu.get())->NativeMenu();
    nws::Menu sub = nws::GetSubMenu(m, 2);
    // The command is found inside the submenu, while one that no item has gives -1.
    EXPECT_EQ(menu->Hotkey_Add("cmd_two", map.ID("cmd_two"), 't', 1, "Ctrl+t"), 0);
    EXPECT_EQ(menu->Hotkey_Add("cmd_missing", 0, 'm', 1, "Ctrl+m"), -1);
    EXPECT_EQ(nws::GetMenuItemText(sub, 1), "Cancel\tCtrl+t");
    EXPECT_EQ(nws::GetMenuItemText(m, 0), "OK");
    ASSERT_EQ(uPatois::Default()->LoadLanguage("de"), 0);
    menu->SwitchLanguage("de");
    // The title is looked up again, but the key text is the finished string given to Hotkey_Add,
    // so it stays "Ctrl+t" and does not become "Strg+t".
    EXPECT_EQ(nws::GetMenuItemText(sub, 1), "Abbrechen\tCtrl+t");
}
