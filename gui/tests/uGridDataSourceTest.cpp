/*
 * Checks the cursor, selection, search and drag defaults of uGridDataSource, then the
 * record-backed source and the typed column fields built on yRecord. FakeSource supplies a grid of
 * computed texts and logs row selections, so the base class logic can be tested without real data.
 * A cursor has to be set successfully before cells are read through it, and several tests check
 * what happens when it is not. Results of 0 mean success and -1 refusal.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "uGridDataSource.h"
#include "uPatois.h"
#include "yRecord.h"

namespace {

// A rows x columns source with a multi-row selection; cell texts "r<row>c<column>"; records every
// Select_Row in order.
class FakeSource : public uGridDataSource {
public:
    FakeSource(long rows, long columns) : rows_(rows), columns_(columns) {}
    void LockRead() override {}
    void UnlockRead() override {}
    void LockWrite() override {}
    void UnlockWrite() override {}
    long RowCount() override { return rows_; }
    long ColCount() override { return columns_; }
    void Select_DeselectAll() override { selected.clear(); }
    void Select_Row(long row, bool on) override {
        // Deselecting is logged as -1 - row, so row 0 gives -1 and row 3 gives -4; a plain minus
        // sign could not mark row 0.
        calls.push_back(on ? row : -1 - row);
        if (on) selected.insert(row);
        else selected.erase(row);
    }
    bool Select_IsRow(long row) override { return selected.count(row) != 0; }
    // A refused position makes the cursor invalid but leaves the old row and column in place.
    // Cursor_Get still copies them out while returning -1, so callers must look at the result.
    long Cursor_Set(long row, long column) override {
        if (row < 0 || row >= rows_ || column < 0 || column >= columns_) {
            valid_ = false;
            return -1;
        }
        row_ = row, column_ = column, valid_ = true;
        return 0;
    }
    long Cursor_Get(long& row, long& column) override {
        row = row_, column = column_;
        return valid_ ? 0 : -1;
    }
    // The stored row and column go to the base class helper, which moves them in place; the valid
    // flag is not touched.
    long Cursor_Next(uint32_t direction) override { return Do_CursorNext(direction, row_, column_, rows_, columns_); }
    // The text lives in text_ and is overwritten by the next call, so the pointer must not be kept
    // across calls. The data id and the default are ignored.
    const char* Cursor_GetString(uint32_t, const char*) override {
        text_ = "r" + std::to_string(row_) + "c" + std::to_string(column_);
        return text_.c_str();
    }
    // Opens the inherited stepping helper to the tests, so any position and grid size can be tried
    // without a source object.
    static long Next(uint32_t direction, long& row, long& column, long rows, long columns) {
        return Do_CursorNext(direction, row, column, rows, columns);
    }

    std::set<long> selected;
    std::vector<long> calls;

private:
    long rows_, columns_;
    long row_ = 0, column_ = 0;
    bool valid_ = false;
    std::string text_;
};

// Builds one child record per name, in order, so the child index is the row number the record
// source uses.
yRecord rows_record(std::initializer_list<const char*> names) {
    yRecord rows;
    for (const char* n : names) {
        yRecord* r = new yRecord;
        r->SetCString('name', n, 0);
        rows.AddChild(r);
    }
    return rows;
}

}  // namespace

// With 'lrtd' the column moves first: (0,1) wraps to (1,0). With 'tdlr' the row moves first: (2,0)
// wraps to (0,1). At the last cell, or with an unknown direction, the result is -1 and the
// position must stay as it was.
TEST(uGridDataSourceTest, CursorNextMovesByDirectionAndStopsAtTheLastCell) {
    struct Case {
        uint32_t direction;
        long row, column;
        long result, to_row, to_column;
    } cases[] = {
        // 3 rows x 2 columns
        {'lrtd', 0, 0, 0, 0, 1},
        {'lrtd', 0, 1, 0, 1, 0},
        {'lrtd', 2, 0, 0, 2, 1},
        {'lrtd', 2, 1, -1, 2, 1},
        {'tdlr', 0, 0, 0, 1, 0},
        {'tdlr', 2, 0, 0, 0, 1},
        {'tdlr', 2, 1, -1, 2, 1},
        {'xxxx', 0, 0, -1, 0, 0},
        {0, 1, 1, -1, 1, 1},
    };
    for (const Case& c : cases) {
        long row = c.row, column = c.column;
        EXPECT_EQ(FakeSource::Next(c.direction, row, column, 3, 2), c.result) << c.row << "," << c.column;
        EXPECT_EQ(row, c.to_row);
        EXPECT_EQ(column, c.to_column);
    }
}

TEST(uGridDataSourceTest, GrowToSelectsFromTheAnchorInIncreasingOrder) {
    FakeSource s(8, 1);
    s.Select_Row(7, true);
    // Drops the setup call from the log, so what follows shows GrowTo's own calls.
    s.calls.clear();
    EXPECT_EQ(s.Select_GrowTo(2), 0);   // no anchor yet: nothing
    EXPECT_TRUE(s.calls.empty());
    EXPECT_EQ(s.selected, std::set<long>{7});

    s.Select_SetFocus(4);
    s.Select_SetAnchor(5);
    long focus = -2;
    EXPECT_EQ(s.Select_GetFocus(focus), 0);
    EXPECT_EQ(focus, 0);   // the anchor puts the focus back on row 0
    EXPECT_EQ(s.Select_GrowTo(2), 0);
    // The anchor is 5 and the target 2, yet rows are selected upwards from 2. The log holds no
    // single-row deselection, so the old row 7 was cleared through Select_DeselectAll.
    EXPECT_EQ(s.calls, (std::vector<long>{2, 3, 4, 5}));
    EXPECT_EQ(s.selected, (std::set<long>{2, 3, 4, 5}));
    s.calls.clear();
    // The anchor is still 5 after the first growth, so the new range is 5-6 and replaces 2-5
    // instead of adding to it.
    EXPECT_EQ(s.Select_GrowTo(6), 0);
    EXPECT_EQ(s.selected, (std::set<long>{5, 6}));

    long anchor = 0;
    EXPECT_EQ(s.Select_GetAnchor(anchor), 0);
    EXPECT_EQ(anchor, 5);
    // Any negative row reads back as -1 with a failure result, not as the number that was given.
    s.Select_SetAnchor(-3);
    EXPECT_EQ(s.Select_GetAnchor(anchor), -1);
    EXPECT_EQ(anchor, -1);
    s.Select_SetFocus(-4);
    EXPECT_EQ(s.Select_GetFocus(focus), -1);
    EXPECT_EQ(focus, -1);

    // Row 5 was selected and goes off, row 1 was not and comes on; row 6 is left alone.
    s.Select_InvertRow(5);
    s.Select_InvertRow(1);
    EXPECT_EQ(s.selected, (std::set<long>{1, 6}));
}

TEST(uGridDataSourceTest, FindCellByStringWalksLeftToRightAndRestoresTheCursor) {
    FakeSource s(3, 2);
    // The cursor is set just once in this test, so the checks in the loop also prove that the two
    // successful searches put it back.
    ASSERT_EQ(s.Cursor_Set(1, 1), 0);
    long row = -1, column = -1;
    EXPECT_TRUE(s.FindCellByString('name', "r2c0", row, column));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 0);
    // The pattern matches part of a text: "c1" is found within "r0c1".
    EXPECT_TRUE(s.FindCellByString('name', "c1", row, column));   // the first in 'lrtd' order
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 1);

    struct Case {
        const char* pattern;
    } misses[] = {{"r9"}, {nullptr}};
    for (const Case& c : misses) {
        // A miss, or a null pattern, must leave the caller's row and column untouched; 77 lies
        // outside the grid and would show any write.
        row = column = 77;
        EXPECT_FALSE(s.FindCellByString('name', c.pattern, row, column));
        EXPECT_EQ(row, 77);
        long r = -1, col = -1;
        EXPECT_EQ(s.Cursor_Get(r, col), 0);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(col, 1);
    }
}

TEST(uGridDataSourceTest, BaseSlotsAnswerTheirDefaultsAndDragSourceKeepsTheViewId) {
    FakeSource s(1, 1);
    u_drag_action action = u_drag_copy;
    bool invalidate = false;
    yPoint pt(3, 4);
    EXPECT_EQ(s.Drag_Enter(1, nullptr, &action, pt, 0, invalidate), -1);
    EXPECT_EQ(s.Drag_Over(1, nullptr, &action, pt, 0, invalidate), -1);
    EXPECT_EQ(s.Drag_Leave(1, nullptr, pt, 0), -1);
    EXPECT_EQ(s.Drag_Drop(1, nullptr, &action, pt, 0, 0), -1);
    yString tip;
    EXPECT_FALSE(s.TooltipForCell(0, tip));
    EXPECT_EQ(s.Select_AllowMultiple(), 1);
    EXPECT_EQ(s.Cursor_GetInt32('valu', 12), 12);
    EXPECT_TRUE(s.Cursor_GetCheckbox('chk.', true));
    yRecord menu;
    EXPECT_EQ(s.Cursor_GetContextMenu(menu), -1);
    void* token = &s;
    EXPECT_EQ(s.Cursor_GetPictureBegin('pict', nullptr, &token), nullptr);

    EXPECT_TRUE(s.DragDropEnabled());
    EXPECT_EQ(s.DragFromViewID(), 0);
    // The view id is remembered although the base slot answers -1, and Drag_End clears it again to
    // 0.
    EXPECT_EQ(s.Drag_Begin(42, pt, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(s.DragFromViewID(), 42);
    EXPECT_EQ(s.Drag_End(42, nullptr, nullptr, u_drag_move), -1);
    EXPECT_EQ(s.DragFromViewID(), 0);

    // Uses the highest and lowest of 32 bits, so a narrowed or sign-changed value would not
    // compare equal.
    s.SetOptions(0x80000001ul);
    EXPECT_EQ(s.Options(), 0x80000001ul);
}

TEST(uRecordDataSourceTest, CursorRefusesRowsOutsideTheRecord) {
    uRecordDataSource s;
    s.SetRecord(rows_record({"a", "b", "c"}));
    EXPECT_EQ(s.RowCount(), 3);
    EXPECT_EQ(s.ColCount(), 1);
    long row = 0, column = 0;
    EXPECT_EQ(s.Cursor_Get(row, column), -1);   // invalid until set
    struct Case {
        long row;
        long result;
    } cases[] = {{0, 0}, {2, 0}, {-1, -1}, {3, -1}, {-100, -1}};
    for (const Case& c : cases) {
        // Each case starts from a valid row, so a refused position has to invalidate the cursor
        // rather than keep row 1. A read then gives an empty string, not the caller's default.
        ASSERT_EQ(s.Cursor_Set(1, 0), 0);
        EXPECT_EQ(s.Cursor_Set(c.row, 0), c.result) << c.row;
        EXPECT_EQ(s.Cursor_Get(row, column), c.result);
        // An invalid cursor reads no row.
        EXPECT_STREQ(s.Cursor_GetString('name', "dflt"), c.result == 0 ? (c.row == 0 ? "a" : "c") : "");
    }
    ASSERT_EQ(s.Cursor_Set(1, 0), 0);
    EXPECT_EQ(s.Cursor_Next('lrtd'), 0);   // one column: the next row
    EXPECT_EQ(s.Cursor_Get(row, column), 0);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(s.Cursor_Next('lrtd'), -1);
    EXPECT_EQ(s.Cursor_Next('abcd'), -1);
}

TEST(uRecordDataSourceTest, SelectionHoldsOneRow) {
    uRecordDataSource s;
    s.SetRecord(rows_record({"0", "1", "2", "3", "4", "5", "6"}));
    s.Select_SetAnchor(5);
    // Growing from 5 to 2 selects 2, 3, 4 and 5 in turn. As this source holds a single row, each
    // call replaces the one before and the last, row 5, remains.
    EXPECT_EQ(s.Select_GrowTo(2), 0);
    for (long r = 0; r < 7; ++r) EXPECT_EQ(s.Select_IsRow(r), r == 5) << r;

    s.Select_Row(3, false);   // not the selected one: kept
    EXPECT_TRUE(s.Select_IsRow(5));
    s.Select_Row(5, false);
    EXPECT_FALSE(s.Select_IsRow(5));
    // With nothing selected, -1 must still not count as a selected row.
    EXPECT_FALSE(s.Select_IsRow(-1));
    s.Select_Row(1, true);
    s.Select_DeselectAll();
    EXPECT_FALSE(s.Select_IsRow(1));
}

TEST(uRecordDataSourceTest, TextsAreLocalisedCheckboxesWriteTheRowAndLocksOnlyCount) {
    uRecordDataSource s;
    yRecord rows = rows_record({"plain text", "key_not_translated"});
    rows.Child(0)->SetBool('chk.', true, 0);
    s.SetRecord(rows);

    ASSERT_EQ(s.Cursor_Set(0, 0), 0);
    const char* first = s.Cursor_GetString('name', "");
    EXPECT_STREQ(first, "plain text");
    // The default passes through the same lookup as a stored text, so the expected value is the
    // looked-up form.
    EXPECT_STREQ(s.Cursor_GetString('none', "fallback"), uPatois::Default()->Lookup("fallback"));
    EXPECT_TRUE(s.Cursor_GetCheckbox('chk.', false));
    s.Cursor_SetCheckbox('chk.', false);
    // The default is the opposite of what was written, so a value that was never stored would fail
    // here.
    EXPECT_FALSE(s.Cursor_GetCheckbox('chk.', true));

    ASSERT_EQ(s.Cursor_Set(1, 0), 0);
    EXPECT_FALSE(s.Cursor_GetCheckbox('chk.', false));
    s.Cursor_SetCheckbox('chk.', true);
    ASSERT_EQ(s.Cursor_Set(7, 0), -1);
    s.Cursor_SetCheckbox('chk.', false);   // no row: nothing written
    EXPECT_TRUE(s.Cursor_GetCheckbox('chk.', true));   // the default

    yRecord out;
    // The written boxes are read from the record handed back, which shows that they reached the
    // rows themselves.
    s.GetRecord(out);
    ASSERT_EQ(out.ChildCount(), 2ul);
    EXPECT_FALSE(out.Child(0)->AsBool('chk.', true));
    EXPECT_TRUE(out.Child(1)->AsBool('chk.', false));

    long row = -1, column = -1;
    EXPECT_TRUE(s.FindCellByString('name', "not_tr", row, column));
    EXPECT_EQ(row, 1);
    EXPECT_FALSE(s.FindCellByString('name', "zzz", row, column));
    EXPECT_EQ(s.Cursor_Get(row, column), -1);   // it was invalid and stays so

    void* token = &s;
    EXPECT_EQ(s.Cursor_GetPictureBegin('pict', nullptr, &token), nullptr);

    // A read lock and a write lock are held together on one thread; both add to the same count and
    // neither blocks.
    s.LockRead();
    s.LockWrite();
    EXPECT_EQ(s.LockCount(), 2);
    s.UnlockWrite();
    s.UnlockRead();
    EXPECT_EQ(s.LockCount(), 0);

    // A new record replaces the rows; a cursor past them reads nothing.
    ASSERT_EQ(s.Cursor_Set(1, 0), 0);
    s.SetRecord(rows_record({"only"}));
    EXPECT_EQ(s.RowCount(), 1);
    EXPECT_STREQ(s.Cursor_GetString('name', "x"), "");
}

// A stored type is used only if it is 'cbox' or 'text'. The first two cases pass the other type as
// the default, so the stored one has to win; unknown, empty or absent text gives the default back.
TEST(uGridColumnRecordTest, TypesOtherThanCheckboxAndTextGiveTheDefault) {
    struct Case {
        const char* stored;   // null: not set
        uint32_t def, expected;
    } cases[] = {
        {"cbox", 'text', 'cbox'}, {"text", 'cbox', 'text'}, {"xxxx", 'text', 'text'},
        {"", 'cbox', 'cbox'},     {nullptr, 'text', 'text'},
    };
    for (const Case& c : cases) {
        yRecord column;
        if (c.stored) column.SetCString('type', c.stored, 0);
        EXPECT_EQ(uGridColumnRecord::GetColumnType(column, c.def), c.expected) << (c.stored ? c.stored : "-");
    }
    yRecord column;
    uGridColumnRecord::SetColumnType(column, 'cbox');
    EXPECT_EQ(uGridColumnRecord::GetColumnType(column, 'text'), 'cbox');
}

TEST(uGridColumnRecordTest, FieldsRoundTripAndDefaultWhenMissing) {
    yRecord column;
    EXPECT_STREQ(uGridColumnRecord::GetColumnTitle(column, "t"), "t");
    EXPECT_EQ(uGridColumnRecord::GetColumnWidth(column, 50), 50);
    EXPECT_EQ(uGridColumnRecord::GetDataID(column, 0), 0u);
    EXPECT_STREQ(uGridColumnRecord::GetColumnDrawCell(column, "uGridDrawCell_Text"), "uGridDrawCell_Text");

    uGridColumnRecord::SetColumnTitle(column, "col_name");
    uGridColumnRecord::SetColumnWidth(column, 120);
    uGridColumnRecord::SetDataID(column, 'name');
    uGridColumnRecord::SetColumnDrawCell(column, "uGridDrawCell_Pict");
    // These defaults differ from the stored values, so a getter that missed its field would be
    // noticed.
    EXPECT_STREQ(uGridColumnRecord::GetColumnTitle(column, ""), "col_name");
    EXPECT_EQ(uGridColumnRecord::GetColumnWidth(column, 0), 120);
    EXPECT_EQ(uGridColumnRecord::GetDataID(column, 0), uint32_t('name'));
    EXPECT_STREQ(uGridColumnRecord::GetColumnDrawCell(column, ""), "uGridDrawCell_Pict");
    // The keys as descriptions write them.
    EXPECT_EQ(column.As4CCCC("data_id", 0), uint32_t('name'));
    EXPECT_EQ(column.AsInt32('wdth', 0), 120);
}
