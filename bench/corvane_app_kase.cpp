// The shot editor in the running application, headless.
//
// BM_KaseOnTickLockedToLive: a 50-shot document, one time-encoding shot live and an editor locked
// to it; the time panel's OnTick on the display clock called from here (manual clocks, so the
// watcher's own thread stays asleep) and the panel's longest theater write section. Beside it, in
// the same run, one live pass (the live ticker's render without presenting). Figures: tick time and
// the longest hold, each over one live pass.
//
// BM_KaseLiveTickerLateness: the same document on real clocks, the shot live; the live ticker's
// lateness (deadline to the start of its tick) sampled in alternating phases with no editor and with
// a locked editor following the shot. Goal: the mean within 10 % of the bare one.
//
// BM_KaseSliderStep: 1,000 assets and two editors of one shot; a volume slider step written into one
// editor as the widget writes it, until the channel holds it and the other editor reloaded and
// shows it. Beside it, the bare accessor write of the channel's volume. Goal: a step under one
// 60 Hz frame. Every wait is bounded; a step that times out is counted, not waited for.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "corvane_app_bench.h"
#include "foClock.h"
#include "foTimeSource.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaRenderTickers.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "kaseTimeGlass.h"
#include "kaseWindowGlass.h"
#include "neAudioSettings.h"
#include "neKeys.h"
#include "neRenderSession.h"
#include "neTheater.h"
#include "nws.h"
#include "uSash.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "yRecord.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

double mean(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / double(v.size());
}

class EditorBenchApp : public ScriptedBenchApp<EditorBenchApp> {
public:
    uGlass* GlassOf(long window_id) const { return GlassOfWindow(window_id); }
};

struct Editor {
    uWindow* window = nullptr;
    kaseWindowGlass* glass = nullptr;
    kaseTimeGlass* time = nullptr;
    long id = 0;
};

// Pumps until done() or the time-out; done()'s last answer.
bool pump_until(EditorBenchApp& a, const std::function<bool()>& done, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() > end) return done();
        PumpBenchApp(a);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

template <class T, class F>
T read_view(uWindow* w, const char* name, F&& f) {
    uSash* sash = w->Sash();
    sash->LockRead();
    uView* v = sash->RootView()->ChildByName(name, true);
    const T out = v ? f(*v) : T();
    sash->UnlockRead();
    return out;
}

// An asset of the hour-long time-encoding renderer; its id, 0 on failure.
long time_asset(kaDocumentController& c, const std::string& name) {
    kaAssetManager& assets = *c.Document()->Assets();
    yRecord d("asset");
    d.SetCString('name', name.c_str());
    d.SetCString('type', "test_time");
    long media = 0;
    return assets.AddAssetFromRecord(d, &media, nullptr, assets.AssetRootID(), true) == 0 ? media : 0;
}

// A shot of a new time-encoding asset on the normal layer's channel 1; the shot asset's id, 0 on failure.
long time_shot(kaDocumentController& c, const std::string& name) {
    const long media = time_asset(c, name);
    if (!media) return 0;
    kaAssetManager& assets = *c.Document()->Assets();
    kaEventAccessor shot;
    if (kaShotUtils::NewShotEventWithSource(shot, c.LivePlayer(), media, c.Document()->OneQuadAssetID(), 1) != 0) return 0;
    long asset = 0;
    yString base;
    assets.NewUniqueNameBase(base, "_shot");
    if (kaShotUtils::CreateShotAsset(assets, name.c_str(), base.CString(), shot.EventID(), nullptr, false, &asset) != 0)
        return 0;
    shot.SetSourceID(int32_t(asset));
    return asset;
}

int32_t base_event(kaDocumentController& c, long shot) {
    yRecord r;
    return c.Document()->Assets()->GetAsset(shot, r) == 0 ? r.AsInt32(kkaAssetShotID, 0) : 0;
}

// The shot's normal layer's channel 1, bound without an undo stack.
bool shot_channel(kaDocumentController& c, long shot, kaEventAccessor& out) {
    kaEventAccessor event, layer;
    if (event.Set(base_event(c, shot), c.Document()->Theater()) != 0) return false;
    return kaEventUtils::FindOrAddLayer(event, layer, 1, false) == 0 &&
           kaEventUtils::FindOrAddChannel(layer, out, 1, false) == 0;
}

// Puts the shot live on layer 2 at the display (else master) clock's current time.
bool take_live(kaDocumentController& c, long shot) {
    kaEventAccessor base;
    if (base.Set(base_event(c, shot), c.Document()->Theater()) != 0) return false;
    kaTakeItem items[5];
    for (int32_t i = 0; i < 5; ++i) items[i].layer = i + 1;
    items[1].shot = &base;
    fo_time_rec now;
    foClock* clock = c.Clocks()->DisplayClock() ? c.Clocks()->DisplayClock() : c.Clocks()->MasterClock();
    const int64_t start = clock && clock->GetTime(now) == 0 ? now.media_time : 0;
    return c.LivePlayer().TakeLive(items, start, 0, 0, nullptr) == 0;
}

// Opens an editor of the shot on its channel a tab with the time panel shown; empty on failure.
Editor open_editor(EditorBenchApp& a, kaDocumentController& c, long shot) {
    std::vector<long> before;
    for (long i = 0; i < a.WindowManager()->WindowCount(); ++i)
        if (uWindow* w = a.WindowManager()->WindowByIndex(i)) before.push_back(w->WindowID());
    if (a.OpenInspector(&c, int32_t(shot), false, 'norm', nullptr) != 0) return {};
    PumpBenchApp(a);
    Editor e;
    for (long i = 0; i < a.WindowManager()->WindowCount() && !e.glass; ++i) {
        uWindow* w = a.WindowManager()->WindowByIndex(i);
        if (!w || std::find(before.begin(), before.end(), w->WindowID()) != before.end()) continue;
        if (auto* g = dynamic_cast<kaseWindowGlass*>(a.GlassOf(w->WindowID()))) e = Editor{w, g, nullptr, w->WindowID()};
    }
    if (!e.glass) return {};
    PumpBenchApp(a);
    WriteViewInput(e.window, "kase_layer_channel_a", [](uView& v) { v.SetInt32('pclk', int32_t('body'), 1); });
    if (!pump_until(a, [&] { return e.glass->CurrentTab() == 5; }, 5000)) return {};
    WriteViewInput(e.window, "edit_tab", [](uView& v) { v.SetInt32('cTab', 4, 1); });
    PumpBenchApp(a);
    e.time = dynamic_cast<kaseTimeGlass*>(e.glass->Panel(kkasePanelTime));
    return e.time ? e : Editor{};
}

bool lock_to_live(EditorBenchApp& a, Editor& e) {
    WriteViewInput(e.window, "kase_time_lockedtolive", [](uView& v) { v.SetBool('valu', true, 1); });
    return pump_until(a, [&] { return e.time->IsLockedToLive(); }, 5000);
}

void close_editor(EditorBenchApp& a, Editor& e) {
    if (!e.glass) return;
    a.WindowManager()->CloseWindow(e.id);
    PumpBenchApp(a);
    e = Editor{};
}

// Runs the application around body; the reason it failed, empty when the body ran through.
// Manual clocks unless real_clock.
std::string run_editor_app(const TestFolder& home, bool real_clock,
                           const std::function<std::string(EditorBenchApp&, kaDocumentController&)>& body) {
    foManualTimeSource master, preview, display;
    EditorBenchApp app;
    if (!real_clock)
        app.clock_sources = [&](kaClockSet& clocks) { clocks.SetTimeSources(&master, &preview, &display); };
    std::string failed = "the application did not run";
    app.body = [&](EditorBenchApp& a) {
        failed = a.Documents().empty() ? "no document" : body(a, *a.Documents()[0]);
    };
    RunBenchApp(app, home, real_clock);
    return failed;
}

constexpr int kShots = 50;
constexpr int kTicks = 2000;
constexpr int kPasses = 200;

void BM_KaseOnTickLockedToLive(benchmark::State& state) {
    TestFolder home;
    UseBenchHome(home);
    for (auto _ : state) {
        const std::string failed = run_editor_app(home, false, [&](EditorBenchApp& a, kaDocumentController& c) -> std::string {
            std::vector<long> shots;
            for (int i = 0; i < kShots; ++i) shots.push_back(time_shot(c, "shot " + std::to_string(i)));
            const long shot = shots[kShots / 2];
            if (!shot || !take_live(c, shot)) return "no live shot";
            Editor e = open_editor(a, c, shot);
            if (!e.glass || !lock_to_live(a, e)) return "no locked editor";
            kaClockSet* clocks = c.Clocks();
            foClock* live_clock = clocks->DisplayClock() ? clocks->DisplayClock() : clocks->MasterClock();
            const uint32_t id = live_clock->ClockID();
            int64_t media_time = 1000000;
            e.time->OnTick(id, media_time);
            if (!e.time->FollowedLiveChannel() || !e.time->IsPlaying()) {
                close_editor(a, e);
                return "the editor does not follow the live shot";
            }
            std::vector<double> ticks;
            ticks.reserve(kTicks);
            e.time->ResetLongestTheaterHold();
            for (int i = 0; i < kTicks; ++i) {
                media_time += 33367;
                const auto t0 = Clock::now();
                e.time->OnTick(id, media_time);
                ticks.push_back(micros_since(t0));
                if (i % 64 == 0) PumpBenchApp(a);
            }
            const double hold = e.time->LongestTheaterHoldMicros();
            // One live pass: the live ticker's render of its event, without presenting.
            kaRenderTickers* block = c.RenderTickers();
            std::vector<double> passes;
            if (block && block->video_ticker && block->video_session) {
                fo_time_rec record;
                record.kind = 6;
                record.clock_id = live_clock->ClockID();
                for (int i = 0; i < kPasses; ++i) {
                    record.media_time = media_time + int64_t(i) * 33367;
                    record.tick_count = i + 1;
                    const auto t0 = Clock::now();
                    block->video_ticker->RenderFrame(record, block->video_session, kneRenderNoPresent,
                                                     block->video_ticker->EventID());
                    passes.push_back(micros_since(t0));
                }
            }
            const double pass = percentile(passes, 0.5);
            state.counters["tick_us_p50"] = percentile(ticks, 0.5);
            state.counters["tick_us_p99"] = percentile(ticks, 0.99);
            state.counters["theater_hold_us_max"] = hold;
            state.counters["live_pass_us_p50"] = pass;
            state.counters["tick_over_pass"] = pass > 0 ? percentile(ticks, 0.5) / pass : 0.0;
            state.counters["hold_max_over_pass"] = pass > 0 ? hold / pass : 0.0;
            long width = 0, height = 0;
            a.OutputFrameSize(&width, &height, 0);
            state.counters["output_width"] = double(width);
            state.counters["output_height"] = double(height);
            close_editor(a, e);
            return "";
        });
        if (!failed.empty()) state.SkipWithError(failed.c_str());
    }
}
BENCHMARK(BM_KaseOnTickLockedToLive)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kPhaseSeconds = 4;

// The live ticker's lateness of each tick in the phase, sampled as the ticks come; microseconds.
std::vector<double> sample_lateness(EditorBenchApp& a, kaTickerWatcher& ticker, int seconds) {
    std::vector<double> out;
    ticker.ResetCounters();
    int64_t seen = ticker.Counters().ticks;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const kaTickerCounters k = ticker.Counters();
        if (k.ticks != seen) {
            seen = k.ticks;
            out.push_back(double(k.last_lateness));
        }
        PumpBenchApp(a);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return out;
}

void BM_KaseLiveTickerLateness(benchmark::State& state) {
    TestFolder home;
    UseBenchHome(home);
    for (auto _ : state) {
        const std::string failed = run_editor_app(home, true, [&](EditorBenchApp& a, kaDocumentController& c) -> std::string {
            std::vector<long> shots;
            for (int i = 0; i < kShots; ++i) shots.push_back(time_shot(c, "shot " + std::to_string(i)));
            const long shot = shots[kShots / 2];
            kaRenderTickers* block = c.RenderTickers();
            if (!shot || !take_live(c, shot) || !block || !block->video_ticker) {
                return "no live shot";
            }
            // Phases alternate (none, editor, none, editor) so a change of the machine's load falls
            // on both sides.
            std::vector<double> bare, edited;
            int64_t late = 0;
            for (int round = 0; round < 2; ++round) {
                const std::vector<double> b = sample_lateness(a, *block->video_ticker, kPhaseSeconds);
                bare.insert(bare.end(), b.begin(), b.end());
                Editor e = open_editor(a, c, shot);
                if (!e.glass || !lock_to_live(a, e) ||
                    !pump_until(a, [&] { return e.time->FollowedLiveChannel() != 0 && e.time->IsPlaying(); }, 5000)) {
                    close_editor(a, e);
                    return "the editor does not follow the live shot";
                }
                const std::vector<double> d = sample_lateness(a, *block->video_ticker, kPhaseSeconds);
                edited.insert(edited.end(), d.begin(), d.end());
                late += block->video_ticker->Counters().late;
                close_editor(a, e);
            }
            state.counters["bare_ticks"] = double(bare.size());
            state.counters["editor_ticks"] = double(edited.size());
            state.counters["bare_late_us_mean"] = mean(bare);
            state.counters["editor_late_us_mean"] = mean(edited);
            state.counters["bare_late_us_p99"] = percentile(bare, 0.99);
            state.counters["editor_late_us_p99"] = percentile(edited, 0.99);
            state.counters["editor_late_passes"] = double(late);
            state.counters["bare_late_us_p50"] = percentile(bare, 0.5);
            state.counters["editor_late_us_p50"] = percentile(edited, 0.5);
            state.counters["p50_ratio"] = percentile(bare, 0.5) > 0 ? percentile(edited, 0.5) / percentile(bare, 0.5) : 0.0;
            state.counters["mean_ratio"] = mean(bare) > 0 ? mean(edited) / mean(bare) : 0.0;
            state.counters["p99_ratio"] = percentile(bare, 0.99) > 0 ? percentile(edited, 0.99) / percentile(bare, 0.99) : 0.0;
            return "";
        });
        if (!failed.empty()) state.SkipWithError(failed.c_str());
    }
}
BENCHMARK(BM_KaseLiveTickerLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

constexpr int kAssets = 1000;
constexpr int kSteps = 100;
constexpr int kStepTimeoutMs = 2000;

void BM_KaseSliderStep(benchmark::State& state) {
    TestFolder home;
    UseBenchHome(home);
    for (auto _ : state) {
        const std::string failed = run_editor_app(home, false, [&](EditorBenchApp& a, kaDocumentController& c) -> std::string {
            const long shot = time_shot(c, "edited");
            kaAssetManager& assets = *c.Document()->Assets();
            std::vector<int32_t> ids;
            assets.AssetIDs(0, ids);
            for (long i = long(ids.size()); i < kAssets; ++i) time_asset(c, "asset " + std::to_string(i));
            ids.clear();
            assets.AssetIDs(0, ids);
            Editor one = open_editor(a, c, shot), two = open_editor(a, c, shot);
            kaEventAccessor channel;
            if (!shot || !one.glass || !two.glass || !shot_channel(c, shot, channel)) {
                close_editor(a, one);
                close_editor(a, two);
                return "no editors";
            }
            auto slider = [](Editor& e) {
                return read_view<double>(e.window, "kase_audio_slider", [](uView& v) { return v.AsDouble('valu', -1.0); });
            };
            std::vector<double> steps;
            long timeouts = 0;
            for (int i = 0; i < kSteps; ++i) {
                const float value = (i % 2) ? 0.25f : 0.75f;
                const long reloads = two.glass->ReloadCount();
                const auto t0 = Clock::now();
                WriteViewInput(one.window, "kase_audio_slider", [&](uView& v) { v.SetFloat('valu', value, 1); });
                const bool done = pump_until(
                    a,
                    [&] {
                        return two.glass->ReloadCount() > reloads &&
                               std::fabs(channel.AsFloat(kneAudioVolume, -1.0f) - (1.0f - value)) < 1e-6f &&
                               std::fabs(slider(two) - double(value)) < 1e-6;
                    },
                    kStepTimeoutMs);
                if (done)
                    steps.push_back(micros_since(t0));
                else
                    ++timeouts;
            }
            // The bare write: the channel's volume through an accessor bound on the theater.
            std::vector<double> writes;
            neAudioSettings settings;
            if (settings.Bind(channel) == 0)
                for (int i = 0; i < kSteps * 10; ++i) {
                    const auto t0 = Clock::now();
                    settings.SetVolume((i % 2) ? 0.25f : 0.75f);
                    writes.push_back(micros_since(t0));
                }
            close_editor(a, one);
            close_editor(a, two);
            const double step = percentile(steps, 0.5), write = percentile(writes, 0.5);
            state.counters["assets"] = double(ids.size());
            state.counters["step_us_p50"] = step;
            state.counters["step_us_p99"] = percentile(steps, 0.99);
            state.counters["step_timeouts"] = double(timeouts);
            state.counters["accessor_write_us_p50"] = write;
            state.counters["step_over_write"] = write > 0 ? step / write : 0.0;
            state.counters["step_over_60hz_frame"] = step / (1e6 / 60.0);
            return "";
        });
        if (!failed.empty()) state.SkipWithError(failed.c_str());
    }
}
BENCHMARK(BM_KaseSliderStep)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
