// What every widget does: focus and Tab order, ghosting, threads writing while the main thread paints
// and clicks, panels added from a window thread.
#include <atomic>
#include <thread>

#include "WidgetTestSupport.h"
#include "uwPopup_XI.h"

namespace {

using uwtest::Fixture;

// The order of the elements is the Tab order the first test expects. The label, the picture and
// the ghosted button stand between the others so that Tab has something to skip.
const char* kForm =
    "<uFlow name=\"g\" direction=\"v\">"
    "<uStaticText name=\"label\" title=\"Name\" />"
    "<uTextField name=\"name\" min_width=\"100\" />"
    "<uButton name=\"ok\" title=\"OK\" command=\"cmd_ok\" />"
    "<uPicture name=\"pic\" min_width=\"10\" min_height=\"10\" />"
    "<uCheckBox name=\"box\" title=\"Box\" command=\"cmd_box\" />"
    "<uButton name=\"ghost\" title=\"Ghost\" ghosted=\"true\" />"
    "<uSlider name=\"level\" min_width=\"100\" />"
    "<uPopup name=\"choice\" min_width=\"100\"><uMenuItem title=\"A\" command=\"cmd_a\" /><uMenuItem title=\"B\" command=\"cmd_b\" /></uPopup>"
    "</uFlow>";

// Written out of order on purpose: by position alone, Tab from "first" would go to "third" and not
// to "second".
const char* kOrdered =
    "<uFlow name=\"g\" direction=\"v\">"
    "<uTextField name=\"second\" min_width=\"100\" tab_order=\"2\" />"
    "<uTextField name=\"first\" min_width=\"100\" tab_order=\"1\" />"
    "<uTextField name=\"third\" min_width=\"100\" tab_order=\"3\" />"
    "</uFlow>";

}  // namespace

class uwWidgetTest : public Fixture {
protected:
    // Tries the names of both forms; View gives null for a name the open form lacks, and that name
    // is passed over. The empty string means that none of them has the focus.
    std::string Focused(uwtest::WidgetWindow& w) {
        for (const char* n : {"label", "name", "ok", "pic", "box", "ghost", "level", "choice", "first", "second", "third"})
            if (uwWidget* v = w.View(n); v && v->GetHWND() == nws::GetFocus()) return n;
        return "";
    }
    // Shift travels as a flag on the Tab key's own events, with no separate press of Shift.
    void Tab(uwtest::WidgetWindow& w, bool shift = false) {
        nws::test::KeyDown(nws::kVkTab, shift ? uint32_t(nws::kMkShift) : 0u);
        nws::test::KeyUp(nws::kVkTab, shift ? uint32_t(nws::kMkShift) : 0u);
        w.Settle();
    }
};

TEST_F(uwWidgetTest, TabWalksFocusableWidgetsInTreeOrderAndClicksFocusOnlyFieldsAndSliders) {
    auto& w = Open(kForm);
    w.Click("name");
    EXPECT_EQ(Focused(w), "name");
    w.Click("ok");   // a button does not take the focus from the field
    EXPECT_EQ(Focused(w), "name");
    std::vector<std::string> order;
    // Five steps go once round the form: four to the last widget, "choice", and a fifth that wraps
    // to "name". Shift+Tab from there must wrap the other way.
    for (int i = 0; i < 5; ++i) {
        Tab(w);
        order.push_back(Focused(w));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ok", "box", "level", "choice", "name"}));
    Tab(w, true);
    EXPECT_EQ(Focused(w), "choice");
    w.Click("level");
    EXPECT_EQ(Focused(w), "level");
}

TEST_F(uwWidgetTest, TabFollowsTabOrderWhenTheDescriptionGivesIt) {
    auto& w = Open(kOrdered);
    w.Click("first");
    Tab(w);
    EXPECT_EQ(Focused(w), "second");
    Tab(w);
    EXPECT_EQ(Focused(w), "third");
    Tab(w, true);
    EXPECT_EQ(Focused(w), "second");
}

TEST_F(uwWidgetTest, TakeFocusOffTheMainThreadIsPostedAndPlainKindsRefuse) {
    auto& w = Open(kForm);
    bool answered = false;
    // The call answers true before the focus has moved. The main thread runs no loop until Settle,
    // so the check in between still finds the focus elsewhere.
    std::thread([&] { answered = w.View("name")->TakeFocus(1); }).join();
    EXPECT_TRUE(answered);
    EXPECT_NE(Focused(w), "name");
    w.Settle();
    EXPECT_EQ(Focused(w), "name");
    EXPECT_FALSE(w.View("label")->TakeFocus(1));
    EXPECT_FALSE(w.View("pic")->TakeFocus(1));
}

TEST_F(uwWidgetTest, GhostedWidgetsWriteNothing) {
    auto& w = Open(kForm);
    // "ghost" is missing here because the form already describes it as ghosted; the clicks below
    // include it.
    for (const char* n : {"label", "name", "ok", "pic", "box", "level", "choice"}) {
        w.sash->LockWrite();
        w.View(n)->SetGhosted(true);
        w.sash->UnlockWrite();
    }
    w.Settle();
    // The result is dropped on purpose: it empties the record, so that only writes caused by the
    // input below can appear.
    w.Changes();
    // Gives a menu an answer to return, so a popup that wrongly opened would choose its first item
    // and show up as a change.
    nws::test::QueuePopupAnswer(std::vector<int>{0});
    for (const char* n : {"label", "name", "ok", "pic", "box", "level", "choice", "ghost"}) w.Click(n);
    nws::test::Type("x");
    w.Settle();
    EXPECT_EQ(w.Changes(), std::vector<std::string>{});
    // Replaces the answer queued above, which no menu should have taken, so that it is not left
    // for a later test.
    nws::test::QueuePopupAnswer(std::nullopt);
}

TEST_F(uwWidgetTest, RepaintingWithoutAChangeMakesNoNewLayout) {
    auto& w = Open(kForm);
    auto* ok = w.View("ok");
    const long made = ok->TextLayoutRebuilds();
    // At least one layout must exist already, or the equality below would also hold for a button
    // that never made one.
    EXPECT_GT(made, 0);
    for (int i = 0; i < 5; ++i) {
        ok->Invalidate();
        w.Settle();
    }
    EXPECT_EQ(ok->TextLayoutRebuilds(), made);
    w.sash->LockWrite();
    // A new title must cost exactly one rebuild, which shows that the count does follow changes of
    // the text.
    ok->SetCString('titl', "Other", 0);
    w.sash->UnlockWrite();
    w.Settle();
    EXPECT_EQ(ok->TextLayoutRebuilds(), made + 1);
}

TEST_F(uwWidgetTest, AGlassThreadWritesWhileTheMainThreadPaintsAndClicks) {
    auto& w = Open(kForm);
    std::atomic<bool> stop{false};
    void* out = nullptr;
    ASSERT_EQ(w.View<uView>("choice")->QueryInterface(uwPopup_XI::XID(), &out), 0);
    auto* popup = static_cast<uwPopup_XI*>(out);
    std::thread glass([&] {
        // At most 3000 rounds, fewer if the main thread finishes first. Each round writes under
        // one write lock, so the main thread cannot paint from a half-written group.
        for (int i = 0; i < 3000 && !stop; ++i) {
            w.sash->LockWrite();
            w.View<uView>("ok")->SetCString('titl', i % 2 ? "One" : "Two", 0);
            w.View<uView>("level")->SetDouble('valu', (i % 100) / 100.0, 2);
            // Runs through 0, 1 and 2 although the form describes two items, and the menu is also
            // replaced by an empty record every 500 rounds. CurrentItem must cope with a selection
            // that has no item.
            w.View<uView>("choice")->SetInt32('sele', i % 3, 0);
            if (i % 500 == 0) popup->SetMenu(yRecord());
            (void)popup->CurrentItem();
            w.sash->UnlockWrite();
        }
    });
    for (int i = 0; i < 60; ++i) {
        w.Click("box");
        w.Click("level", nws::Point{50, 10});
        w.Settle();
    }
    // The thread must have ended before the popup is released, since it uses that pointer until
    // its last round.
    stop = true;
    glass.join();
    w.Settle();
    popup->Release();
    // The Release above must leave no reference, so none was leaked by the calls made from the
    // other thread.
    EXPECT_EQ(dynamic_cast<uwPopup*>(w.View("choice"))->References(), 0);
    // 60 clicks from an unticked box lead back to unticked; a lost or doubled click would leave it
    // ticked.
    EXPECT_EQ(w.View("box")->AsBool('valu'), false);   // an even number of clicks
}

TEST_F(uwWidgetTest, APanelBuiltOnAWindowThreadAppearsInAShownWindow) {
    // Two separate trees: the first is the one shown, while "panel" is only described here until
    // the thread builds it.
    auto& w = Open(
        "<uFlow name=\"g\" direction=\"v\"><uView name=\"holder\" /></uFlow>"
        "<uFlow name=\"panel\" direction=\"v\"><uButton name=\"late\" title=\"Late\" command=\"cmd_late\" /></uFlow>");
    std::thread window_thread([&] {
        uView* panel = nullptr;
        // The panel is built without the lock, as it belongs to no window yet. Only hanging it
        // into the shown tree needs the write lock.
        ASSERT_EQ(app->Phoenix().NewGUI(Purse(), "/app/gui/*[@name='panel']", &panel), 0);
        w.sash->LockWrite();
        EXPECT_EQ(w.sash->RootView()->ChildByName("holder", true)->AddChildView(panel), 0);
        w.sash->UnlockWrite();
    });
    window_thread.join();
    // The button's native window is looked for only after the main thread has had its turn to take
    // in the new panel.
    w.Settle();
    auto* late = w.View("late");
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(nws::IsWindow(late->GetHWND()));
    EXPECT_TRUE(nws::IsWindowVisible(late->GetHWND()));
    w.Click("late");
    // A widget added late must work like the others, so its command has to arrive exactly once.
    EXPECT_EQ(w.glass.commands, (std::vector<std::string>{"cmd_late"}));
}
