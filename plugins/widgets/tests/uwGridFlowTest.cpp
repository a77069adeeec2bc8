// Flow grids in a scroll view of a described window: clicks, keys, the context menu, a real pointer
// drag to a grid of another window, the interface's operations, pixels, and a glass thread changing
// the source while the grid paints.
#include <atomic>
#include <thread>

#include "GridShotSource.h"
#include "GridTestSupport.h"
#include "WidgetTestSupport.h"
#include "uDragRecord.h"
#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uwGridFlow_XI.h"
#include "uwGrids.h"
#include "uwTheme.h"
#include "uwViews.h"

namespace {

using gridtest::Rows;

// 32 x 32 cells (16-pixel pictures and a border of 8), left to right; 8 columns in the visible
// 285 pixels.
const char* kGrid =
    "<uFlow name=\"g\" direction=\"v\">"
    "<uScrollView name=\"scroll\" scroll=\"v\" expand_child=\"h\" min_width=\"300\" min_height=\"200\">"
    "<uGridFlow name=\"grid\" direction=\"lrtd\" min_width=\"64\" min_height=\"32\">"
    "<cell draw_cell=\"uGridDrawCell_Pict\" border=\"8\" />"
    "</uGridFlow>"
    "</uScrollView>"
    "</uFlow>";

const nws::Colour kListB{244, 244, 255, 255};

// Tooltips of a grid's cells through CellAtPoint, as the windows' glasses give them.
class TipGlass : public uGlass {
public:
    explicit TipGlass(uPurse& purse) : uGlass(purse) {}
    void Setup() override {}
    bool TooltipForView(uView& view, yString& text, yRect& rect, yPoint& point) override {
        void* out = nullptr;
        if (view.QueryInterface(uwGridFlow_XI::XID(), &out) != 0) return false;
        auto* grid = static_cast<uwGridFlow_XI*>(out);
        long cell = -1;
        yRect r;
        const bool on = grid->CellAtPoint(point, &cell, &r) == 0;
        grid->Release();
        if (!on) return false;
        text = ("cell " + std::to_string(cell)).c_str();
        r.MoveBy(view.Frame().left, view.Frame().top);
        rect = r;
        return true;
    }
};

}  // namespace

class uwGridFlowTest : public uwtest::Fixture {
protected:
    void SetUp() override {
        uwtest::Fixture::SetUp();
        uGridDrawCell::RegisterBuiltIns(*Purse().GridDrawCellManager());
    }
    // A window of the grid over source (rows of it).
    uwtest::WidgetWindow& OpenGrid(ShotSource& source, long rows) {
        source.SetRecord(Rows(rows));
        auto& w = Open(kGrid, "g", 300, 200);
        w.sash->LockWrite();
        void* out = nullptr;
        EXPECT_EQ(w.sash->RootView()->ChildByName("grid", true)->QueryInterface(uwGridFlow_XI::XID(), &out), 0);
        auto* xi = static_cast<uwGridFlow_XI*>(out);
        EXPECT_EQ(xi->Attach(&Purse(), &source), 0);
        xi->Release();
        w.sash->UnlockWrite();
        w.Settle();
        w.Changes();
        return w;
    }
    static uwGridFlow* Grid(uwtest::WidgetWindow& w) { return w.View<uwGridFlow>("grid"); }
    // The centre of cell i in the grid's window.
    static nws::Point At(uwtest::WidgetWindow& w, long i) {
        w.sash->LockRead();
        const yRect r = Grid(w)->GetCellRect(i, Grid(w)->LocalFrame());
        w.sash->UnlockRead();
        return nws::Point{int32_t((r.left + r.right) / 2), int32_t((r.top + r.bottom) / 2)};
    }
    static void Click(uwtest::WidgetWindow& w, nws::Point p, uint32_t mods = 0, int count = 1, int button = 1) {
        nws::test::AdvanceClock(1000);   // never a double click by accident
        nws::test::Click(Grid(w)->GetHWND(), p, button, mods, count);
        w.Settle();
    }
    static std::vector<long> Selected(ShotSource& s) {
        std::vector<long> out;
        for (long r = 0; r < s.RowCount(); ++r)
            if (s.Select_IsRow(r)) out.push_back(r);
        return out;
    }
};

TEST_F(uwGridFlowTest, ClicksSelectAndTouchTheirChangeOnce) {
    ShotSource source;
    auto& w = OpenGrid(source, 10);
    ASSERT_NE(Grid(w), nullptr);
    EXPECT_EQ(Grid(w)->Width(), 285);   // widened to the visible area, the bar beside it
    struct Case {
        long cell;            // -1: below the last cell
        uint32_t mods;
        int count;
        std::vector<std::string> changes;
        std::vector<long> selected;
    } cases[] = {
        {2, 0, 1, {"selC=2"}, {2}},
        {2, 0, 1, {"selC=2"}, {2}},                         // the same cell again: touched all the same
        {4, nws::kMkControl, 1, {"selC=4"}, {4}},           // Control inverts (single selection here)
        {7, nws::kMkShift, 1, {"selC=7"}, {7}},             // Shift grows from the anchor
        {5, 0, 2, {"selC=5", "selC=5 dclk=5"}, {5}},        // a double click: the click, then 'dclk'
        {-1, 0, 1, {"selC=-1"}, {}},                        // no cell: nothing selected
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        const nws::Point p = c.cell >= 0 ? At(w, c.cell) : nws::Point{200, 120};
        Click(w, p, c.mods, c.count);
        EXPECT_EQ(w.Changes("grid"), c.changes);
        EXPECT_EQ(Selected(source), c.selected);
    }
    EXPECT_EQ(source.LockCount(), 0);
}

TEST_F(uwGridFlowTest, ReturnAndArrowsFollowTheLayoutAndKeepTheCellShown) {
    ShotSource source;
    auto& w = OpenGrid(source, 100);   // 13 rows of 8 cells: taller than the visible 200 pixels
    auto* scroll = w.View<uwScrollView>("scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(Grid(w)->Height(), 13 * 32);
    Click(w, At(w, 1));
    w.Changes();
    struct Case {
        uint32_t vk;
        std::string change;
    } cases[] = {
        {nws::kVkRight, "selC=2"}, {nws::kVkDown, "selC=10"}, {nws::kVkLeft, "selC=9"},
        {nws::kVkUp, "selC=1"},    {nws::kVkReturn, "dclk=1"}, {nws::kVkLeft, "selC=0"},
    };
    for (const Case& c : cases) {
        nws::test::KeyDown(c.vk, 0);
        nws::test::KeyUp(c.vk, 0);
        w.Settle();
        EXPECT_EQ(w.Changes("grid"), std::vector<std::string>{c.change}) << c.vk;
    }
    // Left at the first cell: nothing.
    nws::test::KeyDown(nws::kVkLeft, 0);
    w.Settle();
    EXPECT_TRUE(w.Changes("grid").empty());
    // Down to the last row of cells: the view scrolls so that the selected cell stays shown.
    for (int i = 0; i < 12; ++i) {
        nws::test::KeyDown(nws::kVkDown, 0);
        w.Settle();
    }
    EXPECT_EQ(Grid(w)->AsInt32('selC'), 96);
    w.sash->LockRead();
    const yRect cell = Grid(w)->GetCellRect(96, Grid(w)->Frame());
    const yRect visible = scroll->VisibleContentRect();
    w.sash->UnlockRead();
    EXPECT_GE(cell.top, visible.top);
    EXPECT_LE(cell.bottom, visible.bottom);
    EXPECT_LT(scroll->OffsetY(), 0);
    // The wheel over the grid reaches the scroll view: back to the top, no further.
    for (int i = 0; i < 5; ++i) {
        nws::test::Wheel(Grid(w)->GetHWND(), {10, 10}, 120);
        w.Settle();
    }
    EXPECT_EQ(scroll->OffsetY(), 0);
    nws::test::Wheel(Grid(w)->GetHWND(), {10, 10}, -120);
    w.Settle();
    EXPECT_EQ(scroll->OffsetY(), -3 * uwScrollView::kLine);
}

TEST_F(uwGridFlowTest, ContextMenuChoiceReachesHandleCommand) {
    ShotSource source;
    auto& w = OpenGrid(source, 10);
    nws::test::QueuePopupAnswer(std::vector<int>{1});
    Click(w, At(w, 3), 0, 1, 3);
    EXPECT_EQ(w.Changes("grid"), (std::vector<std::string>{"selC=3 cclk=3", "cmd.=cmd_reveal_file"}));
    EXPECT_EQ(Selected(source), std::vector<long>{3});
    EXPECT_EQ(w.glass.commands, std::vector<std::string>{"cmd_reveal_file"});
    // Dismissed: the click's change only.
    nws::test::QueuePopupAnswer(std::nullopt);
    Click(w, At(w, 4), 0, 1, 3);
    EXPECT_EQ(w.Changes("grid"), (std::vector<std::string>{"selC=4 cclk=4"}));
    // A source without a menu opens none.
    source.with_menu = false;
    Click(w, At(w, 5), 0, 1, 3);
    EXPECT_EQ(w.Changes("grid"), (std::vector<std::string>{"selC=5 cclk=5"}));
    EXPECT_EQ(w.glass.commands.size(), 1u);
}

TEST_F(uwGridFlowTest, PointerDragReachesAGridOfAnotherWindowCopyingUnderControl) {
    ShotSource shots, bin;
    auto& from = OpenGrid(shots, 10);
    window_left = 400;
    auto& to = OpenGrid(bin, 2);
    from.sash->LockWrite();
    Grid(from)->DragSource_Register(&shots);
    from.sash->UnlockWrite();
    to.sash->LockWrite();
    Grid(to)->DragSink_Register(&bin);
    to.sash->UnlockWrite();

    for (uint32_t mods : {0u, uint32_t(nws::kMkControl)}) {
        SCOPED_TRACE(mods);
        Click(from, At(from, 3));
        ASSERT_EQ(Selected(shots), std::vector<long>{3});
        nws::test::AdvanceClock(1000);
        nws::test::Drag(Grid(from)->GetHWND(), At(from, 3), Grid(to)->GetHWND(), nws::Point{100, 100}, mods, true);
        from.Settle();
        to.Settle();
    }
    EXPECT_EQ(bin.dropped, (std::vector<std::string>{"row 3", "row 3"}));
    EXPECT_EQ(shots.ended, (std::vector<u_drag_action>{u_drag_move, u_drag_copy}));
    // A Control click on the selected cell inverts it on the release; a press on no cell starts no
    // drag.
    Click(from, At(from, 3), nws::kMkControl);
    EXPECT_EQ(from.Changes("grid").back(), "selC=3");
    ASSERT_TRUE(Selected(shots).empty());
    nws::test::AdvanceClock(1000);
    nws::test::Drag(Grid(from)->GetHWND(), nws::Point{200, 120}, Grid(to)->GetHWND(), nws::Point{100, 100}, 0, true);
    from.Settle();
    EXPECT_EQ(bin.dropped.size(), 2u);

    to.sash->LockWrite();
    Grid(to)->DragSink_Unregister();
    to.sash->UnlockWrite();
    from.sash->LockWrite();
    Grid(from)->DragSource_Unregister();
    from.sash->UnlockWrite();
}

TEST_F(uwGridFlowTest, CellAtPointAndRefreshRowTables) {
    ShotSource source;
    auto& w = OpenGrid(source, 10);
    void* out = nullptr;
    ASSERT_EQ(Grid(w)->QueryInterface(uwGridFlow_XI::XID(), &out), 0);
    auto* xi = static_cast<uwGridFlow_XI*>(out);
    EXPECT_EQ(Grid(w)->References(), 1);
    struct Case {
        yPoint point;
        bool null_cell, null_rect;
        long result, cell;
        yRect rect;
    } cases[] = {
        {yPoint(5, 5), false, false, 0, 0, yRect(0, 0, 31, 31)},
        {yPoint(40, 33), false, false, 0, 9, yRect(32, 32, 63, 63)},
        {yPoint(100, 40), false, false, -1, -7, yRect()},   // after the last cell
        {yPoint(-1, 5), false, false, -1, -7, yRect()},
        {yPoint(5, 5000), false, false, -1, -7, yRect()},   // below the grid
        {yPoint(5, 5), true, false, -1, -7, yRect()},      // null outputs
        {yPoint(5, 5), false, true, -1, -7, yRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.point.x) + "," + std::to_string(c.point.y));
        long cell = -7;
        yRect rect;
        w.sash->LockRead();
        const long r = xi->CellAtPoint(c.point, c.null_cell ? nullptr : &cell, c.null_rect ? nullptr : &rect);
        w.sash->UnlockRead();
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(cell, c.cell);
        if (r == 0) {
            EXPECT_TRUE(rect == c.rect);
        }
    }
    // RefreshRow repaints that cell only: a selection changed behind the grid's back shows in the
    // refreshed cell, the old one keeps its stale highlight.
    Click(w, At(w, 0));
    const nws::Hwnd hwnd = Grid(w)->GetHWND();
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 8, 5), uwTheme::kAccent);
    long paints = 0;
    nws::test::MessageTap([&](const nws::Msg& m) { paints += m.hwnd == hwnd && m.msg == nws::kMsgPaint; });
    w.sash->LockWrite();
    source.Select_DeselectAll();
    source.Select_Row(2, true);
    EXPECT_EQ(xi->RefreshRow(2, 0), 0);
    EXPECT_EQ(xi->RefreshRow(-1, 0), -1);
    w.sash->UnlockWrite();
    w.Settle();
    nws::test::MessageTap(nullptr);
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(Grid(w)->RefreshedRows(), 1);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 72, 5), uwTheme::kAccent);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 8, 5), uwTheme::kAccent);   // not repainted
    xi->Release();
    EXPECT_EQ(Grid(w)->References(), 0);
}

TEST_F(uwGridFlowTest, TooltipsNameTheCellUnderThePointer) {
    ShotSource source;
    auto& w = OpenGrid(source, 10);
    TipGlass tips(Purse());
    ASSERT_EQ(w.sash->EmbedGlass(&tips), 0);
    const nws::Hwnd top = w.window->Handle();
    struct Case {
        long cell;   // -1: after the last cell
        std::string tip;
    } cases[] = {{3, "cell 3"}, {9, "cell 9"}, {-1, ""}};
    for (const Case& c : cases) {
        nws::test::Hover(Grid(w)->GetHWND(), c.cell >= 0 ? At(w, c.cell) : nws::Point{200, 120});
        w.Settle();
        nws::test::AdvanceClock(2000);
        w.Settle();
        EXPECT_EQ(nws::test::VisibleTooltip(top), c.tip) << c.cell;
        nws::test::Hover(Grid(w)->GetHWND(), nws::Point{280, 190});   // away, so the next one asks again
        w.Settle();
        nws::test::AdvanceClock(6000);
        w.Settle();
    }
    w.sash->RemoveGlass(&tips);
}

TEST_F(uwGridFlowTest, InsertionMarkAndGhostedGridTakesNoInput) {
    ShotSource source;
    auto& w = OpenGrid(source, 20);
    const nws::Hwnd hwnd = Grid(w)->GetHWND();
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 5, 5), kListB);
    // A reordering drag over the grid: a 2-pixel accent bar before the cell under the point.
    w.sash->LockWrite();
    source.SetCanReorder(true);
    source.Drag_SetPoint(yPoint(72, 40), 0);   // cell 10: the bar at x 63 and 64
    Grid(w)->SetDragOver(true);
    Grid(w)->Invalidate();
    w.sash->UnlockWrite();
    w.Settle();
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 62, 40), kListB);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 63, 40), uwTheme::kAccent);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 64, 40), uwTheme::kAccent);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 65, 40), kListB);
    w.sash->LockWrite();
    Grid(w)->SetDragOver(false);
    Grid(w)->SetGhosted(true);
    w.sash->UnlockWrite();
    w.Settle();
    Click(w, At(w, 1));
    nws::test::QueuePopupAnswer(std::vector<int>{0});
    Click(w, At(w, 2), 0, 1, 3);
    nws::test::QueuePopupAnswer(std::nullopt);   // left unasked
    EXPECT_TRUE(w.Changes("grid").empty());
    EXPECT_TRUE(Selected(source).empty());
}

TEST_F(uwGridFlowTest, GlassThreadChangesTheSourceWhileTheGridPaints) {
    ShotSource source;
    auto& w = OpenGrid(source, 30);
    const nws::Hwnd hwnd = Grid(w)->GetHWND();
    void* out = nullptr;
    ASSERT_EQ(Grid(w)->QueryInterface(uwGridFlow_XI::XID(), &out), 0);
    auto* xi = static_cast<uwGridFlow_XI*>(out);
    std::atomic<bool> done{false}, painting{false};
    std::thread glass([&] {
        while (!painting) std::this_thread::yield();
        for (long i = 0; i < 300; ++i) {
            yRecord r = Rows(1 + i % 40);
            w.sash->LockWrite();
            source.SetRecord(r);
            source.Select_DeselectAll();
            source.Select_Row(i % 7, true);
            xi->Reload();
            w.sash->UnlockWrite();
        }
        done = true;
    });
    long rounds = 0;
    painting = true;
    do {
        nws::test::Click(hwnd, {5 + int32_t(rounds % 5) * 32, 5});
        w.Settle();
        ++rounds;
    } while (!done);
    glass.join();
    w.Settle();
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(source.LockCount(), 0);
    w.sash->LockWrite();
    source.Select_DeselectAll();
    source.Select_Row(5, true);   // the last record has 1 + 299 % 40 = 20 rows
    xi->Reload();
    w.sash->UnlockWrite();
    w.Settle();
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 5 * 32 + 10, 10), uwTheme::kAccent);
    xi->Release();
}
