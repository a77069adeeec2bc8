// The main window while recording, on real 30 Hz clocks: a 1280 x 720 recording (the recording
// test plug-in, whose writes are cheap) started by the main window's toggle with the window shown
// (the application in-process, headless, real widgets), beside the same recording on a live block
// without any window (the actions fixture's live ticker at the program's default 720 x 480, the
// LivePass case's session). Both sample the live ticker's lateness for the same time; reported:
// p50 and p99 of each, their p99 ratio (goal at most 1.1) and the ticks skipped (goal none).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "corvane_app_bench.h"
#include "ActionsFixture.h"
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
    for (const char* p : {"movie_ffmpeg.so", "urvo_widgets.so"})
        ::symlink((std::string(CORVANE_PLUGIN_DIR) + "/" + p).c_str(), home.File(std::string("plugins/") + p).c_str());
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
            nws::Msg m;
            while (nws::PeekMessage(m, true)) {
                nws::TranslateMessage(m);
                nws::DispatchMessage(m);
                if (wm) wm->AfterMessage();
            }
            if (wm) wm->AfterMessage();
        });
        glass->ToggleRecording();
        ok = true;
    };
    app.trace_steps = false;
    app.Resources().SetBasePaths(CORVANE_RSRC_DIR, home.File("plugins").c_str());
    app.SetAppName("Corvane");
    app.Version_SetCurrentVersionString(kaApp::kVersion, "bench");
    app.modifiers_source = [] { return 0L; };
    const char* argv[] = {"corvane", "--backend=headless"};
    yRecord line;
    yCmdLine::Parse(line, 2, argv, true);
    app.Run(false, &line);
    nws::SetAnswerSource(nullptr);
    nws::Shutdown();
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

}  // namespace
