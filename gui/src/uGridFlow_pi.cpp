/*
 * Lays out the rows of a data source as equally sized cells that flow across or down a frame,
 * draws them, and answers which cell a point meets. The cell size comes from a drawer made on
 * first use through the manager, so Initialize has to come before anything that needs sizes, and
 * SetDataSource before drawing or growing. Index, row and column are converted with the same
 * arithmetic in cell_rect, CellForPoint and DrawWithClip; a change to one has to be made in the
 * others. After the cells are drawn, fill paints the background around them and the insertion
 * mark.
 */
#include "uGridFlow_pi.h"

#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uPurse.h"

#include <algorithm>
#include <cstring>

namespace {

// The element's child tagged tag (its first), or null.
const yRecord* child_element(const yRecord& element, const char* tag) {
    return const_cast<yRecord&>(element).FindChildByStrVariable('xTag', tag, false, 1, 1);
}

// Holds a source's read lock for a scope.
class ReadLock {
public:
    // The source has to be non-null and outlive the scope, since both ends use the pointer
    // unchecked.
    explicit ReadLock(uGridDataSource* s) : s_(s) { s_->LockRead(); }
    ~ReadLock() { s_->UnlockRead(); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    uGridDataSource* s_;
};

// Gives the number of whole cells that fit, at least 1, so callers can divide by the result. An
// extent of 100 with cells of 30 gives 3, an extent of 20 gives 1, and a cell of 0 gives 1 without
// dividing.
long fit(long extent, long cell) { return cell ? std::max(1L, extent / cell) : 1; }

}  // namespace

uGridFlow_pi::uGridFlow_pi(uPurse& purse, const yRecord& element) : uView(purse, element) {
    if (const yRecord* cell = child_element(element, "cell")) cell_.Copy(*cell, true, false);
    SetInt32('selC', 0, 2);
}

// Both drawers belong to this view even though the manager makes them; the manager and the source
// are only borrowed. The cell drawer goes first because it was handed the background.
uGridFlow_pi::~uGridFlow_pi() {
    delete draw_cell_;
    delete draw_back_;
}

void uGridFlow_pi::Initialize(uGridDrawCellManager* manager) { manager_ = manager; }

void uGridFlow_pi::SetDataSource(uGridDataSource* source) { source_ = source; }

// Made on first use and kept. Without a manager the result is null, and a later call tries again.
// If the cell drawer already exists it is given the new background here; otherwise DrawCell does
// that when it makes one.
uGridDrawBack* uGridFlow_pi::DrawBack() {
    if (!draw_back_ && manager_) {
        const char* name = AsCString("background", "uGridDrawBack_Plain");
        draw_back_ = manager_->NewDrawBack(name, *this, Purse());
        if (draw_cell_) draw_cell_->SetBackground(draw_back_);
    }
    return draw_back_;
}

uGridDrawCell* uGridFlow_pi::DrawCell() {
    if (!draw_cell_ && manager_) {
        // The drawer's name and settings come from the element's "cell" child, which the
        // constructor copied; without a name there the text drawer is used.
        draw_cell_ = manager_->NewDrawCell(cell_.AsCString("draw_cell", "uGridDrawCell_Text"), cell_, Purse());
        if (draw_cell_) draw_cell_->SetBackground(DrawBack());
    }
    return draw_cell_;
}

uint32_t uGridFlow_pi::Direction() const { return As4CCCC('dir.', uGridDataSource::kTopDownLeftRight); }

// Only the first letter counts: a value starting with 'h' grows sideways, and anything else, null
// included, grows downwards.
char uGridFlow_pi::Grow() const {
    const char* grow = AsCString('grow', "v");
    return grow && grow[0] == 'h' ? 'h' : 'v';
}

// True says only that a drawer exists. The size starts at 0 by 0 and stays so without a drawer, so
// callers that divide by it have to test it or go through fit.
bool uGridFlow_pi::cell_size(long& w, long& h) {
    w = h = 0;
    uGridDrawCell* cell = DrawCell();
    if (!cell) return false;
    cell->CellSize(source_, &w, &h);
    return true;
}

yRect uGridFlow_pi::GetCellRect(long index, const yRect& frame) {
    long w = 0, h = 0;
    cell_size(w, h);
    return cell_rect(index, frame, w, h);
}

// Takes the cell size as arguments so that a drawing loop asks the drawer once. With a frame 100
// wide and cells 30 by 20, left to right gives 3 columns, so index 7 is row 2, column 1, at left +
// 30 and top + 40. With a frame 50 high, top down gives 2 rows, so index 5 is row 1, column 2, at
// left + 60 and top + 20. Another direction puts every index at the frame's corner.
yRect uGridFlow_pi::cell_rect(long index, const yRect& frame, long w, long h) const {
    long columns = fit(frame.Width(), w), rows = fit(frame.Height(), h);
    long row = 0, column = 0;
    switch (Direction()) {
        case uGridDataSource::kLeftRightTopDown: row = index / columns, column = index % columns; break;
        case uGridDataSource::kTopDownLeftRight: row = index % rows, column = index / rows; break;
        default: break;
    }
    yRect r;
    r.left = int32_t(frame.left + column * w);
    r.top = int32_t(frame.top + row * h);
    r.SetSize(w, h);
    return r;
}

long uGridFlow_pi::GetMediaRectForCell(yRect& out, const yRect& frame, long index) {
    uGridDrawCell* cell = DrawCell();
    if (!cell) return -1;
    cell->GetMediaRect(GetCellRect(index, frame), out);
    return 0;
}

long uGridFlow_pi::CellForPoint(const yPoint& point, long& index) { return CellForPoint(point, Frame(), index); }

// The point is counted from the frame's top left corner; the frame only supplies the length of a
// line. With 3 columns of 30 by 20 cells, point (65, 45) is column 2, row 2, so index 8. The index
// is not compared with the row count, so a caller that needs an existing row has to check that
// itself.
long uGridFlow_pi::CellForPoint(const yPoint& point, const yRect& frame, long& index) {
    long w = 0, h = 0;
    cell_size(w, h);
    if (w <= 0 || h <= 0) return -1;
    long column = point.x / w, row = point.y / h;
    switch (Direction()) {
        case uGridDataSource::kLeftRightTopDown: index = column + row * fit(frame.Width(), w); return 0;
        case uGridDataSource::kTopDownLeftRight: index = row + fit(frame.Height(), h) * column; return 0;
        default: return -1;
    }
}

long uGridFlow_pi::ObjectInfoByPoint(const yPoint& point, long& info) { return CellForPoint(point, info); }

long uGridFlow_pi::Drag_InsertInfoByPoint(const yPoint& point, long& info) {
    if (!source_) return -1;
    source_->LockWrite();
    long w = 0, h = 0;
    cell_size(w, h);
    // The shift by half a cell turns the hit cell into the nearest gap. With cells 30 wide, x = 10
    // becomes 25 and means before cell 0, while x = 20 becomes 35 and means before cell 1.
    long result = CellForPoint(yPoint(point.x + w / 2, point.y), info);
    source_->UnlockWrite();
    return result;
}

// Only ever enlarges the rectangle, and only along the growing side; the other side fixes how many
// cells make a line. On -1 the rectangle is left as it was.
long uGridFlow_pi::NeedsToGrow(yRect& rect) {
    if (!source_ || !DrawCell()) return -1;
    ReadLock lock(source_);
    long n = source_->RowCount();
    long w = 0, h = 0;
    cell_size(w, h);
    // right = left + width, one more than an inclusive width would give.
    if (Grow() == 'h') {
        long rows = fit(rect.Height(), h);
        long needed = (n + rows - 1) / rows * w;
        if (rect.Width() < needed) rect.right = int32_t(rect.left + needed);
    } else {
        long columns = fit(rect.Width(), w);
        // Rounds up to whole lines: 7 rows in 3 columns give (7 + 2) / 3 = 3 lines, so 60 pixels
        // with cells 20 high.
        long needed = (n + columns - 1) / columns * h;
        if (rect.Height() < needed) rect.bottom = int32_t(rect.top + needed);
    }
    return 0;
}

long uGridFlow_pi::DrawWithClip(uOSData* os, const yRect& frame, const yRect& clip) {
    // Paint path: no allocation once the drawers exist.
    if (!os || !os->dc || !source_ || !DrawCell()) return -1;
    ReadLock lock(source_);
    uGridDrawCell* cell = draw_cell_;
    long w = 0, h = 0;
    cell_size(w, h);
    long n = source_->RowCount();
    long columns = fit(frame.Width(), w), rows = fit(frame.Height(), h);
    uint32_t direction = Direction();
    yRect bounds;
    bool drawn = false;
    auto draw_index = [&](long index) {
        // The cursor is placed before the drawer is called, because the drawer receives the source
        // and a rectangle but no index. A refused index ends the walk in both loops below.
        if (source_->Cursor_Set(index, 0) != 0) return false;
        yRect r = cell_rect(index, frame, w, h);
        if (r.Valid() && r.Intersects(clip)) {
            cell->Draw(os, source_, r);
            // Collects the rectangle around the cells really drawn, from which fill works out what
            // is left to paint.
            if (drawn) bounds.Union(r);
            else bounds = r, drawn = true;
        }
        return true;
    };
    source_->Cursor_Set(0, 0);
    // A positive width and height are required here because the regular branch divides by them.
    bool regular = w > 0 && h > 0 &&
                   (direction == uGridDataSource::kLeftRightTopDown || direction == uGridDataSource::kTopDownLeftRight);
    if (regular) {
        // The geometry is regular: only the cells that can meet the clip are visited, in index order
        // within each line, which gives the pixels of a walk over every cell.
        long x0 = std::max(0L, long(clip.left - frame.left) / w), x1 = long(clip.right - frame.left) / w;
        long y0 = std::max(0L, long(clip.top - frame.top) / h), y1 = long(clip.bottom - frame.top) / h;
        bool lrtd = direction == uGridDataSource::kLeftRightTopDown;
        long major0 = lrtd ? y0 : x0, major1 = lrtd ? y1 : x1;
        // A line is limited to its real length, since the clip can reach past the last column. For
        // a clip from 40 to 95 in a frame at 0 with cells 30 wide, x0 is 1 and x1 is 3; with 3
        // columns the walk ends at column 2.
        long minor0 = lrtd ? x0 : y0, minor1 = std::min(lrtd ? x1 : y1, (lrtd ? columns : rows) - 1);
        long per_line = lrtd ? columns : rows;
        if (clip.left <= clip.right && clip.top <= clip.bottom && x1 >= 0 && y1 >= 0) {
            bool more = true;
            for (long major = major0; more && major <= major1; ++major)
                for (long minor = minor0; minor <= minor1; ++minor) {
                    long index = major * per_line + minor;
                    // The index rises through both loops, as a minor value stays below per_line.
                    // The first index at or past the row count therefore means that no later one
                    // exists, and both loops stop.
                    if (index >= n || !draw_index(index)) {
                        more = false;
                        break;
                    }
                }
        }
    } else {
        // Without a usable size or a known direction no range can be computed, so every index is
        // tried until the source refuses one.
        for (long index = 0; draw_index(index); ++index) {
        }
    }
    fill(os, frame, clip, bounds, drawn, n, w, h);
    return 0;
}

// Paints the background where no cell was drawn: the whole frame if there was none, otherwise the
// empty places after the last row and the four bands around bounds.
void uGridFlow_pi::fill(uOSData* os, const yRect& frame, const yRect& clip, const yRect& bounds, bool drawn,
                        long count, long w, long h) {
    uGridDrawBack_Auto canvas(os, DrawBack(), false, 0, false);
    if (!drawn) {
        canvas.Draw(frame);
    } else {
        // The rest of the last line (bounded: one line at most).
        long per_line = Direction() == uGridDataSource::kLeftRightTopDown ? fit(frame.Width(), w)
                                                                          : fit(frame.Height(), h);
        for (long index = count, end = count + per_line; index < end; ++index) {
            yRect r = cell_rect(index, frame, w, h);
            // With 7 rows in 3 columns, indexes 7 and 8 complete the last line and 9 starts a new
            // one below bounds, which ends the loop. If the last line was outside the clip, the
            // first test already ends it.
            if (!r.Valid() || !r.Intersects(bounds)) break;
            canvas.Draw(r);
        }
        // Edges are inclusive, so the bands stop one pixel short of bounds and do not paint over
        // the cells. A band with no extent is not valid and is skipped.
        yRect bands[] = {
            yRect(frame.left, frame.top, frame.right, bounds.top - 1),
            yRect(frame.left, bounds.top, bounds.left - 1, bounds.bottom),
            yRect(bounds.right + 1, bounds.top, frame.right, bounds.bottom),
            yRect(frame.left, bounds.bottom + 1, frame.right, frame.bottom),
        };
        for (const yRect& band : bands)
            if (band.Valid() && band.Intersects(clip)) canvas.Draw(band);
    }
    if (drag_over_ && source_->CanReorder() && count > 0) {
        yPoint pt;
        long keys = 0;
        source_->Drag_GetPoint(pt, keys);
        long index = 0;
        // Uses the same half-cell shift as Drag_InsertInfoByPoint, so the mark shows the place
        // that method reports.
        if (CellForPoint(yPoint(pt.x + w / 2, pt.y), frame, index) == 0) {
            index = std::max(0L, index);
            // Past the end there is no cell to mark, so the mark goes behind the last one.
            if (index >= count) draw_insertion_mark(os, cell_rect(count - 1, frame, w, h), kMarkAfterLast);
            else draw_insertion_mark(os, cell_rect(index, frame, w, h), kMarkBefore);
        }
    }
}

void uGridFlow_pi::variable_changing(uint32_t variable_id, bool before, bool changed) {
    uView::variable_changing(variable_id, before, changed);
    // The selection follows the variable only once the new value is in place and really differs.
    if (before || !changed || !source_) return;
    if (variable_id == 'selN') {
        source_->Select_DeselectAll();
        long row = -1, column = -1;
        // A name that is not found leaves nothing selected, as the old selection has already been
        // cleared.
        if (source_->FindCellByString('name', AsCString('selN', ""), row, column)) source_->Select_Row(row, true);
        redraw();
    } else if (variable_id == 'sele') {
        source_->Select_DeselectAll();
        source_->Select_Row(AsInt32('sele', -1), true);
        redraw();
    }
}
