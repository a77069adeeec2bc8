// The window manager's cross-thread paths, in one run:
//   a glass's request (a command through the sash data table) from a window thread reaching the
//   main thread: latency and rate, beside the window system's bare PostMessage
//   (BM_PostToDispatchLatency and BM_LoopThroughput of urvo_nws.cpp);
//   a window made from a window thread (queued, the caller waiting) beside one made on the main thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "SashWindow.h"
#include "ViewTestWindow.h"
#include "nws.h"
#include "uSash.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "urvo_latency.h"

namespace {

using urvobench::measure_latency;
using urvobench::now_ns;
using urvobench::report_percentiles;
using urvobench::signal_fd;
using urvobench::wait_fd;

// Counts the commands that reach it (main thread) and ends the loop at the target.
class CountingGlass : public uGlass {
public:
    CountingGlass() : uGlass(TestPurse()) {}
    void Setup() override {}
    bool HandleCommand(const char*) override {
        if (++count >= target) done = true;
        return true;
    }
    long count = 0, target = 1;
    bool done = false;
};

// A window with a sash and a glass, made on the main thread.
struct GlassWindow {
    GlassWindow() {
        nws::Startup(nws::BackendKind::kHeadless, "bench");
        manager = std::make_unique<uWindowManager>(TestPurse(), 0);
        window = manager->NewWindow(WindowEntry("bench", 10, 10, 640, 480), nullptr, 0);
        auto* sash = new uSash(TestPurse(), &manager->SashData(), manager->SashData().AddSash());
        sash->CreateHierarchy(new uView(TestPurse(), Element("view", {{"name", "v"}})));
        window->InstallSash(sash);
        sash->EmbedGlass(&glass);
        manager->SpinObserve(false);
    }
    ~GlassWindow() {
        manager.reset();
        nws::Shutdown();
    }
    // The loop until the glass has what it waits for.
    void Run() {
        glass.done = false;
        manager->OSDoAppModalLoop(window, &glass.done, false);
    }
    CountingGlass glass;
    std::unique_ptr<uWindowManager> manager;
    uWindow* window = nullptr;
};

void BM_GlassRequestToMainThreadLatency(benchmark::State& state) {
    GlassWindow w;
    measure_latency(state, [&] { w.glass.TriggerCommand("cmd_bench"); }, [&] {
        w.glass.count = 0;
        w.Run();
    });
}
BENCHMARK(BM_GlassRequestToMainThreadLatency)->Iterations(20000);

// A window thread sends requests as fast as it can; the main loop carries them out.
void BM_GlassRequestThroughput(benchmark::State& state) {
    GlassWindow w;
    const int batch = 10000;
    for (auto _ : state) {
        w.glass.count = 0;
        w.glass.target = batch;
        std::thread window_thread([&] {
            for (int i = 0; i < batch; ++i) w.glass.TriggerCommand("cmd_bench");
        });
        w.Run();
        window_thread.join();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
}
BENCHMARK(BM_GlassRequestThroughput)->Unit(benchmark::kMillisecond);

// Ends the main loop when a window thread says its window is there.
class DoneObserver : public yObserver {
public:
    void HandleMessage(uint32_t, yRecord*, yRecord*, yRecord*) override { done = true; }
    bool done = false;
};

// A window thread asks for a window and waits until the main loop has made it; the time is the
// window thread's, from the request to its return.
void BM_NewWindowFromAWindowThread(benchmark::State& state) {
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    {
        uWindowManager manager(TestPurse(), 0);
        DoneObserver made;
        manager.MainHandler().AddObserver(&made);
        const yRecord entry = WindowEntry("bench", 10, 10, 640, 480);
        int go = eventfd(0, EFD_CLOEXEC);
        std::atomic<bool> stop{false};
        std::atomic<long> window_id{0};
        std::atomic<int64_t> took_ns{0};
        std::thread window_thread([&] {
            for (;;) {
                wait_fd(go);
                if (stop.load()) return;
                const int64_t t0 = now_ns();
                uWindow* w = manager.NewWindow(entry, nullptr, 0);
                took_ns.store(now_ns() - t0);
                window_id.store(w ? w->WindowID() : 0);
                auto* m = new yRecord();
                m->SetInt32('what', int32_t('made'));
                yObserverHandler::PostNotification(made.ObserverID(), m, 0);
            }
        });
        std::vector<double> us;
        for (auto _ : state) {
            made.done = false;
            signal_fd(go);
            manager.OSDoAppModalLoop(nullptr, &made.done, false);
            us.push_back(double(took_ns.load()) / 1000.0);
            state.PauseTiming();
            manager.CloseWindow(window_id.load());
            state.ResumeTiming();
        }
        stop = true;
        signal_fd(go);
        window_thread.join();
        close(go);
        made.RemoveFromOwner();
        report_percentiles(state, us);
    }
    nws::Shutdown();
}
BENCHMARK(BM_NewWindowFromAWindowThread)->Unit(benchmark::kMicrosecond);

// The baseline: the same window made on the main thread.
void BM_NewWindowOnTheMainThread(benchmark::State& state) {
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    {
        uWindowManager manager(TestPurse(), 0);
        const yRecord entry = WindowEntry("bench", 10, 10, 640, 480);
        for (auto _ : state) {
            uWindow* w = manager.NewWindow(entry, nullptr, 0);
            state.PauseTiming();
            manager.CloseWindow(w->WindowID());
            state.ResumeTiming();
        }
    }
    nws::Shutdown();
}
BENCHMARK(BM_NewWindowOnTheMainThread)->Unit(benchmark::kMicrosecond);

}  // namespace
