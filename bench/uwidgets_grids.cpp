// The widget plug-in's grids scrolled one row per frame in a 1280x800 headless window: a flow grid of
// picture-and-text cells in a scroll view and a list grid of three text columns, at 10,000 and at 100
// rows (the flow grid also at 1,000: 100 of its cells do not fill the window). Baseline: one cairo
// fill of the grid's area (BM_GridCairoFill). The frame period at 60 Hz is 16.7 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "GridTestSupport.h"
#include "nws.h"
#include "uGridDataSource.h"
#include "uGridDrawCellManager.h"
#include "uPurse.h"
#include "uView.h"
#include "yRecord.h"
#include "uwGrids.h"
#include "uwidgets_flow_scroll.h"

namespace {

constexpr int32_t kWidth = 1280, kHeight = 800;

// Rows with three texts and one shared picture for every cell.
class BenchSource : public uwidgetsbench::SharedPictureSource {
public:
    explicit BenchSource(long rows) : SharedPictureSource(64, 48) {
        yRecord r;
        // Texts of one length whatever the row count, so that only the count differs.
        char text[64];
        for (long i = 0; i < rows; ++i) {
            yRecord* c = new yRecord;
            std::snprintf(text, sizeof text, "clip %05ld", i);
            c->SetCString('text', text, 0);
            std::snprintf(text, sizeof text, "name %05ld", i);
            c->SetCString('name', text, 0);
            c->SetCString('kind', i % 2 ? "movie" : "still", 0);
            std::snprintf(text, sizeof text, "%09ld", i * 1024);
            c->SetCString('size', text, 0);
            r.AddChild(c);
        }
        SetRecord(r);
    }
};

void BM_FlowGridScrollFrame(benchmark::State& state) {
    BenchSource source(state.range(0));
    uwidgetsbench::ScrollFlowGridFrames(state, source, kWidth, kHeight);
}
BENCHMARK(BM_FlowGridScrollFrame)->Arg(10000)->Arg(1000)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ListGridScrollFrame(benchmark::State& state) {
    gridtest::Window win(kWidth, kHeight);
    BenchSource source(state.range(0));
    yRecord e("uGridList");
    yRecord* columns = new yRecord("columns");
    for (uint32_t id : {uint32_t('name'), uint32_t('kind'), uint32_t('size')}) {
        yRecord* c = new yRecord("column");
        uGridColumnRecord::SetDataID(*c, id);
        uGridColumnRecord::SetColumnWidth(*c, kWidth / 3);
        columns->AddChild(c);
    }
    e.AddChild(columns);
    auto* list = static_cast<uwGridList*>(uwGridList::Factory(win.purse, "uGridList", e));
    win.root->AddChildView(list);
    win.GUI_LockWrite();
    list->SetFrame(yRect(0, 0, kWidth - 1, kHeight - 1));
    list->Attach(&win.purse, &source);
    win.GUI_UnlockWrite();
    nws::test::RunUntilIdle();
    const long shown = (kHeight - uwGridList::kHeader) / list->ShownRowHeight();
    for (auto _ : state) {
        // Back to the top once the last row shows, so every frame shows a full window of rows.
        if (list->FirstRow() + shown >= state.range(0)) list->ScrollRows(-list->FirstRow());
        else list->ScrollRows(1);
        list->Invalidate();
        nws::test::RunUntilIdle();
    }
}
BENCHMARK(BM_ListGridScrollFrame)->Arg(10000)->Arg(100)->Unit(benchmark::kMillisecond);

// The baseline: one fill of the grid's area.
void BM_GridCairoFill(benchmark::State& state) {
    nws::Bitmap bitmap(kWidth, kHeight);
    nws::DC dc = nws::DC::ForBitmap(bitmap);
    for (auto _ : state) {
        dc.FillRect(nws::Rect{0, 0, kWidth, kHeight}, nws::Colour{244, 244, 255, 255});
        benchmark::DoNotOptimize(bitmap.Pixel(0, 0));
    }
}
BENCHMARK(BM_GridCairoFill)->Unit(benchmark::kMillisecond);

}  // namespace
