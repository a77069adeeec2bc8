// A preference click in the running application (headless, real widgets): the check box flipped
// as the widget does it, the window storing its page and the application taking the change, until
// the loop is idle; beside a bare uPrefs::Update of the same key in the same file.
// Goal: the click within 1.5x of the bare update.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "DialogTestSupport.h"
#include "corvane_app_bench.h"
#include "kaPrefsRecord.h"
#include "uResources.h"
#include "uSash.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowManager.h"

namespace {

class PrefsBenchApp : public ScriptedBenchApp<PrefsBenchApp> {};

constexpr const char* kBox = "pref_edit_bg_checkerboard";

// The box's state, or its click as the widget makes it: flipped, 'clks' and its command touched.
bool prefs_box(uWindow* w, bool click) {
    uSash* sash = w->Sash();
    sash->LockWrite();
    bool value = false;
    if (uView* v = sash->RootView()->ChildByName(kBox, true)) {
        if (click) {
            v->SuspendNotifications();
            v->SetBool('valu', !v->AsBool('valu', false), 1);
            v->SetInt32('clks', 1, 1);
            v->SetCString('cmd.', v->AsCString('cmd.', ""), 1);
            v->ResumeNotifications();
        }
        value = v->AsBool('valu', false);
    }
    sash->UnlockWrite();
    return value;
}

bool checkerboard_on_disk() {
    yRecord record;
    uPrefs::LoadPrefs(kDomainUser, record, kaPrefsFileName);
    kaPrefsRecord prefs(&record);
    const yRecord* page = prefs.GetGeneralPage();
    return page && page->AsBool(kaPrefCheckerboard, true);
}

void BM_PrefsClick(benchmark::State& state) {
    TestFolder home;
    UseBenchHome(home);
    PrefsBenchApp app;
    app.body = [&](PrefsBenchApp& a) {
        if (a.OpenPrefsWindow() != 0) {
            state.SkipWithError("the preferences window did not open");
            return;
        }
        PumpUntilIdle(*a.WindowManager());
        uWindow* w = a.WindowManager()->WindowByID(a.PrefsWindowID());
        if (!w) {
            state.SkipWithError("no preferences window");
            return;
        }
        bool shown = false;
        for (auto _ : state) {
            shown = prefs_box(w, true);
            PumpUntilIdle(*a.WindowManager());
        }
        if (checkerboard_on_disk() != shown) state.SkipWithError("the last click did not reach the file");
        a.WindowManager()->CloseWindow(a.PrefsWindowID());
        PumpUntilIdle(*a.WindowManager());
    };
    RunBenchApp(app, home);
}
BENCHMARK(BM_PrefsClick)->Unit(benchmark::kMicrosecond);

// The same file as the application leaves it, the same key flipped by one update.
void BM_PrefsBareUpdate(benchmark::State& state) {
    TestFolder home;
    UseBenchHome(home);
    PrefsBenchApp app;
    app.body = [](PrefsBenchApp&) {};
    RunBenchApp(app, home);
    bool value = true;
    for (auto _ : state) {
        value = !value;
        const long err = uPrefs::Update(kDomainUser, kaPrefsFileName, [value](yRecord& record) {
            kaPrefsRecord prefs(&record);
            if (yRecord* page = prefs.GetGeneralPage()) page->SetBool(kaPrefCheckerboard, value);
        });
        if (err != 0) {
            state.SkipWithError("the update failed");
            return;
        }
    }
    if (checkerboard_on_disk() != value) state.SkipWithError("the last update did not reach the file");
}
BENCHMARK(BM_PrefsBareUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
