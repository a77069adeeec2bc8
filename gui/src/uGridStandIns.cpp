// Lock order: the view table's (GUI_Lock*), then the source's.
#include "uGridStandIns.h"

#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uPhoenix.h"
#include "uPurse.h"

#include <algorithm>

namespace {

constexpr nws::Colour kAccent{0, 120, 215, 255};
// Stands in until a drawer has reported a height; painting and hit testing both fall back to it,
// so they agree on where rows lie.
constexpr long kDefaultRowHeight = 20;
constexpr int32_t kCheckBox = 13;

// Holds the view table's lock for a scope when the view has a window (none: nothing to take).
class ViewLock {
public:
    ViewLock(uView& v, bool write) : v_(v), write_(write) {
        // The result is remembered so that the destructor releases only a lock that was really
        // taken.
        held_ = (write ? v.GUI_LockWrite() : v.GUI_LockRead()) == 0;
    }
    ~ViewLock() {
        if (held_) write_ ? v_.GUI_UnlockWrite() : v_.GUI_UnlockRead();
    }
    ViewLock(const ViewLock&) = delete;
    ViewLock& operator=(const ViewLock&) = delete;

private:
    uView& v_;
    bool write_;
    bool held_;
};


}  // namespace

// ---- flow grid ----


uView* uGridFlowStandIn::Factory(uPurse& purse, const char*, const yRecord& element) {
    auto* grid = new uGridFlowStandIn(purse, element);
    // The manager is handed over before the view is returned, because the drawers are made from it
    // on first use.
    grid->Initialize(purse.GridDrawCellManager());
    return grid;
}


// Gives the frame in window coordinates: the view's size at the origin, grown to hold all cells,
// then moved back by the scroll offset. At a vertical offset of 40 the top is -40, so the cell at
// 40 in the content appears at the window's top. Without a source or drawer it keeps the view's
// size.
yRect uGridFlowStandIn::LocalFrame() {
    yRect r(Frame().Width(), Frame().Height());
    NeedsToGrow(r);
    if (Grow() == 'h') r.MoveBy(-offset_, 0);
    else r.MoveBy(0, -offset_);
    return r;
}

void uGridFlowStandIn::ScrollBy(long delta) {
    yRect r(Frame().Width(), Frame().Height());
    NeedsToGrow(r);
    bool across = Grow() == 'h';
    // NeedsToGrow's edge is one pixel past the cells (left + width): the range ends at the cells.
    long grown = across ? r.Width() : r.Height(), shown = across ? Frame().Width() : Frame().Height();
    if (grown > shown) --grown;
    long most = std::max(0L, grown - shown);
    // With 100 pixels shown and cells reaching 160, the edge gives 161, which is reduced to 160,
    // so the offset ends at 60: from 50, a step of 20 stops there. Content that fits gives a range
    // of 0.
    long offset = std::clamp(offset_ + delta, 0L, most);
    if (offset == offset_) return;
    offset_ = offset;
    redraw();
}

void uGridFlowStandIn::draw_insertion_mark(uOSData* os, const yRect& cell, long where) {
    if (!os || !os->dc) return;
    // The mark is two pixels wide and straddles the cell's edge: before a cell it covers left - 1
    // and left, after the last one right and right + 1.
    int32_t x = where == kMarkAfterLast ? cell.right : cell.left - 1;
    os->dc->FillRect(nws::Rect{x, cell.top, 2, int32_t(cell.Height())}, kAccent);
}

void uGridFlowStandIn::paint(nws::Hwnd hwnd) {
    paint_over(hwnd, DrawBack(), [this](uOSData& os, const yRect& clip) {
        if (DataSource()) DrawWithClip(&os, LocalFrame(), clip);
    });
}

void uGridFlowStandIn::double_click() {
    // Relies on click having stored the row under the pointer in 'selC'; it stores -1 for empty
    // space, and then nothing is reported.
    const int32_t index = AsInt32('selC', -1);
    if (index >= 0) SetInt32('dclk', index, 1);
}

void uGridFlowStandIn::click(nws::Point pt, uint32_t keys) {
    uGridDataSource* source = DataSource();
    if (!source) return;
    nws::SetFocus(GetHWND());
    ViewLock lock(*this, true);
    // Worked out before the source's write lock, because NeedsToGrow takes the read lock itself.
    yRect frame = LocalFrame();
    long index = -1;
    source->LockWrite();
    // Subtracting the frame's corner undoes the scrolling: with the top at -40, a click at y = 10
    // becomes 50, which is row 2 for cells 20 high. The row count is checked here because
    // CellForPoint also returns indexes past the end.
    bool on_cell = CellForPoint(yPoint(pt.x - frame.left, pt.y - frame.top), frame, index) == 0 && index >= 0 &&
                   index < source->RowCount();
    if (!on_cell) {
        source->Select_DeselectAll();
        // Makes 'selC' report -1 for a click beside the cells, whatever index the hit test
        // produced.
        index = -1;
    } else if (keys & nws::kMkControl) {
        source->Select_InvertRow(index);
    } else if (keys & nws::kMkShift) {
        source->Select_GrowTo(index);
    } else {
        source->Select_DeselectAll();
        source->Select_Row(index, true);
        // Of the three ways to click a cell, only the plain one sets the anchor and the last
        // click's rectangle. Control is tested before Shift, so holding both inverts the row.
        source->Select_SetAnchor(index);
        source->SetLastClickOnCellRect(GetCellRect(index, frame));
    }
    source->UnlockWrite();
    SetInt32('selC', int32_t(index), 1);
    redraw();
}

void uGridFlowStandIn::wheel(int32_t delta) {
    long w = 0, h = 0;
    if (uGridDrawCell* cell = DrawCell()) {
        ViewLock lock(*this, false);
        cell->CellSize(DataSource(), &w, &h);
    }
    // Turning the wheel forward gives a positive delta and moves towards the start: 240 with cells
    // 20 high scrolls by -40. The division drops parts of a notch, so a delta below 120 moves
    // nothing. The step is at least one pixel even when the size is unknown.
    ScrollBy(-delta / 120 * std::max(1L, Grow() == 'h' ? w : h));
}

// ---- list grid ----


uView* uGridListStandIn::Factory(uPurse& purse, const char*, const yRecord& element) {
    auto* grid = new uGridListStandIn(purse, element);
    grid->Initialize(purse.GridDrawCellManager());
    return grid;
}


// Called from drawcell_load when the tallest drawer changes; it keeps the height for painting and
// hit testing and asks for a repaint.
void uGridListStandIn::set_row_height(long height) {
    shown_row_height_ = height;
    invalidate();
}

long uGridListStandIn::ColumnWidth(long column) {
    const yRecord* c = Column(column);
    // An existing column is at least one pixel wide, and one without a width gets 100; 0 means
    // there is no such column.
    return c ? std::max<long>(1, uGridColumnRecord::GetColumnWidth(*c, 100)) : 0;
}

void uGridListStandIn::ScrollRows(long rows) {
    long count = 0;
    if (uGridDataSource* s = DataSource()) {
        s->LockRead();
        count = s->RowCount();
        s->UnlockRead();
    }
    // The last row may be scrolled up to the top edge: with 10 rows, 8 + 3 becomes 9. An empty or
    // missing source brings the first row back to 0.
    long first = std::clamp(first_row_ + rows, 0L, std::max(0L, count - 1));
    if (first == first_row_) return;
    first_row_ = first;
    invalidate();
}

// The outputs count only when the result is 0, since row and column may already have been written
// before a later test fails. With rows 20 high and first row 5, y = 45 is row 7; with columns of
// 100 and 50, x = 120 is column 1.
long uGridListStandIn::CellAt(nws::Point pt, long& row, long& column) {
    long height = shown_row_height_ > 0 ? shown_row_height_ : kDefaultRowHeight;
    if (pt.x < 0 || pt.y < 0) return -1;
    row = first_row_ + pt.y / height;
    long x = 0;
    for (column = 0; column < ColumnCount(); ++column) {
        x += ColumnWidth(column);
        if (pt.x < x) break;
    }
    if (column >= ColumnCount()) return -1;
    uGridDataSource* s = DataSource();
    if (!s) return -1;
    s->LockRead();
    long count = s->RowCount();
    s->UnlockRead();
    return row < count ? 0 : -1;
}

void uGridListStandIn::paint(nws::Hwnd hwnd) {
    {
        // Drawers and row height may change the view (and lay the tree out): the write lock.
        ViewLock lock(*this, true);
        // Has to come before the painting below, which uses the drawers and the row height as they
        // stand.
        drawcell_load(nullptr);
    }
    paint_over(hwnd, GetDrawBack(), [this, hwnd](uOSData& os, const yRect& clip) {
        uGridDataSource* source = DataSource();
        if (!source) return;
        nws::DC& dc = *os.dc;
        long height = shown_row_height_ > 0 ? shown_row_height_ : kDefaultRowHeight;
        nws::Rect client = nws::GetClientRect(hwnd);
        source->LockRead();
        long count = source->RowCount();
        for (long row = first_row_, y = 0; row < count && y < client.h; ++row, y += height) {
            // A row outside the clip is passed over, but the loop still advances y, so the
            // following rows keep their places.
            if (y + height - 1 < clip.top || y > clip.bottom) continue;
            bool selected = source->Select_IsRow(row);
            long x = 0;
            for (long column = 0; column < ColumnCount() && x < client.w; ++column) {
                long width = ColumnWidth(column);
                yRect cell(x, y, x + width - 1, y + height - 1);
                // Advanced before the cursor test, so that a cell that cannot be read leaves a gap
                // and does not shift the columns after it.
                x += width;
                if (source->Cursor_Set(row, column) != 0) continue;
                if (column_type(column) == uGridColumnRecord::kCheckbox) {
                    uGridDrawBack_Auto canvas(&os, GetDrawBack(), selected, row % 2, false);
                    canvas.Draw(cell);
                    // Centres the box: in a cell 100 wide it starts (100 - 13) / 2 = 43 pixels
                    // from the left.
                    nws::Rect box{int32_t(cell.left + (width - kCheckBox) / 2), int32_t(cell.top + (height - kCheckBox) / 2),
                                  kCheckBox, kCheckBox};
                    dc.FillRect(box, nws::Colour{255, 255, 255, 255});
                    dc.FrameRect(box, nws::Colour{122, 122, 122, 255});
                    uint32_t id = column_data_id(column);
                    // The mark leaves 3 pixels free on each side of the box, so it is 7 pixels
                    // square.
                    if (id && source->Cursor_GetCheckbox(id, false))
                        dc.FillRect(nws::Rect{box.x + 3, box.y + 3, kCheckBox - 6, kCheckBox - 6}, kAccent);
                } else if (uGridDrawCell* drawer = drawcell_for_column(column)) {
                    drawer->Draw(&os, source, cell);
                }
            }
        }
        source->UnlockRead();
    });
}

void uGridListStandIn::click(nws::Point pt, uint32_t) {
    long row = -1, column = -1;
    if (CellAt(pt, row, column) != 0) return;
    nws::SetFocus(GetHWND());
    ViewLock lock(*this, true);
    // A click in a checkbox column flips the value and leaves the selection alone; in other
    // columns it selects just that row.
    if (column_type(column) == uGridColumnRecord::kCheckbox) {
        bool value = !get_checkbox_column(row, column);
        // The change is announced only when the source could reach the cell.
        if (set_checkbox_column(row, column, value) == 0) SetBool('chk.', value, 1);
    } else if (uGridDataSource* s = DataSource()) {
        s->LockWrite();
        s->Select_DeselectAll();
        s->Select_Row(row, true);
        s->UnlockWrite();
        SetInt32('selC', int32_t(row), 1);
    }
    nws::InvalidateRect(GetHWND(), nullptr, false);
}

// Three rows for each full notch: a delta of 240 moves 6 rows towards the start.
void uGridListStandIn::wheel(int32_t delta) { ScrollRows(-delta / 120 * 3); }

// Ties the names used for views to the factories above, so it has to run before a view of either
// name is asked for.
void uGridStandIns::Register(uPhoenix& phoenix) {
    phoenix.RegisterView(yString("uGridFlow"), &uGridFlowStandIn::Factory);
    phoenix.RegisterView(yString("uGridList"), &uGridListStandIn::Factory);
}
