// Widget plug-in benchmarks (headless):
// - a paint round of a 1280x800 window of 200 mixed widgets beside the window system's 200 plain
//   children (a filled, framed child with one label each) in the same run (goal: within 2x);
// - a click on a check box to its 'Rmod' on a glass thread, beside a bare observer-handler post to
//   the same thread (goal: within 3x, median).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "nws.h"
#include "urvo_latency.h"
#include "urvo_paint_round.h"
#include "uwKinds.h"
#include "uwidgets_window.h"
#include "yObserver.h"
#include "yTable.h"

namespace {

using urvobench::now_ns;

nws::Hwnd quiet_top(nws::Rect r) {
    nws::ClassInfo info;
    info.name = "bench::top";
    info.proc = [](nws::Hwnd h, uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
        return m == nws::kMsgClose ? 0 : nws::DefWindowProc(h, m, w, l);
    };
    nws::RegisterClass(info);
    nws::CreateParams p;
    p.class_name = info.name;
    p.style = nws::kWsOverlappedWindow | nws::kWsVisible;
    p.rect = r;
    return nws::CreateWindow(p);
}

// The baseline: 200 plain children of 124 x 36, every one invalidated, then one paint round.
void BM_PaintRound200PlainChildren(benchmark::State& state) {
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    nws::ClassInfo info;
    info.name = "bench::plain";
    info.proc = urvobench::label_child_proc;
    nws::RegisterClass(info);
    nws::Hwnd top = quiet_top({0, 0, 1280, 800});
    urvobench::paint_round_200_children(state, top, info.name);
    nws::Shutdown();
}
BENCHMARK(BM_PaintRound200PlainChildren)->Unit(benchmark::kMicrosecond);

// 20 rows of 10 widgets of 124 x 36 (buttons, check boxes, sliders, text fields, popups, static
// texts, radio buttons, pictures, part buttons, splitter-free), in a sash of a framework window.
std::string mixed_description() {
    const char* kinds[] = {
        "<uButton title=\"Button\" command=\"cmd_b\"",   "<uCheckBox title=\"Check\" value=\"true\"",
        "<uSlider value=\"0.4\"",                        "<uTextField text=\"Some text\"",
        "<uPopup selected=\"0\"",                        "<uStaticText title=\"A static label\"",
        "<uRadioButton title=\"Radio\" radio_group=\"r\"", "<uPicture color=\"40,120,200,255\"",
        "<uPartButton title=\"Layer\" value=\"true\"",   "<uButton title=\"Other\" default_button=\"1\"",
    };
    std::string d = "<app><gui><uFlow name=\"g\" direction=\"v\" border=\"2,2,2,2\" gap=\"4\">";
    for (int row = 0; row < 20; ++row) {
        d += "<uFlow direction=\"h\" gap=\"4\">";
        for (int col = 0; col < 10; ++col) {
            d += kinds[col];
            d += " name=\"w" + std::to_string(row * 10 + col) +
                 "\" min_width=\"124\" max_width=\"124\" min_height=\"36\" max_height=\"36\"";
            d += col == 4 ? "><uMenuItem title=\"Item\" command=\"cmd_i\" /></uPopup>" : " />";
        }
        d += "</uFlow>";
    }
    return d + "</uFlow></gui></app>";
}

struct WidgetWindow : uwidgetsbench::BenchWindow {
    WidgetWindow() : BenchWindow(mixed_description(), 1280, 800) {}
    uwWidget* View(const char* name) { return Find<uwWidget>(name); }
};

void BM_PaintRound200Widgets(benchmark::State& state) {
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    {
        Element("view");
        WidgetWindow w;
        std::vector<nws::Hwnd> kids;
        for (int i = 0; i < 200; ++i)
            if (uwWidget* v = w.View(("w" + std::to_string(i)).c_str())) kids.push_back(v->GetHWND());
        if (kids.size() != 200) state.SkipWithError("not every widget was made");
        const nws::Hwnd top = w.window->Handle();
        for (auto _ : state) {
            nws::InvalidateRect(top, nullptr, true);
            for (nws::Hwnd k : kids) nws::InvalidateRect(k, nullptr, true);
            nws::UpdateWindow(top);
        }
    }
    nws::Shutdown();
}
BENCHMARK(BM_PaintRound200Widgets)->Unit(benchmark::kMicrosecond);

// Stamps the arrival of every message on its handler's thread and wakes the benchmark.
class StampObserver : public yObserver {
public:
    StampObserver() : fd(eventfd(0, EFD_CLOEXEC)) {}
    ~StampObserver() override { close(fd); }
    void HandleMessage(uint32_t, yRecord*, yRecord*, yRecord*) override {
        arrived.store(now_ns(), std::memory_order_release);
        urvobench::signal_fd(fd);
    }
    int fd;
    std::atomic<int64_t> arrived{0};
};

// A click on a check box: the widget's one change reaches an observer of 'clks' on a glass thread.
void BM_ClickToGlassThread(benchmark::State& state) {
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    {
        Element("view");
        WidgetWindow w;
        uwWidget* box = w.View("w1");
        yObserverHandler glass_thread("glass");
        StampObserver spy;
        glass_thread.AddObserver(&spy);
        w.sash->ViewTable()->Observe(spy.ObserverID(), box->RecordID(), 'clks');
        w.handler.Run("bench window");
        glass_thread.Run("glass");
        std::vector<double> us;
        const nws::Point at{6, 18};
        for (auto _ : state) {
            const int64_t t0 = now_ns();
            nws::test::Click(box->GetHWND(), at);
            nws::test::RunUntilIdle();
            urvobench::wait_fd(spy.fd);
            us.push_back((spy.arrived.load(std::memory_order_acquire) - t0) / 1000.0);
        }
        glass_thread.Stop();
        w.handler.Stop();
        spy.RemoveFromOwner();
        urvobench::report_percentiles(state, us);
    }
    nws::Shutdown();
}
BENCHMARK(BM_ClickToGlassThread)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The baseline: a bare post to an observer on the same kind of thread.
void BM_ObserverPostToGlassThread(benchmark::State& state) {
    yObserverHandler glass_thread("glass");
    StampObserver spy;
    glass_thread.AddObserver(&spy);
    glass_thread.Run("glass");
    std::vector<double> us;
    for (auto _ : state) {
        const int64_t t0 = now_ns();
        yObserverHandler::PostNotification(spy.ObserverID(), new yRecord, 0);
        urvobench::wait_fd(spy.fd);
        us.push_back((spy.arrived.load(std::memory_order_acquire) - t0) / 1000.0);
    }
    glass_thread.Stop();
    spy.RemoveFromOwner();
    urvobench::report_percentiles(state, us);
}
BENCHMARK(BM_ObserverPostToGlassThread)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
