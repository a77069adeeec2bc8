// The shot editor on real clocks (the application in-process, headless, real widgets).
// EditorChromaGrabLiveLateness: a 1920 x 1080 green screen keyed in the editor's preview; the live
// ticker's lateness sampled while the chroma panel asks for frames back to back (each answered by
// a preview pass and auto-configured on the window thread), beside the same time without grabs,
// in turns in one run (none, grabs, none, grabs, ...). Reported: p50, p95 and p99 of each, their
// p95 and p99 ratios (goal within 10 %), grabs answered, and the noise floor: the p95 and p99 of
// the even turns without grabs over the odd ones (the same load measured against itself).
// EditorKeystrokeToPreview: a keystroke into the first title line at a random phase of the
// preview's period, counted in frames the preview's sink presented until the first one that
// differs from the picture before the key (goal at most 2 at p50 and p99).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvane_app_bench.h"
#include "PanelPictures.h"
#include "bench_stats.h"
#include "kaAssetManager.h"
#include "kaRenderTickers.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "kaseChromaKeyGlass.h"
#include "kaseWindowGlass.h"
#include "uSash.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "uwMedia.h"

namespace {

class EditorBenchApp : public ScriptedBenchApp<EditorBenchApp> {};

using Clock = std::chrono::steady_clock;

// The program's loop, one round.
void pump(uWindowManager* wm) {
    if (wm) PumpRound(*wm);
}

void pump_for(uWindowManager* wm, std::chrono::microseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        pump(wm);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

bool pump_until(uWindowManager* wm, const std::function<bool()>& done, int timeout_ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        pump(wm);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
}

// A command sent as a button sends it, through the editor's lock button.
bool command(uWindow* w, const char* cmd) {
    return WriteViewInput(w, "kase_lock", [cmd](uView& v) {
        v.SetInt32('clks', 1, 1);
        v.SetCString('cmd.', cmd, 1);
    });
}

// An editor window of the shot with the panel of the layer tab shown; null when none opened.
struct Editor {
    uWindow* window = nullptr;
    kaseWindowGlass* glass = nullptr;
};
Editor open_editor(EditorBenchApp& a, kaDocumentController& c, long shot, uint32_t layer, const char* tab, long panel_bit) {
    uWindowManager* wm = a.WindowManager();
    std::vector<long> before;
    for (long i = 0; i < wm->WindowCount(); ++i)
        if (uWindow* w = wm->WindowByIndex(i)) before.push_back(w->WindowID());
    if (a.OpenInspector(&c, int32_t(shot), false, layer, nullptr) != 0) return {};
    Editor e;
    pump_until(wm, [&] {
        for (long i = 0; i < wm->WindowCount() && !e.glass; ++i) {
            uWindow* w = wm->WindowByIndex(i);
            if (!w || std::find(before.begin(), before.end(), w->WindowID()) != before.end()) continue;
            if (auto* g = dynamic_cast<kaseWindowGlass*>(a.GlassOfWindow(w->WindowID()))) e = Editor{w, g};
        }
        return e.glass != nullptr;
    });
    if (!e.glass) return {};
    WriteViewInput(e.window, tab, [](uView& v) { v.SetInt32('pclk', int32_t('body'), 1); });
    pump_for(wm, std::chrono::milliseconds(100));
    WriteViewInput(e.window, "edit_tab", [&](uView& v) { v.SetInt32('cTab', int32_t(kaseWindowGlass::TabIndexForBit(panel_bit)), 1); });
    pump_for(wm, std::chrono::milliseconds(200));
    return e;
}

long media_shot(kaDocumentController& c, const std::string& path) {
    long shot = 0, layer = 2;
    return kaShotUtils::NewShotFromMedia(path.c_str(), c.LivePlayer(), &shot, c.Document()->OneQuadAssetID(), nullptr,
                                         &layer, false) == 0
               ? shot
               : 0;
}

std::shared_ptr<nws::VideoSink> preview_sink(uWindow* w) {
    std::shared_ptr<nws::VideoSink> sink;
    w->Sash()->LockRead();
    if (auto* v = dynamic_cast<uwVideoView*>(w->Sash()->RootView()->ChildByName("preview_video_view", true))) sink = v->Sink();
    w->Sash()->UnlockRead();
    return sink;
}

struct GrabRun {
    std::vector<double> none, grabs;   // live ticker lateness, microseconds, one a tick
    std::vector<double> none_odd, none_even;   // the turns without grabs, alternately
    long answered = 0;
};

void EditorChromaGrabLiveLateness(benchmark::State& state) {
    // About 900 ticks a side at 30 a second: a p99 of nine samples, a p95 of 45.
    constexpr int kTurns = 12;
    constexpr auto kTurn = std::chrono::milliseconds(2500);
    for (auto _ : state) {
        TestFolder home;
        UseBenchHome(home);
        PanelPictures pictures;
        const std::string screen = pictures.Write("screen", 1920, 1080, [](long x, long y) {
            return (x > 800 && x < 1100 && y > 300 && y < 700) ? 0xFF1020E0u : 0xFF10D020u;
        });
        GrabRun run;
        const char* error = "the application did not start";
        EditorBenchApp app;
        app.body = [&](EditorBenchApp& a) {
            error = "no document";
            if (a.Documents().empty() || screen.empty()) return;
            kaDocumentController& c = *a.Documents()[0];
            uWindowManager* wm = a.WindowManager();
            kaTickerWatcher* ticker = c.RenderTickers() ? c.RenderTickers()->video_ticker : nullptr;
            if (!ticker) return;
            error = "no key filter or shot";
            kaAssetManager& assets = *c.Document()->Assets();
            yRecord filter("asset");
            filter.SetInt32('medt', 13);
            filter.SetCString('type', "filter");
            filter.SetCString('name', "chroma key");
            filter.SetCString('runi', "chroma key");
            long filter_id = 0;
            if (assets.AddAssetFromRecord(filter, &filter_id, nullptr, assets.AssetRootID(), false) != 0) return;
            const long shot = media_shot(c, screen);
            if (!shot) return;
            error = "no editor";
            Editor e = open_editor(a, c, shot, 'norm', "kase_layer_channel_a", kkasePanelChroma);
            auto* panel = e.glass ? dynamic_cast<kaseChromaKeyGlass*>(e.glass->Panel(kkasePanelChroma)) : nullptr;
            if (!panel) return;
            error = "the key did not come on";
            WriteViewInput(e.window, "chroma_key_active", [](uView& v) { v.SetBool('valu', true, 2); });
            command(e.window, "cmd_chroma_key_active");
            if (!pump_until(wm, [&] { return panel->IsKeyOn() && panel->PendingMode() == 0; })) return;
            // Samples the live ticker once a tick for a turn; with grabs, a new request as soon as
            // the last one was answered.
            auto turn = [&](bool grabs, std::vector<double>& out) {
                int64_t last = ticker->Counters().last_tick;
                bool asked = false;
                const auto end = Clock::now() + kTurn;
                while (Clock::now() < end) {
                    pump(wm);
                    if (grabs && panel->PendingMode() == 0) {
                        if (asked) ++run.answered;
                        asked = command(e.window, "cmd_chroma_defaults");
                    }
                    const kaTickerCounters n = ticker->Counters();
                    if (n.last_tick != last) {
                        last = n.last_tick;
                        out.push_back(double(n.last_lateness));
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                pump_until(wm, [&] { return panel->PendingMode() == 0; }, 3000);
            };
            pump_for(wm, std::chrono::milliseconds(500));
            for (int i = 0; i < kTurns; ++i) {
                std::vector<double>& quiet = i % 2 ? run.none_odd : run.none_even;
                const size_t from = quiet.size();
                turn(false, quiet);
                run.none.insert(run.none.end(), quiet.begin() + long(from), quiet.end());
                turn(true, run.grabs);
            }
            error = nullptr;
        };
        RunBenchApp(app, home, true);
        if (error || run.none.empty() || run.grabs.empty() || run.answered == 0) {
            state.SkipWithError(error ? error : "no grab answered");
            return;
        }
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
        const double none95 = percentile(run.none, 0.95), grabs95 = percentile(run.grabs, 0.95);
        const double none99 = percentile(run.none, 0.99), grabs99 = percentile(run.grabs, 0.99);
        state.counters["none_p50_us"] = percentile(run.none, 0.5);
        state.counters["none_p95_us"] = none95;
        state.counters["none_p99_us"] = none99;
        state.counters["grabs_p50_us"] = percentile(run.grabs, 0.5);
        state.counters["grabs_p95_us"] = grabs95;
        state.counters["grabs_p99_us"] = grabs99;
        state.counters["p95_ratio"] = ratio(grabs95, none95);
        state.counters["p99_ratio"] = ratio(grabs99, none99);
        state.counters["none_self_p95_ratio"] = ratio(percentile(run.none_even, 0.95), percentile(run.none_odd, 0.95));
        state.counters["none_self_p99_ratio"] = ratio(percentile(run.none_even, 0.99), percentile(run.none_odd, 0.99));
        state.counters["samples"] = double(std::min(run.none.size(), run.grabs.size()));
        state.counters["grabs_answered"] = double(run.answered);
    }
}
BENCHMARK(EditorChromaGrabLiveLateness)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void EditorKeystrokeToPreview(benchmark::State& state) {
    constexpr int kKeys = 24;
    for (auto _ : state) {
        TestFolder home;
        UseBenchHome(home);
        std::vector<double> frames;
        const char* error = "the application did not start";
        EditorBenchApp app;
        app.body = [&](EditorBenchApp& a) {
            error = "no document";
            if (a.Documents().empty()) return;
            kaDocumentController& c = *a.Documents()[0];
            uWindowManager* wm = a.WindowManager();
            error = "no editor";
            const long shot = media_shot(c, std::string(CORVANE_RSRC_DIR) + "/A.jpg");
            Editor e = shot ? open_editor(a, c, shot, 'text', "kase_layer_text", kkasePanelText) : Editor{};
            std::shared_ptr<nws::VideoSink> sink = e.window ? preview_sink(e.window) : nullptr;
            if (!sink) return;
            auto picture = [&] {
                nws::Bitmap b;
                std::vector<uint32_t> px;
                if (sink->LastFrame(b))
                    for (int32_t y = 0; y < b.Height(); ++y)
                        for (int32_t x = 0; x < b.Width(); ++x) px.push_back(b.Pixel(x, y));
                return px;
            };
            error = "the preview never presented";
            if (!pump_until(wm, [&] { return sink->GetCounters().presented > 3; })) return;
            std::mt19937 random(11);
            std::uniform_int_distribution<int> phase(0, 66666);   // the preview's period at 15 a second
            std::string text;
            error = "a keystroke never showed";
            for (int k = 0; k < kKeys; ++k) {
                // The last key's picture settles, then a random phase of the period.
                pump_for(wm, std::chrono::milliseconds(250) + std::chrono::microseconds(phase(random)));
                const std::vector<uint32_t> before = picture();
                const uint64_t presented = sink->GetCounters().presented;
                text += k % 2 ? 'M' : 'W';
                if (text.size() > 12) text = "W";
                WriteViewInput(e.window, "kase_veil_text_1", [&](uView& v) { v.SetCString('text', text.c_str(), 1); });
                uint64_t seen = presented;
                bool shown = false;
                pump_until(wm, [&] {
                    const uint64_t now = sink->GetCounters().presented;
                    if (now != seen) {
                        seen = now;
                        shown = picture() != before;
                    }
                    return shown;
                }, 3000);
                if (!shown) return;
                frames.push_back(double(seen - presented));
            }
            error = nullptr;
        };
        RunBenchApp(app, home, true);
        if (error || frames.empty()) {
            state.SkipWithError(error ? error : "no keystroke measured");
            return;
        }
        state.counters["frames_p50"] = percentile(frames, 0.5);
        state.counters["frames_p99"] = percentile(frames, 0.99);
        state.counters["frames_max"] = *std::max_element(frames.begin(), frames.end());
    }
}
BENCHMARK(EditorKeystrokeToPreview)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
