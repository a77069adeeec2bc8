// Application-modal alerts on the X11 back-end under the fixture's Xvfb: the modal loop really
// runs (every other window disabled meanwhile), from the main thread, from another thread, and
// nested. Buttons are pressed as widgets do (touching 'cmd.'); fails (never skips) without Xvfb.
#include "uDialog_nws.h"

// GoogleTest before Xlib, whose macros (None, Bool) would rename its names.
#include <gtest/gtest.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../DialogTestSupport.h"
#include "XvfbDisplay.h"

namespace {

// Runs on the main thread's timer while a modal loop waits.
struct Ticker {
    std::function<bool()> step;   // true: stop ticking
    uint32_t timer = 0;
    static void Tick(uint32_t, void* user) {
        auto* t = static_cast<Ticker*>(user);
        if (t->step && t->step()) {
            nws::KillThreadTimer(t->timer);
            t->step = nullptr;
        }
    }
    void Start(std::function<bool()> s) {
        step = std::move(s);
        timer = nws::SetThreadTimer(10, &Tick, this);
    }
};

}  // namespace

class uDialogX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartOnXvfb(&peer_));
        Element("view");
        grGrell::string_defines();
        wm_ = std::make_unique<uWindowManager>(TestPurse(), 0);
        RegisterDialogViews(phoenix_);
        ASSERT_EQ(phoenix_.Load(CORVANE_RSRC_DIR "/dialogs_gui.xml", nullptr), 0);
        maker_ = std::make_unique<uWindowMaker>(phoenix_, TestPurse(), *wm_);
        uDialog_nws::SetWindowManagerForDialogs(maker_.get());
        yRecord entry("window");
        entry.SetCString('titl', "owner");
        owner_ = wm_->NewWindow(entry, nullptr, 0);
        ASSERT_NE(owner_, nullptr);
        // A document window's size, at the screen's corner.
        nws::SetWindowPos(OwnerHandle(), nws::Rect{0, 0, 582, 429}, 0);
        auto* sash = new uSash(TestPurse(), &wm_->SashData(), wm_->SashData().AddSash());
        sash->CreateHierarchy(new uView(TestPurse(), Element("view", {{"name", "v"}})));
        wm_->MainHandler().AddObserver(sash);
        owner_->InstallSash(sash);
        owner_->Show(true);
    }
    void TearDown() override {
        uDialog_nws::SetWindowManagerForDialogs(nullptr);
        maker_.reset();
        wm_.reset();
        if (peer_) XCloseDisplay(peer_);
        nws::Shutdown();
    }
    nws::Hwnd OwnerHandle() { return static_cast<uWindow_nws*>(owner_)->Handle(); }
    // The newest alert window up now (main thread), null when none.
    uWindow* Alert() {
        for (long i = wm_->WindowCount(); i-- > 0;) {
            uWindow* w = wm_->WindowByIndex(i);
            if (w != owner_ && w->Sash() && w->Sash()->RootView() && w->Sash()->RootView()->ChildByName("btn_ok", true))
                return w;
        }
        return nullptr;
    }
    static void Press(uWindow* w, const char* view) {
        uSash* sash = w->Sash();
        sash->LockWrite();
        if (uView* v = sash->RootView()->ChildByName(view, true)) v->SetCString('cmd.', v->AsCString('cmd.', ""), 1);
        sash->UnlockWrite();
    }
    // The loop until the condition holds, at most five seconds; the condition's last value.
    bool Run(const std::function<bool()>& condition) {
        XSync(peer_, False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool done = false;
        Ticker ticker;
        ticker.Start([&] {
            XSync(peer_, False);
            done = condition() || std::chrono::steady_clock::now() > deadline;
            return done;
        });
        wm_->OSDoAppModalLoop(owner_, &done, false);
        return condition();
    }
    // True when the X window a is stacked above b (both children of the root, no window manager).
    bool StackedAbove(unsigned long a, unsigned long b) {
        ::Window root_return, parent_return, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(peer_, DefaultRootWindow(peer_), &root_return, &parent_return, &children, &count)) return false;
        long at_a = -1, at_b = -1;
        for (unsigned int i = 0; i < count; ++i) {   // bottom first
            if (children[i] == a) at_a = long(i);
            if (children[i] == b) at_b = long(i);
        }
        if (children) XFree(children);
        return at_a >= 0 && at_b >= 0 && at_a > at_b;
    }
    void ClickOwner(int x, int y) {
        int sx = 0, sy = 0;
        ::Window child;
        XTranslateCoordinates(peer_, nws::NativeWindowId(OwnerHandle()), DefaultRootWindow(peer_), x, y, &sx, &sy,
                              &child);
        XTestFakeMotionEvent(peer_, -1, sx, sy, CurrentTime);
        XTestFakeButtonEvent(peer_, 1, True, CurrentTime);
        XTestFakeButtonEvent(peer_, 1, False, CurrentTime);
        XSync(peer_, False);
    }
    static uDialogOptions Question(const char* message) {
        uDialogOptions o(0, message);
        o.cancel_title = "dialog_cancel";
        return o;
    }

    Display* peer_ = nullptr;
    std::unique_ptr<uWindowManager> wm_;
    uPhoenix phoenix_;
    std::unique_ptr<uWindowMaker> maker_;
    uWindow* owner_ = nullptr;
};

TEST_F(uDialogX11Test, AlertRunsTheModalLoopWithTheOtherWindowsDisabled) {
    Ticker ticker;
    bool owner_was_disabled = false;
    long depth = 0;
    ticker.Start([&] {
        uWindow* alert = Alert();
        if (!alert) return false;
        owner_was_disabled = !nws::IsWindowEnabled(OwnerHandle());
        depth = uDialog_nws::ModalDepth();
        Press(alert, "btn_other");   // hidden without a title, but its command still answers
        return true;
    });
    EXPECT_EQ(uDialog_nws::AppModalAlert(TestPurse(), Question("x11_alert"), 0), 4);
    EXPECT_TRUE(owner_was_disabled);
    EXPECT_EQ(depth, 1);
    EXPECT_TRUE(nws::IsWindowEnabled(OwnerHandle()));
    EXPECT_EQ(uDialog_nws::ModalDepth(), 0);
}

TEST_F(uDialogX11Test, AnAlertStaysAboveItsWindowAfterAClickOnTheWindow) {
    uDialog_nws d(TestPurse(), owner_->WindowID(), nullptr, 0);
    d.Configure(uDialog::kWindowModalAlert, Question("x11_tip"));
    EXPECT_EQ(d.Start(), 0);
    uWindow* alert = nullptr;
    ASSERT_TRUE(Run([&] { return (alert = Alert()) != nullptr; }));
    const unsigned long alert_xid = nws::NativeWindowId(static_cast<uWindow_nws*>(alert)->Handle());
    const unsigned long owner_xid = nws::NativeWindowId(OwnerHandle());
    ASSERT_TRUE(Run([&] {
        XWindowAttributes wa;
        return XGetWindowAttributes(peer_, alert_xid, &wa) && wa.map_state == IsViewable;
    }));
    ::Window transient_for = 0;
    EXPECT_TRUE(XGetTransientForHint(peer_, alert_xid, &transient_for));
    EXPECT_EQ(transient_for, owner_xid);
    // A click on the window (clear of the alert) activates it; the alert stays in front.
    ClickOwner(5, 40);
    ASSERT_TRUE(Run([&] { return nws::GetForegroundWindow() == OwnerHandle(); }));
    EXPECT_TRUE(Run([&] { return StackedAbove(alert_xid, owner_xid); }));
    Press(alert, "btn_ok");
    EXPECT_TRUE(Run([&] { return d.State() && d.State()->Done(); }));
}

// An alert opens over the window it belongs to (not in the middle of the screen) and stays above
// a window of the same document shown after it.
TEST_F(uDialogX11Test, AnAlertIsPlacedOverItsWindowAndStaysAboveItsDocumentsWindows) {
    uDialog_nws d(TestPurse(), owner_->WindowID(), nullptr, 0);
    d.Configure(uDialog::kWindowModalAlert, Question("x11_place"));
    EXPECT_EQ(d.Start(), 0);
    uWindow* alert = nullptr;
    ASSERT_TRUE(Run([&] { return (alert = Alert()) != nullptr; }));
    const unsigned long alert_xid = nws::NativeWindowId(static_cast<uWindow_nws*>(alert)->Handle());
    XWindowAttributes wa{};
    ASSERT_TRUE(Run([&] { return XGetWindowAttributes(peer_, alert_xid, &wa) && wa.map_state == IsViewable; }));
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(peer_, alert_xid, DefaultRootWindow(peer_), 0, 0, &x, &y, &child);
    EXPECT_NEAR(x + wa.width / 2, 582 / 2, 2) << "at " << x << "," << y << " " << wa.width << "x" << wa.height;
    EXPECT_NEAR(y + wa.height / 2, 429 / 2, 2) << "at " << x << "," << y << " " << wa.width << "x" << wa.height;

    yRecord entry("window");
    entry.SetCString('titl', "editor");
    uWindow* editor = wm_->NewWindow(entry, nullptr, owner_->WindowID());
    ASSERT_NE(editor, nullptr);
    editor->Show(true);
    const unsigned long editor_xid = nws::NativeWindowId(static_cast<uWindow_nws*>(editor)->Handle());
    ASSERT_TRUE(Run([&] { return XGetWindowAttributes(peer_, editor_xid, &wa) && wa.map_state == IsViewable; }));
    EXPECT_EQ(nws::GetForegroundWindow(), static_cast<uWindow_nws*>(editor)->Handle());
    EXPECT_TRUE(Run([&] { return StackedAbove(alert_xid, editor_xid); }));
    Press(alert, "btn_ok");
    EXPECT_TRUE(Run([&] { return d.State() && d.State()->Done(); }));
}

TEST_F(uDialogX11Test, NestedAlertsAnswerSeparately) {
    Ticker outer_ticker, inner_ticker;
    long inner_answer = 0, depth = 0;
    bool entered = false;
    outer_ticker.Start([&] {
        uWindow* outer = Alert();
        if (!outer || entered) return false;   // the timer ticks on inside the nested loop
        entered = true;
        // A second alert from inside the first one's loop, answered by its own ticker.
        inner_ticker.Start([&] {
            uWindow* inner = Alert();
            if (!inner || inner == outer) return false;
            depth = uDialog_nws::ModalDepth();
            Press(inner, "btn_cancel");
            return true;
        });
        inner_answer = uDialog_nws::AppModalAlert(TestPurse(), Question("x11_inner"), 0);
        Press(outer, "btn_ok");
        return true;
    });
    EXPECT_EQ(uDialog_nws::AppModalAlert(TestPurse(), Question("x11_outer"), 0), 1);
    EXPECT_EQ(inner_answer, 2);
    EXPECT_EQ(depth, 2);
}

TEST_F(uDialogX11Test, AnotherThreadWaitsWhileTheMainThreadRunsTheAlert) {
    std::atomic<long> answer{0};
    std::atomic<bool> returned{false};
    std::thread asker([&] {
        answer = uDialog_nws::AppModalAlert(TestPurse(), Question("x11_thread"), 0);
        returned = true;
        nws::Kick();
    });
    bool pressed = false, owner_was_disabled = false;
    Ticker ticker;
    bool done = false;
    ticker.Start([&] {
        if (!pressed) {
            if (uWindow* alert = Alert()) {
                owner_was_disabled = !nws::IsWindowEnabled(OwnerHandle());
                Press(alert, "btn_ok");
                pressed = true;
            }
        }
        done = returned.load() || done;
        return false;
    });
    int rounds = 0;
    while (!returned && ++rounds < 2000) {   // a bound, not a timing check
        bool flag = false;
        Ticker stop;
        stop.Start([&] { return flag = true; });
        wm_->OSDoAppModalLoop(nullptr, &flag, true);
    }
    asker.join();
    nws::KillThreadTimer(ticker.timer);
    EXPECT_EQ(answer.load(), 1);
    EXPECT_TRUE(owner_was_disabled);
    // The thread's wait ended; the main thread enables the windows again.
    for (int i = 0; i < 50 && !nws::IsWindowEnabled(OwnerHandle()); ++i) {
        bool flag = false;
        Ticker stop;
        stop.Start([&] { return flag = true; });
        wm_->OSDoAppModalLoop(nullptr, &flag, true);
    }
    EXPECT_TRUE(nws::IsWindowEnabled(OwnerHandle()));
}
