// The X11 back-end under the Xvfb of the ctest fixture; fails (never skips) without it.
#include "../NwsTestWindow.h"
#include "XvfbDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iterator>

using namespace nwstest;

namespace {
// PaintProc fills the whole client area with this, so a pixel check can tell painted background
// from the blue mark and from an unpainted window.
nws::Colour g_fill{200, 40, 40, 255};

// Every message is logged before it is handled, so the tests can wait for one with Count and look
// up its parameters with IndexOf, including those answered here without DefWindowProc.
intptr_t PaintProc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    Log().push_back(Logged{h, msg, w, l});
    // These minimums reach the window's size hints, where TheHintsReadBack expects 120 by 90. The
    // message still goes on to DefWindowProc afterwards.
    if (msg == nws::kMsgGetMinMaxInfo) {
        auto* mm = reinterpret_cast<nws::MinMaxInfo*>(l);
        mm->min_w = 120;
        mm->min_h = 90;
    }
    if (msg == nws::kMsgPaint) {
        nws::PaintStruct ps;
        nws::DC& dc = nws::BeginPaint(h, ps);
        nws::Rect r = nws::GetClientRect(h);
        dc.FillRect(r, g_fill);
        // Rects are left, top, width, height, so this covers x 10 to 39 and y 10 to 29.
        // GetImageEqualsTheBackingStore samples 15,15 inside it.
        dc.FillRect({10, 10, 30, 20}, nws::Colour{0, 0, 255, 255});
        nws::EndPaint(h, ps);
        return 0;
    }
    // A close request is logged and goes no further: it never reaches DefWindowProc.
    if (msg == nws::kMsgClose) return 0;
    return nws::DefWindowProc(h, msg, w, l);
}

// Accepts whatever is offered at each stage and keeps what the final drop carried, so a test can
// compare it once the exchange is over. The effect arguments are left as they came.
struct FileDrop : nws::DropTarget {
    std::vector<std::string> files;
    nws::Point at;
    bool Enter(const nws::DragPayload&, uint32_t, nws::Point, nws::Effect&) override { return true; }
    bool Over(const nws::DragPayload&, uint32_t, nws::Point, nws::Effect&) override { return true; }
    void Leave(const nws::DragPayload&) override {}
    bool Drop(const nws::DragPayload& p, uint32_t, nws::Point pt, nws::Effect&) override {
        // Copied out because the payload is only borrowed for the call, while the test reads the
        // list later.
        files = p.files;
        at = pt;
        return true;
    }
};
}  // namespace

// Each test starts the back-end afresh with one visible top-level window, top_. Two connections to
// the same server are in play: the window system's own, and peer_, through which the test injects
// input and reads server state as another program would. Neither side sees the other's work at
// once, so tests act through peer_, then call PumpUntil until the effect shows in Log() or on the
// server. Log() is shared by all the window procedures here.
class nwsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The log outlives a test; entries left from the previous one would satisfy the waits
        // below too early.
        Log().clear();
        // A failed ASSERT inside StartOnXvfb returns from that function alone. The wrapper makes
        // SetUp stop as well, before it makes a window without a back-end.
        ASSERT_NO_FATAL_FAILURE(StartOnXvfb(&peer_));
        nws::ClassInfo info;
        info.name = "urvo::0x2";
        info.proc = PaintProc;
        nws::RegisterClass(info);
        nws::CreateParams p;
        p.class_name = "urvo::0x2";
        p.title = "Probe \xc3\xa9";
        p.style = nws::kWsOverlappedWindow | nws::kWsVisible;
        // Position 50,60 and a size of 320 by 240. GetImageEqualsTheBackingStore reads exactly
        // that size back, so the two must change together.
        p.rect = {50, 60, 320, 240};
        top_ = nws::CreateWindow(p);
        ASSERT_NE(top_, 0u);
        xid_ = nws::NativeWindowId(top_);
        ASSERT_NE(xid_, 0u);
        // Being viewable is asked of the server and the paint of our own log. Both are needed:
        // injected clicks require a mapped window, and later tests rely on the first paint being
        // done.
        ASSERT_TRUE(PumpUntil([&] {
            XWindowAttributes wa;
            return XGetWindowAttributes(peer_, xid_, &wa) && wa.map_state == IsViewable && Count(top_, nws::kMsgPaint) > 0;
        }));
    }
    // A visible child of the top window, of a class registered with proc.
    nws::Hwnd Child(const char* class_name, nws::WndProc proc, nws::Rect rect) {
        // The class has to be registered before the window is made from it. The rect is relative
        // to the top window's client area, so tests can work out click points by adding its left
        // and top.
        nws::ClassInfo info;
        info.name = class_name;
        info.proc = proc;
        nws::RegisterClass(info);
        nws::CreateParams p;
        p.class_name = class_name;
        p.style = nws::kWsChild | nws::kWsVisible;
        p.rect = rect;
        p.parent_or_owner = top_;
        return nws::CreateWindow(p);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the peer may never have been opened, and
        // XCloseDisplay must not be given null.
        if (peer_) XCloseDisplay(peer_);
        nws::Shutdown();
    }

    // Runs the loop until the condition holds; bounded (five seconds), not a timing assertion.
    bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& between = nullptr) {
        // Each round empties the queue, lets the peer act, tests the condition and sleeps one
        // millisecond. The condition is first tested after one full drain, so a condition that is
        // simply true means "run the loop once". Returns false when 5000 rounds pass without it.
        for (int i = 0; i < 5000; ++i) {
            nws::Msg m;
            while (nws::PeekMessage(m, true)) {
                nws::TranslateMessage(m);
                nws::DispatchMessage(m);
            }
            // Runs before the condition, so what it records counts in the same round.
            if (between) between();
            if (done()) return true;
            // Flushes the peer's requests and waits until the server has handled them. False keeps
            // the events already queued for the peer; discarding them would lose the replies that
            // the drop and clipboard tests read.
            XSync(peer_, False);
            usleep(1000);
        }
        return false;
    }

    // The test's own connection. It stays null until StartOnXvfb opens it, and TearDown closes it.
    Display* peer_ = nullptr;
    nws::Hwnd top_ = 0;
    // The server's id for top_. Xlib calls on peer_ need this one, since an Hwnd means nothing to
    // the server.
    unsigned long xid_ = 0;
};

// The input is injected with XTest, so the server itself decides which window gets it and the
// whole path from server event to window procedure is exercised.
TEST_F(nwsX11Test, ClicksAndTypingReachTheProcedures) {
    int x = 0, y = 0;
    ::Window child;
    // XTest moves the pointer in screen coordinates, so the client point 100,80 is translated to
    // the root window first. The message must then carry 100,80 again.
    XTranslateCoordinates(peer_, xid_, DefaultRootWindow(peer_), 100, 80, &x, &y, &child);
    // A screen number of -1 means the screen the pointer is already on.
    XTestFakeMotionEvent(peer_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(peer_, 1, True, CurrentTime);
    XTestFakeButtonEvent(peer_, 1, False, CurrentTime);
    XSync(peer_, False);
    ASSERT_TRUE(PumpUntil([&] { return Count(top_, nws::kMsgLButtonUp) > 0; }));
    // Waiting for the release means the press before it has been handled too. The reference is
    // read at once, before another pump appends to the log.
    const Logged& down = Log()[size_t(IndexOf(top_, nws::kMsgLButtonDown))];
    EXPECT_EQ(nws::PointFromParam(down.l), (nws::Point{100, 80}));
    // Keys go to the focused window, so typing waits until the click has made this one the
    // foreground window.
    ASSERT_TRUE(PumpUntil([&] { return nws::GetForegroundWindow() == top_; }));
    for (KeySym ks : {XK_h, XK_i}) {
        // XTest takes key codes, which depend on the server's keyboard map, so each symbol is
        // looked up rather than hard-coded.
        KeyCode kc = XKeysymToKeycode(peer_, ks);
        XTestFakeKeyEvent(peer_, kc, True, CurrentTime);
        XTestFakeKeyEvent(peer_, kc, False, CurrentTime);
    }
    XSync(peer_, False);
    ASSERT_TRUE(PumpUntil([&] { return Count(top_, nws::kMsgChar) >= 2; }));
    std::string typed;
    for (auto& e : Log()) if (e.msg == nws::kMsgChar) typed += char(e.w);
    EXPECT_EQ(typed, "hi");
    // The key message carries the key, 'H', whatever the shift state, while the character message
    // carries the lower-case letter that was typed.
    EXPECT_EQ(Log()[size_t(IndexOf(top_, nws::kMsgKeyDown))].w, uintptr_t('H'));
}

TEST_F(nwsX11Test, AResizeFromOutsideGivesSize) {
    // Drops size messages logged while the window was being made, which would end the wait before
    // the resize arrives.
    Log().clear();
    XResizeWindow(peer_, xid_, 400, 300);
    XSync(peer_, False);
    ASSERT_TRUE(PumpUntil([&] { return Count(top_, nws::kMsgSize) > 0; }));
    // The size message packs width and height into its last parameter the way mouse messages pack
    // a point, so the same helper unpacks it.
    EXPECT_EQ(nws::PointFromParam(Log()[size_t(IndexOf(top_, nws::kMsgSize))].l), (nws::Point{400, 300}));
    EXPECT_EQ(nws::GetClientRect(top_), (nws::Rect{0, 0, 400, 300}));
}

TEST_F(nwsX11Test, TheHintsReadBack) {
    XClassHint ch;
    ASSERT_TRUE(XGetClassHint(peer_, xid_, &ch));
    EXPECT_STREQ(ch.res_name, "urvo::0x2");
    EXPECT_STREQ(ch.res_class, "Corvane");
    // XGetClassHint allocates the two strings separately, and the caller frees each.
    XFree(ch.res_name);
    XFree(ch.res_class);
    Atom utf8 = XInternAtom(peer_, "UTF8_STRING", False), name = XInternAtom(peer_, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so 64 allows 256 bytes. The title takes 8: six for
    // "Probe " and two for the accented letter.
    ASSERT_EQ(XGetWindowProperty(peer_, xid_, name, 0, 64, False, utf8, &type, &format, &n, &after, &data), Success);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), n), "Probe \xc3\xa9");
    XFree(data);
    XSizeHints hints;
    long supplied;
    ASSERT_TRUE(XGetWMNormalHints(peer_, xid_, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    // These are the values PaintProc gave in its answer to the min-max message.
    EXPECT_EQ(hints.min_width, 120);
    EXPECT_EQ(hints.min_height, 90);
    Atom* protocols = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(peer_, xid_, &protocols, &count));
    bool del = false;
    // The protocols may be listed in any order and among others, so the whole list is searched.
    for (int i = 0; i < count; ++i) del |= protocols[i] == XInternAtom(peer_, "WM_DELETE_WINDOW", False);
    XFree(protocols);
    EXPECT_TRUE(del);
    EXPECT_FALSE(nws::EnumMonitors().empty());
    // Width and height differ so that swapping them would show in the property.
    nws::Bitmap icon(2, 3);
    nws::DC dc = nws::DC::ForBitmap(icon);
    dc.FillRect({0, 0, 2, 3}, nws::Colour{255, 0, 0, 255});
    nws::SetAppIcon(icon);
    // The server may serve the peer before our connection's requests: wait until the property is there.
    Atom net_icon = XInternAtom(peer_, "_NET_WM_ICON", False);
    data = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        // Each call allocates a new buffer, so the last round's is freed first. Asking for a
        // property that does not exist also returns Success, which is why the pointer is tested as
        // well.
        if (data) XFree(data), data = nullptr;
        return XGetWindowProperty(peer_, xid_, net_icon, 0, 64, False, XA_CARDINAL, &type, &format, &n, &after,
                                  &data) == Success &&
               data;
    }));
    ASSERT_NE(data, nullptr);
    // Width and height come first, then 2 x 3 = 6 pixels.
    ASSERT_EQ(n, 2u + 6u);
    // Xlib hands out format 32 data as an array of long, even where a long has 64 bits. Reading it
    // as 32-bit integers would go wrong there.
    const long* v = reinterpret_cast<const long*>(data);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 3);
    // Pixels are alpha, red, green, blue from the top byte down, so opaque red is FF FF 00 00. The
    // cast drops any sign extension in a 64-bit long.
    EXPECT_EQ(uint32_t(v[2]), 0xFFFF0000u);
    XFree(data);
}

TEST_F(nwsX11Test, GetImageEqualsTheBackingStore) {
    nws::Bitmap store;
    ASSERT_EQ(nws::Snapshot(top_, store), 0);
    // One pass of the loop, then a sync and a short sleep, give the window's drawing time to reach
    // the server before the image is read.
    ASSERT_TRUE(PumpUntil([] { return true; }));
    XSync(peer_, False);
    usleep(20000);
    XImage* img = XGetImage(peer_, xid_, 0, 0, 320, 240, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    long differ = 0;
    // Compares all 320 x 240 pixels. The mask keeps red, green and blue, because the top byte of a
    // server pixel need not match the store's alpha.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) differ += (XGetPixel(img, x, y) & 0xFFFFFF) != (store.Pixel(x, y) & 0xFFFFFF);
    XDestroyImage(img);
    EXPECT_EQ(differ, 0);
    // Two equally blank images would also agree, so one pixel known to be blue is checked. It
    // gives 0000FF, which confirms the byte order too.
    EXPECT_EQ(store.Pixel(15, 15) & 0xFFFFFF, 0x0000FFu);
}

// Two windows shown one right after the other, the loop not running between them: the server's
// notice that the first got the focus arrives after the second was activated and must not bring the
// first back. The second keeps the focus, on the server and in the window system, and stays on top.
TEST_F(nwsX11Test, AWindowShownRightAfterAnotherKeepsTheFocusAndTheTop) {
    nws::CreateParams p;
    p.class_name = "urvo::0x2";
    p.style = nws::kWsOverlappedWindow | nws::kWsVisible;
    p.title = "First";
    p.rect = {60, 70, 300, 200};
    // Nothing may pump messages between the two CreateWindow calls: the test depends on the first
    // window's focus notice still being on its way when the second is activated.
    const nws::Hwnd first = nws::CreateWindow(p);
    p.title = "Second";
    p.rect = {90, 100, 300, 200};
    const nws::Hwnd second = nws::CreateWindow(p);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    const unsigned long first_xid = nws::NativeWindowId(first), second_xid = nws::NativeWindowId(second);
    ASSERT_TRUE(PumpUntil([&] { return Count(first, nws::kMsgPaint) > 0 && Count(second, nws::kMsgPaint) > 0; }));
    // Every notice the server sent by now taken in.
    int rounds = 0;
    // The condition turns true on round 201, so the loop keeps running for at least 200
    // one-millisecond sleeps. A late notice has no message to wait for, hence a stretch of time.
    ASSERT_TRUE(PumpUntil([&] { return ++rounds > 200; }));
    // The window system's view and the server's are checked separately, because a late notice
    // could leave them disagreeing.
    EXPECT_EQ(nws::GetForegroundWindow(), second);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(peer_, &focus, &revert);
    EXPECT_EQ(focus, second_xid);
    // The server's stacking order, bottom to top.
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(peer_, DefaultRootWindow(peer_), &root, &parent, &children, &n));
    // -1 means not found. Both windows are looked up as direct children of the root, which holds
    // while no window manager has put frames around them.
    long first_at = -1, second_at = -1;
    for (unsigned i = 0; i < n; ++i) {
        if (children[i] == first_xid) first_at = long(i);
        if (children[i] == second_xid) second_at = long(i);
    }
    XFree(children);
    // Once the first is known to be present, a greater index for the second proves that one was
    // found as well.
    ASSERT_GE(first_at, 0);
    EXPECT_GT(second_at, first_at);
}

// A child that takes the focus when clicked, as the widgets do.
static intptr_t FocusOnClickProc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    Log().push_back(Logged{h, msg, w, l});
    // The focus is taken before the default handling, which still runs.
    if (msg == nws::kMsgLButtonDown) nws::SetFocus(h);
    return nws::DefWindowProc(h, msg, w, l);
}

// A window just opened over another whose child has the focus (a document with its picked shot,
// then the shot's editor) has the server's input focus; a key pressed now is its own, never the
// window behind's (whose key map closes the document on Ctrl+W). Closing it gives the keyboard back
// to the child.
TEST_F(nwsX11Test, AKeyGoesToTheWindowJustShownNotToTheFocusOfTheWindowBehind) {
    // Covers 20,20 to 100,80 of the top window, so the click at 40,40 below lands on it.
    const nws::Hwnd picked = Child("urvo::focus_on_click", FocusOnClickProc, {20, 20, 80, 60});
    ASSERT_NE(picked, 0u);
    // Presses the keys in the order given and releases them in reverse, so Control is still down
    // when W is pressed and when it is released.
    auto press = [&](std::initializer_list<KeySym> keys) {
        for (KeySym ks : keys) XTestFakeKeyEvent(peer_, XKeysymToKeycode(peer_, ks), True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(peer_, XKeysymToKeycode(peer_, *it), False, CurrentTime);
        XSync(peer_, False);
    };
    // Counts per window and per key, so the press of Control itself is not mistaken for the W.
    auto key_downs = [](nws::Hwnd h, uintptr_t vk) {
        long n = 0;
        for (const Logged& e : Log()) n += e.hwnd == h && e.msg == nws::kMsgKeyDown && e.w == vk;
        return n;
    };
    // Asks the server through the peer, independent of what the window system believes has the
    // focus.
    auto server_focus = [&] {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(peer_, &focus, &revert);
        return focus;
    };
    struct Case {
        const char* name;
        bool shown_later;        // made hidden, then shown
        bool late_focus_behind;  // the child behind asks for the focus once the new window is up
    };
    const Case cases[] = {
        {"made visible", false, false},
        {"shown after it was made", true, false},
        {"the window behind asks for the focus late", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int x = 0, y = 0;
        ::Window under;
        XTranslateCoordinates(peer_, xid_, DefaultRootWindow(peer_), 40, 40, &x, &y, &under);
        XTestFakeMotionEvent(peer_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(peer_, 1, True, CurrentTime);
        XTestFakeButtonEvent(peer_, 1, False, CurrentTime);
        XSync(peer_, False);
        // The focus alone would not do: in later cases the child already has it from the case
        // before. The log was cleared there, so a logged release proves this click was handled.
        ASSERT_TRUE(PumpUntil([&] { return nws::GetFocus() == picked && Count(picked, nws::kMsgLButtonUp) > 0; }));

        nws::CreateParams p;
        p.class_name = "urvo::0x2";
        p.title = "Editor";
        // Without the visible bit the window is made hidden, and ShowWindow below has to bring it
        // up and give it the focus.
        p.style = nws::kWsOverlappedWindow | (c.shown_later ? 0u : uint32_t(nws::kWsVisible));
        p.rect = {200, 150, 300, 200};
        const nws::Hwnd editor = nws::CreateWindow(p);
        ASSERT_NE(editor, 0u);
        if (c.shown_later) nws::ShowWindow(editor, nws::kShowNormal);
        const unsigned long editor_xid = nws::NativeWindowId(editor);
        ASSERT_TRUE(PumpUntil([&] { return server_focus() == editor_xid; })) << "the server never focused the new window";
        // Comes after the server has focused the new window; earlier, it would not be a late
        // request.
        if (c.late_focus_behind) nws::SetFocus(picked);
        Log().clear();
        press({XK_Control_L, XK_w});
        // Waits for the key at any of the three windows, so a key sent to the wrong one fails the
        // checks below with a clear message instead of running into the time limit.
        ASSERT_TRUE(PumpUntil([&] { return key_downs(editor, 'W') + key_downs(picked, 'W') + key_downs(top_, 'W') > 0; }))
            << "Ctrl+W reached no window";
        EXPECT_EQ(key_downs(editor, 'W'), 1);
        EXPECT_EQ(key_downs(picked, 'W'), 0) << "the key went to the focus of the window behind";
        EXPECT_EQ(key_downs(top_, 'W'), 0);
        EXPECT_EQ(nws::GetForegroundWindow(), editor);
        EXPECT_EQ(nws::GetFocus(), 0u);   // no child of the new window asked for it yet

        nws::DestroyWindow(editor);
        // Waits for both views to return to the top window; a key pressed before the server has
        // moved the focus could be lost.
        ASSERT_TRUE(PumpUntil([&] { return nws::GetForegroundWindow() == top_ && server_focus() == xid_; }));
        Log().clear();
        press({XK_Control_L, XK_w});
        ASSERT_TRUE(PumpUntil([&] { return key_downs(picked, 'W') + key_downs(top_, 'W') > 0; }));
        EXPECT_EQ(key_downs(picked, 'W'), 1) << "the child did not get the keyboard back";
        EXPECT_EQ(nws::GetFocus(), picked);
    }
}

// The test plays the source side of the Xdnd exchange: it announces the drag, gives a position,
// drops once the window accepts, serves the file list and waits for the finished message. The
// answers from our window come only while the loop runs, so the peer's half is handled between
// rounds of PumpUntil.
TEST_F(nwsX11Test, AnXdndDropOfThreeFilesArrives) {
    FileDrop target;
    ASSERT_EQ(nws::RegisterDropTarget(top_, &target), 0);
    Atom a_enter = XInternAtom(peer_, "XdndEnter", False), a_pos = XInternAtom(peer_, "XdndPosition", False),
         a_status = XInternAtom(peer_, "XdndStatus", False), a_drop = XInternAtom(peer_, "XdndDrop", False),
         a_finished = XInternAtom(peer_, "XdndFinished", False), a_sel = XInternAtom(peer_, "XdndSelection", False),
         a_uri = XInternAtom(peer_, "text/uri-list", False), a_copy = XInternAtom(peer_, "XdndActionCopy", False);
    ::Window source = XCreateSimpleWindow(peer_, DefaultRootWindow(peer_), 0, 0, 1, 1, 0, 0, 0);
    // The window fetches the files by asking the owner of this selection, so ownership must be in
    // place before the drop.
    XSetSelectionOwner(peer_, a_sel, source, CurrentTime);
    // Xdnd messages from the source carry its window in the first data word; the other four depend
    // on the message type.
    auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = xid_;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        // With an empty event mask, the event goes to the client that created the window, which is
        // our back-end.
        XSendEvent(peer_, xid_, False, NoEventMask, &e);
        XFlush(peer_);
    };
    int rx = 0, ry = 0;
    ::Window child;
    XTranslateCoordinates(peer_, xid_, DefaultRootWindow(peer_), 30, 40, &rx, &ry, &child);
    // The protocol version, 5, sits in the top byte of this word. Its lowest bit is clear, meaning
    // that the offered types all fit in the three words that follow; one is used here.
    send(a_enter, 5L << 24, long(a_uri), 0, 0);
    // The position is in screen coordinates, x in the upper 16 bits and y in the lower. With the
    // window at 50,60 the point is 80,100, and the target must see it as 30,40 again.
    send(a_pos, 0, (long(rx) << 16) | ry, CurrentTime, long(a_copy));
    bool accepted = false, finished = false, dropped = false;
    // One URI per line, each ended by CR LF. The %20 checks that escapes are decoded into a plain
    // path.
    const std::string uris = "file:///tmp/one.mov\r\nfile:///tmp/two%20b.mov\r\nfile:///tmp/three.mov\r\n";
    auto peer_events = [&] {
        while (XPending(peer_)) {
            XEvent ev;
            XNextEvent(peer_, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == a_status) {
                // The lowest bit says whether the window would take a drop at this point.
                accepted = ev.xclient.data.l[1] & 1;
                // A window may send more than one status, and the drop must be sent once.
                if (accepted && !dropped) {
                    dropped = true;
                    send(a_drop, 0, CurrentTime, 0, 0);
                }
            } else if (ev.type == ClientMessage && ev.xclient.message_type == a_finished) {
                finished = true;
            } else if (ev.type == SelectionRequest) {
                XSelectionRequestEvent& rq = ev.xselectionrequest;
                // The data must be on the requestor's property before the notify goes out, since
                // the notify tells it to read.
                XChangeProperty(peer_, rq.requestor, rq.property, a_uri, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uris.data()), int(uris.size()));
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = rq.requestor;
                reply.xselection.selection = rq.selection;
                reply.xselection.target = rq.target;
                reply.xselection.property = rq.property;
                reply.xselection.time = rq.time;
                XSendEvent(peer_, rq.requestor, False, NoEventMask, &reply);
                XFlush(peer_);
            }
        }
    };
    ASSERT_TRUE(PumpUntil([&] { return finished; }, peer_events));
    EXPECT_TRUE(accepted);
    EXPECT_EQ(target.files, (std::vector<std::string>{"/tmp/one.mov", "/tmp/two b.mov", "/tmp/three.mov"}));
    EXPECT_EQ(target.at, (nws::Point{30, 40}));
    // The target is a local of this test and was registered by address, so it is withdrawn before
    // it goes out of scope.
    nws::RevokeDropTarget(top_);
    XDestroyWindow(peer_, source);
}

TEST_F(nwsX11Test, AMenuBarItemOpensAMenuWhoseItemIsChosenByClicking) {
    nws::Menu bar = nws::CreateMenu();
    nws::Menu file = nws::CreatePopupMenu();
    nws::AppendMenu(file, nws::kMfString, 101, "Open\tCtrl+O");
    nws::AppendMenu(file, nws::kMfString, 102, "Close");
    nws::AppendMenu(bar, nws::kMfPopup, file, "File");
    nws::SetMenu(top_, bar);
    ASSERT_TRUE(PumpUntil([] { return true; }));
    // From here on the log holds just what the menu clicks cause.
    Log().clear();
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(peer_, xid_, DefaultRootWindow(peer_), 0, 0, &x, &y, &child);
    // The strip item, then the second item of the menu that opens under it.
    XTestFakeMotionEvent(peer_, -1, x + 14, y + 10, CurrentTime);
    XTestFakeButtonEvent(peer_, 1, True, CurrentTime);
    XTestFakeButtonEvent(peer_, 1, False, CurrentTime);
    // Measured from the window's corner: past the menu strip, then far enough down to land in the
    // second item. A change to the menu's row height or border has to be followed here. Both
    // clicks are injected before the loop runs again.
    XTestFakeMotionEvent(peer_, -1, x + 40, y + nws::kMenuBarHeight + 2 + 22 + 11, CurrentTime);
    XTestFakeButtonEvent(peer_, 1, True, CurrentTime);
    XTestFakeButtonEvent(peer_, 1, False, CurrentTime);
    XSync(peer_, False);
    ASSERT_TRUE(PumpUntil([&] { return Count(top_, nws::kMsgCommand) > 0; }));
    // The low 16 bits of the first parameter hold the item's id.
    EXPECT_EQ(Log()[size_t(IndexOf(top_, nws::kMsgCommand))].w & 0xFFFF, 102u);
    // The owner must hear that a menu is about to open before it hears what was chosen, as it may
    // update the items then.
    EXPECT_LT(IndexOf(top_, nws::kMsgInitMenuPopup), IndexOf(top_, nws::kMsgCommand));
    EXPECT_EQ(nws::TopLevelWindowsInZOrder().size(), 1u);   // the menu window is gone
}

TEST_F(nwsX11Test, F10OpensTheFirstMenuAndTheKeyboardChooses) {
    nws::Menu bar = nws::CreateMenu();
    nws::Menu file = nws::CreatePopupMenu();
    nws::AppendMenu(file, nws::kMfString, 101, "Open");
    nws::AppendMenu(file, nws::kMfSeparator, 0, "");
    nws::AppendMenu(file, nws::kMfString, 103, "Quit");
    nws::AppendMenu(bar, nws::kMfPopup, file, "File");
    nws::SetMenu(top_, bar);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(peer_, xid_, DefaultRootWindow(peer_), 100, 100, &x, &y, &child);
    // The click makes the window the foreground one, so that the keys below reach it. Its release
    // is awaited before the log is cleared.
    XTestFakeMotionEvent(peer_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(peer_, 1, True, CurrentTime);
    XTestFakeButtonEvent(peer_, 1, False, CurrentTime);
    XSync(peer_, False);
    ASSERT_TRUE(PumpUntil([&] { return nws::GetForegroundWindow() == top_ && Count(top_, nws::kMsgLButtonUp) > 0; }));
    Log().clear();
    // F10 opens the menu, the first Down lands on Open and the second on Quit, passing the
    // separator; Return then chooses 103.
    for (KeySym ks : {XK_F10, XK_Down, XK_Down, XK_Return}) {
        KeyCode kc = XKeysymToKeycode(peer_, ks);
        XTestFakeKeyEvent(peer_, kc, True, CurrentTime);
        XTestFakeKeyEvent(peer_, kc, False, CurrentTime);
    }
    XSync(peer_, False);
    ASSERT_TRUE(PumpUntil([&] { return Count(top_, nws::kMsgCommand) > 0; }));
    EXPECT_EQ(Log()[size_t(IndexOf(top_, nws::kMsgCommand))].w & 0xFFFF, 103u);   // the separator is skipped
}

// A key the window's accelerators bind reaches their command before any menu-bar convention: F10
// bound gives its command and opens no menu; Shift+F10, not bound, still opens the bar.
TEST_F(nwsX11Test, AnAcceleratorOnF10TakesItBeforeTheMenuBar) {
    nws::Menu bar = nws::CreateMenu();
    nws::Menu file = nws::CreatePopupMenu();
    nws::AppendMenu(file, nws::kMfString, 101, "Open");
    nws::AppendMenu(bar, nws::kMfPopup, file, "File");
    nws::SetMenu(top_, bar);
    // Binds F10 without modifiers to command 77. No menu item has that id, so the command received
    // shows which route the key took.
    const nws::AccelTable table = nws::CreateAcceleratorTable({nws::Accel{nws::kVkF10, false, false, false, 77}});
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(peer_, xid_, DefaultRootWindow(peer_), 100, 100, &x, &y, &child);
    XTestFakeMotionEvent(peer_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(peer_, 1, True, CurrentTime);
    XTestFakeButtonEvent(peer_, 1, False, CurrentTime);
    XSync(peer_, False);
    ASSERT_TRUE(PumpUntil([&] { return nws::GetForegroundWindow() == top_ && Count(top_, nws::kMsgLButtonUp) > 0; }));
    // The loop as the framework runs it: the window's accelerators first.
    auto pump_with_accelerators = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 5000; ++i) {
            nws::Msg m;
            while (nws::PeekMessage(m, true)) {
                // A key the table translates is used up here. Passing it on would also let the
                // menu bar act on it.
                if (nws::TranslateAccelerator(top_, table, m)) continue;
                nws::TranslateMessage(m);
                nws::DispatchMessage(m);
            }
            if (done()) return true;
            XSync(peer_, False);
            usleep(1000);
        }
        return false;
    };
    struct Case {
        // Presses and releases are listed singly so that Shift can be held across the F10.
        std::vector<std::pair<KeySym, bool>> events;   // key, pressed
        uint32_t command;
    };
    const Case cases[] = {
        // Escape closes a menu that opened all the same.
        {{{XK_F10, true}, {XK_F10, false}, {XK_Escape, true}, {XK_Escape, false}}, 77u},
        // Shift+F10 opens the bar; Down and Return then choose its first item.
        {{{XK_Shift_L, true}, {XK_F10, true}, {XK_F10, false}, {XK_Shift_L, false}, {XK_Down, true}, {XK_Down, false},
          {XK_Return, true}, {XK_Return, false}},
         101u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Log().clear();
        // All the keys are injected before the loop runs, so those after F10 are already waiting
        // when a menu opens.
        for (const auto& [ks, pressed] : c.events)
            XTestFakeKeyEvent(peer_, XKeysymToKeycode(peer_, ks), pressed ? True : False, CurrentTime);
        XSync(peer_, False);
        ASSERT_TRUE(pump_with_accelerators([&] { return Count(top_, nws::kMsgCommand) > 0; }));
        EXPECT_EQ(Log()[size_t(IndexOf(top_, nws::kMsgCommand))].w & 0xFFFF, c.command);
        EXPECT_EQ(nws::TopLevelWindowsInZOrder().size(), 1u);   // no menu left open
    }
    nws::DestroyAcceleratorTable(table);
}

// What changed under the pointer before a context menu opens (a grid's selection) is painted
// while the menu is open, not only after it closes.
TEST_F(nwsX11Test, AWindowInvalidatedBeforeAPopupMenuIsPaintedWhileItIsOpen) {
    // Static because a lambda used as a window procedure cannot capture locals. It therefore
    // outlives the test and is cleared at the start.
    static std::vector<size_t> windows_at_paint;
    windows_at_paint.clear();
    const nws::Hwnd grid = Child("test::grid", [](nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) -> intptr_t {
        if (msg == nws::kMsgPaint) {
            // Records how many top-level windows exist at each paint: 1 with the main window
            // alone, 2 while a menu is open.
            windows_at_paint.push_back(nws::TopLevelWindowsInZOrder().size());
            nws::PaintStruct ps;
            nws::BeginPaint(h, ps);
            nws::EndPaint(h, ps);
            return 0;
        }
        return nws::DefWindowProc(h, msg, w, l);
    }, {10, 10, 100, 80});
    ASSERT_NE(grid, 0u);
    // Lets the child's first paint happen and then forgets it, so the list later holds just the
    // paints caused by the invalidation.
    ASSERT_TRUE(PumpUntil([&] { return !windows_at_paint.empty(); }));
    windows_at_paint.clear();
    nws::Menu menu = nws::CreatePopupMenu();
    nws::AppendMenu(menu, nws::kMfString, 101, "Delete Shot");
    // No message is pumped after this, so the paint is still pending when the menu opens.
    nws::InvalidateRect(grid, nullptr, false);
    // Escape closes the menu as soon as the loop reads input.
    KeyCode esc = XKeysymToKeycode(peer_, XK_Escape);
    // Injected beforehand because TrackPopupMenu does not return until the menu closes, so nothing
    // after it could close it.
    XTestFakeKeyEvent(peer_, esc, True, CurrentTime);
    XTestFakeKeyEvent(peer_, esc, False, CurrentTime);
    XSync(peer_, False);
    // With the return flag the chosen id is the result, and 0 means the menu was dismissed without
    // a choice.
    EXPECT_EQ(0u, nws::TrackPopupMenu(menu, nws::kTpmReturnCmd, nws::ClientToScreen(grid, {20, 20}), grid));
    ASSERT_FALSE(windows_at_paint.empty()) << "the grid was not painted while the menu was open";
    EXPECT_EQ(2u, windows_at_paint.front());   // the window and the menu
}

TEST_F(nwsX11Test, ClipboardTextIsServedToOtherPrograms) {
    ASSERT_EQ(nws::SetClipboardText("clip \xc3\xa9"), 0);
    Atom clipboard = XInternAtom(peer_, "CLIPBOARD", False), utf8 = XInternAtom(peer_, "UTF8_STRING", False),
         prop = XInternAtom(peer_, "PEER_CLIP", False);
    ::Window w = XCreateSimpleWindow(peer_, DefaultRootWindow(peer_), 0, 0, 1, 1, 0, 0, 0);
    // Asks the clipboard's owner to write the text on this property of the peer's window. The
    // owner is our back-end, so no answer can come until the loop runs.
    XConvertSelection(peer_, clipboard, utf8, prop, w, CurrentTime);
    XFlush(peer_);
    std::string got;
    bool answered = false;
    ASSERT_TRUE(PumpUntil([&] { return answered; }, [&] {
        XEvent ev;
        // Returns at once when no answer is there. Blocking for the event would hang, because the
        // same thread has to run the loop that produces it.
        if (!XCheckTypedWindowEvent(peer_, w, SelectionNotify, &ev)) return;
        answered = true;
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        // A property of None means the request was refused. The text then stays empty and the
        // comparison below fails instead of the wait.
        if (ev.xselection.property != None &&
            XGetWindowProperty(peer_, w, prop, 0, 64, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
            data) {
            got.assign(reinterpret_cast<char*>(data), n);
            XFree(data);
        }
    }));
    EXPECT_EQ(got, "clip \xc3\xa9");
    EXPECT_EQ(nws::GetClipboardText(), "clip \xc3\xa9");
    XDestroyWindow(peer_, w);
}

// A child that takes the capture on a press (as a slider does) gets the moves and the release of
// that drag wherever the pointer goes while the button is held: over the rest of its window, over
// another of our windows and over no window of ours.
TEST_F(nwsX11Test, ADragWithTheButtonHeldReachesTheCapturingChildEvenOutsideTheWindow) {
    const nws::Hwnd child = Child("test::capturing", [](nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) -> intptr_t {
        Log().push_back(Logged{h, msg, w, l});
        // The capture is taken during the press itself, so the first move after it is already
        // covered.
        if (msg == nws::kMsgLButtonDown) nws::SetCapture(h);
        if (msg == nws::kMsgLButtonUp && nws::GetCapture() == h) nws::ReleaseCapture();
        if (msg == nws::kMsgPaint) {
            nws::PaintStruct ps;
            nws::BeginPaint(h, ps);
            nws::EndPaint(h, ps);
            return 0;
        }
        return nws::DefWindowProc(h, msg, w, l);
    }, {40, 50, 20, 60});
    ASSERT_NE(child, 0u);
    // Another top-level window of ours beside the first.
    nws::CreateParams o;
    o.class_name = "urvo::0x2";
    o.title = "Other";
    o.style = nws::kWsOverlappedWindow | nws::kWsVisible;
    // Starts at x 500, clear of the first window, which ends at 370, so the pointer can be over
    // one without the other.
    o.rect = {500, 60, 200, 200};
    const nws::Hwnd other = nws::CreateWindow(o);
    ASSERT_NE(other, 0u);
    const unsigned long other_xid = nws::NativeWindowId(other);
    ASSERT_TRUE(PumpUntil([&] {
        XWindowAttributes wa;
        return XGetWindowAttributes(peer_, other_xid, &wa) && wa.map_state == IsViewable;
    }));
    int x = 0, y = 0, ox = 0, oy = 0;
    ::Window below;
    // The press point is 50,60 in the top window, which is 10,10 in the child.
    XTranslateCoordinates(peer_, xid_, DefaultRootWindow(peer_), 50, 60, &x, &y, &below);
    XTranslateCoordinates(peer_, other_xid, DefaultRootWindow(peer_), 100, 100, &ox, &oy, &below);
    Log().clear();
    // Pressed on the child; moved within it, below it in its window, over the other window, over
    // the bare screen; released there. Each move is awaited: a run of moves keeps only its last.
    XTestFakeMotionEvent(peer_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(peer_, 1, True, CurrentTime);
    XSync(peer_, False);
    // The moves start once the child has handled the press and so holds the capture.
    ASSERT_TRUE(PumpUntil([&] { return Count(child, nws::kMsgLButtonDown) > 0; }));
    // Searches the whole log, as moves logged for earlier points stay in it.
    auto moved_to = [&](nws::Point want) {
        for (const Logged& e : Log())
            if (e.hwnd == child && e.msg == nws::kMsgMouseMove && nws::PointFromParam(e.l) == want) return true;
        return false;
    };
    // Screen points, and where they are in the child (its top-left at 40,50 of the window, 10,10
    // above and left of the press).
    const struct {
        // With the windows where they were asked for, the press is at 100,120 and the point in the
        // other window at 600,160, which is 600 - 100 + 10 = 510 and 160 - 120 + 10 = 50 in the
        // child. The last point is at y 720, so the screen must be taller than that, or the server
        // would stop the pointer at its edge.
        int x, y;
        nws::Point in_child;
    } moves[] = {{x, y + 10, {10, 20}}, {x, y + 150, {10, 160}}, {ox, oy, {ox - x + 10, oy - y + 10}},
                 {x + 10, y + 600, {20, 610}}};
    for (const auto& m : moves) {
        XTestFakeMotionEvent(peer_, -1, m.x, m.y, CurrentTime);
        XSync(peer_, False);
        EXPECT_TRUE(PumpUntil([&] { return moved_to(m.in_child); }))
            << "no move at " << m.in_child.x << "," << m.in_child.y;
    }
    // Released at the last point, outside every window of ours, which is where the child must
    // report it.
    XTestFakeButtonEvent(peer_, 1, False, CurrentTime);
    XSync(peer_, False);
    ASSERT_TRUE(PumpUntil([&] { return Count(child, nws::kMsgLButtonUp) > 0; })) << "the release never reached the child";
    // The log was cleared before the pointer moved onto the child, so a single move logged by
    // either top-level window means the capture was not honoured.
    EXPECT_EQ(Count(top_, nws::kMsgMouseMove) + Count(other, nws::kMsgMouseMove), 0) << "the drag's moves went elsewhere";
    EXPECT_EQ(nws::PointFromParam(Log()[size_t(IndexOf(child, nws::kMsgLButtonUp))].l), (nws::Point{20, 610}));
    // The child gives up the capture on the release; if it were still held, later input would keep
    // going to it.
    EXPECT_EQ(nws::GetCapture(), 0u);
    nws::DestroyWindow(other);
}
