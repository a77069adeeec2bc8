// The grid widgets: "uGridFlow" (cells in rows or columns that wrap, the only child of a scroll view)
// and "uGridList" (rows under column titles, with its own vertical scroll bar), and the inert
// "columns" and "column" views of list grid descriptions.
//
// Threads and locks: painting on the main thread under the view table's read lock and the source's
// LockRead; input writes the source inside its LockWrite under the view table's write lock. Lock
// order: the view table's lock, then the source's. The source is borrowed from the owning glass,
// which changes it under the view table's write lock.
#pragma once
#include <atomic>
#include <string>

#include "uGridFlow_pi.h"
#include "uGridList_pi.h"
#include "uScrollMaster_nws.h"
#include "uwGridFlow_XI.h"
#include "uwGridList_XI.h"
#include "uwNative.h"

// "uGridFlow": answers "uwGridFlow_XI".
class uwGridFlow : public uwNative<uGridFlow_pi>, public uwGridFlow_XI {
public:
    const char* TypeName() override { return "uGridFlow"; }
    uwGridFlow(uPurse& purse, const yRecord& element);
    static uView* Factory(uPurse& purse, const char* tag, const yRecord& element);

    long QueryInterface(const char* name, void** out) override;
    long AddRef() override { return ++refs_; }
    long Release() override { return --refs_; }
    long References() const { return refs_.load(); }

    long Attach(uPurse* purse, uGridDataSource* source) override;
    long Reload() override;
    long RefreshRow(long row, long reserved) override;
    long CellAtPoint(const yPoint& point, long* cell, yRect* rect) override;

    // In a scroll view the frame grows to hold every cell (at least the visible area).
    void SetFrame(const yRect& frame) override;
    // The cells' frame in the window's coordinates.
    yRect LocalFrame() const { return yRect(0, 0, Width() - 1, Height() - 1); }
    // Cells repainted by RefreshRow (tests).
    long RefreshedRows() const { return refreshed_; }

protected:
    void draw_insertion_mark(uOSData* os, const yRect& cell, long where) override;
    void redraw() override { Invalidate(); }

    void Paint(nws::DC& dc, const nws::Rect& clip) override;
    void MouseDown(nws::Point, uint32_t keys, bool double_click) override;
    void MouseUp(nws::Point, uint32_t keys) override;
    void ContextClick(nws::Point, uint32_t keys) override;
    bool KeyDown(uint32_t vk, uint32_t mods) override;
    long HWND_DragInfo(uDragSource** source, long* value) override;

private:
    // The cell under a window point: its index, else -1. Source read inside its lock.
    long cell_at(nws::Point p);
    // Selects the cell as a click (keys: Control inverts, Shift grows), under both locks.
    long select(long index, uint32_t keys);
    // Brings a cell into the scroll view's visible area.
    void show_cell(long index);

    std::atomic<long> refs_{0};
    bool press_on_selected_ = false;
    // A Control press on a selected cell inverts it on the release, unless it started a drag (a
    // copy): the cell under the press, else -1.
    long pending_invert_ = -1;
    long refreshed_ = 0;
};

// "uGridList": answers "uwGridList_XI".
class uwGridList : public uwNative<uGridList_pi>, public uwGridList_XI {
public:
    const char* TypeName() override { return "uGridList"; }
    uwGridList(uPurse& purse, const yRecord& element);
    static uView* Factory(uPurse& purse, const char* tag, const yRecord& element);

    long QueryInterface(const char* name, void** out) override;
    long AddRef() override { return ++refs_; }
    long Release() override { return --refs_; }
    long References() const { return refs_.load(); }

    long Attach(uPurse* purse, uGridDataSource* source) override;
    long Reserved() override { return -1; }
    long Redraw() override;

    void SetFrame(const yRect& frame) override;
    // Rows scrolled off the top; the header's height; the height of a row.
    long FirstRow() const { return first_row_; }
    static constexpr int32_t kHeader = 20;
    long ShownRowHeight() const;
    void ScrollRows(long rows);
    // The cell under a window point: 0 with its row and column, else -1.
    long CellAt(nws::Point pt, long& row, long& column);
    // Column widths: 'wdth' of the column record, default 100.
    long ColumnWidth(long column) const;
    bool BarShown() const { return bar_shown_; }

protected:
    void columns_changed() override;
    void set_row_height(long height) override;

    void BeforePaint() override;
    void Paint(nws::DC& dc, const nws::Rect& clip) override;
    void MouseDown(nws::Point, uint32_t keys, bool double_click) override;
    bool KeyDown(uint32_t vk, uint32_t mods) override;
    bool Wheel(int32_t delta) override;
    void WindowMade() override;
    intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override;

private:
    long row_count();
    long rows_shown() const;
    // Selects a row, touches 'selC' (under both locks) and keeps it shown.
    void select_row(long row, bool double_click, uint32_t keys = 0);
    void toggle(long row, long column);
    void update_bar();
    yRect bar_rect() const;

    std::atomic<long> refs_{0};
    std::atomic<bool> load_pending_{true};
    // Set by Redraw: the next paint scrolls the first selected row into view.
    std::atomic<bool> show_selection_{false};
    long first_row_ = 0;
    long shown_row_height_ = 0;
    long bar_total_ = -1, bar_page_ = -1, bar_pos_ = -1;
    bool bar_shown_ = false;
    uScrollBar_nws bar_{nws::kSbsVert};
};

// "columns" and "column": inert views carrying a list grid's column descriptions; never visible.
class uwInertView : public uView {
public:
    uwInertView(uPurse& purse, const yRecord& element, const char* tag);
    const char* TypeName() override { return tag_.c_str(); }
    void SetVisibility(bool) override {}

private:
    std::string tag_;
};
