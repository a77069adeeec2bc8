/*
 * Checks that a tab view shows only its current child, lays it out below the tab strip and
 * translates between two numberings: the child index and the position among the tabs the user can
 * see. Tabs builds the view with numbered children, installs it in a window and holds the GUI
 * write lock while the test body runs. Hiding or showing a tab calls update_tabs and can move the
 * selection.
 */
#include <gtest/gtest.h>

#include <string>

#include "ViewTestWindow.h"
#include "uTabView_pi.h"

namespace {

// The native part: a 20-pixel tab strip on top; updates counted.
class TestTabView : public uTabView_pi {
public:
    using uTabView_pi::uTabView_pi;
    yRect TabContentRect(const yRect& frame) override {
        return yRect(frame.left, frame.top + 20, frame.right, frame.bottom);
    }
    void update_tabs() override { ++updates; }
    int updates = 0;
};

struct Tabs {
    uView* content;
    TestTabView* tabs;
    std::unique_ptr<ViewTestWindow> window;
    Tabs(std::initializer_list<std::pair<const char*, const char*>> own, int count) {
        tabs = new TestTabView(TestPurse(), Element("uTabView", own));
        for (int i = 0; i < count; ++i) {
            std::string name = "t" + std::to_string(i);
            // The temporary strings live until the end of this whole expression, so c_str() stays
            // valid through the Element and uView calls. Minimum widths run 10, 20, 30 and so on,
            // which makes the last tab the widest.
            tabs->AddChildView(new uView(TestPurse(), Element("uView", {{"name", name.c_str()},
                                                                        {"min_width", std::to_string(10 * (i + 1)).c_str()},
                                                                        {"max_height", std::to_string(500 - i).c_str()}})));
        }
        window.reset(new ViewTestWindow(tabs));
        // VisibilityChanged runs under the write lock but Install runs without it; the lock is
        // then taken again for the calls the test makes.
        window->GUI_LockWrite();
        tabs->VisibilityChanged();
        window->GUI_UnlockWrite();
        window->Install(300, 200);
        window->GUI_LockWrite();
    }
    // The body runs before the members are destroyed, so the lock is released before the window
    // goes away.
    ~Tabs() { window->GUI_UnlockWrite(); }
    std::string Shown() {
        std::string s;
        for (unsigned long i = 0; i < tabs->ChildCount(); ++i) s += tabs->Child(i)->IsVisible() ? '1' : '0';
        return s;
    }
};

}  // namespace

TEST(uTabViewTest, OnlyTheCurrentTabIsShown) {
    Tabs t({{"current_tab", "1"}}, 3);
    EXPECT_EQ(t.Shown(), "010");
    // The result is the index that was current before the call, which is why the next call returns
    // 2 although it asks for 9.
    EXPECT_EQ(t.tabs->SetCurrentTab(2), 1);
    EXPECT_EQ(t.Shown(), "001");
    EXPECT_EQ(t.tabs->SetCurrentTab(9), 2);   // limited to the last
    EXPECT_EQ(t.tabs->CurrentTab(), 2);
    t.tabs->SetCurrentTab(-4);
    EXPECT_EQ(t.tabs->CurrentTab(), 0);
    EXPECT_EQ(t.Shown(), "100");
    // Children are laid out under the tab strip.
    EXPECT_EQ(t.tabs->Child(0)->Frame(), yRect(0, 20, 299, 199));
    // Largest minimum plus the strip (the maximum stays the view's own).
    EXPECT_EQ(t.tabs->MinMax(), yRect(30, 20, kViewMaxSize, kViewMaxSize));
}

TEST(uTabViewTest, HidingTheCurrentTabSelectsTheFirstShownOne) {
    Tabs t({{"current_tab", "2"}}, 4);
    t.tabs->SetUserCanSeeTab(0, false);
    EXPECT_EQ(t.tabs->CurrentTab(), 2);
    // Building and installing the tabs caused no update, so this one comes from hiding tab 0.
    EXPECT_EQ(t.tabs->updates, 1);
    EXPECT_FALSE(t.tabs->UserCanSeeTab(0));
    EXPECT_TRUE(t.tabs->UserCanSeeTab(1));
    EXPECT_FALSE(t.tabs->UserCanSeeTab(7));
    EXPECT_EQ(t.tabs->get_current_os_idx(), 1);   // tab 1 is the only shown one before it

    t.tabs->SetUserCanSeeTab(2, false);
    // Tabs 1 and 3 can still be seen; the search starts from the beginning, so 1 is chosen and not
    // the following tab 3.
    EXPECT_EQ(t.tabs->CurrentTab(), 1);
    EXPECT_EQ(t.Shown(), "0100");
    EXPECT_EQ(t.tabs->get_current_os_idx(), 0);

    t.tabs->set_current_tab_by_os_idx(1);   // shown tabs: 1, 3
    EXPECT_EQ(t.tabs->CurrentTab(), 3);
    // Two tabs are shown, so position 5 does not exist and the selection stays.
    t.tabs->set_current_tab_by_os_idx(5);
    EXPECT_EQ(t.tabs->CurrentTab(), 3);
    t.tabs->SetUserCanSeeTab(2, true);
    EXPECT_EQ(t.tabs->CurrentTab(), 3);
    // One update for each of the three visibility changes; selecting by position added none.
    EXPECT_EQ(t.tabs->updates, 3);
}

TEST(uTabViewTest, DirectionsAndOutOfRangeIndex) {
    struct Case {
        const char* dir;
        long expected;
    } cases[] = {{"north", 16}, {"south", 32}, {"east", 64}, {"west", 128}, {"up", 16}, {nullptr, 16}};
    // An unknown word and a missing attribute both fall back to 16, the value of north.
    for (const Case& c : cases) {
        yRecord e = Element("uTabView");
        if (c.dir) e.SetCString('dir.', c.dir, 2);
        TestTabView v(TestPurse(), e);
        EXPECT_EQ(v.GetTabDirection(), c.expected) << (c.dir ? c.dir : "(none)");
    }
    Tabs t({}, 2);
    // Writing the field directly bypasses the limit that SetCurrentTab applies, so the index is 5
    // with two tabs and has no position among them.
    t.tabs->SetInt32('cTab', 5, 2);
    EXPECT_EQ(t.tabs->get_current_os_idx(), -1);
}
