// Render tickers on real time: a live block (5 layers, 1280 x 720, master clock) and a preview
// block (half size, preview clock) for 10 s on two processors. Reports skipped ticks, the
// deadline-to-Tick delay (p50, p99, worst, and p99 as a share of the 33.3 ms period) and the
// ticker thread's processor time outside the render pass as a share of one core.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "StagePlayer.h"
#include "foClock.h"
#include "kaClockSet.h"
#include "kaRenderTickers.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "yThread.h"

namespace {

int64_t ThreadCPUMicros() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// A ticker watcher that keeps each tick's delay after its deadline and its thread's CPU time.
class MeasuredTicker : public kaTickerWatcher {
public:
    MeasuredTicker(neRenderSession* session, neOutputDevice* device, foClock* clock)
        : kaTickerWatcher(session, device, clock) {
        delays.reserve(4096);
    }
    ~MeasuredTicker() override { Stop(); }
    void Tick(const fo_time_rec& record) override {
        const int64_t now = yThread::MicroClock();
        if (delays.size() < delays.capacity()) delays.push_back(now - record.scheduled_us);
        kaTickerWatcher::Tick(record);
        cpu.store(ThreadCPUMicros());
    }
    std::vector<int64_t> delays;
    std::atomic<int64_t> cpu{0};
};

neOutputDevice* MakeDevice(neBufferGroup* group, int32_t w, int32_t h) {
    return neOffscreenVideoDevice::Make(group, w, h);
}

void BM_TickerLiveAndPreview(benchmark::State& state) {
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    cpu_set_t before;
    sched_getaffinity(0, sizeof(before), &before);
    sched_setaffinity(0, sizeof(two), &two);

    for (auto _ : state) {
        neBufferGroup* group = nullptr;
        nePlatform::CreateVideoBufferGroup(&group, 0);
        neOutputDevice* live_device = MakeDevice(group, 1280, 720);
        neOutputDevice* preview_device = MakeDevice(group, 640, 360);
        StagePlayer player(5);
        {
            kaClockSet clocks(group, nullptr, 0);
            neRenderSession* live_session = player.CreateRenderSession(group, live_device, nullptr, 0);
            neRenderSession* preview_session = player.CreateRenderSession(group, preview_device, nullptr, 0);
            live_session->CreateWorkerThread(3);
            auto* live = new MeasuredTicker(live_session, live_device, clocks.MasterClock());
            auto* preview = new MeasuredTicker(preview_session, preview_device, clocks.PreviewClock());
            live->SetEventID(player.stage);
            preview->SetEventID(player.stage);
            live->Start(3, "master3d ticker", false);
            preview->Start(3, "preview ticker", false);
            clocks.Start(0);
            clocks.StartPreview();
            std::this_thread::sleep_for(std::chrono::seconds(10));
            clocks.MasterClock()->StopTicking();
            clocks.PreviewClock()->StopTicking();
            live->Stop();
            preview->Stop();

            const kaTickerCounters lc = live->Counters(), pc = preview->Counters();
            std::vector<int64_t> d = live->delays;
            std::sort(d.begin(), d.end());
            auto pct = [&](double p) { return d.empty() ? 0.0 : double(d[size_t(p * double(d.size() - 1))]); };
            const neRenderSession::Counters sc = live_session->GetCounters();
            state.counters["live_passes"] = double(lc.rendered);
            state.counters["live_skipped"] = double(lc.skipped);
            state.counters["live_late"] = double(lc.late);
            state.counters["preview_passes"] = double(pc.rendered);
            state.counters["preview_skipped"] = double(pc.skipped);
            state.counters["delay_p50_us"] = pct(0.5);
            state.counters["delay_p99_us"] = pct(0.99);
            state.counters["delay_max_us"] = d.empty() ? 0.0 : double(d.back());
            state.counters["delay_p99_of_period_pct"] = pct(0.99) / 33333.0 * 100.0;
            state.counters["render_ms_avg"] =
                sc.passes ? double(sc.prepare_micros + sc.render_micros) / double(sc.passes) / 1000.0 : 0.0;
            delete live;
            delete preview;
            delete live_session;
            delete preview_session;
        }
        live_device->Release();
        preview_device->Release();
        group->Release();
    }
    sched_setaffinity(0, sizeof(before), &before);
}
BENCHMARK(BM_TickerLiveAndPreview)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The tick path alone: a 30-tick master clock driving a ticker whose pass draws an empty container
// into a one-pixel scratch frame (flag 8), for 10 s; the ticker thread's processor time as a share of one core.
void BM_TickerPathWithoutRender(benchmark::State& state) {
    for (auto _ : state) {
        neBufferGroup* group = nullptr;
        nePlatform::CreateVideoBufferGroup(&group, 0);
        neOutputDevice* device = MakeDevice(group, 1280, 720);
        StagePlayer player(1);
        const int32_t empty = player.Theater().CreateAuxContainer();
        {
            kaClockSet clocks(group, nullptr, 0);
            neRenderSession* session = player.CreateRenderSession(group, device, nullptr, 0);
            session->SetScratchSize(1, 1);  // the pass fills one pixel
            auto* ticker = new MeasuredTicker(session, device, clocks.MasterClock());
            ticker->SetEventID(empty);
            ticker->SetRenderFlags(kneRenderNoPresent);
            ticker->Start(3, "master3d ticker", false);
            clocks.Start(0);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            clocks.MasterClock()->StopTicking();
            ticker->Stop();
            const kaTickerCounters c = ticker->Counters();
            state.counters["passes"] = double(c.rendered);
            state.counters["skipped"] = double(c.skipped);
            state.counters["tick_path_core_pct"] = double(ticker->cpu.load()) / 10e6 * 100.0;
            delete ticker;
            delete session;
        }
        device->Release();
        group->Release();
    }
}
BENCHMARK(BM_TickerPathWithoutRender)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
