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

// One frame: a row further (back to the top at the end), a whole repaint. text_id, when given, names
// the cells' text.
inline void ScrollFlowGridFrames(benchmark::State& state, uGridDataSource& source, int32_t width, int32_t height,
                                 const char* text_id = nullptr) {
    gridtest::Window win(width, height);
    yRecord s("uScrollView");
    s.SetCString('scrl', "v", 0);
    s.SetCString('xpnd', "h", 0);
    auto* scroll = new uwScrollView(win.purse, s);
    yRecord e("uGridFlow");
    e.SetCString('dir.', "lrtd", 0);
    auto* cell = new yRecord("cell");
    cell->SetCString("draw_cell", "uGridDrawCell_PictText", 0);
    if (text_id) cell->SetCString("text_id", text_id, 0);
    cell->SetInt32('bord', 2, 0);
    e.AddChild(cell);
    auto* flow = static_cast<uwGridFlow*>(uwGridFlow::Factory(win.purse, "uGridFlow", e));
    scroll->AddChildView(flow);
    win.root->AddChildView(scroll);
    win.GUI_LockWrite();
    scroll->SetFrame(yRect(0, 0, width - 1, height - 1));
    flow->Attach(&win.purse, &source);
    win.GUI_UnlockWrite();
    nws::test::RunUntilIdle();
    long w = 0, h = 0;
    flow->DrawCell()->CellSize(&source, &w, &h);
    const nws::Hwnd clip = scroll->ClipWindow();
    for (auto _ : state) {
        win.GUI_LockWrite();
        const long before = scroll->OffsetY();
        scroll->ScrollBy(0, -h);
        if (scroll->OffsetY() == before) scroll->ScrollTo(0, 0);
        win.GUI_UnlockWrite();
        nws::InvalidateRect(clip, nullptr, false);   // a whole paint even where nothing scrolls
        flow->Invalidate();
        nws::test::RunUntilIdle();
    }
}

}  // namespace uwidgetsbench
