// kaApp's window openers over the makers table, with test glasses over test descriptions.
#include "kaApp.h"

#include <functional>
#include <string>
#include <vector>

#include "AppWindowSupport.h"
#include "kaDocument.h"
#include "kaDocumentController.h"

class kaAppWindowTest : public AppFixture {
public:
    // The window the call opened (null when it opened none), the window count before and after.
    uWindow* Opened(kaApp& a, const std::function<long()>& open, long* result = nullptr) {
        uWindowManager& wm = *a.WindowManager();
        const long before = wm.WindowCount();
        const long r = open();
        if (result) *result = r;
        PumpApp(a);
        return wm.WindowCount() > before ? wm.WindowByIndex(wm.WindowCount() - 1) : nullptr;
    }
};

TEST_F(kaAppWindowTest, EveryOpenerMakesItsRowsWindowAndKeptOnesComeToTheFront) {
    app_window_test::TestMakers makers;
    WriteResource("export_gui.xml", app_window_test::WindowsXML(true));
    // The test's own windows stand in for those the program ships.
    WriteResource("corvane.xml", app_window_test::ShippedDescriptionWithout({"edit_win", "kam_layer_win", "alias_selector_win"}));
    RemoveResource("prefs_gui.xml");  // the test's own "prefs_window"
    struct Case {
        const char* opener;
        const char* window;   // the description's window (its title)
        bool child_of_main;
        bool kept;            // a second call raises the first window
        std::function<long(kaApp&, kaDocumentController*)> open;
        std::function<void(const TestGlassMade&, kaDocumentController*)> check;
    };
    const Case cases[] = {
        {"OpenInspector", "edit_win", true, false,
         [](kaApp& a, kaDocumentController* c) { return a.OpenInspector(c, 7, false, 'over', nullptr); },
         [](const TestGlassMade& m, kaDocumentController* c) {
             EXPECT_EQ(c, m.controller);
             EXPECT_EQ(7, m.args.shot);
             EXPECT_FALSE(m.args.inspector);
             EXPECT_EQ(uint32_t('over'), m.args.layer);
         }},
        {"OpenLayerWindow", "kam_layer_win", true, false,
         [](kaApp& a, kaDocumentController* c) { return a.OpenLayerWindow(c, 'undr'); },
         [](const TestGlassMade& m, kaDocumentController* c) {
             EXPECT_EQ(c, m.controller);
             EXPECT_EQ(uint32_t('undr'), m.args.layer);
         }},
        {"OpenCameraAliasSelector", "alias_selector_win", true, true,
         [](kaApp& a, kaDocumentController* c) { return a.OpenCameraAliasSelector(c); },
         [](const TestGlassMade& m, kaDocumentController* c) { EXPECT_EQ(c, m.controller); }},
        {"OpenMediaAliasSelector", "alias_selector_win", true, true,
         [](kaApp& a, kaDocumentController* c) { return a.OpenMediaAliasSelector(c); },
         [](const TestGlassMade& m, kaDocumentController* c) { EXPECT_EQ(c, m.controller); }},
        {"OpenOutputWindow", "output_window", true, false,
         [](kaApp& a, kaDocumentController* c) { return a.OpenOutputWindow(c, 1, 1); },
         [](const TestGlassMade& m, kaDocumentController* c) {
             EXPECT_EQ(c, m.controller);
             EXPECT_EQ(1, m.args.value1) << "kind";
             EXPECT_EQ(1, m.args.value2) << "add new";
         }},
        {"OpenEncoderDetailsWindow", "encoder_detail_window", false, true,
         [](kaApp& a, kaDocumentController*) { return a.OpenEncoderDetailsWindow("Preset Five"); },
         [](const TestGlassMade& m, kaDocumentController*) { EXPECT_STREQ("Preset Five", m.args.preset); }},
        {"OpenPrefsWindow", "prefs_window", false, true, [](kaApp& a, kaDocumentController*) { return a.OpenPrefsWindow(); },
         [](const TestGlassMade& m, kaDocumentController*) { EXPECT_NE(nullptr, m.args.app); }},
    };
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        app_window_test::LoadTestWindows(*this, a);
        kaDocumentController* c = a.Documents().at(0);
        uWindow* main = a.WindowManager()->WindowByID(c->MainWindowID());
        for (const Case& k : cases) {
            SCOPED_TRACE(k.opener);
            TestOpenerGlass::Made().clear();
            long result = -1;
            uWindow* w = Opened(a, [&] { return k.open(a, c); }, &result);
            EXPECT_EQ(0, result);
            ASSERT_NE(nullptr, w);
            yString title;
            w->WindowTitle(&title);
            EXPECT_STREQ(k.window, title.CString());
            EXPECT_EQ(k.child_of_main ? main : nullptr, w->ParentWindow());
            TestOpenerGlass* glass = TestGlassOf(a, w->WindowID());
            ASSERT_NE(nullptr, glass);
            EXPECT_EQ(k.opener, glass->MadeWith().opener);
            k.check(glass->MadeWith(), c);
            // Again: the kept window comes to the front, the others open another.
            uWindow* again = Opened(a, [&] { return k.open(a, c); }, &result);
            EXPECT_EQ(0, result);
            EXPECT_EQ(k.kept, again == nullptr);
            EXPECT_EQ(k.kept ? 1u : 2u, TestOpenerGlass::Made().size());
            a.WindowManager()->CloseWindow(w->WindowID());
            if (again) a.WindowManager()->CloseWindow(again->WindowID());
            PumpApp(a);
        }
    }));
}

TEST_F(kaAppWindowTest, ClassWindowsGetTheirSavedPlaceBack) {
    app_window_test::TestMakers makers;
    WriteResource("export_gui.xml", app_window_test::WindowsXML(true));
    struct Case {
        const char* name;
        std::function<long(kaApp&)> open;
    };
    const Case cases[] = {
        {"preferences", [](kaApp& a) { return a.OpenPrefsWindow(); }},
        {"encoder details", [](kaApp& a) { return a.OpenEncoderDetailsWindow(0); }},
        {"outputs", [](kaApp& a) { return a.OpenOutputWindow(a.Documents().at(0), 0, 0); }},
    };
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        app_window_test::LoadTestWindows(*this, a);
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            uWindow* w = Opened(a, [&] { return k.open(a); });
            ASSERT_NE(nullptr, w);
            w->SetWindowSize(yRect(100, 120, 100 + 411, 120 + 233));
            const yRect moved = w->WindowRect();
            a.WindowManager()->CloseWindow(w->WindowID());
            PumpApp(a);
            uWindow* back = Opened(a, [&] { return k.open(a); });
            ASSERT_NE(nullptr, back);
            const yRect r = back->WindowRect();
            EXPECT_EQ(moved.right - moved.left, r.right - r.left);
            EXPECT_EQ(moved.bottom - moved.top, r.bottom - r.top);
            a.WindowManager()->CloseWindow(back->WindowID());
            PumpApp(a);
        }
    }));
}

TEST_F(kaAppWindowTest, ExportDescriptionsLoadOnceAndAgainAfterAFailure) {
    app_window_test::TestMakers makers;
    std::vector<long> results;
    std::vector<bool> loaded;
    RemoveResource("export_gui.xml");
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        kaDocumentController* c = a.Documents().at(0);
        // Without the file: nothing opens, and the next call tries again.
        results.push_back(a.OpenOutputWindow(c, 0, 0));
        loaded.push_back(a.ExportGUILoaded());
        WriteResource("export_gui.xml", app_window_test::WindowsXML(true));
        results.push_back(a.OpenOutputWindow(c, 0, 0));
        loaded.push_back(a.ExportGUILoaded());
        // Loaded once: a broken file now is never read.
        WriteResource("export_gui.xml", "<app><gui>");
        results.push_back(a.OpenEncoderDetailsWindow(0));
        loaded.push_back(a.ExportGUILoaded());
        EXPECT_EQ(0, a.LoadExportGUI());
    }));
    EXPECT_EQ((std::vector<long>{-1, 0, 0}), results);
    EXPECT_EQ((std::vector<bool>{false, true, true}), loaded);
}

TEST_F(kaAppWindowTest, TheInspectorTogglesAndOtherEditorsStay) {
    app_window_test::TestMakers makers;
    long first = 0, after_toggle = -1, windows_open = 0, windows_closed = 0, editors = 0;
    bool state_flag = false;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        app_window_test::LoadTestWindows(*this, a);
        kaDocumentController* c = a.Documents().at(0);
        const long base = a.WindowManager()->WindowCount();
        ASSERT_EQ(0, a.OpenInspector(c, 3, true, 'norm', nullptr));
        PumpApp(a);
        first = a.InspectorWindowID();
        windows_open = a.WindowManager()->WindowCount() - base;
        // Asked again as inspector: the open one closes.
        ASSERT_EQ(0, a.OpenInspector(c, 4, true, 'norm', nullptr));
        PumpApp(a);
        after_toggle = a.InspectorWindowID();
        windows_closed = a.WindowManager()->WindowCount() - base;
        // Editors that are not the inspector are not kept, and a state record can make one the inspector.
        a.OpenInspector(c, 5, false, 'norm', nullptr);
        a.OpenInspector(c, 6, false, 'norm', nullptr);
        PumpApp(a);
        editors = a.WindowManager()->WindowCount() - base;
        yRecord state;
        state.SetBool("inspector", true);
        a.OpenInspector(c, 7, false, 'norm', &state);
        PumpApp(a);
        state_flag = a.InspectorWindowID() != 0 && TestGlassOf(a, a.InspectorWindowID()) &&
                     TestGlassOf(a, a.InspectorWindowID())->MadeWith().args.inspector;
    }));
    EXPECT_NE(0, first);
    EXPECT_EQ(1, windows_open);
    EXPECT_EQ(0, after_toggle);
    EXPECT_EQ(0, windows_closed);
    EXPECT_EQ(2, editors);
    EXPECT_TRUE(state_flag);
}

TEST_F(kaAppWindowTest, EmptyRowsAndFailedWindowsOpenNothingAndLeakNothing) {
    long empty_row = 0, no_description = 0, glass_window = 0, windows_before = 0, windows_after = 0;
    long alive_after_failure = -1, alive_after_glass_failure = -1, made_after_failure = -1;
    // A layer window the description does not hold.
    WriteResource("corvane.xml", app_window_test::ShippedDescriptionWithout({"kam_layer_win"}));
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        kaDocumentController* c = a.Documents().at(0);
        windows_before = a.WindowManager()->WindowCount();
        TestOpenerGlass::Alive() = 0;
        // A row without a glass.
        const kaGlassFactory layer = kaWindowMakers::Find("OpenLayerWindow")->glass;
        kaWindowMakers::SetGlass("OpenLayerWindow", nullptr);
        empty_row = a.OpenLayerWindow(c, 'norm');
        kaWindowMakers::SetGlass("OpenLayerWindow", layer);
        {
            // A maker, but no description to make its window from.
            app_window_test::TestMakers makers;
            no_description = a.OpenLayerWindow(c, 'norm');
            made_after_failure = long(TestOpenerGlass::Made().size());
            alive_after_failure = TestOpenerGlass::Alive();
        }
        glass_window = a.OpenGlassWindow("no_such_gui", "no_such_win",
                                         new TestOpenerGlass(a.Purse(), TestGlassMade{"given", c, {}}), 0);
        alive_after_glass_failure = TestOpenerGlass::Alive();
        PumpApp(a);
        windows_after = a.WindowManager()->WindowCount();
    }));
    EXPECT_EQ(-1, empty_row);
    EXPECT_EQ(-1, no_description);
    EXPECT_EQ(0, made_after_failure) << "no glass is made for a window that was not";
    EXPECT_EQ(0, alive_after_failure);
    EXPECT_EQ(-1, glass_window);
    EXPECT_EQ(0, alive_after_glass_failure) << "the given glass is deleted";
    EXPECT_EQ(windows_before, windows_after);
}

TEST_F(kaAppWindowTest, AGivenGlassOpensInItsWindow) {
    long id = 0, parent = -1, alive_open = 0, alive_closed = -1;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        app_window_test::LoadTestWindows(*this, a);
        TestOpenerGlass::Alive() = 0;
        kaDocumentController* c = a.Documents().at(0);
        auto* glass = new TestOpenerGlass(a.Purse(), TestGlassMade{"given", c, {}});
        id = a.OpenGlassWindow("kam_layer_gui", "kam_layer_win", glass, c->MainWindowID());
        PumpApp(a);
        uWindow* w = a.WindowManager()->WindowByID(id);
        ASSERT_NE(nullptr, w);
        parent = w->ParentWindow() ? w->ParentWindow()->WindowID() : 0;
        alive_open = TestOpenerGlass::Alive();
        EXPECT_EQ(glass, a.GlassOfWindow(id));
        a.WindowManager()->WinClose_StartSession(id, false);
        PumpApp(a);
        alive_closed = TestOpenerGlass::Alive();
        parent -= c->MainWindowID();
    }));
    EXPECT_GT(id, 0);
    EXPECT_EQ(0, parent);
    EXPECT_EQ(1, alive_open);
    EXPECT_EQ(0, alive_closed) << "the glass goes with its window";
}

TEST_F(kaAppWindowTest, DirtyShowsAndClearsTheStarAndOtherServices) {
    std::vector<std::string> titles;
    bool live_off = true, live_on = false;
    unsigned long info_windows = 0;
    long unknown = 0;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        const long id = a.Documents().at(0)->MainWindowID();
        PumpApp(a);
        titles.push_back(NativeTitle(a, id));
        a.SetDirty(id, true);
        titles.push_back(NativeTitle(a, id));
        a.SetDirty(id, true);
        titles.push_back(NativeTitle(a, id));
        a.SetDirty(id, false);
        titles.push_back(NativeTitle(a, id));
        unknown = a.WindowManager()->SetWindowAsDirty(9999, true);
        a.LiveResizing(false);
        live_off = a.WindowManager()->WindowByID(id)->LiveResize();
        a.LiveResizing(true);
        live_on = a.WindowManager()->WindowByID(id)->LiveResize();
        yRecord info;
        a.GetWindowInformation(info, 0);
        info_windows = info.ChildCount();
        a.OpenTransitionSelector(a.Documents().at(0), 0, 0, 0);
    }));
    ASSERT_EQ(4u, titles.size());
    EXPECT_NE("", titles[0]);
    EXPECT_EQ("*" + titles[0], titles[1]);
    EXPECT_EQ("*" + titles[0], titles[2]) << "one star however often it is set";
    EXPECT_EQ(titles[0], titles[3]);
    EXPECT_EQ(-1, unknown);
    EXPECT_FALSE(live_off);
    EXPECT_TRUE(live_on);
    EXPECT_EQ(1u, info_windows);
    ASSERT_FALSE(app->alerts.empty());
    EXPECT_EQ("Transition selection is not available on this system.", app->alerts.back().message);
}
