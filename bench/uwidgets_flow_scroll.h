// A flow grid of picture-and-text cells in a vertical scroll view filling a headless window, scrolled
// one row per frame, and a record source whose cells share one picture, for the grid benchmarks.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "GridTestSupport.h"
#include "grPicture.h"
#include "nws.h"
#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uwGrids.h"
#include "uwViews.h"
#include "yRecord.h"

namespace uwidgetsbench {

// The rows of a record (filled by the subclass), every picture cell showing one shared solid picture.
class SharedPictureSource : public uRecordDataSource {
public:
    SharedPictureSource(long width, long height) : picture_(gridtest::SolidPicture(width, height, 0xFF285AA0u)) {}
    grPicture* Cursor_GetPictureBegin(uint32_t id, grPicture* def, void** token) override {
        if (token) *token = nullptr;
        return id == 'pict' || id == 'samp' ? picture_.get() : def;
    }

private:
    std::unique_ptr<grPicture> picture_;
};

// The grid's cell description: drawer, text column (none when null), border, and the grid's name.
struct FlowGridCell {
    const char* draw_cell = "uGridDrawCell_PictText";
    const char* text_id = nullptr;
    int32_t border = 2;
    const char* name = nullptr;
};

// A flow grid over source in a vertical scroll view filling a headless window of width x height.
class FlowGridWindow {
public:
    FlowGridWindow(uGridDataSource& source, int32_t width, int32_t height, const FlowGridCell& c)
        : win(width, height) {
        yRecord s("uScrollView");
        s.SetCString('scrl', "v", 0);
        s.SetCString('xpnd', "h", 0);
        scroll = new uwScrollView(win.purse, s);
        yRecord e("uGridFlow");
        if (c.name) e.SetCString('name', c.name, 0);
        e.SetCString('dir.', "lrtd", 0);
        auto* cell = new yRecord("cell");
        cell->SetCString("draw_cell", c.draw_cell, 0);
        if (c.text_id) cell->SetCString("text_id", c.text_id, 0);
        cell->SetInt32('bord', c.border, 0);
        e.AddChild(cell);
        flow = static_cast<uwGridFlow*>(uwGridFlow::Factory(win.purse, "uGridFlow", e));
        scroll->AddChildView(flow);
        win.root->AddChildView(scroll);
        win.GUI_LockWrite();
        scroll->SetFrame(yRect(0, 0, width - 1, height - 1));
        flow->Attach(&win.purse, &source);
        win.GUI_UnlockWrite();
        nws::test::RunUntilIdle();
        long w = 0;
        flow->DrawCell()->CellSize(&source, &w, &row_height);
    }
    // A row further (back to the top at the end).
    void ScrollOneRow() {
        win.GUI_LockWrite();
        const long before = scroll->OffsetY();
        scroll->ScrollBy(0, -row_height);
        if (scroll->OffsetY() == before) scroll->ScrollTo(0, 0);
        win.GUI_UnlockWrite();
    }
    // The grid reads its source again, as after a refilter.
    void Reload() {
        win.GUI_LockWrite();
        flow->Reload();
        win.GUI_UnlockWrite();
    }
    // A whole paint even where nothing scrolled.
    void Paint() {
        nws::InvalidateRect(scroll->ClipWindow(), nullptr, false);
        flow->Invalidate();
        nws::test::RunUntilIdle();
    }

    gridtest::Window win;
    uwScrollView* scroll = nullptr;
    uwGridFlow* flow = nullptr;
    long row_height = 0;
};

// One frame: a row further, a whole repaint.
inline void ScrollFlowGridFrames(benchmark::State& state, uGridDataSource& source, int32_t width, int32_t height,
                                 const FlowGridCell& cell) {
    FlowGridWindow grid(source, width, height, cell);
    for (auto _ : state) {
        grid.ScrollOneRow();
        grid.Paint();
    }
}

// The same with picture-and-text cells; text_id, when given, names the cells' text.
inline void ScrollFlowGridFrames(benchmark::State& state, uGridDataSource& source, int32_t width, int32_t height,
                                 const char* text_id = nullptr) {
    FlowGridCell cell;
    cell.text_id = text_id;
    ScrollFlowGridFrames(state, source, width, height, cell);
}

}  // namespace uwidgetsbench
