// Framework windows on the X11 back-end under the Xvfb of the ctest fixture, driven from outside
// with XTest and client messages; fails (never skips) without it.
#include "uWindowManager.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../SashWindow.h"
#include "../UrvoMenuFixture.h"
#include "../ViewTestWindow.h"
#include "XvfbDisplay.h"
#include "uFlow.h"
#include "uSash.h"
#include "uWindow.h"

namespace {

class RecordingGlass : public CommandGlass {
public:
    RecordingGlass() : CommandGlass(TestPurse()) {}
    void State_CloseRequest() override {
        ++close_asked;
        State_CloseResponse(true);
    }
    long close_asked = 0;
};

// Ends a modal loop once the condition holds, or after five seconds (a bound, not a timing check).
struct Until {
    std::function<bool()> condition;
    bool done = false;
    int ticks = 0;
    static void Tick(uint32_t, void* user) {
        auto* u = static_cast<Until*>(user);
        if (u->condition() || ++u->ticks > 500) u->done = true;
    }
};

}  // namespace

class uWindowManagerX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartOnXvfb(&peer_));
        app_handler_.AddObserver(&app_);
        wm_ = std::make_unique<uWindowManager>(TestPurse(), app_.ObserverID());

        const yRecord entry = WindowEntry("x11 window", 40, 40, 320, 240);
        yRecord bar("menubar");
        bar.AddChild(menutest::Menu("menu_file", 1, {{"item_open", "cmd_open"}, {"item_close", "cmd_other"}}));
        window_ = wm_->NewWindow(entry, &bar, 0);
        ASSERT_NE(window_, nullptr);

        auto* sash = new uSash(TestPurse(), &wm_->SashData(), wm_->SashData().AddSash());
        auto* top = new uFlow(TestPurse(), Element("flow", {{"name", "top"}, {"direction", "h"}}));
        top->AddChildView(new uView(TestPurse(), Element("view", {{"name", "left"}, {"min_width", "100"}})));
        top->AddChildView(new uView(TestPurse(), Element("view", {{"name", "right"}, {"min_width", "100"}})));
        sash->CreateHierarchy(top);
        wm_->MainHandler().AddObserver(sash);
        window_->InstallSash(sash);
        sash->EmbedGlass(&glass_);
        yRecord keymap;
        menutest::Bind(keymap, "linux", "c-o", "cmd_open");
        window_->Keymap_Set(keymap);
        window_->Show(true);
        handle_ = static_cast<uWindow_nws*>(window_)->Handle();
        xid_ = nws::NativeWindowId(handle_);
        ASSERT_NE(xid_, 0u);
        ASSERT_TRUE(Run([&] {
            XWindowAttributes wa;
            return XGetWindowAttributes(peer_, xid_, &wa) && wa.map_state == IsViewable;
        }));
    }
    void TearDown() override {
        wm_.reset();
        app_.RemoveFromOwner();
        if (peer_) XCloseDisplay(peer_);
        nws::Shutdown();
    }

    // The window manager's own loop (accelerators, the "main" handler drained after each message)
    // until the condition holds.
    bool Run(std::function<bool()> condition) {
        XSync(peer_, False);
        Until until{std::move(condition)};
        const uint32_t timer = nws::SetThreadTimer(10, &Until::Tick, &until);
        wm_->OSDoAppModalLoop(window_, &until.done, false);
        nws::KillThreadTimer(timer);
        return until.condition();
    }
    // A screen point of the X window (menu strip included).
    void PointerTo(int x, int y) {
        int sx = 0, sy = 0;
        ::Window child;
        XTranslateCoordinates(peer_, xid_, DefaultRootWindow(peer_), x, y, &sx, &sy, &child);
        XTestFakeMotionEvent(peer_, -1, sx, sy, CurrentTime);
    }
    void Click(int x, int y) {
        PointerTo(x, y);
        XTestFakeButtonEvent(peer_, 1, True, CurrentTime);
        XTestFakeButtonEvent(peer_, 1, False, CurrentTime);
    }

    Display* peer_ = nullptr;
    yObserverHandler app_handler_{"app"};
    ProbeObserver app_;
    std::unique_ptr<uWindowManager> wm_;
    uWindow* window_ = nullptr;
    RecordingGlass glass_;
    nws::Hwnd handle_ = 0;
    unsigned long xid_ = 0;
};

TEST_F(uWindowManagerX11Test, AMenuChoiceAndAnAcceleratorReachTheGlass) {
    Click(14, 10);                                   // "File" on the menu strip
    Click(40, nws::kMenuBarHeight + 2 + 11);         // its first item
    ASSERT_TRUE(Run([&] { return !glass_.commands.empty(); }));
    EXPECT_EQ(glass_.commands, std::vector<std::string>{"cmd_open"});

    Click(150, 120);   // focus for the keyboard
    ASSERT_TRUE(Run([&] { return nws::GetForegroundWindow() == handle_; }));
    const KeyCode control = XKeysymToKeycode(peer_, XK_Control_L), o = XKeysymToKeycode(peer_, XK_o);
    XTestFakeKeyEvent(peer_, control, True, CurrentTime);
    XTestFakeKeyEvent(peer_, o, True, CurrentTime);
    XTestFakeKeyEvent(peer_, o, False, CurrentTime);
    XTestFakeKeyEvent(peer_, control, False, CurrentTime);
    ASSERT_TRUE(Run([&] { return glass_.commands.size() == 2; }));
    EXPECT_EQ(glass_.commands, (std::vector<std::string>{"cmd_open", "cmd_open"}));
}

TEST_F(uWindowManagerX11Test, DeleteWindowStartsTheCloseSession) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid_;
    e.xclient.message_type = XInternAtom(peer_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(peer_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(peer_, xid_, False, NoEventMask, &e);
    ASSERT_TRUE(Run([&] { return wm_->WindowCount() == 0; }));
    EXPECT_EQ(glass_.close_asked, 1);
    while (app_handler_.ObserveOneMessage() == 0) {}
    ASSERT_EQ(app_.Received().size(), 1u);
    EXPECT_EQ(app_.Received()[0].what, uint32_t('wClo'));
}

TEST_F(uWindowManagerX11Test, AResizeFromOutsideLaysTheViewsOut) {
    XResizeWindow(peer_, xid_, 500, 300);
    auto root_width = [&] {
        window_->LockWrite();
        const long w = window_->RootView()->Frame().Width();
        window_->UnlockWrite();
        return w;
    };
    ASSERT_TRUE(Run([&] { return root_width() == 500; }));
    EXPECT_EQ(nws::GetClientRect(handle_).w, 500);
    EXPECT_EQ(window_->ContentRect().right - window_->ContentRect().left + 1, 500);
    window_->LockWrite();
    uView* right = static_cast<uView*>(window_->RootView())->ChildByName("right", true);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->Frame().right, 500 - 1);   // the flow's last view reaches the new edge
    window_->UnlockWrite();
}
