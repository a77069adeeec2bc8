// The application's start: Run from the window system's start to the first painted window
// (headless: the demo's description on the widget plug-in's widgets, resources, fonts and language
// files, the dialog descriptions, the main window built, laid out and painted), beside the
// foundation's XML reader parsing the same files alone (the baseline).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "grGrell.h"
#include "nws.h"
#include "uApp.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uSash.h"
#include "uUrv.h"
#include "uView.h"
#include "uWindow.h"
#include "yCmdLine.h"
#include "yRecord.h"
#include "yXML.h"
#include "uwPlugin.h"

namespace {

const std::string kRsrc = URVO_BENCH_RSRC;
const std::string kDemo = URVO_BENCH_DEMO;

class StartApp : public uApp {
public:
    long Startup() override {
        Phoenix().RegisterView("uDemoPanel", uView::Factory);
        uwPlugin::RegisterAll(Phoenix());
        yString dialogs;
        if (Phoenix().Load(kDemo.c_str(), "urvo_demo") != 0 ||
            Resources().GetResourcePath("dialogs_gui.xml", &dialogs, false) != 0 ||
            Phoenix().Load(dialogs, "urvo_demo") != 0)
            return -1;
        auto* w = dynamic_cast<uWindow_nws*>(NewWindow("demo_main", "demo_main_gui", nullptr, 0, false));
        if (!w) return -1;
        w->Show(true);
        nws::Bitmap painted;   // the backing store after the first paint
        painted_ = nws::Snapshot(w->Handle(), painted) == 0 && painted.Valid();
        StopRunning();
        return 0;
    }
    long OpenCommandLine(yRecord*) override { return 0; }
    const char* OnlyForAppName() override { return "urvo_demo"; }
    bool painted_ = false;
};

void BM_RunToFirstPaintedWindow(benchmark::State& state) {
    uUrv::RegisterVocabulary();
    nws::Startup(nws::BackendKind::kHeadless, "bench");
    yRecord line;
    const char* argv[] = {"bench", "--backend", "headless"};
    yCmdLine::Parse(line, 3, argv, true);
    for (auto _ : state) {
        StartApp app;
        app.Resources().SetBasePaths(kRsrc.c_str(), "");
        if (app.Run(true, &line) != 0 || !app.painted_) {
            state.SkipWithError("the application did not start");
            break;
        }
    }
    nws::Shutdown();
}
BENCHMARK(BM_RunToFirstPaintedWindow)->Unit(benchmark::kMillisecond);

// The baseline: the files Run and the start-up read, parsed alone.
void BM_ParseSameFilesAlone(benchmark::State& state) {
    grGrell::string_defines();
    const std::vector<std::string> files = {
        kRsrc + "/resources.xml", kRsrc + "/fonts.xml", kRsrc + "/patois.xml", kRsrc + "/patois_common_en.xml",
        kRsrc + "/patois_dialogs.xml", kRsrc + "/dialogs_gui.xml", kDemo};
    for (auto _ : state) {
        for (const std::string& f : files) {
            yRecord r;
            if (yXML::ParseFile(yXML::kAttributes, &r, f.c_str()) != 0) {
                state.SkipWithError("a file did not parse");
                return;
            }
            benchmark::DoNotOptimize(r.ChildCount());
        }
    }
}
BENCHMARK(BM_ParseSameFilesAlone)->Unit(benchmark::kMillisecond);

}  // namespace
