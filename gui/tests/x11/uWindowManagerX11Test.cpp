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

// Drives a real framework window from outside, through peer_, a separate Xlib connection, so that
// input and resizes pass through the X server before the framework sees them. SetUp opens a window
// with a menu, two views and a key map, and waits until the server reports it viewable. A test
// queues requests on peer_ and calls Run, which sends them and turns the window manager's modal
// loop until a condition holds. The glasses record the commands that arrive, and expectations are
// checked against them, the view tree or the server's own state.
class RecordingGlass : public CommandGlass {
public:
    RecordingGlass() : CommandGlass(TestPurse()) {}
    // Answers yes from inside the request, so the close session can run to its end without a
    // second step; the counter lets a test see how often it was asked.
    void State_CloseRequest() override {
        ++close_asked;
        State_CloseResponse(true);
    }
    long close_asked = 0;
};

// Ends a modal loop once the condition holds, or after five seconds (a bound, not a timing check).
struct Until {
    // Evaluated on each tick and once more by Run after the loop, so it must be repeatable and
    // free of side effects that matter.
    std::function<bool()> condition;
    bool done = false;
    int ticks = 0;
    static void Tick(uint32_t, void* user) {
        auto* u = static_cast<Until*>(user);
        // With Run's 10 ms timer, 500 ticks make the five seconds; the 501st failing tick sets
        // done although the condition is still false.
        if (u->condition() || ++u->ticks > 500) u->done = true;
    }
};

}  // namespace

class uWindowManagerX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in a helper only leaves the helper; the wrapper makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(StartOnXvfb(&peer_));
        // The window manager is given app_'s observer ID in its constructor, so app_ joins its
        // handler first.
        app_handler_.AddObserver(&app_);
        wm_ = std::make_unique<uWindowManager>(TestPurse(), app_.ObserverID());

        window_ = OpenWindow("x11 window", 40, 40, {{"item_open", "cmd_open"}, {"item_close", "cmd_other"}},
                             {{"c-o", "cmd_open"}}, &glass_);
        ASSERT_NE(window_, nullptr);
        handle_ = static_cast<uWindow_nws*>(window_)->Handle();
        xid_ = nws::NativeWindowId(handle_);
        ASSERT_NE(xid_, 0u);
        // Pointer events sent before the window is mapped would miss it, so the tests start only
        // once the server calls it viewable.
        ASSERT_TRUE(Run([&] {
            XWindowAttributes wa;
            return XGetWindowAttributes(peer_, xid_, &wa) && wa.map_state == IsViewable;
        }));
    }
    // A window with a "File" menu of items, a sash of two views with the glass, and a key map
    // (key text, command); shown.
    uWindow* OpenWindow(const char* title, int32_t left, int32_t top_edge,
                        std::initializer_list<menutest::ItemSpec> items,
                        std::initializer_list<std::pair<const char*, const char*>> keys, uGlass* glass) {
        const yRecord entry = WindowEntry(title, left, top_edge, 320, 240);
        yRecord bar("menubar");
        bar.AddChild(menutest::Menu("menu_file", 1, items));
        uWindow* window = wm_->NewWindow(entry, &bar, 0);
        if (!window) return nullptr;
        auto* sash = new uSash(TestPurse(), &wm_->SashData(), wm_->SashData().AddSash());
        auto* top = new uFlow(TestPurse(), Element("flow", {{"name", "top"}, {"direction", "h"}}));
        top->AddChildView(new uView(TestPurse(), Element("view", {{"name", "left"}, {"min_width", "100"}})));
        top->AddChildView(new uView(TestPurse(), Element("view", {{"name", "right"}, {"min_width", "100"}})));
        sash->CreateHierarchy(top);
        // The sash observes the main handler, which the modal loop drains after each message.
        wm_->MainHandler().AddObserver(sash);
        window->InstallSash(sash);
        // The glass is passed by address and belongs to the fixture, so it has to outlive the
        // window using it.
        sash->EmbedGlass(glass);
        yRecord keymap;
        for (const auto& [key, command] : keys) menutest::Bind(keymap, "linux", key, command);
        window->Keymap_Set(keymap);
        window->Show(true);
        return window;
    }
    void TearDown() override {
        // The windows go first, while the glasses and the window system still exist. GoogleTest
        // calls TearDown even after a fatal failure in SetUp, hence the test of peer_.
        wm_.reset();
        app_.RemoveFromOwner();
        if (peer_) XCloseDisplay(peer_);
        nws::Shutdown();
    }

    // The window manager's own loop (accelerators, the "main" handler drained after each message)
    // until the condition holds.
    bool Run(std::function<bool()> condition) {
        // Xlib buffers requests, so without this the clicks and keys queued by the test could stay
        // unsent while the loop waits for their effect.
        XSync(peer_, False);
        Until until{std::move(condition)};
        // The timer holds a pointer to a local variable and must be killed before this method
        // returns.
        const uint32_t timer = nws::SetThreadTimer(10, &Until::Tick, &until);
        wm_->OSDoAppModalLoop(window_, &until.done, false);
        nws::KillThreadTimer(timer);
        // Asks the condition again instead of returning done, which is also true after a timeout.
        return until.condition();
    }
    // A screen point of the X window (menu strip included).
    void PointerTo(int x, int y) {
        int sx = 0, sy = 0;
        ::Window child;
        // XTest moves the pointer in root coordinates, so the server translates the window's point
        // first; screen -1 is the one the pointer is on.
        XTranslateCoordinates(peer_, xid_, DefaultRootWindow(peer_), x, y, &sx, &sy, &child);
        XTestFakeMotionEvent(peer_, -1, sx, sy, CurrentTime);
    }
    void Click(int x, int y) {
        PointerTo(x, y);
        // The button events may stay in peer_'s buffer until the next request that flushes it,
        // usually the XSync in Run.
        XTestFakeButtonEvent(peer_, 1, True, CurrentTime);
        XTestFakeButtonEvent(peer_, 1, False, CurrentTime);
    }

    Display* peer_ = nullptr;
    yObserverHandler app_handler_{"app"};
    ProbeObserver app_;
    std::unique_ptr<uWindowManager> wm_;
    uWindow* window_ = nullptr;
    // Declared after wm_, so plain member destruction would remove the glasses first; TearDown
    // resets wm_ explicitly to keep the right order.
    RecordingGlass glass_;
    CommandGlass editor_glass_{TestPurse()};   // a second window's, when a test opens one
    nws::Hwnd handle_ = 0;
    unsigned long xid_ = 0;
};

TEST_F(uWindowManagerX11Test, AMenuChoiceAndAnAcceleratorReachTheGlass) {
    Click(14, 10);                                   // "File" on the menu strip
    // Both clicks are sent before the loop runs, so the second must still find the menu that the
    // first one opens.
    Click(40, nws::kMenuBarHeight + 2 + 11);         // its first item
    ASSERT_TRUE(Run([&] { return !glass_.commands.empty(); }));
    EXPECT_EQ(glass_.commands, std::vector<std::string>{"cmd_open"});

    Click(150, 120);   // focus for the keyboard
    ASSERT_TRUE(Run([&] { return nws::GetForegroundWindow() == handle_; }));
    const KeyCode control = XKeysymToKeycode(peer_, XK_Control_L), o = XKeysymToKeycode(peer_, XK_o);
    // Control goes down first and up last, so that the server reports it as held when "o" is
    // pressed.
    XTestFakeKeyEvent(peer_, control, True, CurrentTime);
    XTestFakeKeyEvent(peer_, o, True, CurrentTime);
    XTestFakeKeyEvent(peer_, o, False, CurrentTime);
    XTestFakeKeyEvent(peer_, control, False, CurrentTime);
    // The menu's command is still in the list, so the accelerator's makes two.
    ASSERT_TRUE(Run([&] { return glass_.commands.size() == 2; }));
    EXPECT_EQ(glass_.commands, (std::vector<std::string>{"cmd_open", "cmd_open"}));
}

TEST_F(uWindowManagerX11Test, DeleteWindowStartsTheCloseSession) {
    XEvent e{};
    // The message a window manager sends when the user closes a window: the protocol atom in l[0],
    // a timestamp in l[1], 32-bit format.
    e.xclient.type = ClientMessage;
    e.xclient.window = xid_;
    e.xclient.message_type = XInternAtom(peer_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(peer_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(peer_, xid_, False, NoEventMask, &e);
    ASSERT_TRUE(Run([&] { return wm_->WindowCount() == 0; }));
    EXPECT_EQ(glass_.close_asked, 1);
    // Run does not serve the "app" handler, so its queue is emptied by hand before looking at what
    // app_ received.
    while (app_handler_.ObserveOneMessage() == 0) {}
    ASSERT_EQ(app_.Received().size(), 1u);
    EXPECT_EQ(app_.Received()[0].what, uint32_t('wClo'));
}

TEST_F(uWindowManagerX11Test, AResizeFromOutsideLaysTheViewsOut) {
    XResizeWindow(peer_, xid_, 500, 300);
    // The view tree is read under the window's lock, taken afresh on each poll so that the loop
    // can lay out in between.
    auto root_width = [&] {
        window_->LockWrite();
        const long w = window_->RootView()->Frame().Width();
        window_->UnlockWrite();
        return w;
    };
    ASSERT_TRUE(Run([&] { return root_width() == 500; }));
    EXPECT_EQ(nws::GetClientRect(handle_).w, 500);
    // ContentRect has inclusive edges, hence the + 1: a width of 500 runs from 0 to 499.
    EXPECT_EQ(window_->ContentRect().right - window_->ContentRect().left + 1, 500);
    window_->LockWrite();
    uView* right = static_cast<uView*>(window_->RootView())->ChildByName("right", true);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->Frame().right, 500 - 1);   // the flow's last view reaches the new edge
    window_->UnlockWrite();
}

// The document's window, a picked shot in it holding the focus, and then the shot's editor opened
// (or brought back) over it: Ctrl+W, bound in both windows' key maps, is the editor's own, with the
// server's input focus on the editor and no click in it.
TEST_F(uWindowManagerX11Test, AKeyInAWindowJustShownReachesItsOwnKeyMap) {
    // Replaces the map from SetUp. Ctrl+W gives cmd_other here and cmd_close_editor in the editor,
    // so the recorded command tells which map was used.
    window_->Keymap_Set([] {
        yRecord keymap;
        menutest::Bind(keymap, "linux", "c-o", "cmd_open");
        menutest::Bind(keymap, "linux", "c-w", "cmd_other");
        return keymap;
    }());
    nws::ClassInfo info;
    info.name = "test::focus_on_click";
    // Takes the focus on a button press and leaves the rest to the default procedure; the test
    // needs a child that holds the focus.
    info.proc = [](nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) -> intptr_t {
        if (msg == nws::kMsgLButtonDown) nws::SetFocus(h);
        return nws::DefWindowProc(h, msg, w, l);
    };
    nws::RegisterClass(info);
    nws::CreateParams p;
    p.class_name = "test::focus_on_click";
    p.style = nws::kWsChild | nws::kWsVisible;
    p.rect = {20, 20, 80, 60};
    p.parent_or_owner = handle_;
    const nws::Hwnd shot = nws::CreateWindow(p);
    ASSERT_NE(shot, 0u);
    // Asks the server, because the framework's own idea of the focus could differ from where keys
    // are really sent.
    auto server_focus = [&] {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(peer_, &focus, &revert);
        return focus;
    };
    auto ctrl_w = [&] {
        const KeyCode control = XKeysymToKeycode(peer_, XK_Control_L), w = XKeysymToKeycode(peer_, XK_w);
        XTestFakeKeyEvent(peer_, control, True, CurrentTime);
        XTestFakeKeyEvent(peer_, w, True, CurrentTime);
        XTestFakeKeyEvent(peer_, w, False, CurrentTime);
        XTestFakeKeyEvent(peer_, control, False, CurrentTime);
    };
    uWindow* editor = nullptr;
    // The first pass creates the editor; the second shows the same window again after the document
    // has taken the focus back.
    for (const bool brought_back : {false, true}) {
        SCOPED_TRACE(brought_back ? "an editor open before, brought back" : "a new editor");
        // Below the menu strip this is client point 40,40, inside the shot's rectangle, which
        // spans 20 to 100 across and 20 to 80 down.
        Click(40, nws::kMenuBarHeight + 40);   // the shot
        // The framework's focus is the child, while the server's stays on the top-level X window
        // that contains it.
        ASSERT_TRUE(Run([&] { return nws::GetFocus() == shot && server_focus() == xid_; }));
        // The editor opens at left 150. The document opens at left 40, so the shot's click falls
        // near screen x 80 and is not covered in the second pass.
        if (!editor)
            editor = OpenWindow("editor", 150, 120, {{"item_close", "cmd_close_editor"}},
                                {{"c-w", "cmd_close_editor"}}, &editor_glass_);
        else
            editor->Show(true);
        ASSERT_NE(editor, nullptr);
        const unsigned long editor_xid = nws::NativeWindowId(static_cast<uWindow_nws*>(editor)->Handle());
        ASSERT_TRUE(Run([&] { return server_focus() == editor_xid; })) << "the server never focused the editor";
        // Commands left from the first pass would satisfy the wait below before the new key
        // arrived.
        glass_.commands.clear();
        editor_glass_.commands.clear();
        ctrl_w();
        // Waits for either glass, so a key that goes to the wrong window fails at once with its
        // command, not by timeout.
        ASSERT_TRUE(Run([&] { return !glass_.commands.empty() || !editor_glass_.commands.empty(); }))
            << "Ctrl+W reached no key map";
        EXPECT_EQ(editor_glass_.commands, std::vector<std::string>{"cmd_close_editor"});
        // The streamed text is evaluated only on failure, when the list has a first element.
        EXPECT_TRUE(glass_.commands.empty()) << "the document's key map had the editor's key: " << glass_.commands[0];
    }
}
