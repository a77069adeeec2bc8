// The main window while recording, on real 30 Hz clocks: a 1280 x 720 recording (the recording
// test plug-in, whose writes are cheap) started by the main window's toggle with the window shown
// (the application in-process, headless, real widgets), beside the same recording on a live block
// without any window (the actions fixture's live ticker at the program's default 720 x 480, the
// LivePass case's session). Both sample the live ticker's lateness for the same time; reported:
// p50 and p99 of each, their p99 ratio (goal at most 1.1) and the ticks skipped (goal none).
// MainWindowGoKeyToFrame: the Go key (F12) pressed on the shown main window at a random phase of
// the frame, beside the 'asnc' take the key queues called directly, in turns in the same run; each
// counted in frames the live view's sink presented until the first one showing the incoming shot
// (the key's Go takes with the window's transition: its first step counts; p50, p99 of each; goal:
// the key at most one frame more at p50).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvane_app_bench.h"
#include "ActionsFixture.h"
#include "AssetRecords.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "uSash.h"
#include "uOSMenu.h"
#include "uWindow.h"
#include "uwMedia.h"
#include "TestFolder.h"
#include "foFiles.h"
#include "foMediaRecord.h"
#include "foOutputAccessor.h"
#include "jigManager.h"
#include "kaApp.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaExportPresetTable.h"
#include "kaOutputSessions.h"
#include "kaRenderTickers.h"
#include "kamWindowGlass.h"
#include "nws.h"
#include "uDialogOptions.h"
#include "uResources.h"
#include "uWindowManager.h"
#include "yCmdLine.h"

namespace {

constexpr int kSampleSeconds = 5;
constexpr const char* kPreset = "Bench Recording 1280x720";

yRecord Recording720p() {
    yRecord settings("movie");
    settings.SetCString("format", "Recording");
    auto* t = new foMediaRecord(kfoVideo);
    t->SetTimescale(3000);
    t->SetWidth(1280);
    t->SetHeight(720);
    t->SetEnabled(true);
    settings.AddChild(t);
    return settings;
}

struct Lateness {
    std::vector<double> samples;   // microseconds, one a tick
    int64_t skipped = 0;
    double percentile(double p) const {
        std::vector<double> v = samples;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
    }
};

// Samples the ticker's lateness once per tick for the time given, running pump between reads.
Lateness sample(kaTickerWatcher* ticker, const std::function<void()>& pump) {
    Lateness out;
    const kaTickerCounters first = ticker->Counters();
    int64_t last = first.last_tick;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSampleSeconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pump) pump();
        const kaTickerCounters c = ticker->Counters();
        if (c.last_tick != last) {
            last = c.last_tick;
            out.samples.push_back(double(c.last_lateness));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    out.skipped = ticker->Counters().skipped - first.skipped;
    return out;
}

class MainWindowBenchApp : public ScriptedBenchApp<MainWindowBenchApp> {};

// The recording with the main window shown: the application on real clocks, headless.
Lateness with_window(bool& ok) {
    TestFolder home;
    UseBenchHome(home);
    ::symlink(CORVANE_TEST_PLUGIN_DIR "/fo_g_recording.so", home.File("plugins/fo_g_recording.so").c_str());
    Lateness out;
    ok = false;
    MainWindowBenchApp app;
    app.body = [&](MainWindowBenchApp& a) {
        if (a.Documents().empty()) return;
        kaDocumentController& c = *a.Documents()[0];
        auto* glass = dynamic_cast<kamWindowGlass*>(a.GlassOfWindow(c.MainWindowID()));
        kaTickerWatcher* ticker = c.RenderTickers() ? c.RenderTickers()->video_ticker : nullptr;
        if (!glass || !ticker) return;
        kaExportPresetTable* presets = kaExportPresetTable::Default();
        yString format;
        yRecord settings = Recording720p();
        if (presets->FormatOfPreset(kPreset, format) != 0 && presets->AddPreset(kPreset, &settings, nullptr) != 0) return;
        yRecord list("outputs");
        auto* output = new yRecord("output");
        foOutputAccessor a_out(output);
        a_out.SetOutputType(fo_output_archive);
        a_out.SetOutputEnabled(true);
        const std::string file = home.File("window.rec");
        a_out.SetURL(file.c_str());
        a_out.SetPresetName(kPreset);
        list.AddChild(output);
        c.Document()->SetAdvancedOutput(list);
        glass->ToggleRecording();
        if (!c.Actions() || !c.Actions()->IsOutputKindRunning(0)) return;
        uWindowManager* wm = a.WindowManager();
        out = sample(ticker, [wm] {
            if (wm) PumpRound(*wm);
        });
        glass->ToggleRecording();
        ok = true;
    };
    RunBenchApp(app, home);
    return out;
}

// The same recording on a live block without windows.
Lateness without_window(bool& ok) {
    ok = false;
    jigManager manager;
    manager.LoadFromPath(CORVANE_TEST_PLUGIN_DIR);
    foFiles::LoadAddons(manager);
    Lateness out;
    {
        ActionsOptions options;
        options.real_time = true;
        options.width = 720;
        options.height = 480;
        ActionsFixture fx(options);
        TestFolder folder;
        if (fx.StartLive() && fx.block.video_ticker) {
            kaOutputSessions sessions;
            unsigned long id = 0;
            sessions.CreateEmptySession(&fx.block, 0, &id);
            sessions.AddRun(id, Recording720p(), 1);
            yRecord output("output");
            foOutputAccessor a(&output);
            a.SetOutputType(fo_output_archive);
            a.SetOutputEnabled(true);
            const std::string path = folder.File("bare.rec");
            a.SetURL(path.c_str());
            sessions.UpdateRunOutput(id, 1, a, nullptr, fo_output_update_add, nullptr);
            if (sessions.BeginSession(id, 0) == 0) {
                out = sample(fx.block.video_ticker, nullptr);
                ok = true;
            }
            sessions.EndSession(id);
        }
    }
    foFiles::LoadAddons(nullptr);
    return out;
}

void MainWindowGoRecording1280x720(benchmark::State& state) {
    for (auto _ : state) {
        bool bare_ok = false, window_ok = false;
        const Lateness bare = without_window(bare_ok);
        const Lateness window = with_window(window_ok);
        if (!bare_ok || !window_ok || bare.samples.empty() || window.samples.empty()) {
            state.SkipWithError(!bare_ok ? "the bare live block did not record" : "the main window did not record");
            return;
        }
        const double bare_p99 = bare.percentile(0.99), window_p99 = window.percentile(0.99);
        state.counters["bare_p50_us"] = bare.percentile(0.5);
        state.counters["bare_p99_us"] = bare_p99;
        state.counters["window_p50_us"] = window.percentile(0.5);
        state.counters["window_p99_us"] = window_p99;
        state.counters["p99_ratio"] = bare_p99 > 0 ? window_p99 / bare_p99 : 0;
        state.counters["bare_skipped"] = double(bare.skipped);
        state.counters["window_skipped"] = double(window.skipped);
        state.counters["window_ticks"] = double(window.samples.size());
    }
}
BENCHMARK(MainWindowGoRecording1280x720)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A colour shot on the normal layer; its shot asset (0 on failure).
long colour_shot(kaDocument& d, uint32_t argb) {
    long colour = 0, shot = 0;
    if (d.Assets()->AddAssetFromRecord(ColourAssetRecord(argb), &colour, nullptr, d.Assets()->AssetRootID(), true) != 0)
        return 0;
    kaEventAccessor e;
    if (kaShotUtils::NewShotEventWithSource(e, *d.FirstPlayer(), colour, 0, 2) != 0) return 0;
    yString base;
    d.Assets()->NewUniqueNameBase(base, "_shot");
    if (kaShotUtils::CreateShotAsset(*d.Assets(), "colour", base.CString(), e.EventID(), nullptr, false, &shot) != 0) return 0;
    yAutoCriticalWrite lock(&d.Theater()->Lock());
    e.SetSourceID(int32_t(shot));
    return shot;
}

bool near_rgb(uint32_t a, uint32_t b) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 8) return false;
    return true;
}

struct GoFrames {
    std::vector<double> key, take;
};

void MainWindowGoKeyToFrame(benchmark::State& state) {
    constexpr int kRounds = 30;
    for (auto _ : state) {
        TestFolder home;
        UseBenchHome(home);
        GoFrames out;
        const char* error = "the main window did not start";
        MainWindowBenchApp app;
        app.body = [&](MainWindowBenchApp& a) {
            error = "no document";
            if (a.Documents().empty()) return;
            kaDocumentController& c = *a.Documents()[0];
            kaDocument& d = *c.Document();
            error = "no main window";
            auto* w = dynamic_cast<uWindow_nws*>(a.WindowManager()->WindowByID(c.MainWindowID()));
            if (!w || !c.Actions()) return;
            error = "no live view";
            uwVideoView* view = nullptr;
            w->Sash()->LockRead();
            if (uView* v = w->Sash()->RootView()->ChildByName("kam_live_videoview", true)) view = dynamic_cast<uwVideoView*>(v);
            w->Sash()->UnlockRead();
            if (!view || !view->Sink()) return;
            std::shared_ptr<nws::VideoSink> sink = view->Sink();
            error = "the colour shots were not made";
            const uint32_t colours[2] = {0xFF0000u, 0x00FF00u};
            const long shots[2] = {colour_shot(d, 0xFFFF0000u), colour_shot(d, 0xFF00FF00u)};
            if (!shots[0] || !shots[1]) return;
            uWindowManager* wm = a.WindowManager();
            auto* bar = dynamic_cast<uOSMenuBar_nws*>(w->NativeMenuBar());
            // The program's loop: key downs to the window's accelerators first.
            auto pump = [&] {
                nws::Msg m;
                while (nws::PeekMessage(m, true)) {
                    const bool key = m.msg == nws::kMsgKeyDown || m.msg == nws::kMsgSysKeyDown;
                    if (!(key && bar && bar->AcceleratorTable() && nws::TranslateAccelerator(w->Handle(), bar->AcceleratorTable(), m))) {
                        nws::TranslateMessage(m);
                        nws::DispatchMessage(m);
                    }
                    wm->AfterMessage();
                }
                wm->AfterMessage();
            };
            auto centre = [&] {
                nws::Bitmap b;
                if (!sink->LastFrame(b) || b.Width() < 2) return 0u;
                return b.Pixel(b.Width() / 2, b.Height() / 2) & 0xFFFFFFu;
            };
            nws::test::Activate(w->Handle());
            std::mt19937 random(7);
            std::uniform_int_distribution<int> phase(0, 33333);
            error = "the incoming shot never showed";
            for (int round = 0; round < 2 * kRounds; ++round) {
                const int next = round % 2;
                const bool by_key = (round / 2) % 2 == 0;   // key and direct take in turns
                c.Actions()->TakeShotToLayer(int32_t(shots[next]), 'norm');
                // The last take's transition ends first, then a random phase of the frame.
                const auto steady_by = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                while (round > 0 && !near_rgb(centre(), colours[1 - next]) && std::chrono::steady_clock::now() < steady_by) {
                    pump();
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(100) +
                                    std::chrono::microseconds(phase(random));
                while (std::chrono::steady_clock::now() < settle) {
                    pump();
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                const uint64_t before = sink->GetCounters().presented;
                const uint32_t outgoing = centre();
                if (by_key) {
                    nws::test::KeyDown(nws::kVkF12, 0);
                    nws::test::KeyUp(nws::kVkF12, 0);
                } else {
                    c.Actions()->Take('norm', false, d.FirstPlayer()->CutAsset(), kkaTakeAsync);
                }
                uint64_t seen = before;
                bool shown = false;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (!shown && std::chrono::steady_clock::now() < end) {
                    pump();
                    const uint64_t now = sink->GetCounters().presented;
                    if (now != seen) {
                        seen = now;
                        // The first frame the incoming shot shows in (a transition's first step).
                        const uint32_t now_rgb = centre();
                        shown = !near_rgb(now_rgb, outgoing) && (near_rgb(now_rgb, colours[next]) || by_key);
                    }
                    if (!shown) std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
                if (!shown) return;
                (by_key ? out.key : out.take).push_back(double(seen - before));
            }
            error = nullptr;
        };
        RunBenchApp(app, home);
        if (error || out.key.empty() || out.take.empty()) {
            state.SkipWithError(error ? error : "no take measured");
            return;
        }
        auto pct = [](std::vector<double> v, double p) {
            std::sort(v.begin(), v.end());
            return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
        };
        state.counters["key_frames_p50"] = pct(out.key, 0.5);
        state.counters["key_frames_p99"] = pct(out.key, 0.99);
        state.counters["take_frames_p50"] = pct(out.take, 0.5);
        state.counters["take_frames_p99"] = pct(out.take, 0.99);
        state.counters["p50_extra_frames"] = pct(out.key, 0.5) - pct(out.take, 0.5);
    }
}
BENCHMARK(MainWindowGoKeyToFrame)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
