/*
 * Builds small view trees from attribute texts and checks their sizes, frames, searches, focus
 * order, drag registration and automation. Some trees stand alone and get their limits through
 * AttachToWindow; others go into a ViewTestWindow, which lays them out and counts change messages
 * by attribute id. Tests that count messages clear them after the set-up, and direct changes to a
 * view in a window are mostly made between GUI_LockWrite and GUI_UnlockWrite. The last test does
 * this from a second thread while the main thread reads frames.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ViewTestWindow.h"
#include "uDragSink.h"
#include "uFlow.h"
#include "uView.h"
#include "yStringID.h"

namespace {

// Returns a bare pointer, so the caller must pass the view on to a unique_ptr, a parent view or a
// ViewTestWindow.
uView* MakeView(std::initializer_list<std::pair<const char*, const char*>> attributes = {}) {
    return new uView(TestPurse(), Element("uView", attributes));
}

// Records which views were asked to take the focus.
class FocusView : public uView {
public:
    // The log is borrowed and must outlive the view; several views write to the same one, which
    // keeps the order of the calls.
    FocusView(const yRecord& e, std::vector<std::string>* log) : uView(TestPurse(), e), log_(log) {}
    bool TakeFocus(long how) override {
        // An entry joins the name and the argument, so view a2 asked with 1 logs "a2:1".
        log_->push_back(std::string(Name()) + ":" + std::to_string(how));
        return true;
    }

private:
    std::vector<std::string>* log_;
};

// A native widget's limits.
class WidgetView : public uView {
public:
    WidgetView(const yRecord& e, yRect limits) : uView(TestPurse(), e), limits_(limits) {}

protected:
    // The rectangle carries limits, not a position: left and top are the minimum width and height,
    // right and bottom the maximum ones.
    void calculate_os_widget_min_max(yRect* out) override { *out = limits_; }

private:
    yRect limits_;
};

}  // namespace

TEST(uViewTest, FixedWidthIsMinimumAndMaximumAndNeverLaidOutOtherwise) {
    uView* v = MakeView({{"width", "100"}, {"pin", "lr"}});
    ViewTestWindow w(v);
    // The pins l and r would stretch the view over all 300 units, but its fixed width holds it at
    // 100.
    w.Install(300, 50);
    EXPECT_EQ(v->MinWidth(), 100);
    EXPECT_EQ(v->MaxWidth(), 100);
    EXPECT_EQ(v->Width(), 100);
    EXPECT_EQ(v->AsInt32('minW'), 100);
    EXPECT_EQ(v->AsInt32('maxW'), 100);
    w.GUI_LockWrite();
    // Edges are inclusive, so this asks for a width of 500; the limits still cut it to 100.
    v->SetFrame(yRect(0, 0, 499, 9));
    EXPECT_EQ(v->Width(), 100);
    w.GUI_UnlockWrite();
}

TEST(uViewTest, PinFlagsPlaceInTheArea) {
    // The view is 50 by 20 at 10,10 in an area of 200 by 100. One pinned edge moves it and two
    // opposite ones stretch it; h centres it at (200 - 50) / 2 = 75 and v at (100 - 20) / 2 = 40.
    // Unknown letters act like no pin at all.
    struct Case {
        const char* pin;
        yRect expected;
    } cases[] = {
        {"l", yRect(0, 10, 49, 29)},   {"lr", yRect(0, 10, 199, 29)}, {"h", yRect(75, 10, 124, 29)},
        {"", yRect(10, 10, 59, 29)},   {"tb", yRect(10, 0, 59, 99)},  {"v", yRect(10, 40, 59, 59)},
        {"r", yRect(150, 10, 199, 29)}, {"ltrb", yRect(0, 0, 199, 99)}, {"xyz", yRect(10, 10, 59, 29)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<uView> v(MakeView({{"pin", c.pin}, {"frame", "10,10,59,29"}}));
        yRect out;
        v->PinView(&out, yRect(0, 0, 199, 99));
        EXPECT_EQ(out, c.expected) << "pin \"" << c.pin << "\" gave " << out.left << "," << out.top << ","
                                   << out.right << "," << out.bottom;
    }
    // Limits hold in every case: pin "" only limits.
    std::unique_ptr<uView> v(MakeView({{"pin", ""}, {"frame", "10,10,59,29"}, {"min_width", "80"}}));
    // The minimum has to be computed before PinView can apply it. It then widens the view from 50
    // to 80, which moves the right edge to 10 + 80 - 1 = 89 and leaves the left one alone.
    v->AttachToWindow();
    yRect out;
    v->PinView(&out, yRect(0, 0, 199, 99));
    EXPECT_EQ(out, yRect(10, 10, 89, 29));
}

TEST(uViewTest, SetPinFlagsWritesLettersInOrder) {
    std::unique_ptr<uView> v(MakeView());
    // A view without a pin attribute reports all pins, unlike one whose pin attribute is the empty
    // text.
    EXPECT_EQ(v->PinFlags(), uView::kPinAll);
    // The flags are combined as bits, so their order here is lost; the text comes out in a fixed
    // letter order.
    v->SetPinFlags(uView::kPinVCenter | uView::kPinRight | uView::kPinLeft);
    EXPECT_STREQ(v->AsCString('pin.'), "lrv");
}

TEST(uViewTest, ProportionalViewKeepsItsRatio) {
    struct Case {
        // The ratio is width to height, and the tighter side decides. In 300 by 100 the height
        // allows 200 by 100; in 150 by 100 the width allows 150 by 75.
        long w, h;
        yRect expected;
    } cases[] = {{300, 100, yRect(0, 0, 199, 99)}, {150, 100, yRect(0, 0, 149, 74)}};
    for (const Case& c : cases) {
        std::unique_ptr<uView> v(MakeView({{"proportional", "2.0"}, {"pin", "lt"}}));
        yRect out;
        v->PinView(&out, yRect(0, 0, c.w - 1, c.h - 1));
        EXPECT_EQ(out, c.expected) << c.w << "x" << c.h;
    }
}

TEST(uViewTest, InvisibleChildAddsNoSizeAndNoGap) {
    uView* parent = MakeView({{"direction", "v"}, {"gap", "5"}});
    parent->AddChildView(MakeView({{"min_height", "10"}, {"min_width", "7"}}));
    parent->AddChildView(MakeView({{"min_height", "20"}, {"min_width", "90"}, {"visible", "false"}}));
    parent->AddChildView(MakeView({{"min_height", "30"}, {"min_width", "3"}}));
    std::unique_ptr<uView> owner(parent);
    parent->AttachToWindow();
    // Heights add up along the direction, with one gap between the two visible children. Across it
    // the larger minimum counts, 7 against 3; the hidden child's 90 is ignored.
    EXPECT_EQ(parent->MinHeight(), 10 + 5 + 30);
    EXPECT_EQ(parent->MinWidth(), 7);

    // Overlapping children (no 'dir.'): largest minimum, smallest maximum, all children.
    std::unique_ptr<uView> overlap(MakeView({{"border", "1,2,3,4"}}));
    overlap->AddChildView(MakeView({{"min_width", "40"}, {"max_height", "70"}}));
    // Unlike in a directed layout, a hidden child counts here: its 25 plus the top and bottom
    // borders 2 and 4 gives the minimum height 31.
    overlap->AddChildView(MakeView({{"min_height", "25"}, {"visible", "false"}}));
    overlap->AttachToWindow();
    EXPECT_EQ(overlap->MinMax(), yRect(40 + 1 + 3, 25 + 2 + 4, kViewMaxSize, kViewMaxSize));
}

TEST(uViewTest, SummedMaximumsSaturate) {
    struct Probe : uView {
        using uView::uView;
        // Lets a test ask for the sums in either direction on the same children, without a
        // direction attribute on the view.
        yRect By(Direction d) {
            yRect r;
            compute_children_min_max_by_direction(&r, d);
            return r;
        }
    };
    Probe p(TestPurse(), Element("uView", {{"gap", "10"}}));
    p.AddChildView(MakeView({{"max_height", "2000000000"}, {"max_width", "2000000000"}}));
    p.AddChildView(MakeView({{"max_height", "2000000000"}, {"max_width", "5"}}));
    p.AttachToWindow();
    // Two maximums of 2000000000 plus the gap make 4000000010, more than a signed 32-bit number
    // can hold, so the sum stops at kViewMaxSize. The widths give 2000000000 + 5 + 10, which still
    // fits and must stay exact.
    EXPECT_EQ(p.By(uView::kVertical).bottom, kViewMaxSize);
    EXPECT_EQ(p.By(uView::kHorizontal).right, 2000000015);
    EXPECT_EQ(p.By(uView::kHorizontal).left, 10);   // the gap between them
}

TEST(uViewTest, NativeWidgetLimitsAndWindowBorder) {
    std::unique_ptr<WidgetView> w(new WidgetView(Element("x", {{"min_width", "10"}, {"max_height", "50"}}),
                                                 yRect(30, 5, 200, 80)));
    w->AttachToWindow();
    // The stricter limit wins on each side: the widget's minimum width 30 beats the attribute's
    // 10, and the attribute's maximum height 50 beats the widget's 80.
    EXPECT_EQ(w->MinMax(), yRect(30, 5, 200, 50));

    std::unique_ptr<uView> bordered(MakeView({{"os_window_border", "true"}, {"border", "1,1,1,1"}}));
    // The window border replaces the smaller border of 1 on each side given in the description.
    EXPECT_EQ(bordered->Border(), yRect(10, 6, 10, 10));
    EXPECT_EQ(uView::DefaultWindowBorder(), yRect(10, 6, 10, 10));
    // Each side is only raised: 12 exceeds 10 and 11 exceeds 10, while 0 and 3 leave the top at 6
    // and the right at 10.
    bordered->SetMinimumBorder(yRect(12, 0, 3, 11));
    EXPECT_EQ(bordered->Border(), yRect(12, 6, 10, 11));
    bordered->AttachToWindow();
    EXPECT_EQ(bordered->MinWidth(), 22);
    bordered->AddChildView(MakeView());
    bordered->SetFrame(yRect(0, 0, 99, 99));
    // The child fills what the border leaves: it starts at 12,6 and ends at 99 - 10 = 89 and 99 -
    // 11 = 88.
    EXPECT_EQ(bordered->Child(0)->Frame(), yRect(12, 6, 89, 88));
}

TEST(uViewTest, ObserversSeeVisibilityButNeverGhosting) {
    uView* v = MakeView({{"name", "a"}});
    uView* inner = MakeView({{"name", "b"}});
    v->AddChildView(inner);
    ViewTestWindow w(v);
    w.ObserveAll();
    // Drops whatever was recorded before, so the counts below come from this test's own changes.
    w.ClearMessages();
    w.GUI_LockWrite();
    v->SetGhosted(true);
    // With true the question includes the views above; with false it is about the view's own flag,
    // which the parent's change leaves alone.
    EXPECT_TRUE(inner->IsGhosted(true));
    EXPECT_FALSE(inner->IsGhosted(false));
    v->SetGhosted(false);
    v->SetVisibility(false);
    v->SetVisibility(false);   // unchanged: no second message
    EXPECT_FALSE(inner->IsVisible(true));
    EXPECT_TRUE(inner->IsVisible(false));
    w.GUI_UnlockWrite();
    EXPECT_EQ(w.Changes('ghst'), 0);
    EXPECT_EQ(w.Changes('visi'), 1);
}

TEST(uViewTest, FrameIsWrittenOnlyWhenItChanges) {
    uView* v = MakeView({{"name", "a"}});
    ViewTestWindow w(v);
    w.Install(200, 100);
    w.ObserveAll();
    w.ClearMessages();
    w.GUI_LockWrite();
    // Install has already given the root this frame, so neither call may produce a message.
    w.Root()->SetFrame(yRect(0, 0, 199, 99));
    w.Root()->SetFrame(yRect(0, 0, 199, 99));
    EXPECT_EQ(w.Changes('fram'), 0);
    w.Root()->SetFrame(yRect(0, 0, 249, 99));
    w.GUI_UnlockWrite();
    EXPECT_EQ(w.Changes('fram'), 2);   // root and its child
    EXPECT_EQ(v->AsRect('fram'), yRect(0, 0, 249, 99));
    EXPECT_EQ(v->Width(), 250);
}

TEST(uViewTest, SearchesByNameAndPoint) {
    // a( b( d ), c( d2 named "d" ) ): deep search takes b's subtree before c.
    uView* a = MakeView({{"name", "a"}, {"frame", "0,0,99,99"}});
    uView* b = MakeView({{"name", "b"}, {"frame", "0,0,49,99"}});
    uView* c = MakeView({{"name", "c"}, {"frame", "50,0,99,99"}});
    uView* d = MakeView({{"name", "d"}, {"frame", "0,0,9,9"}});
    // Frames share one coordinate system instead of starting at the parent's corner: 60 to 69 lies
    // inside c, which begins at 50.
    uView* d2 = MakeView({{"name", "d"}, {"frame", "60,0,69,9"}});
    a->AddChildView(b);
    a->AddChildView(c);
    b->AddChildView(d);
    c->AddChildView(d2);
    std::unique_ptr<uView> owner(a);
    // Without the deep flag only direct children are compared, and d is a grandchild.
    EXPECT_EQ(a->ChildByName("d", false), nullptr);
    EXPECT_EQ(a->ChildByName("d", true), d);
    EXPECT_EQ(a->ChildByName("c", false), c);
    EXPECT_EQ(c->ChildByName("d", true), d2);
    EXPECT_EQ(a->ChildByName("D", true), nullptr);

    EXPECT_EQ(a->ChildByPoint(yPoint(65, 5), false), c);
    EXPECT_EQ(a->ChildByPoint(yPoint(65, 5), true), d2);
    // The point is inside c but below d2, so the deep search falls back to c, the deepest view
    // that contains it.
    EXPECT_EQ(a->ChildByPoint(yPoint(65, 50), true), c);
    EXPECT_EQ(a->ChildByPoint(yPoint(200, 5), true), nullptr);
    c->SetVisibility(false);
    // Hiding c takes its subtree out of the search too, although d2 itself was not hidden. The
    // view that was asked is not an answer either, so the result is null.
    EXPECT_EQ(a->ChildByPoint(yPoint(65, 5), true), nullptr);
    EXPECT_EQ(d->Root(), a);
    EXPECT_EQ(d->Parent(), b);
}

TEST(uViewTest, AdvanceFocusByOrderWithinGroup) {
    std::vector<std::string> log;
    uView* top = MakeView();
    auto add = [&](const char* name, const char* order, const char* group) {
        yRecord e = Element("uView", {{"name", name}, {"tab_order", order}});
        // A null group leaves the attribute out altogether, which is what makes any3 a view
        // without a group.
        if (group) e.SetCString("tab_group", group, 2);
        auto* v = new FocusView(e, &log);
        top->AddChildView(v);
        return v;
    };
    uView* a1 = add("a1", "1", "a");
    uView* a2 = add("a2", "2", "a");
    uView* b2 = add("b2", "2", "b");
    uView* any3 = add("any3", "3", nullptr);
    uView* a4 = add("a4", "4", "a");
    (void)b2;
    std::unique_ptr<uView> owner(top);

    struct Case {
        uView* from;
        bool forward;
        const char* expected;
    } cases[] = {
        {a1, true, "a2:1"},     // the first with order 2 in the same group (b2 is another group)
        {a2, true, "any3:1"},   // a view without a group belongs to every group
        {a4, true, "a1:1"},     // no order 5: wraps to 1
        {a2, false, "a1:1"},
        {a1, false, "a4:1"},    // below 1: the largest order of the group
    };
    // The views and the log are shared by all cases, so the log is emptied before each step. The
    // size check is an ASSERT because log[0] must not be read when nobody was asked.
    for (const Case& c : cases) {
        log.clear();
        c.from->AdvanceFocus(c.forward);
        ASSERT_EQ(log.size(), 1u) << c.from->Name();
        EXPECT_EQ(log[0], c.expected) << c.from->Name();
    }
    // Nothing with order 1 or order n: nothing happens.
    std::unique_ptr<uView> lonely_top(MakeView());
    yRecord e = Element("uView", {{"name", "x"}, {"tab_order", "5"}});
    auto* lonely = new FocusView(e, &log);
    lonely_top->AddChildView(lonely);
    log.clear();
    // There is no order 6 and no order 1 to wrap to, and the view does not hand the focus to
    // itself.
    EXPECT_EQ(lonely->AdvanceFocus(true), nullptr);
    EXPECT_TRUE(log.empty());
    (void)any3;
}

TEST(uViewTest, WidgetSizeFromNumberOrText) {
    // Numbers 1 and 2 and the words "tiny" and "small" select the smaller sizes; 0, 7 and a
    // missing attribute all end at 3. A null size builds a view without the attribute.
    struct Case {
        const char* size;
        long expected;
    } cases[] = {{"1", 1}, {"2", 2}, {"7", 3}, {"0", 3}, {"tiny", 1}, {"small", 2}, {"big", 3}, {nullptr, 3}};
    for (const Case& c : cases) {
        std::unique_ptr<uView> v(c.size ? MakeView({{"size", c.size}}) : MakeView());
        EXPECT_EQ(v->GetWidgetSize(), c.expected) << (c.size ? c.size : "(none)");
    }
}

TEST(uViewTest, DragRegistrationAndDefaults) {
    // Sink and Source only provide addresses to register. They are declared before the view, so
    // they outlive it.
    struct Sink : uDragSink {
        long Drag_Enter(long, yRecord*, u_drag_action*, const yPoint&, long, bool&) override { return 0; }
        long Drag_Over(long, yRecord*, u_drag_action*, const yPoint&, long, bool&) override { return 0; }
        long Drag_Leave(long, yRecord*, const yPoint&, long) override { return 0; }
        long Drag_Drop(long, yRecord*, u_drag_action*, const yPoint&, long, long) override { return 0; }
    } sink;
    struct Source : uDragSource {
        long Drag_Begin(long, const yPoint&, yPoint*, yRecord**, grPicture**) override { return 0; }
        long Drag_End(long, yRecord*, grPicture*, u_drag_action) override { return 0; }
    } source;
    std::unique_ptr<uView> v(MakeView({{"name", "n"}}));
    EXPECT_EQ(v->DragSink(), nullptr);
    v->DragSink_Register(&sink);
    v->DragSource_Register(&source);
    EXPECT_EQ(v->DragSink(), &sink);
    EXPECT_EQ(v->DragSource(), &source);
    v->DragSink_Unregister();
    v->DragSource_Unregister();
    EXPECT_EQ(v->DragSink(), nullptr);
    EXPECT_EQ(v->DragSource(), nullptr);

    // Starts as a valid pointer to show that a refused query also clears the output.
    void* out = &sink;
    EXPECT_EQ(v->QueryInterface("uwPopup_XI", &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(v->TypeName(), "uView");
    EXPECT_EQ(v->FindFontID(), nullptr);
    EXPECT_EQ(v->GUI_LockWrite(), -1);   // no root window: nothing taken
    uOSData data;
    EXPECT_EQ(v->GetOSData_Root(data), -1);
    yRect r;
    EXPECT_EQ(v->Snapshot(r, "x.png", true), -1);
    v->SetName("m");
    EXPECT_STREQ(v->Name(), "m");
}

TEST(uViewTest, AddChildViewAttachesAndLaysOutOnlyWithANativeWindow) {
    // With a native window the added child is shown, measured and given a frame at once, even
    // though its description hides it. Without one it keeps its hidden state, and its minimum
    // height stays 0 although the attribute says 30.
    for (bool native : {true, false}) {
        uView* content = MakeView({{"name", "content"}, {"direction", "v"}});
        ViewTestWindow w(content, native);
        w.Install(100, 80);
        w.GUI_LockWrite();
        uView* child = MakeView({{"min_height", "30"}, {"visible", "false"}, {"pin", "lrt"}});
        EXPECT_EQ(content->AddChildView(child), 0);
        w.GUI_UnlockWrite();
        if (native) {
            EXPECT_TRUE(child->IsVisible(false));
            EXPECT_EQ(child->MinHeight(), 30);
            EXPECT_EQ(child->Frame(), yRect(0, 0, 99, 29));
        } else {
            EXPECT_FALSE(child->IsVisible(false));
            EXPECT_EQ(child->MinHeight(), 0);
        }
    }
    // A record refused by its new parent is reported and left to the caller.
    std::unique_ptr<uView> a(MakeView()), b(MakeView());
    uView* c = MakeView();
    a->AddChildView(c);
    // The view c already has a parent, so b refuses it and a keeps it; a null child gets the same
    // answer.
    EXPECT_EQ(b->AddChildView(c), -1);
    EXPECT_EQ(b->AddChildView(nullptr), -1);
}

TEST(uViewTest, RecomputeAndForceReLayout) {
    uView* content = MakeView({{"direction", "v"}});
    uView* child = MakeView({{"min_height", "20"}, {"pin", "lrt"}});
    content->AddChildView(child);
    ViewTestWindow w(content);
    w.Install(100, 100);
    w.ObserveAsSash();
    w.ClearMessages();
    w.GUI_LockWrite();
    // Writes the attribute only. The computed minimum remains 20 until AttachToWindow reads the
    // attribute again, and only then can RecomputeMinMax carry 60 up to the root.
    child->SetInt32('minH', 60, 0);
    child->RecomputeMinMax();                // ancestors only: the child keeps its computed size
    EXPECT_EQ(child->MinHeight(), 20);
    EXPECT_EQ(content->MinHeight(), 20);
    child->AttachToWindow();
    child->RecomputeMinMax();
    EXPECT_EQ(content->MinHeight(), 60);
    EXPECT_EQ(w.Root()->MinHeight(), 60);
    // Zero amounts lay the tree out with the new minimum but send no 'szby'; the next call sends
    // the only one, its 10 by 20 stored as the inclusive rectangle 0,0,9,19.
    child->ForceReLayout(0, 0);
    EXPECT_EQ(child->Frame(), yRect(0, 0, 99, 59));
    child->ForceReLayout(10, 20);
    w.GUI_UnlockWrite();
    EXPECT_EQ(w.Changes('szby'), 1);
    EXPECT_EQ(w.Root()->AsRect('szby'), yRect(0, 0, 9, 19));
    // One message although RecomputeMinMax ran twice: the first run found the ancestors' sizes
    // unchanged.
    EXPECT_EQ(w.Changes('mima'), 1);
}

TEST(uViewTest, AutomationUnderTheWriteLock) {
    uView* content = MakeView({{"name", "content"}, {"value", "5"}});
    uView* inner = MakeView({{"name", "inner"}});
    content->AddChildView(inner);
    ViewTestWindow w(content);
    w.ObserveAll();
    w.ClearMessages();

    yString text;
    EXPECT_EQ(content->Hiero_Get(&text, "value"), 0);
    EXPECT_STREQ(text.CString(), "5");
    // An attribute the view does not hold is no error; it answers an empty text.
    EXPECT_EQ(content->Hiero_Get(&text, "text"), 0);
    EXPECT_STREQ(text.CString(), "");
    yString old;
    EXPECT_EQ(content->Hiero_Set(&old, nullptr, "1"), -1);
    EXPECT_EQ(content->Hiero_Set(&old, "value", "5"), 0);   // same value: observers told anyway
    EXPECT_STREQ(old.CString(), "5");
    EXPECT_EQ(content->Hiero_Set(&old, "value", "0.5"), 0);
    EXPECT_EQ(content->AsFloat('valu'), 0.5f);
    EXPECT_EQ(w.Changes('valu'), 2);

    uView* found = nullptr;
    EXPECT_EQ(w.Root()->Hiero_ChildByName(&found, "inner"), 0);
    EXPECT_EQ(found, inner);
    EXPECT_EQ(inner->Hiero_Parent(&found), 0);
    EXPECT_EQ(found, content);
    EXPECT_EQ(content->Hiero_ChildByIndex(&found, 0), 0);
    EXPECT_EQ(found, inner);
    // An index past the end succeeds as well and gives null, so a caller must test the pointer and
    // not only the result.
    EXPECT_EQ(content->Hiero_ChildByIndex(&found, 1), 0);
    EXPECT_EQ(found, nullptr);
    // The eight are two Gets, two Sets with a name, one search by name, one Parent and two
    // ChildByIndex calls. The Set refused for its null name adds none.
    EXPECT_EQ(w.write_locks, 8);
    EXPECT_EQ(nws::HeldViewTableLocks(), 0);
    EXPECT_EQ(content->Hiero_OSConduit(), content->Hiero_OSConduit());
    EXPECT_NE(content->Hiero_OSConduit(), nullptr);
}

namespace {
// Counts VisibilityChanged calls and keeps the visibility each saw, as a widget shows its window.
class ShownView : public uView {
public:
    explicit ShownView(const yRecord& e) : uView(TestPurse(), e) {}
    void VisibilityChanged() override {
        uView::VisibilityChanged();
        // The view's own flag is recorded after the base class has handled the change, one entry
        // per call.
        shown.push_back(IsVisible(false));   // the test window's root is never shown
    }
    std::vector<bool> shown;
};
}  // namespace

// Automation reads a vocabulary attribute as the type views read it, whatever the view held (a
// description's text, an earlier value of another type), stores it in that type and refuses what
// does not read as it; the old value and Get answer the view's state.
TEST(uViewTest, AutomationKeepsTheTypeViewsReadWhateverWasStored) {
    uView* content = MakeView({{"name", "content"}, {"checked", "true"}, {"tab_order", "3"}});
    ViewTestWindow w(content);
    w.GUI_LockWrite();
    // Replaces whatever types the description left with text, so the cases below start from known
    // types.
    content->SetCString('chk.', "true");   // as a description or an earlier Set left them: text
    content->SetCString('visi', "true");
    content->SetCString('tOrd', "3");
    w.GUI_UnlockWrite();

    struct Case {
        const char* name;
        const char* text;
        long result;
        const char* old;          // the value answered as the previous one
        yVariableType stored;     // the type held afterwards
        const char* get;
    };
    // The rows run in order on one view, so each starts from what the previous ones stored. For
    // tab_order, "three" is refused and the text "3" stays; "7" is stored as an integer and
    // answers "3" as the old value; "7.5" is refused and 7 stays. The first frame is refused
    // because its right edge 5 lies left of 10, the second because it has three numbers.
    const Case cases[] = {
        {"visible", "maybe", -1, nullptr, yVarText, "1"},
        {"visible", "2", -1, nullptr, yVarText, "1"},
        {"visible", "TRUE", 0, "1", yVarBool, "1"},
        {"visible", "maybe", -1, nullptr, yVarBool, "1"},
        {"visible", "0", 0, "1", yVarBool, "0"},
        {"visible", "yes", 0, "0", yVarBool, "1"},
        {"checked", "maybe", -1, nullptr, yVarText, "1"},
        {"checked", "false", 0, "1", yVarBool, "0"},
        {"tab_order", "three", -1, nullptr, yVarText, "3"},
        {"tab_order", "7", 0, "3", yVarInt32, "7"},
        {"tab_order", "7.5", -1, nullptr, yVarInt32, "7"},
        {"value", "loud", -1, nullptr, yVarNone, ""},
        {"value", "0.25", 0, "", yVarFloat, "0.25"},
        {"value", "true", 0, "0.25", yVarBool, "1"},
        {"text", "5", 0, "", yVarText, "5"},
        {"frame", "10,20,5,5", -1, nullptr, yVarNone, "0,0,0,0"},
        {"frame", "10,20,10", -1, nullptr, yVarNone, "0,0,0,0"},
        {"border", "0,0,-2,0", -1, nullptr, yVarNone, "0,0,0,0"},
        {"border", "2", 0, "0,0,0,0", yVarInt32, "2"},
        {"pin", "lt", 0, "", yVarText, "lt"},
        // Outside the vocabulary: as the text reads.
        {"colour", "1,2,3", 0, "", yVarColor, "1,2,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        // The starting text shows whether a refused Set left the output alone.
        yString old("unchanged");
        EXPECT_EQ(content->Hiero_Set(&old, c.name, c.text), c.result);
        EXPECT_STREQ(old.CString(), c.old ? c.old : "unchanged");
        w.GUI_LockWrite();
        // Checks the stored type as well as the text, since "1" could come from a boolean, a
        // number or a text. An attribute that was never stored reports yVarNone.
        EXPECT_EQ(content->VariableTypeByID(uint32_t(yStringID::ID(c.name))), c.stored);
        w.GUI_UnlockWrite();
        yString text;
        EXPECT_EQ(content->Hiero_Get(&text, c.name), 0);
        EXPECT_STREQ(text.CString(), c.get);
    }
    // A view that holds neither answers its defaults: shown, not ghosted.
    uView* plain = MakeView();
    w.GUI_LockWrite();
    content->AddChildView(plain);
    w.GUI_UnlockWrite();
    yString text;
    plain->Hiero_Get(&text, "visible");
    EXPECT_STREQ(text.CString(), "1");
    plain->Hiero_Get(&text, "ghosted");
    EXPECT_STREQ(text.CString(), "0");
}

// Visibility, sizes and pins set by automation show at once: the view is told (a widget shows or
// hides its window) and its flow lays the siblings out again; the opposite Set undoes it.
TEST(uViewTest, AutomationShowsAChangeAtOnceAndItsOppositeUndoesIt) {
    auto* flow = new uFlow(TestPurse(), Element("uFlow", {{"direction", "v"}}));
    // Weight 0 and a fixed height of 20 keep the flow from stretching the two views, so they stack
    // at 0 and 20 and the minimum is 40.
    auto* first = new ShownView(Element("uView", {{"name", "first"}, {"height", "20"}, {"weight", "0"}}));
    auto* second = new ShownView(Element("uView", {{"name", "second"}, {"height", "20"}, {"weight", "0"}}));
    flow->AddChildView(first);
    flow->AddChildView(second);
    ViewTestWindow w(flow);
    w.Install(100, 100);
    ASSERT_EQ(second->Frame().top, 20);
    ASSERT_EQ(w.Root()->MinHeight(), 40);
    // Forgets the calls made while the window was being installed.
    first->shown.clear();

    // The hidden view gives up its place: the second moves from 20 to 0 and the root's minimum
    // falls from 40 to 20. The previous value is not wanted here, so null is passed for it.
    EXPECT_EQ(first->Hiero_Set(nullptr, "visible", "0"), 0);
    EXPECT_EQ(first->shown, std::vector<bool>{false});
    EXPECT_EQ(second->Frame().top, 0);
    EXPECT_EQ(w.Root()->MinHeight(), 20);
    EXPECT_EQ(first->Hiero_Set(nullptr, "visible", "1"), 0);
    EXPECT_EQ(first->shown, (std::vector<bool>{false, true}));
    EXPECT_EQ(second->Frame().top, 20);
    EXPECT_EQ(w.Root()->MinHeight(), 40);
    EXPECT_EQ(first->Hiero_Set(nullptr, "visible", "true"), 0);   // unchanged: not told again
    EXPECT_EQ(first->shown.size(), 2u);

    // A height set by automation fixes the view's size and pushes its sibling down by the same
    // amount.
    EXPECT_EQ(first->Hiero_Set(nullptr, "height", "35"), 0);
    EXPECT_EQ(first->Height(), 35);
    EXPECT_EQ(second->Frame().top, 35);
    EXPECT_EQ(first->Hiero_Set(nullptr, "height", "20"), 0);
    EXPECT_EQ(second->Frame().top, 20);

    EXPECT_EQ(second->Hiero_Set(nullptr, "pin", "r"), 0);   // keeps its width at the right edge
    EXPECT_EQ(second->PinFlags(), uint32_t(uView::kPinRight));
    EXPECT_EQ(nws::HeldViewTableLocks(), 0);
}

TEST(uViewTest, IteratorWalksViewsAndRemoves) {
    std::unique_ptr<uView> top(MakeView());
    for (const char* n : {"a", "b", "c"}) top->AddChildView(MakeView({{"name", n}}));
    // A plain record among the children must be passed over by the iterator, which is why it
    // appears in neither order.
    top->AddChild(new yRecord("not_a_view"));
    std::string order;
    uViewIterator it(*top);
    for (it.InitAtEnd(); !it.Done(); it.Previous()) order += it()->Name();
    EXPECT_EQ(order, "cba");
    for (it.Init(); !it.Done(); it.Next()) {
        // RmCurrent takes the view out of its parent and returns it, so the caller has to delete
        // it. The iterator stays usable, and the loop goes on with Next.
        if (std::string(it()->Name()) == "b") delete it.RmCurrent();
    }
    order.clear();
    for (it.Init(); !it.Done(); it.Next()) order += it()->Name();
    EXPECT_EQ(order, "ac");
}

// Window threads add children under the write lock while the main thread reads frames under the
// read lock; every frame read is whole and the lock count is back at 0 on both threads.
TEST(uViewTest, ChildrenAddedFromAWindowThreadWhileFramesAreRead) {
    uView* content = MakeView({{"name", "content"}, {"direction", "v"}});
    ViewTestWindow w(content);
    // High enough for 200 children with a minimum of 3 each, 600 in all.
    w.Install(400, 4000);
    std::atomic<bool> done{false};
    std::thread adder([&] {
        for (int i = 0; i < 200; ++i) {
            // The lock is taken anew for each child, which gives the reader a chance to run
            // between two additions.
            w.GUI_LockWrite();
            content->AddChildView(MakeView({{"min_height", "3"}, {"pin", "lr"}}));
            w.GUI_UnlockWrite();
        }
        EXPECT_EQ(nws::HeldViewTableLocks(), 0);
        done = true;
    });
    long reads = 0;
    // The second condition makes sure of at least one pass, even if the other thread finishes
    // before the loop begins.
    while (!done || reads == 0) {
        w.GUI_LockRead();
        EXPECT_EQ(nws::HeldViewTableLocks(), 1);
        uViewIterator it(*content);
        for (it.Init(); !it.Done(); it.Next()) {
            yRect r = it()->Frame();
            // An untouched frame of 0,0,0,0 is 1 wide because edges are inclusive, and a laid-out
            // child is 400 wide. Another width would mean a frame read halfway through a change.
            EXPECT_TRUE(r.Width() == 1 || r.Width() == 400);
        }
        w.GUI_UnlockRead();
        ++reads;
    }
    // The thread uses the window and the view by reference, so it must have ended before the final
    // checks and before they are destroyed.
    adder.join();
    EXPECT_EQ(nws::HeldViewTableLocks(), 0);
    EXPECT_EQ(content->ChildCount(), 200u);
    EXPECT_EQ(content->Child(199)->Width(), 400);
}
