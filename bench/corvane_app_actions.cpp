// The actions layer on a real 30 Hz live ticker (640 x 360 offscreen device, real clocks):
//  - AsyncTakeToScreen: an 'asnc' cut taken at a random phase of the frame, queued on the
//    document's worker; frames rendered from the Take until the first live frame showing the
//    incoming shot (mean, p50, p99), and the same in frame periods of wall time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "ActionsFixture.h"
#include "bench_stats.h"

namespace {
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u;

bool near(uint32_t a, uint32_t b) {
    for (int s = 0; s < 32; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 2) return false;
    return true;
}

void AsyncTakeToScreen(benchmark::State& state) {
    ActionsOptions options;
    options.real_time = true;
    options.width = 640;
    options.height = 360;
    ActionsFixture fx(options);
    const ActionsFixture::Shot shots[2] = {fx.ColourShot(kRed), fx.ColourShot(kGreen)};
    const uint32_t colours[2] = {kRed, kGreen};
    if (!fx.StartLive()) {
        state.SkipWithError("the live ticker did not start");
        return;
    }
    kaTickerWatcher* ticker = fx.block.video_ticker;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, 33333);
    std::vector<double> frames, periods;
    int n = 0;
    for (auto _ : state) {
        const int next = ++n % 2;
        fx.actions->TakeShotToLayer(int32_t(shots[next].asset), 'norm');
        std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
        const int64_t rendered = ticker->Counters().rendered;
        const auto go = std::chrono::steady_clock::now();
        fx.actions->Take('norm', false, fx.live->CutAsset(), kkaTakeAsync);
        int64_t seen = rendered;
        bool shown = false;
        for (int i = 0; i < 2000 && !shown; ++i) {
            const int64_t now = ticker->Counters().rendered;
            if (now != seen) {
                seen = now;
                shown = near(fx.Pixel(), colours[next]);
            }
            if (!shown) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (!shown) {
            state.SkipWithError("the incoming shot never showed");
            break;
        }
        const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - go).count();
        frames.push_back(double(seen - rendered));
        periods.push_back(wall / 33333.3);
    }
    double sum = 0;
    for (double f : frames) sum += f;
    state.counters["frames_mean"] = frames.empty() ? 0 : sum / double(frames.size());
    state.counters["frames_p50"] = percentile(frames, 0.5);
    state.counters["frames_p99"] = percentile(frames, 0.99);
    state.counters["periods_p50"] = percentile(periods, 0.5);
    state.counters["periods_p99"] = percentile(periods, 0.99);
}
BENCHMARK(AsyncTakeToScreen)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
