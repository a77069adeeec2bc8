// Making the Windows Media settings panel through the movie of the format (plug-in, runtime,
// description, codec popups, audio formats) beside parsing its description alone. Goal: the whole
// under 100 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "WMediaEncoderGlass.h"
#include "foFiles.h"
#include "foXIExportGUI.h"
#include "jigManager.h"
#include "uFlow.h"
#include "uPhoenix.h"
#include "uPurse.h"
#include "uResources.h"
#include "uSash.h"
#include "uSashData.h"
#include "uUrv.h"
#include "uView.h"
#include "yObserver.h"
#include "yXML.h"

namespace {

// Shared set-up for both benchmarks. It lays out a folder with the plug-in files under
// bin/urvo_plugins and a lib link beside bin, loads the plug-ins from there, and keeps the
// description path and preset that the benchmarks use.
struct Program {
    Program() {
        foFora::string_defines();
        uUrv::RegisterVocabulary();
        // The process id keeps concurrent runs apart: process 4321 works in wmgui-bench-4321 under
        // the temporary directory.
        folder = std::filesystem::temp_directory_path() / ("wmgui-bench-" + std::to_string(::getpid()));
        const std::string plugins = folder + "/bin/urvo_plugins";
        std::filesystem::create_directories(plugins);
        for (const char* name : {"asfout.so", "asfout_gui.so", "asfout_gui.xml", "asfout_gui_dest.xml"})
            std::filesystem::copy_file(std::string(CORVANE_PLUGIN_DIR) + "/" + name, plugins + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        // Removes only the link itself, not the directory it points to. A link left by an earlier
        // process with the same id would otherwise make the next call throw.
        std::filesystem::remove(folder + "/lib");
        std::filesystem::create_directory_symlink(std::string(CORVANE_LIB_DIR), folder + "/lib");
        manager.LoadFromPath(plugins.c_str());
        foFiles::LoadAddons(manager);
        resources.SetBasePaths(CORVANE_RSRC_DIR, plugins.c_str());
        phoenix.RegisterView("uView", uView::Factory);
        phoenix.RegisterView("uFlow", uFlow::Factory);
        // These tags all make plain uViews, so the panel's time leaves out the cost of real
        // widgets.
        for (const char* tag : {"uStaticText", "uButton", "uPopup", "uTextField", "uCheckBox", "uGridList", "uSlider",
                                "uMenuItem", "columns", "column"})
            phoenix.RegisterView(tag, uView::Factory);
        description = plugins + "/asfout_gui.xml";
        yRecord all;
        yXML::ParseFile(1, &all, CORVANE_RSRC_DIR "/encoder_presets.xml");
        // The loop does not stop at a match, so the last matching preset wins; with none, preset
        // stays an empty record.
        for (unsigned long p = 0; p < all.ChildCount(); ++p)
            if (std::string(all.Child(p)->AsCString("name", "")).find("350 kb/s") != std::string::npos)
                preset = *all.Child(p)->Child(0);
    }
    ~Program() {
        // Runs while manager is still alive, since members are destroyed only after this body.
        foFiles::LoadAddons(nullptr);
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
    std::string description;
    jigManager manager;
    uResources resources;
    uTrackingState tracking;
    // Holds pointers to resources and tracking, so it must stay declared after them.
    uPurse purse{&resources, nullptr, nullptr, nullptr, &tracking, nullptr};
    uPhoenix phoenix;
    yRecord preset;
};

Program& program() {
    // Built on the first call, which both benchmarks make before their timed loop.
    static Program p;
    return p;
}

void BM_ParseDescription(benchmark::State& state) {
    Program& p = program();
    for (auto _ : state) {
        yRecord r;
        benchmark::DoNotOptimize(yXML::ParseFile(1, &r, p.description.c_str()));
    }
}
BENCHMARK(BM_ParseDescription)->Unit(benchmark::kMicrosecond);

void BM_SettingsPanelThroughMovie(benchmark::State& state) {
    Program& p = program();
    for (auto _ : state) {
        foMovie* movie = nullptr;
        foFiles::CreateMovieWithName(&movie, "Windows Media");
        void* out = nullptr;
        movie->QueryInterface(foXIExportGUI::XID(), &out);
        auto* gui = static_cast<foXIExportGUI*>(out);
        uSashData data;
        yObserverHandler handler("bench");
        auto* sash = new uSash(p.purse, &data, data.AddSash());
        uView* view = nullptr;
        uGlass* glass = nullptr;
        gui->CreateSettingsPanel(p.preset, &p.phoenix, &p.purse, &view, &glass);
        sash->CreateHierarchy(view);
        handler.AddObserver(sash);
        sash->EmbedGlass(glass);
        // Drains the messages queued by the steps above, so their handling counts in the time.
        while (handler.ObserveOneMessage() == 0) {}
        // Teardown is timed too. The glass goes before the interface and movie are released, and
        // the sash leaves the handler before it is deleted.
        delete glass;
        gui->Release();
        movie->Release();
        sash->RemoveFromOwner();
        delete sash;
    }
}
BENCHMARK(BM_SettingsPanelThroughMovie)->Unit(benchmark::kMillisecond);

}  // namespace
