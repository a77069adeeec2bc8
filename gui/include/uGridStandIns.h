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
#include "uGridDrawCell.h"
#include "uGridList_pi.h"
#include "uHWND.h"

class uPhoenix;

// What both stand-ins share: a widget child window at the view's frame, made when the view is
// attached, moved with its frame and destroyed when it is detached.
template <class Grid>
class uGridStandIn : public Grid, public uHWND {
public:
    uGridStandIn(uPurse& purse, const yRecord& element) : Grid(purse, element) { HWND_SetOptions(kNoErase); }
    ~uGridStandIn() override { DoDestroyWindow(); }

    void AttachToWindow() override {
        Grid::AttachToWindow();
        uOSData parent;
        if (GetHWND() || this->GetOSData_Parent(parent) != 0 || !parent.window) return;
        if (nws::IsMainThread()) EnsureWidgetClass();
        DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, parent.window, this->Frame(), "");
    }
    void DetachFromWindow() override {
        DoDestroyWindow();
        Grid::DetachFromWindow();
    }
    void SetFrame(const yRect& frame) override {
        Grid::SetFrame(frame);
        if (GetHWND()) DoMoveWindow(this->Frame(), true);
    }
    intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override {
        switch (msg) {
        case nws::kMsgPaint:
            paint(hwnd);
            return 0;
        case nws::kMsgLButtonDown:
            click(nws::PointFromParam(l), uint32_t(w));
            return 0;
        case nws::kMsgLButtonDblClk:
            click(nws::PointFromParam(l), uint32_t(w));
            double_click();
            return 0;
        case nws::kMsgMouseWheel:
            wheel(nws::WheelDelta(w));
            return 0;
        default:
            return uHWND::WindowProc(previous, hwnd, msg, w, l);
        }
    }

protected:
    virtual void paint(nws::Hwnd hwnd) = 0;
    // keys: the MK flags.
    virtual void click(nws::Point pt, uint32_t keys) = 0;
    virtual void wheel(int32_t delta) = 0;
    // After the click's own handling of a double click.
    virtual void double_click() {}

    void invalidate() {
        if (GetHWND()) nws::InvalidateRect(GetHWND(), nullptr, false);
    }
    // A paint under the view table's read lock: the invalid area filled by back first (a scroll
    // leaves no stale pixels where the background has seams), then draw(os, clip).
    template <class Draw>
    void paint_over(nws::Hwnd hwnd, uGridDrawBack* back, Draw draw) {
        bool locked = this->GUI_LockRead() == 0;
        nws::PaintStruct ps;
        nws::DC& dc = nws::BeginPaint(hwnd, ps);
        uOSData os{hwnd, &dc, 0};
        yRect clip = FromNws(ps.paint);
        {
            uGridDrawBack_Auto canvas(&os, back, false, 0, false);
            canvas.Draw(clip);
        }
        draw(os, clip);
        nws::EndPaint(hwnd, ps);
        if (locked) this->GUI_UnlockRead();
    }
};

class uGridFlowStandIn : public uGridStandIn<uGridFlow_pi> {
public:
    using uGridStandIn::uGridStandIn;
    static uView* Factory(uPurse& purse, const char* tag, const yRecord& element);

    // Pixels scrolled down (or right for grow "h"), kept within the grown cell area.
    long ScrollOffset() const { return offset_; }
    void ScrollBy(long delta);
    // The cells' frame in the window's coordinates (grown to hold every cell, moved by the offset).
    yRect LocalFrame();

protected:
    void draw_insertion_mark(uOSData* os, const yRect& cell, long where) override;
    void redraw() override { invalidate(); }

    void paint(nws::Hwnd hwnd) override;
    void click(nws::Point pt, uint32_t keys) override;
    void wheel(int32_t delta) override;
    // 'dclk' = the clicked cell, touched (none when the click met no cell).
    void double_click() override;

private:
    long offset_ = 0;
};

class uGridListStandIn : public uGridStandIn<uGridList_pi> {
public:
    using uGridStandIn::uGridStandIn;
    static uView* Factory(uPurse& purse, const char* tag, const yRecord& element);

    // Rows scrolled off the top.
    long FirstRow() const { return first_row_; }
    void ScrollRows(long rows);
    // The cell under a point of the window: 0, or -1 outside every cell.
    long CellAt(nws::Point pt, long& row, long& column);
    // Column widths: 'wdth' of the column record, default 100.
    long ColumnWidth(long column);

protected:
    void columns_changed() override { invalidate(); }
    void set_row_height(long height) override;

    void paint(nws::Hwnd hwnd) override;
    void click(nws::Point pt, uint32_t keys) override;
    void wheel(int32_t delta) override;

private:
    long first_row_ = 0;
    long shown_row_height_ = 0;
};

namespace uGridStandIns {
// Registers "uGridFlow" and "uGridList" (the first entry of a name wins).
void Register(uPhoenix& phoenix);
}  // namespace uGridStandIns
