// uGridFlowTest and uGridListTest: the grid view bases over real drawers and sources, drawn into
// bitmaps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GridTestSupport.h"
#include "nws.h"
#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uGridFlow_pi.h"
#include "uGridList_pi.h"
#include "uPurse.h"
#include "uView.h"
#include "yRecord.h"

namespace {

using gridtest::Canvas;
using gridtest::kHighlight;
using gridtest::kListB;
using gridtest::kMagenta;
using gridtest::Registry;

// A record source whose rows are named "row <i>", counting cursor moves and lock calls.
class CountingSource : public uRecordDataSource {
public:
    // Rows past the end of names get "row <i>", so a test can pass just a count. Each row holds a
    // 'name' and nothing else, which the check-box test relies on when it looks for 'chk.'.
    explicit CountingSource(long rows, std::vector<std::string> names = {}) {
        yRecord r;
        for (long i = 0; i < rows; ++i) {
            yRecord* c = new yRecord;
            // The pointer may lead into a temporary string. It lives until the end of the full
            // expression, so SetCString can read it, but the pointer must not be kept in a
            // variable for a later statement.
            c->SetCString('name', i < long(names.size()) ? names[size_t(i)].c_str() : ("row " + std::to_string(i)).c_str(), 0);
            r.AddChild(c);
        }
        SetRecord(r);
    }
    long Cursor_Set(long row, long column) override {
        ++cursor_sets;
        return uRecordDataSource::Cursor_Set(row, column);
    }
    void LockRead() override {
        ++reads;
        uRecordDataSource::LockRead();
    }
    void LockWrite() override {
        ++writes;
        uRecordDataSource::LockWrite();
    }
    // These count calls and never go down, unlike LockCount, which returns to 0 once the locks are
    // released. Calls made during set-up count as well, so a test saves the value or resets it
    // before the step it measures.
    long cursor_sets = 0, reads = 0, writes = 0;
};

// A flow grid whose cells are 32 x 32 (picture cells of border 8 without a sample picture).
class TestFlow : public uGridFlow_pi {
public:
    TestFlow(uPurse& purse, const yRecord& element) : uGridFlow_pi(purse, element) {}
    struct Mark {
        yRect cell;
        long where;
    };
    std::vector<Mark> marks;
    long redraws = 0;

protected:
    // Notes the mark and paints nothing, so a test can check which cell and side the base class
    // chose without reading pixels.
    void draw_insertion_mark(uOSData*, const yRect& cell, long where) override { marks.push_back({cell, where}); }
    // Counts the request and draws nothing; the selection test uses it to see which writes ask for
    // a repaint.
    void redraw() override { ++redraws; }
};

yRecord flow_element(const char* direction, const char* grow, const char* background = nullptr) {
    yRecord e;
    e.SetXMLTag("uGridFlow");
    e.SetCString('dir.', direction, 0);
    e.SetCString('grow', grow, 0);
    if (background) e.SetCString("background", background, 0);
    // The border of 8 on both sides of a 16-pixel picture gives the 32 x 32 cells that all numbers
    // in the flow tests build on.
    yRecord* cell = new yRecord("cell");
    cell->SetCString("draw_cell", "uGridDrawCell_Pict", 0);
    cell->SetInt32('bord', 8, 0);
    e.AddChild(cell);
    return e;
}

// Initialize comes first because it gives the grid the registry its drawer is found in; without a
// drawer there is no cell size. The grid gets a plain pointer to the source, which the caller
// keeps alive.
std::unique_ptr<TestFlow> make_flow(Registry& reg, uGridDataSource* source, const char* direction,
                                    const char* grow = "v", const char* background = nullptr) {
    auto flow = std::make_unique<TestFlow>(reg.purse, flow_element(direction, grow, background));
    flow->Initialize(&reg.manager);
    flow->SetDataSource(source);
    return flow;
}

}  // namespace

TEST(uGridFlowTest, CellsAreLaidOutByDirection) {
    Registry reg;
    CountingSource source(10);
    // With "lrtd" a frame of 100 pixels holds 100 / 32 = 3 columns. Index 4 is then row 1, column
    // 1, and in the frame at (10, 20) its corner is (10 + 32, 20 + 32) = (42, 52). With "tdlr" the
    // three are rows: index 7 is column 7 / 3 = 2 and row 7 % 3 = 1, at (64, 32).
    struct Case {
        const char* direction;
        yRect frame;
        long index;
        yRect cell;
    } cases[] = {
        {"lrtd", yRect(0, 0, 99, 99), 3, yRect(0, 32, 31, 63)},      // 3 columns fit: row 1, column 0
        {"lrtd", yRect(0, 0, 99, 99), 2, yRect(64, 0, 95, 31)},
        {"lrtd", yRect(10, 20, 109, 119), 4, yRect(42, 52, 73, 83)},
        {"tdlr", yRect(0, 0, 99, 99), 3, yRect(32, 0, 63, 31)},      // 3 rows fit: row 0, column 1
        {"tdlr", yRect(0, 0, 99, 99), 7, yRect(64, 32, 95, 63)},
        {"lrtd", yRect(0, 0, 20, 20), 1, yRect(0, 32, 31, 63)},      // narrower than a cell: one column
        {"xyzw", yRect(5, 5, 99, 99), 6, yRect(5, 5, 36, 36)},       // unknown: every cell at the origin
    };
    for (const Case& c : cases) {
        auto flow = make_flow(reg, &source, c.direction);
        EXPECT_EQ(flow->GetCellRect(c.index, c.frame), c.cell) << c.direction << " " << c.index;
        yRect media;
        EXPECT_EQ(flow->GetMediaRectForCell(media, c.frame, c.index), 0);
        // The media area is the cell without its border: (0, 32, 31, 63) becomes (8, 40, 23, 55),
        // which is 16 x 16.
        yRect inset = c.cell;
        inset.InsetRect(8, 8);
        EXPECT_EQ(media, inset);
    }
    EXPECT_EQ(make_flow(reg, &source, "lrtd")->Direction(), uint32_t('lrtd'));
    // An element without attributes gives the defaults. The fallback of -1 for 'selC' shows that
    // the variable exists from the start with the value 0.
    yRecord plain;
    TestFlow defaults(reg.purse, plain);
    EXPECT_EQ(defaults.Direction(), uint32_t('tdlr'));
    EXPECT_EQ(defaults.Grow(), 'v');
    EXPECT_EQ(defaults.AsInt32('selC', -1), 0);
}

TEST(uGridFlowTest, NeedsToGrowDeepensOrWidensToHoldEveryCell) {
    Registry reg;
    CountingSource source(10);
    // "v" keeps the width and counts rows: 100 pixels hold three columns, ten cells need four
    // rows, and from top 7 the bottom becomes 7 + 128 = 135. "h" keeps the height and counts rows
    // that fit: 40 pixels hold one, so ten columns of 32 are needed. A frame that is already large
    // enough must not shrink.
    struct Case {
        const char* grow;
        yRect in, out;
    } cases[] = {
        {"v", yRect(0, 0, 99, 39), yRect(0, 0, 99, 128)},    // ceil(10 / 3) x 32; bottom = top + 128
        {"v", yRect(5, 7, 104, 46), yRect(5, 7, 104, 135)},
        {"v", yRect(0, 0, 99, 199), yRect(0, 0, 99, 199)},   // tall enough: unchanged
        {"h", yRect(0, 0, 99, 39), yRect(0, 0, 320, 39)},    // one row fits: 10 x 32
        {"h", yRect(0, 0, 99, 99), yRect(0, 0, 128, 99)},    // three rows: ceil(10 / 3) x 32
    };
    for (const Case& c : cases) {
        auto flow = make_flow(reg, &source, "lrtd", c.grow);
        yRect r = c.in;
        long reads = source.reads;
        EXPECT_EQ(flow->NeedsToGrow(r), 0);
        EXPECT_EQ(r, c.out) << c.grow;
        // Exactly one read lock is taken per call, also when the frame stays as it is.
        EXPECT_EQ(source.reads, reads + 1);
    }
    yRecord plain;
    TestFlow no_source(reg.purse, flow_element("lrtd", "v"));
    no_source.Initialize(&reg.manager);
    yRect r(0, 0, 9, 9);
    EXPECT_EQ(no_source.NeedsToGrow(r), -1);
    // Without a drawer the cell size is unknown, so growing and finding a cell both report -1 even
    // though a source is set.
    TestFlow no_drawer(reg.purse, plain);   // never initialised: no registry, no drawer
    no_drawer.SetDataSource(&source);
    EXPECT_EQ(no_drawer.NeedsToGrow(r), -1);
    long index = 0;
    EXPECT_EQ(no_drawer.CellForPoint(yPoint(1, 1), index), -1);
}

TEST(uGridFlowTest, PointsMapToCellsAndDragInsertionLooksHalfACellRight) {
    Registry reg;
    CountingSource source(10);
    // The insertion index is found from the point moved 16 pixels to the right. With "lrtd", (20,
    // 5) moves to x = 36 and gives 1 where the plain lookup gives 0. At (90, 70) it moves to
    // column 3, past the three that fit: 2 * 3 + 3 = 9, the first cell of the next row. The shift
    // goes right for "tdlr" too, so (20, 40) turns from 1 into 3 + 1 = 4.
    struct Case {
        const char* direction;
        yPoint point;
        long result, index, insert;
    } cases[] = {
        {"lrtd", yPoint(5, 5), 0, 0, 0},    {"lrtd", yPoint(20, 5), 0, 0, 1},  {"lrtd", yPoint(40, 40), 0, 4, 4},
        {"lrtd", yPoint(90, 70), 0, 8, 9},  {"tdlr", yPoint(5, 40), 0, 1, 1},  {"tdlr", yPoint(40, 5), 0, 3, 3},
        {"tdlr", yPoint(20, 40), 0, 1, 4},  {"qqqq", yPoint(5, 5), -1, 77, 77},
    };
    for (const Case& c : cases) {
        auto flow = make_flow(reg, &source, c.direction);
        // The lookups below take just a point, so the grid must have its frame before them.
        flow->SetFrame(yRect(0, 0, 99, 99));
        // 77 is a marker: for the unknown direction the calls return -1 and must leave the index
        // as it was.
        long index = 77;
        EXPECT_EQ(flow->CellForPoint(c.point, index), c.result) << c.direction << " " << c.point.x << "," << c.point.y;
        EXPECT_EQ(index, c.index);
        long info = 77;
        EXPECT_EQ(flow->ObjectInfoByPoint(c.point, info), c.result);
        EXPECT_EQ(info, c.index);
        long writes = source.writes;
        info = 77;
        EXPECT_EQ(flow->Drag_InsertInfoByPoint(c.point, info), c.result);
        EXPECT_EQ(info, c.insert);
        EXPECT_EQ(source.writes, writes + 1);   // under the source's write lock
    }
}

TEST(uGridFlowTest, DrawWithClipPaintsCellsAndFillsTheRest) {
    Registry reg;
    CountingSource source(5);
    // Cell 4 is the last of five: row 1, column 1, covering 32 to 63 both ways. That leaves one
    // empty slot in its row, a 4-pixel band at the right from x = 96 and a band below from y = 64,
    // and each is probed.
    source.Select_Row(4, true);
    auto flow = make_flow(reg, &source, "lrtd");
    Canvas full(100, 100);
    yRect frame(0, 0, 99, 99);
    EXPECT_EQ(flow->DrawWithClip(&full.os, frame, frame), 0);
    // Counts the pixels that still have the marker colour; a single one means an area that neither
    // a cell nor the background fill reached.
    long magenta = 0;
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 100; ++x) magenta += full.At(x, y) == kMagenta;
    EXPECT_EQ(magenta, 0);   // cells, the rest of the last row and the bands
    EXPECT_EQ(full.At(40, 40), kHighlight);   // cell 4, selected
    EXPECT_EQ(full.At(80, 40), kListB);       // after the last cell
    EXPECT_EQ(full.At(97, 10), kListB);       // right band
    EXPECT_EQ(full.At(50, 90), kListB);       // band below
    EXPECT_EQ(source.LockCount(), 0);

    // A partial clip gives the same pixels inside it.
    struct Clip {
        // The four clips lie inside cell 4, in the band below, across the last column and the
        // right band, and on the corner where cells 0, 1, 3 and 4 meet.
        yRect clip;
    } clips[] = {{yRect(40, 40, 60, 60)}, {yRect(0, 70, 99, 99)}, {yRect(90, 0, 99, 99)}, {yRect(30, 30, 33, 33)}};
    for (const Clip& c : clips) {
        Canvas part(100, 100);
        part.dc.Save();
        // nws::Rect takes a corner with width and height, while yRect holds its last pixel. The
        // clip is set on the device as well as passed to DrawWithClip, and Save and Restore keep
        // it to this draw.
        part.dc.ClipRect(nws::Rect{c.clip.left, c.clip.top, int32_t(c.clip.Width()), int32_t(c.clip.Height())});
        EXPECT_EQ(flow->DrawWithClip(&part.os, frame, c.clip), 0);
        part.dc.Restore();
        long differ = 0;
        // The bounds include right and bottom, as yRect does. Pixels outside the clip are not
        // compared.
        for (int32_t y = c.clip.top; y <= c.clip.bottom; ++y)
            for (int32_t x = c.clip.left; x <= c.clip.right; ++x) differ += part.At(x, y) != full.At(x, y);
        EXPECT_EQ(differ, 0) << c.clip.left << "," << c.clip.top;
    }

    // No cell in the clip: the whole frame is filled.
    CountingSource empty(0);
    auto none = make_flow(reg, &empty, "lrtd");
    Canvas blank(20, 20);
    EXPECT_EQ(none->DrawWithClip(&blank.os, yRect(0, 0, 19, 19), yRect(0, 0, 19, 19)), 0);
    EXPECT_EQ(blank.At(19, 19), kListB);
    uOSData no_dc;
    // Without a device to draw on the call reports -1.
    EXPECT_EQ(flow->DrawWithClip(&no_dc, frame, frame), -1);
}

TEST(uGridFlowTest, DrawingVisitsOnlyTheCellsNearTheClip) {
    Registry reg;
    for (long rows : {100L, 10000L}) {
        CountingSource source(rows);
        auto flow = make_flow(reg, &source, "lrtd");
        // At 32 pixels a row, a top of -3200 puts row 100 at y = 0. A hundred cells fill 34 rows,
        // which end at 1088 - 3200 = -2112, far above the clip. With ten thousand, rows 100 to 103
        // meet the 100 pixels, that is cells 300 to 311.
        yRect frame(0, -3200, 99, 40000);   // scrolled down by 100 cell rows
        Canvas canvas(100, 100);
        // Reset so that cursor moves made while the grid was built are not counted. The limits
        // below do not grow with the number of rows, so a draw that walks through every cell
        // fails.
        source.cursor_sets = 0;
        EXPECT_EQ(flow->DrawWithClip(&canvas.os, frame, yRect(0, 0, 99, 99)), 0);
        if (rows == 100) {
            EXPECT_LE(source.cursor_sets, 2);   // nothing there: 34 rows of 3 end above the clip
            EXPECT_EQ(canvas.At(50, 50), kListB);
        } else {
            EXPECT_LE(source.cursor_sets, 1 + 4 * 3);   // four cell rows of three meet the clip
            EXPECT_EQ(canvas.At(50, 50), kListB);
        }
    }
}

TEST(uGridFlowTest, InsertionMarkGoesBeforeTheCellOrAfterTheLast) {
    Registry reg;
    CountingSource source(5);
    auto flow = make_flow(reg, &source, "lrtd");
    yRect frame(0, 0, 99, 99);
    Canvas canvas(100, 100);
    // The target is found with the same half-cell shift as a drop. (40, 10) moves to x = 56, so
    // the mark goes before cell 1. (60, 40) moves to x = 76, slot 5, which is past the last cell,
    // so the mark goes after cell 4. A mark needs both the drag-over state and a source that can
    // reorder.
    struct Case {
        bool over, reorder;
        yPoint point;
        long marks, where;
        yRect cell;
    } cases[] = {
        {true, true, yPoint(40, 10), 1, uGridFlow_pi::kMarkBefore, yRect(32, 0, 63, 31)},
        {true, true, yPoint(5, 40), 1, uGridFlow_pi::kMarkBefore, yRect(0, 32, 31, 63)},
        {true, true, yPoint(60, 40), 1, uGridFlow_pi::kMarkAfterLast, yRect(32, 32, 63, 63)},
        {true, true, yPoint(90, 90), 1, uGridFlow_pi::kMarkAfterLast, yRect(32, 32, 63, 63)},
        {true, false, yPoint(40, 10), 0, 0, yRect()},
        {false, true, yPoint(40, 10), 0, 0, yRect()},
    };
    for (const Case& c : cases) {
        // One grid serves all cases, so the marks of the case before must go first.
        flow->marks.clear();
        flow->SetDragOver(c.over);
        source.SetCanReorder(c.reorder);
        source.Drag_SetPoint(c.point, 0);
        EXPECT_EQ(flow->DrawWithClip(&canvas.os, frame, frame), 0);
        // ASSERT stops the test on a wrong count, because marks[0] below must not be read from an
        // empty vector.
        ASSERT_EQ(long(flow->marks.size()), c.marks) << c.point.x << "," << c.point.y;
        if (c.marks) {
            EXPECT_EQ(flow->marks[0].where, c.where);
            EXPECT_EQ(flow->marks[0].cell, c.cell);
        }
    }
}

TEST(uGridFlowTest, SelectByNameAndIndexSelectAndRedraw) {
    Registry reg;
    CountingSource source(4, {"alpha", "bravo", "charlie", "delta"});
    auto flow = make_flow(reg, &source, "lrtd");
    // The text may match anywhere in a name: "arl" is found inside "charlie", row 2.
    flow->SetCString('selN', "arl", 0);
    EXPECT_TRUE(source.Select_IsRow(2));
    EXPECT_EQ(flow->redraws, 1);
    flow->SetInt32('sele', 1, 0);
    EXPECT_TRUE(source.Select_IsRow(1));
    EXPECT_FALSE(source.Select_IsRow(2));
    EXPECT_EQ(flow->redraws, 2);
    flow->SetCString('selN', "nothing", 0);   // found nowhere: nothing selected
    for (long r = 0; r < 4; ++r) EXPECT_FALSE(source.Select_IsRow(r));
    // A search without a match still clears the selection, so it asks for a repaint as well.
    EXPECT_EQ(flow->redraws, 3);
    // 'sele' was last written as 1, so the first write of 3 is a change and redraws, and the
    // repeated one is not.
    flow->SetInt32('sele', 3, 0);
    flow->SetInt32('sele', 3, 0);   // unchanged: no second redraw
    EXPECT_EQ(flow->redraws, 4);
}

namespace {

class TestList : public uGridList_pi {
public:
    TestList(uPurse& purse, const yRecord& element) : uGridList_pi(purse, element) {}
    long changes = 0;
    std::vector<long> heights;

protected:
    void columns_changed() override { ++changes; }
    // Replaces the base version and only stores the value, so a test sees how often a height was
    // set and which one.
    void set_row_height(long h) override { heights.push_back(h); }
};

// A null argument or a border of 0 leaves that attribute out, so a test can see how the list
// treats its absence. The record is returned as a bare pointer for a parent's AddChild.
yRecord* column(const char* type, const char* data_id, const char* draw_cell = nullptr, long border = 0) {
    yRecord* c = new yRecord("column");
    if (type) c->SetCString('type', type, 0);
    if (data_id) c->SetCString("data_id", data_id, 0);
    if (draw_cell) c->SetCString("draw_cell", draw_cell, 0);
    if (border) c->SetInt32('bord', int32_t(border), 0);
    return c;
}

yRecord list_element(std::initializer_list<yRecord*> columns) {
    yRecord e("uGridList");
    yRecord* cs = new yRecord("columns");
    for (yRecord* c : columns) cs->AddChild(c);
    e.AddChild(cs);
    return e;
}

// A source that fails the test when touched.
class SpySource : public uRecordDataSource {
public:
    // The overrides only count and do not call the base class, so no lock is really taken. The
    // test itself must check that touched is still 0.
    long touched = 0;
    void LockRead() override { ++touched; }
    void LockWrite() override { ++touched; }
    long Cursor_Set(long, long) override { return ++touched, -1; }
    void Cursor_SetCheckbox(uint32_t, bool) override { ++touched; }
    bool Cursor_GetCheckbox(uint32_t, bool def) override { return ++touched, def; }
};

}  // namespace

TEST(uGridListTest, ColumnsGiveTypesIdsAndDrawersRebuiltWhenTheirCountChanges) {
    Registry reg;
    CountingSource source(3);
    // The three columns cover a known type, no type and an unknown type; the last two both end up
    // as 'text'.
    TestList list(reg.purse, list_element({column("cbox", "chk."), column(nullptr, "name"), column("oops", "name")}));
    EXPECT_EQ(list.GetDrawBack(), nullptr);
    list.Initialize(&reg.manager);
    ASSERT_NE(list.GetDrawBack(), nullptr);   // made at once
    list.SetDataSource(&source);
    EXPECT_EQ(list.AsInt32('selC', -1), 0);
    EXPECT_EQ(list.ColumnCount(), 3);
    EXPECT_EQ(list.column_type(0), uint32_t('cbox'));
    EXPECT_EQ(list.column_type(1), uint32_t('text'));
    EXPECT_EQ(list.column_type(2), uint32_t('text'));
    EXPECT_EQ(list.column_data_id(0), uint32_t('chk.'));
    EXPECT_EQ(list.column_data_id(1), uint32_t('name'));
    // An index past the last column gives 0 and is no error.
    EXPECT_EQ(list.column_data_id(9), 0u);
    EXPECT_EQ(list.drawcell_for_column(0), nullptr);   // not loaded yet

    EXPECT_EQ(list.drawcell_load(nullptr), 0);
    uGridDrawCell* first = list.drawcell_for_column(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Background(), list.GetDrawBack());
    EXPECT_NE(dynamic_cast<uGridDrawCell_Text*>(list.drawcell_for_column(2)), nullptr);
    // Compares the pointer: a second load with the same number of columns must keep the drawers,
    // since replacing them would leave first dangling.
    EXPECT_EQ(list.drawcell_load(nullptr), 0);
    EXPECT_EQ(list.drawcell_for_column(0), first);   // same count: kept

    yRecord more("columns");
    more.AddChild(column("cbox", "chk."));
    more.AddChild(column(nullptr, "name"));
    more.AddChild(column(nullptr, "name"));
    more.AddChild(column(nullptr, "pict", "uGridDrawCell_Pict"));
    // SetColumnInfo reports the change at once, but the drawers follow on the next load, which
    // sees four columns where it had made three.
    list.SetColumnInfo(more);
    EXPECT_EQ(list.changes, 1);
    EXPECT_EQ(list.drawcell_for_column(3), nullptr);   // until the next draw
    EXPECT_EQ(list.drawcell_load(nullptr), 0);
    EXPECT_NE(dynamic_cast<uGridDrawCell_Pict*>(list.drawcell_for_column(3)), nullptr);

    // Initialize was never called, so there is no registry to take drawers from and the load
    // fails.
    TestList unregistered(reg.purse, list_element({column(nullptr, "name")}));
    EXPECT_EQ(unregistered.drawcell_load(nullptr), -1);
}

TEST(uGridListTest, RowHeightIsTheTallestCellAndRwHtLaysTheTreeOut) {
    Registry reg;
    CountingSource source(3);
    uRootView root(reg.purse);
    root.SetFrame(yRect(0, 0, 199, 199));
    yRecord element = list_element({column(nullptr, "name"), column(nullptr, "pict", "uGridDrawCell_Pict", 20)});
    element.SetBool('RwHt', true, 0);
    auto* list = new TestList(reg.purse, element);
    ASSERT_EQ(root.AddChildView(list), 0);
    list->Initialize(&reg.manager);
    list->SetDataSource(&source);
    root.Layout(root.Frame());
    // Before the drawers are loaded the list fills the root, 0 to 199. The row height is not known
    // until drawcell_load has asked each column's drawer.
    EXPECT_EQ(list->Height(), 200);
    EXPECT_EQ(list->drawcell_load(nullptr), 0);
    EXPECT_EQ(list->RowHeight(), 56);   // 16 + 2 x 20, taller than the text's 32
    // One entry means the height was set once, with the tallest column's value.
    EXPECT_EQ(list->heights, std::vector<long>{56});
    EXPECT_EQ(list->Height(), 56);   // the tree was laid out again with the row height
    EXPECT_EQ(source.LockCount(), 0);
}

TEST(uGridListTest, CheckboxColumnsWriteThroughTheirDataIdOnly) {
    Registry reg;
    TestList list(reg.purse, list_element({column("cbox", nullptr), column("cbox", "chk.")}));
    list.Initialize(&reg.manager);
    SpySource spy;
    list.SetDataSource(&spy);
    // The first argument is the row and the second the column. Column 0 has no data id, so the
    // write is refused and the read gives false before any lock or cursor call.
    EXPECT_EQ(list.set_checkbox_column(0, 0, true), -1);
    EXPECT_FALSE(list.get_checkbox_column(0, 0));
    EXPECT_EQ(spy.touched, 0);   // no "data_id": the source is never touched

    CountingSource source(2);
    list.SetDataSource(&source);
    EXPECT_FALSE(list.get_checkbox_column(1, 1));
    EXPECT_EQ(list.set_checkbox_column(1, 1, true), 0);
    EXPECT_TRUE(list.get_checkbox_column(1, 1));
    // The write reached row 1 alone; the same column in row 0 still reads false.
    EXPECT_FALSE(list.get_checkbox_column(0, 1));
    EXPECT_EQ(list.set_checkbox_column(5, 1, true), -1);   // no such row
    // The refused write to row 5 must give back its lock too.
    EXPECT_EQ(source.LockCount(), 0);
    yRecord rows;
    source.GetRecord(rows);
    EXPECT_TRUE(rows.Child(1)->AsBool('chk.', false));
    // Reading a check box that was never written gives false and must not create the variable in
    // the row.
    EXPECT_FALSE(rows.Child(0)->ExistsID('chk.'));
}
