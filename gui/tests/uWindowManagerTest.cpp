/*
 * Drives a uWindowManager through the life of its windows: making them, routing commands, keys,
 * wheel and timers to them, and closing them. A typical test makes a window from a record, uses
 * Attach to give it a sash and an AnswerGlass, triggers something, runs SpinObserve or
 * AfterMessage so that queued work is delivered, and then reads what the glass recorded. What the
 * manager reports to the application arrives at a separate observer and is read through
 * AppMessages. Several tests add a second thread, and there the main thread has to keep pumping
 * while the worker waits for it.
 */
#include "uWindowManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "NwsTestWindow.h"
#include "SashWindow.h"
#include "UrvoMenuFixture.h"
#include "ViewTestWindow.h"
#include "uDrainNesting.h"
#include "uSash.h"
#include "uWindow.h"

namespace {

// Stands in for real window content. It answers a close request at once, from inside the request,
// with the answer fixed at construction, and it records ticks, one-shot fires and commands for the
// tests to compare. HandleCommand returns true, so each command counts as handled here.
class AnswerGlass : public uGlass {
public:
    explicit AnswerGlass(bool agree = true) : uGlass(TestPurse()), agree_(agree) {}
    void Setup() override {}
    void State_CloseRequest() override {
        ++asked;
        State_CloseResponse(agree_);
    }
    void Ticker_Tick() override { ++ticks; }
    void OneShot_Fire() override { ++fires; }
    bool HandleCommand(const char* command) override { return commands.push_back(command), true; }
    long asked = 0, ticks = 0, fires = 0;
    std::vector<std::string> commands;

private:
    bool agree_;
};

yRecord Entry(const char* title, std::initializer_list<const char*> flags = {}) {
    yRecord e = WindowEntry(title, 10, 20, 300, 200);
    for (const char* f : flags) e.SetBool(f, true);
    return e;
}

}  // namespace


class uWindowManagerTest : public nwstest::Headless {
protected:
    void SetUp() override {
        nwstest::Headless::SetUp();
        // The observer joins its handler before its ID goes to the manager, which addresses its
        // reports to that ID.
        app_handler.AddObserver(&app);
        wm = std::make_unique<uWindowManager>(TestPurse(), app.ObserverID());
    }
    void TearDown() override {
        // The manager goes first, while the observer it reports to and the headless backend its
        // windows live in still exist.
        wm.reset();
        app.RemoveFromOwner();
        nwstest::Headless::TearDown();
    }
    uSash* Attach(uWindow* w, uGlass* glass) {
        // A sash needs a record in the manager's SashData, and the record's ID is what ties the
        // two together. The sash also has to be on the main handler, since that is where
        // SpinObserve delivers messages to it. The spin at the end handles what the setup itself
        // posted, so a test starts from a settled state.
        const long id = wm->SashData().AddSash();
        auto* s = new uSash(TestPurse(), &wm->SashData(), id);
        s->CreateHierarchy(new uView(TestPurse(), Element("view", {{"name", "v"}})));
        wm->MainHandler().AddObserver(s);
        w->InstallSash(s);
        if (glass) s->EmbedGlass(glass);
        wm->SpinObserve(false);
        return s;
    }
    // Control+key in the window, through the window manager's translation of keys.
    void PressControl(uWindow* w, uint32_t key) {
        nws::test::Activate(static_cast<uWindow_nws*>(w)->Handle());
        nws::test::RunUntilIdle();
        bool done = false;
        // Ends the modal loop below once the key's release comes by; the |= keeps later messages
        // from resetting the flag. The keys go through OSDoAppModalLoop and not RunUntilIdle
        // because the manager's loop is what turns them into commands.
        nws::test::MessageTap([&](const nws::Msg& m) { done |= m.msg == nws::kMsgKeyUp && m.w == key; });
        nws::test::KeyDown(nws::kVkControl, nws::kMkControl);
        nws::test::KeyDown(key, nws::kMkControl);
        nws::test::KeyUp(key, nws::kMkControl);
        wm->OSDoAppModalLoop(w, &done, false);
        // The tap holds a reference to the local done, so it must be gone before this function
        // returns.
        nws::test::MessageTap(nullptr);
        nws::test::KeyUp(nws::kVkControl, 0);
        nws::test::RunUntilIdle();
        wm->SpinObserve(false);
    }
    std::vector<uint32_t> AppMessages() {
        // Handles messages until ObserveOneMessage answers something other than 0, then lists the
        // codes in the order of arrival, which the quit test relies on.
        while (app_handler.ObserveOneMessage() == 0) {}
        std::vector<uint32_t> out;
        for (auto& m : app.Received()) out.push_back(m.what);
        return out;
    }

    yObserverHandler app_handler{"app"};
    ProbeObserver app;
    std::unique_ptr<uWindowManager> wm;
};

TEST_F(uWindowManagerTest, CloseSessionLists) {
    uWindowCloseSession s(true);
    s.AddWindowToRequestCloseFor(1);
    s.AddWindowToRequestCloseFor(2);   // prepended
    long id = 0;
    EXPECT_EQ(s.GetNextWindowToRequestClose(id), 0);
    EXPECT_EQ(id, 2);
    // An answer takes the window off the list of those still awaited, so a second answer for 2 is
    // an error. Window 1 may answer without having been handed out by GetNextWindowToRequestClose,
    // and then nothing is left to hand out.
    EXPECT_EQ(s.WindowCloseRequestComplete(2, true), 0);
    EXPECT_EQ(s.WindowCloseRequestComplete(2, true), -1);
    EXPECT_EQ(s.WindowCloseRequestComplete(1, false), 0);
    EXPECT_EQ(s.GetNextWindowToRequestClose(id), -1);
    EXPECT_TRUE(s.AnyWindowsStoppedClosing());
    std::vector<long> ok, failed;
    s.GetWindowOKList(ok);
    s.GetWindowFailList(failed);
    EXPECT_EQ(ok, std::vector<long>{2});
    EXPECT_EQ(failed, std::vector<long>{1});
    EXPECT_TRUE(s.IsQuitRequest());
}

TEST_F(uWindowManagerTest, FlagsRectAndTitleFromTheEntry) {
    struct Case {
        std::initializer_list<const char*> attributes;
        uint32_t flags;
    };
    // 259 is 0x103 and 515 is 0x203: modal_to_window replaces 0x100 by 0x200 and keeps the low
    // bits. With floating the value is 5, without 0x100. Setting 'No+-' on a plain entry, as
    // below, takes 2 away: 259 becomes 257.
    const Case cases[] = {
        {{}, 259}, {{"floating"}, 5}, {{"modal_to_window"}, 515}, {{"floating", "metal", "animate", "app_window"}, 0x835},
    };
    for (const Case& c : cases) EXPECT_EQ(uWindowManager::FlagsForEntry(Entry("t", c.attributes)), c.flags);
    yRecord fixed = Entry("t");
    fixed.SetBool('No+-', true);
    EXPECT_EQ(uWindowManager::FlagsForEntry(fixed), 257u);

    uWindow* w = wm->NewWindow(Entry("window_title"), nullptr, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->WindowID(), 1);
    EXPECT_EQ(w->ContentRect(), yRect(10, 20, 309, 219));   // inclusive: 300 x 200
    EXPECT_EQ(nws::GetWindowRect(static_cast<uWindow_nws*>(w)->Handle()), (nws::Rect{10, 20, 300, 200}));
    yString title;
    w->WindowTitle(&title);
    EXPECT_STREQ(title.CString(), "window_title");   // no translation loaded: the key
    uWindow* tool = wm->NewWindow(Entry("tool", {"floating"}), nullptr, 0);
    auto* native = static_cast<uWindow_nws*>(tool);
    EXPECT_NE(nws::GetExStyle(native->Handle()) & nws::kWsExToolWindow, 0u);
    EXPECT_EQ(tool->WindowID(), 2);
    EXPECT_EQ(wm->WindowCount(), 2);
}

TEST_F(uWindowManagerTest, WindowFromAWindowThreadAppearsAfterOneLoopRound) {
    const yRecord entry = Entry("from_thread");
    std::atomic<uWindow*> made{nullptr};
    std::atomic<bool> returned{false};
    // NewWindow blocks this worker until the main thread has made the window. The main thread
    // therefore pumps until returned is set and joins afterwards; joining first would leave both
    // threads waiting for each other.
    std::thread worker([&] {
        made = wm->NewWindow(entry, nullptr, 0);
        returned = true;
    });
    EXPECT_EQ(wm->WindowCount(), 0);   // only the main thread makes windows
    while (!returned.load()) {
        nws::test::RunUntilIdle();
        wm->AfterMessage();
        std::this_thread::yield();
    }
    worker.join();
    ASSERT_NE(made.load(), nullptr);
    EXPECT_EQ(wm->WindowCount(), 1);
    EXPECT_EQ(wm->WindowByID(1), made.load());
}

TEST_F(uWindowManagerTest, NestedDrainMakesAWindowAskedDuringAModalLoop) {
    const yRecord entry = Entry("modal");
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        wm->NewWindow(entry, nullptr, 0);
        returned = true;
    });
    uDrainNestingScope modal_loop;   // a drain is in progress: only a nested spin may run
    while (!returned.load()) {
        // The true marks this as a nested spin. With false the request would stay queued while the
        // scope above is alive, and the loop would not end.
        wm->SpinObserve(true);
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(wm->WindowCount(), 1);
}

TEST_F(uWindowManagerTest, RefusedQuitKeepsEveryWindowAgreedQuitPostsQuit) {
    AnswerGlass yes, no(false);
    uWindow* a = wm->NewWindow(Entry("a"), nullptr, 0);
    uWindow* b = wm->NewWindow(Entry("b"), nullptr, 0);
    Attach(a, &yes);
    uSash* sb = Attach(b, &no);
    // Window ID 0 addresses all windows, and true makes it a quit. One refusal cancels the whole
    // session: a had agreed, but it goes back to kRunning along with b, and the application hears
    // nothing.
    EXPECT_EQ(wm->WinClose_StartSession(0, true), 0);
    wm->SpinObserve(false);
    EXPECT_EQ(wm->WindowCount(), 2);
    EXPECT_EQ(a->CloseState(), uWindow::kRunning);
    EXPECT_EQ(b->CloseState(), uWindow::kRunning);
    EXPECT_TRUE(AppMessages().empty());

    sb->RemoveGlass(&no);   // now b agrees too
    EXPECT_EQ(wm->WinClose_StartSession(0, true), 0);
    wm->SpinObserve(false);
    EXPECT_EQ(wm->WindowCount(), 0);
    // One 'wClo' for each closed window comes first and 'eaQr' last, so the application learns of
    // the quit after the windows are gone.
    EXPECT_EQ(AppMessages(), (std::vector<uint32_t>{'wClo', 'wClo', 'eaQr'}));
    EXPECT_EQ(wm->WinClose_StartSession(99, false), -1);
}

TEST_F(uWindowManagerTest, CmdCloseOfOneWindowClosesOnlyItAndDefersWhileLocked) {
    AnswerGlass ga, gb;
    uWindow* a = wm->NewWindow(Entry("a"), nullptr, 0);
    uWindow* b = wm->NewWindow(Entry("b"), nullptr, 0);
    Attach(a, &ga);
    uSash* sb = Attach(b, &gb);
    std::atomic<int> stage{0};
    // Holds b's read lock from another thread while the main thread closes b. The stages order the
    // two: 1 says the lock is taken, 2 lets it go. Without the wait for 1 the close could run
    // before the lock is held and nothing would be deferred.
    std::thread holder([&] {
        b->GUI_LockRead();
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        b->GUI_UnlockRead();
    });
    while (stage.load() != 1) std::this_thread::yield();
    sb->TriggerCloseWindow();
    wm->SpinObserve(false);
    // The window leaves the manager's list at once, but its deletion waits for the lock. Until
    // then it is counted as deferred and the application gets no 'wClo'.
    EXPECT_EQ(wm->WindowCount(), 1);
    EXPECT_EQ(wm->WindowByID(1), a);
    EXPECT_EQ(wm->DeferredCount(), 1);
    EXPECT_TRUE(AppMessages().empty());
    stage = 2;
    holder.join();
    // Runs after the join, when the lock is certainly released, and deletes the deferred window.
    wm->AfterMessage();
    EXPECT_EQ(wm->DeferredCount(), 0);
    EXPECT_EQ(AppMessages(), std::vector<uint32_t>{'wClo'});
}

TEST_F(uWindowManagerTest, TimersReachTheGlassThroughTheSash) {
    AnswerGlass glass;
    uWindow* w = wm->NewWindow(Entry("timed"), nullptr, 0);
    Attach(w, &glass);
    EXPECT_EQ(glass.Ticker_Start(50), 0);
    EXPECT_EQ(glass.OneShot_Start(120), 0);
    wm->SpinObserve(false);
    // Six steps of 25 ms make 150 ms. The ticker of 50 ms is due at 50, 100 and 150, giving 3
    // ticks; the one-shot of 120 ms fires in the step that reaches 125, and once only. Pumping
    // after each step delivers what has become due.
    for (int i = 0; i < 6; ++i) {
        nws::test::AdvanceClock(25);
        nws::test::RunUntilIdle();
        wm->AfterMessage();
    }
    EXPECT_EQ(glass.ticks, 3);
    EXPECT_EQ(glass.fires, 1);
    glass.Ticker_Stop();
    wm->SpinObserve(false);
    nws::test::AdvanceClock(500);
    nws::test::RunUntilIdle();
    wm->AfterMessage();
    EXPECT_EQ(glass.ticks, 3);
    EXPECT_EQ(glass.fires, 1);
}

TEST_F(uWindowManagerTest, HugeMaximumIsCappedPlusTheFrame) {
    uWindow* w = wm->NewWindow(Entry("limits"), nullptr, 0);
    Attach(w, nullptr);
    // The rectangle carries sizes here, not edges: least width 50, least height 40, then the two
    // maxima. Adding a frame to 0x7FFFFFFF would overflow an int, so the limit comes down to
    // 0x6fff before the insets are added.
    w->SetWindowMinMax(yRect(50, 40, 0x7FFFFFFF, 0x7FFFFFFF));
    auto* native = static_cast<uWindow_nws*>(w);
    nws::MinMaxInfo info{};
    nws::SendMessage(native->Handle(), nws::kMsgGetMinMaxInfo, 0, reinterpret_cast<intptr_t>(&info));
    const nws::Insets in = nws::GetFrameInsets(nws::GetStyle(native->Handle()), nws::GetExStyle(native->Handle()), false);
    EXPECT_EQ(info.max_w, 0x6fff + in.left + in.right);
    EXPECT_EQ(info.max_h, 0x6fff + in.top + in.bottom);
    EXPECT_EQ(info.min_w, 50 + in.left + in.right);
}

TEST_F(uWindowManagerTest, CommandsFromMenusTravelThroughTheSashRecord) {
    AnswerGlass glass;
    uWindow* w = wm->NewWindow(Entry("cmds"), nullptr, 0);
    Attach(w, &glass);
    const short id = wm->Commands().ID("cmd_from_menu");
    // The cast to uint16_t keeps a negative command ID within the low 16 bits: -1 goes out as
    // 0xFFFF and is not sign-extended over the whole parameter.
    nws::SendMessage(static_cast<uWindow_nws*>(w)->Handle(), nws::kMsgCommand, uintptr_t(uint16_t(id)), 0);
    wm->SpinObserve(false);
    EXPECT_EQ(glass.commands, std::vector<std::string>{"cmd_from_menu"});
    EXPECT_TRUE(wm->Cmd_Execute(w, ""));

    // A menu of the bar, chosen by position.
    yRecord bar("menubar");
    bar.AddChild(menutest::Menu("menu_file", 1, {{"first", "cmd_first"}, {"second", "cmd_second"}}));
    AnswerGlass menu_glass;
    uWindow* with_bar = wm->NewWindow(Entry("menus"), &bar, 0);
    Attach(with_bar, &menu_glass);
    // The path counts from 0: the first menu, then its second item.
    nws::test::ChooseMenu(static_cast<uWindow_nws*>(with_bar)->Handle(), {0, 1});
    nws::test::RunUntilIdle();
    wm->SpinObserve(false);
    EXPECT_EQ(menu_glass.commands, std::vector<std::string>{"cmd_second"});
}

TEST_F(uWindowManagerTest, WindowsAreOwnedByOneHiddenOwnerUnlessModalToTheirParent) {
    auto handle = [](uWindow* w) { return static_cast<uWindow_nws*>(w)->Handle(); };
    uWindow* a = wm->NewWindow(Entry("a"), nullptr, 0);
    uWindow* b = wm->NewWindow(Entry("b", {"floating"}), nullptr, a->WindowID());
    // Being modal to a makes a the owner and disables it, in contrast to b, which names the same
    // parent but stays with the hidden owner. Closing this window is what enables a again.
    uWindow* modal = wm->NewWindow(Entry("m", {"modal_to_window"}), nullptr, a->WindowID());
    const nws::Hwnd owner = wm->SharedOwner();
    ASSERT_NE(owner, 0u);
    EXPECT_FALSE(nws::IsWindowVisible(owner));
    EXPECT_EQ(nws::GetOwner(handle(a)), owner);
    EXPECT_EQ(nws::GetOwner(handle(b)), owner);   // a parent that it is not modal to does not own it
    EXPECT_EQ(nws::GetOwner(handle(modal)), handle(a));
    EXPECT_FALSE(nws::IsWindowEnabled(handle(a)));
    EXPECT_EQ(wm->CloseWindow(b->WindowID()), 0);
    EXPECT_FALSE(nws::IsWindowEnabled(handle(a)));   // only the modal one gives its parent back
    EXPECT_EQ(wm->CloseWindow(modal->WindowID()), 0);
    EXPECT_TRUE(nws::IsWindowEnabled(handle(a)));
}

TEST_F(uWindowManagerTest, TheWheelReachesTheWindowUnderThePointerOnce) {
    uWindow* w = wm->NewWindow(Entry("wheel"), nullptr, 0);
    Attach(w, nullptr);
    const nws::Hwnd top = static_cast<uWindow_nws*>(w)->Handle();
    nws::ShowWindow(top, nws::kShowNormal);
    // The two children lie apart, x from 0 to 99 and from 150 to 249, and both belong to the same
    // top window. Having the focus in one and the pointer over the other therefore shows whether a
    // wheel message is delivered twice or to the wrong child.
    const nws::Hwnd left = Child(top, nws::Rect{0, 0, 100, 100});
    const nws::Hwnd right = Child(top, nws::Rect{150, 0, 100, 100});
    struct Case {
        nws::Hwnd focus, pointer_over;
        long left, right;   // wheel messages each receives
    };
    const Case cases[] = {
        {left, right, 1, 1},   // the focus has it first, then the one under the pointer
        {left, left, 1, 0},    // the focus is under the pointer: not again
        {0, right, 0, 1},      // no focus: straight to the one under the pointer
        {left, top, 1, 0},     // over the window itself, which passed it up already
    };
    for (const Case& c : cases) {
        nws::SetFocus(c.focus);
        nwstest::Log().clear();
        nws::test::Wheel(c.pointer_over, nws::Point{10, 10}, 120);
        nws::test::RunUntilIdle();
        EXPECT_EQ(nwstest::Count(left, nws::kMsgMouseWheel), c.left) << &c - cases;
        EXPECT_EQ(nwstest::Count(right, nws::kMsgMouseWheel), c.right) << &c - cases;
    }
}

TEST_F(uWindowManagerTest, MenuReloadAndPreferencesReachEveryWindow) {
    struct PrefsGlass : AnswerGlass {
        void Prefs_Changed(yRecord& prefs) override { seen.push_back(prefs.AsInt32('valu', 0)); }
        std::vector<long> seen;
    } ga, gb;
    uWindow* a = wm->NewWindow(Entry("a"), nullptr, 0);
    uWindow* b = wm->NewWindow(Entry("b"), nullptr, 0);
    uSash* sa = Attach(a, &ga);
    Attach(b, &gb);
    yRecord prefs;
    prefs.SetInt32('valu', 5);
    // Reaches the glasses before it returns; no spin is needed before the checks.
    wm->Prefs_Changed(prefs);
    EXPECT_EQ(ga.seen, std::vector<long>{5});
    EXPECT_EQ(gb.seen, std::vector<long>{5});

    const nws::Hwnd top = static_cast<uWindow_nws*>(a)->Handle();
    EXPECT_TRUE(nws::test::MenuBar(top).empty());
    yRecord bar("menubar");
    for (const char* title : {"File", "Edit"}) bar.AddChild(menutest::Menu(title, 0, {{"Item", "cmd_item"}}));
    // The window was made without a menu bar. The sash gets the record first, and Menu_Reload then
    // builds the native bar from it, with the menus in the record's order.
    sa->MenuBar_Set(&bar);
    wm->Menu_Reload();
    ASSERT_EQ(nws::test::MenuBar(top).size(), 2u);
    EXPECT_EQ(nws::test::MenuBar(top)[1].text, "Edit");
}

TEST_F(uWindowManagerTest, AutomationFindsCountsAndExecutes) {
    uWindow* none = nullptr;
    EXPECT_EQ(wm->Hiero_FindWindow(&none, ""), -1);
    AnswerGlass ga, gb;
    uWindow* a = wm->NewWindow(Entry("alpha"), nullptr, 0);
    uWindow* b = wm->NewWindow(Entry("beta"), nullptr, 0);
    Attach(a, &ga);
    Attach(b, &gb);

    struct Find {
        const char* name;
        uWindow* found;
    };
    for (const Find& f : {Find{"beta", b}, Find{"alpha", a}, Find{"", a}, Find{nullptr, a}, Find{"gamma", nullptr}}) {
        // Starts with a pointer that is neither null nor a window, so the check shows that a
        // failed search overwrites it with null. An empty or null name finds the first window,
        // here a.
        uWindow* out = reinterpret_cast<uWindow*>(1);
        EXPECT_EQ(wm->Hiero_FindWindow(&out, f.name), f.found ? 0 : -1) << (f.name ? f.name : "(null)");
        EXPECT_EQ(out, f.found);
    }
    long count = 0, index = -1;
    EXPECT_EQ(wm->Hiero_WindowCount(count), 0);
    EXPECT_EQ(count, 2);
    uWindow* out = nullptr;
    EXPECT_EQ(wm->Hiero_WindowByIndex(&out, 1), 0);
    EXPECT_EQ(out, b);
    EXPECT_EQ(wm->Hiero_WindowByIndex(&out, 2), -1);   // the count itself: null
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(wm->Hiero_IndexForWindow(*b, index), 0);
    EXPECT_EQ(index, 1);

    yRecord command;
    // The command record names its target by window ID, so it reaches b although a is first in the
    // list. An ID without a window gives -1.
    command.SetInt32('wnID', int32_t(b->WindowID()));
    command.SetCString('cmd.', "cmd_to_b");
    EXPECT_EQ(wm->Hiero_ExecuteCommand(command), 0);
    EXPECT_EQ(gb.commands, std::vector<std::string>{"cmd_to_b"});
    EXPECT_TRUE(ga.commands.empty());
    command.SetInt32('wnID', 99);
    EXPECT_EQ(wm->Hiero_ExecuteCommand(command), -1);

    std::string app_command;
    app.on_message = [&](uint32_t, yRecord* m) { app_command = m->AsCString('cmd.', ""); };
    EXPECT_EQ(wm->Hiero_ExecuteAppCommand("cmd_quit"), 0);
    EXPECT_EQ(AppMessages(), std::vector<uint32_t>{'uCmd'});
    EXPECT_EQ(app_command, "cmd_quit");
    // The callback refers to the local app_command, while app belongs to the fixture and outlives
    // it, so the callback is removed before the test ends.
    app.on_message = nullptr;
    EXPECT_EQ(wm->Hiero_ExecuteAppCommand(""), -1);

    EXPECT_NE(wm->Hiero_OSConduit(), nullptr);
    EXPECT_EQ(wm->Hiero_OSConduit(), wm->Hiero_OSConduit());
    yString value;
    EXPECT_EQ(wm->Hiero_Get(&value, "anything"), 0);

    EXPECT_EQ(wm->CloseWindow(b->WindowID()), 0);   // a closed window is no longer found
    EXPECT_EQ(wm->Hiero_FindWindow(&out, "beta"), -1);
    EXPECT_EQ(wm->Hiero_IndexForWindow(*a, index), 0);
    EXPECT_EQ(index, 0);
}

TEST_F(uWindowManagerTest, WindowInformationPlacementAndScreens) {
    // The monitor list has to be in the environment when Startup runs, so the backend is shut down
    // and started again. The manager must go before that and be made anew after it. The variable
    // is removed at once so that later tests get the usual screen.
    wm.reset();   // two monitors, the second to the right
    nws::Shutdown();
    setenv("NWS_HEADLESS_MONITORS", "1920x1080+0+0,1280x720+1920+0", 1);
    ASSERT_EQ(nws::Startup(nws::BackendKind::kHeadless, "test"), 0);
    unsetenv("NWS_HEADLESS_MONITORS");
    wm = std::make_unique<uWindowManager>(TestPurse(), app.ObserverID());

    uWindow* a = wm->NewWindow(Entry("a"), nullptr, 0);
    uWindow* b = wm->NewWindow(Entry("b"), nullptr, 0);
    yRecord child_entry = Entry("child");
    // The entry's first child holds the geometry; this makes the window 100 x 50, small enough to
    // be centred in its parent below.
    child_entry.Child(0)->SetInt32("width", 100);
    child_entry.Child(0)->SetInt32("height", 50);
    uWindow* c = wm->NewWindow(child_entry, nullptr, a->WindowID());
    struct Info : AnswerGlass {
        explicit Info(const char* cls) : cls_(cls) {}
        void GetWindowInformation(yRecord& info) override { info.SetCString('winC', cls_); }
        const char* cls_;
    } ia("a"), ib("b"), ic("c");
    Attach(a, &ia);
    Attach(b, &ib);
    Attach(c, &ic);

    yRecord info;
    ASSERT_EQ(wm->GetWindowInformation(info, 0), 0);
    ASSERT_EQ(info.ChildCount(), 3u);   // parents before their children
    // Each window is followed by its own children before the next top-level window, so c, made
    // last but with a as its parent, comes ahead of b. Asking for a alone gives a and c.
    const char* order[] = {"a", "c", "b"};
    for (unsigned long i = 0; i < 3; ++i) {
        EXPECT_STREQ(info.Child(i)->XMLTag(""), "window");
        EXPECT_STREQ(info.Child(i)->AsCString('winC', ""), order[i]);
        EXPECT_TRUE(info.Child(i)->ExistsID('fram'));
    }
    EXPECT_EQ(info.Child(0)->AsRect('fram'), yRect(10, 20, 309, 219));   // the native window's, inclusive
    yRecord one;
    ASSERT_EQ(wm->GetWindowInformation(one, a->WindowID()), 0);
    EXPECT_EQ(one.ChildCount(), 2u);
    // A saved frame puts the window back at the same place and size.
    const nws::Hwnd ha = static_cast<uWindow_nws*>(a)->Handle();
    a->MoveWindowTo(500, 400);
    a->SetWindowInformation(*one.Child(0));
    EXPECT_EQ(nws::GetWindowRect(ha), (nws::Rect{10, 20, 300, 200}));
    EXPECT_EQ(a->ContentRect(), yRect(10, 20, 309, 219));
    EXPECT_EQ(wm->GetWindowInformation(one, 99), -1);

    // Centred in its parent window, then on the primary monitor.
    ASSERT_EQ(wm->PositionWindow('cpar', c->WindowID(), a->WindowID()), 0);
    EXPECT_EQ(c->ContentRect(), yRect(110, 95, 209, 144));
    ASSERT_EQ(wm->PositionWindow('cpar', c->WindowID(), 0), 0);
    EXPECT_EQ(c->ContentRect(), yRect(910, 515, 1009, 564));
    EXPECT_EQ(wm->PositionWindow('cpar', 99, 0), -1);
    EXPECT_EQ(wm->PositionWindow('othr', c->WindowID(), a->WindowID()), 0);
    EXPECT_EQ(c->ContentRect(), yRect(910, 515, 1009, 564));   // other kinds do nothing

    yRect screen;
    ASSERT_EQ(wm->GetScreenRectForWindow(screen, 0), 0);
    EXPECT_EQ(screen, yRect(0, 0, 1919, 1079));
    // From x = 2000 the window lies wholly on the second monitor, which spans 1920 to 3199.
    b->MoveWindowTo(2000, 100);
    ASSERT_EQ(wm->GetScreenRectForWindow(screen, b->WindowID()), 0);
    EXPECT_EQ(screen, yRect(1920, 0, 3199, 719));
    EXPECT_EQ(wm->GetScreenRectForWindow(screen, 99), -1);
}

TEST_F(uWindowManagerTest, EnablingFrontWindowAndLiveResizing) {
    EXPECT_EQ(wm->OSGetForemostWindowID(), 0);
    uWindow* a = wm->NewWindow(Entry("a"), nullptr, 0);
    uWindow* b = wm->NewWindow(Entry("b"), nullptr, 0);
    Attach(a, nullptr);
    Attach(b, nullptr);
    EXPECT_EQ(wm->OSGetForemostWindowID(), 0);   // none shown yet
    a->Show(true);
    b->Show(true);
    EXPECT_EQ(wm->OSGetForemostWindowID(), b->WindowID());
    EXPECT_EQ(wm->MakeWindowFormost(a->WindowID()), 0);
    EXPECT_EQ(wm->OSGetForemostWindowID(), a->WindowID());
    EXPECT_EQ(wm->MakeWindowFormost(99), -1);

    // Unlike NewWindow, this call does not wait for the main thread when made from another one, so
    // the worker can be joined before anything is pumped. The request for 99 is queued after the
    // one for b and must leave b in front.
    std::thread worker([&] {
        wm->MakeWindowFormost(b->WindowID());   // queued to the main thread
        wm->MakeWindowFormost(99);
    });
    worker.join();
    nws::test::RunUntilIdle();
    EXPECT_EQ(wm->OSGetForemostWindowID(), b->WindowID());

    const nws::Hwnd ha = static_cast<uWindow_nws*>(a)->Handle(), hb = static_cast<uWindow_nws*>(b)->Handle();
    EXPECT_EQ(wm->OSEnableAllWindows(false), 0);
    EXPECT_FALSE(nws::IsWindowEnabled(ha));
    EXPECT_FALSE(nws::IsWindowEnabled(hb));
    EXPECT_EQ(wm->OSEnableAllWindows(true), 0);
    EXPECT_TRUE(nws::IsWindowEnabled(ha));
    EXPECT_TRUE(nws::IsWindowEnabled(hb));

    wm->SetLiveWindowResizing(false);
    EXPECT_FALSE(a->LiveResize());
    EXPECT_FALSE(b->LiveResize());
    wm->SetLiveWindowResizing(true);
    EXPECT_TRUE(a->LiveResize());
}

TEST_F(uWindowManagerTest, ModalLoopRunsUntilDoneMakesAskedWindowsAndPassesAQuitOn) {
    bool done = false;
    struct DoneGlass : AnswerGlass {
        bool* done = nullptr;
        // A message the sash does not handle itself ends up here. Returning false for other codes
        // leaves them to be treated as unhandled.
        bool handle_Default(uint32_t what, yRecord*, yRecord*, yRecord*) override {
            if (what != 'done') return false;
            *done = true;
            return true;
        }
    } glass;
    glass.done = &done;
    uWindow* w = wm->NewWindow(Entry("modal"), nullptr, 0);
    Attach(w, &glass);   // its sash is on the "main" handler
    const long sash_observer = w->Sash()->ObserverID();

    // Inside a drain (a glass's handler running a modal loop), a window thread asks for a window and
    // then ends the loop; the loop makes the window although it is not nested.
    const yRecord entry = Entry("asked");
    // NewWindow returns once the loop has made the window, and 'done' is posted after that, so the
    // loop cannot end before the window exists. If the loop did not serve the request, the worker
    // would stay blocked and 'done' would not be sent.
    std::thread worker([&] {
        wm->NewWindow(entry, nullptr, 0);
        auto* m = new yRecord();
        m->SetInt32('what', int32_t('done'));
        yObserverHandler::PostNotification(sash_observer, m, 0);
    });
    {
        uDrainNestingScope draining;
        EXPECT_EQ(wm->OSDoAppModalLoop(w, &done, true), 0);
    }
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(wm->WindowCount(), 2);

    // A quit ends the loop and stays for the outer loop.
    done = false;
    // The loop returns with done still false, so a caller can tell a quit from a normal end. The
    // quit is put back with its exit code: the GetMessage below answers 0 and finds 3 in w.
    nws::PostQuitMessage(3);
    EXPECT_EQ(wm->OSDoAppModalLoop(w, &done, false), 0);
    EXPECT_FALSE(done);
    nws::Msg m;
    EXPECT_EQ(nws::GetMessage(m), 0);
    EXPECT_EQ(m.w, 3u);
    bool* none = nullptr;
    EXPECT_EQ(wm->OSDoAppModalLoop(w, none, false), -1);
}

TEST_F(uWindowManagerTest, AnAcceleratorSurvivesTheMenuRefreshItCauses) {
    // Every accelerator first refreshes its menu, which builds the accelerator table again.
    yRecord bar("menubar");
    bar.AddChild(menutest::Menu("menu_file", 1, {{"item_open", "cmd_open"}}));
    AnswerGlass glass;
    uWindow* w = wm->NewWindow(Entry("keys"), &bar, 0);
    Attach(w, &glass);
    yRecord keymap;
    menutest::Bind(keymap, "linux", "c-o", "cmd_open");
    w->Keymap_Set(keymap);
    w->Show(true);
    nws::test::RunUntilIdle();

    // The first press has the table rebuilt while its own key is being translated. The second
    // shows that the new table still carries the binding.
    PressControl(w, 'O');
    PressControl(w, 'O');
    EXPECT_EQ(glass.commands, (std::vector<std::string>{"cmd_open", "cmd_open"}));
}

TEST_F(uWindowManagerTest, KeyMapsWorkWithoutAMenuBarAndSurviveAMenuReload) {
    yRecord keymap;
    menutest::Bind(keymap, "linux", "c-o", "cmd_open");
    yRecord bar("menubar");
    bar.AddChild(menutest::Menu("menu_file", 1, {{"item_open", "cmd_open"}}));
    AnswerGlass bare_glass, bar_glass;
    uWindow* bare = wm->NewWindow(Entry("no bar"), nullptr, 0);
    uWindow* with_bar = wm->NewWindow(Entry("bar"), &bar, 0);
    Attach(bare, &bare_glass);
    Attach(with_bar, &bar_glass);
    // Both windows get the same key map, but just one has a bar. The hot key must therefore work
    // from the map alone, without a menu item that carries the command.
    for (uWindow* w : {bare, with_bar}) {
        w->Keymap_Set(keymap);
        w->Show(true);
    }
    nws::test::RunUntilIdle();
    EXPECT_EQ(nws::GetMenu(static_cast<uWindow_nws*>(bare)->Handle()), nws::Menu(0));   // still no bar shown
    PressControl(bare, 'O');
    EXPECT_EQ(bare_glass.commands, std::vector<std::string>{"cmd_open"});
    wm->Menu_Reload();   // the bars are made again; their hot keys stay
    PressControl(with_bar, 'O');
    PressControl(bare, 'O');
    EXPECT_EQ(bar_glass.commands, std::vector<std::string>{"cmd_open"});
    EXPECT_EQ(bare_glass.commands, (std::vector<std::string>{"cmd_open", "cmd_open"}));
}

TEST_F(uWindowManagerTest, OperationsByWindowIDAnswerForKnownUnknownClosedAndSashlessWindows) {
    yRecord bar("menubar");
    bar.AddChild(menutest::Menu("menu_file", 1, {{"item_open", "cmd_open"}}));
    yRecord keymap;
    menutest::Bind(keymap, "linux", "c-o", "cmd_open");
    AnswerGlass glass, closed_glass;
    uWindow* known = wm->NewWindow(Entry("known"), &bar, 0);
    uWindow* bare = wm->NewWindow(Entry("bare"), nullptr, 0);   // never gets a sash
    uWindow* gone = wm->NewWindow(Entry("gone"), nullptr, 0);
    Attach(known, &glass);
    Attach(gone, &closed_glass);
    known->Keymap_Set(keymap);
    const long known_id = known->WindowID(), bare_id = bare->WindowID(), gone_id = gone->WindowID();
    ASSERT_EQ(wm->CloseWindow(gone_id), 0);

    struct Case {
        const char* name;
        long id;
        long content, keys, menus, os_data;
        bool executed, has_rect;
    };
    // A window without a sash can still be moved and measured, but its key map, menus, commands
    // and OS data are reached through the sash, so those fail. A closed ID behaves like one that
    // was never given out.
    const Case cases[] = {
        {"known", known_id, 0, 0, 0, 0, true, true},
        {"without a sash", bare_id, 0, -1, -1, -1, false, true},
        {"closed", gone_id, -1, -1, -1, -1, false, false},
        {"unknown", 99, -1, -1, -1, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The edges are inclusive: 404 - 5 + 1 = 400 wide, the native width checked below. For an
        // ID without a window, WindowRect gives a rectangle whose right is not beyond its left.
        EXPECT_EQ(wm->SetWindowContentRect(c.id, yRect(5, 6, 404, 305)), c.content);
        const yRect rect = wm->WindowRect(c.id);
        EXPECT_EQ(rect.right > rect.left, c.has_rect);
        if (c.has_rect) {
            const yRect content = wm->WindowContentRect(c.id);   // the client area (below a menu strip)
            EXPECT_EQ(content.left, 5);
            EXPECT_EQ(content.top, 6);
            EXPECT_EQ(content.right, 404);
            EXPECT_EQ(nws::GetWindowRect(static_cast<uWindow_nws*>(wm->WindowByID(c.id))->Handle()).w, 400);
        }
        yRecord keys, menus;
        EXPECT_EQ(wm->Keymap_GetForWindowID(c.id, keys), c.keys);
        EXPECT_EQ(keys.ChildCount(), c.keys == 0 ? 1u : 0u);
        EXPECT_EQ(wm->Menu_CopyForWindowID(c.id, menus), c.menus);
        EXPECT_EQ(menus.ChildCount(), c.menus == 0 ? 1u : 0u);
        EXPECT_EQ(wm->Cmd_Execute(c.id, "cmd_by_id"), c.executed);
        uOSData data;
        EXPECT_EQ(wm->GetOSData(c.id, data), c.os_data);
        if (c.os_data == 0) {
            EXPECT_EQ(data.window, static_cast<uWindow_nws*>(known)->Handle());
            EXPECT_EQ(data.dc, nullptr);
        }
    }
    EXPECT_EQ(glass.commands, std::vector<std::string>{"cmd_by_id"});
    EXPECT_TRUE(closed_glass.commands.empty());

    // From another thread the copies are made by the main thread while the caller waits.
    long from_thread = -2;
    yRecord thread_menus;
    std::atomic<bool> returned{false};
    // The answer starts at -2, which differs from both 0 and -1, so a call that did not run would
    // show. The main thread pumps until the flag is set, since joining at once would block the
    // thread the call is waiting for.
    std::thread asker([&] {
        from_thread = wm->Menu_CopyForWindowID(known_id, thread_menus);
        returned = true;
    });
    while (!returned.load()) {
        nws::test::RunUntilIdle();
        std::this_thread::yield();
    }
    asker.join();
    EXPECT_EQ(from_thread, 0);
    EXPECT_EQ(thread_menus.ChildCount(), 1u);
}

TEST_F(uWindowManagerTest, AttemptCloseAllDeletesADeferredWindowAndAnswersMinusOne) {
    AnswerGlass ga, gb;
    uWindow* a = wm->NewWindow(Entry("a"), nullptr, 0);
    uWindow* b = wm->NewWindow(Entry("b"), nullptr, 0);
    Attach(a, &ga);
    Attach(b, &gb);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        b->GUI_LockRead();
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        b->GUI_UnlockRead();
    });
    while (stage.load() != 1) std::this_thread::yield();
    // The -1 means that b is not deleted yet, not that it stays open: it is already out of the
    // window list. AttemptCloseAll may be called while the lock is held; it leaves the deferred
    // window alone and does not wait for the lock.
    EXPECT_EQ(wm->CloseWindow(b->WindowID()), -1);   // its view table is held: deferred
    EXPECT_EQ(wm->DeferredCount(), 1);
    EXPECT_EQ(wm->AttemptCloseAll(), -1);            // still held: stays
    EXPECT_EQ(wm->DeferredCount(), 1);
    stage = 2;
    holder.join();
    // With the lock released this deletes b, and its 'wClo' goes out now. The answer is still -1,
    // although nothing is deferred any more, and a stays open.
    EXPECT_EQ(wm->AttemptCloseAll(), -1);
    EXPECT_EQ(wm->DeferredCount(), 0);
    EXPECT_EQ(wm->WindowCount(), 1);                 // nothing else closes
    EXPECT_EQ(AppMessages(), std::vector<uint32_t>{'wClo'});
}

TEST_F(uWindowManagerTest, SetSashOwnerSendsTheSashsCommandsToItsNewWindow) {
    AnswerGlass ga, gb;
    uWindow* a = wm->NewWindow(Entry("a"), nullptr, 0);
    uWindow* b = wm->NewWindow(Entry("b"), nullptr, 0);
    uSash* sa = Attach(a, &ga);
    Attach(b, &gb);
    wm->SashData().TriggerCommand(sa->SashID(), "cmd_first");
    wm->SpinObserve(false);
    EXPECT_EQ(ga.commands, std::vector<std::string>{"cmd_first"});

    // Changes just the owner noted in the sash's record; the sash is not installed in b. Commands
    // triggered for the same sash ID now go to the new owner's glass, while a's glass keeps only
    // what it got before. An unknown window or an unknown record gives -1.
    EXPECT_EQ(wm->SetSashOwner(sa->SashID(), b->WindowID()), 0);
    wm->SashData().TriggerCommand(sa->SashID(), "cmd_moved");
    wm->SpinObserve(false);
    EXPECT_EQ(ga.commands, std::vector<std::string>{"cmd_first"});
    EXPECT_EQ(gb.commands, std::vector<std::string>{"cmd_moved"});

    EXPECT_EQ(wm->SetSashOwner(sa->SashID(), 99), -1);     // unknown window
    EXPECT_EQ(wm->SetSashOwner(987654, b->WindowID()), -1);   // unknown record
}
