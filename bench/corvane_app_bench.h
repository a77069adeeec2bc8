// Shared pieces of the application benchmarks: the scripted application that runs a body on its
// main thread and quits, and the private home the application runs in.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "DialogTestSupport.h"
#include "TestFolder.h"
#include "kaApp.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaPrefsRecord.h"
#include "nws.h"
#include "uDialogOptions.h"
#include "uResources.h"
#include "uSash.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "yCmdLine.h"
#include "yRecord.h"

// Runs body on the main thread once started, then quits without the unsaved-changes question;
// alerts answer with their first button.
template <class Self>
class ScriptedBenchApp : public kaApp {
public:
    std::function<void(Self&)> body;
    void Scripting_Startup() override {
        if (!IsRunning()) return;
        nws::RunOnMainThread([this] {
            if (body) body(static_cast<Self&>(*this));
            for (kaDocumentController* c : Documents()) c->Document()->SetModified(false);
            Cmd_Execute("cmd_quit");
        });
    }
    long alert_options(const uDialogOptions&) override { return 1; }
};

// Runs the window system's messages and the window manager's drains until idle.
inline void PumpBenchApp(kaApp& app) {
    if (uWindowManager* wm = app.WindowManager()) PumpUntilIdle(*wm);
}

// Makes "home", "run" and "plugins" in home and points the user's folders there, with the program's
// plug-ins (movies, and the widgets the main window's video views are made of: without them the
// window raises an alert nobody answers); no sound device, web service or test capture; the new
// document's window does not offer the tutorial (another alert that would hold the quit).
inline void UseBenchHome(const TestFolder& home) {
    for (const char* d : {"home", "run", "plugins"}) ::mkdir(home.File(d).c_str(), 0700);
    setenv("HOME", home.File("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.File("home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", home.File("home/.local/share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.File("run").c_str(), 1);
    setenv("CORVANE_AUDIO_DEVICE", "none", 1);
    unsetenv("CORVANE_WEB_SERVICE");
    unsetenv("CORVANE_TEST_CAPTURE");
    for (const char* p : {"movie_ffmpeg.so", "urvo_widgets.so"})
        ::symlink((std::string(CORVANE_PLUGIN_DIR) + "/" + p).c_str(), home.File(std::string("plugins/") + p).c_str());
    uPrefs::Update(kDomainUser, kaPrefsFileName,
                   [](yRecord& r) { kaPrefsRecord(&r).SetDialogCheckbox("dont_offer_tutorial", true); });
}

// Runs the application headless on the shipped resources and home's plug-ins until its body quits
// it; real_clock gives the headless back-end the wall clock. Leaves no answer source behind.
inline void RunBenchApp(kaApp& app, const TestFolder& home, bool real_clock = false) {
    app.trace_steps = false;
    app.Resources().SetBasePaths(CORVANE_RSRC_DIR, home.File("plugins").c_str());
    app.SetAppName("Corvane");
    app.Version_SetCurrentVersionString(kaApp::kVersion, "bench");
    app.modifiers_source = [] { return 0L; };
    const char* argv[] = {"corvane", "--backend=headless", "--headless-clock=real"};
    yRecord line;
    yCmdLine::Parse(line, real_clock ? 3 : 2, argv, true);
    app.Run(false, &line);
    nws::SetAnswerSource(nullptr);
    nws::Shutdown();
}
