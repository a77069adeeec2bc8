// The grid stand-ins in headless windows (suites uGridFlowTest and uGridListTest): injected input,
// pixels read back from the window, and a glass thread changing the source while the grid paints.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "GridTestSupport.h"
#include "SashWindow.h"
#include "TestFolder.h"
#include "uCmd16ID.h"
#include "uFlow.h"
#include "uSash.h"
#include "uSashData.h"
#include "uWindow.h"
#include "yObserver.h"
#include "nws.h"
#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uGridStandIns.h"
#include "uPhoenix.h"
#include "uPurse.h"
#include "uView.h"
#include "yRecord.h"

namespace {

using gridtest::Rows;

struct Window : gridtest::Window {
    // EXPECT is used because ASSERT returns from the function it stands in, which a constructor
    // does not allow. If the back-end fails to start, the failure is recorded and the test body
    // still runs.
    Window() : gridtest::Window(300, 300) { EXPECT_TRUE(started); }
};

// Pixels are compared with these two for exact equality. The tests expect kListBColour both behind
// cells that are not selected and where no cell lies.
const nws::Colour kHighlightColour{0, 120, 215, 255};
const nws::Colour kListBColour{244, 244, 255, 255};

// Counts every write of 'selC' and 'dclk' (touches included).
class CountingFlow : public uGridFlowStandIn {
public:
    CountingFlow(uPurse& purse, const yRecord& element) : uGridFlowStandIn(purse, element) {}
    // Has the form RegisterView takes, so uPhoenix can build a counting grid from a description.
    // Initialize is called here because no test code runs between the construction of a described
    // view and its use. A test that calls the constructor directly must call Initialize itself.
    static uView* Factory(uPurse& purse, const char*, const yRecord& element) {
        auto* grid = new CountingFlow(purse, element);
        grid->Initialize(purse.GridDrawCellManager());
        return grid;
    }
    long touches = 0;
    long double_clicks = 0;

protected:
    // The base class reacts first, then the write is counted. Only the call with before false
    // counts, and the value of changed plays no part: a second click on the selected cell writes
    // the same 'selC' and must still raise touches.
    void variable_changing(uint32_t id, bool before, bool changed) override {
        uGridFlowStandIn::variable_changing(id, before, changed);
        if (!before && id == 'selC') ++touches;
        if (!before && id == 'dclk') ++double_clicks;
    }
};

class PlainGlass : public uGlass {
public:
    explicit PlainGlass(uPurse& purse) : uGlass(purse) {}
    void Setup() override {}
};

// A described window: the views of the gui entry named `name` in a sash of a uWindow_nws of 300 x 200
// at (left, 60).
struct DescribedWindow {
    DescribedWindow(uPhoenix& phoenix, uPurse& purse, const char* name, long id, long left = 50) : glass(purse) {
        // The right and bottom edges of a yRect belong to it, so left to left + 299 is 300 pixels
        // and 60 to 259 is 200, the size handed to InstallSash below.
        window = std::make_unique<uWindow_nws>(nullptr, nullptr, id, yRect(left, 60, left + 299, 259), name, 0, nullptr,
                                               &commands);
        uView* top = nullptr;
        EXPECT_EQ(phoenix.NewGUI(purse, (std::string("/app/gui/*[@name='") + name + "']").c_str(), &top), 0);
        sash = InstallSash(*window, purse, data, handler, glass, top, 300, 200);
        nws::test::RunUntilIdle();
        // Takes messages until a call returns something other than 0, so the ones left from
        // building the window are handled before a test starts to count.
        while (handler.ObserveOneMessage() == 0) {}
        // The cast gives null if the child is of another class than CountingFlow, so each test
        // asserts grid before it uses it.
        grid = dynamic_cast<CountingFlow*>(top->ChildByName("grid", true));
    }
    // The window goes while the data, handler, commands and glass that it and its sash were given
    // still exist. Members are destroyed in reverse order of declaration, so window should also
    // stay declared below those four.
    ~DescribedWindow() { window.reset(); }

    uSashData data;
    yObserverHandler handler{"grid window"};
    uCmd16ID commands;
    PlainGlass glass;
    uSash* sash = nullptr;
    std::unique_ptr<uWindow_nws> window;
    CountingFlow* grid = nullptr;
};

// Both entries hold a view named "grid"; DescribedWindow tells them apart by the name of the outer
// uFlow. No cell is described, so tests on these grids ask GetCellRect for positions and do not
// assume a cell size.
const char* kGridDescription =
    "<app><gui>"
    "<uFlow name=\"shots\" direction=\"v\">"
    "<uGridFlow name=\"grid\" direction=\"lrtd\" min_width=\"300\" min_height=\"200\" />"
    "</uFlow>"
    "<uFlow name=\"bin\" direction=\"v\">"
    "<uGridFlow name=\"grid\" direction=\"lrtd\" min_width=\"300\" min_height=\"200\" />"
    "</uFlow>"
    "</gui></app>";

// The description written into the test's folder and loaded; "uGridFlow" makes a CountingFlow.
long LoadGrids(TestFolder& folder, uPhoenix& phoenix) {
    folder.WriteFile("grids.xml", kGridDescription);
    phoenix.RegisterView("uFlow", uFlow::Factory);
    // Comes before uGridStandIns::Register, which is also expected to serve "uGridFlow". The grid
    // in DescribedWindow must come from this factory, or its cast to CountingFlow gives null.
    phoenix.RegisterView("uGridFlow", CountingFlow::Factory);
    uGridStandIns::Register(phoenix);   // the stand-in answers "uGridList"
    return phoenix.Load(folder.File("grids.xml").c_str(), nullptr);
}

// A source that drags its selected row and takes drops: the dropped row's name and the keys.
class ShotSource : public uRecordDataSource {
public:
    // Drags the first selected row, whatever point is passed. The base class's result is ignored;
    // with no selected row, or a row the cursor can't reach, the answer is -1. On success *record
    // points at the member dragged_, so the caller must not delete it, and the next Drag_Begin
    // overwrites it.
    long Drag_Begin(long view_id, const yPoint& pt, yPoint* offset, yRecord** record, grPicture** picture) override {
        uRecordDataSource::Drag_Begin(view_id, pt, offset, record, picture);
        long row = -1;
        for (long r = 0; r < RowCount() && row < 0; ++r)
            if (Select_IsRow(r)) row = r;
        if (row < 0 || Cursor_Set(row, 0) != 0) return -1;
        dragged_ = yRecord("drag");
        dragged_.SetCString('name', Cursor_GetString('name', ""), 0);
        *record = &dragged_;
        return 0;
    }
    // The action is both written and returned, and depends on the Control bit alone. Drag_Over
    // repeats the choice, so pressing or releasing Control during the drag changes the effect.
    long Drag_Enter(long, yRecord*, u_drag_action* action, const yPoint&, long keys, bool&) override {
        *action = keys & nws::kMkControl ? u_drag_copy : u_drag_move;
        return *action;
    }
    long Drag_Over(long, yRecord*, u_drag_action* action, const yPoint&, long keys, bool&) override {
        *action = keys & nws::kMkControl ? u_drag_copy : u_drag_move;
        return *action;
    }
    long Drag_Drop(long, yRecord* drag, u_drag_action*, const yPoint&, long keys, long) override {
        // A null record is noted as "?", so a drop without data still appears in the list and
        // fails a comparison of names.
        dropped.push_back(drag ? drag->AsCString('name', "?") : "?");
        return keys & nws::kMkControl ? 1 : 2;   // a copy under Control
    }
    std::vector<std::string> dropped;

private:
    yRecord dragged_;
};

// 32 x 32 cells, left to right.
yRecord standin_flow_element(yRect frame) {
    // The cell size comes from the picture drawer: 16 pixels plus a border of 8 on both sides is
    // 32. A frame of 0 to 287 is 288 pixels wide and so holds 288 / 32 = 9 columns.
    yRecord e("uGridFlow");
    e.SetCString('dir.', "lrtd", 0);
    e.SetRect('fram', frame, 0);
    e.SetCString('pin.', "lt", 0);
    e.SetInt32('wdth', frame.Width(), 0);
    e.SetInt32('hght', frame.Height(), 0);
    yRecord* cell = new yRecord("cell");
    cell->SetCString("draw_cell", "uGridDrawCell_Pict", 0);
    cell->SetInt32('bord', 8, 0);
    e.AddChild(cell);
    return e;
}

}  // namespace

TEST(uGridFlowTest, StandInSelectsOnClicksTouchesSelCAndScrolls) {
    Window win;
    uRecordDataSource source;
    source.SetRecord(Rows(20));
    auto* flow = new CountingFlow(win.purse, standin_flow_element(yRect(0, 0, 287, 63)));   // 9 columns, 2 rows shown
    flow->Initialize(&win.manager);
    flow->SetDataSource(&source);
    ASSERT_EQ(win.root->AddChildView(flow), 0);
    // Work queued by adding the view is done before its window handle is read; the handle is
    // asserted because every injected click needs it.
    nws::test::RunUntilIdle();
    nws::Hwnd hwnd = flow->GetHWND();
    ASSERT_NE(hwnd, 0u);
    ASSERT_EQ(flow->Height(), 64);

    // The cell under a point is (y / 32) * 9 + x / 32 while nothing is scrolled: (40, 5) gives 1
    // and (80, 40) gives 9 + 2 = 11. The cases run in order on one grid, so the Shift case depends
    // on the anchor left by those before it.
    struct Case {
        nws::Point pt;
        uint32_t mods;
        long sel_c, selected;
    } cases[] = {
        {{40, 5}, 0, 1, 1},                    // a click: the cell alone, anchor 1
        {{5, 5}, nws::kMkControl, 0, 0},      // Control inverts row 0 (one row at most in this source)
        {{80, 40}, nws::kMkShift, 11, 11},    // Shift grows from the anchor: the last row stays
        {{40, 5}, 0, 1, 1},                    // the same cell again: touched all the same
    };
    long touches = 0;
    for (const Case& c : cases) {
        nws::test::Click(hwnd, c.pt, 1, c.mods);
        nws::test::RunUntilIdle();
        EXPECT_EQ(flow->AsInt32('selC', -9), c.sel_c) << c.pt.x << "," << c.pt.y;
        EXPECT_EQ(flow->touches, ++touches);
        // Goes through all twenty rows, so a row that wrongly stays selected from the case before
        // fails as well.
        for (long r = 0; r < 20; ++r) EXPECT_EQ(source.Select_IsRow(r), r == c.selected) << r;
    }

    nws::test::Click(hwnd, {40, 5});
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 40, 5), kHighlightColour);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 5, 5), kListBColour);

    // The wheel scrolls one cell row down (three rows of nine hold the twenty cells).
    nws::test::Wheel(hwnd, {10, 10}, -120);
    nws::test::RunUntilIdle();
    // Twenty cells in nine columns take three rows, 96 pixels. The view shows 64, so the offset
    // can grow to 96 - 64 = 32 and the second wheel step changes nothing.
    EXPECT_EQ(flow->ScrollOffset(), 32);
    nws::test::Wheel(hwnd, {10, 10}, -120);
    nws::test::RunUntilIdle();
    EXPECT_EQ(flow->ScrollOffset(), 32);   // no further
    // With the offset of 32 this point lies at y = 37 in the frame, in cell 9, which is not
    // selected; the selected cell 1 has scrolled out of view.
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 5, 5), kListBColour);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 100, 40), kListBColour);   // after the last cell (19 at column 1)
    // The point lies at y = 72 in the frame, row 2 and column 3, which would be cell 21; the last
    // one is 19.
    nws::test::Click(hwnd, {100, 40});   // no cell there: nothing selected, 'selC' -1
    nws::test::RunUntilIdle();
    EXPECT_EQ(flow->AsInt32('selC', -9), -1);
    // The loop left touches at 4. The click before the pixel checks and this one on empty space
    // add two, so a click that hits no cell touches 'selC' too.
    EXPECT_EQ(flow->touches, touches + 2);
    for (long r = 0; r < 20; ++r) EXPECT_FALSE(source.Select_IsRow(r)) << r;
    nws::test::Click(hwnd, {5, 5});
    nws::test::RunUntilIdle();
    EXPECT_EQ(flow->AsInt32('selC', -9), 9);

    // A reordering drag over the grid: a 2-pixel accent bar before the cell under the point.
    source.SetCanReorder(true);
    source.Drag_SetPoint(yPoint(72, 40), 0);   // frame coordinates: cell 11, the first shown row
    flow->SetDragOver(true);
    // Asks for a paint after both drag settings, so the pixels below show them. Cell 11 starts at
    // x = 64 and the bar covers 63 and 64, across the cell's left edge. The selected cell 9 ends
    // at x = 31 and can't be taken for the bar.
    nws::InvalidateRect(hwnd, nullptr, false);
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 62, 10), kListBColour);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 63, 10), kHighlightColour);   // the bar's colour is the accent
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 64, 10), kHighlightColour);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 65, 10), kListBColour);
}

TEST(uGridFlowTest, GlassThreadChangesTheSourceWhileTheGridPaints) {
    Window win;
    uRecordDataSource source;
    source.SetRecord(Rows(30));
    auto* flow = new CountingFlow(win.purse, standin_flow_element(yRect(0, 0, 287, 127)));
    flow->Initialize(&win.manager);
    flow->SetDataSource(&source);
    ASSERT_EQ(win.root->AddChildView(flow), 0);
    nws::test::RunUntilIdle();
    nws::Hwnd hwnd = flow->GetHWND();
    std::atomic<bool> done{false}, painting{false};
    // Until join is called no ASSERT may be added: it would return from the test, and destroying a
    // std::thread that is still joinable ends the program.
    std::thread glass([&] {
        while (!painting)  // change the source only while the main thread paints
            std::this_thread::yield();
        for (long i = 0; i < 300; ++i) {
            // The record is built before the lock is taken, so the lock covers just the change to
            // the source. Row counts run from 1 to 40 while the selected row runs from 0 to 6, so
            // some rounds name a row the record lacks: i = 40 makes one row and asks for row 5.
            yRecord r = Rows(1 + i % 40);
            // The new record, the clearing of the selection and the new selection form one change
            // under the write lock; taken apart, a paint could meet the new rows with the old
            // selection.
            win.GUI_LockWrite();
            source.SetRecord(r);
            source.Select_DeselectAll();
            source.Select_Row(i % 7, true);
            win.GUI_UnlockWrite();
            nws::InvalidateRect(hwnd, nullptr, false);
        }
        done = true;
    });
    long rounds = 0;
    painting = true;
    do {
        nws::test::RunUntilIdle();
        ++rounds;
        std::this_thread::yield();
    } while (!done);
    glass.join();
    // The loop may end before the last change is painted. After join nothing else changes the
    // source, so this paint shows the final record.
    nws::InvalidateRect(hwnd, nullptr, false);
    nws::test::RunUntilIdle();
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(source.LockCount(), 0);
    // The last record has 1 + 299 % 40 = 20 rows, row 299 % 7 = 5 selected.
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 5 * 32 + 10, 10), kHighlightColour);
}

TEST(uGridListTest, StandInWritesCheckboxClicksAndSelectsRows) {
    Window win;
    uRecordDataSource source;
    source.SetRecord(Rows(5));
    yRecord e("uGridList");
    e.SetRect('fram', yRect(0, 0, 199, 199), 0);
    yRecord* columns = new yRecord("columns");
    yRecord* check = new yRecord("column");
    uGridColumnRecord::SetColumnType(*check, 'cbox');
    uGridColumnRecord::SetDataID(*check, 'chk.');
    // The widths place the clicks: the first column covers x 0 to 29, the second 30 to 59, and the
    // text starts at 60. Rows are 32 high, so y = 40 is row 1 and y = 70 is row 2.
    uGridColumnRecord::SetColumnWidth(*check, 30);
    yRecord* blind = new yRecord("column");   // a check-box column without a data id
    uGridColumnRecord::SetColumnType(*blind, 'cbox');
    uGridColumnRecord::SetColumnWidth(*blind, 30);
    yRecord* text = new yRecord("column");
    uGridColumnRecord::SetDataID(*text, 'name');
    columns->AddChild(check);
    columns->AddChild(blind);
    columns->AddChild(text);
    e.AddChild(columns);
    uView* view = uGridListStandIn::Factory(win.purse, "uGridList", e);
    auto* list = static_cast<uGridListStandIn*>(view);
    list->SetDataSource(&source);
    ASSERT_EQ(win.root->AddChildView(list), 0);
    nws::test::RunUntilIdle();
    nws::Hwnd hwnd = list->GetHWND();
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(list->RowHeight(), 32);

    nws::test::Click(hwnd, {15, 40});   // row 1, the check box
    nws::test::RunUntilIdle();
    yRecord out;
    // out is filled again after each click that is checked, because it does not follow later
    // changes of the source.
    source.GetRecord(out);
    EXPECT_TRUE(out.Child(1)->AsBool('chk.', false));
    EXPECT_TRUE(list->AsBool('chk.', false));
    EXPECT_FALSE(source.Select_IsRow(1));   // a check-box click leaves the selection
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 14, 47), kHighlightColour);   // the check mark

    nws::test::Click(hwnd, {45, 40});   // row 1, the check box without a data id: nothing
    nws::test::RunUntilIdle();
    source.GetRecord(out);
    EXPECT_TRUE(out.Child(1)->AsBool('chk.', false));
    // A write by the column without a data id would show up here as a third variable.
    EXPECT_EQ(out.Child(1)->VariableCount(), 2ul);

    nws::test::Click(hwnd, {100, 70});   // row 2, the text
    nws::test::RunUntilIdle();
    EXPECT_TRUE(source.Select_IsRow(2));
    EXPECT_EQ(list->AsInt32('selC', -1), 2);
    EXPECT_EQ(nws::test::ReadPixel(hwnd, 150, 90), kHighlightColour);

    nws::test::Click(hwnd, {15, 40});   // toggles back
    nws::test::RunUntilIdle();
    source.GetRecord(out);
    // The fallback is the opposite of the expected value, so the check also fails if 'chk.' is
    // absent.
    EXPECT_FALSE(out.Child(1)->AsBool('chk.', true));
    EXPECT_FALSE(list->AsBool('chk.', true));

    nws::test::Wheel(hwnd, {10, 10}, -120);
    nws::test::RunUntilIdle();
    // One wheel step moves the list by three rows, even though five rows of 32 take 160 pixels and
    // would fit in its 200.
    EXPECT_EQ(list->FirstRow(), 3);
}

TEST(uGridListTest, StandInsRegisterUnderTheWidgetNames) {
    uPhoenix phoenix;
    uGridStandIns::Register(phoenix);
    uGridDrawCellManager manager;
    uPurse purse(nullptr, &manager, nullptr, nullptr, nullptr, nullptr);
    for (const char* tag : {"uGridFlow", "uGridList"}) {
        yRecord element(tag);
        // The unique_ptr takes over the view that NewView returns and deletes it at the end of
        // each round, while the purse and manager declared above are still alive.
        std::unique_ptr<uView> view(phoenix.NewView(purse, element));
        ASSERT_NE(view, nullptr) << tag;
    }
}

TEST(uGridFlowTest, DescribedWindowTakesClicksControlShiftAndDoubleClicks) {
    gridtest::Window env(10, 10);   // the headless back-end and the drawers' manager
    ASSERT_TRUE(env.started);
    TestFolder folder;
    uPhoenix phoenix;
    ASSERT_EQ(LoadGrids(folder, phoenix), 0);
    DescribedWindow win(phoenix, env.purse, "shots", 12);
    ASSERT_NE(win.grid, nullptr);
    uRecordDataSource source;
    source.SetRecord(Rows(10));
    // The source is set and the cell rectangles are read under the window's write lock; it is
    // released before the first click is injected.
    win.window->LockWrite();
    win.grid->SetDataSource(&source);
    const yRect frame = win.grid->LocalFrame();
    yRect cells[10];
    for (long i = 0; i < 10; ++i) cells[i] = win.grid->GetCellRect(i, frame);
    win.window->UnlockWrite();
    nws::Hwnd hwnd = win.grid->GetHWND();
    ASSERT_NE(hwnd, 0u);
    // The middle of a cell, in the coordinates of the grid's own window, since the rectangles were
    // computed from LocalFrame.
    auto at = [&](long i) { return nws::Point{int32_t((cells[i].left + cells[i].right) / 2), int32_t((cells[i].top + cells[i].bottom) / 2)}; };

    struct Case {
        long cell;
        uint32_t mods;
        long sel_c, selected;
    } cases[] = {
        {2, 0, 2, 2},                    // the cell alone, anchor 2
        {4, nws::kMkControl, 4, 4},      // Control inverts row 4 (one row at most in this source)
        {7, nws::kMkShift, 7, 7},        // Shift grows from the anchor: the last row stays
    };
    long touches = 0;
    for (const Case& c : cases) {
        nws::test::Click(hwnd, at(c.cell), 1, c.mods);
        nws::test::RunUntilIdle();
        EXPECT_EQ(win.grid->AsInt32('selC', -9), c.sel_c) << c.cell;
        EXPECT_EQ(win.grid->touches, ++touches);
        for (long r = 0; r < 10; ++r) EXPECT_EQ(source.Select_IsRow(r), r == c.selected) << r;
    }
    EXPECT_EQ(win.grid->double_clicks, 0);

    // A double click: the click's selection, then 'dclk' = the row, touched.
    nws::test::Click(hwnd, at(5), 1, 0, 2);
    nws::test::RunUntilIdle();
    EXPECT_EQ(win.grid->AsInt32('selC', -9), 5);
    EXPECT_EQ(win.grid->AsInt32('dclk', -9), 5);
    EXPECT_EQ(win.grid->double_clicks, 1);
    for (long r = 0; r < 10; ++r) EXPECT_EQ(source.Select_IsRow(r), r == 5) << r;

    // The source is declared after win and so is destroyed first. Without this the grid would
    // still point at it while the window is taken down.
    win.window->LockWrite();
    win.grid->SetDataSource(nullptr);
    win.window->UnlockWrite();
}

TEST(uGridFlowTest, DragFromAGridReachesAGridOfAnotherWindow) {
    gridtest::Window env(10, 10);
    ASSERT_TRUE(env.started);
    TestFolder folder;
    uPhoenix phoenix;
    ASSERT_EQ(LoadGrids(folder, phoenix), 0);
    // The windows cover x 50 to 349 and 500 to 799, so they do not overlap.
    DescribedWindow from(phoenix, env.purse, "shots", 12), to(phoenix, env.purse, "bin", 13, 500);
    ASSERT_NE(from.grid, nullptr);
    ASSERT_NE(to.grid, nullptr);
    ShotSource shots, bin;
    shots.SetRecord(Rows(10));
    bin.SetRecord(Rows(2));
    from.window->LockWrite();
    from.grid->SetDataSource(&shots);
    const yRect frame = from.grid->LocalFrame();
    const yRect cell = from.grid->GetCellRect(3, frame);
    from.window->UnlockWrite();
    to.window->LockWrite();
    to.grid->SetDataSource(&bin);
    // The data source only fills the grid; registering bin as the drag sink is what routes the
    // window's drag calls to it.
    to.grid->DragSink_Register(&bin);
    to.grid->SetDragOver(true);
    to.window->UnlockWrite();

    nws::test::Click(from.grid->GetHWND(), nws::Point{int32_t(cell.left + 2), int32_t(cell.top + 2)});
    nws::test::RunUntilIdle();
    // Drag_Begin looks for a selected row, so the drags below depend on this click having selected
    // row 3.
    ASSERT_TRUE(shots.Select_IsRow(3));

    // One pass without keys for a move and one with Control for a copy. The drag calls are made
    // directly in the order enter, over, drop, end; effect starts as u_drag_none, so the expected
    // action must come from those calls.
    for (long keys : {0L, long(nws::kMkControl)}) {
        yRecord* drag = nullptr;
        ASSERT_EQ(shots.Drag_Begin(from.grid->RecordID(), yPoint(cell.left + 2, cell.top + 2), nullptr, &drag, nullptr), 0);
        u_drag_action effect = u_drag_none;
        bool repaint = false;
        to.window->DragEnter(drag, yPoint(20, 20), &effect, repaint);
        to.window->DragOver(drag, keys, yPoint(22, 20), &effect, repaint);
        EXPECT_EQ(to.window->DragDrop(drag, keys, yPoint(22, 21), &effect, repaint), keys ? 1 : 2);
        EXPECT_EQ(effect, keys ? u_drag_copy : u_drag_move);
        shots.Drag_End(from.grid->RecordID(), drag, nullptr, effect);
    }
    // Both passes deliver "row 3", so the move in the first pass did not take the row out of
    // shots.
    EXPECT_EQ(bin.dropped, (std::vector<std::string>{"row 3", "row 3"}));

    // Both sources are declared after the windows and are destroyed before them, so each grid lets
    // go of its source here, and the sink is unregistered as well.
    to.window->LockWrite();
    to.grid->DragSink_Unregister();
    to.grid->SetDataSource(nullptr);
    to.window->UnlockWrite();
    from.window->LockWrite();
    from.grid->SetDataSource(nullptr);
    from.window->UnlockWrite();
}
