// The preferences window's page list: cells, cursor, one selected row, lock counting.
#include <gtest/gtest.h>

#include <string>

#include "kaPrefsGlass.h"
#include "uPatois.h"

namespace {

// Rows follow the order of these calls: general is 0, performance 1, update 2, advanced 3. The
// tests' row numbers, and 4 as the first row past the end, depend on it.
void FourPages(kaPrefsPageListSource& s) {
    s.AddEntry("prefs_general", "cmd_prefs_general");
    s.AddEntry("prefs_performance", "cmd_prefs_performance");
    s.AddEntry("prefs_update", "cmd_prefs_update");
    s.AddEntry("prefs_advanced", "cmd_prefs_advanced");
}

// Column 0 as the localisation table has it (the key itself without an entry).
std::string Localised(const char* key) {
    uPatois* p = uPatois::Default();
    const char* t = p ? p->Lookup(key) : nullptr;
    return t ? t : key;
}

}  // namespace

TEST(kaPrefsPageListSourceTest, CellsByCursor) {
    kaPrefsPageListSource s;
    s.AddEntry("prefs_general", "cmd_prefs_general");
    s.AddEntry("prefs_update", "cmd_prefs_update");
    EXPECT_EQ(2, s.RowCount());
    EXPECT_EQ(3, s.ColCount());
    // Here set is the result expected from Cursor_Set. A refused position must not leave the last
    // good cell readable: after {0, 2} gave "I:0,2", {2, 0} returns -1 and the text becomes
    // "<invalid>".
    struct Case {
        long row, column;
        long set;
        std::string text;
    } cases[] = {
        {0, 0, 0, Localised("prefs_general")},
        {1, 0, 0, Localised("prefs_update")},    {1, 1, 0, "I:1,1"},        {0, 2, 0, "I:0,2"},
        {2, 0, -1, "<invalid>"},      {-1, 0, -1, "<invalid>"},  {0, 3, -1, "<invalid>"},
        {0, -1, -1, "<invalid>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
        EXPECT_EQ(c.set, s.Cursor_Set(c.row, c.column));
        EXPECT_EQ(c.text, s.Cursor_GetString('titl', "def"));
        // Numbers and check boxes answer the caller's default on valid and refused cells alike.
        EXPECT_EQ(7, s.Cursor_GetInt32('titl', 7));
        EXPECT_TRUE(s.Cursor_GetCheckbox('titl', true));
    }
    // The cursor walks row by row and stops at the last cell.
    ASSERT_EQ(0, s.Cursor_Set(0, 2));
    // From (0, 2), the last of three columns, the step wraps to (1, 0).
    EXPECT_EQ(0, s.Cursor_Next(uGridDataSource::kLeftRightTopDown));
    long row = -1, column = -1;
    EXPECT_EQ(0, s.Cursor_Get(row, column));
    EXPECT_EQ(1, row);
    EXPECT_EQ(0, column);
    ASSERT_EQ(0, s.Cursor_Set(1, 2));
    EXPECT_EQ(-1, s.Cursor_Next(uGridDataSource::kLeftRightTopDown));
    // The failed step leaves the cursor on (1, 2), so that cell still reads.
    EXPECT_EQ("I:1,2", std::string(s.Cursor_GetString(0, "")));
}

TEST(kaPrefsPageListSourceTest, OneSelectedRowAndCommands) {
    kaPrefsPageListSource s;
    FourPages(s);
    EXPECT_EQ(-1, s.SelectedRow());
    // The steps share one source, so each expected selection builds on the one before: "beyond the
    // rows" expects 0 because the previous step selected row 0.
    struct Step {
        const char* what;
        long row;
        bool select;
        long selected;
    } steps[] = {
        {"select 2", 2, true, 2},          {"select 0 replaces", 0, true, 0}, {"beyond the rows", 4, true, 0},
        {"below 0", -1, true, 0},          {"deselect another", 3, false, 0}, {"deselect it", 0, false, -1},
        {"select the last", 3, true, 3},
    };
    for (const Step& st : steps) {
        s.Select_Row(st.row, st.select);
        EXPECT_EQ(st.selected, s.SelectedRow()) << st.what;
        // Probes one row past either end. Without r >= 0, row -1 would match the -1 that means no
        // selection.
        for (long r = -1; r <= 4; ++r) EXPECT_EQ(r >= 0 && r == st.selected, s.Select_IsRow(r)) << st.what << " row " << r;
    }
    s.Select_DeselectAll();
    EXPECT_EQ(-1, s.SelectedRow());
    EXPECT_EQ(2, s.RowOfCommand("cmd_prefs_update"));
    // The whole command must match; one extra character finds nothing.
    EXPECT_EQ(-1, s.RowOfCommand("cmd_prefs_update_"));
    EXPECT_EQ(-1, s.RowOfCommand(nullptr));
    ASSERT_NE(nullptr, s.Entry(3));
    EXPECT_STREQ("cmd_prefs_advanced", s.Entry(3)->Command());
    EXPECT_STREQ("prefs_advanced", s.Entry(3)->Title());
    EXPECT_EQ(nullptr, s.Entry(4));
    EXPECT_EQ(nullptr, s.Entry(-1));
}

TEST(kaPrefsPageListSourceTest, LocksCountAndDragsAreRefused) {
    kaPrefsPageListSource s;
    FourPages(s);
    s.LockRead();
    s.LockWrite();
    // Read and write locks add to a single count, one each here.
    EXPECT_EQ(2, s.LockCount());
    s.UnlockWrite();
    s.UnlockRead();
    EXPECT_EQ(0, s.LockCount());
    EXPECT_FALSE(s.DragDropEnabled());
    yRecord drag;
    u_drag_action action{};
    bool invalidate = false;
    EXPECT_NE(0, s.Drag_Enter(1, &drag, &action, yPoint(), 0, invalidate));
    EXPECT_NE(0, s.Drag_Drop(1, &drag, &action, yPoint(), 0, 0));
    yRecord menu;
    s.Cursor_GetContextMenu(menu);
    // The list adds no items to the context menu.
    EXPECT_EQ(0u, menu.ChildCount());
}
