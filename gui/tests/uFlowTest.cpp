/*
 * Checks how uFlow divides its length among child views and where it places them, by comparing
 * exact frames and lengths. FlowCase builds a flow and its children from attribute lists and
 * attaches it, and each layout test then calls Lay before it reads any frame. Rectangles include
 * their right and bottom edges, so sizes and neighbouring positions differ from the edges by one.
 * Most cases are small enough to work out by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewTestWindow.h"
#include "uFlow.h"

namespace {

using Attributes = std::vector<std::pair<const char*, const char*>>;

// A flow of children laid out in (0, 0, width - 1, height - 1).
struct FlowCase {
    std::unique_ptr<uFlow> flow;
    // FlowCase never deletes these; they are plain pointers to the views handed to the flow, in
    // the order they were added.
    std::vector<uView*> children;

    FlowCase(Attributes flow_attributes, std::vector<std::vector<std::pair<const char*, const char*>>> kids) {
        yRecord own = Element("uFlow");
        for (auto& [n, v] : flow_attributes) own.SetAuto(n, v, 2);
        flow.reset(new uFlow(TestPurse(), own));
        for (auto& k : kids) {
            yRecord e("uView");
            for (auto& [n, v] : k) e.SetAuto(n, v, 2);
            uView* c = new uView(TestPurse(), e);
            flow->AddChildView(c);
            children.push_back(c);
        }
        flow->AttachToWindow();
    }
    // Edges are inclusive, so a width of 100 gives a right edge of 99.
    void Lay(long width, long height) { flow->SetFrame(yRect(0, 0, width - 1, height - 1)); }
    std::vector<long> Lengths(bool vertical) const {
        std::vector<long> out;
        for (uView* c : children) out.push_back(vertical ? c->Height() : c->Width());
        return out;
    }
};

}  // namespace

TEST(uFlowTest, SharesTheLengthByWeightWithinLimits) {
    struct Case {
        const char* name;
        Attributes flow;
        std::vector<std::vector<std::pair<const char*, const char*>>> kids;
        long length;
        std::vector<long> expected;
    };
    // An equal share of 100 is 33.3, above the first child's maximum of 20, so it stops there and
    // the other two split the remaining 80. In the last case the hidden child takes neither a
    // share nor a gap: 110 - 10 leaves 100 for two children, while the hidden one still reports a
    // width of 1.
    const std::vector<Case> cases = {
        {"first fixed at its maximum",
         {{"direction", "v"}},
         {{{"min_height", "10"}, {"max_height", "20"}}, {{"min_height", "10"}}, {{"min_height", "10"}}},
         100,
         {20, 40, 40}},
        {"fractions carried", {}, {{}, {}, {}}, 100, {33, 34, 33}},
        {"weight 0 keeps its minimum", {}, {{{"weight", "0"}, {"min_width", "15"}}, {}, {}}, 100, {15, 43, 42}},
        {"weights 1 and 3", {{"gap", "4"}}, {{}, {{"weight", "3"}}}, 104, {25, 75}},
        {"minimum above the share", {}, {{{"min_width", "60"}}, {}, {}}, 100, {60, 20, 20}},
        {"invisible child takes no part", {{"gap", "10"}}, {{}, {{"visible", "false"}}, {}}, 110, {50, 1, 50}},
    };
    for (const Case& c : cases) {
        FlowCase f(c.flow, c.kids);
        // The axis is read back from the flow, so the case that sets "v" is measured by height and
        // the others by width.
        const bool vertical = f.flow->FlowDirection() == uView::kVertical;
        f.Lay(vertical ? 50 : c.length, vertical ? c.length : 50);
        EXPECT_EQ(f.Lengths(vertical), c.expected) << c.name;
    }
}

TEST(uFlowTest, ChildrenFollowEachOtherWithGaps) {
    FlowCase f({{"direction", "vertical"}, {"gap", "5"}, {"border", "2,3,4,6"}},
               {{{"height", "20"}, {"pin", "lr"}}, {{"pin", "l"}, {"frame", "0,0,29,0"}}});
    // The flow covers 0-99 by 0-108. The border leaves x 2-95 and y 3-102; the first child ends at
    // 22, so the second starts at 22 + 1 + 5 = 28 and takes the rest. Pinned left only, it keeps
    // its own width of 30.
    f.Lay(100, 109);
    EXPECT_EQ(f.children[0]->Frame(), yRect(2, 3, 95, 22));
    EXPECT_EQ(f.children[1]->Frame(), yRect(2, 28, 31, 102));
    // Sizes: sum of minimums, gaps and border.
    EXPECT_EQ(f.flow->MinHeight(), 20 + 5 + 0 + 3 + 6);
    EXPECT_EQ(f.flow->MaxHeight(), kViewMaxSize);
}

TEST(uFlowTest, AMinimumAboveTheMaximumHoldsAndTheNextChildFollowsIt) {
    FlowCase f({{"gap", "2"}}, {{{"min_width", "40"}, {"max_width", "30"}}, {{"min_width", "10"}, {"max_width", "10"}}});
    // The minimum of 40 wins over the maximum of 30, so the first child covers 0-39 and the second
    // starts at 42.
    f.Lay(200, 20);
    EXPECT_EQ(f.children[0]->Frame().left, 0);
    EXPECT_EQ(f.children[0]->Width(), 40);
    EXPECT_EQ(f.children[1]->Frame().left, f.children[0]->Frame().right + 1 + 2) << "apart by the gap";
}

TEST(uFlowTest, ProportionalChildren) {
    // Vertical flow 200 wide: a 2:1 child is limited to 100 high; a 1:2 child keeps its length and is
    // made 150 wide, centred across.
    FlowCase tall({{"direction", "v"}}, {{{"proportional", "2.0"}, {"pin", "lr"}}});
    // The height is 200 / 2.0 = 100, although 300 is available.
    tall.Lay(200, 300);
    EXPECT_EQ(tall.children[0]->Frame(), yRect(0, 0, 199, 99));
    FlowCase wide({{"direction", "v"}}, {{{"proportional", "0.5"}, {"pin", "lr"}}});
    // The width is 300 * 0.5 = 150, and (200 - 150) / 2 = 25 is left on either side.
    wide.Lay(200, 300);
    EXPECT_EQ(wide.children[0]->Frame(), yRect(25, 0, 174, 299));
}

TEST(uFlowTest, CenterAndAlign) {
    FlowCase centred({{"direction", "v"}, {"center", "true"}}, {{{"min_height", "20"}, {"weight", "0"}}, {{"min_height", "20"}, {"weight", "0"}}});
    centred.Lay(50, 100);
    // Shifted by (99 - 40) / 2.
    EXPECT_EQ(centred.children[0]->Frame().top, 29);
    EXPECT_EQ(centred.children[1]->Frame().top, 49);

    FlowCase aligned({{"align", "true"}},
                     {{{"pin", "t"}, {"frame", "0,0,0,29"}, {"weight", "0"}, {"min_width", "10"}},
                      {{"pin", "ltrb"}, {"weight", "0"}, {"min_width", "10"}}});
    // The second child is pinned on all four sides but ends at 29 with the first, not at the
    // flow's bottom edge of 79.
    aligned.Lay(100, 80);
    EXPECT_EQ(aligned.children[0]->Frame(), yRect(0, 0, 9, 29));
    EXPECT_EQ(aligned.children[1]->Frame(), yRect(10, 0, 19, 29));
}

TEST(uFlowTest, AreaBelowTheMinimumsNeverWraps) {
    struct Case {
        const char* name;
        long length;
        std::vector<std::vector<std::pair<const char*, const char*>>> kids;
        std::vector<long> expected;
    };
    // Two gaps of 10 already exceed a length of 5, so the shares must stop at 0. Minimums hold
    // even when the children then run past the area.
    const std::vector<Case> cases = {
        {"gaps larger than the area", 5, {{}, {}, {}}, {0, 0, 0}},
        {"minimums larger than the area", 50, {{{"min_width", "40"}}, {{"min_width", "40"}}}, {40, 40}},
        {"fixed minimum larger than the area", 30, {{{"weight", "0"}, {"min_width", "40"}}, {}}, {40, 0}},
    };
    for (const Case& c : cases) {
        FlowCase f({{"gap", "10"}}, c.kids);
        f.Lay(c.length, 20);
        EXPECT_EQ(f.Lengths(false), c.expected) << c.name;
        // A negative remainder taken as unsigned would give a huge right edge; this bound catches
        // it.
        for (uView* v : f.children) EXPECT_LT(v->Frame().right, 1000) << c.name;
    }
}

TEST(uFlowTest, FactoryAndDirection) {
    std::unique_ptr<uView> v(uFlow::Factory(TestPurse(), "uFlow", Element("uFlow", {{"direction", "Vertical"}})));
    EXPECT_EQ(static_cast<uFlow*>(v.get())->FlowDirection(), uView::kVertical);
    // Text that names no direction falls back to horizontal.
    std::unique_ptr<uView> h(uFlow::Factory(TestPurse(), "uFlow", Element("uFlow", {{"direction", "sideways"}})));
    EXPECT_EQ(static_cast<uFlow*>(h.get())->FlowDirection(), uView::kHorizontal);
    // The base view's rule for the same text differs: anything but 'h' is vertical.
    EXPECT_EQ(h->DirectionAsEnum(uView::kHorizontal), uView::kVertical);
}
