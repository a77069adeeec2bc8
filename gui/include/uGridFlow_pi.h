// uGridFlow_pi: a view that lays a data source's rows out as equal cells in rows or columns that
// wrap, drawn by a cell drawer on a background drawer (both made by name on first use). The native
// widget (a plug-in's "uGridFlow") completes the pure slot and takes input.
//
// Threads and locks: under the view table's lock like every view; geometry and drawing read the
// source inside its LockRead, Drag_InsertInfoByPoint inside its LockWrite. The source is borrowed.
#pragma once
#include "uView.h"

class uGridDataSource;
class uGridDrawBack;
class uGridDrawCell;
class uGridDrawCellManager;

class uGridFlow_pi : public uView {
public:
    // Insertion mark places.
    enum : long { kMarkBefore = 1, kMarkAfterLast = 2 };

    // Copies the element's "/cell" child (the cell description); 'selC' = 0.
    uGridFlow_pi(uPurse& purse, const yRecord& element);
    ~uGridFlow_pi() override;

    void Initialize(uGridDrawCellManager* manager);
    void SetDataSource(uGridDataSource* source);
    uGridDataSource* DataSource() const { return source_; }
    const yRecord& CellDescription() const { return cell_; }
    // Made on first use from "draw_cell" of the cell description and the view's "background".
    uGridDrawCell* DrawCell();
    uGridDrawBack* DrawBack();

    // Grows rect ("grow" "v": downwards, "h": rightwards) to hold every cell: 0; -1 without a
    // drawer or a source. The new right or bottom is left (top) + the needed size.
    long NeedsToGrow(yRect& rect);
    // The cell under a point relative to frame's top-left: 0 and the index; -1 for an unknown
    // direction or a drawer without a size.
    long CellForPoint(const yPoint& point, long& index);
    long CellForPoint(const yPoint& point, const yRect& frame, long& index);
    // The rectangle of cell index in frame.
    yRect GetCellRect(long index, const yRect& frame);
    long GetMediaRectForCell(yRect& out, const yRect& frame, long index);
    // Draws the cells meeting clip, fills the rest of frame that meets it and the insertion mark of
    // a reordering drag. 0; -1 without a device context, drawer or source.
    long DrawWithClip(uOSData* os, const yRect& frame, const yRect& clip);

    long ObjectInfoByPoint(const yPoint& point, long& info) override;
    // The point moved right by half a cell, then CellForPoint.
    long Drag_InsertInfoByPoint(const yPoint& point, long& info) override;

    // A reordering drag is over the view (its point is the source's Drag_GetPoint, relative to the
    // frame); set by the native part.
    void SetDragOver(bool over) { drag_over_ = over; }
    bool DragOver() const { return drag_over_; }

    // 'dir.' ('tdlr' default) and "grow" ('v' or 'h').
    uint32_t Direction() const;
    char Grow() const;

protected:
    // The insertion mark of a drag: before the cell (kMarkBefore) or after the last (kMarkAfterLast).
    virtual void draw_insertion_mark(uOSData* os, const yRect& cell, long where) = 0;
    // Shows the new selection ('selN', 'sele'); the native part repaints.
    virtual void redraw() {}
    void variable_changing(uint32_t variable_id, bool before, bool changed) override;

private:
    bool cell_size(long& w, long& h);
    yRect cell_rect(long index, const yRect& frame, long w, long h) const;
    void fill(uOSData* os, const yRect& frame, const yRect& clip, const yRect& bounds, bool drawn, long count,
              long w, long h);

    uGridDataSource* source_ = nullptr;
    yRecord cell_;
    uGridDrawCellManager* manager_ = nullptr;
    uGridDrawCell* draw_cell_ = nullptr;
    uGridDrawBack* draw_back_ = nullptr;
    bool drag_over_ = false;
};
