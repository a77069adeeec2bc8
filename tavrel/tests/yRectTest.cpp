/*
 * Checks the rectangle and point types by building values and comparing them with literal expected
 * ones. Edges are inclusive, so a width is right minus left plus one, and the other expectations
 * follow from that. Calls that change a rectangle in place run in sequence, so a later expectation
 * depends on the earlier steps.
 */
#include <gtest/gtest.h>

#include "yRecord.h"
#include "yRect.h"

TEST(yRectTest, SizeConstructorAndInclusiveEdges) {
    yRect r(640, 480);
    EXPECT_EQ(r, yRect(0, 0, 639, 479));
    EXPECT_EQ(r.Width(), 640);
    EXPECT_EQ(r.Height(), 480);
    r.SetSize(10, 20);
    EXPECT_EQ(r, yRect(0, 0, 9, 19));
    r.MoveTo(5, 5);
    EXPECT_EQ(r, yRect(5, 5, 14, 24));
    r.MoveBy(-5, 1);
    EXPECT_EQ(r, yRect(0, 6, 9, 25));
    // Both sides move inwards: left 0+2, top 6+3, right 9-2, bottom 25-3.
    r.InsetRect(2, 3);
    EXPECT_EQ(r, yRect(2, 9, 7, 22));
    EXPECT_TRUE(r.Valid());
    // Right is one less than left, which is a width of zero.
    EXPECT_FALSE(yRect(5, 0, 4, 0).Valid());
}

TEST(yRectTest, IntersectsSharesEdgesAndContainsIncludesThem) {
    struct Case { yRect a, b; bool meet; } cases[] = {
        {yRect(0, 0, 9, 9), yRect(9, 9, 20, 20), true},
        {yRect(0, 0, 9, 9), yRect(10, 0, 20, 9), false},
        {yRect(0, 0, 9, 9), yRect(2, 2, 3, 3), true},
        {yRect(0, 0, 9, 9), yRect(0, 10, 9, 19), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.Intersects(c.b), c.meet);
        EXPECT_EQ(c.b.Intersects(c.a), c.meet);
    }
    EXPECT_TRUE(yRect(0, 0, 9, 9).Contains(yPoint(9, 0)));
    EXPECT_FALSE(yRect(0, 0, 9, 9).Contains(yPoint(10, 0)));
}

TEST(yRectTest, UnionIntersectionAndCentring) {
    yRect u(0, 0, 9, 9);
    u.Union(yRect(5, -5, 20, 3));
    EXPECT_EQ(u, yRect(0, -5, 20, 9));
    yRect i(0, 0, 9, 9);
    i.Intersection(yRect(5, -5, 20, 3));
    EXPECT_EQ(i, yRect(5, 0, 9, 3));
    i = yRect(0, 0, 9, 9);
    i.Intersection(yRect(20, 20, 30, 30));
    EXPECT_FALSE(i.Valid());

    yRect c(0, 0, 2, 0);  // 3 wide
    c.CenterInParent(yRect(0, 0, 9, 9));
    // The spare width is 10-3=7, and the odd half rounds up from 3.5 to 4.
    EXPECT_EQ(c.left, 4);
    EXPECT_EQ(c.right, 6);
    yRect n(0, 0, 2, 2);
    n.CenterInParent(yRect(-10, -10, -1, -1));
    // Rounding goes the same way below zero: -10+3.5=-6.5 becomes -6, not -7.
    EXPECT_EQ(n, yRect(-6, -6, -4, -4));
}

TEST(yRectTest, FromRecordWithWidthAndHeight) {
    yRecord r;
    r.SetInt32("left", 10);
    r.SetInt32("width", 5);
    yRect a(&r, 1, 2, 3, 4);
    EXPECT_EQ(a, yRect(10, 2, 14, 4));
    r.SetInt32("top", 7);
    r.SetInt32("bottom", 9);
    r.SetInt32("height", 2);
    // Height wins over a stored bottom of 9: 7+2-1=8.
    EXPECT_EQ(yRect(&r, 0, 0, 0, 0), yRect(10, 7, 14, 8));
    EXPECT_EQ(yRect(nullptr, 1, 2, 3, 4), yRect(1, 2, 3, 4));
}

TEST(yRectTest, Points) {
    yPoint p;
    EXPECT_EQ(p, yPoint(0, 0));
    p.Set(3, -4);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, -4);
    yFloatPoint f(1.5f, 2.5f);
    f.Set(-1.0f, 0.25f);
    EXPECT_EQ(f, yFloatPoint(-1.0f, 0.25f));
}
