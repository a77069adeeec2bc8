// Opening and saving a 1,000-shot document from the application (headless, in-process): the whole
// open through kaApp::OpenDocument (built-in resources, controller, main window, first take, the
// file's load) beside hDocument::Load of the same file into a document made as the application
// makes one, and kaApp::SaveDocumentAs beside hDocument::Save of the same document.
// Goals: the open within 3x of the load alone, the save as within 1.2x of the save.
// Every shot's media is a picture file of the resources, so the assets link as in real use.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "../app/tests/DocumentWriter.h"
#include "TestFolder.h"
#include "foTimeSource.h"
#include "kaApp.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaTheaterPlayer.h"
#include "nws.h"
#include "uDialogOptions.h"
#include "uResources.h"
#include "uWindowManager.h"
#include "yCmdLine.h"
#include "yRecord.h"

namespace {

constexpr long kShots = 1000;

class BenchApp : public kaApp {
public:
    std::function<void(BenchApp&)> body;
    void Scripting_Startup() override {
        if (!IsRunning()) return;
        nws::RunOnMainThread([this] {
            if (body) body(*this);
            Cmd_Execute("cmd_quit");
        });
    }
    long alert_options(const uDialogOptions&) override { return 1; }
};

// A private home, the shipped resources, the movie plug-in, and the application run with body.
struct AppStage {
    TestFolder home;
    foManualTimeSource master, preview, display;
    std::string document;

    AppStage() {
        for (const char* d : {"home", "run", "plugins"}) ::mkdir(home.File(d).c_str(), 0700);
        setenv("HOME", home.File("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.File("home/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", home.File("home/.local/share").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.File("run").c_str(), 1);
        setenv("CORVANE_AUDIO_DEVICE", "none", 1);
        unsetenv("CORVANE_WEB_SERVICE");
        unsetenv("CORVANE_TEST_CAPTURE");
        ::symlink(CORVANE_PLUGIN_DIR "/movie_ffmpeg.so", home.File("plugins/movie_ffmpeg.so").c_str());
        crvd_write::Document d;
        for (long i = 0; i < kShots; ++i)
            crvd_write::AddMediaShot(d, "clip" + std::to_string(i), CORVANE_RSRC_DIR "/A.jpg", "Clip " + std::to_string(i));
        document = home.File("show.crvd");
        home.WriteFile("show.crvd", crvd_write::Write(d));
    }
    long Run(const std::function<void(BenchApp&)>& body) {
        BenchApp app;
        app.body = body;
        app.trace_steps = false;
        app.Resources().SetBasePaths(CORVANE_RSRC_DIR, home.File("plugins").c_str());
        app.SetAppName("Corvane");
        app.Version_SetCurrentVersionString(kaApp::kVersion, "bench");
        app.modifiers_source = [] { return 0L; };
        app.clock_sources = [this](kaClockSet& clocks) { clocks.SetTimeSources(&master, &preview, &display); };
        const char* argv[] = {"corvane", "--backend=headless"};
        yRecord line;
        yCmdLine::Parse(line, 2, argv, true);
        const long r = app.Run(false, &line);
        nws::SetAnswerSource(nullptr);
        nws::Shutdown();
        return r;
    }
};

void close_last(BenchApp& a) {
    kaDocumentController* c = a.Documents().back();
    a.WindowManager()->CloseWindow(c->MainWindowID());
    a.CloseDocument(c);
}

void BM_AppOpen_Document(benchmark::State& state) {
    AppStage stage;
    stage.Run([&](BenchApp& a) {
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
