/*
 * Exercises writing GUI widgets into a yRecord and reading them back through yGUIAccessor. A
 * setter updates the child that has the same kind and name or adds a new one, and the getters
 * address those children by index in the order they were added. The accessor works on the caller's
 * record, so the tests also inspect its children directly and add one by hand. Success is 0 and
 * refusal is -1.
 */
#include <gtest/gtest.h>

#include "yGUIAccessor.h"
#include "yRecord.h"
#include "yString.h"

TEST(yGUIAccessorTest, SettersUpdateOneChildPerKindAndName) {
    yRecord params;
    yGUIAccessor gui(params);
    EXPECT_EQ(gui.SetSlider("opacity", "Opacity", 0.0f, 1.0f, 0.5f), 0);
    // Same kind and name as the call above, so child 0 is rewritten and the count stays 1. The 2.0
    // and 0.75 read back below come from this call.
    EXPECT_EQ(gui.SetSlider("opacity", "Opacity", 0.0f, 2.0f, 0.75f), 0);
    EXPECT_EQ(gui.WidgetCount(), 1);
    EXPECT_EQ(gui.SetPopup("opacity", "Mode", 3), 0);  // same name, other kind: a second child
    const float v[4] = {1, 2, 3, 4};
    EXPECT_EQ(gui.SetPosition("where", "Position", "corner", v), 0);
    ASSERT_EQ(gui.WidgetCount(), 3);
    EXPECT_EQ(gui.WidgetType(0), yGUIAccessor::kSlider);
    EXPECT_EQ(gui.WidgetType(1), yGUIAccessor::kPopup);
    EXPECT_EQ(gui.WidgetType(2), yGUIAccessor::kPosition);
    // An index past either end gives type 0, which is none of the kinds used here.
    EXPECT_EQ(gui.WidgetType(3), 0);
    EXPECT_EQ(gui.WidgetType(-1), 0);

    yString name, title, info;
    float min = -1, max = -1, value = -1;
    ASSERT_EQ(gui.GetSliderInfo(0, name, title, min, max, value), 0);
    EXPECT_STREQ(name.CString(), "opacity");
    EXPECT_STREQ(title.CString(), "Opacity");
    EXPECT_EQ(max, 2.0f);
    EXPECT_EQ(value, 0.75f);
    long selected = -1;
    ASSERT_EQ(gui.GetPopupInfo(1, name, title, selected), 0);
    EXPECT_EQ(selected, 3);
    float out[4] = {};
    ASSERT_EQ(gui.GetPositionInfo(2, name, title, info, out), 0);
    EXPECT_STREQ(info.CString(), "corner");
    EXPECT_EQ(out[3], 4.0f);
    // The record's own form is the shared vocabulary.
    EXPECT_EQ(params.Child(2)->AsFloat("vector[1]"), 2.0f);
    // The kind is stored as a 32-bit integer, reachable by the text name or by the four-character
    // ID.
    EXPECT_EQ(params.Child(0)->AsInt32("type"), int32_t('slid'));
    EXPECT_EQ(params.Child(0)->VariableTypeByID('type'), yVarInt32);
}

TEST(yGUIAccessorTest, GettersRefuseOtherKindsAndFillGaps) {
    yRecord params;
    yGUIAccessor gui(params);
    gui.SetSlider("s", "S", 0, 1, 0);
    yString name("keep"), title("keep");
    long value = 42;
    // Child 0 is a slider, so the popup getter refuses it and leaves the outputs as they were.
    EXPECT_EQ(gui.GetPopupInfo(0, name, title, value), -1);
    EXPECT_STREQ(name.CString(), "keep");
    EXPECT_EQ(value, 42);
    EXPECT_EQ(gui.GetPopupInfo(7, name, title, value), -1);

    // A popup written by hand without title or value.
    yRecord* bare = new yRecord;
    bare->SetInt32("type", yGUIAccessor::kPopup);
    params.AddChild(bare);
    // Missing fields are not an error: the call succeeds and overwrites "keep" and 42 with empty
    // strings and 0.
    ASSERT_EQ(gui.GetPopupInfo(1, name, title, value), 0);
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_TRUE(title.IsEmpty());
    EXPECT_EQ(value, 0);
}

TEST(yGUIAccessorTest, NoRecordAnswersMinusOne) {
    yGUIAccessor gui(nullptr);
    yString a, b, c;
    float f = 0, g = 0, h = 0, vec[4] = {};
    long l = 0;
    EXPECT_EQ(gui.SetSlider("s", "S", 0, 1, 0), -1);
    EXPECT_EQ(gui.SetPopup("p", "P", 1), -1);
    EXPECT_EQ(gui.SetPosition("q", "Q", "", vec), -1);
    EXPECT_EQ(gui.WidgetCount(), 0);
    EXPECT_EQ(gui.WidgetType(0), 0);
    EXPECT_EQ(gui.GetSliderInfo(0, a, b, f, g, h), -1);
    EXPECT_EQ(gui.GetPopupInfo(0, a, b, l), -1);
    EXPECT_EQ(gui.GetPositionInfo(0, a, b, c, vec), -1);
}
