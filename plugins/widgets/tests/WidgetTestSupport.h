// The widget plug-in in headless windows: an application object that loaded urvo_widgets.so from the
// test's own plug-in folder, windows built from small descriptions written into the test's folder,
// and a spy observer that keeps every 'Rmod' of the window's view table in order.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NwsTestWindow.h"
#include "PluginFolder.h"
#include "SashWindow.h"
#include "TestFolder.h"
#include "ViewTestWindow.h"
#include "grGrell.h"
#include "nws.h"
#include "observer_probe.h"
#include "uApp.h"
#include "uCmd16ID.h"
#include "uFlow.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uSash.h"
#include "uSashData.h"
#include "uWindow.h"
#include "uwKinds.h"
#include "yObserver.h"
#include "yTable.h"

namespace uwtest {

class TestApp : public uApp {
public:
    long Startup() override { return 0; }
    long OpenCommandLine(yRecord*) override { return 0; }
    const char* OnlyForAppName() override { return "test"; }
    using uApp::register_base_classes;
};

// A test application over the resources with the framework's container views and the plug-in
// loaded from a copy in the test's plug-in folder (the window system already started).
inline void StartTestApp(std::unique_ptr<TestApp>& app, PluginFolder& plugins) {
    Element("view");
    grGrell::string_defines();
    app = std::make_unique<TestApp>();
    ASSERT_EQ(app->Resources().SetBasePaths(CORVANE_RSRC_DIR, ""), 0);
    app->register_base_classes();
    plugins.Copy("urvo_widgets.so");
    ASSERT_EQ(app->LoadUrvoPlugins(plugins.Path().c_str()), 0);
}

// A variable's id as its four letters.
inline std::string IdText(uint32_t id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += char((id >> shift) & 0xFF);
    return s;
}

// "name=value" of every variable of a change, in order, joined by spaces.
inline std::string ChangeText(const yRecord& values) {
    std::string out;
    for (unsigned long i = 0; i < values.VariableCount(); ++i) {
        const uint32_t id = values.VariableID(i);
        char buffer[64];
        if (!out.empty()) out += ' ';
        out += IdText(id) + "=" + values.AsCString(id, "?", &buffer);
    }
    return out;
}

// A window of one gui entry with the plug-in's widgets and a spy on its view table.
struct WidgetWindow {
    WidgetWindow(uPhoenix& phoenix, uPurse& purse, const char* name, long width, long height, long id = 1,
                 long left = 40)
        : glass(purse) {
        window = std::make_unique<uWindow_nws>(nullptr, nullptr, id, yRect(left, 40, left + width - 1, 40 + height - 1),
                                               name, 0, nullptr, &commands);
        uView* top = nullptr;
        EXPECT_EQ(phoenix.NewGUI(purse, (std::string("/app/gui/*[@name='") + name + "']").c_str(), &top), 0);
        sash = InstallSash(*window, purse, data, handler, glass, top, width, height);
        spy_handler.AddObserver(&spy);
        sash->ViewTable()->Observe(spy.ObserverID(), -1, yTable::kAny);
        Settle();
        Changes();
    }
    ~WidgetWindow() {
        spy.RemoveFromOwner();
        window.reset();
    }
    // Runs the window system and the sash's handler until nothing is left.
    void Settle() {
        for (int i = 0; i < 20; ++i) {
            if (nws::RunningBackend() == nws::BackendKind::kHeadless) {
                nws::test::RunUntilIdle();
            } else {
                nws::Msg m;
                while (nws::PeekMessage(m, true)) {
                    nws::TranslateMessage(m);
                    nws::DispatchMessage(m);
                }
            }
            bool any = false;
            while (handler.ObserveOneMessage() == 0) any = true;
            if (!any) break;
        }
    }
    template <class T = uwWidget>
    T* View(const char* name) {
        sash->LockRead();
        T* v = dynamic_cast<T*>(sash->RootView()->ChildByName(name, true));
        sash->UnlockRead();
        return v;
    }
    // The changes of the named view since the last call, one text per 'Rmod'.
    std::vector<std::string> Changes(const char* name = nullptr) {
        while (spy_handler.ObserveOneMessage() == 0) {}
        long record = -1;
        if (name) {
            if (uView* v = View<uView>(name)) record = v->RecordID();
        }
        std::vector<std::string> out;
        for (auto& m : spy.Received())
            if (m.what == 'Rmod' && m.new_values && (record < 0 || m.record_id == record)) {
                std::string t = ChangeText(*m.new_values);
                if (t.find("fram=") == std::string::npos) out.push_back(t);
            }
        spy.Received().clear();
        return out;
    }
    // Center of a named widget's window, in its client coordinates.
    nws::Point Centre(const char* name) {
        uwWidget* w = View(name);
        return nws::Point{int32_t(w->Width() / 2), int32_t(w->Height() / 2)};
    }
    void Click(const char* name, nws::Point p, uint32_t mods = 0, int count = 1) {
        nws::test::Click(View(name)->GetHWND(), p, 1, mods, count);
        Settle();
    }
    void Click(const char* name) { Click(name, Centre(name)); }

    uSashData data;
    yObserverHandler handler{"widget window"};
    yObserverHandler spy_handler{"spy"};
    ProbeObserver spy;
    uCmd16ID commands;
    CommandGlass glass;
    uSash* sash = nullptr;
    std::unique_ptr<uWindow_nws> window;
};

class Fixture : public nwstest::Headless {
protected:
    void SetUp() override {
        nwstest::Headless::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartTestApp(app, plugins));
    }
    void TearDown() override {
        windows.clear();
        app.reset();
        nwstest::Headless::TearDown();
    }
    // Loads "<app><gui>body</gui></app>" and opens the gui entry named name.
    WidgetWindow& Open(const char* body, const char* name = "g", long width = 400, long height = 300) {
        const std::string file = "d" + std::to_string(loads++) + ".xml";
        folder.WriteFile(file, std::string("<app><gui>") + body + "</gui></app>");
        EXPECT_EQ(app->Phoenix().Load(folder.File(file).c_str(), nullptr), 0);
        windows.push_back(std::make_unique<WidgetWindow>(app->Phoenix(), app->Purse(), name, width, height,
                                                         long(windows.size()) + 1, window_left));
        return *windows.back();
    }
    uPurse& Purse() { return app->Purse(); }

    TestFolder folder;
    PluginFolder plugins;
    std::unique_ptr<TestApp> app;
    std::vector<std::unique_ptr<WidgetWindow>> windows;
    long loads = 0;
    long window_left = 40;   // where the next window opens
};

// Colour of a pixel of a widget's window.
inline nws::Colour Pixel(uwWidget* w, int32_t x, int32_t y) { return nws::test::ReadPixel(w->GetHWND(), x, y); }
inline bool Same(nws::Colour a, nws::Colour b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Every shown label under the view that a field follows: as wide as its text, its middle within the
// field's height (a label stretched with its row draws its text below the field). Returns how many
// labels it checked. The caller holds the sash's read lock.
inline long CheckLabelsBesideFields(uView* view) {
    long seen = 0;
    for (unsigned long i = 0; i < view->ChildCount(); ++i) {
        uView* child = view->Child(i);
        if (!child || !child->IsVisible()) continue;
        seen += CheckLabelsBesideFields(child);
        uView* next = view->Child(i + 1);
        if (std::strcmp(child->XMLTag(""), "uStaticText") != 0 || !next) continue;
        SCOPED_TRACE(child->AsCString('titl', "?"));
        const yRect& label = child->Frame();
        const yRect& field = next->Frame();
        const long middle = (label.top + label.bottom) / 2;
        EXPECT_GE(middle, field.top);
        EXPECT_LE(middle, field.bottom);
        EXPECT_EQ(child->Width(), child->MinWidth());
        ++seen;
    }
    return seen;
}

}  // namespace uwtest
