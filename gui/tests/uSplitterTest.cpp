/*
 * Lays out a splitter holding a pane, a bar and a second pane, and checks where the bar ends up.
 * The bar's value is a fraction of the length; layout turns it into a position and then adjusts
 * that for the pane's minimum, closing, a toggle's open size and the room the bar itself needs.
 * Split adds the three views in that order and attaches them, and Lay has to run before the frames
 * are read.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ViewTestWindow.h"
#include "uFlow.h"

namespace {

// pane, bar, pane in a splitter of the given length (horizontal unless vertical).
struct Split {
    std::unique_ptr<uSplitter> splitter;
    uView* left;
    uView* bar;
    uView* right;

    Split(std::initializer_list<std::pair<const char*, const char*>> own,
          std::initializer_list<std::pair<const char*, const char*>> pane,
          std::initializer_list<std::pair<const char*, const char*>> bar_attributes) {
        splitter.reset(new uSplitter(TestPurse(), Element("uSplitter", own)));
        left = new uView(TestPurse(), Element("uView", pane));
        yRecord b = Element("uView", bar_attributes);
        // Set both ways, so the bar is four pixels thick in a horizontal and in a vertical
        // splitter alike.
        b.SetInt32('minW', 4, 2);
        b.SetInt32('minH', 4, 2);
        bar = new uView(TestPurse(), b);
        right = new uView(TestPurse(), Element("uView"));
        splitter->AddChildView(left);
        splitter->AddChildView(bar);
        splitter->AddChildView(right);
        splitter->AttachToWindow();
    }
    void Lay(long length) {
        bool vertical = splitter->FlowDirection() == uView::kVertical;
        // The edges are inclusive, hence length - 1; the size across the flow is 100 either way.
        splitter->SetFrame(vertical ? yRect(0, 0, 99, length - 1) : yRect(0, 0, length - 1, 99));
    }
};

}  // namespace

TEST(uSplitterTest, BarValueIsAFractionOfTheLength) {
    Split s({}, {}, {{"value", "0.25"}});
    s.Lay(400);
    // 0.25 * 400 = 100 is the bar's first pixel, so the left pane ends at 99 and the right one
    // starts after the bar's four pixels, at 104.
    EXPECT_EQ(s.bar->Frame(), yRect(100, 0, 103, 99));
    EXPECT_EQ(s.left->Frame(), yRect(0, 0, 99, 99));
    EXPECT_EQ(s.right->Frame(), yRect(104, 0, 399, 99));
    EXPECT_TRUE(s.left->IsVisible());

    Split v({{"direction", "v"}, {"border", "0,10,0,10"}}, {}, {{"value", "0.5"}});
    // The border takes 10 at each end, so the fraction applies to the remaining 200: 10 + 0.5 *
    // 200 = 110.
    v.Lay(220);
    EXPECT_EQ(v.bar->Frame(), yRect(0, 110, 99, 113));
    EXPECT_EQ(v.left->Frame(), yRect(0, 10, 99, 109));
    EXPECT_EQ(v.right->Frame(), yRect(0, 114, 99, 209));
}

TEST(uSplitterTest, PaneMinimumClosableAndToggleBars) {
    struct Case {
        const char* name;
        // These lists refer to arrays that live as long as cases does; a Case copied out to
        // outlive it would be left with dangling lists.
        std::initializer_list<std::pair<const char*, const char*>> pane;
        std::initializer_list<std::pair<const char*, const char*>> bar;
        long bar_x;
        bool pane_visible;
    };
    // A value of 0.25 gives 100. A minimum of 150 pushes that to 150, or closes the pane if the
    // bar can close. A toggle compares with half its open size, 60: 100 opens at 120, while 0.1 *
    // 400 = 40 closes. The last row is limited to 400 - 4 = 396, so that the bar still fits.
    const Case cases[] = {
        {"minimum pushes the bar", {{"min_width", "150"}}, {{"value", "0.25"}}, 150, true},
        {"closable bar closes the pane", {{"min_width", "150"}}, {{"value", "0.25"}, {"can_close", "true"}}, 0, false},
        {"toggle opens at its open size", {}, {{"value", "0.25"}, {"toggle", "true"}, {"open_size", "120"}}, 120, true},
        {"toggle below half its open size closes", {}, {{"value", "0.1"}, {"toggle", "true"}, {"open_size", "120"}}, 0,
         false},
        {"beyond the slack", {}, {{"value", "0.999"}}, 396, true},
    };
    for (const Case& c : cases) {
        Split s({}, c.pane, c.bar);
        s.Lay(400);
        EXPECT_EQ(s.bar->Frame().left, c.bar_x) << c.name;
        EXPECT_EQ(s.left->IsVisible(), c.pane_visible) << c.name;
        EXPECT_EQ(s.right->Frame().left, c.bar_x + 4) << c.name;
    }
}

TEST(uSplitterTest, BarValueWrittenBack) {
    Split s({{"splitter_sets_bar_value", "true"}}, {{"min_width", "150"}}, {{"value", "0.25"}});
    s.Lay(400);
    // The bar was pushed from 100 to 150, so its value becomes 0.375; without the attribute, as
    // below, it keeps the 0.25 it was given.
    EXPECT_FLOAT_EQ(s.bar->AsFloat('valu'), 150.0f / 400.0f);
    Split plain({}, {{"min_width", "150"}}, {{"value", "0.25"}});
    plain.Lay(400);
    EXPECT_FLOAT_EQ(plain.bar->AsFloat('valu'), 0.25f);
}

TEST(uSplitterTest, ValuesOutsideZeroToOneAreClamped) {
    // NaN compares false with any bound, so a plain range check would not catch it; it has to land
    // at 0 like the negative values. 1.5 and infinity act as 1, less the bar's own four pixels.
    struct Case {
        float value;
        long bar_x;
    } cases[] = {{std::nanf(""), 0}, {-0.5f, 0}, {1.5f, 396}, {INFINITY, 396}, {-INFINITY, 0}};
    for (const Case& c : cases) {
        Split s({}, {}, {});
        s.bar->SetFloat('valu', c.value, 2);
        s.Lay(400);
        EXPECT_EQ(s.bar->Frame().left, c.bar_x) << c.value;
        EXPECT_GE(s.right->Frame().left, s.bar->Frame().right) << c.value;
    }
    Split text({}, {}, {{"value", "not a number"}});
    text.Lay(400);
    EXPECT_EQ(text.bar->Frame().left, 0);
}
