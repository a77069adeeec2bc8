// The application in-process: kaApp::Run headless on the virtual clock, the test body run in the
// loop (through nws::RunOnMainThread, right before the loop starts), then a quit; a run that has
// not ended run_end_bound_seconds after its body fails its test, saying what it waits for. Each test gets a
// temporary HOME and XDG folders, a private runtime folder (the single-instance socket), a
// resource folder of links to the shipped files (a test removes or replaces one), a plug-in
// folder with the "QuickTime" plug-in and the widget plug-in, null audio, and the
// clocks on manual time. Alerts are recorded and answered from a queue (default: the first
// button). Used by the application's tests and by the windows' tests.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DialogTestSupport.h"
#include "TestFolder.h"
#include "UrvoTestEnv.h"
#include "foTimeSource.h"
#include "kaApp.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaPrefsRecord.h"
#include "nws.h"
#include "uDialogOptions.h"
#include "uPatois.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uSash.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "yCmdLine.h"
#include "yRecord.h"

class AppFixtureApp : public kaApp {
public:
    struct Alert {
        std::string message, message2;
        uint32_t what;
    };
    std::function<void(AppFixtureApp&)> body;
    std::vector<Alert> alerts;
    std::deque<long> answers;   // answers of the next alerts; then 1
    bool quit_after_body = true;
    bool ask_at_quit = false;   // documents left modified ask before the quit
    bool body_ran = false;
    // Called on the main thread once the body has run (and its quit was asked, when it asks one).
    std::function<void()> body_ended;

    // The widget plug-in's views come first; plain stand-ins serve only tags nothing else makes
    // (a store answers a tag with the first maker registered for it).
    long Startup() override {
        const long err = kaApp::Startup();
        RegisterDialogViews(Phoenix());
        return err;
    }
    void Scripting_Startup() override {
        if (!IsRunning()) return;
        nws::RunOnMainThread([this] {
            body_ran = true;
            if (body) body(*this);
            if (quit_after_body) {
                // The run ends without the unsaved-changes question (nobody would answer it).
                if (!ask_at_quit)
                    for (kaDocumentController* c : Documents()) c->Document()->SetModified(false);
                Cmd_Execute("cmd_quit");
            }
            if (body_ended) body_ended();
        });
    }
    // How many main windows are being opened now (the opening's callers still use them).
    int opening_main_windows = 0;
    long OpenMainWindow(kaDocumentController* c) override {
        ++opening_main_windows;
        const long r = kaApp::OpenMainWindow(c);
        --opening_main_windows;
        return r;
    }
    long alert_options(const uDialogOptions& o) override {
        alerts.push_back(Alert{o.message.CString(), o.message2.CString(), o.what});
        if (answers.empty()) return 1;
        const long a = answers.front();
        answers.pop_front();
        return a;
    }
    // The glass the application keeps for a window it opened (null when none).
    uGlass* GlassOf(long window_id) const { return GlassOfWindow(window_id); }
    // The alerts whose first text is message.
    long AlertCount(const std::string& message) const {
        long n = 0;
        for (const Alert& a : alerts) n += a.message == message;
        return n;
    }
    bool HasAlert(const std::string& message, const std::string& message2) const {
        for (const Alert& a : alerts)
            if (a.message == message && a.message2 == message2) return true;
        return false;
    }
};

class AppFixture : public ::testing::Test {
public:
    void SetUp() override {
        home_ = std::make_unique<TestHome>();
        TestHome& home = *home_;
        home.Mkdir("run");
        ::chmod(home.folder.File("run").c_str(), 0700);
        home.env.Set("XDG_RUNTIME_DIR", home.folder.File("run"));
        // The machine lock of the programs a test starts is the test's own: copies running
        // elsewhere on the machine are not seen.
        home.env.Set("CORVANE_MACHINE_LOCK_DIR", home.folder.File("run"));
        home.env.Set("CORVANE_AUDIO_DEVICE", "none");
        home.env.Unset("CORVANE_WEB_SERVICE");
        home.env.Unset("CORVANE_TEST_CAPTURE");
        // Resources: a link to each shipped file, so a test can take one away or replace it.
        rsrc = home.folder.File("rsrc");
        ::mkdir(rsrc.c_str(), 0700);
        if (DIR* d = ::opendir(CORVANE_RSRC_DIR)) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                ::symlink((std::string(CORVANE_RSRC_DIR) + "/" + name).c_str(), (rsrc + "/" + name).c_str());
            }
            ::closedir(d);
        }
        plugins = home.folder.File("plugins");
        ::mkdir(plugins.c_str(), 0700);
        ::symlink(CORVANE_PLUGIN_DIR "/movie_ffmpeg.so", (plugins + "/movie_ffmpeg.so").c_str());
        // The widgets: the main window's views are real (its video views answer "neXIDisplay").
        ::symlink(CORVANE_PLUGIN_DIR "/urvo_widgets.so", (plugins + "/urvo_widgets.so").c_str());
        app = std::make_unique<AppFixtureApp>();
        // A new document's window offers the tutorial unless told not to; tests that want the
        // offer clear this.
        uPrefs::Update(kDomainUser, kaPrefsFileName, [](yRecord& r) {
            kaPrefsRecord(&r).SetDialogCheckbox("dont_offer_tutorial", true);
        });
    }
    void TearDown() override {
        app.reset();
        nws::SetAnswerSource(nullptr);
        nws::Shutdown();
        // The run loaded the process's texts: the next test starts without them.
        uPatois::Shutdown();
        home_.reset();
    }
    // A new application in the same home (its files and preferences stay).
    void Restart() {
        app.reset();
        nws::SetAnswerSource(nullptr);
        nws::Shutdown();
        app = std::make_unique<AppFixtureApp>();
    }
    // No last document at start: a run without documents named makes a new one.
    void NoLastDocument() {
        uPrefs::Update(kDomainUser, kaPrefsFileName, [](yRecord& r) {
            kaPrefsRecord p(&r);
            p.GetGeneralPage()->SetBool(kaPrefOpenLastDocument, false);
        });
    }
    // The test's home (made again by every SetUp, so a table test can start each case afresh
    // with TearDown and SetUp).
    TestHome& Home() { return *home_; }

    // Replaces a resource with a file of that content (the link is removed first).
    void WriteResource(const std::string& name, const std::string& content) {
        ::unlink((rsrc + "/" + name).c_str());
        home_->folder.WriteFile("rsrc/" + name, content);
    }
    void RemoveResource(const std::string& name) { ::unlink((rsrc + "/" + name).c_str()); }

    // What keeps a run going, in words: the quit's state, every window left, whether it was asked
    // to close and whether a dialog of it waits for an answer. Main thread.
    static std::string RunState(AppFixtureApp& a) {
        std::string s = a.IsQuitRequested() ? "a quit is asked and unanswered" : "no quit is under way";
        uWindowManager* wm = a.WindowManager();
        const long count = wm ? wm->WindowCount() : 0;
        s += "; " + std::to_string(count) + " window(s) open";
        for (long i = 0; i < count; ++i) {
            uWindow* w = wm->WindowByIndex(i);
            if (!w) continue;
            yString title;
            w->WindowTitle(&title);
            s += std::string("; window ") + std::to_string(w->WindowID()) + " \"" + title.CString() + "\"" +
                 (w->CloseState() != 0 ? " asked to close" : "") +
                 (w->Sash() && w->Sash()->AnyWindowDialogsActive() ? " with a dialog waiting for its answer" : "");
        }
        if (wm && wm->DeferredCount() > 0) s += "; " + std::to_string(wm->DeferredCount()) + " window(s) waiting to be deleted";
        return s;
    }

    // A run that has not ended this long after its body (and the body's quit) fails its test,
    // saying what it waits for, and is ended without asking (far above the second or two a quit
    // takes, below the test runner's time-out).
    int run_end_bound_seconds = 90;

    // Runs the application with the command line (after the program's name; the window system's
    // options are added) and the body in its loop. Run's result.
    long Run(std::initializer_list<const char*> args = {}, std::function<void(AppFixtureApp&)> body = {}) {
        std::vector<std::string> list(args.begin(), args.end());
        return Run(list, std::move(body));
    }
    long Run(const std::vector<std::string>& args, std::function<void(AppFixtureApp&)> body) {
        app->body = std::move(body);
        app->Resources().SetBasePaths(rsrc.c_str(), plugins.c_str());
        app->SetAppName("Corvane");
        app->Version_SetCurrentVersionString(kaApp::kVersion, "test");
        app->modifiers_source = [this] { return modifiers; };
        app->clock_sources = [this](kaClockSet& clocks) { clocks.SetTimeSources(&master, &preview, &display); };
        std::vector<const char*> argv{"corvane", "--backend=headless"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        yRecord line;
        yCmdLine::Parse(line, long(argv.size()), argv.data(), true);
        // The watch: from the body's end, the run has run_end_bound_seconds to end; then the test
        // fails in words and the loop is stopped on the main thread. A main thread that does not
        // take even that ends the process with the words (a failure, never the runner's time-out).
        struct Watch {
            std::mutex lock;
            std::condition_variable changed;
            bool body_ended = false, run_ended = false;
        } watch;
        AppFixtureApp* a = app.get();
        const int bound = run_end_bound_seconds;
        a->body_ended = [&watch] {
            std::lock_guard<std::mutex> hold(watch.lock);
            watch.body_ended = true;
            watch.changed.notify_all();
        };
        auto running = std::make_shared<std::atomic<bool>>(true);   // the stop is dropped once the run ended
        std::thread watcher([&watch, a, bound, running] {
            std::unique_lock<std::mutex> hold(watch.lock);
            watch.changed.wait(hold, [&] { return watch.body_ended || watch.run_ended; });
            if (watch.changed.wait_for(hold, std::chrono::seconds(bound), [&] { return watch.run_ended; })) return;
            hold.unlock();
            nws::RunOnMainThread([a, bound, running] {
                if (!running->load()) return;
                const std::string state = RunState(*a);
                ADD_FAILURE() << "the application did not end within " << bound << " s of its test's body: " << state;
                std::fprintf(stderr, "AppFixture: the run is ended without asking: %s\n", state.c_str());
                a->StopRunning();
                nws::PostQuitMessage(0);
            });
            hold.lock();
            if (watch.changed.wait_for(hold, std::chrono::seconds(60), [&] { return watch.run_ended; })) return;
            std::fprintf(stderr, "AppFixture: the main thread did not end the run %d s after its body; aborting\n",
                         bound + 60);
            std::abort();
        });
        const long r = app->Run(false, &line);
        running->store(false);
        {
            std::lock_guard<std::mutex> hold(watch.lock);
            watch.run_ended = true;
            watch.changed.notify_all();
        }
        watcher.join();
        a->body_ended = nullptr;
        return r;
    }

    std::unique_ptr<TestHome> home_;
    std::string rsrc, plugins;
    long modifiers = 0;
    foManualTimeSource master, preview, display;
    std::unique_ptr<AppFixtureApp> app;
};

// The assets of a document of that media type, counted.
inline long assets_of_media_type(kaDocumentController& c, int32_t media_type) {
    kaAssetManager& assets = *c.Document()->Assets();
    std::vector<int32_t> ids;
    assets.AssetIDs(0, ids);
    long n = 0;
    for (int32_t id : ids) {
        yRecord a;
        if (assets.GetAsset(id, a) == 0 && a.AsInt32(kkaAssetMediaType, 0) == media_type) ++n;
    }
    return n;
}

// The application object's own suite (kaAppTest.cpp, and its process tests).
class kaAppTest : public AppFixture {};
