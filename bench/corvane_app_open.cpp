// Opening and saving a 1,000-shot document from the application (headless, in-process): the whole
// open through kaApp::OpenDocument (built-in resources, controller, main window, first take, the
// file's load) beside hDocument::Load of the same file into a document made as the application
// makes one, and kaApp::SaveDocumentAs beside hDocument::Save of the same document.
// Goals: the open within 3x of the load alone, the save as within 1.2x of the save.
// Every shot's media is a picture file of the resources, so the assets link as in real use.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "../app/tests/DocumentWriter.h"
#include "DialogTestSupport.h"
#include "corvane_app_bench.h"
#include "foTimeSource.h"
#include "kaApp.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaTheaterPlayer.h"
#include "uWindowManager.h"

namespace {

constexpr long kShots = 1000;

class BenchApp : public ScriptedBenchApp<BenchApp> {};

// A private home with the program's plug-ins and a 1,000-shot document; the application run with body
// on manual clocks.
struct AppStage {
    TestFolder home;
    foManualTimeSource master, preview, display;
    std::string document;

    AppStage() {
        UseBenchHome(home);
        crvd_write::Document d;
        for (long i = 0; i < kShots; ++i)
            crvd_write::AddMediaShot(d, "clip" + std::to_string(i), CORVANE_RSRC_DIR "/A.jpg", "Clip " + std::to_string(i));
        document = home.File("show.crvd");
        home.WriteFile("show.crvd", crvd_write::Write(d));
    }
    void Run(const std::function<void(BenchApp&)>& body) {
        BenchApp app;
        app.body = body;
        app.clock_sources = [this](kaClockSet& clocks) { clocks.SetTimeSources(&master, &preview, &display); };
        RunBenchApp(app, home);
    }
};

// Closes the newest document's main window as the user does; the application closes the document
// when the window has gone (and quits after the last one: keep_open holds another open).
void close_last(BenchApp& a) {
    const size_t open = a.Documents().size();
    a.WindowManager()->CloseWindow(a.Documents().back()->MainWindowID());
    for (int i = 0; i < 1000 && a.Documents().size() >= open; ++i) PumpUntilIdle(*a.WindowManager());
}

void BM_AppOpen_Document(benchmark::State& state) {
    AppStage stage;
    stage.Run([&](BenchApp& a) {
        a.Cmd_Execute("cmd_new");   // keep_open
        // Once before timing, as the load alone is warm from its first round.
        if (a.OpenDocument(stage.document.c_str()) == 0) close_last(a);
        for (auto _ : state) {
            if (a.OpenDocument(stage.document.c_str()) != 0) {
                state.SkipWithError("the document did not open");
                return;
            }
            state.PauseTiming();
            close_last(a);
            state.ResumeTiming();
        }
    });
    state.SetItemsProcessed(state.iterations() * kShots);
}

void BM_AppOpen_LoadAlone(benchmark::State& state) {
    AppStage stage;
    stage.Run([&](BenchApp& a) {
        bool warm = false;
        for (auto _ : state) {
            state.PauseTiming();
            if (!warm) {
                // One round before timing, as the open has.
                kaDocument first;
                first.Init(a.VideoGroup(), a.RendererFactory(), a.OutputAspect());
                long v = 0;
                first.Load(stage.document.c_str(), false, &v);
                warm = true;
            }
            auto d = std::make_unique<kaDocument>();
            d->Init(a.VideoGroup(), a.RendererFactory(), a.OutputAspect());
            d->FirstPlayer()->EnsureDefaultTransitions();
            state.ResumeTiming();
            long version = 0;
            if (d->Load(stage.document.c_str(), false, &version) != 0) {
                state.SkipWithError("the document did not load");
                return;
            }
            state.PauseTiming();   // the teardown is not the load's
            d.reset();
            state.ResumeTiming();
        }
    });
    state.SetItemsProcessed(state.iterations() * kShots);
}

void BM_AppOpen_SaveAs(benchmark::State& state) {
    AppStage stage;
    stage.Run([&](BenchApp& a) {
        if (a.OpenDocument(stage.document.c_str()) != 0) {
            state.SkipWithError("the document did not open");
            return;
        }
        kaDocumentController* c = a.Documents().back();
        const std::string target = stage.home.File("saved.crvd");
        for (auto _ : state)
            if (a.SaveDocumentAs(c, target.c_str()) != 0) {
                state.SkipWithError("save as failed");
                return;
            }
    });
    state.SetItemsProcessed(state.iterations() * kShots);
}

void BM_AppOpen_SaveAlone(benchmark::State& state) {
    AppStage stage;
    stage.Run([&](BenchApp& a) {
        if (a.OpenDocument(stage.document.c_str()) != 0) {
            state.SkipWithError("the document did not open");
            return;
        }
        kaDocument& d = *a.Documents().back()->Document();
        d.SetFilePath(stage.home.File("saved.crvd").c_str());
        for (auto _ : state)
            if (d.Save() != 0) {
                state.SkipWithError("save failed");
                return;
            }
    });
    state.SetItemsProcessed(state.iterations() * kShots);
}

}  // namespace

BENCHMARK(BM_AppOpen_Document)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AppOpen_LoadAlone)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AppOpen_SaveAs)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AppOpen_SaveAlone)->Unit(benchmark::kMillisecond)->Iterations(20);
