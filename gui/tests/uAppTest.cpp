/*
 * Exercises uApp and its window manager without going through Run: quitting, commands, keys,
 * one-shots, menus, languages, fonts and text handed over by another process. TestApp records what
 * reaches the program's hooks. The fixture builds windows by hand and moves them on either with
 * SpinObserve, one step at a time, or with RunLoop, which keeps the message loop on the test's
 * thread and runs other work beside it. That work talks to the application by posting records to
 * its observer id. The window manager must be made before anything uses it, and it goes with the
 * application.
 */
#include "uApp.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HandOverChild.h"
#include "NwsTestWindow.h"
#include "UrvoMenuFixture.h"
#include "TestFolder.h"
#include "grFontManager.h"
#include "grGrell.h"
#include "uDialogOptions.h"
#include "uHandOver.h"
#include "uSashDialogs.h"
#include "uPatois.h"
#include "uResources.h"
#include "uSash.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "yCmdLine.h"
#include "yRecord.h"

namespace {

// The program's part, recording what reaches it.
class TestApp : public uApp {
public:
    long Startup() override { return 0; }
    long OpenCommandLine(yRecord* args) override {
        // Added before the arguments are looked at, so the size of lines counts the calls, even
        // those with null or no arguments.
        lines.emplace_back();
        // The null default marks the end: the first index without an argument gives it back and
        // stops the loop.
        for (long i = 0; args && yCmdLine::Arg_IdxAsCString(*args, i, nullptr); ++i)
            lines.back().push_back(yCmdLine::Arg_IdxAsCString(*args, i, ""));
        // Asked for after the line is recorded, so a test can let the loop end itself and still
        // read what arrived.
        if (quit_on_command_line) Quit_Request();
        return 0;
    }
    const char* OnlyForAppName() override { return "test"; }
    long OpenDocument(const char* path) override {
        documents.push_back(path);
        return 0;
    }
    bool HandleCommand(const char* command) override {
        commands.push_back(command);
        // Takes cmd_app and declines the rest, but records both. Declining matters for cmd_quit:
        // that is what lets uApp start the quit.
        return std::strcmp(command, "cmd_app") == 0;
    }
    void ModifierKeysModified(long modifiers) override {
        modifiers_seen.push_back(modifiers);
        // Compared after the push, so 2 quits on the second report. The default 0 never matches,
        // since the size is at least 1 here.
        if (long(modifiers_seen.size()) == quit_after_modifiers) Quit_Request();
    }
    void OneShot_Fire(long value) override { fired.push_back(value); }
    void NoWindowsLeft() override { ++no_windows_left; }
    void Menu_RebuildItem(yRecord&, const char* name, const char* command) override {
        rebuilt.push_back(std::string(name) + ":" + command);
    }
    using uApp::LoadFontTable;
    using uApp::make_window_manager;

    bool quit_on_command_line = false;
    long quit_after_modifiers = 0;
    long no_windows_left = 0;
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> documents, commands, rebuilt;
    std::vector<long> modifiers_seen, fired;
};

class AppAnswerGlass : public uGlass {
public:
    AppAnswerGlass(uPurse& purse, bool agree) : uGlass(purse), agree_(agree) {}
    void Setup() override {}
    // Answers from within the request itself, so a close session can go on without waiting. The
    // count shows whether a window was asked at all.
    void State_CloseRequest() override {
        ++asked;
        State_CloseResponse(agree_);
    }
    void Agree() { agree_ = true; }
    long asked = 0;

private:
    bool agree_;
};

yRecord AppWindowEntry(const char* title) {
    yRecord e("window");
    e.SetCString('titl', title);
    return e;
}

// The record is handed over with the post and must not be used afterwards. Taking an id and not a
// pointer lets worker threads call this without touching the application object.
void PostToApp(long app, uint32_t what, const char* command = nullptr) {
    auto* m = new yRecord();
    m->SetInt32(kMsgWhatID, int32_t(what));
    if (command) m->SetCString('cmd.', command);
    yObserverHandler::PostNotification(app, m, 0);
}

}  // namespace

class uAppTest : public nwstest::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        app = std::make_unique<TestApp>();
        ASSERT_EQ(app->make_window_manager(), 0);
        // A second call is refused and leaves the first manager in place, which is the one fetched
        // on the next line.
        EXPECT_EQ(app->make_window_manager(), -1);   // one only
        wm = app->WindowManager();
    }
    void TearDown() override {
        app.reset();
        uPatois::Shutdown();   // a test that loads texts leaves none behind
        Headless::TearDown();
    }
    const char* Dir() const { return folder.Path().c_str(); }
    // The folder must be acquired before it is listened on. It is this test's own, and senders
    // have to name the same one to reach this listener.
    void Listen() {
        ASSERT_EQ(wm->HandOver_Acquire(Dir()), 0);
        ASSERT_EQ(wm->HandOver_Listen(), 0);
    }
    // A window of the manager with a sash on the "main" handler holding glass (may be null).
    uWindow* Open(const char* title, uGlass* glass, const yRecord* menu_bar = nullptr) {
        yRecord entry = AppWindowEntry(title);
        uWindow* w = wm->NewWindow(entry, menu_bar, 0);
        auto* s = new uSash(app->Purse(), &wm->SashData(), wm->SashData().AddSash());
        s->CreateHierarchy(new uView(app->Purse(), yRecord("view")));
        wm->MainHandler().AddObserver(s);
        w->InstallSash(s);
        // The glass stays the caller's. The tests pass locals and have the windows close before
        // these go out of scope.
        if (glass) s->EmbedGlass(glass);
        // Lets the handler deliver what the steps above have posted, so the test starts from a
        // settled window.
        wm->SpinObserve(false);
        return w;
    }
    // Runs the application's loop here while work runs on another thread. A guard stops the
    // application after 20 s, so a fault fails the test instead of hanging it (not a timing check).
    bool RunLoop(const std::function<void()>& work = {}) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::atomic<bool> guard_fired{false};
        const long app_id = app->ObserverID();
        std::thread guard([&] {
            std::unique_lock<std::mutex> hold(m);
            // The predicate covers both early cases: a notify sent before the wait began is not
            // lost, and a spurious wake-up goes back to waiting. False comes back when 20 s have
            // passed with done still unset.
            if (!cv.wait_for(hold, std::chrono::seconds(20), [&] { return done; })) {
                guard_fired = true;
                PostToApp(app_id, uApp::kQuitNow);
            }
        });
        std::thread worker;
        if (work) worker = std::thread(work);
        EXPECT_EQ(wm->MessageLoop(), 0);
        // The worker is joined before done is set, so its time counts towards the 20 s too. After
        // the join the test may read what the worker wrote without a lock.
        if (worker.joinable()) worker.join();
        {
            std::lock_guard<std::mutex> hold(m);
            done = true;
        }
        cv.notify_all();
        guard.join();
        // False means that the guard had to end the loop, so the quit under test did not.
        return !guard_fired.load();
    }

    TestFolder folder;
    std::unique_ptr<TestApp> app;
    uWindowManager* wm = nullptr;
};

TEST_F(uAppTest, AgreedQuitClosesEveryWindowAndEndsTheLoop) {
    AppAnswerGlass ga(app->Purse(), true), gb(app->Purse(), true);
    Open("a", &ga);
    Open("b", &gb);
    const long app_id = app->ObserverID();
    // "cmd_quit" that the application declines starts the quit.
    EXPECT_TRUE(RunLoop([&] { PostToApp(app_id, uApp::kCommand, "cmd_quit"); }));
    // The program is offered cmd_quit first and sees it once, although it declines it.
    EXPECT_EQ(app->commands, std::vector<std::string>{"cmd_quit"});
    EXPECT_EQ(ga.asked, 1);
    EXPECT_EQ(gb.asked, 1);
    EXPECT_EQ(wm->WindowCount(), 0);
    // At least once: the exact number of reports is left open.
    EXPECT_GE(app->no_windows_left, 1);
    EXPECT_FALSE(app->IsRunning());
}

TEST_F(uAppTest, RefusedQuitKeepsEveryWindowAndClearsTheFlag) {
    AppAnswerGlass yes(app->Purse(), true), no(app->Purse(), false);
    uWindow* a = Open("a", &yes);
    uWindow* b = Open("b", &no);
    app->Cmd_Execute("cmd_quit");
    // Still set, because the refusal is dealt with in SpinObserve below; the flag is cleared
    // there.
    EXPECT_TRUE(app->IsQuitRequested());
    app->Quit_Request();   // pending: asks nobody again
    wm->SpinObserve(false);
    EXPECT_EQ(no.asked, 1);   // the last made is asked first and refuses: the session ends
    EXPECT_EQ(yes.asked, 0);
    EXPECT_FALSE(app->IsQuitRequested());
    EXPECT_EQ(wm->WindowCount(), 2);
    // The refusal has to put both windows back to running, or a later quit could not ask them
    // again.
    EXPECT_EQ(a->CloseState(), uWindow::kRunning);
    EXPECT_EQ(b->CloseState(), uWindow::kRunning);
    EXPECT_TRUE(app->IsRunning());

    no.Agree();   // a later quit starts a new session
    app->Quit_Request();
    wm->SpinObserve(false);
    EXPECT_EQ(wm->WindowCount(), 0);
    EXPECT_FALSE(app->IsRunning());
    EXPECT_EQ(wm->MessageLoop(), 0);   // a stopped application runs no loop
}

// A window that goes while a quit waits for its answer (closed without answering) no longer holds
// the quit: the session goes on to the other windows and the quit ends the application, where it
// waited for ever and every later quit was ignored.
TEST_F(uAppTest, AWindowClosedWhileAQuitAsksItDoesNotHoldTheQuit) {
    struct SilentGlass : uGlass {
        explicit SilentGlass(uPurse& p) : uGlass(p) {}
        void Setup() override {}
        void State_CloseRequest() override { ++asked; }   // never answers
        long asked = 0;
    } silent(app->Purse());
    AppAnswerGlass yes(app->Purse(), true);
    Open("a", &yes);
    uWindow* b = Open("b", &silent);
    app->Cmd_Execute("cmd_quit");
    wm->SpinObserve(false);
    ASSERT_EQ(silent.asked, 1);   // the last made is asked first, and says nothing
    EXPECT_TRUE(app->IsQuitRequested());
    // Closes b from outside, though its glass has not agreed. The session then has to move on to
    // a, which has not been asked yet.
    EXPECT_EQ(wm->CloseWindow(b->WindowID()), 0);
    wm->SpinObserve(false);
    EXPECT_EQ(yes.asked, 1);
    EXPECT_EQ(wm->WindowCount(), 0);
    EXPECT_FALSE(app->IsRunning()) << "the quit ended once the silent window went";
}

// A window-modal dialog that nobody answers (its window never closes by itself).
struct UnansweredDialog : uDialog_api {
    // Shared by all dialogs of the process and not reset, so the test compares the two with each
    // other and not with fixed numbers.
    static inline long made = 0, closed = 0;
    long DialogID() override { return 4242; }
    long Configure(uint32_t, const uDialogOptions&) override { return 0; }
    long Start() override { return 0; }
    long RunModal() override { return 0; }
    void Close() override { ++closed; }
    // The comma counts the dialog first and then returns it; the caller of the factory gets the
    // pointer.
    static uDialog_api* Make(uPurse&, long, uOSData*, long) { return ++made, new UnansweredDialog; }
};

class AlertGlass : public AppAnswerGlass {
public:
    using AppAnswerGlass::AppAnswerGlass;
    // Alerts and requests go into one list, so their order relative to each other can be checked.
    void WindowModalAlert_Response(long what, long button, bool) override { responses.push_back({what, button}); }
    void WindowModalRequest_Response(long what, long button, const char*) override { responses.push_back({what, button}); }
    std::vector<std::pair<long, long>> responses;
};

// A quit must not wait for dialogs that nobody answers. Each one, open or still queued, is
// answered with its own escape_result: 1 for the alerts and 2 for the request, so the values show
// which options were used.
TEST_F(uAppTest, QuitAnswersOpenDialogsWithTheirEscapeResultAndEnds) {
    // The factory is a static setting shared with other tests, so the old one is kept and put back
    // after the quit.
    const auto old = uDialog_api::SetFactory(&UnansweredDialog::Make);
    AlertGlass ga(app->Purse(), true), gb(app->Purse(), true);
    Open("a", &ga);
    Open("b", &gb);
    uDialogOptions alert('errA', "an_error");
    alert.escape_result = 1;
    uDialogOptions request('reqB', "a_question");
    request.escape_result = 2;
    ASSERT_EQ(0, ga.WindowModalAlert(alert));
    ASSERT_EQ(0, gb.WindowModalAlert(alert));
    ASSERT_EQ(0, gb.WindowModalRequest(request));   // queued behind the alert
    EXPECT_TRUE(ga.AnyWindowDialogsActive());
    app->Cmd_Execute("cmd_quit");
    wm->SpinObserve(false);
    uDialog_api::SetFactory(old);
    EXPECT_EQ((std::vector<std::pair<long, long>>{{long('errA'), 1}}), ga.responses);
    // The alert comes before the request, the order in which they were asked for, though the
    // request was still waiting when the quit began.
    EXPECT_EQ((std::vector<std::pair<long, long>>{{long('errA'), 1}, {long('reqB'), 2}}), gb.responses);
    // Being answered is not enough: each dialog that was made must also have been closed.
    EXPECT_EQ(UnansweredDialog::made, UnansweredDialog::closed);
    EXPECT_EQ(ga.asked, 1);
    EXPECT_EQ(gb.asked, 1);
    EXPECT_EQ(wm->WindowCount(), 0);
    EXPECT_FALSE(app->IsRunning()) << "the quit was refused by a window whose dialog nobody answers";
}

TEST_F(uAppTest, CommandsNoWindowTakesReachTheApplication) {
    uWindow* w = Open("w", nullptr);
    EXPECT_TRUE(wm->Cmd_Execute(w, "cmd_app"));
    // False is what HandleCommand returned, passed back through the window manager. Declining a
    // command other than cmd_quit must not start a quit, as the flag below shows.
    EXPECT_FALSE(wm->Cmd_Execute(w, "cmd_nobody"));
    EXPECT_EQ(app->commands, (std::vector<std::string>{"cmd_app", "cmd_nobody"}));
    EXPECT_FALSE(app->IsQuitRequested());
    // 'wClo' carries a command too; without windows the application hears NoWindowsLeft first.
    wm->CloseWindow(w->WindowID());
    wm->SpinObserve(false);
    EXPECT_EQ(app->no_windows_left, 1);
    const long app_id = app->ObserverID();
    auto* m = new yRecord();
    m->SetInt32(kMsgWhatID, int32_t(uApp::kWindowClosed));
    m->SetCString('cmd.', "cmd_app");
    // Built by hand because PostToApp would do the same in one call, but here the window-closed
    // message itself carries the command. The count goes from 1 to 2 and cmd_app arrives as well.
    yObserverHandler::PostNotification(app_id, m, 0);
    // A message of a kind the application does not act on: its command must be dropped, so cmd_app
    // is still the last one recorded below.
    PostToApp(app_id, 'othr', "cmd_ignored");
    wm->SpinObserve(false);
    EXPECT_EQ(app->no_windows_left, 2);
    EXPECT_EQ(app->commands.back(), "cmd_app");
}

TEST_F(uAppTest, QuitFromAMenuOrAHotKeyThatNobodyTakesQuits) {
    // The application declines "cmd_quit" and no glass takes it: the window manager's route ends
    // at the application's Cmd_Execute, which starts the quit.
    struct Case {
        const char* route;
        bool by_key;
    };
    for (const Case& c : {Case{"menu", false}, Case{"hot key", true}}) {
        SCOPED_TRACE(c.route);
        yRecord bar("menubar");
        // Quit is item 1 of menu 0, which is the path {0, 1} chosen below. The key route uses the
        // keymap instead and must end in the same command.
        bar.AddChild(menutest::Menu("File", 51, {{"Other", "cmd_other"}, {"Quit", "cmd_quit"}}));
        yRecord keymap;
        menutest::Bind(keymap, "linux", "c-q", "cmd_quit");
        AppAnswerGlass glass(app->Purse(), true);
        uWindow* w = Open("quits", &glass, &bar);
        w->Keymap_Set(keymap);
        w->Show(true);
        nws::test::RunUntilIdle();
        const nws::Hwnd h = static_cast<uWindow_nws*>(w)->Handle();
        if (c.by_key) {
            // Control goes down first and is still held, as the state argument says, when Q
            // arrives; the last release reports no modifier left.
            nws::test::KeyDown(nws::kVkControl, nws::kMkControl);
            nws::test::KeyDown('Q', nws::kMkControl);
            nws::test::KeyUp('Q', nws::kMkControl);
            nws::test::KeyUp(nws::kVkControl, 0);
        } else {
            nws::test::ChooseMenu(h, {0, 1});
        }
        EXPECT_TRUE(RunLoop());   // ends only when the quit ends it
        EXPECT_EQ(app->commands, std::vector<std::string>{"cmd_quit"});
        EXPECT_EQ(glass.asked, 1);
        EXPECT_EQ(wm->WindowCount(), 0);
        EXPECT_FALSE(app->IsRunning());
        // A fresh application for the next route.
        app.reset();
        app = std::make_unique<TestApp>();
        ASSERT_EQ(app->make_window_manager(), 0);
        // The old pointer went with the old application, so it must be fetched again. A new
        // application is needed because the stopped one runs no loop.
        wm = app->WindowManager();
    }
}

// Shift alone reports 2 and Control adds 1 to make 3. Five key events lead to two reports, since
// neither Alt event nor the repeated Shift gives one.
TEST_F(uAppTest, ShiftThenControlGivesTwoThenThreeAndAltAloneNothing) {
    nws::test::KeyDown(nws::kVkAlt, 0);
    nws::test::KeyUp(nws::kVkAlt, 0);
    nws::test::KeyDown(nws::kVkShift, 0);
    nws::test::KeyDown(nws::kVkShift, 0);   // auto-repeat: the same combination
    nws::test::KeyDown(nws::kVkControl, 0);
    // Can be set after the key calls because their events wait in the queue until RunLoop delivers
    // them. The second report then quits.
    app->quit_after_modifiers = 2;
    EXPECT_TRUE(RunLoop());
    EXPECT_EQ(app->modifiers_seen, (std::vector<long>{2, 3}));
}

// 7 is started first but due at 100, 8 is due at 50, so due time and not start order decides. The
// clock stands at 49, then 50, then 550, and the long last step must still fire 7 just once.
TEST_F(uAppTest, ApplicationOneShotsFireOnceInTheirOrder) {
    EXPECT_EQ(app->OneShot_Start(7, 100), 0);
    EXPECT_EQ(app->OneShot_Start(8, 50), 0);
    EXPECT_EQ(wm->PendingAppOneShots(), 2);
    nws::test::AdvanceClock(49);
    EXPECT_TRUE(app->fired.empty());
    nws::test::AdvanceClock(1);
    EXPECT_EQ(app->fired, std::vector<long>{8});
    nws::test::AdvanceClock(500);
    EXPECT_EQ(app->fired, (std::vector<long>{8, 7}));
    EXPECT_EQ(wm->PendingAppOneShots(), 0);
    // One pending when the application goes: its timer goes with the window manager.
    EXPECT_EQ(app->OneShot_Start(9, 10), 0);
    app.reset();
    // Moves past the due time of 10 with no check after it: the point is that no timer calls into
    // the destroyed application.
    nws::test::AdvanceClock(100);
}

TEST_F(uAppTest, MenuItemsOfWindowsWithoutParentReachTheApplication) {
    yRecord bar("menubar");
    bar.AddChild(menutest::Menu("File", 41, {{"Open", "cmd_open"}}));
    // The item gets a name because the rebuild hook is told the name and the command, recorded
    // here as "open:cmd_open".
    bar.Child(0)->Child(0)->SetCString('name', "open");
    uWindow* w = Open("menus", nullptr, &bar);
    ASSERT_TRUE(w->MenuBar_Exists());
    // Making the window may already have asked for items, so the list is emptied and shows the
    // explicit rebuild of menu 41 alone.
    app->rebuilt.clear();
    w->Menu_Rebuild(41);
    EXPECT_EQ(app->rebuilt, std::vector<std::string>{"open:cmd_open"});
}

TEST_F(uAppTest, SwitchLanguageRetitlesTheMenusOfEveryWindow) {
    uPatois::Startup();
    uPatois::Default()->Initialize("Corvane", CORVANE_RSRC_DIR "/patois");
    ASSERT_EQ(uPatois::Default()->LoadLanguage("en"), 0);
    yRecord bar("menubar");
    // The titles are text keys, not words to show. They are looked up in the current language,
    // which is why the same bar reads "Open File" first and the German text after the switch.
    bar.AddChild(menutest::Menu("dialog_cancel", 0, {{"filepanel_open_file", "cmd_open"}}));
    yRecord keymap;
    menutest::Bind(keymap, "linux", "c-arl", "cmd_open");
    std::vector<nws::Hwnd> tops;
    for (const char* title : {"a", "b"}) {
        uWindow* w = Open(title, nullptr, &bar);
        w->Keymap_Set(keymap);
        tops.push_back(static_cast<uWindow_nws*>(w)->Handle());
    }
    // The part after the tab comes from the keymap, and its key names are translated too:
    // Ctrl+Left here, Strg+Links later.
    EXPECT_EQ(nws::test::MenuBar(tops[1])[0].sub[0].text, "Open File\tCtrl+Left");
    app->SwitchLanguage("de");
    EXPECT_STREQ(uPatois::Default()->CurrentLanguage(), "de");
    EXPECT_STREQ(app->FontManager().Language().CString(), "de");
    for (nws::Hwnd top : tops) {
        EXPECT_EQ(nws::test::MenuBar(top)[0].text, "Abbrechen");
        // The two bytes are one letter in UTF-8. The literal is split after them because a hex
        // escape takes as many hex digits as follow, and the next letters are f.
        EXPECT_EQ(nws::test::MenuBar(top)[0].sub[0].text, "Datei \xc3\xb6" "ffnen\tStrg+Links");
    }
    // The application and its windows go before the texts. TearDown repeats both steps, so
    // Shutdown is called twice in this test.
    app.reset();
    uPatois::Shutdown();
}

// A good table is loaded first and leaves the application running, so the stop afterwards is due
// to the missing file.
TEST_F(uAppTest, AFontTableThatCannotBeReadStopsTheApplication) {
    ASSERT_EQ(app->Resources().SetBasePaths(CORVANE_RSRC_DIR, ""), 0);
    grGrell::string_defines();
    EXPECT_EQ(app->LoadFontTable("fonts.xml"), 0);
    yString face;
    long size = 0;
    EXPECT_EQ(app->FontManager().FindFontFaceSize("gui_default", face, size), 0);
    EXPECT_STRNE(face.CString(), "MS Sans Serif");   // the table's, not the built-in default
    EXPECT_TRUE(app->IsRunning());
    EXPECT_EQ(app->LoadFontTable("no_such_fonts.xml"), -1);
    EXPECT_FALSE(app->IsRunning());
    EXPECT_EQ(wm->MessageLoop(), 0);   // ends at once
}

TEST_F(uAppTest, WindowAskedForFromAWindowThreadAppearsWhileTheLoopRuns) {
    const long app_id = app->ObserverID();
    std::atomic<uWindow*> made{nullptr};
    EXPECT_TRUE(RunLoop([&] {
        yRecord entry = AppWindowEntry("from_thread");
        made = wm->NewWindow(entry, nullptr, 0);
        PostToApp(app_id, uApp::kCommand, "cmd_quit");
    }));
    // Compared with null and not used further: the quit has closed the window by now. RunLoop has
    // joined the worker, so the value is final.
    ASSERT_NE(made.load(), nullptr);
    EXPECT_EQ(wm->WindowCount(), 0);   // no sash to ask: it agreed, so the quit ended the loop
}

// ---- second-instance hand-over through the application ----

TEST_F(uAppTest, ACommandLineFromAChildProcessReachesOpenCommandLine) {
    Listen();
    app->quit_on_command_line = true;
    // The child sends while this process goes on to run the loop that answers it. Waiting for the
    // child before RunLoop would block, as nobody would be there to reply.
    const pid_t child = SendCommandLineFromChild("/tmp/second show.crvd", Dir());
    ASSERT_GE(child, 0);
    EXPECT_TRUE(RunLoop());
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);   // the sender got "handled"
    ASSERT_EQ(app->lines.size(), 1u);
    // The space stays inside one argument, so the path is not split on the way.
    EXPECT_EQ(app->lines[0], (std::vector<std::string>{"-f", "/tmp/second show.crvd"}));
}

TEST_F(uAppTest, ExecCommandsOpenByTheOpenRule) {
    Listen();
    struct Case {
        const char* command;
        const char* opens;   // null: only acknowledged
    };
    // A command opens something when it starts with "[open(" and has at least 8 characters.
    // "[open(ab" has just 8 and opens "ab"; a closing ")]" is cut off when present. "[open()]"
    // also has 8, but nothing is left between the brackets.
    const Case cases[] = {
        {"[open(", nullptr},      // 6 characters
        {"[open(a", nullptr},     // 7
        {"[open(ab", "ab"},       // 8
        {"[open(/show/a b.crvd)]", "/show/a b.crvd"},
        {"[open()]", nullptr},
        {"[close(/x)]", nullptr},
    };
    // Sized beforehand, so the worker writes to fixed places. They are read after RunLoop has
    // joined it.
    std::vector<uint32_t> replies(std::size(cases), 0);
    const long app_id = app->ObserverID();
    const std::string dir = Dir();
    EXPECT_TRUE(RunLoop([&] {
        for (size_t i = 0; i < std::size(cases); ++i)
            uHandOver::Send(uHandOver::kKindExec, cases[i].command, std::strlen(cases[i].command), &replies[i],
                            dir.c_str());
        // Posted after the last Send has come back, so the loop does not end with a command still
        // unanswered.
        PostToApp(app_id, uApp::kQuitNow);
    }));
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(replies[i], uHandOver::kHandled) << cases[i].command;
        if (cases[i].opens) expected.push_back(cases[i].opens);
    }
    EXPECT_EQ(app->documents, expected);
    // Exec commands go to OpenDocument and must not turn up as command lines as well.
    EXPECT_TRUE(app->lines.empty());
}

TEST_F(uAppTest, ACommandLineOverTheLimitIsRefusedDistinguishably) {
    Listen();
    // "corvane " takes 8 bytes, so the whole text is kMaxText long. One more byte makes 1025,
    // which puts the limit at 1024.
    const std::string at_limit = "corvane " + std::string(uHandOver::kMaxText - 8, 'a');
    const std::string over = at_limit + "b";   // 1025 bytes
    ASSERT_EQ(over.size(), 1025u);
    uint32_t first = 0, second = 0;
    // 99 is not a result the test accepts, so a Send that did not run cannot pass for one that
    // returned 0.
    long sent_first = 99, sent_second = 99;
    const long app_id = app->ObserverID();
    const std::string dir = Dir();
    EXPECT_TRUE(RunLoop([&] {
        sent_first = uHandOver::Send(uHandOver::kKindCommandLine, over.data(), over.size(), &first, dir.c_str());
        // Sent after the refused one, to show that a refusal leaves the listener working.
        sent_second =
            uHandOver::Send(uHandOver::kKindCommandLine, at_limit.data(), at_limit.size(), &second, dir.c_str());
        PostToApp(app_id, uApp::kQuitNow);
    }));
    // 0 although the text was refused: the result says that the exchange took place, and the reply
    // says what became of the text. This is how a sender tells a refusal from a failed hand-over.
    EXPECT_EQ(sent_first, 0);
    EXPECT_EQ(first, uHandOver::kRefused);
    EXPECT_EQ(sent_second, 0);
    EXPECT_EQ(second, uHandOver::kHandled);
    ASSERT_EQ(app->lines.size(), 1u);   // only the one within the limit
    // The program name and its space are gone, which leaves one argument of 1024 - 8 = 1016
    // characters, not shortened.
    EXPECT_EQ(app->lines[0][0].size(), uHandOver::kMaxText - 8);
}

TEST_F(uAppTest, APeerOfAnotherUserIsClosedUnread) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: no child can run under another uid to try it";
    Listen();
    const std::string socket_path = wm->HandOver()->SocketPath();
    // Forked before RunLoop starts its guard and worker: a forked child has the calling thread
    // alone, and a lock held by another thread would stay locked in it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must end inside this call. If it came back, it would run the rest of the test a
    // second time.
    if (child == 0) SendAsAnotherUserAndExit(socket_path.c_str(), "exec\x0b\0\0\0[open(/etc)]", 19);
    int status = -1;
    const long app_id = app->ObserverID();
    EXPECT_TRUE(RunLoop([&] {
        // Waits on the worker so that the loop can serve the listener meanwhile. The quit follows
        // once the child has ended, so a document opened for it would have been recorded by then.
        waitpid(child, &status, 0);
        PostToApp(app_id, uApp::kQuitNow);
    }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(app->documents.empty());
}
