// Stand-ins for the widget plug-in's grids, until it lands: one "urvo::widget:std" child window per
// grid (through uHWND) that paints the grid, selects on a click, touches 'selC', scrolls on the
// wheel, draws the insertion mark of a drag as a 2-pixel accent bar and, for list grids, writes a
// check-box click through set_checkbox_column. Register them under "uGridFlow" and "uGridList" with
// Register; the plug-in replaces them.
//
// Threads: input and painting on the main thread; attaching, moving and showing from any thread
// (the window system queues them). Lock order: the view table's lock, then the source's.
#pragma once
#include "uGridFlow_pi.h"
#include "uGridList_pi.h"
#include "uHWND.h"

class uPhoenix;

class uGridFlowStandIn : public uGridFlow_pi, public uHWND {
public:
    uGridFlowStandIn(uPurse& purse, const yRecord& element);
    ~uGridFlowStandIn() override;
    static uView* Factory(uPurse& purse, const char* tag, const yRecord& element);

    void AttachToWindow() override;
    void DetachFromWindow() override;
    void SetFrame(const yRect& frame) override;
    intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override;

    // Pixels scrolled down (or right for grow "h"), kept within the grown cell area.
    long ScrollOffset() const { return offset_; }
    void ScrollBy(long delta);
    // The cells' frame in the window's coordinates (grown to hold every cell, moved by the offset).
    yRect LocalFrame();

protected:
    void draw_insertion_mark(uOSData* os, const yRect& cell, long where) override;
    void redraw() override;

private:
    void click(nws::Point pt, uint32_t keys);
    void paint(nws::Hwnd hwnd);

    long offset_ = 0;
};

class uGridListStandIn : public uGridList_pi, public uHWND {
public:
    uGridListStandIn(uPurse& purse, const yRecord& element);
    ~uGridListStandIn() override;
    static uView* Factory(uPurse& purse, const char* tag, const yRecord& element);

    void AttachToWindow() override;
    void DetachFromWindow() override;
    void SetFrame(const yRect& frame) override;
    intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override;

    // Rows scrolled off the top.
    long FirstRow() const { return first_row_; }
    void ScrollRows(long rows);
    // The cell under a point of the window: 0, or -1 outside every cell.
    long CellAt(nws::Point pt, long& row, long& column);
    // Column widths: 'wdth' of the column record, default 100.
    long ColumnWidth(long column);

protected:
    void columns_changed() override;
    void set_row_height(long height) override;

private:
    void click(nws::Point pt);
    void paint(nws::Hwnd hwnd);

    long first_row_ = 0;
    long shown_row_height_ = 0;
};

namespace uGridStandIns {
// Registers "uGridFlow" and "uGridList" (the first entry of a name wins).
void Register(uPhoenix& phoenix);
}  // namespace uGridStandIns
