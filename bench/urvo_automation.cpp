// Automation over the session bus, on a dbus-daemon of the benchmark's own:
//   a Get round trip to a window object beside org.freedesktop.DBus.Peer.Ping to the same
//   connection (answered by sd-bus itself, no queue): the cost of the call queue and the lookup;
//   the loop's post-to-dispatch latency while a client calls Get 1,000 times a second, beside idle.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "BusTestSupport.h"
#include "SashWindow.h"
#include "ViewTestWindow.h"
#include "nws.h"
#include "uHieroBus.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "urvo_latency.h"

namespace {

using urvobench::measure_latency;
using urvobench::signal_fd;
using urvobench::wait_fd;

// A headless window system, a window manager with one window, and the server on a private bus.
struct BusStage {
    BusStage() {
        nws::Startup(nws::BackendKind::kHeadless, "bench");
        wm = std::make_unique<uWindowManager>(TestPurse(), 0);
        window = wm->NewWindow(WindowEntry("Bench", 0, 0, 320, 240), nullptr, 0);
        server.reset(uHiero_BusServer::Open(*wm, daemon.Address().c_str()));
        path = uHiero_BusUtils::WindowPath(window ? window->WindowID() : 0);
    }
    ~BusStage() {
        server.reset();
        wm.reset();
        nws::Shutdown();
    }
    bool Ready() const { return daemon.Running() && server && window; }

    bustest::Daemon daemon;
    std::unique_ptr<uWindowManager> wm;
    uWindow* window = nullptr;
    std::unique_ptr<uHiero_BusServer> server;
    std::string path;
};

void dispatch_one() {
    nws::Msg m;
    nws::GetMessage(m);
    nws::DispatchMessage(m);
}

// One blocking call per iteration on a client thread; the benchmark's thread serves the bus until
// the client says it has its answer (an eventfd watched by the loop).
template <class CallFn>
void round_trips(benchmark::State& state, CallFn call) {
    BusStage stage;
    if (!stage.Ready()) {
        state.SkipWithError("no dbus-daemon or no server");
        return;
    }
    int go = eventfd(0, EFD_CLOEXEC), back = eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> stop{false}, failed{false};
    bool answered = false;
    const uint32_t watch = nws::AddWatch(back, POLLIN, [](int fd, short, void* user) {
        uint64_t v;
        ssize_t r = read(fd, &v, sizeof v);
        (void)r;
        *static_cast<bool*>(user) = true;
    }, &answered);
    std::thread client([&] {
        sd_bus* bus = bustest::Connect(stage.daemon.Address());
        const char* unique = stage.server->UniqueName();
        for (;;) {
            wait_fd(go);
            if (stop.load()) break;
            if (!bus || !call(bus, stage.path, unique)) failed = true;
            signal_fd(back);
        }
        if (bus) sd_bus_close_unref(bus);
    });
    for (auto _ : state) {
        answered = false;
        signal_fd(go);
        while (!answered) dispatch_one();
    }
    stop = true;
    signal_fd(go);
    client.join();
    nws::RemoveWatch(watch);
    close(go);
    close(back);
    if (failed) state.SkipWithError("a call failed");
}

void BM_AutomationGetRoundTrip(benchmark::State& state) {
    round_trips(state, [](sd_bus* bus, const std::string& path, const char*) {
        return bustest::Call(bus, path, "com.ostrel.Corvane.Window", "Get", "s", "title").Ok();
    });
}
BENCHMARK(BM_AutomationGetRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_AutomationPeerPingRoundTrip(benchmark::State& state) {
    round_trips(state, [](sd_bus* bus, const std::string&, const char* unique) {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus, unique, "/", "org.freedesktop.DBus.Peer", "Ping", &e, &reply, "");
        sd_bus_error_free(&e);
        sd_bus_message_unref(reply);
        return r >= 0;
    });
}
BENCHMARK(BM_AutomationPeerPingRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// The loop's post-to-dispatch latency with the server published; loaded: a client calls Get
// 1,000 times a second meanwhile.
void loop_latency(benchmark::State& state, bool loaded) {
    BusStage stage;
    if (!stage.Ready()) {
        state.SkipWithError("no dbus-daemon or no server");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread client;
    if (loaded)
        client = std::thread([&] {
            sd_bus* bus = bustest::Connect(stage.daemon.Address());
            auto next = std::chrono::steady_clock::now();
            while (bus && !stop.load()) {
                if (bustest::Call(bus, stage.path, "com.ostrel.Corvane.Window", "Get", "s", "title").Ok()) ++calls;
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
            if (bus) sd_bus_close_unref(bus);
        });
    nws::CreateParams p;
    nws::ClassInfo info;
    info.name = "bench::automation";
    info.proc = [](nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) { return nws::DefWindowProc(h, msg, w, l); };
    nws::RegisterClass(info);
    p.class_name = "bench::automation";
    p.rect = {0, 0, 10, 10};
    const nws::Hwnd target = nws::CreateWindow(p);
    measure_latency(state, [target] { nws::PostMessage(target, nws::kMsgUser, 0, 0); }, [] {
        nws::Msg m;
        do {
            nws::GetMessage(m);
            nws::DispatchMessage(m);
        } while (m.msg != nws::kMsgUser);
    });
    stop = true;
    if (loaded) {   // the client's last call is served while it stops
        std::atomic<bool> joined{false};
        std::thread waiter([&] {
            client.join();
            joined = true;
            nws::PostMessage(0, nws::kMsgNull, 0, 0);
        });
        while (!joined.load()) dispatch_one();
        waiter.join();
    }
    state.counters["gets_per_s"] = benchmark::Counter(double(calls.load()), benchmark::Counter::kIsRate);
    nws::DestroyWindow(target);
}

void BM_AutomationLoopLatencyIdle(benchmark::State& state) { loop_latency(state, false); }
BENCHMARK(BM_AutomationLoopLatencyIdle)->Iterations(20000)->UseRealTime();

void BM_AutomationLoopLatencyUnderGets(benchmark::State& state) { loop_latency(state, true); }
BENCHMARK(BM_AutomationLoopLatencyUnderGets)->Iterations(20000)->UseRealTime();

}  // namespace
