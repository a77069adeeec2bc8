// Tab views: clicks on tabs by their place among the shown ones, Control+Tab over hidden tabs, the
// interface's operations, the strip north and south, short strips and ghosting.
#include "WidgetTestSupport.h"
#include "uwTabView_XI.h"
#include "uwViews.h"

namespace {

// "tabs" holds a check box in each page, so a test can tell from the window's visibility which
// page is shown. Its third page has no title but still gets a tab. "south" has its strip at the
// bottom, and "short" has three long titles in only 90 pixels.
const char* kTabs =
    "<uFlow name=\"g\" direction=\"v\">"
    "<uTabView name=\"tabs\" min_width=\"300\" min_height=\"120\">"
    "<uView name=\"p0\" title=\"Alpha\"><uCheckBox name=\"c0\" title=\"zero\" /></uView>"
    "<uView name=\"p1\" title=\"Beta\"><uCheckBox name=\"c1\" title=\"one\" /></uView>"
    "<uView name=\"p2\"><uCheckBox name=\"c2\" title=\"two\" /></uView>"
    "</uTabView>"
    "<uTabView name=\"south\" direction=\"south\" min_width=\"300\" min_height=\"80\">"
    "<uView name=\"s0\" title=\"One\" />"
    "<uView name=\"s1\" title=\"Two\" />"
    "</uTabView>"
    "<uTabView name=\"short\" min_width=\"90\" max_width=\"90\" min_height=\"60\">"
    "<uView name=\"l0\" title=\"A rather long title\" />"
    "<uView name=\"l1\" title=\"Another long title\" />"
    "<uView name=\"l2\" title=\"The third long title\" />"
    "</uTabView>"
    "</uFlow>";

// The colour of the line that marks the current tab, compared with pixels read from the window.
const nws::Colour kAccent{0, 120, 215, 255};

}  // namespace

class uwTabViewTest : public uwtest::Fixture {
protected:
    static uwTabView* Tabs(uwtest::WidgetWindow& w, const char* name = "tabs") { return w.View<uwTabView>(name); }
    // Clicks the k-th shown tab.
    static void ClickTab(uwtest::WidgetWindow& w, size_t k, const char* name = "tabs") {
        w.sash->LockRead();
        const auto tabs = Tabs(w, name)->Tabs();
        w.sash->UnlockRead();
        ASSERT_LT(k, tabs.size());
        const nws::Rect r = tabs[k].rect;
        nws::test::AdvanceClock(1000);
        nws::test::Click(Tabs(w, name)->GetHWND(), nws::Point{r.x + r.w / 2, r.y + r.h / 2});
        w.Settle();
    }
    // The keys go to whatever has the focus, so a test clicks a tab first. Going back adds Shift
    // to Control.
    static void CtrlTab(uwtest::WidgetWindow& w, bool back = false) {
        const uint32_t mods = nws::kMkControl | (back ? nws::kMkShift : 0u);
        nws::test::KeyDown(nws::kVkTab, mods);
        nws::test::KeyUp(nws::kVkTab, mods);
        w.Settle();
    }
    static bool Shown(uwtest::WidgetWindow& w, const char* widget) {
        return nws::IsWindowVisible(w.View(widget)->GetHWND());
    }
    // Returns a counted reference that the caller gives back with Release().
    static uwTabView_XI* Xi(uwtest::WidgetWindow& w) {
        void* out = nullptr;
        EXPECT_EQ(w.View<uView>("tabs")->QueryInterface(uwTabView_XI::XID(), &out), 0);
        return static_cast<uwTabView_XI*>(out);
    }
};

TEST_F(uwTabViewTest, ClicksSelectByPlaceAmongShownTabsOneChangeEach) {
    auto& w = Open(kTabs, "g", 320, 300);
    ASSERT_NE(Tabs(w), nullptr);
    EXPECT_TRUE(Shown(w, "c0"));
    EXPECT_FALSE(Shown(w, "c2"));
    // 'cTab' holds the index of the child. With all tabs shown it equals the place in the strip,
    // and only the current page's widgets are visible.
    ClickTab(w, 2);
    EXPECT_EQ(w.Changes("tabs"), std::vector<std::string>{"cTab=2"});
    EXPECT_TRUE(Shown(w, "c2"));
    EXPECT_FALSE(Shown(w, "c0"));
    ClickTab(w, 2);   // the current tab again: nothing
    EXPECT_TRUE(w.Changes("tabs").empty());
    // Tab 1 hidden: the second shown tab is child 2, the first child 0.
    uwTabView_XI* xi = Xi(w);
    w.sash->LockWrite();
    EXPECT_EQ(xi->ShowTab(1, false), 0);
    w.sash->UnlockWrite();
    w.Settle();
    // Drops anything that hiding the tab reported, so the next check sees the click alone.
    w.Changes();
    ClickTab(w, 0);
    EXPECT_EQ(w.Changes("tabs"), std::vector<std::string>{"cTab=0"});
    // Only children 0 and 2 have tabs now, so place 1 in the strip must give 'cTab' 2.
    ClickTab(w, 1);
    EXPECT_EQ(w.Changes("tabs"), std::vector<std::string>{"cTab=2"});
    w.sash->LockRead();
    EXPECT_EQ(Tabs(w)->Tabs().size(), 2u);
    w.sash->UnlockRead();
    xi->Release();
    // Releasing the interface returns the reference count to 0, so neither the query nor the calls
    // left a reference behind.
    EXPECT_EQ(Tabs(w)->References(), 0);
}

TEST_F(uwTabViewTest, ControlTabSkipsHiddenTabsBothWays) {
    auto& w = Open(kTabs, "g", 320, 300);
    uwTabView_XI* xi = Xi(w);
    w.sash->LockWrite();
    xi->ShowTab(1, false);
    w.sash->UnlockWrite();
    w.Settle();
    // The click also makes child 0 current, which is where the table below starts.
    ClickTab(w, 0);   // the focus
    w.Changes();
    // With child 1 hidden, forward goes from 0 to 2 and then wraps to 0. Backward wraps from 0 to
    // 2 and then returns to 0. Each row starts where the one before it ended.
    struct Case {
        bool back;
        std::string change;
    } cases[] = {{false, "cTab=2"}, {false, "cTab=0"}, {true, "cTab=2"}, {true, "cTab=0"}};
    for (const Case& c : cases) {
        CtrlTab(w, c.back);
        EXPECT_EQ(w.Changes("tabs"), std::vector<std::string>{c.change}) << c.back;
    }
    xi->Release();
}

TEST_F(uwTabViewTest, InterfaceTable) {
    auto& w = Open(kTabs, "g", 320, 300);
    uwTabView_XI* xi = Xi(w);
    struct Step {
        // The steps share one tab view and build on each other, so their order matters. For
        // example, hiding 0 in the third step moves on to 2 only because 1 is already hidden.
        const char* what;
        long index;
        long current;                    // after the step
        std::vector<bool> shown;
    } steps[] = {
        {"select", 1, 1, {true, true, true}},
        {"hide", 1, 0, {true, false, true}},    // hiding the current selects the first shown
        {"hide", 0, 2, {false, false, true}},
        {"show", 0, 2, {true, false, true}},
        {"select", 1, 1, {true, false, true}},  // a hidden tab may be made current
        {"select", 9, 2, {true, false, true}},  // limited to the children
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.what) + " " + std::to_string(s.index));
        w.sash->LockWrite();
        if (!std::strcmp(s.what, "select")) EXPECT_EQ(xi->SelectTab(s.index), 0);
        else EXPECT_EQ(xi->ShowTab(s.index, !std::strcmp(s.what, "show")), 0);
        // The current tab and the shown flags are checked under the same lock as the step, so they
        // must be right at once, without waiting for the window to settle.
        EXPECT_EQ(xi->CurrentTab(), s.current);
        for (long i = 0; i < 3; ++i) EXPECT_EQ(xi->IsTabShown(i), bool(s.shown[size_t(i)])) << i;
        w.sash->UnlockWrite();
    }
    w.sash->LockWrite();
    // ShowTab refuses an index outside the children with -1, whereas SelectTab limits it, as the 9
    // in the table shows.
    EXPECT_EQ(xi->ShowTab(7, false), -1);
    EXPECT_FALSE(xi->IsTabShown(-1));
    w.sash->UnlockWrite();
    xi->Release();
}

TEST_F(uwTabViewTest, StripNorthOrSouthAndShortTabsShareIt) {
    auto& w = Open(kTabs, "g", 320, 300);
    for (const char* name : {"tabs", "south"}) {
        SCOPED_TRACE(name);
        uwTabView* t = Tabs(w, name);
        w.sash->LockRead();
        const yRect f = t->Frame();
        const yRect c = t->TabContentRect(f);
        const auto tabs = t->Tabs();
        const bool south = t->South();
        w.sash->UnlockRead();
        EXPECT_EQ(south, std::string(name) == "south");
        EXPECT_EQ(c.left, f.left + 1);
        EXPECT_EQ(c.right, f.right - 1);
        // The strip takes 25 pixels on its side, 24 for the tabs and one more. The other three
        // sides lose one pixel each.
        EXPECT_EQ(c.top, south ? f.top + 1 : f.top + 25);
        EXPECT_EQ(c.bottom, south ? f.bottom - 25 : f.bottom - 1);
        ASSERT_FALSE(tabs.empty());
        EXPECT_EQ(tabs[0].rect.h, 24);
        // The current tab carries an accent line on its outer edge.
        const nws::Rect r = tabs[0].rect;
        // The outer edge is the tab's top row when the strip is north and its bottom row when it
        // is south. The second tab is read at the same row to show that only the current one has
        // the line.
        const int32_t edge = south ? r.y + r.h - 1 : r.y;
        EXPECT_TRUE(uwtest::Same(nws::test::ReadPixel(t->GetHWND(), r.x + r.w / 2, edge), kAccent));
        const nws::Rect o = tabs[1].rect;
        EXPECT_FALSE(uwtest::Same(nws::test::ReadPixel(t->GetHWND(), o.x + o.w / 2, edge), kAccent));
    }
    // Three long titles in 90 pixels: the tabs share the strip equally and stay inside it.
    uwTabView* s = Tabs(w, "short");
    w.sash->LockRead();
    const auto tabs = s->Tabs();
    const long width = s->Width();
    w.sash->UnlockRead();
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(width, 90);
    EXPECT_EQ(tabs[0].rect.w, tabs[2].rect.w);
    // Equal shares of 90 pixels are at most 30 each, however long the titles are.
    EXPECT_LE(tabs[2].rect.x + tabs[2].rect.w, 90);
}

TEST_F(uwTabViewTest, GhostedTabViewTakesNoInput) {
    auto& w = Open(kTabs, "g", 320, 300);
    // Makes tab 1 current and gives the view the focus before it is ghosted. The later Control+Tab
    // would otherwise prove nothing, since it would not be aimed at this view.
    ClickTab(w, 1);
    w.Changes();
    w.sash->LockWrite();
    Tabs(w)->SetGhosted(true);
    w.sash->UnlockWrite();
    w.Settle();
    ClickTab(w, 2);
    CtrlTab(w);
    EXPECT_TRUE(w.Changes("tabs").empty());
    // The absence of changes is not enough: the selection itself must also still be the one made
    // before ghosting.
    EXPECT_EQ(Tabs(w)->AsInt32('cTab'), 1);
}
