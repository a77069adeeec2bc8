// export_settings_demo: a format's settings panel in a window of its own, through the movie of the
// format (plug-ins of the program's "urvo_plugins" folder, the widget plug-in among them).
//   export_settings_demo --format "Windows Media"|QuickTime [--preset NAME] --panel destination|settings
//                        [--backend headless|x11] [--snapshot out.png]
// Without --snapshot the window runs until it is closed.
#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ProgramFolder.h"
#include "SashWindow.h"
#include "foFiles.h"
#include "foXIExportGUI.h"
#include "grGrell.h"
#include "jigManager.h"
#include "nws.h"
#include "uApp.h"
#include "uCmd16ID.h"
#include "uFlow.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uPatois.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uSash.h"
#include "uSashData.h"
#include "uUrv.h"
#include "uWindow.h"
#include "yXML.h"

namespace {

// The start-up hooks do nothing, because main does the registering and loading itself, in the
// order it needs.
class DemoApp : public uApp {
public:
    long Startup() override { return 0; }
    long OpenCommandLine(yRecord*) override { return 0; }
    const char* OnlyForAppName() override { return "export_settings_demo"; }
};

// Makes the panel's calls visible on the console. Requests for preset settings are refused with
// -1, and the two save calls are ignored.
class PrintingListener : public foExportGUIListener {
public:
    void Changed() override { std::printf("export_settings_demo: changed\n"); }
    long GetPresetSettings(yRecord&) override { return -1; }
    void SaveSDPFile(const yRecord&, const char*) override {}
    void SaveStreamMovie(const yRecord&, const char*) override {}
    void ShowHelp(const char* section, const char* page) override {
        std::printf("export_settings_demo: help %s/%s\n", section, page);
    }
    void NumberedFileName(const char* path, long*, yString& out) override { out = path; }
};

// Works off window messages and then observer messages, over and over, because handling one kind
// can post the other. The 20 rounds are always run, with 2 ms of sleep each, so a call takes at
// least 40 ms even when nothing is waiting.
void settle(yObserverHandler& handler) {
    for (int round = 0; round < 20; ++round) {
        nws::Msg m;
        while (nws::PeekMessage(m, true)) {
            nws::TranslateMessage(m);
            nws::DispatchMessage(m);
        }
        // A result of 0 means a message was handled, so this goes on until none is left.
        while (handler.ObserveOneMessage() == 0) {}
        usleep(2000);
    }
}

// Returns the status it is given, so that main can print the text and leave in one statement: 0 on
// stdout for --help, 2 on stderr for wrong arguments.
int usage(FILE* to, int status) {
    std::fprintf(to,
                 "usage: export_settings_demo --format \"Windows Media\"|QuickTime [--preset NAME] "
                 "--panel destination|settings [--backend headless|x11] [--snapshot out.png]\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string format, preset_name, panel, snapshot;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but stands last matches none of the branches and ends in
        // the usage error. A value is taken as it is, even if it starts with dashes.
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--format") && more) format = argv[++i];
        else if (!std::strcmp(argv[i], "--preset") && more) preset_name = argv[++i];
        else if (!std::strcmp(argv[i], "--panel") && more) panel = argv[++i];
        else if (!std::strcmp(argv[i], "--snapshot") && more) snapshot = argv[++i];
        else if (!std::strcmp(argv[i], "--backend") && more) ++i;   // read by nws::BackendFromArgs
        else if (!std::strcmp(argv[i], "--help")) return usage(stdout, 0);
        else return usage(stderr, 2);
    }
    if (format.empty() || (panel != "destination" && panel != "settings")) return usage(stderr, 2);
    if (nws::Startup(nws::BackendFromArgs(argc, argv), "export_settings_demo") != 0) {
        std::fprintf(stderr, "export_settings_demo: the window system did not start\n");
        return 1;
    }
    // Failures after this point set `status` instead of returning, so that the releases and the
    // shutdown at the end still run.
    int status = 0;
    {
        // The block around this part makes the application, the window and the plug-in manager go
        // out of scope before nws::Shutdown.
        uUrv::RegisterVocabulary();
        grGrell::string_defines();
        foFora::string_defines();
        DemoApp app;
        uPatois::Default()->Initialize("export_settings_demo", (ResourceFolder() + "/patois").c_str());
        uPatois::Default()->LoadLanguage("en");
        const std::string plugins = ProgramFolder() + "/urvo_plugins";
        app.Resources().SetBasePaths(ResourceFolder().c_str(), plugins.c_str());
        uPhoenix& phoenix = app.Phoenix();
        phoenix.RegisterView("uView", uView::Factory);
        phoenix.RegisterView("uFlow", uFlow::Factory);
        phoenix.RegisterSash("uSash", uSash::Factory);
        // The grid drawers, as the application's run registers them.
        if (uGridDrawCellManager* drawers = app.Purse().GridDrawCellManager()) uGridDrawCell::RegisterBuiltIns(*drawers);
        app.LoadUrvoPlugins(plugins.c_str());
        // Tags no widget plug-in answers show as plain views.
        for (const char* tag : {"uGridList", "columns", "column", "uMenuItem"}) phoenix.RegisterView(tag, uView::Factory);
        // A second load over the same folder: the application took the widget plug-ins from it,
        // while this manager supplies foFiles with the formats.
        jigManager manager;
        manager.LoadFromPath(plugins.c_str());
        foFiles::LoadAddons(manager);

        // Without --preset the settings panel gets this empty movie record.
        yRecord preset("movie");
        if (!preset_name.empty()) {
            yRecord all;
            yXML::ParseFile(1, &all, (ResourceFolder() + "/encoder_presets.xml").c_str());
            bool found = false;
            // The name must match exactly, and the first hit ends the search. A preset without
            // children is passed over, since Child(0) is what gets copied, and is then reported as
            // not found.
            for (unsigned long p = 0; p < all.ChildCount() && !found; ++p)
                if (preset_name == all.Child(p)->AsCString("name", "") && all.Child(p)->ChildCount()) {
                    preset = *all.Child(p)->Child(0);
                    found = true;
                }
            if (!found) {
                std::fprintf(stderr, "export_settings_demo: no preset named \"%s\"\n", preset_name.c_str());
                status = 1;
            }
        }
        foMovie* movie = nullptr;
        void* out = nullptr;
        // The tests run from left to right, so `movie` is used only after it was made. After an
        // earlier error nothing is called and `out` stays null.
        if (status == 0 && (foFiles::CreateMovieWithName(&movie, format.c_str()) != 0 || !movie ||
                            movie->QueryInterface(foXIExportGUI::XID(), &out) != 0 || !out)) {
            std::fprintf(stderr, "export_settings_demo: the format \"%s\" offers no settings\n", format.c_str());
            status = 1;
        }
        // A null `out` gives a null `gui`, which the release at the end checks for.
        auto* gui = static_cast<foXIExportGUI*>(out);
        if (status == 0) {
            // The rectangle below names its last pixel, not the one after it: from 20 to 20 + 640
            // - 1 = 659 is 640 pixels wide.
            constexpr long kWidth = 640, kHeight = 480;
            uSashData data;
            // These objects are passed to the window and its sash by reference or pointer, so they
            // are declared before the window and outlive it.
            yObserverHandler handler("export settings demo");
            uCmd16ID commands;
            CommandGlass host_glass(app.Purse());
            PrintingListener listener;
            auto window = std::make_unique<uWindow_nws>(nullptr, nullptr, 1, yRect(20, 20, 20 + kWidth - 1, 20 + kHeight - 1),
                                                        "export settings", 0, nullptr, &commands);
            // The name is what ChildByName looks for when a panel is placed. The view is handed on
            // to InstallSash and not deleted here.
            auto* top = new uView(app.Purse(), yRecord("view"));
            top->SetName("host");
            uSash* sash = InstallSash(*window, app.Purse(), data, handler, host_glass, top, kWidth, kHeight);
            uGlass* glass = nullptr;
            long made = -1;
            if (panel == "destination") {
                // Finding the host needs only the read lock, which is given up before the panel is
                // made into it. The settings branch changes the tree itself and therefore takes
                // the write lock.
                sash->LockRead();
                uView* host = sash->RootView()->ChildByName("host", true);
                sash->UnlockRead();
                made = gui->CreateDestinationPanel(&phoenix, &app.Purse(), host, &listener, 2, &glass);
            } else {
                uView* view = nullptr;
                made = gui->CreateSettingsPanel(preset, &phoenix, &app.Purse(), &view, &glass);
                if (made == 0 && view) {
                    sash->LockWrite();
                    sash->RootView()->ChildByName("host", true)->AddChildView(view);
                    sash->UnlockWrite();
                }
            }
            if (made != 0 || !glass) {
                std::fprintf(stderr, "export_settings_demo: the %s panel was not made\n", panel.c_str());
                status = 1;
            } else {
                // Embedding comes first and the size notice second, so the layout already covers
                // the new panel; settling then lets it draw before any snapshot is taken.
                sash->EmbedGlass(glass);
                window->Notice_OSHasResized(kWidth, kHeight);
                settle(handler);
                if (!snapshot.empty()) {
                    nws::Bitmap shot;
                    // The PNG is written only when the snapshot worked. Either failure gives the
                    // same message and status 1.
                    if (nws::Snapshot(window->Handle(), shot) != 0 ||
                        cairo_surface_write_to_png(shot.Surface(), snapshot.c_str()) != CAIRO_STATUS_SUCCESS) {
                        std::fprintf(stderr, "export_settings_demo: %s not written\n", snapshot.c_str());
                        status = 1;
                    } else {
                        std::printf("export_settings_demo: %s (%dx%d)\n", snapshot.c_str(), shot.Width(), shot.Height());
                    }
                } else {
                    while (window->Handle() && nws::IsWindow(window->Handle())) settle(handler);
                }
                // The panel's glass belongs to this function and goes while the window and its
                // sash are still there.
                delete glass;
            }
            // The window is closed explicitly here, so its views are gone before `gui` and
            // `movie`, which come from the format's plug-in, are released.
            window.reset();
        }
        if (gui) gui->Release();
        if (movie) movie->Release();
        // foFiles was given the local `manager` above. It gets null once the movie is released and
        // before that manager is destroyed.
        foFiles::LoadAddons(nullptr);
    }
    nws::Shutdown();
    return status;
}
