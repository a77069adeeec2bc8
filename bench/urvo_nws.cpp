// The window system's hot paths beside their baselines, in one run:
//   post-to-dispatch latency beside an eventfd ping-pong between the same two threads;
//   loop throughput; Present beside a memcpy of the frame; a paint round of a 1280x800 window of
//   200 children beside one cairo fill of the window; present-to-screen under X11 (when $DISPLAY opens).
#include <benchmark/benchmark.h>

#include "nws.h"
#include "urvo_latency.h"
#include "urvo_paint_round.h"

#include <cairo.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using urvobench::measure_latency;
using urvobench::signal_fd;
using urvobench::wait_fd;

// BeginPaint and EndPaint still bracket the paint message, but nothing is drawn between them, so
// windows of this class add no drawing cost to what the benchmarks time.
intptr_t quiet_proc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == nws::kMsgPaint) {
        nws::PaintStruct ps;
        nws::BeginPaint(h, ps);
        nws::EndPaint(h, ps);
        return 0;
    }
    return nws::DefWindowProc(h, msg, w, l);
}

// Needs nws::Startup first. The class is registered on each call because every benchmark here runs
// its own Startup and Shutdown. BM_ChildCreationFromAWindowThread relies on this registration when
// it names "bench::quiet" for its children.
nws::Hwnd quiet_window(nws::Rect r) {
    nws::ClassInfo info;
    info.name = "bench::quiet";
    info.proc = quiet_proc;
    nws::RegisterClass(info);
    nws::CreateParams p;
    p.class_name = info.name;
    p.style = nws::kWsPopup | nws::kWsVisible;
    p.rect = r;
    return nws::CreateWindow(p);
}

void BM_PostToDispatchLatency(benchmark::State& state) {
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    nws::Hwnd w = quiet_window({0, 0, 10, 10});
    // The first lambda runs on the poster thread, the second on this one. Messages other than
    // kMsgUser are dispatched and passed over, so each take ends on the posted message. The clock
    // is read after take returns, so the latency includes DispatchMessage as well as the wake-up.
    measure_latency(state, [w] { nws::PostMessage(w, nws::kMsgUser, 0, 0); }, [] {
        nws::Msg m;
        do {
            nws::GetMessage(m);
            nws::DispatchMessage(m);
        } while (m.msg != nws::kMsgUser);
    });
    nws::Shutdown();
}
// A fixed count gives the percentiles a known sample: of 20,000 sorted latencies, p50 is the one
// at index 10,000 and p99 the one at index 19,800.
BENCHMARK(BM_PostToDispatchLatency)->Iterations(20000);

// The baseline: an eventfd between the same two threads.
void BM_EventfdPingPongLatency(benchmark::State& state) {
    int back = eventfd(0, EFD_CLOEXEC);
    // Goes through the same measure_latency as the message benchmark, so the two differ only in
    // how the poster reaches this thread. Reading an eventfd sets its counter back to zero, so
    // each take uses up exactly one signal.
    measure_latency(state, [back] { signal_fd(back); }, [back] { wait_fd(back); });
    close(back);
}
BENCHMARK(BM_EventfdPingPongLatency)->Iterations(20000);

// A window thread makes a child window; the loop applies the queued creation.
void BM_ChildCreationFromAWindowThread(benchmark::State& state) {
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    nws::Hwnd top = quiet_window({0, 0, 640, 480});
    nws::Msg m;
    for (auto _ : state) {
        nws::Hwnd child = 0;
        std::thread window_thread([&] {
            nws::CreateParams p;
            p.class_name = "bench::quiet";
            p.style = nws::kWsChild | nws::kWsVisible;
            p.rect = {10, 10, 100, 20};
            p.parent_or_owner = top;
            child = nws::CreateWindow(p);
        });
        // The join makes the write to child visible here. It also comes before any message is
        // handled, so CreateWindow has to return its handle without waiting for this loop; the
        // handle becomes a window only while the loop below runs. Starting and joining the thread
        // are part of the measured time.
        window_thread.join();
        while (!nws::IsWindow(child)) {
            nws::GetMessage(m);
            nws::DispatchMessage(m);
        }
        // Destroying the child and draining the queue stay out of the time. The drain keeps
        // messages left by one child from being handled in the next iteration's timed loop.
        state.PauseTiming();
        nws::DestroyWindow(child);
        while (nws::PeekMessage(m, true)) nws::DispatchMessage(m);
        state.ResumeTiming();
    }
    nws::Shutdown();
}
BENCHMARK(BM_ChildCreationFromAWindowThread)->Unit(benchmark::kMicrosecond);

// A thread posts as fast as it can; the loop dispatches.
void BM_LoopThroughput(benchmark::State& state) {
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    nws::Hwnd w = quiet_window({0, 0, 10, 10});
    const int batch = 10000;
    nws::Msg m;
    for (auto _ : state) {
        std::thread poster([&] {
            for (int i = 0; i < batch; ++i) nws::PostMessage(w, nws::kMsgUser, uintptr_t(i), 0);
        });
        // Only kMsgUser counts towards the batch; the comparison adds 1 for it and 0 for anything
        // else. The loop therefore ends when all 10,000 posts have been dispatched, and the join
        // after it has little left to wait for.
        for (int got = 0; got < batch;) {
            nws::GetMessage(m);
            nws::DispatchMessage(m);
            got += m.msg == nws::kMsgUser;
        }
        poster.join();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    nws::Shutdown();
}
BENCHMARK(BM_LoopThroughput)->Unit(benchmark::kMillisecond);

void BM_Present(benchmark::State& state) {
    int w = int(state.range(0)), h = int(state.range(1));
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    nws::Hwnd win = quiet_window({0, 0, 64, 64});
    // The window stays 64 x 64 whatever the frame's size, and no messages are handled in the timed
    // loop, so the time is that of the Present call alone. The last argument is the row stride in
    // bytes: 4 per pixel, 2,880 for a width of 720.
    auto sink = nws::CreateVideoSink(win);
    std::vector<uint32_t> frame(size_t(w) * h, 0x336699);
    for (auto _ : state) benchmark::DoNotOptimize(sink->Present(frame.data(), w, h, w * 4));
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
    nws::Shutdown();
}
BENCHMARK(BM_Present)->Args({720, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state) {
    size_t bytes = size_t(state.range(0)) * state.range(1) * 4;
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        // Makes the compiler assume memory is read here; nothing else reads b, so the copies could
        // otherwise be dropped.
        benchmark::ClobberMemory();
    }
    // Counts bytes as BM_Present does, 720 * 480 * 4 = 1,382,400 per small frame, so the two rates
    // can be compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyFrame)->Args({720, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// Every child invalidated, then one paint round.
void BM_PaintRound200Widgets(benchmark::State& state) {
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    nws::ClassInfo info;
    info.name = "bench::widget";
    info.proc = urvobench::label_child_proc;
    nws::RegisterClass(info);
    // The parent uses quiet_proc, so the drawing in the round comes from the 200 children.
    nws::Hwnd top = quiet_window({0, 0, 1280, 800});
    urvobench::paint_round_200_children(state, top, info.name);
    nws::Shutdown();
}
BENCHMARK(BM_PaintRound200Widgets)->Unit(benchmark::kMicrosecond);

void BM_CairoFillWindow(benchmark::State& state) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1280, 800);
    cairo_t* cr = cairo_create(s);
    for (auto _ : state) {
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
        cairo_rectangle(cr, 0, 0, 1280, 800);
        cairo_fill(cr);
        cairo_surface_flush(s);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}
BENCHMARK(BM_CairoFillWindow)->Unit(benchmark::kMicrosecond);

// Present from a render thread until the frame's pixels reach the X server (checked with XGetImage
// through the window system's own snapshot round: the loop paints and puts the frame).
void BM_PresentToScreenX11(benchmark::State& state) {
    if (nws::Startup(nws::BackendKind::kX11, "bench") != 0) {
        state.SkipWithError("no X display");
        return;
    }
    // The window procedure below captures nothing and reaches the sink only because it is static.
    // It tests for null because the window exists before its sink does, and a paint may come in
    // between.
    static std::shared_ptr<nws::VideoSink> sink;
    nws::ClassInfo info;
    info.name = "bench::video";
    info.proc = [](nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) -> intptr_t {
        if (msg == nws::kMsgEraseBkgnd) return 1;
        if (msg == nws::kMsgPaint) {
            nws::PaintStruct ps;
            nws::DC& dc = nws::BeginPaint(h, ps);
            if (sink) sink->Draw(dc, nws::GetClientRect(h));
            nws::EndPaint(h, ps);
            return 0;
        }
        return nws::DefWindowProc(h, msg, w, l);
    };
    nws::RegisterClass(info);
    nws::CreateParams p;
    p.class_name = info.name;
    p.style = nws::kWsPopup | nws::kWsVisible;
    p.rect = {0, 0, 720, 480};
    nws::Hwnd win = nws::CreateWindow(p);
    sink = nws::CreateVideoSink(win);
    std::vector<uint32_t> frame(720 * 480, 0x204060);
    nws::Msg m;
    for (auto _ : state) {
        sink->Present(frame.data(), 720, 480, 720 * 4);
        // Read after Present, on the thread that also dispatches the paint. The loop below then
        // runs until the count moves on from this value.
        uint64_t drawn = sink->GetCounters().drawn;
        while (sink->GetCounters().drawn == drawn) {
            nws::GetMessage(m);
            nws::DispatchMessage(m);
        }
        while (nws::PeekMessage(m, true)) nws::DispatchMessage(m);   // the put of the round
    }
    // A static would outlive this call, so the sink is let go while the window system is still up,
    // and a repeated run starts from null again.
    sink.reset();
    nws::Shutdown();
}
BENCHMARK(BM_PresentToScreenX11)->Unit(benchmark::kMicrosecond);

}  // namespace
