// Live switching on a real 30 Hz ticker thread (64 x 36 offscreen device unless said):
//  - TakeLatency (64 x 36 and 1920 x 1080): a cut at a random phase of the frame; time from the
//    Go until the first frame presented with the incoming shot, in frame periods (p50_frames,
//    p99_frames), and which frame that was counted in ticks (p50_ticks, p99_ticks: 1 is the
//    frame of the tick after the one under way at the Go). Waiting for the next tick alone is
//    spread evenly over a period, so the time's p99 is at least 0.99 whatever the pass costs;
//    the ticks say whether a take ever misses the next frame;
//  - TakeLockHold: TakeLive's write-lock hold over five warm layers, as a share of a frame;
//  - ColdTakeLateness: the ticker's worst lateness while shots whose renderers take 20 ms to make
//    are taken, against the same ticker with no takes (ratio in one run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "neBuffer.h"
#include "neBuiltinRenderers.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yColor.h"
#include "yTime.h"

namespace {
constexpr int64_t kFrame = 33333;
constexpr int kSmallW = 64, kSmallH = 36;

// A solid colour whose copies take 20 ms to make, like a cold movie file.
class SlowColour : public neSolidColourRenderer {
public:
    explicit SlowColour(uint32_t argb) : neSolidColourRenderer(argb), argb_(argb) {}
    neRenderer* Duplicate() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return new SlowColour(argb_);
    }

private:
    uint32_t argb_;
};

class SlowMold : public neXIFactoryMold, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long CreateRenderer(const yRecord& s, std::vector<neRenderer*>* list, neBufferGroup*, const yRecord*, bool* taken,
                        void*) override {
        if (std::strcmp(s.AsCString('type', ""), "slow")) return -1;
        *taken = true;
        list->push_back(new SlowColour(uint32_t(s.AsInt32('colr', 0))));
        return 0;
    }
    void ResetTypeEnumeration() override {}
    long NextRendererType(yRecord&) override { return -1; }
};

struct Stage {
    neRendererFactory factory;
    neTheater theater;
    kaAssetManager* assets;
    kaTheaterPlayer* player;
    kaTheaterPlayer* binder;   // binds shots without warming the live list
    neBufferGroup* group = nullptr;
    neOffscreenVideoDevice* device = nullptr;
    neRenderSession* session = nullptr;
    SlowMold* mold = new SlowMold();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> worst_late{0};
    std::atomic<int64_t> frames{0};
    std::atomic<uint32_t> centre{0};
    std::atomic<int64_t> presented_at{0};
    std::atomic<int64_t> presented_tick{0};
    int64_t t0 = yTime::MicroNow();
    int64_t first_tick = 0;   // when tick 0 was due (MicroNow)
    std::thread ticker;
    const int W, H;

    explicit Stage(int width = kSmallW, int height = kSmallH) : W(width), H(height) {
        factory.InstallRenderer(mold);
        assets = new kaAssetManager(&factory);
        player = new kaTheaterPlayer(*assets, theater, nullptr, 16.0f / 9.0f);
        binder = new kaTheaterPlayer(*assets, theater, nullptr, 16.0f / 9.0f);
        nePlatform::CreateVideoBufferGroup(&group, 0);
        device = neOffscreenVideoDevice::Make(group, W, H);
        session = player->CreateRenderSession(*group, *device, nullptr, 0);
    }
    ~Stage() {
        stop_ticker();
        delete session;
        delete binder;
        delete player;
        delete assets;
        mold->Release();
        device->Release();
        group->Release();
    }
    int64_t now() { return yTime::MicroNow() - t0 + 1; }
    void start_ticker() {
        first_tick = yTime::MicroNow() + kFrame;
        ticker = std::thread([this] {
            std::vector<uint32_t> px(size_t(W) * H);
            int64_t next = first_tick, tick = 0;
            while (!stop.load()) {
                const int64_t wait = next - yTime::MicroNow();
                if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
                const int64_t late = yTime::MicroNow() - next;
                worst_late = std::max<int64_t>(worst_late.load(), late);
                session->SetTime(now());
                session->PrepareRender(0, 0);
                session->Render();
                // Presented now; reading the frame back is the bench's, not the pass's.
                const int64_t shown = yTime::MicroNow();
                device->CopyLastFrame(px.data(), W, H);
                presented_tick = tick;
                presented_at = shown;
                centre = px[size_t(H / 2) * W + W / 2];
                ++frames;
                ++tick;
                next += kFrame;
            }
        });
    }
    void stop_ticker() {
        stop = true;
        if (ticker.joinable()) ticker.join();
    }
    int32_t shot(uint32_t argb, bool slow, bool warm) {
        yRecord d("asset");
        d.SetCString('name', "colour");
        if (slow) {
            d.SetCString('type', "slow");
            d.SetInt32('colr', int32_t(argb));
        } else {
            d.SetCString('type', "color");
            d.SetColor('colr', yColor(uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), 255));
        }
        long asset = 0;
        assets->AddAssetFromRecord(d, &asset, nullptr, assets->AssetRootID(), true);
        kaEventAccessor s;
        kaShotUtils::NewShotEventWithSource(s, warm ? *player : *binder, asset, 0, 2);
        return s.EventID();
    }
    long take(int32_t layer, int32_t shot_id, int32_t transition) {
        kaEventAccessor s;
        s.Set(shot_id, &theater);
        kaTakeItem items[5];
        for (int i = 0; i < 5; ++i) items[i].layer = i + 1;
        items[layer - 1].shot = &s;
        items[layer - 1].transition_asset = transition;
        return player->TakeLive(items, now(), kFrame * 15, 0, nullptr);
    }
};

void TakeLatency(benchmark::State& state) {
    Stage s(int(state.range(0)), int(state.range(1)));
    const uint32_t colours[2] = {0xFFFF0000u, 0xFF00FF00u};
    const int32_t shots[2] = {s.shot(colours[0], false, true), s.shot(colours[1], false, true)};
    s.take(2, shots[0], s.player->CutAsset());
    s.start_ticker();
    std::mt19937 rng(3);
    std::vector<double> frames_late, ticks_late;
    int which = 1;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(kFrame * 2 + rng() % kFrame));
        const int64_t go = yTime::MicroNow();
        s.take(2, shots[which], s.player->CutAsset());
        while (s.centre.load() != colours[which]) std::this_thread::sleep_for(std::chrono::microseconds(200));
        frames_late.push_back(double(s.presented_at.load() - go) / double(kFrame));
        // The tick under way at the Go: the last one due by then.
        const int64_t under_way = go < s.first_tick ? -1 : (go - s.first_tick) / kFrame;
        ticks_late.push_back(double(s.presented_tick.load() - under_way));
        which ^= 1;
    }
    s.stop_ticker();
    auto percentile = [](std::vector<double>& v, size_t pct) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, v.size() * pct / 100)];
    };
    if (!frames_late.empty()) {
        state.counters["p50_frames"] = percentile(frames_late, 50);
        state.counters["p99_frames"] = percentile(frames_late, 99);
        state.counters["p50_ticks"] = percentile(ticks_late, 50);
        state.counters["p99_ticks"] = percentile(ticks_late, 99);
    }
}
BENCHMARK(TakeLatency)->Args({kSmallW, kSmallH})->Args({1920, 1080})->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

void TakeLockHold(benchmark::State& state) {
    Stage s;
    int32_t shots[2][5];
    for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 5; ++l) shots[k][l] = s.shot(0xFF000000u | uint32_t(k * 5 + l + 1) * 0x101010u, false, true);
    s.start_ticker();
    int64_t worst = 0, total = 0, n = 0;
    int k = 0;
    for (auto _ : state) {
        kaEventAccessor acc[5];
        kaTakeItem items[5];
        for (int l = 0; l < 5; ++l) {
            acc[l].Set(shots[k][l], &s.theater);
            items[l].layer = l + 1;
            items[l].shot = &acc[l];
            items[l].transition_asset = s.player->SmoothAsset();
        }
        // Each take starts after the last retired (a take onto a fade is a retake).
        // The lock is held and measured whether the layers take or refuse the shots.
        static_cast<void>(s.player->TakeLive(items, s.now(), kFrame, 0, nullptr));
        const int64_t held = s.player->LastTakeLockNanos();
        worst = std::max(worst, held);
        total += held;
        ++n;
        k ^= 1;
        std::this_thread::sleep_for(std::chrono::microseconds(kFrame * 2));
    }
    s.stop_ticker();
    state.counters["mean_pct_of_frame"] = n ? 100.0 * double(total) / double(n) / (kFrame * 1000.0) : 0;
    state.counters["worst_pct_of_frame"] = 100.0 * double(worst) / (kFrame * 1000.0);
}
BENCHMARK(TakeLockHold)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void ColdTakeLateness(benchmark::State& state) {
    Stage s;
    const int32_t first = s.shot(0xFF202020u, false, true);
    s.take(2, first, s.player->CutAsset());
    std::vector<int32_t> cold;
    for (int i = 0; i < 30; ++i) cold.push_back(s.shot(0xFF000000u | uint32_t(i * 0x070503), true, false));
    s.start_ticker();
    // Baseline: the ticker alone for 30 frames.
    std::this_thread::sleep_for(std::chrono::microseconds(kFrame * 30));
    const int64_t baseline = std::max<int64_t>(1, s.worst_late.load());
    s.worst_late = 0;
    size_t i = 0;
    for (auto _ : state) {
        s.take(2, cold[i++ % cold.size()], s.player->CutAsset());
        std::this_thread::sleep_for(std::chrono::microseconds(kFrame));
    }
    s.stop_ticker();
    state.counters["baseline_late_us"] = double(baseline);
    state.counters["cold_take_late_us"] = double(s.worst_late.load());
    state.counters["ratio"] = double(s.worst_late.load()) / double(baseline);
}
BENCHMARK(ColdTakeLateness)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);
}  // namespace
