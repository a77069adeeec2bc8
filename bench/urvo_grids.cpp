// Grids scrolled one row per frame in a 1280x800 headless window: a flow grid of picture-and-text
// cells and a list grid of three text columns, at 10,000 and at 100 rows (the flow grid also at 1,000:
// 100 of its cells do not fill the window). Baseline: one cairo fill
// of the grid's area (BM_GridCairoFill). The frame period at 60 Hz is 16.7 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <shared_mutex>
#include <string>

#include "grPicture.h"
#include "nws.h"
#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uGridStandIns.h"
#include "uPurse.h"
#include "uView.h"
#include "yRecord.h"

namespace {

constexpr int32_t kWidth = 1280, kHeight = 800;

// Rows with three texts and one shared picture for every cell.
class BenchSource : public uRecordDataSource {
public:
    explicit BenchSource(long rows) {
        yRecord r;
        for (long i = 0; i < rows; ++i) {
            yRecord* c = new yRecord;
            c->SetCString('text', ("clip " + std::to_string(i)).c_str(), 0);
            c->SetCString('name', ("name " + std::to_string(i)).c_str(), 0);
            c->SetCString('kind', i % 2 ? "movie" : "still", 0);
            c->SetCString('size', std::to_string(i * 1024).c_str(), 0);
            r.AddChild(c);
        }
        SetRecord(r);
        picture_.Create(64, 48, 0, nullptr);
        picture_.DrawColor(yColor(40, 90, 160, 255), yRect(0, 0, 63, 47));
    }
    grPicture* Cursor_GetPictureBegin(uint32_t id, grPicture* def, void** token) override {
        if (token) *token = nullptr;
        return id == 'pict' || id == 'samp' ? &picture_ : def;
    }

private:
    grPicture picture_;
};

// A top-level window whose root view holds one grid; the view table's lock is a readers-writer lock.
class BenchWindow : public uRootWindow_api {
public:
    BenchWindow() {
        nws::Startup(nws::BackendKind::kHeadless, "grid-bench");
        uHWND::EnsureWidgetClass();
        nws::ClassInfo info;
        info.name = "grid-bench::top";
        info.proc = nws::DefWindowProc;
        nws::RegisterClass(info);
        nws::CreateParams p;
        p.class_name = info.name;
        p.style = nws::kWsOverlappedWindow | nws::kWsVisible;
        p.rect = nws::Rect{0, 0, kWidth, kHeight + nws::kMenuBarHeight};
        data_.window = nws::CreateWindow(p);
        uGridDrawCell::RegisterBuiltIns(manager);
        root = std::make_unique<uRootView>(purse);
        root->SetWindow(this);
        root->SetFrame(yRect(0, 0, kWidth - 1, kHeight - 1));
    }
    ~BenchWindow() override {
        root.reset();
        nws::Shutdown();
    }
    uOSData* OSData() override { return &data_; }
    long GUI_LockWrite() override { return lock_.lock(), 0; }
    long GUI_UnlockWrite() override { return lock_.unlock(), 0; }
    long GUI_LockRead() override { return lock_.lock_shared(), 0; }
    long GUI_UnlockRead() override { return lock_.unlock_shared(), 0; }

    uGridDrawCellManager manager;
    uPurse purse{nullptr, &manager, nullptr, nullptr, nullptr, nullptr};
    std::unique_ptr<uRootView> root;

private:
    uOSData data_;
    std::shared_mutex lock_;
};

void BM_FlowGridScrollFrame(benchmark::State& state) {
    BenchWindow win;
    BenchSource source(state.range(0));
    yRecord e("uGridFlow");
    e.SetCString('dir.', "lrtd", 0);
    yRecord* cell = new yRecord("cell");
    cell->SetCString("draw_cell", "uGridDrawCell_PictText", 0);
    cell->SetInt32('bord', 2, 0);
    e.AddChild(cell);
    auto* flow = static_cast<uGridFlowStandIn*>(uGridFlowStandIn::Factory(win.purse, "uGridFlow", e));
    flow->SetDataSource(&source);
    win.root->AddChildView(flow);
    nws::test::RunUntilIdle();
    long w = 0, h = 0;
    flow->DrawCell()->CellSize(&source, &w, &h);
    nws::Hwnd hwnd = flow->GetHWND();
    for (auto _ : state) {
        long before = flow->ScrollOffset();
        flow->ScrollBy(h);
        if (flow->ScrollOffset() == before) flow->ScrollBy(-flow->ScrollOffset());
        nws::InvalidateRect(hwnd, nullptr, false);   // a whole paint even where nothing scrolls
        nws::test::RunUntilIdle();
    }
}
BENCHMARK(BM_FlowGridScrollFrame)->Arg(10000)->Arg(1000)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ListGridScrollFrame(benchmark::State& state) {
    BenchWindow win;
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
    auto* list = static_cast<uGridListStandIn*>(uGridListStandIn::Factory(win.purse, "uGridList", e));
    list->SetDataSource(&source);
    win.root->AddChildView(list);
    nws::test::RunUntilIdle();
    nws::Hwnd hwnd = list->GetHWND();
    for (auto _ : state) {
        // Back to the top once the last row shows, so every frame shows a full window of rows.
        if ((list->FirstRow() + 1 + kHeight / list->RowHeight()) >= state.range(0)) list->ScrollRows(-list->FirstRow());
        else list->ScrollRows(1);
        nws::InvalidateRect(hwnd, nullptr, false);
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
