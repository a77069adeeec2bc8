// List grids in a described window: clicks on rows and check boxes, keys, the wheel and the scroll
// bar, the interface's operations, pixels and ghosting.
#include <cstdlib>

#include "GridTestSupport.h"
#include "WidgetTestSupport.h"
#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uwGridList_XI.h"
#include "uwGrids.h"
#include "uwTheme.h"

namespace {

using gridtest::Rows;

// A check-box column with a data id, one without, and a text column.
const char* kList =
    "<uFlow name=\"g\" direction=\"v\">"
    "<uGridList name=\"list\" min_width=\"300\" min_height=\"200\">"
    "<columns>"
    "<column title=\"On\" width=\"30\" type=\"cbox\" data_id=\"chk.\" />"
    "<column title=\"Blind\" width=\"30\" type=\"cbox\" />"
    "<column title=\"Name\" width=\"200\" type=\"text\" data_id=\"name\" />"
    "</columns>"
    "</uGridList>"
    "</uFlow>";


}  // namespace

class uwGridListTest : public uwtest::Fixture {
protected:
    void SetUp() override {
        uwtest::Fixture::SetUp();
        uGridDrawCell::RegisterBuiltIns(*Purse().GridDrawCellManager());
    }
    uwtest::WidgetWindow& OpenList(uRecordDataSource& source, long rows) {
        source.SetRecord(Rows(rows));
        auto& w = Open(kList, "g", 300, 200);
        w.sash->LockWrite();
        void* out = nullptr;
        EXPECT_EQ(w.sash->RootView()->ChildByName("list", true)->QueryInterface(uwGridList_XI::XID(), &out), 0);
        auto* xi = static_cast<uwGridList_XI*>(out);
        EXPECT_EQ(xi->Attach(&Purse(), &source), 0);
        EXPECT_EQ(xi->Reserved(), -1);
        xi->Release();
        w.sash->UnlockWrite();
        w.Settle();
        w.Changes();
        return w;
    }
    static uwGridList* List(uwtest::WidgetWindow& w) { return w.View<uwGridList>("list"); }
    // The middle of a cell in the list's window.
    static nws::Point At(uwtest::WidgetWindow& w, long row, long column) {
        uwGridList* l = List(w);
        const int32_t xs[] = {15, 45, 150};
        const long h = l->ShownRowHeight();
        return nws::Point{xs[column], int32_t(uwGridList::kHeader + (row - l->FirstRow()) * h + h / 2)};
    }
    static void Click(uwtest::WidgetWindow& w, nws::Point p, int count = 1) {
        nws::test::AdvanceClock(1000);
        nws::test::Click(List(w)->GetHWND(), p, 1, 0, count);
        w.Settle();
    }
    static void Key(uwtest::WidgetWindow& w, uint32_t vk) {
        nws::test::KeyDown(vk, 0);
        nws::test::KeyUp(vk, 0);
        w.Settle();
    }
    static std::vector<long> Selected(uRecordDataSource& s) {
        std::vector<long> out;
        for (long r = 0; r < s.RowCount(); ++r)
            if (s.Select_IsRow(r)) out.push_back(r);
        return out;
    }
    static bool Checked(uRecordDataSource& s, long row) {
        yRecord out;
        s.GetRecord(out);
        return out.Child(uint32_t(row))->AsBool('chk.', false);
    }
};

TEST_F(uwGridListTest, ClicksOnRowsSelectAndCheckBoxesLeaveTheSelectionAlone) {
    uRecordDataSource source;
    auto& w = OpenList(source, 5);
    ASSERT_NE(List(w), nullptr);
    struct Case {
        long row, column;   // row -1: the header; 9: below the rows
        int count;
        std::vector<std::string> changes;
        std::vector<long> selected;
        bool row1_checked;
    } cases[] = {
        {2, 2, 1, {"selC=2"}, {2}, false},
        {1, 0, 1, {"chk.=1"}, {2}, true},                     // the check box: selection unchanged
        {1, 1, 1, {}, {2}, true},                             // a check box without a data id: nothing
        {3, 2, 2, {"selC=3", "selC=3 dclk=3"}, {3}, true},    // a double click
        {1, 0, 1, {"chk.=0"}, {3}, false},
        {-1, 2, 1, {}, {3}, false},
        {9, 2, 1, {}, {3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
        nws::Point p = c.row == -1 ? nws::Point{150, 5} : At(w, c.row, c.column);
        Click(w, p, c.count);
        EXPECT_EQ(w.Changes("list"), c.changes);
        EXPECT_EQ(Selected(source), c.selected);
        EXPECT_EQ(Checked(source, 1), c.row1_checked);
    }
    EXPECT_EQ(source.LockCount(), 0);
}

TEST_F(uwGridListTest, KeysMoveTheSelectionAndSpaceTogglesTheFirstCheckBox) {
    uRecordDataSource source;
    auto& w = OpenList(source, 30);
    Click(w, At(w, 0, 2));
    w.Changes();
    const long shown = (List(w)->Height() - uwGridList::kHeader) / List(w)->ShownRowHeight();
    ASSERT_LT(shown, 30);
    EXPECT_TRUE(List(w)->BarShown());
    struct Case {
        uint32_t vk;
        std::vector<std::string> changes;
    } cases[] = {
        {nws::kVkUp, {}},   // at the first row
        {nws::kVkDown, {"selC=1"}},
        {nws::kVkSpace, {"chk.=1"}},
        {nws::kVkDown, {"selC=2"}},
        {nws::kVkUp, {"selC=1"}},
        {nws::kVkSpace, {"chk.=0"}},
    };
    for (const Case& c : cases) {
        Key(w, c.vk);
        EXPECT_EQ(w.Changes("list"), c.changes) << c.vk;
    }
    EXPECT_EQ(Selected(source), std::vector<long>{1});
    // Down past the shown rows: the list scrolls to keep the selected row shown.
    for (long i = 0; i < shown + 2; ++i) Key(w, nws::kVkDown);
    const long selected = List(w)->AsInt32('selC');
    EXPECT_EQ(selected, shown + 3);
    EXPECT_GE(selected, List(w)->FirstRow());
    EXPECT_LT(selected, List(w)->FirstRow() + shown);
    EXPECT_GT(List(w)->FirstRow(), 0);
}

TEST_F(uwGridListTest, WheelAndScrollBarMoveTheRows) {
    uRecordDataSource source;
    auto& w = OpenList(source, 30);
    const nws::Hwnd hwnd = List(w)->GetHWND();
    nws::test::Wheel(hwnd, {100, 100}, -120);
    w.Settle();
    EXPECT_EQ(List(w)->FirstRow(), 3);
    nws::test::Wheel(hwnd, {100, 100}, 240);
    w.Settle();
    EXPECT_EQ(List(w)->FirstRow(), 0);
    // The bar is a child of the list's window: a line down, then pages to the end.
    std::vector<nws::Hwnd> bars;
    for (nws::Hwnd c : nws::GetChildren(hwnd))
        if (nws::GetClassName(c) == "SCROLLBAR") bars.push_back(c);
    ASSERT_EQ(bars.size(), 1u);
    nws::SendMessage(hwnd, nws::kMsgVScroll, nws::kSbLineDown, intptr_t(bars[0]));
    w.Settle();
    EXPECT_EQ(List(w)->FirstRow(), 1);
    EXPECT_EQ(nws::GetScrollInfo(bars[0]).pos, 1);
    for (int i = 0; i < 10; ++i) nws::SendMessage(hwnd, nws::kMsgVScroll, nws::kSbPageDown, intptr_t(bars[0]));
    w.Settle();
    const long shown = (List(w)->Height() - uwGridList::kHeader) / List(w)->ShownRowHeight();
    EXPECT_EQ(List(w)->FirstRow(), 30 - shown);
    // Rows removed by the glass: the first row comes back within them and the bar goes.
    w.sash->LockWrite();
    source.SetRecord(Rows(3));
    List(w)->Invalidate();
    w.sash->UnlockWrite();
    w.Settle();
    EXPECT_EQ(List(w)->FirstRow(), 0);
    EXPECT_FALSE(List(w)->BarShown());
}

// A row the glass selects (an output it added at the end) is scrolled into view by the redraw it
// asks for, above or below; the user's own scrolling is kept until the next redraw.
TEST_F(uwGridListTest, RedrawScrollsTheSelectedRowIntoView) {
    uRecordDataSource source;
    auto& w = OpenList(source, 30);
    const long shown = (List(w)->Height() - uwGridList::kHeader) / List(w)->ShownRowHeight();
    ASSERT_LT(shown, 20);
    void* out = nullptr;
    ASSERT_EQ(List(w)->QueryInterface(uwGridList_XI::XID(), &out), 0);
    auto* xi = static_cast<uwGridList_XI*>(out);
    struct Case {
        long selected;
        long first;
    } cases[] = {{29, 30 - shown}, {2, 2}, {5, 2}, {0, 0}};
    for (const Case& c : cases) {
        w.sash->LockWrite();
        source.Select_DeselectAll();
        source.Select_Row(c.selected, true);
        EXPECT_EQ(xi->Redraw(), 0);
        w.sash->UnlockWrite();
        w.Settle();
        EXPECT_EQ(List(w)->FirstRow(), c.first) << c.selected;
    }
    nws::test::Wheel(List(w)->GetHWND(), {100, 100}, -240);
    w.Settle();
    EXPECT_EQ(List(w)->FirstRow(), 6);
    xi->Release();
}

TEST_F(uwGridListTest, RedrawCheckPixelsAndGhostedListTakesNoInput) {
    uRecordDataSource source;
    auto& w = OpenList(source, 5);
    const nws::Hwnd hwnd = List(w)->GetHWND();
    w.sash->LockWrite();
    source.Cursor_Set(1, 0);
    source.Cursor_SetCheckbox('chk.', true);
    void* out = nullptr;
    ASSERT_EQ(List(w)->QueryInterface(uwGridList_XI::XID(), &out), 0);
    auto* xi = static_cast<uwGridList_XI*>(out);
    EXPECT_EQ(xi->Redraw(), 0);
    xi->Release();
    EXPECT_EQ(List(w)->References(), 0);
    w.sash->UnlockWrite();
    w.Settle();
    const nws::Point box = At(w, 1, 0);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, box.x, box.y), uwTheme::kAccent);   // the check mark
    const nws::Point empty = At(w, 2, 0);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, empty.x, empty.y), (nws::Colour{255, 255, 255, 255}));
    Click(w, At(w, 3, 2));
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 250, At(w, 3, 2).y), uwTheme::kAccent);   // the selected row
    w.Changes();
    w.sash->LockWrite();
    List(w)->SetGhosted(true);
    w.sash->UnlockWrite();
    w.Settle();
    Click(w, At(w, 2, 2));
    Click(w, At(w, 2, 0));
    Key(w, nws::kVkDown);
    EXPECT_TRUE(w.Changes("list").empty());
    EXPECT_EQ(Selected(source), std::vector<long>{3});
}

// On the selected row a ticked and an unticked box still read apart: the box stands out from the
// row's highlight, and the tick from the box and from the highlight, as on the other rows.
TEST_F(uwGridListTest, CheckBoxesReadOnTheSelectedRow) {
    uRecordDataSource source;
    auto& w = OpenList(source, 4);
    const nws::Hwnd hwnd = List(w)->GetHWND();
    w.sash->LockWrite();
    source.Cursor_Set(1, 0);
    source.Cursor_SetCheckbox('chk.', true);
    w.sash->UnlockWrite();
    struct Case {
        long row;
        bool selected;
    } cases[] = {{1, false}, {2, false}, {1, true}, {2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << (c.selected ? " selected" : ""));
        Click(w, At(w, c.selected ? c.row : 3, 2));
        ASSERT_EQ(Selected(source), std::vector<long>{c.selected ? c.row : 3});
        const nws::Point centre = At(w, c.row, 0);
        // The tick's middle, a point of the box outside the tick, and the row beside the box.
        const nws::Colour tick = nws::test::ReadPixel(hwnd, centre.x, centre.y);
        const nws::Colour box = nws::test::ReadPixel(hwnd, centre.x - uwTheme::kCheck / 2, centre.y);
        const nws::Colour row = nws::test::ReadPixel(hwnd, centre.x - uwTheme::kCheck / 2 - 4, centre.y);
        auto apart = [](nws::Colour a, nws::Colour b) {
            return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) >= 120;
        };
        if (c.selected) {
            EXPECT_TRUE(apart(box, row)) << "the box is not the highlight";
        }
        if (c.row == 1) {
            EXPECT_TRUE(apart(tick, box)) << "the tick shows in its box";
            EXPECT_TRUE(apart(tick, row)) << "the tick is not the row's colour";
        } else {
            EXPECT_EQ(tick, box) << "no tick";
        }
    }
}
