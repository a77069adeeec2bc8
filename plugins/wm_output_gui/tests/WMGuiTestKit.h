// A test host for the settings panels: resources whose plug-in folder holds the descriptions, a
// view store with plain views for the widget tags, a sash over a "host" view drained on the test's
// thread, and a listener spy.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "ViewTestWindow.h"
#include "foFiles.h"
#include "foXIExportGUI.h"
#include "uFlow.h"
#include "uPhoenix.h"
#include "uPurse.h"
#include "uResources.h"
#include "uSash.h"
#include "uSashData.h"
#include "uView.h"
#include "yObserver.h"
#include "yString.h"

namespace wmguitest {

// The media and output key names, as the application registers them at start.
inline const bool kNamesRegistered = (foFora::string_defines(), true);

class ListenerSpy : public foExportGUIListener {
public:
    void Changed() override { ++changed; }
    long GetPresetSettings(yRecord&) override { return -1; }
    void SaveSDPFile(const yRecord&, const char*) override {}
    void SaveStreamMovie(const yRecord&, const char*) override {}
    void ShowHelp(const char* section, const char* page) override {
        help.push_back(std::string(section) + "/" + page);
    }
    void NumberedFileName(const char* path, long*, yString& out) override { out = path; }
    long changed = 0;
    std::vector<std::string> help;
};

inline void RegisterPlainViews(uPhoenix& phoenix) {
    phoenix.RegisterView("uView", uView::Factory);
    phoenix.RegisterView("uFlow", uFlow::Factory);
    for (const char* tag : {"uStaticText", "uButton", "uPicture", "uPopup", "uTextField", "uCheckBox", "uGridList",
                            "uSlider", "uMenuItem", "columns", "column"})
        phoenix.RegisterView(tag, uView::Factory);
}

// A program folder of its own for the format lookup: copies of the named built plug-in files in
// its "bin/urvo_plugins" (the path returned), and "lib" linked to lib_folder when one is given.
inline std::string ProgramPlugins(const TestFolder& program, std::initializer_list<const char*> names,
                                  const std::string& lib_folder = "") {
    const std::string plugins = program.File("bin/urvo_plugins");
    std::filesystem::create_directories(plugins);
    for (const char* name : names)
        std::filesystem::copy_file(std::string(CORVANE_PLUGIN_DIR) + "/" + name, plugins + "/" + name);
    if (!lib_folder.empty()) std::filesystem::create_directory_symlink(lib_folder, program.File("lib"));
    return plugins;
}

// The host: plug-in folder = folder (the descriptions), a sash over the view "host".
class Host {
public:
    explicit Host(const char* plugin_folder = WMGUI_RSRC_DIR) : purse(&resources, nullptr, nullptr, nullptr, &tracking, nullptr) {
        resources.SetBasePaths(CORVANE_RSRC_DIR, plugin_folder ? plugin_folder : "");
        RegisterPlainViews(phoenix);
        sash = new uSash(purse, &data, data.AddSash());
        sash->CreateHierarchy(new uView(purse, Element("view", {{"name", "host"}, {"direction", "v"}})));
        handler.AddObserver(sash);
        sash->LockRead();
        host = sash->RootView()->ChildByName("host", true);
        sash->UnlockRead();
    }
    ~Host() {
        sash->RemoveFromOwner();
        delete sash;
    }
    void Drain() {
        while (handler.ObserveOneMessage() == 0) {}
    }
    uView* View(const char* name) { return sash->ViewFindByName(name); }
    // Sets a view attribute as a widget would (under the lock), then drains.
    template <class F>
    void Edit(const char* name, F&& f) {
        uView* v = View(name);
        ASSERT_NE(v, nullptr) << name;
        sash->LockWrite();
        f(*v);
        sash->UnlockWrite();
        Drain();
    }
    void Type(const char* name, const char* text) {
        Edit(name, [&](uView& v) { v.SetCString('text', text); });
    }
    void Check(const char* name, bool on) {
        Edit(name, [&](uView& v) { v.SetInt32('valu', on ? 1 : 0); });
    }
    void Select(const char* name, int32_t index) {
        Edit(name, [&](uView& v) { v.SetInt32('sele', index); });
    }
    std::string Text(const char* name, uint32_t id = 'text') {
        uView* v = View(name);
        if (!v) return "<missing>";
        sash->LockRead();
        std::string t = v->AsCString(id, "");
        sash->UnlockRead();
        return t;
    }
    int32_t Int(const char* name, uint32_t id) {
        uView* v = View(name);
        if (!v) return -999;
        sash->LockRead();
        int32_t i = v->AsInt32(id, 0);
        sash->UnlockRead();
        return i;
    }
    bool Ghosted(const char* name) {
        uView* v = View(name);
        return v && v->IsGhosted(false);
    }
    bool Visible(const char* name) {
        uView* v = View(name);
        return v && v->IsVisible(false);
    }

    static std::string IdName(uint32_t id) {
        std::string s;
        for (int shift = 24; shift >= 0; shift -= 8) s += char((id >> shift) & 0xFF);
        return s;
    }

    uResources resources;
    uTrackingState tracking;
    uPurse purse;
    uPhoenix phoenix;
    uSashData data;
    yObserverHandler handler{"wm gui test"};
    uSash* sash = nullptr;
    uView* host = nullptr;
};

}  // namespace wmguitest
