// Popups: choices by mouse and keys, the interface's operations, and a menu opened from a window
// thread.
#include <functional>
#include <thread>

#include "WidgetTestSupport.h"
#include "uwPopup_XI.h"

namespace {

using uwtest::Fixture;

// Every popup test opens this markup. "speed" has no command of its own, so a choice sends the
// item's command. "pref" has cmd_pref, and "trans" has a face and an arrow that react differently.
// Item numbers in the tests count from 0, so 1 in "speed" is "Fast" and 2 is the item that only
// sends its command.
const char* kPopups =
    "<uFlow name=\"g\" direction=\"v\">"
    "<uPopup name=\"speed\" min_width=\"120\">"
    "<uMenuItem title=\"Slow\" command=\"cmd_slow\" />"
    "<uMenuItem title=\"Fast\" command=\"cmd_fast\" />"
    "<uMenuItem title=\"Edit\" command=\"cmd_edit\" menu_item_sends_only_command=\"true\" />"
    "</uPopup>"
    "<uPopup name=\"pref\" command=\"cmd_pref\" min_width=\"120\">"
    "<uMenuItem title=\"A\" command=\"cmd_a\" />"
    "<uMenuItem title=\"B\" command=\"cmd_b\" />"
    "</uPopup>"
    "<uPopup name=\"trans\" look=\"button\" title=\"Cut\" min_width=\"120\">"
    "<uMenuItem title=\"Edit\" command=\"cmd_edit\" menu_item_sends_only_command=\"true\" />"
    "</uPopup>"
    "</uFlow>";

// Builds the record that SetMenu takes: one "item" child for each pair, in the order given, with
// the title in 'titl' and the command in 'cmd.'. The children are handed to the menu record as raw
// pointers and are not deleted here.
yRecord Items(std::initializer_list<std::pair<const char*, const char*>> items) {
    yRecord menu("menu");
    for (auto& [title, command] : items) {
        auto* item = new yRecord("item");
        item->SetCString('titl', title);
        item->SetCString('cmd.', command);
        menu.AddChild(item);
    }
    return menu;
}

}  // namespace

class uwPopupTest : public Fixture {
protected:
    // The pointer comes from QueryInterface and carries a reference, so each test that calls this
    // ends with Release().
    uwPopup_XI* Popup(uwtest::WidgetWindow& w, const char* name) {
        void* out = nullptr;
        EXPECT_EQ(w.View<uView>(name)->QueryInterface(uwPopup_XI::XID(), &out), 0);
        return static_cast<uwPopup_XI*>(out);
    }
    // The answer has to be queued before the click, because the click opens the menu and the menu
    // takes its answer from the queue.
    void Choose(uwtest::WidgetWindow& w, const char* name, int item) {
        nws::test::QueuePopupAnswer(std::vector<int>{item});
        w.Click(name);
    }
};

TEST_F(uwPopupTest, ChoicesWriteSelectionCommandAndTheirOwnCommand) {
    auto& w = Open(kPopups);
    Choose(w, "speed", 1);
    Choose(w, "speed", 1);   // the same item again: a second change
    Choose(w, "speed", 2);   // an item that only sends its command: 'sele' unchanged
    // The repeated choice still reports 'sele' and 'cmd.', although 'sele' was already 1. 'sbcm'
    // is missing from it because it already holds cmd_fast.
    EXPECT_EQ(w.Changes("speed"), (std::vector<std::string>{"sele=1 sbcm=cmd_fast cmd.=cmd_fast",
                                                            "sele=1 cmd.=cmd_fast", "cmd.=cmd_edit"}));
    EXPECT_EQ(w.View("speed")->AsInt32('sele'), 1);
    // A popup with its own command sends that one; the item's command goes to 'sbcm'.
    Choose(w, "pref", 0);
    EXPECT_EQ(w.Changes("pref"), (std::vector<std::string>{"sele=0 sbcm=cmd_a cmd.=cmd_pref"}));
    // Escape (no answer) writes nothing.
    nws::test::QueuePopupAnswer(std::nullopt);
    w.Click("pref");
    EXPECT_TRUE(w.Changes("pref").empty());
    // The window's command list shows what was really sent, in click order: cmd_pref instead of
    // cmd_a for "pref", and nothing for the cancelled menu.
    EXPECT_EQ(w.glass.commands, (std::vector<std::string>{"cmd_fast", "cmd_fast", "cmd_edit", "cmd_pref"}));
}

TEST_F(uwPopupTest, ButtonLookFaceSetsValueAndTheArrowOpensTheMenu) {
    auto& w = Open(kPopups);
    auto* t = w.View("trans");
    // Ten pixels from the left is on the face. No answer is queued yet, as this click acts as a
    // button and opens no menu.
    w.Click("trans", nws::Point{10, int32_t(t->Height() / 2)});
    EXPECT_EQ(w.Changes("trans"), (std::vector<std::string>{"valu=1 clks=1"}));
    nws::test::QueuePopupAnswer(std::vector<int>{0});
    // Five pixels from the right edge is on the arrow. The item chosen there only sends its
    // command, so neither 'sele' nor 'valu' appears in the changes.
    w.Click("trans", nws::Point{int32_t(t->Width()) - 5, int32_t(t->Height() / 2)});
    EXPECT_EQ(w.Changes("trans"), (std::vector<std::string>{"cmd.=cmd_edit"}));
}

TEST_F(uwPopupTest, SetMenuReplacesOnlyWhatPrecedesTheTailAndOutOfRangeSelectsNothing) {
    auto& w = Open(kPopups);
    uwPopup_XI* p = Popup(w, "speed");
    // The write lock is held over the whole run of interface calls and attribute writes, so each
    // check sees the state the step before it left.
    w.sash->LockWrite();
    EXPECT_EQ(p->SetMenu(Items({{"One", "cmd_1"}, {"Two", "cmd_2"}, {"Three", "cmd_3"}})), 0);
    // The three items of the markup are the tail and stay behind the new ones: 3 + 3 = 6.
    EXPECT_EQ(p->ItemCount(), 6);
    w.View("speed")->SetInt32('sele', 2, 2);
    ASSERT_NE(p->CurrentItem(), nullptr);
    EXPECT_STREQ(p->CurrentItem()->AsCString('cmd.'), "cmd_3");
    // A shorter list: the tail stays, 'sele' is the caller's.
    EXPECT_EQ(p->SetMenu(Items({{"Only", "cmd_only"}})), 0);
    // One new item and the tail of three make 4. 'sele' is still 2, and the list is now Only,
    // Slow, Fast, Edit, so the current item becomes "Fast" without a write to 'sele'.
    EXPECT_EQ(p->ItemCount(), 4);
    EXPECT_STREQ(p->CurrentItem()->AsCString('cmd.'), "cmd_fast");
    // The last valid index is 3, so 4 is the first one past the end. It gives no current item
    // instead of being limited to the last.
    w.View("speed")->SetInt32('sele', 4, 2);
    EXPECT_EQ(p->CurrentItem(), nullptr);
    w.View("speed")->SetInt32('sele', -2, 2);
    EXPECT_EQ(p->CurrentItem(), nullptr);
    // "sub_command" selects quietly; FindItem by title, command or second key.
    EXPECT_EQ(p->SetStringAttribute("sub_command", "cmd_slow"), 0);
    // cmd_slow is the first item of the tail and follows "Only", hence index 1. An unknown command
    // is answered with -1.
    EXPECT_EQ(w.View("speed")->AsInt32('sele'), 1);
    EXPECT_EQ(p->SetStringAttribute("sub_command", "cmd_none"), -1);
    // Starting from -1 makes sure that the 0 expected below was written by FindItem.
    long index = -1;
    EXPECT_EQ(p->FindItem(&index, "Only", nullptr), 0);
    EXPECT_EQ(index, 0);
    // No title matches here, so the command decides: cmd_edit is the last of the four items, index
    // 3.
    EXPECT_EQ(p->FindItem(&index, "nothing", "cmd_edit"), 0);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(p->FindItem(&index, "nothing", nullptr), -1);
    w.sash->UnlockWrite();
    // None of the menu replacements, selections or lookups above may show up as a change,
    // "sub_command" included.
    EXPECT_EQ(w.Changes("speed"), std::vector<std::string>{});
    p->Release();
}

TEST_F(uwPopupTest, PopUpFromAWindowThreadOpensOnTheMainThread) {
    auto& w = Open(kPopups);
    uwPopup_XI* p = Popup(w, "speed");
    nws::test::QueuePopupAnswer(std::vector<int>{0});
    std::thread glass([&] {
        // The thread calls PopUp with the write lock held, as a window thread would.
        w.sash->LockWrite();
        EXPECT_EQ(p->PopUp(), 0);
        w.sash->UnlockWrite();
    });
    // The main thread is blocked in join until PopUp has returned, so PopUp must not wait for the
    // menu it asks for. The menu gets its turn in Settle. The join also keeps the captured locals
    // alive for as long as the thread uses them.
    glass.join();
    w.Settle();
    EXPECT_EQ(w.Changes("speed"), (std::vector<std::string>{"sele=0 sbcm=cmd_slow cmd.=cmd_slow"}));
    p->Release();
}

TEST_F(uwPopupTest, KeysMoveTheChoiceOfAFocusedMenu) {
    auto& w = Open(kPopups);
    // Key presses go to the window with the focus, so the popup must have it before the first one.
    ASSERT_TRUE(w.View("speed")->TakeFocus(1));
    nws::test::RunUntilIdle();
    // Nothing is selected at first, so Down goes to item 0, the next Down to item 1, and Up back
    // to 0. Settling after each key keeps the presses apart as three changes, each with its
    // command, and no menu answer is needed.
    nws::test::KeyDown(nws::kVkDown, 0);
    w.Settle();
    nws::test::KeyDown(nws::kVkDown, 0);
    w.Settle();
    nws::test::KeyDown(nws::kVkUp, 0);
    w.Settle();
    EXPECT_EQ(w.Changes("speed"), (std::vector<std::string>{"sele=0 sbcm=cmd_slow cmd.=cmd_slow",
                                                            "sele=1 sbcm=cmd_fast cmd.=cmd_fast",
                                                            "sele=0 sbcm=cmd_slow cmd.=cmd_slow"}));
}

namespace {

// Replaces the popup's items while its menu is open (when the menu asks its owner to refresh).
nws::WndProc g_previous = nullptr;
// Run by WhileOpenProc while it is set. When it is empty, messages just pass through.
std::function<void()> g_while_open;

// The hook runs before the message is passed on, so the popup's own procedure already finds the
// new items when it handles the opening of the menu. All messages are forwarded, which keeps the
// popup working as usual.
intptr_t WhileOpenProc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == nws::kMsgInitMenuPopup && g_while_open) g_while_open();
    return nws::CallWindowProc(g_previous, h, msg, w, l);
}

}  // namespace

TEST_F(uwPopupTest, SetMenuWhileOpenKeepsTheChoiceByCommandAndTitleOrDropsIt) {
    // The choice is "Two" with cmd_2, at index 1 of the old list. In the first row it has moved to
    // index 2 and is followed there. The second row keeps only its title and the third only its
    // command, and either way the choice is dropped: both must match.
    struct Row {
        std::vector<std::pair<const char*, const char*>> replacement;
        const char* changes;   // of the choice of "Two"; empty: dropped
    } rows[] = {
        {{{"Zero", "cmd_0"}, {"One", "cmd_1"}, {"Two", "cmd_2"}}, "sele=2 sbcm=cmd_2 cmd.=cmd_2"},
        {{{"Two", "cmd_other"}}, ""},
        {{{"Other", "cmd_2"}}, ""},
    };
    for (const Row& r : rows) {
        auto& w = Open(kPopups);
        uwPopup_XI* p = Popup(w, "speed");
        w.sash->LockWrite();
        p->SetMenu(Items({{"One", "cmd_1"}, {"Two", "cmd_2"}}));
        w.sash->UnlockWrite();
        const nws::Hwnd h = w.View("speed")->GetHWND();
        g_previous = nws::SetWindowProc(h, WhileOpenProc);
        // Replaces the list twice under one write lock, first with nothing and then with the row's
        // items. The choice therefore has to be found again in the final list and cannot rely on
        // the old item or its index.
        g_while_open = [&] {
            w.sash->LockWrite();
            p->SetMenu(Items(std::initializer_list<std::pair<const char*, const char*>>{}));
            yRecord menu("menu");
            for (auto& [title, command] : r.replacement) {
                auto* item = new yRecord("item");
                item->SetCString('titl', title);
                item->SetCString('cmd.', command);
                menu.AddChild(item);
            }
            p->SetMenu(menu);
            w.sash->UnlockWrite();
        };
        // Discards whatever opening the window and setting the first list may have reported, so
        // that only the choice is compared.
        w.Changes();
        Choose(w, "speed", 1);   // "Two" of the old list
        // The hook refers to this round's window, popup and row, so it is cleared before they go
        // out of scope.
        g_while_open = nullptr;
        const auto got = w.Changes("speed");
        if (*r.changes) EXPECT_EQ(got, std::vector<std::string>{r.changes});
        else EXPECT_TRUE(got.empty()) << got[0];
        p->Release();
    }
}
