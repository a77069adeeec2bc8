/*
 * Checks how a scroll view places its child from a frame, an offset and the scroll attributes.
 * Offsets are zero or negative: ScrollTo moves the child and passes the distance to
 * scroll_container, and the next SetFrame brings the offset back into range. Rectangles include
 * their right and bottom edges, so 0 to 199 is 200 wide.
 */
#include <gtest/gtest.h>

#include "ViewTestWindow.h"
#include "uScrollView_pi.h"

namespace {

// The native part: the visible area is the frame; scrolling the window is recorded.
class TestScrollView : public uScrollView_pi {
public:
    using uScrollView_pi::uScrollView_pi;
    yRect VisibleContentRect() override { return Frame(); }
    void scroll_container(long dx, long dy) override {
        scrolled.x += int32_t(dx);
        scrolled.y += int32_t(dy);
    }
    yPoint scrolled;
};

struct Scroll {
    std::unique_ptr<TestScrollView> view;
    uView* child;
    Scroll(std::initializer_list<std::pair<const char*, const char*>> own, long child_w, long child_h) {
        view.reset(new TestScrollView(TestPurse(), Element("uScrollView", own)));
        child = new uView(TestPurse(), Element("uView", {{"pin", ""}}));
        child->SetFrame(yRect(0, 0, child_w - 1, child_h - 1));
        view->AddChildView(child);
        view->AttachToWindow();
    }
};

}  // namespace

TEST(uScrollViewTest, ChildSmallerThanTheAreaKeepsOffsetZero) {
    Scroll s({{"scroll", "v"}}, 100, 100);
    s.view->ScrollTo(0, -50);
    // A child of 100 in an area of 200 leaves nothing to scroll, so layout resets the offset of
    // -50 to 0.
    s.view->SetFrame(yRect(0, 0, 199, 199));
    EXPECT_EQ(s.view->OffsetY(), 0);
    EXPECT_EQ(s.child->Frame(), yRect(0, 0, 99, 99));
    EXPECT_TRUE(s.view->HasVScroll());
    EXPECT_FALSE(s.view->HasHScroll());
}

TEST(uScrollViewTest, OffsetsPinnedSoThatBottomsMeet) {
    Scroll s({{"scroll", "hv"}}, 100, 400);
    s.view->SetFrame(yRect(0, 0, 199, 199));
    s.view->ScrollTo(0, -300);
    EXPECT_EQ(s.view->scrolled, yPoint(0, -300));
    // ScrollTo does not limit the offset itself: the child's bottom lands at -300 + 399 = 99,
    // short of the area's 199.
    EXPECT_EQ(s.child->Frame(), yRect(0, -300, 99, 99));
    s.view->SetFrame(yRect(0, 0, 199, 199));
    // Layout limits the offset to area minus child, 200 - 400 = -200, which puts both bottoms at
    // 199.
    EXPECT_EQ(s.view->OffsetY(), -200);
    EXPECT_EQ(s.child->Frame(), yRect(0, -200, 99, 199));
    // Within range the offset stays.
    s.view->ScrollTo(0, -100);
    s.view->SetFrame(yRect(0, 0, 199, 199));
    EXPECT_EQ(s.view->OffsetY(), -100);
    EXPECT_EQ(s.child->Frame().top, -100);
}

TEST(uScrollViewTest, ExpandAndNoMinimumFromContent) {
    Scroll s({{"expand_child", "hv"}}, 100, 50);
    // Left and top carry the minimum, right and bottom the maximum; the child's 100 by 50 does not
    // raise the minimum.
    EXPECT_EQ(s.view->MinMax(), yRect(0, 0, kViewMaxSize, kViewMaxSize));
    s.view->SetFrame(yRect(0, 0, 199, 149));
    EXPECT_EQ(s.child->Frame(), yRect(0, 0, 199, 149));
    Scroll wide({{"expand_child", "h"}}, 300, 50);
    wide.view->SetFrame(yRect(0, 0, 199, 149));
    // Expanding never shrinks the child: 300 is kept in an area of 200. The height stays 50
    // because only h expands here.
    EXPECT_EQ(wide.child->Frame().Width(), 300);
    EXPECT_EQ(wide.child->Frame().Height(), 50);

    Scroll none({}, 10, 10);
    // Removing the child leaves it to the test to delete.
    none.view->RemoveChildPtr(none.child);
    delete none.child;
    none.view->SetFrame(yRect(0, 0, 99, 99));   // no child: nothing
}
