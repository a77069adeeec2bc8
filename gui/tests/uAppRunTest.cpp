/*
 * Drives uApp::Run from start-up to shutdown with a subclass that records the hooks it receives. A
 * test puts its work in on_startup, which runs inside Startup, so that it can use the resources,
 * the window manager and the window maker of a live run. The run then ends before its message
 * loop, unless a test clears stop_before_loop; such a test posts kQuitNow from a second thread. A
 * new RunApp needs its resource base paths set before Run. A result of 7 comes from Shutdown and
 * marks a full run, -1 a refused start, and another value a Startup that failed.
 */
#include "uApp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DialogTestSupport.h"
#include "NwsTestWindow.h"
#include "PluginFolder.h"
#include "SashWindow.h"
#include "TestFolder.h"
#include "uDialog_nws.h"
#include "uPhoenix.h"
#include "uResources.h"
#include "uSash.h"
#include "uWindow.h"
#include "uWindowMaker.h"
#include "uWindowManager.h"
#include "yCmdLine.h"

namespace {

// The program's part: records the hooks and runs the test's work at start-up.
class RunApp : public uApp {
public:
    long Startup() override {
        calls.push_back("Startup");
        // The work runs before startup_result is read, so it could still change what Startup
        // returns.
        if (on_startup) on_startup(*this);
        return startup_result;
    }
    long OpenCommandLine(yRecord*) override {
        calls.push_back("OpenCommandLine");
        // The quit comes as a stop and not as an error: the method still returns 0, so Run has to
        // notice the stop by itself.
        if (quit_while_opening) StopRunning();
        return 0;
    }
    const char* OnlyForAppName() override { return "test"; }
    void Startup_OSDoneLoadingDocuments() override { calls.push_back("DoneLoading"); }
    void Scripting_Startup() override {
        calls.push_back("ScriptingStart");
        // The loop then ends at once.
        if (stop_before_loop) StopRunning();
    }
    void Scripting_Shutdown() override { calls.push_back("ScriptingStop"); }
    int Shutdown() override {
        calls.push_back("Shutdown");
        // Differs from the -1 and 3 that other outcomes give in these tests, so 7 from Run shows
        // that Shutdown ran and its value was passed on.
        return 7;
    }
    std::function<void(RunApp&)> on_startup;
    long startup_result = 0;
    // True lets Run return with nobody posting a quit. A test that clears it must end the loop
    // itself.
    bool stop_before_loop = true;
    bool quit_while_opening = false;
    std::vector<std::string> calls;
};

// Each window stands for one case: two name the same thread, w_child takes menu bar and keymap
// from its parent, and w_nothread names a thread absent from the threads list. The tests count on
// the contents: one top-level menu with Other at index 0 and Quit at index 1, and two keys.
const char* kWindows =
    "<app>"
    "<threads><thread name=\"main\" /><thread name=\"worker\" /></threads>"
    "<sash><uSash name=\"plain\" /></sash>"
    "<menus><menu name=\"bar\"><menu title=\"File\"><item title=\"Other\" command=\"cmd_other\" /><item title=\"Quit\" command=\"cmd_quit\" /></menu></menu></menus>"
    "<keymaps><keymap name=\"keys\"><key linux=\"c-o\" command=\"cmd_other\" /><key linux=\"c-q\" command=\"cmd_quit\" /></keymap></keymaps>"
    "<windows>"
    "<window name=\"w_main\" sash=\"plain\" observer_handler=\"main\" menu_bar=\"bar\" keymap=\"keys\" title=\"Main\" />"
    "<window name=\"w_worker1\" sash=\"plain\" observer_handler=\"worker\" menu_bar=\"dialog\" />"
    "<window name=\"w_worker2\" sash=\"plain\" observer_handler=\"worker\" />"
    "<window name=\"w_child\" sash=\"plain\" observer_handler=\"main\" menu_bar=\"parent\" keymap=\"parent\" />"
    "<window name=\"w_nothread\" sash=\"plain\" observer_handler=\"nowhere\" />"
    "</windows>"
    "<gui><uFlow name=\"g\" direction=\"v\"><uView name=\"inside\" min_width=\"50\" min_height=\"40\" /></uFlow></gui>"
    "</app>";

// Puts a program name in front, as main would get it: for "--answers" and a path, argv has three
// entries and the options begin at index 1.
yRecord CommandLine(std::initializer_list<const char*> args) {
    yRecord r;
    std::vector<const char*> argv{"program"};
    argv.insert(argv.end(), args.begin(), args.end());
    yCmdLine::Parse(r, long(argv.size()), argv.data(), true);
    return r;
}

}  // namespace

class uAppRunTest : public nwstest::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        app = std::make_unique<RunApp>();
        ASSERT_EQ(app->Resources().SetBasePaths(CORVANE_RSRC_DIR, ""), 0);
        folder.WriteFile("windows.xml", kWindows);
    }
    void TearDown() override {
        // Comes first because a test that left early on a failed ASSERT may have the source still
        // pointing at a local that is gone.
        nws::SetAnswerSource(nullptr);
        app.reset();
        Headless::TearDown();
    }
    long Run(bool skip = false, std::initializer_list<const char*> args = {}) {
        yRecord line = CommandLine(args);
        // Run gets a pointer to this local record, which lives until Run returns.
        return app->Run(skip, &line);
    }
    // A failed ASSERT leaves this helper alone, not the lambda that called it; the failure is
    // recorded and the caller goes on.
    void LoadWindows(RunApp& a) { ASSERT_EQ(a.Phoenix().Load(folder.File("windows.xml").c_str(), "test"), 0); }
    uWindow* Open(const char* name, long parent = 0) { return app->NewWindow(name, "g", nullptr, parent, false); }

    TestFolder folder;
    std::unique_ptr<RunApp> app;
};

// Four runs, each on a fresh application so that calls starts empty. Comparing whole vectors
// checks the order and also what is absent: skipping drops the document hook alone, while a quit
// during opening still gets ScriptingStop and Shutdown.
TEST_F(uAppRunTest, HooksRunInOrderAndTheDocumentHookCanBeSkipped) {
    EXPECT_EQ(Run(false), 7);
    EXPECT_EQ(app->calls, (std::vector<std::string>{"Startup", "OpenCommandLine", "DoneLoading", "ScriptingStart",
                                                    "ScriptingStop", "Shutdown"}));
    // The second application is built while the first is alive, and runs after the first is gone,
    // so destroying one must leave the other usable.
    auto second = std::make_unique<RunApp>();
    ASSERT_EQ(second->Resources().SetBasePaths(CORVANE_RSRC_DIR, ""), 0);
    app.reset();
    app = std::move(second);
    EXPECT_EQ(Run(true), 7);
    EXPECT_EQ(app->calls, (std::vector<std::string>{"Startup", "OpenCommandLine", "ScriptingStart", "ScriptingStop",
                                                    "Shutdown"}));
    // A quit done while the command line opens (a signal's) opens nothing more: no document hook,
    // no scripting, no loop; the run shuts down.
    app = std::make_unique<RunApp>();
    ASSERT_EQ(app->Resources().SetBasePaths(CORVANE_RSRC_DIR, ""), 0);
    app->quit_while_opening = true;
    EXPECT_EQ(Run(false), 7);
    EXPECT_EQ(app->calls, (std::vector<std::string>{"Startup", "OpenCommandLine", "ScriptingStop", "Shutdown"}));
    // A start-up that fails ends Run with its value.
    app = std::make_unique<RunApp>();
    ASSERT_EQ(app->Resources().SetBasePaths(CORVANE_RSRC_DIR, ""), 0);
    app->startup_result = 3;
    EXPECT_EQ(Run(), 3);
    EXPECT_EQ(app->calls, (std::vector<std::string>{"Startup"}));
}

TEST_F(uAppRunTest, MissingResourcesRefuseStartUpWithAnAlertNamingThem) {
    struct Case { const char* missing; const char* alert; };
    const Case cases[] = {{"fonts.xml", "alert:Font resources not located"},
                          {"patois_common_en.xml", "alert:Language resources not located"},
                          {"patois.xml", "alert:Language resources not located"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // A fresh copy for each case, so that one file is missing at a time and the real resources
        // stay untouched.
        TestFolder rsrc;
        std::filesystem::copy(CORVANE_RSRC_DIR, rsrc.Path(), std::filesystem::copy_options::recursive);
        std::filesystem::remove(rsrc.File(c.missing));
        QueuedAnswers answers;
        nws::SetAnswerSource(&answers);
        app = std::make_unique<RunApp>();
        ASSERT_EQ(app->Resources().SetBasePaths(rsrc.Path().c_str(), ""), 0);
        EXPECT_EQ(Run(), -1);   // headless: the alert does not wait
        // No hook was called: the resources are checked before Startup, so the program's part does
        // not begin without them.
        EXPECT_TRUE(app->calls.empty());
        EXPECT_FALSE(app->IsRunning());
        ASSERT_EQ(answers.asked.size(), 1u);
        EXPECT_EQ(answers.asked[0], c.alert);
        // answers dies at the end of this pass and the source is a raw pointer, so it is taken out
        // here. TearDown does the same when an ASSERT above leaves early.
        nws::SetAnswerSource(nullptr);
    }
}

TEST_F(uAppRunTest, AnswerFileAnswersTheAlertsOfAScriptedRun) {
    // The key matches the one given to uDialogOptions below, and button 1 differs from the 2 of an
    // unanswered alert, so the result tells which of the two happened.
    folder.WriteFile("answers.xml", "<answers><answer kind=\"alert\" key=\"ask_me\" button=\"1\" /></answers>");
    long answer = 0;
    app->on_startup = [&](RunApp& a) {
        uDialogOptions question(0, "ask_me");
        question.cancel_title = "dialog_cancel";   // unanswered, it would give 2
        answer = uDialog_nws::AppModalAlert(a.Purse(), question, 0);
    };
    // The temporary string behind c_str() lives to the end of the full expression, and so through
    // the whole run.
    EXPECT_EQ(Run(false, {"--answers", folder.File("answers.xml").c_str()}), 7);
    EXPECT_EQ(answer, 1);
    // A file that breaks the rules refuses the run.
    folder.WriteFile("bad.xml", "<answers><answer kind=\"alert\" button=\"1\"");
    app = std::make_unique<RunApp>();
    ASSERT_EQ(app->Resources().SetBasePaths(CORVANE_RSRC_DIR, ""), 0);
    EXPECT_EQ(Run(false, {"--answers", folder.File("bad.xml").c_str()}), -1);
    // The answers are read before Startup, so a bad file stops the run before the program's part
    // has done anything.
    EXPECT_TRUE(app->calls.empty());
    // Named a FIFO: refused at once, and the console says why (the answers reader is bounded in
    // uAnswerFileTest).
    ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
    app = std::make_unique<RunApp>();
    ASSERT_EQ(app->Resources().SetBasePaths(CORVANE_RSRC_DIR, ""), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here.
    // Between the two capture calls stands an EXPECT, not an ASSERT: leaving in between would keep
    // stderr captured for later tests.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(false, {"--answers", folder.File("fifo").c_str()}), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Answer file not loaded: " + folder.File("fifo") + ": it is a FIFO, not a regular file"),
              std::string::npos)
        << said;
}

// The owner of a window's sash is the handler of the thread it runs on, so comparing owners shows
// which windows share a thread.
TEST_F(uAppRunTest, WindowsShareTheThreadTheirDescriptionNames) {
    app->on_startup = [&](RunApp& a) {
        LoadWindows(a);
        EXPECT_TRUE(a.CanShowWindow("w_main", "g"));
        EXPECT_FALSE(a.CanShowWindow("w_main", "missing"));
        EXPECT_FALSE(a.CanShowWindow("w'main", "g"));
        yRecord sash;
        EXPECT_EQ(a.GetSashDNA("plain", sash), 0);
        EXPECT_EQ(a.GetSashDNA("none", sash), -1);
        uWindow* main_window = Open("w_main");
        uWindow* one = Open("w_worker1");
        uWindow* two = Open("w_worker2");
        // Inside the lambda a failed ASSERT ends the start-up work and not the test; Run still
        // goes on to its end.
        ASSERT_TRUE(main_window && one && two);
        EXPECT_EQ(main_window->Sash()->Owner(), &a.WindowManager()->MainHandler());
        EXPECT_NE(one->Sash()->Owner(), &a.WindowManager()->MainHandler());
        EXPECT_EQ(one->Sash()->Owner(), two->Sash()->Owner());
        // The main handler is not counted: two windows on "worker" have led to one handler between
        // them.
        EXPECT_EQ(a.WindowMaker()->HandlerCount(), 1);
        // Menu bars: the named one, "dialog" none, "parent" the parent's.
        EXPECT_TRUE(main_window->MenuBar_Exists());
        EXPECT_FALSE(one->MenuBar_Exists());
        // The parent's id is what "parent" in the description of w_child is resolved against.
        uWindow* child = Open("w_child", main_window->WindowID());
        ASSERT_NE(child, nullptr);
        yRecord mine, parents;
        ASSERT_EQ(child->MenuBar_Get(mine), 0);
        ASSERT_EQ(main_window->MenuBar_Get(parents), 0);
        EXPECT_EQ(mine.ChildCount(), parents.ChildCount());
        EXPECT_TRUE(child->MenuBar_Exists());
        yRecord keys;
        EXPECT_EQ(child->Keymap_Get(keys), 0);
        // A window naming a thread that is not described is not made.
        auto* given = new uSash(a.Purse(), &a.WindowManager()->SashData(), a.WindowManager()->SashData().AddSash());
        // Ownership of given passes with the call even when it fails; deleting it here as well
        // would free it twice.
        EXPECT_EQ(a.NewWindow("w_nothread", "g", given, 0, false), nullptr);   // the sash is deleted
        // A description can be used again while its first window is open, and the refusal just
        // before has not upset the maker.
        EXPECT_EQ(Open("w_main", 0) != nullptr, true);
        EXPECT_EQ(a.NewWindow("w_main", "missing", nullptr, 0, false), nullptr);
    };
    EXPECT_EQ(Run(), 7);
}

TEST_F(uAppRunTest, MenuItemsOfADescribedWindowReachItsGlass) {
    app->on_startup = [&](RunApp& a) {
        LoadWindows(a);
        uWindow* w = Open("w_main");
        ASSERT_NE(w, nullptr);
        CommandGlass glass(a.Purse());
        w->Sash()->EmbedGlass(&glass);
        const nws::Hwnd h = static_cast<uWindow_nws*>(w)->Handle();
        // Startup runs before the message loop, so the lambda has to do the loop's work:
        // translate, dispatch, then AfterMessage for each message. The last AfterMessage runs even
        // when the queue was empty.
        auto pump = [&] {
            nws::Msg m;
            while (nws::PeekMessage(m, true)) {
                nws::TranslateMessage(m);
                nws::DispatchMessage(m);
                a.WindowManager()->AfterMessage();
            }
            a.WindowManager()->AfterMessage();
        };
        // The path counts from 0: menu 0 is File, item 0 is Other and item 1 is Quit. Pumping
        // after each choice keeps the two commands in order.
        nws::test::ChooseMenu(h, {0, 0});
        pump();
        nws::test::ChooseMenu(h, {0, 1});
        pump();
        EXPECT_EQ(glass.commands, (std::vector<std::string>{"cmd_other", "cmd_quit"}));
        // The glass is a local of this lambda while the window lives on, so it must leave the sash
        // before it is destroyed.
        w->Sash()->RemoveGlass(&glass);
    };
    EXPECT_EQ(Run(), 7);
}

TEST_F(uAppRunTest, WindowAskedForFromAWindowThreadIsMadeByTheLoop) {
    std::atomic<uWindow*> made{nullptr};
    std::thread asker;
    app->stop_before_loop = false;
    app->on_startup = [&](RunApp& a) {
        LoadWindows(a);
        asker = std::thread([&] {
            made = a.NewWindow("w_worker1", "g", nullptr, 0, false);
            auto* m = new yRecord();
            // Posted after NewWindow has returned, so the loop cannot end on this message before
            // the window was made.
            m->SetInt32(kMsgWhatID, int32_t(uApp::kQuitNow));
            yObserverHandler::PostNotification(a.ObserverID(), m, 0);
        });
    };
    EXPECT_EQ(Run(), 7);
    // Joined after Run and not in on_startup: the thread's request is served by the loop, which
    // does not start until Startup has returned, so joining there would wait for ever.
    asker.join();
    EXPECT_NE(made.load(), nullptr);
}

TEST_F(uAppRunTest, AWindowThreadsWindowGetsItsParentsMenuBarAndKeys) {
    // The start values differ within each pair, so if neither look-up succeeds the comparison of
    // child and parent still fails.
    long parents_menus = -1, childs_menus = -2, child_keys = -1, parent_keys = -2;
    std::thread asker;
    app->stop_before_loop = false;
    app->on_startup = [&](RunApp& a) {
        LoadWindows(a);
        uWindow* main_window = Open("w_main");
        ASSERT_NE(main_window, nullptr);
        const long parent_id = main_window->WindowID();
        // parent_id is captured by value because it is a local of on_startup, which returns while
        // this thread is still running. The four results belong to the test body and outlive the
        // thread.
        asker = std::thread([&a, &parents_menus, &childs_menus, &child_keys, &parent_keys, parent_id] {
            uWindowManager& wm = *a.WindowManager();
            uWindow* child = a.NewWindow("w_child", "g", nullptr, parent_id, false);
            yRecord bar, keys;
            if (wm.Menu_CopyForWindowID(parent_id, bar) == 0) parents_menus = long(bar.ChildCount());
            if (wm.Keymap_GetForWindowID(parent_id, keys) == 0) parent_keys = long(keys.ChildCount());
            if (child && wm.Menu_CopyForWindowID(child->WindowID(), bar) == 0) childs_menus = long(bar.ChildCount());
            if (child && wm.Keymap_GetForWindowID(child->WindowID(), keys) == 0) child_keys = long(keys.ChildCount());
            auto* m = new yRecord();
            m->SetInt32(kMsgWhatID, int32_t(uApp::kQuitNow));
            yObserverHandler::PostNotification(a.ObserverID(), m, 0);
        });
    };
    EXPECT_EQ(Run(), 7);
    asker.join();
    // One menu, File, and further down two keys, c-o and c-q, as described in kWindows.
    EXPECT_EQ(parents_menus, 1);
    EXPECT_EQ(childs_menus, parents_menus);   // it used to get no bar from a window thread
    EXPECT_EQ(parent_keys, 2);
    EXPECT_EQ(child_keys, parent_keys);
}

// A plugin may add tags such as uTestDial, but uView must still come from the framework after the
// load. An unknown tag gives null.
TEST_F(uAppRunTest, PluginViewsLoadButCannotReplaceTheFramework) {
    PluginFolder plugins;
    plugins.Copy("urvo_test_plugin.so");
    app->on_startup = [&](RunApp& a) {
        EXPECT_EQ(a.LoadUrvoPlugins(nullptr), -1);
        EXPECT_NE(a.LoadUrvoPlugins(plugins.File("missing").c_str()), 0);
        ASSERT_EQ(a.LoadUrvoPlugins(plugins.Path().c_str()), 0);
        for (const char* tag : {"uView", "uTestDial", "uTestKnob", "uTestNone"}) {
            SCOPED_TRACE(tag);
            std::unique_ptr<uView> v(a.Phoenix().NewView(a.Purse(), yRecord(tag)));
            if (std::strcmp(tag, "uTestNone") == 0) {
                EXPECT_EQ(v, nullptr);
                continue;
            }
            ASSERT_NE(v, nullptr);
            // The second argument is the default: a view without made_by reads as "framework", so
            // "plugin" can come from the attribute alone.
            EXPECT_STREQ(v->AsCString("made_by", "framework"), std::strcmp(tag, "uView") == 0 ? "framework" : "plugin");
        }
    };
    EXPECT_EQ(Run(), 7);
}
