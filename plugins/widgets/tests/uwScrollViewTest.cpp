// Scroll views: the clip window holding the content's widgets, the visible rectangle by bars,
// scrolling limited to the content, the bars and the wheel.
#include "WidgetTestSupport.h"
#include "uwViews.h"

namespace {

// Twenty check boxes of 24 pixels in a column: 480 pixels of content in a 200-pixel view.
std::string Panel(const char* scroll, const char* name = "g") {
    std::string s = "<uFlow name=\"" + std::string(name) + "\" direction=\"v\">"
                    "<uScrollView name=\"scroll\" scroll=\"" + std::string(scroll) +
                    "\" expand_child=\"h\" min_width=\"300\" min_height=\"200\" max_height=\"200\">"
                    "<uFlow name=\"content\" direction=\"v\" min_width=\"200\" min_height=\"480\">";
    for (int i = 0; i < 20; ++i) s += "<uCheckBox name=\"b" + std::to_string(i) + "\" title=\"box\" />";
    return s + "</uFlow></uScrollView></uFlow>";
}

}  // namespace

class uwScrollViewTest : public uwtest::Fixture {
protected:
    static uwScrollView* Scroll(uwtest::WidgetWindow& w) { return w.View<uwScrollView>("scroll"); }
    // The check box's window in its parent's coordinates.
    static nws::Rect Place(uwtest::WidgetWindow& w, const char* name) { return nws::GetChildRect(w.View(name)->GetHWND()); }
};

TEST_F(uwScrollViewTest, VisibleRectangleLosesTheShownBars) {
    struct Case {
        const char* scroll;
        long less_w, less_h;
    } cases[] = {{"v", 15, 0}, {"h", 0, 15}, {"vh", 15, 15}, {"", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scroll);
        const std::string name = std::string("g_") + c.scroll;
        auto& w = Open(Panel(c.scroll, name.c_str()).c_str(), name.c_str(), 300, 200);
        uwScrollView* s = Scroll(w);
        ASSERT_NE(s, nullptr);
        w.sash->LockRead();
        const yRect f = s->Frame(), v = s->VisibleContentRect();
        w.sash->UnlockRead();
        EXPECT_EQ(v.left, f.left);
        EXPECT_EQ(v.top, f.top);
        EXPECT_EQ(f.Width() - v.Width(), c.less_w);
        EXPECT_EQ(f.Height() - v.Height(), c.less_h);
        EXPECT_EQ(s->BarWindow(true) != 0, std::strchr(c.scroll, 'v') != nullptr);
        EXPECT_EQ(s->BarWindow(false) != 0, std::strchr(c.scroll, 'h') != nullptr);
    }
}

TEST_F(uwScrollViewTest, ClipWindowHoldsTheContentAndScrollingIsLimitedToIt) {
    auto& w = Open(Panel("v").c_str(), "g", 300, 200);
    uwScrollView* s = Scroll(w);
    ASSERT_NE(s->ClipWindow(), 0u);
    for (const char* name : {"b0", "b19"}) EXPECT_EQ(nws::GetParent(w.View(name)->GetHWND()), s->ClipWindow()) << name;
    EXPECT_EQ(w.View<uView>("content")->Width(), 285);   // widened to the visible area
    const nws::Rect first = Place(w, "b0");
    EXPECT_EQ(first.y, 0);
    struct Case {
        long dy;
        long offset;
    } cases[] = {{-100, -100}, {-1000, -280}, {50, -230}, {1000, 0}};
    for (const Case& c : cases) {
        w.sash->LockWrite();
        s->ScrollBy(0, c.dy);
        w.sash->UnlockWrite();
        w.Settle();
        EXPECT_EQ(s->OffsetY(), c.offset) << c.dy;
        EXPECT_EQ(Place(w, "b0").y, first.y + c.offset);
        EXPECT_EQ(nws::GetScrollInfo(s->BarWindow(true)).pos, -c.offset);
    }
    const nws::ScrollInfo info = nws::GetScrollInfo(s->BarWindow(true));
    EXPECT_EQ(info.max, 479);
    EXPECT_EQ(info.page, 200);
    // ShowRect brings a widget at the bottom into view, and back.
    w.sash->LockWrite();
    s->ShowRect(w.View<uView>("b19")->Frame());
    w.sash->UnlockWrite();
    EXPECT_EQ(s->OffsetY(), -280);
    w.sash->LockWrite();
    s->ShowRect(w.View<uView>("b1")->Frame());
    w.sash->UnlockWrite();
    EXPECT_EQ(s->OffsetY(), -24);
}

TEST_F(uwScrollViewTest, BarAndWheelOverAWidgetInsideScroll) {
    auto& w = Open(Panel("v").c_str(), "g", 300, 200);
    uwScrollView* s = Scroll(w);
    const nws::Hwnd bar = s->BarWindow(true);
    ASSERT_NE(bar, 0u);
    // The bar tells its master, the master the view: a line is 20 pixels, a page the visible height.
    nws::SendMessage(nws::GetParent(bar), nws::kMsgVScroll, nws::kSbLineDown, intptr_t(bar));
    w.Settle();
    EXPECT_EQ(s->OffsetY(), -20);
    nws::SendMessage(nws::GetParent(bar), nws::kMsgVScroll, nws::kSbPageDown, intptr_t(bar));
    w.Settle();
    EXPECT_EQ(s->OffsetY(), -220);
    // The wheel over a check box reaches the scroll view through the clip window.
    nws::test::Wheel(w.View("b10")->GetHWND(), {5, 5}, 120);
    w.Settle();
    EXPECT_EQ(s->OffsetY(), -160);
    EXPECT_EQ(nws::GetScrollInfo(bar).pos, 160);
    // A click on a widget that scrolled into view still reaches it.
    w.Click("b9");
    EXPECT_EQ(w.Changes("b9"), std::vector<std::string>{"valu=1 clks=1"});
}

TEST_F(uwScrollViewTest, ContentShorterThanTheViewStaysAtTheTop) {
    auto& w = Open(
        "<uFlow name=\"g\" direction=\"v\">"
        "<uScrollView name=\"scroll\" scroll=\"v\" min_width=\"300\" min_height=\"200\">"
        "<uCheckBox name=\"only\" title=\"box\" min_width=\"100\" />"
        "</uScrollView></uFlow>",
        "g", 300, 200);
    uwScrollView* s = Scroll(w);
    w.sash->LockWrite();
    s->ScrollBy(0, -50);
    w.sash->UnlockWrite();
    EXPECT_EQ(s->OffsetY(), 0);
    w.Click("only");
    EXPECT_EQ(w.Changes("only"), std::vector<std::string>{"valu=1 clks=1"});
}
