// Test windows for the application's openers: a glass every row of the window makers can make
// (it records what it was made with and when it goes), descriptions for every window the openers
// name, and helpers to pump the loop, reach a window's native title and drive its menu bar.
// Used by the application's command, window, document and message suites.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "AppFixture.h"
#include "DialogTestSupport.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaTheaterPlayer.h"
#include "kaWindowMakers.h"
#include "neRendererFactory.h"
#include "nws.h"
#include "uPhoenix.h"
#include "uSash.h"
#include "uWindow.h"
#include "uWindowManager.h"

// Activates the window and presses each key with its modifiers, one after another (Alt+F, N).
inline void PressKeys(nws::Hwnd window, std::initializer_list<std::pair<char, uint32_t>> keys) {
    nws::test::Activate(window);
    for (auto [key, mods] : keys) {
        nws::test::KeyDown(uint32_t(key), mods);
        nws::test::KeyUp(uint32_t(key), mods);
    }
}

// What a test glass was made with.
struct TestGlassMade {
    std::string opener;
    kaDocumentController* controller;
    kaWindowMakerArgs args;
};

class TestOpenerGlass : public uGlass {
public:
    static std::vector<TestGlassMade>& Made() {
        static std::vector<TestGlassMade> made;
        return made;
    }
    static long& Alive() {
        static long alive = 0;
        return alive;
    }
    TestOpenerGlass(uPurse& purse, const TestGlassMade& made) : uGlass(purse), made_(made) {
        Made().push_back(made);
        ++Alive();
    }
    ~TestOpenerGlass() override { --Alive(); }
    void Setup() override {}
    void GetWindowInformation(yRecord& info) override { info.SetCString("test_glass", made_.opener.c_str()); }
    const TestGlassMade& MadeWith() const { return made_; }

    template <const char* Opener>
    static uGlass* Factory(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs& args) {
        return new TestOpenerGlass(purse, TestGlassMade{Opener, controller, args});
    }

private:
    TestGlassMade made_;
};

namespace app_window_test {
inline constexpr char kInspector[] = "OpenInspector";
inline constexpr char kLayer[] = "OpenLayerWindow";
inline constexpr char kCamera[] = "OpenCameraAliasSelector";
inline constexpr char kMedia[] = "OpenMediaAliasSelector";
inline constexpr char kOutput[] = "OpenOutputWindow";
inline constexpr char kEncoder[] = "OpenEncoderDetailsWindow";
inline constexpr char kPrefs[] = "OpenPrefsWindow";

// Every opener's window and contents, as plain framework views. The output and encoder windows
// come with "export_gui.xml" (ExportGUI), as the program's do.
inline std::string WindowsXML(bool with_export) {
    std::string windows, gui;
    auto add = [&](const char* window, const char* contents, int x) {
        windows += std::string("<window name=\"") + window + "\" sash=\"corvane_sash\" observer_handler=\"main\" title=\"" +
                   window + "\"><rect left=\"" + std::to_string(x) + "\" top=\"30\" width=\"320\" height=\"200\" /></window>";
        gui += std::string("<uFlow name=\"") + contents + "\" direction=\"v\" />";
    };
    if (with_export) {
        add("output_window", "output_gui", 60);
        add("encoder_detail_window", "encoder_details_gui", 80);
    } else {
        add("edit_win", "edit_gui", 10);
        add("kam_layer_win", "kam_layer_gui", 20);
        add("alias_selector_win", "alias_camera_selector_gui", 30);
        gui += "<uFlow name=\"alias_media_selector_gui\" direction=\"v\" />";
        add("prefs_window", "prefs", 50);
    }
    return "<app><windows>" + windows + "</windows><gui>" + gui + "</gui></app>";
}

// The shipped "corvane.xml" without the named windows, so a test's own descriptions of them load.
inline std::string ShippedDescriptionWithout(const std::vector<std::string>& windows) {
    std::string text;
    if (FILE* f = std::fopen(CORVANE_RSRC_DIR "/corvane.xml", "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    for (const std::string& w : windows) {
        const size_t at = text.find("<window name=\"" + w + "\"");
        const size_t end = at == std::string::npos ? at : text.find("</window>", at);
        if (end != std::string::npos) text.erase(at, end + 9 - at);
    }
    return text;
}

// Loads the test windows (not those of "export_gui.xml") into the application's descriptions.
inline void LoadTestWindows(AppFixture& t, kaApp& a) {
    t.Home().folder.WriteFile("test_windows.xml", WindowsXML(false));
    yString path(t.Home().folder.File("test_windows.xml").c_str());
    ASSERT_EQ(0, a.Phoenix().Load(path, a.OnlyForAppName()));
}

// The makers' rows filled with test glasses for the test's life; the rows come back as they were.
class TestMakers {
public:
    TestMakers() {
        TestOpenerGlass::Made().clear();
        set<kInspector>();
        set<kLayer>();
        set<kCamera>();
        set<kMedia>();
        set<kOutput>();
        set<kEncoder>();
        set<kPrefs>();
    }
    ~TestMakers() {
        for (auto& r : saved_) kaWindowMakers::SetGlass(r.first, r.second);
    }

private:
    template <const char* Opener>
    void set() {
        const kaWindowMaker* row = kaWindowMakers::Find(Opener);
        ASSERT_NE(nullptr, row) << Opener;
        saved_.emplace_back(Opener, row->glass);
        kaWindowMakers::SetGlass(Opener, &TestOpenerGlass::Factory<Opener>);
    }
    std::vector<std::pair<const char*, kaGlassFactory>> saved_;
};
}  // namespace app_window_test

// The loop and the main handler, until nothing is left.
inline void PumpApp(kaApp& a) { PumpUntilIdle(*a.WindowManager()); }

inline nws::Hwnd HandleOfWindow(kaApp& a, long window_id) {
    auto* w = dynamic_cast<uWindow_nws*>(a.WindowManager()->WindowByID(window_id));
    return w ? w->Handle() : 0;
}

inline std::string NativeTitle(kaApp& a, long window_id) {
    const nws::Hwnd h = HandleOfWindow(a, window_id);
    return h ? nws::GetWindowText(h) : std::string("<no window>");
}

// The test glass of a window, null when it has another or none.
inline TestOpenerGlass* TestGlassOf(kaApp& a, long window_id) { return dynamic_cast<TestOpenerGlass*>(a.GlassOfWindow(window_id)); }

// Writes a document file at path as the program writes a new one; the path.
inline std::string WriteNewDocumentFile(const std::string& path) {
    neRendererFactory factory;
    kaDocument d;
    EXPECT_EQ(0, d.Init(nullptr, &factory, 1.5f));
    d.FirstPlayer()->EnsureDefaultTransitions();
    d.SetFilePath(path.c_str());
    EXPECT_EQ(0, d.Save());
    return path;
}
