// Lock order: the view table's lock (GUI_Lock*), then the source's (LockRead, LockWrite).
#include "uwGrids.h"

#include <algorithm>
#include <cstring>

#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uPatois.h"
#include "uwLookup.h"
#include "uPurse.h"
#include "uWinUtils.h"
#include "uwTheme.h"
#include "uwViews.h"

namespace {

// Holds a source's lock for a scope (nothing for a null source).
class SourceLock {
public:
    // The source and the kind of lock are fixed for the object's life, so the destructor releases
    // exactly what was taken here.
    SourceLock(uGridDataSource* s, bool write) : s_(s), write_(write) {
        if (s_) write_ ? s_->LockWrite() : s_->LockRead();
    }
    ~SourceLock() {
        if (s_) write_ ? s_->UnlockWrite() : s_->UnlockRead();
    }
    SourceLock(const SourceLock&) = delete;
    SourceLock& operator=(const SourceLock&) = delete;

private:
    // Borrowed, not owned: the source has to outlive the scope.
    uGridDataSource* s_;
    bool write_;
};

// Takes and drops the read lock itself, so the count may be out of date once returned. Code that
// walks the rows takes its own SourceLock and calls RowCount under it, as uwGridList::Paint does.
long rows_of(uGridDataSource* s) {
    if (!s) return 0;
    SourceLock lock(s, false);
    return s->RowCount();
}

// Used by the list grid until set_row_height gives a positive height.
constexpr long kDefaultRowHeight = 20;

}  // namespace

// ---- flow grid ----

uwGridFlow::uwGridFlow(uPurse& purse, const yRecord& element) : uwNative(purse, element) {}

uView* uwGridFlow::Factory(uPurse& purse, const char*, const yRecord& element) {
    auto* grid = new uwGridFlow(purse, element);
    grid->Initialize(purse.GridDrawCellManager());
    return grid;
}

long uwGridFlow::QueryInterface(const char* name, void** out) {
    return uwAnswerInterface<uwGridFlow_XI>(this, name, out);
}

long uwGridFlow::Attach(uPurse* purse, uGridDataSource* source) {
    if (purse && purse->GridDrawCellManager()) Initialize(purse->GridDrawCellManager());
    // Has to come before Reload, because SetFrame fits the grid to its cells only when there is a
    // source.
    SetDataSource(source);
    return Reload();
}

long uwGridFlow::Reload() {
    // The space the cells need may have changed, so the enclosing scroll view is laid out again at
    // its present frame. A grid with any other parent is just repainted.
    if (auto* scroll = dynamic_cast<uwScrollView*>(Parent())) scroll->Layout(scroll->Frame());
    Invalidate();
    return 0;
}

void uwGridFlow::SetFrame(const yRect& frame) {
    yRect r = frame;
    auto* scroll = dynamic_cast<uwScrollView*>(Parent());
    // Only a grid inside a scroll view sizes itself to its cells. Elsewhere, or before it has a
    // source and a cell drawer, it takes the frame it is given.
    if (scroll && DataSource() && DrawCell()) {
        yRect need = r;
        if (NeedsToGrow(need) == 0) {
            const yRect visible = scroll->VisibleContentRect();
            // NeedsToGrow's edge is one pixel past the cells.
            if (Grow() == 'h') r.SetWidth(std::max<long>(need.right - need.left, visible.Width()));
            else r.SetHeight(std::max<long>(need.bottom - need.top, visible.Height()));
        }
    }
    uwNative::SetFrame(r);
}

long uwGridFlow::RefreshRow(long row, long) {
    nws::Hwnd h = GetHWND();
    if (!h || row < 0 || !DataSource()) return -1;
    // Repaints one cell instead of the whole grid. A negative row, a missing window or a missing
    // source gives -1 and repaints nothing.
    const yRect cell = GetCellRect(row, LocalFrame());
    const nws::Rect r = ToNws(cell);
    ++refreshed_;
    nws::InvalidateRect(h, &r, false);
    return 0;
}

long uwGridFlow::CellAtPoint(const yPoint& point, long* cell, yRect* rect) {
    if (!cell || !rect || !DataSource()) return -1;
    const yRect local = LocalFrame();
    if (point.x < 0 || point.y < 0 || point.x > local.right || point.y > local.bottom) return -1;
    long index = -1;
    yRect r;
    {
        // One read lock covers the lookup, the range check and the rectangle, so the row count
        // cannot change between them. The outputs are written only on success, and a caller's
        // values survive a -1.
        SourceLock lock(DataSource(), false);
        if (CellForPoint(point, local, index) != 0 || index < 0 || index >= DataSource()->RowCount()) return -1;
        r = GetCellRect(index, local);
    }
    // Points in the gaps between cells meet no cell.
    if (point.x < r.left || point.x > r.right || point.y < r.top || point.y > r.bottom) return -1;
    *cell = index;
    *rect = r;
    return 0;
}

void uwGridFlow::draw_insertion_mark(uOSData* os, const yRect& cell, long where) {
    if (!os || !os->dc) return;
    // The mark is 2 pixels wide. Before a cell it covers the pixel left of the cell and the cell's
    // first column; after the last cell it starts on that cell's right edge.
    const int32_t x = where == kMarkAfterLast ? cell.right : cell.left - 1;
    os->dc->FillRect(nws::Rect{x, cell.top, 2, int32_t(cell.Height())}, uwTheme::kAccent);
}

void uwGridFlow::Paint(nws::DC& dc, const nws::Rect& clip_rect) {
    uOSData os{GetHWND(), &dc, 0};
    const yRect clip = FromNws(clip_rect);
    {
        // The inner scope ends the background canvas before the cells are drawn over it.
        uGridDrawBack_Auto canvas(&os, DrawBack(), false, 0, false);
        canvas.Draw(clip);
    }
    uGridDataSource* source = DataSource();
    if (!source) return;
    DrawWithClip(&os, LocalFrame(), clip);
    if (HasFocus()) {
        long anchor = -1;
        {
            SourceLock lock(source, false);
            // The anchor may point past the end if rows have gone since it was set, so it is
            // checked against the count. The lock is dropped before the focus frame is drawn.
            if (source->Select_GetAnchor(anchor) != 0 || anchor >= source->RowCount()) anchor = -1;
        }
        if (anchor >= 0 && DrawBack()) DrawBack()->DrawFocus(&os, GetCellRect(anchor, LocalFrame()));
    }
}

long uwGridFlow::cell_at(nws::Point p) {
    long index = -1;
    yRect rect;
    return CellAtPoint(yPoint(p.x, p.y), &index, &rect) == 0 ? index : -1;
}

long uwGridFlow::select(long index, uint32_t keys) {
    uGridDataSource* source = DataSource();
    // Takes the write lock itself, so callers finish their read locks first. The index is not
    // checked against the row count here: they pass one that is in range, or -1 for no cell.
    SourceLock lock(source, true);
    // A click on no cell clears the selection whatever keys are held.
    if (index < 0) {
        source->Select_DeselectAll();
        return -1;
    }
    if (keys & nws::kMkControl) {
        source->Select_InvertRow(index);
    } else if (keys & nws::kMkShift) {
        // Control and Shift both leave the anchor alone; only a plain click moves it. Repeated
        // Shift clicks thus do not reset the anchor from here.
        source->Select_GrowTo(index);
    } else {
        source->Select_DeselectAll();
        source->Select_Row(index, true);
        source->Select_SetAnchor(index);
        source->SetLastClickOnCellRect(GetCellRect(index, LocalFrame()));
    }
    return index;
}

void uwGridFlow::show_cell(long index) {
    auto* scroll = dynamic_cast<uwScrollView*>(Parent());
    if (!scroll || index < 0) return;
    // Uses Frame() where hit testing and painting use LocalFrame(), so the rectangle carries the
    // grid's own position within the scroll view.
    scroll->ShowRect(GetCellRect(index, Frame()));
}

void uwGridFlow::MouseDown(nws::Point pt, uint32_t keys, bool double_click) {
    // Both fields describe the current press alone, so what the last one left is cleared before
    // the early returns below.
    press_on_selected_ = false;
    pending_invert_ = -1;
    Gesture([&] {
        if (!DataSource()) return;
        long index = cell_at(pt);
        // Control on a selected cell would deselect it, yet the press may be the start of a drag
        // of the selection. The inversion therefore waits in pending_invert_: MouseUp carries it
        // out, and HWND_DragInfo cancels it.
        if (index >= 0 && (keys & nws::kMkControl) && !double_click) {
            SourceLock lock(DataSource(), false);
            if (DataSource()->Select_IsRow(index)) {
                pending_invert_ = index;
                press_on_selected_ = true;
                return;
            }
        }
        // The read lock above ended with its block, before select asks for the write lock.
        index = select(index, keys);
        SetInt32('selC', int32_t(index), 1);
        if (double_click && index >= 0) SetInt32('dclk', int32_t(index), 1);
        if (index >= 0) {
            SourceLock lock(DataSource(), false);
            // Asks the source instead of assuming the cell is selected, since a Control or Shift
            // click need not leave it so. HWND_DragInfo offers a drag only when this is true.
            press_on_selected_ = DataSource()->Select_IsRow(index);
        }
    });
    Invalidate();
}

void uwGridFlow::MouseUp(nws::Point, uint32_t) {
    const long index = pending_invert_;
    pending_invert_ = -1;
    if (index < 0) return;
    Gesture([&] {
        // Rows may have gone between press and release, so the stored index is checked again
        // before use.
        if (!DataSource() || index >= rows_of(DataSource())) return;
        select(index, nws::kMkControl);
        SetInt32('selC', int32_t(index), 1);
    });
    Invalidate();
}

long uwGridFlow::HWND_DragInfo(uDragSource** source, long* value) {
    // A drag starts only from a press on a selected cell; a press in a gap or on a cell left
    // unselected gives -1.
    if (!press_on_selected_ || !source || !value) return -1;
    pending_invert_ = -1;   // a drag, not a click
    uwViewLock lock(*this, false);
    *source = DragSource();
    *value = RecordID();
    return *source ? 0 : -1;
}

void uwGridFlow::ContextClick(nws::Point pt, uint32_t) {
    yRecord menu;
    long index = -1;
    Gesture([&] {
        if (!DataSource()) return;
        // Passing no keys makes the cell under the pointer the whole selection, even if it was one
        // of several selected. On empty ground everything is deselected and 'selC' becomes -1.
        index = select(cell_at(pt), 0);
        SetInt32('selC', int32_t(index), 1);
        if (index < 0) return;
        SetInt32('cclk', int32_t(index), 1);
        SourceLock lock(DataSource(), false);
        // If the cursor cannot be placed or gives no menu, the record is emptied, and the child
        // count below then stops the popup.
        if (DataSource()->Cursor_Set(index, 0) != 0 || DataSource()->Cursor_GetContextMenu(menu) != 0)
            menu.MakeEmpty();
    });
    Invalidate();
    if (index < 0 || menu.ChildCount() == 0 || !GetHWND()) return;
    // The menu's nested loop runs with no lock held.
    const uint32_t id = uWinUtils::DoPopup1(GetHWND(), pt, menu, 0, 0);
    const char* command = id ? uWinUtils::CommandForPopupResult(id, menu) : nullptr;
    if (!command || !*command) return;
    // The command goes into 'cmd.' in a gesture of its own, since the first one ended before the
    // menu opened.
    Gesture([&] { SetCString('cmd.', command, 1); });
}

bool uwGridFlow::KeyDown(uint32_t vk, uint32_t) {
    if (vk != nws::kVkReturn && vk != nws::kVkLeft && vk != nws::kVkRight && vk != nws::kVkUp && vk != nws::kVkDown)
        return false;
    Gesture([&] {
        uGridDataSource* source = DataSource();
        if (!source) return;
        long count = 0, current = -1;
        {
            SourceLock lock(source, false);
            count = source->RowCount();
            // The anchor counts as the current cell only while it is in range and selected.
            // Otherwise the first selected row takes its place, or -1 if there is none.
            if (source->Select_GetAnchor(current) != 0 || current >= count || !source->Select_IsRow(current)) {
                current = -1;
                for (long r = 0; r < count && current < 0; ++r)
                    if (source->Select_IsRow(r)) current = r;
            }
        }
        if (vk == nws::kVkReturn) {
            if (current >= 0) SetInt32('dclk', int32_t(current), 1);
            return;
        }
        long next = current;
        if (current < 0) {
            // With nothing selected, any arrow key goes to the first cell; an empty source gives
            // -1 and nothing happens.
            next = count > 0 ? 0 : -1;
        } else {
            // The neighbour on screen: the point one cell over from the current cell's centre.
            const yRect local = LocalFrame();
            const yRect r = GetCellRect(current, local);
            yPoint p((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            const long w = r.Width(), h = r.Height();
            if (vk == nws::kVkLeft) p.x -= w;
            else if (vk == nws::kVkRight) p.x += w;
            else if (vk == nws::kVkUp) p.y -= h;
            else p.y += h;
            long index = -1;
            // Stepping by geometry works however the cells are laid out in rows and columns. If
            // the point leaves the grid or meets no cell, next stays equal to current and the
            // selection does not move.
            if (p.x >= 0 && p.y >= 0 && p.x <= local.right && p.y <= local.bottom &&
                CellForPoint(p, local, index) == 0 && index >= 0 && index < count)
                next = index;
        }
        if (next < 0 || next == current) return;
        select(next, 0);
        SetInt32('selC', int32_t(next), 1);
        show_cell(next);
    });
    Invalidate();
    // An accepted key counts as handled even at an edge where nothing moved.
    return true;
}

// ---- list grid ----

uwGridList::uwGridList(uPurse& purse, const yRecord& element) : uwNative(purse, element) {}

uView* uwGridList::Factory(uPurse& purse, const char*, const yRecord& element) {
    auto* grid = new uwGridList(purse, element);
    grid->Initialize(purse.GridDrawCellManager());
    return grid;
}

long uwGridList::QueryInterface(const char* name, void** out) {
    return uwAnswerInterface<uwGridList_XI>(this, name, out);
}

long uwGridList::Attach(uPurse* purse, uGridDataSource* source) {
    if (purse && purse->GridDrawCellManager()) Initialize(purse->GridDrawCellManager());
    SetDataSource(source);
    first_row_ = 0;
    // Loading the drawers needs the view's write lock, so it is left to the next BeforePaint. The
    // list also starts again from its first row.
    load_pending_ = true;
    Invalidate();
    return 0;
}

long uwGridList::Redraw() {
    // Loads the drawers at once, where Attach and columns_changed wait for the next BeforePaint.
    // The flag set next makes that BeforePaint scroll the first selected row into view.
    drawcell_load(nullptr);
    show_selection_ = true;
    Invalidate();
    return 0;
}

void uwGridList::columns_changed() {
    load_pending_ = true;
    Invalidate();
}

void uwGridList::set_row_height(long height) {
    shown_row_height_ = height;
    Invalidate();
}

void uwGridList::SetFrame(const yRect& frame) {
    uwNative::SetFrame(frame);
    if (bar_.GetHWND()) bar_.DoMoveWindow(bar_rect(), true);
}

long uwGridList::ShownRowHeight() const { return shown_row_height_ > 0 ? shown_row_height_ : kDefaultRowHeight; }

long uwGridList::ColumnWidth(long column) const {
    const yRecord* c = Column(column);
    // A column that exists is at least 1 pixel wide and defaults to 100. A missing one counts as
    // 0.
    return c ? std::max<long>(1, uGridColumnRecord::GetColumnWidth(*c, 100)) : 0;
}

long uwGridList::row_count() { return rows_of(DataSource()); }

// Counts whole rows only, and at least one even in a tiny view. With 110 pixels under the header
// and rows of 20 the answer is 5; Paint still draws the half-visible sixth.
long uwGridList::rows_shown() const { return std::max<long>(1, (Height() - kHeader) / ShownRowHeight()); }

void uwGridList::ScrollRows(long rows) {
    uwViewLock lock(*this, false);
    const long count = row_count();
    // The last allowed first row is the one that puts the final row at the bottom. With 12 rows
    // and 5 shown the limit is 7, so scrolling 3 down from row 6 stops at 7. A list shorter than
    // the view stays at 0.
    const long first = std::clamp(first_row_ + rows, 0L, std::max(0L, count - rows_shown()));
    if (first == first_row_) return;
    first_row_ = first;
    update_bar();
    Invalidate();
}

yRect uwGridList::bar_rect() const {
    const yRect f = Frame();
    // Both edges are inclusive, hence the + 1: a right edge at 299 with a bar 16 wide gives 284 to
    // 299.
    return yRect(f.right - uwScrollView::kBar + 1, f.top + kHeader, f.right, f.bottom);
}

void uwGridList::WindowMade() {
    bar_.MakeWindow(GetHWND(), bar_rect());
    bar_.HWND_SetVisible(false);
}

void uwGridList::update_bar() {
    // Off the main thread nothing is touched, not even the remembered bar values, so a later call
    // on the main thread still sees the differences and applies them.
    if (!bar_.GetHWND() || !nws::IsMainThread()) return;
    const long count = row_count(), page = rows_shown();
    const bool shown = count > page;
    if (shown != bar_shown_) {
        bar_shown_ = shown;
        bar_.HWND_SetVisible(shown);
    }
    if (count != bar_total_ || page != bar_page_) {
        bar_total_ = count;
        bar_page_ = page;
        bar_.SetMaxPage(count, page);
    }
    if (first_row_ != bar_pos_) {
        bar_pos_ = first_row_;
        nws::ScrollInfo info = nws::GetScrollInfo(bar_.GetHWND());
        info.pos = int32_t(first_row_);
        nws::SetScrollInfo(bar_.GetHWND(), info, true);
    }
}

long uwGridList::CellAt(nws::Point pt, long& row, long& column) {
    if (pt.x < 0 || pt.y < kHeader) return -1;
    // With rows of 20 and first_row_ at 3, a point 45 pixels below the header is in row 5. The
    // results are written before the last checks, so row and column mean something only when 0 is
    // returned.
    row = first_row_ + (pt.y - kHeader) / ShownRowHeight();
    long x = 0;
    for (column = 0; column < ColumnCount(); ++column) {
        // Adds up widths until the point lies left of the running edge. With columns of 100 and
        // 50, x 120 passes the first edge at 100 and stops at 150, in column 1.
        x += ColumnWidth(column);
        if (pt.x < x) break;
    }
    if (column >= ColumnCount()) return -1;
    return row < row_count() ? 0 : -1;
}

void uwGridList::BeforePaint() {
    // The flag is cleared before the load, so a change that arrives during it asks for another
    // one.
    if (load_pending_.exchange(false)) {
        // Drawers and the row height may change the view (and lay the tree out): the write lock.
        uwViewLock lock(*this, true);
        drawcell_load(nullptr);
    }
    // The first row may have gone with rows the glass removed.
    uwViewLock lock(*this, false);
    const long count = row_count();
    if (first_row_ > std::max(0L, count - rows_shown())) first_row_ = std::max(0L, count - rows_shown());
    if (show_selection_.exchange(false))
        if (uGridDataSource* source = DataSource()) {
            SourceLock hold(source, false);
            // Brings only the first selected row into view and moves as little as it can. With 5
            // rows shown from row 0, a selected row 9 makes row 5 the first, showing 5 to 9.
            for (long row = 0; row < source->RowCount(); ++row) {
                if (!source->Select_IsRow(row)) continue;
                if (row < first_row_) first_row_ = row;
                else if (row >= first_row_ + rows_shown()) first_row_ = row - rows_shown() + 1;
                break;
            }
        }
    // Comes last, after first_row_ has been corrected, so that the bar gets the final position.
    update_bar();
}

void uwGridList::Paint(nws::DC& dc, const nws::Rect& clip_rect) {
    uOSData os{GetHWND(), &dc, 0};
    const nws::Rect client = ClientRect();
    const bool ghosted = IsGhosted(true);
    {
        uGridDrawBack_Auto canvas(&os, GetDrawBack(), false, 0, false);
        canvas.Draw(FromNws(clip_rect));
    }
    // Columns and rows stop short of the scroll bar while it is shown; the header's ground runs
    // the full width.
    const int32_t right = bar_shown_ ? client.w - uwScrollView::kBar : client.w;
    // The header: column titles with 1-pixel separators.
    dc.FillRect(nws::Rect{0, 0, client.w, kHeader}, ghosted ? uwTheme::kDisabledFace : uwTheme::kFace);
    dc.Line(nws::Point{0, kHeader - 1}, nws::Point{client.w - 1, kHeader - 1}, uwTheme::kBorder);
    const PangoFontDescription* font = uwTheme::Font(Purse(), FindFontID());
    dc.SelectFont(font);
    dc.SetBkMode(true);
    dc.SetTextColor(ghosted ? uwTheme::kDisabledText : uwTheme::kText);
    {
        long x = 0;
        for (long column = 0; column < ColumnCount() && x < right; ++column) {
            const long width = ColumnWidth(column);
            nws::Rect title{int32_t(x + 4), 0, int32_t(std::max<long>(1, width - 8)), kHeader - 1};
            dc.DrawText(lookup(uGridColumnRecord::GetColumnTitle(*Column(column), "")), title,
                        nws::kDtLeft | nws::kDtVCenter | nws::kDtSingleLine | nws::kDtEndEllipsis);
            x += width;
            dc.Line(nws::Point{int32_t(x - 1), 0}, nws::Point{int32_t(x - 1), kHeader - 2}, uwTheme::kBorder);
        }
    }
    uGridDataSource* source = DataSource();
    if (!source) return;
    const long height = ShownRowHeight();
    dc.Save();
    // Keeps rows from painting over the header or under the bar.
    dc.ClipRect(nws::Rect{0, kHeader, right, std::max(0, client.h - kHeader)});
    // Held through the whole loop, so the row count, the selection and the cell contents stay
    // consistent for one paint.
    SourceLock lock(source, false);
    const long count = source->RowCount();
    for (long row = first_row_, y = kHeader; row < count && y < client.h; ++row, y += height) {
        // Rows wholly outside the area to repaint are skipped before the source is asked about
        // them.
        if (y + height - 1 < clip_rect.y || y > clip_rect.y + clip_rect.h) continue;
        const bool selected = source->Select_IsRow(row);
        long x = 0;
        for (long column = 0; column < ColumnCount() && x < right; ++column) {
            const long width = ColumnWidth(column);
            const yRect cell(x, y, x + width - 1, y + height - 1);
            // Advanced before the cursor check, so that a cell the source refuses leaves a gap and
            // the next column keeps its place.
            x += width;
            if (source->Cursor_Set(row, column) != 0) continue;
            if (column_type(column) == uGridColumnRecord::kCheckbox) {
                {
                    uGridDrawBack_Auto canvas(&os, GetDrawBack(), selected, row % 2, false);
                    canvas.Draw(cell);
                }
                const nws::Rect box{int32_t(cell.left + (width - uwTheme::kCheck) / 2),
                                    int32_t(cell.top + (height - uwTheme::kCheck) / 2), uwTheme::kCheck, uwTheme::kCheck};
                dc.FillRect(box, ghosted ? uwTheme::kDisabledFace : uwTheme::kFieldBack);
                dc.FrameRect(box, ghosted ? uwTheme::kDisabledBorder : uwTheme::kFieldBorder);
                const uint32_t id = column_data_id(column);
                // On a selected row the accent is the highlight's colour: the tick is drawn in
                // the text colour there, so ticked and unticked boxes read apart.
                if (id && source->Cursor_GetCheckbox(id, false))
                    dc.FillRect(nws::Rect{box.x + 3, box.y + 3, uwTheme::kCheck - 6, uwTheme::kCheck - 6},
                                ghosted ? uwTheme::kDisabledText : selected ? uwTheme::kText : uwTheme::kAccent);
            } else if (uGridDrawCell* drawer = drawcell_for_column(column)) {
                // Check boxes are drawn right here; every other column type goes through its
                // drawer, and a column without one stays empty.
                drawer->Draw(&os, source, cell);
            }
        }
    }
    dc.Restore();
}

void uwGridList::select_row(long row, bool double_click, uint32_t keys) {
    // Control and Shift add to the selection only where the list takes several rows ('mSel').
    if (double_click || !AsBool('mSel', false)) keys = 0;
    Gesture([&] {
        uGridDataSource* s = DataSource();
        if (!s) return;
        {
            SourceLock lock(s, true);
            if (keys & nws::kMkControl) {
                s->Select_InvertRow(row);
                // Control moves the anchor to the clicked row, while Shift leaves it where it was.
                // The inner scope drops the source's lock before 'selC' changes.
                s->Select_SetAnchor(row);
            } else if (keys & nws::kMkShift) {
                s->Select_GrowTo(row);
            } else {
                s->Select_DeselectAll();
                s->Select_Row(row, true);
                s->Select_SetAnchor(row);
            }
        }
        SetInt32('selC', int32_t(row), 1);
        if (double_click) SetInt32('dclk', int32_t(row), 1);
    });
    if (row < first_row_) ScrollRows(row - first_row_);
    else if (row >= first_row_ + rows_shown()) ScrollRows(row - first_row_ - rows_shown() + 1);
    Invalidate();
}

void uwGridList::toggle(long row, long column) {
    Gesture([&] {
        const bool value = !get_checkbox_column(row, column);
        // 'chk.' carries the new value and is set only if the change was accepted.
        if (set_checkbox_column(row, column, value) == 0) SetBool('chk.', value, 1);
    });
    Invalidate();
}

void uwGridList::MouseDown(nws::Point pt, uint32_t keys, bool double_click) {
    long row = -1, column = -1;
    bool check = false;
    {
        uwViewLock lock(*this, false);
        if (CellAt(pt, row, column) != 0) return;
        check = column_type(column) == uGridColumnRecord::kCheckbox;
    }
    if (check) {
        // A click in a check box column leaves the selection alone. The double click is ignored
        // because the first press has already toggled the box, and a second toggle would undo it.
        if (!double_click) toggle(row, column);
        return;
    }
    select_row(row, double_click, keys);
}

bool uwGridList::KeyDown(uint32_t vk, uint32_t) {
    if (vk != nws::kVkUp && vk != nws::kVkDown && vk != nws::kVkSpace) return false;
    long current = -1, count = 0, box = -1;
    {
        uwViewLock lock(*this, false);
        uGridDataSource* s = DataSource();
        if (!s) return true;
        SourceLock source_lock(s, false);
        count = s->RowCount();
        // With several rows selected, the first one counts as current for moving and toggling.
        for (long r = 0; r < count && current < 0; ++r)
            if (s->Select_IsRow(r)) current = r;
        // Space works on the first check box column that has a data id; columns without one are
        // passed over.
        for (long c = 0; c < ColumnCount() && box < 0; ++c)
            if (column_type(c) == uGridColumnRecord::kCheckbox && column_data_id(c)) box = c;
    }
    if (vk == nws::kVkSpace) {
        if (current >= 0 && box >= 0) toggle(current, box);
        return true;
    }
    // With nothing selected, Up and Down both go to row 0. A step past either end, or an empty
    // list, changes nothing but still counts as handled.
    long next = current < 0 ? 0 : current + (vk == nws::kVkUp ? -1 : 1);
    if (next < 0 || next >= count || next == current) return true;
    select_row(next, false);
    return true;
}

bool uwGridList::Wheel(int32_t delta) {
    // The division comes first, so only whole steps of 120 count: 120 scrolls 3 rows up, -240
    // scrolls 6 down, and 60 gives 0.
    ScrollRows(-long(delta) / 120 * 3);
    return true;
}

intptr_t uwGridList::WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) {
    // Takes only messages from the list's own bar; the rest go on to the base class.
    if (msg == nws::kMsgVScroll && nws::Hwnd(l) == bar_.GetHWND()) {
        nws::ScrollInfo info = nws::GetScrollInfo(bar_.GetHWND());
        long rows = 0;
        switch (w & 0xFFFF) {
        case nws::kSbLineUp: rows = -1; break;
        case nws::kSbLineDown: rows = 1; break;
        case nws::kSbPageUp: rows = -rows_shown(); break;
        case nws::kSbPageDown: rows = rows_shown(); break;
        case nws::kSbThumbPosition:
        // ScrollRows takes a distance, so the thumb's absolute position is turned into one:
        // track_pos 12 with first_row_ at 4 gives 8 rows down.
        case nws::kSbThumbTrack: rows = info.track_pos - first_row_; break;
        default: break;
        }
        ScrollRows(rows);
        return 0;
    }
    return uwNative::WindowProc(previous, hwnd, msg, w, l);
}

// ---- inert views ----

uwInertView::uwInertView(uPurse& purse, const yRecord& element, const char* tag) : uView(purse, element), tag_(tag) {
    // Runs after the base class has taken in the element, so the view starts hidden whatever its
    // record says.
    SetBool('visi', false, 2);
}
