// Video view benchmarks (headless; UWIDGETS_BENCH_X11=1 runs the screen ones on the X11 back-end of
// $DISPLAY, so a paint also puts the image to the server):
// - Present of a 1280x720 frame through a view's display object beside a memcpy of the frame
//   (goal: within 1.5x);
// - the main thread's cost of a presented frame reaching the screen (the loop's invalidation, the
//   sink's draw) at 1:1 and scaled to 960x540, beside the memcpy (goal at 1:1: within 3x);
// - present-to-drawn latency at 30 fps, p50 and p99 beside the 33.3 ms period (goal: p99 under one);
// - 10 s of a live view at 30 fps, a preview at 15 and an external 1920x1080 monitor: the main
//   thread's busy fraction and the replaced frames.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nws.h"
#include "urvo_latency.h"
#include "uwMedia.h"
#include "uwidgets_window.h"

namespace {

using urvobench::now_ns;

constexpr int32_t kW = 1280, kH = 720;

bool on_x11() {
    const char* x = std::getenv("UWIDGETS_BENCH_X11");
    return x && *x == '1';
}

// A framework window whose description holds the given views side by side.
struct VideoWindow : uwidgetsbench::BenchWindow {
    VideoWindow(const std::string& body, long width, long height)
        : BenchWindow("<app><gui><uFlow name=\"g\" direction=\"h\">" + body + "</uFlow></gui></app>", width, height) {}
    uwVideoView* View(const char* name) { return Find<uwVideoView>(name); }
};

std::string view(const char* name, int32_t w, int32_t h) {
    return std::string("<uVideoView name=\"") + name + "\" min_width=\"" + std::to_string(w) + "\" max_width=\"" +
           std::to_string(w) + "\" min_height=\"" + std::to_string(h) + "\" max_height=\"" + std::to_string(h) + "\" />";
}

std::vector<uint32_t> bars(int32_t w, int32_t h) {
    static const uint32_t colours[] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0, 0x101010};
    std::vector<uint32_t> f(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) f[size_t(y) * w + x] = colours[x * 8 / w];
    return f;
}

void start() {
    nws::Startup(on_x11() ? nws::BackendKind::kX11 : nws::BackendKind::kHeadless, "bench");
    Element("view");
}

// ---- Present beside memcpy ----

void BM_MemcpyFrame1280x720(benchmark::State& state) {
    const auto frame = bars(kW, kH);
    std::vector<uint32_t> slots[3] = {std::vector<uint32_t>(frame.size()), std::vector<uint32_t>(frame.size()),
                                      std::vector<uint32_t>(frame.size())};
    int i = 0;
    for (auto _ : state) {
        std::memcpy(slots[i].data(), frame.data(), frame.size() * 4);
        benchmark::DoNotOptimize(slots[i].data());
        i = (i + 1) % 3;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()) * 4);
}
BENCHMARK(BM_MemcpyFrame1280x720)->Unit(benchmark::kMicrosecond);

void BM_VideoPresent1280x720(benchmark::State& state) {
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    Element("view");
    {
        VideoWindow w(view("v", 640, 360), 640, 360);
        uwVideoDisplay* d = w.View("v")->Display();
        const auto frame = bars(kW, kH);
        for (int i = 0; i < 3; ++i) {   // the triple buffer's slots made for the size
            d->Present(frame.data(), kW, kH, kW * 4);
            w.Pump();
        }
        for (auto _ : state) benchmark::DoNotOptimize(d->Present(frame.data(), kW, kH, kW * 4));
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()) * 4);
    }
    nws::Shutdown();
}
BENCHMARK(BM_VideoPresent1280x720)->Unit(benchmark::kMicrosecond);

// ---- present to screen: the main thread's share ----

void BM_VideoPresentToScreen(benchmark::State& state) {
    const int32_t vw = int32_t(state.range(0)), vh = int32_t(state.range(1));
    start();
    {
        VideoWindow w(view("v", vw, vh), vw, vh);
        uwVideoView* v = w.View("v");
        const auto frame = bars(kW, kH);
        for (int i = 0; i < 3; ++i) {
            v->Display()->Present(frame.data(), kW, kH, kW * 4);
            w.Pump();
        }
        const auto before = v->Sink()->GetCounters();
        for (auto _ : state) {
            state.PauseTiming();
            v->Display()->Present(frame.data(), kW, kH, kW * 4);
            state.ResumeTiming();
            w.Pump();   // the loop invalidates the view; its paint draws the frame
        }
        const auto after = v->Sink()->GetCounters();
        state.counters["drawn_per_iteration"] = double(after.drawn - before.drawn) / double(state.iterations());
    }
    nws::Shutdown();
}
BENCHMARK(BM_VideoPresentToScreen)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMicrosecond);

// ---- latency at 30 fps ----

void BM_VideoPresentToDrawnLatency(benchmark::State& state) {
    start();
    {
        VideoWindow w(view("v", kW, kH), kW, kH);
        uwVideoView* v = w.View("v");
        auto sink = v->Sink();
        const auto frame = bars(kW, kH);
        std::vector<double> us;
        for (auto _ : state) {
            // One second of frames at 30 fps; each drawn frame's latency from its Present call.
            std::atomic<bool> done{false};
            std::atomic<int64_t> stamped{0};
            std::atomic<uint64_t> presented{0};
            std::thread render([&] {
                auto next = std::chrono::steady_clock::now();
                for (int n = 0; n < 30; ++n) {
                    stamped.store(now_ns(), std::memory_order_release);
                    v->Display()->Present(frame.data(), kW, kH, kW * 4);
                    presented.fetch_add(1, std::memory_order_release);
                    next += std::chrono::microseconds(33333);
                    std::this_thread::sleep_until(next);
                }
                done = true;
            });
            uint64_t drawn = sink->GetCounters().drawn;
            while (!done) {
                w.Pump();
                const auto c = sink->GetCounters();
                if (c.drawn != drawn) {
                    drawn = c.drawn;
                    us.push_back((now_ns() - stamped.load(std::memory_order_acquire)) / 1000.0);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            render.join();
        }
        urvobench::report_percentiles(state, us);
        state.counters["period_us"] = 33333.0;
    }
    nws::Shutdown();
}
BENCHMARK(BM_VideoPresentToDrawnLatency)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- ten seconds: live, preview, external ----

int64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void BM_VideoLivePreviewExternal10s(benchmark::State& state) {
    start();
    if (!on_x11()) nws::test::SetMonitors("1920x1080+0+0,1920x1080+1920+0");
    {
        VideoWindow w(view("live", 1280, 720) + view("preview", 640, 360), 1920, 720);
        uwVideoView* live = w.View("live");
        uwVideoView* preview = w.View("preview");
        neMonitorInfo m;
        neXIDisplay* external = nullptr;
        if (live->Display()->Monitor(0, &m) != 0 || live->Display()->OpenFullscreenSink(m.id, &external) != 0) {
            state.SkipWithError("no second monitor");
            nws::Shutdown();
            return;
        }
        const auto frame = bars(kW, kH);
        for (auto _ : state) {
            std::atomic<bool> done{false};
            std::thread render([&] {
                auto next = std::chrono::steady_clock::now();
                for (int n = 0; n < 300; ++n) {
                    live->Display()->Present(frame.data(), kW, kH, kW * 4);
                    external->Present(frame.data(), kW, kH, kW * 4);
                    if (n % 2 == 0) preview->Display()->Present(frame.data(), kW, kH, kW * 4);
                    next += std::chrono::microseconds(33333);
                    std::this_thread::sleep_until(next);
                }
                done = true;
            });
            const int64_t wall0 = now_ns(), cpu0 = thread_cpu_ns();
            while (!done) {
                w.Pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const int64_t wall = now_ns() - wall0, cpu = thread_cpu_ns() - cpu0;
            render.join();
            w.Pump();
            state.counters["main_busy_fraction"] = double(cpu) / double(wall);
        }
        const auto l = live->Sink()->GetCounters(), p = preview->Sink()->GetCounters();
        const auto e = static_cast<uwVideoDisplay*>(external)->Sink()->GetCounters();
        state.counters["live_replaced"] = double(l.replaced);
        state.counters["preview_replaced"] = double(p.replaced);
        state.counters["external_replaced"] = double(e.replaced);
        state.counters["live_drawn"] = double(l.drawn);
        live->Display()->CloseFullscreenSink(external);
        external->Release();
        w.Pump();
    }
    nws::Shutdown();
}
BENCHMARK(BM_VideoLivePreviewExternal10s)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
