/*
 * Drives uMenuRecord over a yRecord tree that the test owns, so each edit made through the wrapper
 * can be checked both through its getters and on the record itself. One test covers insertion by
 * position and copying from a template, the other the defaults for absent items and the menu's own
 * fields.
 */
#include "uMenuRecord.h"

#include <gtest/gtest.h>

TEST(uMenuRecordTest, ItemsAddedFromTemplatesAtTheirPosition) {
    yRecord menu;
    uMenuRecord m(menu);
    m.Item_Add("first", false, "cmd_first", nullptr, 0);
    m.Item_Add("last", true, "cmd_last", nullptr, 99);   // past the end: appended
    yRecord tmpl;
    tmpl.SetCString('name', "from_template");
    tmpl.SetBool('dim.', true);
    tmpl.AddChild(new yRecord);
    // Title and command come from the call, while the name, the dim flag and the child come from
    // the template. Inserting at 1 moves "last" from index 1 to 2.
    yRecord* added = m.Item_Add("middle", false, "cmd_middle", &tmpl, 1);
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(menu.ChildCount(), 3u);
    EXPECT_EQ(menu.Child(1), added);
    EXPECT_STREQ(m.Item_Title(0), "first");
    EXPECT_STREQ(m.Item_Title(1), "middle");
    EXPECT_STREQ(m.Item_Command(1), "cmd_middle");
    EXPECT_STREQ(m.Item_Name(1), "from_template");
    EXPECT_TRUE(added->AsBool('dim.'));
    EXPECT_EQ(added->ChildCount(), 1u);   // the template's submenu came along
    EXPECT_EQ(tmpl.ChildCount(), 1u);     // and the template kept its own
    EXPECT_TRUE(m.Item_Checked(2));
    EXPECT_FALSE(m.Item_Checked(1));
    EXPECT_STREQ(m.Item_Command(2), "cmd_last");
}

TEST(uMenuRecordTest, MissingItemsGiveDefaultsAndSettersIgnoreThem) {
    yRecord menu;
    uMenuRecord m(menu);
    EXPECT_STREQ(m.Item_Title(0), "");
    EXPECT_STREQ(m.Item_Command(-1, "none"), "none");
    EXPECT_TRUE(m.Item_Checked(5, true));
    // A setter on an absent index must not create the item, which the child count of 0 below
    // confirms.
    m.Item_SetChecked(5, true);
    m.Item_SetName(0, "x");
    EXPECT_EQ(menu.ChildCount(), 0u);
    m.SetTitle("menu_file");
    m.SetDimmed(true);
    m.SetChecked(true);
    EXPECT_STREQ(m.Title(), "menu_file");
    EXPECT_TRUE(m.IsDimmed());
    EXPECT_TRUE(m.IsChecked());
    EXPECT_STREQ(m.Name("unnamed"), "unnamed");
    EXPECT_STREQ(m.Command(), "");
    m.Item_Add("a", false, "cmd_a", nullptr, 0);
    m.Item_SetChecked(0, true);
    m.Item_SetName(0, "alpha");
    EXPECT_TRUE(m.Item_Checked(0));
    EXPECT_STREQ(m.Item_Name(0), "alpha");
}
