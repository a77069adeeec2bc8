#include "uHieroBus.h"

#include <grp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "BusTestSupport.h"
#include "NwsTestWindow.h"
#include "SashWindow.h"
#include "TestFolder.h"
#include "ViewTestWindow.h"
#include "uApp.h"
#include "uFlow.h"
#include "uHWND.h"
#include "uSash.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "yStringID.h"

namespace {

using BusNames = uHiero_BusUtils;

constexpr const char* kIfApp = "com.ostrel.Corvane.Application";
constexpr const char* kIfWin = "com.ostrel.Corvane.Window";
constexpr const char* kIfView = "com.ostrel.Corvane.View";
constexpr const char* kIfDoc = "com.ostrel.Corvane.Document";
constexpr const char* kBusRoot = "/com/ostrel/Corvane";

class BusApp : public uApp {
public:
    // Called on each quit asked, before it is taken (main thread).
    std::function<void(unsigned long asks)> on_quit;
    void Quit_Request() override {
        if (on_quit) on_quit(QuitAsks() + 1);
        uApp::Quit_Request();
    }
    long Startup() override { return 0; }
    long OpenCommandLine(yRecord*) override { return 0; }
    const char* OnlyForAppName() override { return "test"; }
    using uApp::make_window_manager;
};

// Two documents with ids 7 and 9.
class Documents : public uHiero_DocumentSource {
public:
    long Hiero_DocumentByIndex(long index, long& id) override {
        if (index < 0 || index >= long(ids.size())) return -1;
        id = ids[size_t(index)];
        return 0;
    }
    long Hiero_DocumentGet(long id, const char* property, yString& value) override {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) return -2;
        const std::string p = property;
        if (p == "name") value = id == 7 ? "Show.crvd" : "Other.crvd";
        else if (p == "path") value = id == 7 ? "/home/u/Show.crvd" : "/home/u/Other.crvd";
        else if (p == "modified") value = id == 7 ? "true" : "false";
        else return -1;
        return 0;
    }
    std::vector<long> ids{7, 9};
};

// Commands: "cmd_ok" handled; "cmd_refused" handled and refused in words; "cmd_modal" runs a
// nested modal loop until done is set.
class BusGlass : public uGlass {
public:
    explicit BusGlass(uWindowManager& wm) : uGlass(TestPurse()), wm_(wm) {}
    void Setup() override {}
    bool HandleCommand(const char* command) override {
        const std::string c = command;
        if (c == "cmd_ok") return true;
        if (c == "cmd_refused") {
            uHiero_Command::Refuse("The take is starting.");
            uHiero_Command::Refuse("a later reason");   // the first one is told
            return true;
        }
        if (c == "cmd_later_ok" || c == "cmd_later_failed") {
            // The outcome comes from another thread, a moment after the handler returned.
            const uint64_t ticket = uHiero_Command::Defer();
            deferred_tickets.push_back(ticket);
            const bool failed = c == "cmd_later_failed";
            std::thread([ticket, failed] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                uHiero_Command::Answer(ticket, failed, failed ? "The server never answered." : nullptr);
            }).detach();
            return true;
        }
        if (c == "cmd_modal") {
            in_modal = true;
            wm_.OSDoAppModalLoop(nullptr, &done, true);
            in_modal = false;
            return true;
        }
        return false;
    }
    // A close (and so a quit) is refused while refuse_close is set; left unanswered while
    // hold_close is set (close_asked tells it was asked).
    void State_CloseRequest() override {
        close_asked = true;
        if (!hold_close) State_CloseResponse(!refuse_close);
    }
    std::atomic<bool> close_asked{false};
    std::vector<uint64_t> deferred_tickets;   // main thread
    bool hold_close = false;   // main thread
    std::atomic<bool> in_modal{false};
    bool done = false;   // main thread
    bool refuse_close = false;   // main thread

private:
    uWindowManager& wm_;
};

yRecord BusEntry(const char* title) { return WindowEntry(title, 10, 20, 300, 200); }

}  // namespace

class uHieroBusTest : public nwstest::Headless {
protected:
    static void SetUpTestSuite() {
        const char* old = std::getenv("XDG_DATA_HOME");
        old_data_home = old ? new std::string(old) : nullptr;
        data_home = new TestFolder();
        setenv("XDG_DATA_HOME", data_home->Path().c_str(), 1);
        daemon = new bustest::Daemon();
    }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
        delete data_home;
        data_home = nullptr;
        if (old_data_home) setenv("XDG_DATA_HOME", old_data_home->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        delete old_data_home;
        old_data_home = nullptr;
    }
    void SetUp() override {
        nwstest::Headless::SetUp();
        ASSERT_TRUE(daemon && daemon->Running()) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", daemon->Address().c_str(), 1);
        app = std::make_unique<BusApp>();
        ASSERT_EQ(app->make_window_manager(), 0);
        wm = app->WindowManager();
        app->SetDocumentSource(&documents);
        main_window = wm->NewWindow(BusEntry("Main"), nullptr, 0);
        glass = std::make_unique<BusGlass>(*wm);
        main_sash = Attach(main_window, glass.get());
        ASSERT_EQ(uHiero_BusServer::Publish(*wm), 0);
        server = wm->Hiero_OSConduit()->Server();
        client = bustest::Connect(daemon->Address());
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        if (client) sd_bus_close_unref(client);
        if (main_sash && glass) main_sash->RemoveGlass(glass.get());
        glass.reset();
        app.reset();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        nwstest::Headless::TearDown();
    }
    // A sash whose root view holds "label" ('titl' "Hello") with two children "a" and "b".
    uSash* Attach(uWindow* w, uGlass* g) {
        const long id = wm->SashData().AddSash();
        auto* s = new uSash(TestPurse(), &wm->SashData(), id);
        auto* root = new uView(TestPurse(), Element("view", {{"name", "root"}}));
        auto* label = new uView(TestPurse(), Element("view", {{"name", "label"}, {"titl", "Hello"}}));
        label->AddChildView(new uView(TestPurse(), Element("view", {{"name", "a"}})));
        label->AddChildView(new uView(TestPurse(), Element("view", {{"name", "b"}})));
        root->AddChildView(label);
        s->CreateHierarchy(root);
        wm->MainHandler().AddObserver(s);
        w->InstallSash(s);
        if (g) s->EmbedGlass(g);
        wm->SpinObserve(false);
        return s;
    }
    void PumpOnce() {
        nws::Msg m;
        while (nws::PeekMessage(m, true)) {
            nws::TranslateMessage(m);
            nws::DispatchMessage(m);
            wm->AfterMessage();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Runs f on a client thread while the main thread serves the bus.
    template <class F>
    auto OnClient(F f) {
        std::atomic<bool> done{false};
        decltype(f()) result{};
        std::thread t([&] {
            result = f();
            done = true;
            nws::Kick();
        });
        while (!done.load()) {
            nws::Msg m;
            while (nws::PeekMessage(m, true)) {
                nws::TranslateMessage(m);
                nws::DispatchMessage(m);
                wm->AfterMessage();
            }
            if (!done.load()) nws::WaitMessage();   // the bus, or the client's kick, wakes it
        }
        t.join();
        return result;
    }
    bustest::Reply C(const std::string& path, const char* interface, const char* member) {
        return OnClient([&] { return bustest::Call(client, path, interface, member, ""); });
    }
    bustest::Reply C(const std::string& path, const char* interface, const char* member, const char* a) {
        return OnClient([&] { return bustest::Call(client, path, interface, member, "s", a); });
    }
    bustest::Reply C(const std::string& path, const char* interface, const char* member, const char* a, const char* b) {
        return OnClient([&] { return bustest::Call(client, path, interface, member, "ss", a, b); });
    }
    bustest::Reply CI(const std::string& path, const char* interface, const char* member, int32_t i) {
        return OnClient([&] { return bustest::Call(client, path, interface, member, "i", i); });
    }

    static TestFolder* data_home;
    static std::string* old_data_home;
    static bustest::Daemon* daemon;
    Documents documents;
    std::unique_ptr<BusApp> app;
    uWindowManager* wm = nullptr;
    uWindow* main_window = nullptr;
    uSash* main_sash = nullptr;
    std::unique_ptr<BusGlass> glass;
    uHiero_BusServer* server = nullptr;
    sd_bus* client = nullptr;
};

TestFolder* uHieroBusTest::data_home = nullptr;
std::string* uHieroBusTest::old_data_home = nullptr;
bustest::Daemon* uHieroBusTest::daemon = nullptr;

TEST_F(uHieroBusTest, EveryMethodRoundTrips) {
    // Application.
    bustest::Reply r = C(kBusRoot, kIfApp, "FindWindow", "");
    ASSERT_TRUE(r.Ok()) << r.error << " " << r.text;
    const std::string window = r.text;
    EXPECT_EQ(window, BusNames::WindowPath(main_window->WindowID()));
    EXPECT_EQ(C(kBusRoot, kIfApp, "FindWindow", "Main").text, window);
    EXPECT_EQ(C(kBusRoot, kIfApp, "WindowCount").number, 1);
    EXPECT_EQ(CI(kBusRoot, kIfApp, "WindowByIndex", 0).text, window);

    // Window: title set and read (Set answers the previous title), width 200 is right = left + 199
    // (Set answers the size applied).
    EXPECT_EQ(C(window, kIfWin, "Get", "title").text, "Main");
    EXPECT_EQ(C(window, kIfWin, "Set", "title", "Renamed").text, "Main");
    EXPECT_EQ(C(window, kIfWin, "Get", "title").text, "Renamed");
    const nws::Hwnd main_handle = static_cast<uWindow_nws*>(main_window)->Handle();
    EXPECT_EQ(nws::GetWindowText(main_handle), "Renamed");
    EXPECT_EQ(C(window, kIfWin, "Set", "width", "200").text, "200");
    EXPECT_EQ(main_window->ContentRect().right, main_window->ContentRect().left + 199);
    EXPECT_EQ(C(window, kIfWin, "Get", "width").text, "200");
    // A size beyond the screen is held to the screen, frame included, and answered as applied.
    const nws::Rect screen = nws::MonitorFromWindow(main_handle, nws::kNearest).full;
    for (const char* property : {"width", "height"}) {
        SCOPED_TRACE(property);
        const std::string applied = C(window, kIfWin, "Set", property, "99999999999").text;
        EXPECT_EQ(C(window, kIfWin, "Get", property).text, applied);
        const nws::Rect outer = nws::GetWindowRect(main_handle);
        const nws::Rect client = nws::GetClientRect(main_handle);
        const bool wide = property[0] == 'w';
        EXPECT_EQ(wide ? outer.w : outer.h, wide ? screen.w : screen.h);
        EXPECT_EQ(std::atol(applied.c_str()), wide ? client.w : client.h);
        EXPECT_EQ(C(window, kIfWin, "Set", property, "200").text, "200");
    }
    EXPECT_TRUE(C(window, kIfWin, "Set", "execute", "cmd_ok").Ok());

    // Views: FindView then Get 'titl'; one path when asked twice; navigation.
    r = C(window, kIfWin, "FindView", "label");
    ASSERT_TRUE(r.Ok()) << r.error;
    const std::string label = r.text;
    EXPECT_EQ(C(window, kIfWin, "FindView", "label").text, label);
    EXPECT_EQ(C(label, kIfView, "Get", "titl").text, "Hello");
    EXPECT_EQ(C(label, kIfView, "Set", "titl", "Bye").text, "Hello");
    EXPECT_EQ(C(label, kIfView, "Get", "titl").text, "Bye");
    const std::string a = C(label, kIfView, "ChildByName", "a").text;
    EXPECT_EQ(CI(label, kIfView, "ChildByIndex", 0).text, a);
    EXPECT_NE(CI(label, kIfView, "ChildByIndex", 1).text, a);
    EXPECT_EQ(C(a, kIfView, "Get", "name").text, "a");
    EXPECT_EQ(C(a, kIfView, "Parent").text, label);
    EXPECT_EQ(CI(label, kIfView, "ChildByIndex", 2).error, BusNames::kErrorNotFound);   // past the end

    // Documents.
    r = CI(kBusRoot, kIfApp, "DocumentByIndex", 1);
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.text, BusNames::DocumentPath(9));
    EXPECT_EQ(C(r.text, kIfDoc, "Get", "name").text, "Other.crvd");
    EXPECT_EQ(C(BusNames::DocumentPath(7), kIfDoc, "Get", "path").text, "/home/u/Show.crvd");
    EXPECT_EQ(C(BusNames::DocumentPath(7), kIfDoc, "Get", "modified").text, "true");
    EXPECT_EQ(CI(kBusRoot, kIfApp, "DocumentByIndex", 2).error, BusNames::kErrorNotFound);
}

// "execute" of a quit is answered once the quit is: refused, with an error that says why, the
// application running on; done, with the empty text as the application stops.
TEST_F(uHieroBusTest, AQuitIsAnsweredByWhatCameOfIt) {
    const std::string window = C(kBusRoot, kIfApp, "FindWindow", "").text;
    glass->refuse_close = true;
    bustest::Reply r = C(window, kIfWin, "Set", "execute", "cmd_quit");
    EXPECT_EQ(BusNames::kErrorRefused, r.error);
    EXPECT_EQ("The quit was refused: a window stayed open.", r.text);
    EXPECT_TRUE(app->IsRunning());
    EXPECT_FALSE(app->IsQuitRequested());
    // Another command is answered at once, as before.
    EXPECT_TRUE(C(window, kIfWin, "Set", "execute", "cmd_ok").Ok());
    glass->refuse_close = false;
    r = C(window, kIfWin, "Set", "execute", "cmd_quit");
    EXPECT_TRUE(r.Ok()) << r.error << ": " << r.text;
    EXPECT_EQ("", r.text);
    EXPECT_FALSE(app->IsRunning());
    // The quit closed the window, and its sash with it.
    main_sash = nullptr;
}

// A command its handler refuses is answered with the handler's words, never as done; the next
// command is answered by its own outcome.
TEST_F(uHieroBusTest, ACommandItsHandlerRefusesIsAnsweredWithWhy) {
    const std::string window = C(kBusRoot, kIfApp, "FindWindow", "").text;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const bustest::Reply r = C(window, kIfWin, "Set", "execute", "cmd_refused");
        EXPECT_EQ(BusNames::kErrorRefused, r.error);
        EXPECT_EQ("The take is starting.", r.text);
        const bustest::Reply ok = C(window, kIfWin, "Set", "execute", "cmd_ok");
        EXPECT_TRUE(ok.Ok()) << ok.error << ": " << ok.text;
    }
    // The operator's command (no automation around it) has nobody to answer: nothing is kept.
    EXPECT_TRUE(main_window->Cmd_Execute("cmd_refused"));
    EXPECT_TRUE(C(window, kIfWin, "Set", "execute", "cmd_ok").Ok());
}

// A command whose outcome comes later, from another thread, is answered with that outcome (done,
// or failed in its words), never as done when its handler returns; the commands after it are
// served meanwhile. The operator's command gets no ticket.
TEST_F(uHieroBusTest, ACommandWhoseOutcomeComesLaterIsAnsweredWithIt) {
    const std::string window = C(kBusRoot, kIfApp, "FindWindow", "").text;
    const bustest::Reply failed = C(window, kIfWin, "Set", "execute", "cmd_later_failed");
    EXPECT_EQ(BusNames::kErrorFailed, failed.error);
    EXPECT_EQ("The server never answered.", failed.text);
    const bustest::Reply done = C(window, kIfWin, "Set", "execute", "cmd_later_ok");
    EXPECT_TRUE(done.Ok()) << done.error << ": " << done.text;
    EXPECT_EQ("", done.text);
    EXPECT_EQ(2u, glass->deferred_tickets.size());
    // In-process, without a caller to answer, the ticket is let go: its answer is taken by nobody.
    EXPECT_TRUE(main_window->Cmd_Execute("cmd_later_ok"));
    EXPECT_EQ(0u, glass->deferred_tickets.back());
    EXPECT_TRUE(C(window, kIfWin, "Set", "execute", "cmd_ok").Ok());
}

// A second quit over automation while the first waits for a window's answer joins it: both calls
// are answered by what came of the quit, never as done before it is known.
TEST_F(uHieroBusTest, ASecondQuitIsAnsweredByWhatCameOfTheFirst) {
    const std::string window = C(kBusRoot, kIfApp, "FindWindow", "").text;
    sd_bus* second_client = bustest::Connect(daemon->Address());
    ASSERT_NE(second_client, nullptr);
    glass->hold_close = true;
    // The second quit comes: the window refuses then (its answer reaches the quit after the call).
    app->on_quit = [&](unsigned long asks) {
        if (asks == 2) glass->State_CloseResponse(false);
    };
    bustest::Reply first, second;
    OnClient([&] {
        std::thread t([&] { first = bustest::Call(client, window, kIfWin, "Set", "ss", "execute", "cmd_quit"); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!glass->close_asked.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        second = bustest::Call(second_client, window, kIfWin, "Set", "ss", "execute", "cmd_quit");
        t.join();
        return 0;
    });
    sd_bus_close_unref(second_client);
    EXPECT_TRUE(glass->close_asked.load());
    EXPECT_EQ(BusNames::kErrorRefused, first.error) << first.text;
    EXPECT_EQ(BusNames::kErrorRefused, second.error) << "answered before the quit's outcome: " << second.text;
    EXPECT_EQ("The quit was refused: a window stayed open.", second.text);
    EXPECT_TRUE(app->IsRunning());
    EXPECT_FALSE(app->IsQuitRequested());
}

// A quit closes the windows before it ends: a quit asked of one of them meanwhile (here the main
// window, whose close waits for a thread holding its views) joins the quit and is answered by what
// came of it; once the application stopped it is answered as done. A window closed without a quit
// stays an unknown object, and a quit asked of it starts nothing.
TEST_F(uHieroBusTest, AQuitAskedOfAWindowTheQuitClosedJoinsIt) {
    uWindow* other = wm->NewWindow(BusEntry("Other"), nullptr, 0);
    const std::string other_path = BusNames::WindowPath(other->WindowID());
    ASSERT_EQ(wm->CloseWindow(other->WindowID()), 0);
    EXPECT_EQ(C(other_path, kIfWin, "Set", "execute", "cmd_quit").error, BusNames::kErrorUnknownObject);
    EXPECT_FALSE(app->IsQuitRequested());

    const std::string window = BusNames::WindowPath(main_window->WindowID());
    sd_bus* second_client = bustest::Connect(daemon->Address());
    ASSERT_NE(second_client, nullptr);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        main_window->GUI_LockRead();
        stage = 1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (stage.load() != 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        main_window->GUI_UnlockRead();
    });
    while (stage.load() != 1) std::this_thread::yield();
    std::atomic<bool> asked_twice{false};
    app->on_quit = [&](unsigned long asks) {
        if (asks == 2) asked_twice = true;
    };
    bustest::Reply first, second;
    bool closed = false;
    OnClient([&] {
        std::thread t1([&] { first = bustest::Call(client, window, kIfWin, "Set", "ss", "execute", "cmd_quit"); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The quit agreed and closed the window (its deletion waits for the holder): the quit is
        // under way and unanswered.
        while (!(closed = bustest::Call(second_client, kBusRoot, kIfApp, "WindowCount", "").number == 0) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::atomic<bool> second_done{false};
        std::thread t2([&] {
            second = bustest::Call(second_client, window, kIfWin, "Set", "ss", "execute", "cmd_quit");
            second_done = true;
        });
        while (!asked_twice.load() && !second_done.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stage = 2;   // the window goes, and the quit ends
        t1.join();
        t2.join();
        return 0;
    });
    holder.join();
    main_sash = nullptr;
    EXPECT_TRUE(closed) << "the quit did not close the window within 60 s";
    EXPECT_TRUE(asked_twice.load()) << "the second quit did not join the first";
    EXPECT_TRUE(first.Ok()) << first.error << ": " << first.text;
    EXPECT_TRUE(second.Ok()) << second.error << ": " << second.text;
    EXPECT_EQ("", second.text);
    EXPECT_FALSE(app->IsRunning());
    // Once the application stopped: done; the window's other methods find no window.
    const bustest::Reply late = C(window, kIfWin, "Set", "execute", "cmd_quit");
    EXPECT_TRUE(late.Ok()) << late.error << ": " << late.text;
    EXPECT_EQ(C(window, kIfWin, "Get", "title").error, BusNames::kErrorUnknownObject);
    sd_bus_close_unref(second_client);
}

// Quits racing over automation: several callers ask at once while the program runs, and more once
// its loop has ended (the program then closes its windows and outputs, and nobody reads the bus).
// Each call is answered, by what came of the quit, before the program leaves the bus: none is told
// that the program went without replying.
TEST_F(uHieroBusTest, QuitsRacingAreEachAnsweredBeforeTheProgramLeavesTheBus) {
    const std::string window = BusNames::WindowPath(main_window->WindowID());
    constexpr int kRacing = 4;   // sent together while the loop runs
    constexpr int kLate = 3;     // sent once it has ended
    struct Caller {
        sd_bus* bus = nullptr;
        bool sent = false;
        bool answered = false;
        std::string error, text;
    };
    std::vector<Caller> callers(kRacing + kLate);
    for (Caller& c : callers) {
        c.bus = bustest::Connect(daemon->Address());
        ASSERT_NE(c.bus, nullptr);
    }
    auto on_reply = [](sd_bus_message* m, void* user, sd_bus_error*) -> int {
        auto* c = static_cast<Caller*>(user);
        c->answered = true;
        if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
            c->error = e->name ? e->name : "?";
            c->text = e->message ? e->message : "";
        } else if (const char* t = nullptr; sd_bus_message_read(m, "s", &t) >= 0 && t) {
            c->text = t;
        }
        return 0;
    };
    auto send = [&](Caller& c) {
        c.sent = sd_bus_call_method_async(c.bus, nullptr, "com.ostrel.Corvane", window.c_str(), kIfWin, "Set", on_reply,
                                          &c, "ss", "execute", "cmd_quit") >= 0 &&
                 sd_bus_flush(c.bus) >= 0;
    };
    std::atomic<bool> loop_ended{false}, late_sent{false};
    std::thread clients([&] {
        for (int i = 0; i < kRacing; ++i) send(callers[i]);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!loop_ended.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = kRacing; i < kRacing + kLate; ++i) {
            send(callers[i]);
            // The bus keeps a connection's messages in order: once it has answered this, it has
            // handed the quit before it to the program.
            sd_bus_error e = SD_BUS_ERROR_NULL;
            sd_bus_call_method(callers[i].bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetId", &e, nullptr, "");
            sd_bus_error_free(&e);
        }
        late_sent = true;
        auto all_answered = [&] {
            for (const Caller& c : callers)
                if (c.sent && !c.answered) return false;
            return true;
        };
        while (!all_answered() && std::chrono::steady_clock::now() < until + std::chrono::seconds(60)) {
            bool busy = false;
            for (Caller& c : callers) busy |= sd_bus_process(c.bus, nullptr) > 0;
            if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The loop, as the program runs it, until the quit stops the application.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app->IsRunning() && std::chrono::steady_clock::now() < until) PumpOnce();
    const bool stopped = !app->IsRunning();
    loop_ended = true;
    while (!late_sent.load() && std::chrono::steady_clock::now() < until + std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The program ends: its windows, and the server with the window manager.
    main_sash = nullptr;
    app.reset();
    clients.join();
    EXPECT_TRUE(stopped) << "the quits did not stop the application within 60 s";
    for (size_t i = 0; i < callers.size(); ++i) {
        SCOPED_TRACE(i < size_t(kRacing) ? "racing quit " + std::to_string(i) : "late quit " + std::to_string(i));
        const Caller& c = callers[i];
        EXPECT_TRUE(c.sent);
        EXPECT_TRUE(c.answered) << "no answer within 60 s";
        EXPECT_EQ("", c.error) << c.text;
        EXPECT_EQ("", c.text);
        sd_bus_close_unref(c.bus);
    }
}

TEST_F(uHieroBusTest, ErrorsAreAnsweredNeverACrash) {
    const std::string window = C(kBusRoot, kIfApp, "FindWindow", "").text;
    const std::string label = C(window, kIfWin, "FindView", "label").text;
    uView* label_view = nullptr;
    ASSERT_EQ(main_window->Hiero_FindView(&label_view, "label"), 0);
    main_window->GUI_LockWrite();
    label_view->SetCString("huge", std::string(BusNames::kMaxAnswer + 1, 'x').c_str());
    label_view->SetCString("latin1", "caf\xe9");
    main_window->GUI_UnlockWrite();
    const std::string long_name(BusNames::kMaxName + 1, 'n');
    const std::string long_value(BusNames::kMaxValue + 1, 'v');

    struct Case {
        const char* what;
        std::function<bustest::Reply()> call;
        std::string error;
    };
    const Case cases[] = {
        {"no window of that title", [&] { return C(kBusRoot, kIfApp, "FindWindow", "Nowhere"); }, BusNames::kErrorNotFound},
        {"index past the windows", [&] { return CI(kBusRoot, kIfApp, "WindowByIndex", 1); }, BusNames::kErrorNotFound},
        {"negative index", [&] { return CI(kBusRoot, kIfApp, "WindowByIndex", -1); }, BusNames::kErrorNotFound},
        {"no view of that name", [&] { return C(window, kIfWin, "FindView", "nowhere"); }, BusNames::kErrorNotFound},
        {"no parent above the root", [&] {
             bustest::Reply up = C(label, kIfView, "Parent");
             for (int i = 0; i < 5 && up.Ok(); ++i) up = C(up.text, kIfView, "Parent");
             return up;
         }, BusNames::kErrorNotFound},
        {"unknown window property", [&] { return C(window, kIfWin, "Get", "colour"); }, BusNames::kErrorUnknownProperty},
        {"unknown window property set", [&] { return C(window, kIfWin, "Set", "colour", "red"); },
         BusNames::kErrorUnknownProperty},
        {"a width that is no whole number", [&] { return C(window, kIfWin, "Set", "width", "200abc"); },
         BusNames::kErrorInvalidArgs},
        {"unknown document property", [&] { return C(BusNames::DocumentPath(7), kIfDoc, "Get", "owner"); },
         BusNames::kErrorUnknownProperty},
        {"execute nobody handles", [&] { return C(window, kIfWin, "Set", "execute", "cmd_nobody"); },
         BusNames::kErrorNotHandled},
        {"a window that never was", [&] { return C(BusNames::WindowPath(999), kIfWin, "Get", "title"); },
         BusNames::kErrorUnknownObject},
        {"a view number never given", [&] { return C(BusNames::ViewPath(main_window->WindowID(), 99999), kIfView, "Get", "x"); },
         BusNames::kErrorUnknownObject},
        {"a document gone", [&] { return C(BusNames::DocumentPath(8), kIfDoc, "Get", "name"); }, BusNames::kErrorUnknownObject},
        {"a path with a leading zero", [&] { return C(kBusRoot + std::string("/window/01"), kIfWin, "Get", "title"); },
         BusNames::kErrorUnknownObject},
        {"a wrong method", [&] { return C(window, kIfWin, "Explode"); }, SD_BUS_ERROR_UNKNOWN_METHOD},
        {"a wrong signature", [&] { return CI(window, kIfWin, "Get", 5); }, SD_BUS_ERROR_INVALID_ARGS},
        {"a name over 256 bytes", [&] { return C(window, kIfWin, "Get", long_name.c_str()); },
         BusNames::kErrorLimitsExceeded},
        {"a value over 64 KiB", [&] { return C(window, kIfWin, "Set", "title", long_value.c_str()); },
         BusNames::kErrorLimitsExceeded},
        {"an answer over 1 MiB", [&] { return C(label, kIfView, "Get", "huge"); }, BusNames::kErrorLimitsExceeded},
        {"an answer not UTF-8", [&] { return C(label, kIfView, "Get", "latin1"); }, BusNames::kErrorInvalidArgs},
    };
    for (const Case& c : cases) {
        const bustest::Reply r = c.call();
        EXPECT_EQ(r.error, c.error) << c.what << ": " << r.text;
    }
    EXPECT_EQ(C(window, kIfWin, "Get", "title").text, "Main");   // nothing changed by the refusals
    EXPECT_TRUE(server->IsOn());
}

// A property no object has is an unknown property on every object, named in the answer; a value
// that does not read as the property's type is refused, naming the property, and nothing is stored.
TEST_F(uHieroBusTest, UnknownPropertiesAndUnsuitableValuesAreRefusedInWords) {
    const std::string window = C(kBusRoot, kIfApp, "FindWindow", "").text;
    const std::string label = C(window, kIfWin, "FindView", "label").text;
    uView* label_view = nullptr;
    ASSERT_EQ(main_window->Hiero_FindView(&label_view, "label"), 0);
    main_window->GUI_LockWrite();
    label_view->SetRect('fram', yRect(0, 0, 99, 19));
    label_view->SetColor("tint", yColor(1, 2, 3, 255));
    label_view->SetInt32("count", 5);
    main_window->GUI_UnlockWrite();
    const std::string frame_before = C(label, kIfView, "Get", "frame").text;
    ASSERT_EQ(frame_before, "0,0,99,19");

    struct Case {
        const char* what;
        std::function<bustest::Reply()> call;
        std::string error;
        const char* names;   // the property the answer names
    };
    const Case cases[] = {
        {"application get", [&] { return C(kBusRoot, kIfApp, "Get", "colour"); }, BusNames::kErrorUnknownProperty, "colour"},
        {"application set", [&] { return C(kBusRoot, kIfApp, "Set", "colour", "red"); }, BusNames::kErrorUnknownProperty,
         "colour"},
        {"window get", [&] { return C(window, kIfWin, "Get", "colour"); }, BusNames::kErrorUnknownProperty, "colour"},
        {"view get", [&] { return C(label, kIfView, "Get", "colour"); }, BusNames::kErrorUnknownProperty, "colour"},
        {"view set", [&] { return C(label, kIfView, "Set", "colour", "red"); }, BusNames::kErrorUnknownProperty, "colour"},
        {"document get", [&] { return C(BusNames::DocumentPath(7), kIfDoc, "Get", "colour"); },
         BusNames::kErrorUnknownProperty, "colour"},
        {"a frame of words", [&] { return C(label, kIfView, "Set", "frame", "garbage"); }, BusNames::kErrorInvalidArgs,
         "frame"},
        {"a frame of two numbers", [&] { return C(label, kIfView, "Set", "frame", "1,2"); }, BusNames::kErrorInvalidArgs,
         "frame"},
        {"visible as a word", [&] { return C(label, kIfView, "Set", "visible", "maybe"); }, BusNames::kErrorInvalidArgs,
         "visible"},
        {"a number of words", [&] { return C(label, kIfView, "Set", "count", "five"); }, BusNames::kErrorInvalidArgs,
         "count"},
        {"a colour past 255", [&] { return C(label, kIfView, "Set", "tint", "1,2,300"); }, BusNames::kErrorInvalidArgs,
         "tint"},
        {"a width of words", [&] { return C(window, kIfWin, "Set", "width", "wide"); }, BusNames::kErrorInvalidArgs,
         "width"},
    };
    for (const Case& c : cases) {
        const bustest::Reply r = c.call();
        EXPECT_EQ(r.error, c.error) << c.what << ": " << r.text;
        EXPECT_NE(r.text.find(std::string("'") + c.names + "'"), std::string::npos) << c.what << ": " << r.text;
    }
    EXPECT_EQ(C(label, kIfView, "Get", "frame").text, frame_before);
    EXPECT_EQ(C(label, kIfView, "Get", "count").text, "5");
    EXPECT_EQ(C(label, kIfView, "Get", "tint").text, "1,2,3");
    main_window->GUI_LockWrite();
    EXPECT_FALSE(label_view->ExistsName("colour"));
    EXPECT_TRUE(label_view->AsBool('visi', true));
    main_window->GUI_UnlockWrite();

    // Values that read as the type are taken, and a vocabulary attribute the view does not hold yet
    // reads empty.
    EXPECT_EQ(C(label, kIfView, "Get", "checked").text, "");
    EXPECT_TRUE(C(label, kIfView, "Set", "count", "7").Ok());
    EXPECT_EQ(C(label, kIfView, "Get", "count").text, "7");
    EXPECT_EQ(C(label, kIfView, "Set", "tint", "10,20,30,40").text, "1,2,3");
    EXPECT_EQ(C(label, kIfView, "Get", "tint").text, "10,20,30,40");
    EXPECT_TRUE(C(label, kIfView, "Set", "tint", "#FF0000").Ok());
    EXPECT_TRUE(C(label, kIfView, "Set", "frame", "0,0,79,19").Ok());
    EXPECT_TRUE(server->IsOn());
}

namespace {
// A view whose native window is filled with one colour and shown and hidden with the view, as a
// widget's is.
class PaintedView : public uView, public uHWND {
public:
    PaintedView(const yRecord& element, nws::Colour colour) : uView(TestPurse(), element), colour_(colour) {}
    ~PaintedView() override { DoDestroyWindow(); }
    void AttachToWindow() override {
        uView::AttachToWindow();
        uOSData parent;
        if (GetHWND() || GetOSData_Parent(parent) != 0 || !parent.window) return;
        uHWND::EnsureWidgetClass();
        DoCreateWindow("urvo::widget:std", 0, IsVisible(true) ? uint32_t(nws::kWsVisible) : 0u, parent.window, Frame(), "");
    }
    void DetachFromWindow() override {
        DoDestroyWindow();
        uView::DetachFromWindow();
    }
    void SetFrame(const yRect& frame) override {
        uView::SetFrame(frame);
        if (GetHWND()) DoMoveWindow(Frame(), true);
    }
    void VisibilityChanged() override {
        uView::VisibilityChanged();
        HWND_SetVisible(IsVisible(true));
    }
    intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override {
        if (msg != nws::kMsgPaint) return uHWND::WindowProc(previous, hwnd, msg, w, l);
        nws::PaintStruct ps;
        nws::DC& dc = nws::BeginPaint(hwnd, ps);
        if (dc.Valid()) dc.FillRect(nws::GetClientRect(hwnd), colour_);
        nws::EndPaint(hwnd, ps);
        return 0;
    }

private:
    nws::Colour colour_;
};
}  // namespace

// A view attribute of the vocabulary takes only what views read it as, whatever the view held
// before (a text stored by a description or an earlier Set); Get answers the view's state.
TEST_F(uHieroBusTest, ViewAttributesKeepTheTypeViewsReadWhateverWasStored) {
    const std::string window = C(kBusRoot, kIfApp, "FindWindow", "").text;
    const std::string label = C(window, kIfWin, "FindView", "label").text;
    uView* label_view = nullptr;
    ASSERT_EQ(main_window->Hiero_FindView(&label_view, "label"), 0);
    main_window->GUI_LockWrite();
    // As a description writes them: text the views read as a bool and as a whole number.
    label_view->SetCString('chk.', "true");
    label_view->SetCString('tOrd', "3");
    label_view->SetBool("armed", false);   // outside the vocabulary: the type held is kept
    label_view->SetInt32("count", 5);
    main_window->GUI_UnlockWrite();

    struct Case {
        const char* property;
        const char* value;
        bool taken;
        const char* get;   // Get afterwards
    };
    const Case cases[] = {
        // A shown view answers that it is shown.
        {"visible", nullptr, true, "1"},
        {"visible", "maybe", false, "1"},
        {"visible", "true", true, "1"},
        {"visible", "maybe", false, "1"},   // a text stored before does not make it text
        {"visible", "2", false, "1"},
        {"visible", "False", true, "0"},
        {"visible", "1", true, "1"},
        {"visible", "true", true, "1"},     // a whole number stored before does not make it one
        {"ghosted", nullptr, true, "0"},
        {"ghosted", "yes", true, "1"},
        {"ghosted", "no", true, "0"},
        {"checked", nullptr, true, "1"},    // "true" as the views read it
        {"checked", "maybe", false, "1"},
        {"checked", "0", true, "0"},
        {"tab_order", "three", false, "3"},
        {"tab_order", "4.5", false, "3"},
        {"tab_order", "4", true, "4"},
        {"tab_order", "fourth", false, "4"},
        // Rectangles: a frame neither empty nor reversed (one pixel is not empty).
        {"frame", "10,20,5,5", false, nullptr},
        {"frame", "10,20,9,40", false, nullptr},
        {"frame", "10,20,30", false, nullptr},
        {"frame", "0,0,79,19", true, "0,0,79,19"},
        {"frame", "5,5,5,5", true, "5,5,5,5"},
        {"min_width", "wide", false, ""},
        {"min_width", "12", true, "12"},
        {"value", "half", false, ""},
        {"value", "0.5", true, "0.5"},
        {"value", "true", true, "1"},
        {"value", "half", false, "1"},
        {"name", "12", true, "12"},          // a name is text, also when it reads as a number
        {"name", "label", true, "label"},
        {"armed", "true", true, "1"},
        {"armed", "maybe", false, "1"},
        {"armed", "2", false, "1"},
        {"count", "7.5", false, "5"},
        {"count", "7", true, "7"},
        // Insets not below 0, or one whole number as a picture reads them.
        {"border", "-1,0,0,0", false, "0,0,0,0"},
        {"border", "1,2,3,4", true, "1,2,3,4"},
        {"border", "4", true, "4"},
        {"border", "1,2,3,4", true, "1,2,3,4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + (c.value ? c.value : "(get)"));
        if (c.value) {
            const bustest::Reply r = C(label, kIfView, "Set", c.property, c.value);
            EXPECT_EQ(r.Ok(), c.taken) << r.error << " " << r.text;
            if (!c.taken) {
                EXPECT_EQ(r.error, BusNames::kErrorInvalidArgs);
                EXPECT_NE(r.text.find(std::string("'") + c.property + "'"), std::string::npos) << r.text;
            }
        }
        if (c.get) {
            EXPECT_EQ(C(label, kIfView, "Get", c.property).text, c.get);
        }
    }
    // The refusal says what the property takes.
    EXPECT_NE(C(label, kIfView, "Set", "visible", "maybe").text.find("true, false, 1 or 0"), std::string::npos);
    // Views never hidden answer that they are shown.
    for (const char* child : {"a", "b"}) {
        const std::string view = C(label, kIfView, "ChildByName", child).text;
        EXPECT_EQ(C(view, kIfView, "Get", "visible").text, "1") << child;
    }
    main_window->GUI_LockWrite();
    EXPECT_EQ(label_view->VariableTypeByID('visi'), yVarBool);
    EXPECT_EQ(label_view->VariableTypeByID('chk.'), yVarBool);
    EXPECT_EQ(label_view->VariableTypeByID('tOrd'), yVarInt32);
    EXPECT_EQ(label_view->VariableTypeByID('name'), yVarText);
    EXPECT_EQ(label_view->VariableTypeByID(uint32_t(yStringID::ID("armed"))), yVarBool);
    main_window->GUI_UnlockWrite();
}

// Hiding a view over the bus hides it at once, and its flow closes up; showing it undoes both.
TEST_F(uHieroBusTest, SetVisibleHidesAndShowsTheViewAtOnce) {
    const nws::Colour red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    main_window->Notice_OSHasResized(300, 200);
    main_window->Show(true);
    uView* label_view = nullptr;
    ASSERT_EQ(main_window->Hiero_FindView(&label_view, "label"), 0);
    auto* flow = new uFlow(TestPurse(), Element("uFlow", {{"name", "flow"}, {"direction", "v"}}));
    flow->AddChildView(new PaintedView(Element("view", {{"name", "red"}, {"height", "30"}, {"weight", "0"}}), red));
    flow->AddChildView(new PaintedView(Element("view", {{"name", "blue"}, {"height", "30"}, {"weight", "0"}}), blue));
    main_window->GUI_LockWrite();
    label_view->AddChildView(flow);
    main_window->GUI_UnlockWrite();
    const nws::Hwnd top = static_cast<uWindow_nws*>(main_window)->Handle();
    auto pixel = [&](int32_t y) {
        nws::test::RunUntilIdle();
        return nws::test::ReadPixel(top, 10, y);
    };
    ASSERT_EQ(pixel(5), red);
    ASSERT_EQ(pixel(45), blue);

    const std::string window = C(kBusRoot, kIfApp, "FindWindow", "").text;
    const std::string view = C(window, kIfWin, "FindView", "red").text;
    ASSERT_TRUE(C(view, kIfView, "Set", "visible", "0").Ok());
    EXPECT_EQ(pixel(5), blue);    // gone, and blue moved up into its place
    EXPECT_NE(pixel(45), blue);
    EXPECT_NE(pixel(45), red);
    EXPECT_EQ(C(view, kIfView, "Get", "visible").text, "0");
    ASSERT_TRUE(C(view, kIfView, "Set", "visible", "1").Ok());
    EXPECT_EQ(pixel(5), red);
    EXPECT_EQ(pixel(45), blue);
    EXPECT_EQ(C(view, kIfView, "Get", "visible").text, "1");
}

TEST_F(uHieroBusTest, MoreThan256WaitingCallsAreRefusedAtOnce) {
    // Sent before the server reads any of them, so they all arrive in one processing round.
    const int kCalls = 300;
    std::vector<sd_bus_message*> replies;
    int answered = 0, refused = 0;
    auto on_reply = [](sd_bus_message* m, void* user, sd_bus_error*) -> int {
        auto* counts = static_cast<std::pair<int*, int*>*>(user);
        const sd_bus_error* e = sd_bus_message_get_error(m);
        if (e && std::strcmp(e->name, BusNames::kErrorLimitsExceeded) == 0) ++*counts->second;
        else if (!e) ++*counts->first;
        return 0;
    };
    std::pair<int*, int*> counts{&answered, &refused};
    for (int i = 0; i < kCalls; ++i)
        ASSERT_GE(sd_bus_call_method_async(client, nullptr, "com.ostrel.Corvane", kBusRoot, kIfApp, "WindowCount", on_reply,
                                           &counts, ""),
                  0);
    ASSERT_GE(sd_bus_flush(client), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int guard = 0; guard < 20000 && answered + refused < kCalls; ++guard) {
        PumpOnce();
        while (sd_bus_process(client, nullptr) > 0) {}
    }
    EXPECT_EQ(answered + refused, kCalls);
    EXPECT_GE(answered, int(BusNames::kMaxWaiting));
    EXPECT_GT(refused, 0);   // the queue was full when they came
    EXPECT_EQ(server->Waiting(), 0u);
}

// A flood of Set calls sent without waiting, while an "execute" runs a modal loop so that none is
// served: the first 256 wait, every later one is refused at once while the loop still runs, and
// each call has its answer once the loop ends.
TEST_F(uHieroBusTest, AFloodOfSetCallsPastTheBoundIsRefusedAtOnceAndEveryCallAnswered) {
    const int kCalls = 400;
    const int kPastBound = kCalls - int(BusNames::kMaxWaiting);
    const std::string window = BusNames::WindowPath(main_window->WindowID());
    struct Counts {
        int ok = 0, limits = 0, other = 0;
        int All() const { return ok + limits + other; }
    } counts;
    auto on_reply = [](sd_bus_message* m, void* user, sd_bus_error*) -> int {
        auto* c = static_cast<Counts*>(user);
        const sd_bus_error* e = sd_bus_message_get_error(m);
        if (!e) ++c->ok;
        else if (std::strcmp(e->name, BusNames::kErrorLimitsExceeded) == 0) ++c->limits;
        else ++c->other;
        return 0;
    };
    std::atomic<bool> execute_returned{false}, finished{false};
    int refused_in_loop = -1;
    bool modal_when_refused = false;
    std::thread executor([&] {
        sd_bus* c = bustest::Connect(daemon->Address());
        bustest::Call(c, window, kIfWin, "Set", "ss", "execute", "cmd_modal");
        execute_returned = true;
        sd_bus_close_unref(c);
    });
    std::thread flood([&] {
        while (!glass->in_modal.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sd_bus* c = bustest::Connect(daemon->Address());
        for (int i = 0; i < kCalls && c; ++i) {
            const std::string title = "Flood " + std::to_string(i);
            if (sd_bus_call_method_async(c, nullptr, "com.ostrel.Corvane", window.c_str(), kIfWin, "Set", on_reply, &counts,
                                         "ss", "title", title.c_str()) < 0)
                ++counts.other;
        }
        // Answers as they come, until the condition holds or 30 s have passed.
        auto process_until = [&](auto done) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (c && !done() && std::chrono::steady_clock::now() < until)
                if (sd_bus_process(c, nullptr) == 0) sd_bus_wait(c, 100000);
        };
        process_until([&] { return counts.All() >= kPastBound; });
        refused_in_loop = counts.limits;
        modal_when_refused = glass->in_modal.load();
        nws::RunOnMainThread([&] { glass->done = true; });
        nws::PostMessage(0, nws::kMsgNull, 0, 0);   // the loop looks at its flag after a message
        process_until([&] { return counts.All() >= kCalls; });
        if (c) sd_bus_close_unref(c);
        finished = true;
    });
    while (!finished.load() || !execute_returned.load()) PumpOnce();
    executor.join();
    flood.join();
    EXPECT_GE(refused_in_loop, kPastBound);
    EXPECT_TRUE(modal_when_refused) << "refused only once the loop had ended";
    EXPECT_EQ(counts.ok + counts.limits, kCalls);
    EXPECT_EQ(counts.other, 0);
    EXPECT_GT(counts.ok, 0);   // those that waited were served after the loop
    EXPECT_EQ(server->Waiting(), 0u);
    EXPECT_TRUE(server->IsOn());
}

TEST_F(uHieroBusTest, AWindowClosedBetweenFindWindowAndGetIsAnUnknownObject) {
    uWindow* other = wm->NewWindow(BusEntry("Other"), nullptr, 0);
    const std::string path = C(kBusRoot, kIfApp, "FindWindow", "Other").text;
    EXPECT_EQ(path, BusNames::WindowPath(other->WindowID()));
    const std::string view_path = C(BusNames::WindowPath(main_window->WindowID()), kIfWin, "FindView", "label").text;
    ASSERT_EQ(wm->CloseWindow(other->WindowID()), 0);
    EXPECT_EQ(C(path, kIfWin, "Get", "title").error, BusNames::kErrorUnknownObject);
    EXPECT_EQ(C(kBusRoot, kIfApp, "WindowCount").number, 1);
    // The main window's views go with it.
    const long main_id = main_window->WindowID();
    main_sash->RemoveGlass(glass.get());
    ASSERT_EQ(wm->CloseWindow(main_id), 0);
    main_sash = nullptr;
    EXPECT_EQ(C(view_path, kIfView, "Get", "titl").error, BusNames::kErrorUnknownObject);
    EXPECT_EQ(uHiero_BusView::Count(), 0u);
}

TEST_F(uHieroBusTest, AGlassThreadDeletingViewsNeverHandsOutAFreedView) {
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    uRootView* root = main_window->RootView();
    ASSERT_NE(root, nullptr);
    auto add_victim = [&] {
        main_window->GUI_LockWrite();
        static_cast<uView*>(root)->AddChildView(new uView(TestPurse(), Element("view", {{"name", "victim"}, {"titl", "v"}})));
        main_window->GUI_UnlockWrite();
    };
    add_victim();
    std::thread glass_thread([&] {
        while (!stop.load()) {
            main_window->GUI_LockWrite();
            uView* victim = static_cast<uView*>(root)->ChildByName("victim", true);
            if (victim) delete victim->Parent()->RemoveChildPtr(victim);
            main_window->GUI_UnlockWrite();
            add_victim();
            ++rounds;
            std::this_thread::sleep_for(std::chrono::microseconds(300));   // calls find it now and then
        }
    });
    const std::string window = BusNames::WindowPath(main_window->WindowID());
    const auto counts = OnClient([&] {
        std::pair<long, long> ok_gone{0, 0};
        // The glass thread may have the victim out of the window at any moment: found once first.
        std::string path;
        for (int tries = 0; tries < 1000 && path.empty(); ++tries) {
            const bustest::Reply found = bustest::Call(client, window, kIfWin, "FindView", "s", "victim");
            if (found.Ok()) path = found.text;
        }
        EXPECT_FALSE(path.empty());
        for (int i = 0; i < 10000 && !path.empty(); ++i) {
            const bustest::Reply r = bustest::Call(client, path, kIfView, "Get", "s", "titl");
            if (r.Ok()) {
                ++ok_gone.first;
                if (r.text != "v") ++ok_gone.second;   // never anything else
            } else {
                EXPECT_EQ(r.error, BusNames::kErrorUnknownObject);
                const bustest::Reply again = bustest::Call(client, window, kIfWin, "FindView", "s", "victim");
                if (again.Ok()) path = again.text;
            }
        }
        return ok_gone;
    });
    stop = true;
    glass_thread.join();
    EXPECT_GT(counts.first, 0);
    EXPECT_EQ(counts.second, 0);
    EXPECT_GT(rounds.load(), 0);
}

TEST_F(uHieroBusTest, DuringAModalLoopGetIsServedAndSetWaitsForItsEnd) {
    const std::string window = BusNames::WindowPath(main_window->WindowID());
    std::atomic<bool> execute_returned{false}, set_returned{false}, set_after_execute{false};
    bustest::Reply get_during, set_reply, execute_reply;
    bool set_waited = false, still_modal = false;
    std::atomic<bool> finished{false};
    std::thread executor([&] {
        sd_bus* c = bustest::Connect(daemon->Address());
        execute_reply = bustest::Call(c, window, kIfWin, "Set", "ss", "execute", "cmd_modal");
        execute_returned = true;
        sd_bus_close_unref(c);
    });
    std::thread controller([&] {
        while (!glass->in_modal.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::thread setter([&] {
            sd_bus* c = bustest::Connect(daemon->Address());
            set_reply = bustest::Call(c, window, kIfWin, "Set", "ss", "title", "Changed");
            set_after_execute = !glass->in_modal.load();   // served once the loop had ended
            set_returned = true;
            sd_bus_close_unref(c);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));   // the Set has arrived by now
        sd_bus* c = bustest::Connect(daemon->Address());
        get_during = bustest::Call(c, window, kIfWin, "Get", "s", "title");
        still_modal = glass->in_modal.load();
        set_waited = !set_returned.load();
        sd_bus_close_unref(c);
        nws::RunOnMainThread([&] { glass->done = true; });
        nws::PostMessage(0, nws::kMsgNull, 0, 0);   // the loop looks at its flag after a message
        setter.join();
        finished = true;
    });
    while (!finished.load() || !execute_returned.load()) PumpOnce();
    executor.join();
    controller.join();
    EXPECT_TRUE(execute_reply.Ok()) << execute_reply.error;
    EXPECT_EQ(get_during.text, "Main");   // served during the loop, before the Set
    EXPECT_TRUE(still_modal);
    EXPECT_TRUE(set_waited);
    EXPECT_TRUE(set_reply.Ok());
    EXPECT_EQ(set_reply.text, "Main");
    EXPECT_TRUE(set_after_execute.load());
    yString title;
    main_window->WindowTitle(&title);
    EXPECT_STREQ(title.CString(), "Changed");
}

// Every call is answered within a bound: a Set waiting for a modal loop that does not end is
// refused once it waited its bound, while the loop still runs.
TEST_F(uHieroBusTest, ASetWaitingPastItsBoundIsRefusedWhileTheModalLoopRuns) {
    server->SetMaxWait(200000);
    const std::string window = BusNames::WindowPath(main_window->WindowID());
    std::atomic<bool> execute_returned{false}, set_returned{false}, finished{false};
    bustest::Reply set_reply;
    bool modal_when_answered = false;
    std::thread executor([&] {
        sd_bus* c = bustest::Connect(daemon->Address());
        bustest::Call(c, window, kIfWin, "Set", "ss", "execute", "cmd_modal");
        execute_returned = true;
        sd_bus_close_unref(c);
    });
    std::thread controller([&] {
        while (!glass->in_modal.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::thread setter([&] {
            sd_bus* c = bustest::Connect(daemon->Address());
            set_reply = bustest::Call(c, window, kIfWin, "Set", "ss", "title", "Changed");
            modal_when_answered = glass->in_modal.load();
            set_returned = true;
            sd_bus_close_unref(c);
        });
        // The loop's clock is the test's (its retry timer does not run): a Get now and then lets
        // the server look at its queue, as any bus traffic does. Bounded by the client's timeout.
        sd_bus* c = bustest::Connect(daemon->Address());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!set_returned.load() && std::chrono::steady_clock::now() < until) {
            bustest::Call(c, window, kIfWin, "Get", "s", "title");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sd_bus_close_unref(c);
        nws::RunOnMainThread([&] { glass->done = true; });
        nws::PostMessage(0, nws::kMsgNull, 0, 0);
        setter.join();
        finished = true;
    });
    while (!finished.load() || !execute_returned.load()) PumpOnce();
    executor.join();
    controller.join();
    EXPECT_EQ(std::string(BusNames::kErrorLimitsExceeded), set_reply.error);
    EXPECT_TRUE(modal_when_answered) << "answered only once the loop had ended";
    yString title;
    main_window->WindowTitle(&title);
    EXPECT_STREQ(title.CString(), "Main");
}

TEST_F(uHieroBusTest, NoBusOrATakenNameLeavesAutomationOffAndTheProgramRuns) {
    // The name is this fixture's server's already.
    EXPECT_EQ(uHiero_BusServer::Open(*wm), nullptr);
    EXPECT_EQ(uHiero_BusServer::Open(*wm, "unix:path=/nonexistent/corvane-bus"), nullptr);
    const std::string saved = daemon->Address();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_runtime = runtime ? runtime : "";
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(uHiero_BusServer::Open(*wm), nullptr);   // never autolaunch, never the system bus
    if (!saved_runtime.empty()) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    EXPECT_EQ(C(kBusRoot, kIfApp, "WindowCount").number, 1);   // the first server serves on
}

TEST_F(uHieroBusTest, TheDaemonKilledMidRunTurnsAutomationOff) {
    bustest::Daemon own;
    ASSERT_TRUE(own.Running());
    std::unique_ptr<uHiero_BusServer> second(uHiero_BusServer::Open(*wm, own.Address().c_str()));
    ASSERT_NE(second, nullptr);
    sd_bus* c = bustest::Connect(own.Address());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(OnClient([&] { return bustest::Call(c, kBusRoot, kIfApp, "WindowCount", ""); }).number, 1);
    sd_bus_close_unref(c);
    own.Stop(SIGKILL);
    for (int i = 0; i < 20000 && second->IsOn(); ++i) PumpOnce();
    EXPECT_FALSE(second->IsOn());
    EXPECT_TRUE(server->IsOn());
    EXPECT_EQ(C(kBusRoot, kIfApp, "WindowCount").number, 1);   // the program and the other bus run on
}

TEST_F(uHieroBusTest, AnotherUserCannotConnectAndWhereLetInIsDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child under uid 65534";
    TestFolder folder;
    folder.WriteFile("open.conf", bustest::OpenToEveryoneConfig());
    bustest::Daemon open(folder.File("open.conf"));
    ASSERT_TRUE(open.Running());
    std::unique_ptr<uHiero_BusServer> second(uHiero_BusServer::Open(*wm, open.Address().c_str()));
    ASSERT_NE(second, nullptr);

    // The child's exit code: 0 no connection, 1 AccessDenied, 2 another error, 3 answered, 4 setup.
    auto child_result = [&](const std::string& address, const char* interface = kIfApp,
                            const char* method = "WindowCount") {
        const pid_t pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
            sd_bus* c = bustest::Connect(address);
            if (!c) _exit(0);
            sd_bus_error e = SD_BUS_ERROR_NULL;
            sd_bus_message* reply = nullptr;
            const int r = sd_bus_call_method(c, "com.ostrel.Corvane", kBusRoot, interface, method, &e, &reply, "");
            if (r >= 0) _exit(3);
            if (e.name && std::strcmp(e.name, BusNames::kErrorAccessDenied) == 0) _exit(1);
            _exit(r == -ECONNRESET || r == -ENOTCONN || r == -EACCES || r == -EPERM ? 0 : 2);
        }
        int status = -1;
        for (int i = 0; i < 200000; ++i) {
            PumpOnce();
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -2;
    };
    EXPECT_EQ(child_result(daemon->Address()), 0);   // the session bus admits only its user
    EXPECT_EQ(child_result(open.Address()), 1);      // let in by the bus: the call is still refused
    // So are the calls sd-bus would answer by itself.
    for (const auto& [interface, method] : {std::pair{"org.freedesktop.DBus.Introspectable", "Introspect"},
                                            std::pair{"org.freedesktop.DBus.Peer", "Ping"},
                                            std::pair{"org.freedesktop.DBus.Peer", "GetMachineId"}}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(child_result(open.Address(), interface, method), 1);
    }
    // The user's own calls to them are answered.
    sd_bus* own = bustest::Connect(open.Address());
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(OnClient([&] { return bustest::Call(own, kBusRoot, "org.freedesktop.DBus.Peer", "Ping", ""); }).Ok());
    sd_bus_close_unref(own);
}

TEST(uHieroBusUtilsTest, PathsNamesAndText) {
    long window = 0;
    uint64_t number = 0;
    struct PathCase {
        const char* path;
        BusNames::Kind kind;
        long window;
        uint64_t number;
    };
    const PathCase paths[] = {
        {"/com/ostrel/Corvane", BusNames::Kind::kApplication, 0, 0},
        {"/com/ostrel/Corvane/window/12", BusNames::Kind::kWindow, 12, 0},
        {"/com/ostrel/Corvane/window/12/view/3", BusNames::Kind::kView, 12, 3},
        {"/com/ostrel/Corvane/document/4", BusNames::Kind::kDocument, 0, 4},
        {"/com/ostrel/Corvane/window/0", BusNames::Kind::kNone, 0, 0},
        {"/com/ostrel/Corvane/window/012", BusNames::Kind::kNone, 0, 0},
        {"/com/ostrel/Corvane/window/12/view", BusNames::Kind::kNone, 0, 0},
        {"/com/ostrel/Corvane/window/99999999999", BusNames::Kind::kNone, 0, 0},
        {"/com/ostrel/Corvane/windowx/1", BusNames::Kind::kNone, 0, 0},
        {"/com/ostrel/Corvane/window/1/view/2/x", BusNames::Kind::kNone, 0, 0},
    };
    for (const PathCase& c : paths) {
        EXPECT_EQ(BusNames::ParsePath(c.path, window, number), c.kind) << c.path;
        if (c.kind != BusNames::Kind::kNone) {
            EXPECT_EQ(window, c.window) << c.path;
            EXPECT_EQ(number, c.number) << c.path;
        }
    }
    EXPECT_EQ(BusNames::ViewPath(12, 3), "/com/ostrel/Corvane/window/12/view/3");
    for (const char* good : {"com.ostrel.Corvane", "a.b", "_x.y-z", "a1.b2"})
        EXPECT_TRUE(BusNames::IsValidBusName(good)) << good;
    for (const char* bad : {"", "com", ".com.x", "com..x", "com.1x", "com.x.", "com/x.y", "com.x y", ":1.5"})
        EXPECT_FALSE(BusNames::IsValidBusName(bad)) << bad;
    EXPECT_FALSE(BusNames::IsValidBusName(std::string(256, 'a').replace(1, 1, ".").c_str()));
    struct TextCase {
        std::string text;
        bool utf8;
    };
    for (const TextCase& c : {TextCase{"plain", true}, TextCase{"caf\xc3\xa9", true}, TextCase{"\xf0\x9f\x8e\xa5", true},
                              TextCase{"caf\xe9", false}, TextCase{"\xc0\xaf", false}, TextCase{"\xed\xa0\x80", false},
                              TextCase{"\xe2\x82", false}, TextCase{std::string("a\0b", 3), false}})
        EXPECT_EQ(BusNames::IsUTF8(c.text.data(), c.text.size()), c.utf8) << c.text;
    EXPECT_EQ(uHiero_RemoteAccess_linux::Run(nullptr), 0);
}
