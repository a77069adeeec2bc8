// The X11 back-end: one X window per top-level window, backing stores shown with MIT-SHM images
// (XPutImage without it), input translated into the core's input queue, XRandR monitors, the
// CLIPBOARD text and XDND drops of files. Xlib is used on the main thread only; other threads
// only write the core's wake descriptor.
#include "../nws_internal.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

namespace nws {
namespace {

// Server errors (a window gone under us) are traced, never fatal.
int on_x_error(Display*, XErrorEvent* e) {
    // Xlib's default handler ends the process, so this one must be installed before windows come
    // and go. Errors arrive asynchronously: the request code names an earlier request, not the
    // call being made now. Xlib ignores the return value.
    Trace("nws::x11 - X error %d on request %d", int(e->error_code), int(e->request_code));
    return 0;
}

// The X side of one top-level window. SurfaceCreated fills it and SurfaceDestroyed releases it
// through drop_surface. It is a plain copyable struct without a destructor, so its X resources
// must be released by hand before an entry leaves surfaces_.
struct Surface {
    ::Window xid = 0;
    // Null when there is no input method; key text then comes from XLookupString.
    XIC ic = nullptr;
    XImage* image = nullptr;          // shared-memory image of the window's size
    // The server writes to and reads from this segment by its id; the address is valid in our
    // process only.
    XShmSegmentInfo shm{};
    // True while image is backed by an attached segment; release_image picks its way of freeing by
    // it.
    bool shm_ok = false;
    // Set by put after a shared-memory put and cleared by the completion event. While it is set,
    // new damage is gathered in pending instead of being drawn.
    bool in_flight = false;
    Rect pending;                     // damage waiting for the put in flight
    int32_t w = 0, h = 0;             // size the X server last told us
    int32_t x = 0, y = 0;
    bool mapped = false;
    // SetCursor skips such a window, so a change of cursor shape does not bring the pointer back
    // over it.
    bool no_pointer = false;          // full-screen video: the pointer is hidden over it
};

// Core calls (Surface*, Present) turn into X requests, and X events come back through Pump and
// handle, which push InputEvents to the core. surfaces_ leads from a core handle to its X window
// and by_xid_ leads back, so both must change together. Open must succeed before the other methods
// are used.
class X11 : public Backend {
public:
    // Also runs after an Open that failed halfway, hence a test on each resource. Input contexts
    // go before the input method, and the display is closed last because the other calls need the
    // connection.
    ~X11() override {
        for (auto& [h, s] : surfaces_) drop_surface(s);
        for (Cursor c : cursors_) if (c) XFreeCursor(dpy_, c);
        if (blank_) XFreeCursor(dpy_, blank_);
        if (im_) XCloseIM(im_);
        if (leader_) XDestroyWindow(dpy_, leader_);
        if (colormap_) XFreeColormap(dpy_, colormap_);
        if (dpy_) XCloseDisplay(dpy_);
    }

    bool Open(std::string& error) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) {
            error = "cannot open the display";
            return false;
        }
        XSetErrorHandler(on_x_error);
        screen_ = DefaultScreen(dpy_);
        root_ = RootWindow(dpy_, screen_);
        XVisualInfo vi;
        // On this and the next failure the display stays open; MakeX11 drops the object and the
        // destructor closes it.
        if (!XMatchVisualInfo(dpy_, screen_, 24, TrueColor, &vi)) {
            error = "no TrueColor visual of depth 24";
            return false;
        }
        int n = 0;
        bool bpp32 = false;
        if (XPixmapFormatValues* f = XListPixmapFormats(dpy_, &n)) {
            // Depth 24 may be stored in 24 or 32 bits per pixel. put copies rows at 4 bytes per
            // pixel, so only the 32-bit layout will do.
            for (int i = 0; i < n; ++i) bpp32 |= f[i].depth == 24 && f[i].bits_per_pixel == 32;
            XFree(f);
        }
        // The masks must match the pixel order of the backing store, since put does no conversion:
        // red in bits 16 to 23, blue in bits 0 to 7.
        if (!bpp32 || vi.red_mask != 0xFF0000 || vi.blue_mask != 0xFF) {
            error = "the depth-24 visual is not 32 bits per pixel XRGB";
            return false;
        }
        visual_ = vi.visual;
        colormap_ = XCreateColormap(dpy_, root_, visual_, AllocNone);
        int major, minor;
        Bool pixmaps;
        // The extension being present does not prove that a segment can be attached, for example
        // with a display on another machine. put finds that out at the first image and clears
        // shm_.
        shm_ = XShmQueryVersion(dpy_, &major, &minor, &pixmaps);
        // Extension events are numbered from a base given at run time. The value -1 matches no
        // event type, so handle needs no separate test for shm_.
        shm_event_ = shm_ ? XShmGetEventBase(dpy_) + ShmCompletion : -1;
        int rr_error;
        randr_ = XRRQueryExtension(dpy_, &rr_event_, &rr_error);
        // Without this selection on the root window no screen change events would come, and
        // monitors_ would keep its first contents.
        if (randr_) XRRSelectInput(dpy_, root_, RRScreenChangeNotifyMask);
        Bool detectable;
        // A held key then repeats as KeyPress events alone. Otherwise each repeat would also bring
        // a KeyRelease, which handle would report as the key going up.
        XkbSetDetectableAutoRepeat(dpy_, True, &detectable);
        im_ = XOpenIM(dpy_, nullptr, nullptr, nullptr);
        // The order must be that of the enum of atom indices below. The assertion checks just the
        // count, so two swapped names would compile and give wrong atoms.
        const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID",
                               "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_STATE",
                               "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_MODAL", "_MOTIF_WM_HINTS", "_NET_WORKAREA",
                               "_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW", "CLIPBOARD", "TARGETS",
                               "XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
                               "XdndFinished", "XdndSelection", "XdndTypeList", "XdndActionCopy", "text/uri-list",
                               "NWS_SELECTION", "WM_CLIENT_LEADER", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ICON"};
        static_assert(sizeof names / sizeof names[0] == kAtomCount);
        XInternAtoms(dpy_, const_cast<char**>(names), kAtomCount, False, atoms_);
        // A 1x1 window that is never mapped. It owns the CLIPBOARD selection, receives the answers
        // to our clipboard requests and is the group leader of the top-level windows.
        leader_ = XCreateSimpleWindow(dpy_, root_, 0, 0, 1, 1, 0, 0, 0);
        // This and read_monitors look up properties through atoms_, so they come after
        // XInternAtoms. The answer is taken once: a window manager started later does not change
        // wm_.
        wm_ = has_window_manager();
        read_monitors();
        return true;
    }

    BackendKind Kind() const override { return BackendKind::kX11; }
    bool Interactive() const override { return true; }
    std::vector<MonitorInfo> Monitors() override {
        // Returns a copy made under the lock, so a caller on another thread keeps a consistent
        // list while read_monitors swaps in a new one.
        std::lock_guard<std::mutex> g(monitors_lock_);
        return monitors_;
    }
    int64_t Now() override { return MonotonicMs(); }
    int Fd() override { return ConnectionNumber(dpy_); }
    void Flush() override { XFlush(dpy_); }
    // Xlib may have read events off the socket during a round trip: poll would not see them.
    bool HasQueued() override { return XQLength(dpy_) > 0; }

    void Pump() override {
        // XPending also flushes our output buffer and reads what the socket holds, so the loop
        // ends with no event left in Xlib's queue.
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            // The input method may take an event for itself, such as a key that is part of a
            // composed character. Handling it as well would give the key twice.
            if (XFilterEvent(&ev, None)) continue;
            handle(ev);
        }
    }

    // Builds the X window with its properties but does not map it; SurfaceShown does that.
    // Properties the window manager reads at map time are therefore in place by then.
    void SurfaceCreated(Hwnd h) override {
        Window* w = Find(h);
        if (!w) return;
        XSetWindowAttributes a{};
        // The visual may differ from the root's. The server then refuses to create the window
        // unless both a colormap and a border pixel are given.
        a.colormap = colormap_;
        a.border_pixel = 0;
        // The server does not clear exposed areas first, which would flash before put fills them.
        a.background_pixmap = None;
        // On a resize the old contents stay at the top left instead of being thrown away, until
        // the new picture is put.
        a.bit_gravity = NorthWestGravity;
        // A popup without a caption bypasses the window manager through override_redirect. A
        // full-screen popup does so only when no window manager runs, because a bypassed window
        // could not be given the full-screen state.
        bool fullscreen = w->cls == "nws::fullscreen";
        // Full-screen windows: the window manager's full-screen state when there is one.
        a.override_redirect = (w->style & kWsPopup) && !(w->style & kWsCaption) && !(fullscreen && wm_);
        a.event_mask = ExposureMask | StructureNotifyMask | FocusChangeMask | ButtonPressMask | ButtonReleaseMask |
                       PointerMotionMask | EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask;
        Surface s;
        // X refuses a window of zero width or height, so an empty rectangle becomes 1x1.
        s.w = std::max(1, w->rect.w);
        s.h = std::max(1, w->rect.h);
        s.x = w->rect.x;
        s.y = w->rect.y;
        s.xid = XCreateWindow(dpy_, root_, s.x, s.y, unsigned(s.w), unsigned(s.h), 0, 24, InputOutput, visual_,
                              CWColormap | CWBorderPixel | CWBackPixmap | CWBitGravity | CWOverrideRedirect | CWEventMask, &a);
        if (im_)
            s.ic = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, s.xid,
                             XNFocusWindow, s.xid, nullptr);
        // With this protocol a close request arrives as a ClientMessage, which becomes kClose. A
        // window manager may otherwise cut the whole connection to close the window.
        XSetWMProtocols(dpy_, s.xid, &atoms_[kWmDeleteWindow], 1);
        std::string res_name = w->cls;
        XClassHint ch{const_cast<char*>(res_name.c_str()), const_cast<char*>("Corvane")};
        XSetClassHint(dpy_, s.xid, &ch);
        // Xlib takes 32-bit property data as an array of long, even where a long has 64 bits. An
        // int here would make it read past the variable.
        long pid = getpid();
        XChangeProperty(dpy_, s.xid, atoms_[kNetWmPid], XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        char host[256] = {};
        // The array is zeroed and one byte is held back, so a name cut to fit still ends in a
        // zero. The process id above has meaning only together with this host name.
        gethostname(host, sizeof host - 1);
        XTextProperty tp;
        char* hp = host;
        if (XStringListToTextProperty(&hp, 1, &tp)) {
            XSetWMClientMachine(dpy_, s.xid, &tp);
            XFree(tp.value);
        }
        XChangeProperty(dpy_, s.xid, atoms_[kWmClientLeader], XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&leader_), 1);
        XWMHints hints{};
        hints.flags = WindowGroupHint | InputHint;
        hints.window_group = leader_;
        // A window that must not be activated asks the window manager not to give it the keyboard
        // focus.
        hints.input = !(w->ex_style & kWsExNoActivate);
        XSetWMHints(dpy_, s.xid, &hints);
        // Announces XDND protocol version 5; sources look for this property before they send any
        // drag message to the window.
        long xdnd_version = 5;
        XChangeProperty(dpy_, s.xid, atoms_[kXdndAware], XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&xdnd_version), 1);
        Window* owner = Find(w->owner);
        // The owner needs an X window of its own for this hint, so owners are to be created before
        // the windows they own.
        if (owner && surfaces_.count(owner->id)) XSetTransientForHint(dpy_, s.xid, surfaces_[owner->id].xid);
        // Initial states are written straight to the property, which the window manager reads when
        // the window is mapped. Once it is mapped, a change would have to be asked for with a
        // message to the root window.
        std::vector<Atom> states;
        if (w->ex_style & (kWsExToolWindow | kWsExTopmost)) {
            if (w->ex_style & kWsExToolWindow) {
                Atom type = atoms_[kNetWmWindowTypeUtility];
                XChangeProperty(dpy_, s.xid, atoms_[kNetWmWindowType], XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&type), 1);
                // A tool window without a usable owner is tied to the group leader instead, so it
                // still counts as belonging to the application.
                if (!owner || !surfaces_.count(owner->id)) XSetTransientForHint(dpy_, s.xid, leader_);
            }
            states.push_back(atoms_[kNetWmStateAbove]);
        }
        // A disabled owner is taken as the sign that this window is modal to it.
        if (owner && !owner->enabled) states.push_back(atoms_[kNetWmStateModal]);
        if (fullscreen && wm_) states.push_back(atoms_[kNetWmStateFullscreen]);
        if (!states.empty())
            XChangeProperty(dpy_, s.xid, atoms_[kNetWmState], XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(states.data()), int(states.size()));
        if ((w->style & kWsCaption) && !(w->style & (kWsMinimizeBox | kWsMaximizeBox))) {
            long motif[5] = {1, 1 | 2 | 4 | 32, 0, 0, 0};   // functions: resize, move, close
            XChangeProperty(dpy_, s.xid, atoms_[kMotifWmHints], atoms_[kMotifWmHints], 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(motif), 5);
        }
        if (fullscreen) {
            XDefineCursor(dpy_, s.xid, blank_cursor());
            s.no_pointer = true;
        }
        // Both maps must be filled before SurfaceTitle and SurfaceHints, which look the window up
        // by its handle and do nothing when it is not found.
        by_xid_[s.xid] = h;
        surfaces_[h] = s;
        set_icon(s.xid);
        SurfaceTitle(h);
        SurfaceHints(h);
    }

    void SurfaceDestroyed(Hwnd h) override {
        auto it = surfaces_.find(h);
        if (it == surfaces_.end()) return;
        // Must come before drop_surface, which sets xid to 0 and would leave the old entry behind.
        by_xid_.erase(it->second.xid);
        drop_surface(it->second);
        surfaces_.erase(it);
    }

    void SurfaceShown(Hwnd h, bool show) override {
        Surface* s = surface(h);
        if (!s) return;
        if (show) {
            // The hints are refreshed before the map request because the window manager uses them
            // to place and size the window.
            SurfaceHints(h);
            XMapWindow(dpy_, s->xid);
        } else {
            XUnmapWindow(dpy_, s->xid);
        }
        s->mapped = show;
    }

    void SurfaceMoved(Hwnd h) override {
        Surface* s = surface(h);
        Window* w = Find(h);
        if (!s || !w) return;
        // Stops echoes: ConfigureNotify stores the server's geometry in the Surface, so a core
        // rectangle set to those same values sends no new request, which could otherwise bounce
        // back and forth.
        if (w->rect.x == s->x && w->rect.y == s->y && w->rect.w == s->w && w->rect.h == s->h) return;
        s->x = w->rect.x;
        s->y = w->rect.y;
        s->w = std::max(1, w->rect.w);
        s->h = std::max(1, w->rect.h);
        XMoveResizeWindow(dpy_, s->xid, s->x, s->y, unsigned(s->w), unsigned(s->h));
        // The shared image has the size of the old backing store; the next put makes one that
        // fits.
        release_image(*s);
    }

    void SurfaceTitle(Hwnd h) override {
        Surface* s = surface(h);
        Window* w = Find(h);
        if (!s || !w) return;
        const std::string& t = w->text;
        // The title is set twice: as UTF-8 for window managers that know _NET_WM_NAME, and below
        // as the older WM_NAME for the rest.
        XChangeProperty(dpy_, s->xid, atoms_[kNetWmName], atoms_[kUtf8String], 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(t.data()), int(t.size()));
        XStoreName(dpy_, s->xid, t.c_str());
    }

    void SurfaceHints(Hwnd h) override {
        Surface* s = surface(h);
        Window* w = Find(h);
        if (!s || !w) return;
        // Starts with no minimum and a maximum so large that it means none. The window's own
        // handler narrows these values in the dispatch.
        MinMaxInfo mm{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
        DispatchTo(w, kMsgGetMinMaxInfo, 0, intptr_t(&mm));
        // The handler may have destroyed the window during the dispatch, so it is looked up again
        // before any further use.
        if (!(w = Find(h))) return;
        XSizeHints* sh = XAllocSizeHints();
        sh->flags = PPosition | PMinSize;
        sh->x = w->rect.x;
        sh->y = w->rect.y;
        sh->min_width = std::max(1, mm.min_w);
        sh->min_height = std::max(1, mm.min_h);
        // A value near the top of the range counts as unlimited. If just one side is limited, the
        // other is capped at 32767, the largest size X coordinates allow: a maximum of 800 by
        // 0x7FFFFFFF becomes 800 by 32767.
        if (mm.max_w < 0x7FFF0000 || mm.max_h < 0x7FFF0000) {
            sh->flags |= PMaxSize;
            sh->max_width = std::min(mm.max_w, 32767);
            sh->max_height = std::min(mm.max_h, 32767);
        }
        XSetWMNormalHints(dpy_, s->xid, sh);
        XFree(sh);
    }

    void SurfaceRaised(Hwnd h, bool activate) override {
        Surface* s = surface(h);
        if (!s || !s->mapped) return;
        // Under a window manager the focus is asked for with _NET_ACTIVE_WINDOW sent to the root
        // window, and the raise is left to it. The 1 in the data says the request comes from an
        // application.
        if (wm_ && activate) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = s->xid;
            e.xclient.message_type = atoms_[kNetActiveWindow];
            e.xclient.format = 32;
            e.xclient.data.l[0] = 1;
            e.xclient.data.l[1] = CurrentTime;
            // Taken before the send, so it is the serial of that very request. FocusIn events with
            // a lower serial were caused by something earlier and are ignored by handle.
            focus_asked_ = NextRequest(dpy_);
            XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
            return;
        }
        XRaiseWindow(dpy_, s->xid);
        if (activate) {
            // Without a window manager the focus is ours to give; wait until the window is viewable.
            XWindowAttributes wa;
            // The server answers XSetInputFocus on a window that is not viewable with an error,
            // and mapping is asynchronous, so s->mapped alone is not enough.
            if (XGetWindowAttributes(dpy_, s->xid, &wa) && wa.map_state == IsViewable) {
                focus_when_mapped_ = 0;
                focus_asked_ = NextRequest(dpy_);
                XSetInputFocus(dpy_, s->xid, RevertToParent, CurrentTime);
            } else {
                // MapNotify in handle completes the activation. Just one window is remembered, so
                // a later request replaces an earlier one.
                focus_when_mapped_ = h;
                focus_asked_ = NextRequest(dpy_);
            }
        }
    }

    // The damaged part of the backing store to the screen; at most one shared-memory put in flight.
    void Present(Hwnd h, const Rect& damage) override {
        // A window without a backing store or not yet shown is skipped; once it is mapped, the
        // Expose event brings its contents to the screen.
        Surface* s = surface(h);
        Window* w = Find(h);
        if (!s || !w || !w->surface || !s->mapped) return;
        if (s->in_flight) {
            // The damage is merged into one rectangle and drawn from the backing store as it
            // stands when the completion event arrives, so several quick repaints cost one put.
            s->pending = unite(s->pending, damage);
            return;
        }
        put(h, *s, w, damage);
    }

    void GrabPointer(Hwnd, bool on) override {
        if (on) {
            // The grab goes to the active window, or to the root window if that has no X window.
            // Since owner_events is False, grabbed events are reported against this window even
            // when the pointer is over another of ours.
            auto it = surfaces_.find(core().active);
            ::Window win = it != surfaces_.end() ? it->second.xid : root_;
            XGrabPointer(dpy_, win, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime);
            XGrabKeyboard(dpy_, win, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        } else {
            XUngrabPointer(dpy_, CurrentTime);
            XUngrabKeyboard(dpy_, CurrentTime);
        }
    }

    void SetCursor(int kind) override {
        static const unsigned shapes[] = {68 /*left_ptr*/, 152 /*xterm*/, 60 /*hand2*/, 108 /*sb_h_double_arrow*/,
                                          116 /*sb_v_double_arrow*/, 150 /*watch*/};
        // The range is that of shapes and cursors_, six entries each; a longer list needs all
        // three changed.
        if (kind < 0 || kind > 5) return;
        // Font cursors are made at first use and kept until the destructor frees them.
        if (!cursors_[size_t(kind)]) cursors_[size_t(kind)] = XCreateFontCursor(dpy_, shapes[kind]);
        for (auto& [h, s] : surfaces_)
            if (!s.no_pointer) XDefineCursor(dpy_, s.xid, cursors_[size_t(kind)]);
    }

    // An empty 1x1 cursor, made once.
    Cursor blank_cursor() {
        if (!blank_) {
            char bits = 0;
            Pixmap p = XCreateBitmapFromData(dpy_, root_, &bits, 1, 1);
            XColor black{};
            // The same all-zero bitmap serves as picture and mask, and a zero mask bit draws
            // nothing. The server keeps what the cursor needs, so the pixmap can be freed at once.
            blank_ = XCreatePixmapCursor(dpy_, p, p, &black, &black, 0, 0);
            XFreePixmap(dpy_, p);
        }
        return blank_;
    }

    void IconChanged() override {
        for (auto& [h, s] : surfaces_) set_icon(s.xid);
    }

    unsigned long NativeId(Hwnd h) override {
        Surface* s = surface(h);
        return s ? s->xid : 0;
    }

    long SetClipboard(const std::string& text) override {
        // X keeps no clipboard contents, just the owner. The text has to stay here, to be handed
        // out by selection_request whenever another program asks.
        clipboard_ = text;
        XSetSelectionOwner(dpy_, atoms_[kClipboard], leader_, CurrentTime);
        // Reading the owner back waits for the server and so shows whether the claim took effect:
        // 0 if it did, -1 if not.
        return XGetSelectionOwner(dpy_, atoms_[kClipboard]) == leader_ ? 0 : -1;
    }

    std::string Clipboard() override {
        ::Window owner = XGetSelectionOwner(dpy_, atoms_[kClipboard]);
        // Asking ourselves through the server would time out, because the loop below does not run
        // the handler that answers such requests.
        if (owner == leader_) return clipboard_;
        if (owner == None) return {};
        XConvertSelection(dpy_, atoms_[kClipboard], atoms_[kUtf8String], atoms_[kNwsSelection], leader_, CurrentTime);
        XFlush(dpy_);
        // A bounded wait for the owner's answer (one second).
        for (int i = 0; i < 100; ++i) {
            XEvent ev;
            // Picks out just the answer to the leader window. Other events stay in Xlib's queue in
            // their order, and HasQueued reports them although the socket may be empty by then.
            if (XCheckTypedWindowEvent(dpy_, leader_, SelectionNotify, &ev)) {
                // None means that the owner could not supply the text as UTF-8.
                if (ev.xselection.property == None) return {};
                return read_property(leader_, atoms_[kNwsSelection], kMaxDropBytes);
            }
            // Up to 100 waits of 10 ms each; arriving data ends a wait early.
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, 10);
        }
        return {};
    }

private:
    // Indices into atoms_, in the order of the names in Open. A new atom goes at the same place in
    // both lists, before kAtomCount.
    enum {
        kWmProtocols, kWmDeleteWindow, kNetWmName, kUtf8String, kNetWmPid, kNetWmWindowType,
        kNetWmWindowTypeUtility, kNetWmState, kNetWmStateAbove, kNetWmStateModal, kMotifWmHints, kNetWorkarea,
        kNetSupportingWmCheck, kNetActiveWindow, kClipboard, kTargets, kXdndAware, kXdndEnter, kXdndPosition,
        kXdndStatus, kXdndLeave, kXdndDrop, kXdndFinished, kXdndSelection, kXdndTypeList, kXdndActionCopy,
        kUriList, kNwsSelection, kWmClientLeader, kNetWmStateFullscreen, kNetWmIcon, kAtomCount
    };

    // The smallest rectangle holding both: 0,0 10x10 and 20,5 10x10 give 0,0 30x15, including the
    // gap. An empty one must be skipped, or its 0,0 corner would stretch the result to the origin.
    static Rect unite(const Rect& a, const Rect& b) {
        if (a.Empty()) return b;
        if (b.Empty()) return a;
        int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
        int32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
        return Rect{x0, y0, x1 - x0, y1 - y0};
    }

    // The pointer stays valid when other windows are added, since the map does not move its
    // elements, but not after SurfaceDestroyed for this handle.
    Surface* surface(Hwnd h) {
        auto it = surfaces_.find(h);
        return it == surfaces_.end() ? nullptr : &it->second;
    }

    // Frees the image and leaves the Surface ready for a new one. It may be called when there is
    // none.
    void release_image(Surface& s) {
        if (!s.image) return;
        if (s.shm_ok) {
            XShmDetach(dpy_, &s.shm);
            // Waits until the server has carried out the detach before our own mapping goes away.
            XSync(dpy_, False);
            // XDestroyImage must not try to free pixels it did not allocate; the segment is
            // released by shmdt.
            s.image->data = nullptr;
            XDestroyImage(s.image);
            shmdt(s.shm.shmaddr);
        } else {
            s.image->data = nullptr;   // the backing store owns the pixels
            XDestroyImage(s.image);
        }
        s.image = nullptr;
        s.shm_ok = false;
        s.in_flight = false;
    }

    void drop_surface(Surface& s) {
        // The image goes before the window it was made for.
        release_image(s);
        if (s.ic) XDestroyIC(s.ic);
        if (s.xid) XDestroyWindow(dpy_, s.xid);
        s.xid = 0;
    }

    // Copies damage from the backing store to the window, by shared memory or else by XPutImage.
    // The caller must have checked that no put is in flight, since the shared image would be
    // overwritten while the server may still read it.
    void put(Hwnd h, Surface& s, Window* w, const Rect& damage) {
        int32_t sw = cairo_image_surface_get_width(w->surface), shh = cairo_image_surface_get_height(w->surface);
        // Clips to the backing store. Damage at x -5 with width 20 on a surface 100 wide gives 0
        // to 15. Without the clip the copy would run outside both buffers.
        int32_t x0 = std::max(0, damage.x), y0 = std::max(0, damage.y);
        int32_t x1 = std::min(sw, damage.x + damage.w), y1 = std::min(shh, damage.y + damage.h);
        if (x1 <= x0 || y1 <= y0) return;
        // Cairo may hold drawing back; the flush brings it into memory before the pixels are read
        // directly.
        cairo_surface_flush(w->surface);
        unsigned char* data = cairo_image_surface_get_data(w->surface);
        int stride = cairo_image_surface_get_stride(w->surface);
        // The image is kept between puts and replaced when the backing store has changed its size.
        if (shm_ && (!s.image || s.image->width != sw || s.image->height != shh)) {
            release_image(s);
            s.image = XShmCreateImage(dpy_, visual_, 24, ZPixmap, nullptr, &s.shm, unsigned(sw), unsigned(shh));
            if (s.image) {
                s.shm.shmid = shmget(IPC_PRIVATE, size_t(s.image->bytes_per_line) * shh, IPC_CREAT | 0600);
                s.shm.shmaddr = s.image->data = s.shm.shmid >= 0 ? static_cast<char*>(shmat(s.shm.shmid, nullptr, 0)) : nullptr;
                s.shm.readOnly = False;
                // shmat reports failure as -1 and not as null, so both are tested, the null
                // standing for a failed shmget.
                if (s.shm.shmaddr && s.shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &s.shm)) {
                    // The server must have attached before the segment is marked for removal; it
                    // could not find the id afterwards.
                    XSync(dpy_, False);
                    shmctl(s.shm.shmid, IPC_RMID, nullptr);   // freed when both sides detach
                    s.shm_ok = true;
                } else {
                    // Undoes what was set up, then turns shared memory off for all windows. The
                    // code below goes on with XPutImage, so this damage is still drawn.
                    if (s.shm.shmid >= 0) shmctl(s.shm.shmid, IPC_RMID, nullptr);
                    s.image->data = nullptr;
                    XDestroyImage(s.image);
                    s.image = nullptr;
                    shm_ = false;
                    Trace("nws::x11 - MIT-SHM refused, using XPutImage");
                }
            }
        }
        if (s.shm_ok && s.image) {
            // Only the damaged part of each row is copied. The two strides are used separately, as
            // they need not be equal.
            for (int32_t y = y0; y < y1; ++y)
                std::memcpy(s.image->data + size_t(y) * s.image->bytes_per_line + size_t(x0) * 4,
                            data + size_t(y) * stride + size_t(x0) * 4, size_t(x1 - x0) * 4);
            // The last argument, True, asks for the completion event that clears in_flight. With
            // False the window would stop updating after its first put.
            XShmPutImage(dpy_, s.xid, DefaultGC(dpy_, screen_), s.image, x0, y0, x0, y0, unsigned(x1 - x0),
                         unsigned(y1 - y0), True);
            s.in_flight = true;
            s.pending = Rect();
            (void)h;
            return;
        }
        // Wraps the backing store without copying it. XPutImage has taken the pixels into the
        // request when it returns, so nothing stays in flight on this path.
        XImage* img = XCreateImage(dpy_, visual_, 24, ZPixmap, 0, reinterpret_cast<char*>(data), unsigned(sw),
                                   unsigned(shh), 32, stride);
        if (!img) return;
        XPutImage(dpy_, s.xid, DefaultGC(dpy_, screen_), img, x0, y0, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0));
        // The pixels belong to the cairo surface; without this XDestroyImage would free them.
        img->data = nullptr;
        XDestroyImage(img);
    }

    // _NET_WM_ICON: width, height, then ARGB rows (straight alpha), one pixel to a long.
    void set_icon(::Window xid) {
        const Bitmap& icon = core().app_icon;
        // Without a valid icon the property is removed, so the window manager falls back to its
        // own choice.
        if (!icon.Valid()) {
            XDeleteProperty(dpy_, xid, atoms_[kNetWmIcon]);
            return;
        }
        int32_t w = icon.Width(), h = icon.Height();
        std::vector<long> data;
        data.reserve(2 + size_t(w) * h);
        data.push_back(w);
        data.push_back(h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint32_t v = icon.Pixel(x, y), a = v >> 24;
                uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
                // The bitmap holds colours multiplied by alpha, and this divides it out again:
                // alpha 128 with red 64 gives 64 * 255 / 128 = 127. Alpha 0 is left out to avoid a
                // division by zero, and 255 needs no change.
                if (a && a != 255) {
                    r = std::min<uint32_t>(255, r * 255 / a);
                    g = std::min<uint32_t>(255, g * 255 / a);
                    b = std::min<uint32_t>(255, b * 255 / a);
                }
                data.push_back(long(a << 24 | r << 16 | g << 8 | b));
            }
        XChangeProperty(dpy_, xid, atoms_[kNetWmIcon], XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(data.data()), int(data.size()));
    }

    bool has_window_manager() {
        // A window manager that follows the EWMH standard puts a window id in this property of the
        // root window. An absent property reads as an empty string.
        std::string v = read_property(root_, atoms_[kNetSupportingWmCheck], 64);
        return v.size() >= 4;
    }

    // Returns the raw bytes of a property, or an empty string if it is absent or cannot be read.
    // Items of format 32 come as longs, so callers must step through them by sizeof(long).
    std::string read_property(::Window win, Atom prop, size_t max_bytes) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // The length is asked for in 4-byte units and rounded up: 64 bytes become 17 units.
        if (XGetWindowProperty(dpy_, win, prop, 0, long(max_bytes / 4 + 1), False, AnyPropertyType, &type, &format,
                               &items, &after, &data) != Success || !data)
            return {};
        // With format 32 Xlib widens each item to a long, 8 bytes on 64-bit systems. The size
        // limit below applies to these widened bytes.
        size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
        std::string out(reinterpret_cast<char*>(data), std::min(max_bytes, size_t(items) * unit));
        XFree(data);
        if (after) Trace("nws::x11 - property larger than %zu bytes cut", max_bytes);
        return out;
    }

    // Builds the list in a local variable and takes the lock just for the swap, so no other thread
    // waits on X round trips. The result has at least one monitor and at least one primary.
    void read_monitors() {
        std::vector<MonitorInfo> monitors;
        if (randr_) {
            int n = 0;
            if (XRRMonitorInfo* m = XRRGetMonitors(dpy_, root_, True, &n)) {
                for (int i = 0; i < n; ++i) {
                    Rect r{m[i].x, m[i].y, m[i].width, m[i].height};
                    std::string name;
                    if (char* atom = m[i].name ? XGetAtomName(dpy_, m[i].name) : nullptr) {
                        name = atom;
                        XFree(atom);
                    }
                    monitors.push_back(MonitorInfo{r, r, bool(m[i].primary), name});
                }
                XRRFreeMonitors(m);
            }
        }
        // Without RandR, or when it lists nothing, the whole screen counts as one monitor.
        if (monitors.empty()) {
            Rect r{0, 0, DisplayWidth(dpy_, screen_), DisplayHeight(dpy_, screen_)};
            monitors.push_back(MonitorInfo{r, r, true, "default"});
        }
        bool any_primary = false;
        for (auto& m : monitors) any_primary |= m.primary;
        if (!any_primary) monitors[0].primary = true;
        // The work area of a window manager, intersected with each monitor.
        std::string wa = read_property(root_, atoms_[kNetWorkarea], 64);
        if (wa.size() >= 4 * sizeof(long)) {
            const long* v = reinterpret_cast<const long*>(wa.data());
            Rect work{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
            for (auto& m : monitors) {
                int32_t x0 = std::max(m.full.x, work.x), y0 = std::max(m.full.y, work.y);
                int32_t x1 = std::min(m.full.x + m.full.w, work.x + work.w);
                int32_t y1 = std::min(m.full.y + m.full.h, work.y + work.h);
                // Two 1920x1080 monitors side by side with a work area of 0,27 3840x1053 get 0,27
                // 1920x1053 and 1920,27 1920x1053. A monitor outside the area keeps its full
                // rectangle.
                if (x1 > x0 && y1 > y0) m.work = Rect{x0, y0, x1 - x0, y1 - y0};
            }
        }
        std::lock_guard<std::mutex> g(monitors_lock_);
        monitors_ = std::move(monitors);
    }

    // Maps an unshifted keysym to the core's key code; 0 means that there is none. Left and right
    // modifiers, and both Enter keys, share one code.
    static uint32_t vk_for(KeySym ks) {
        switch (ks) {
        case XK_BackSpace: return kVkBack;
        case XK_Tab: case XK_ISO_Left_Tab: return kVkTab;
        case XK_Return: case XK_KP_Enter: return kVkReturn;
        case XK_Shift_L: case XK_Shift_R: return kVkShift;
        case XK_Control_L: case XK_Control_R: return kVkControl;
        case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return kVkAlt;
        case XK_Escape: return kVkEscape;
        case XK_space: return kVkSpace;
        case XK_Prior: return kVkPrior;
        case XK_Next: return kVkNext;
        case XK_End: return kVkEnd;
        case XK_Home: return kVkHome;
        case XK_Left: return kVkLeft;
        case XK_Up: return kVkUp;
        case XK_Right: return kVkRight;
        case XK_Down: return kVkDown;
        case XK_Delete: return kVkDelete;
        default: break;
        }
        // The keysyms in each of these ranges are consecutive, so an offset is enough: F5 gives
        // kVkF1 + 4 and a small c gives 'C'.
        if (ks >= XK_F1 && ks <= XK_F12) return uint32_t(kVkF1 + (ks - XK_F1));
        if (ks >= XK_a && ks <= XK_z) return uint32_t('A' + (ks - XK_a));
        if (ks >= XK_A && ks <= XK_Z) return uint32_t(ks);
        if (ks >= XK_0 && ks <= XK_9) return uint32_t(ks);
        // Other Latin-1 characters are moved up by 0x100 so that they cannot collide with the
        // codes above: a semicolon, 0x3B, becomes 0x13B.
        if (ks > 0x20 && ks < 0x100) return 0x100 + uint32_t(ks);
        return 0;
    }

    // X reports the state from just before the event, so the press of Shift itself does not yet
    // carry kMkShift. Alt is taken to be Mod1.
    static uint32_t mods_of(unsigned state) {
        uint32_t m = 0;
        if (state & ShiftMask) m |= kMkShift;
        if (state & ControlMask) m |= kMkControl;
        if (state & Mod1Mask) m |= kMkAlt;
        return m;
    }

    // Gives 0 for a window that is not in the map, such as the leader, the root or one already
    // destroyed whose events were still queued.
    Hwnd hwnd_of(::Window xid) {
        auto it = by_xid_.find(xid);
        return it == by_xid_.end() ? 0 : it->second;
    }

    void handle(XEvent& ev) {
        // Extension events come first because their numbers are known only at run time and cannot
        // be case labels.
        if (ev.type == shm_event_) {
            auto* done = reinterpret_cast<XShmCompletionEvent*>(&ev);
            Hwnd h = hwnd_of(done->drawable);
            Surface* s = surface(h);
            // The window may have been destroyed while its put was under way.
            if (!s) return;
            s->in_flight = false;
            if (!s->pending.Empty()) {
                // pending is taken and cleared before the put, which sets in_flight again. Damage
                // arriving from here on starts a new rectangle.
                Rect r = s->pending;
                s->pending = Rect();
                if (Window* w = Find(h)) put(h, *s, w, r);
            }
            return;
        }
        if (randr_ && ev.type == rr_event_ + RRScreenChangeNotify) {
            // Xlib caches the screen size, and DisplayWidth and DisplayHeight in read_monitors
            // give old values until this call.
            XRRUpdateConfiguration(&ev);
            read_monitors();
            MonitorsChanged();
            return;
        }
        switch (ev.type) {
        // The lost area is restored from the backing store without asking the window to paint
        // again.
        case Expose: {
            Hwnd h = hwnd_of(ev.xexpose.window);
            Surface* s = surface(h);
            Window* w = Find(h);
            if (s && w) {
                Rect r{ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height};
                if (s->in_flight) s->pending = unite(s->pending, r);
                else put(h, *s, w, r);
            }
            break;
        }
        case MapNotify: {
            Hwnd h = hwnd_of(ev.xmap.window);
            if (h && h == focus_when_mapped_) {
                focus_when_mapped_ = 0;
                // Recorded right before the request, so that FocusIn events caused by anything
                // earlier count as stale.
                focus_asked_ = NextRequest(dpy_);
                XSetInputFocus(dpy_, ev.xmap.window, RevertToParent, CurrentTime);
            }
            break;
        }
        case ConfigureNotify: {
            Hwnd h = hwnd_of(ev.xconfigure.window);
            Surface* s = surface(h);
            if (!s) break;
            int x = ev.xconfigure.x, y = ev.xconfigure.y;
            // A real event gives the position relative to the parent, which may be the window
            // manager's frame, while one sent by the window manager already uses root coordinates.
            // Only the first kind needs translating.
            if (!ev.xconfigure.send_event) {
                ::Window child;
                XTranslateCoordinates(dpy_, s->xid, root_, 0, 0, &x, &y, &child);
            }
            // Stored before the core hears of it, so SurfaceMoved can recognise the same geometry
            // and send nothing.
            s->x = x;
            s->y = y;
            s->w = ev.xconfigure.width;
            s->h = ev.xconfigure.height;
            InputEvent ie{InputEvent::kConfigure};
            ie.top = h;
            ie.screen = Point{x, y};
            ie.w = ev.xconfigure.width;
            ie.h = ev.xconfigure.height;
            PushInput(std::move(ie));
            break;
        }
        case FocusIn: {
            // Starting or ending a keyboard grab also produces focus events, though the focused
            // window has not changed.
            if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab) break;
            Hwnd h = hwnd_of(ev.xfocus.window);
            if (Surface* s = surface(h); s && s->ic) XSetICFocus(s->ic);
            // A focus change the server made before our last request for the focus is stale: the
            // window activated since stays active (a window opened right after another keeps the
            // focus and its place on top).
            if (ev.xfocus.serial < focus_asked_) break;
            if (h && core().active != h) {
                InputEvent ie{InputEvent::kActivate};
                ie.top = h;
                PushInput(std::move(ie));
            }
            break;
        }
        case FocusOut:
            if (Surface* s = surface(hwnd_of(ev.xfocus.window)); s && s->ic) XUnsetICFocus(s->ic);
            break;
        case ButtonPress:
        case ButtonRelease: {
            Hwnd h = hwnd_of(ev.xbutton.window);
            unsigned b = ev.xbutton.button;
            // X reports the wheel as buttons: 4 is up, 5 is down, 6 and 7 are sideways.
            if (b == 6 || b == 7) break;   // horizontal wheel: not used
            if (b == 4 || b == 5) {
                // Each wheel step comes as a press and a release; counting both would scroll twice
                // as far.
                if (ev.type == ButtonRelease) break;
                InputEvent ie{InputEvent::kWheel};
                ie.top = h;
                ie.screen = Point{ev.xbutton.x_root, ev.xbutton.y_root};
                // One step is 120 units, positive for up.
                ie.delta = b == 4 ? 120 : -120;
                ie.mods = mods_of(ev.xbutton.state);
                PushInput(std::move(ie));
                break;
            }
            if (b < 1 || b > 3) break;
            InputEvent ie{ev.type == ButtonPress ? InputEvent::kPress : InputEvent::kRelease};
            ie.top = h;
            ie.server_stacked = true;
            ie.screen = Point{ev.xbutton.x_root, ev.xbutton.y_root};
            ie.button = int(b);
            ie.mods = mods_of(ev.xbutton.state);
            PushInput(std::move(ie));
            break;
        }
        case MotionNotify: {
            InputEvent ie{InputEvent::kMove};
            ie.top = hwnd_of(ev.xmotion.window);
            ie.server_stacked = true;
            ie.screen = Point{ev.xmotion.x_root, ev.xmotion.y_root};
            ie.mods = mods_of(ev.xmotion.state);
            PushInput(std::move(ie));
            break;
        }
        case LeaveNotify: {
            // Grabs also cause crossing events while the pointer stays where it is; these are not
            // reported as leaving.
            if (ev.xcrossing.mode != NotifyNormal) break;
            InputEvent ie{InputEvent::kLeave};
            ie.top = hwnd_of(ev.xcrossing.window);
            PushInput(std::move(ie));
            break;
        }
        case KeyPress:
        case KeyRelease: {
            // Index 0 is the key without modifiers, so Shift+1 still gives the code of 1 while the
            // text below is '!' on a US layout.
            KeySym unshifted = XLookupKeysym(&ev.xkey, 0);
            InputEvent ie{ev.type == KeyPress ? InputEvent::kKeyDown : InputEvent::kKeyUp};
            ie.top = hwnd_of(ev.xkey.window);
            ie.vk = vk_for(unshifted);
            // Both Enter keys map to kVkReturn; this flag tells the keypad one apart.
            ie.extended = unshifted == XK_KP_Enter;
            ie.mods = mods_of(ev.xkey.state);
            if (ev.type == KeyPress) {
                char buf[64];
                KeySym ks;
                Status st = 0;
                int n = 0;
                Surface* s = surface(ie.top);
                if (s && s->ic) n = Xutf8LookupString(s->ic, &ev.xkey, buf, sizeof buf - 1, &ks, &st);
                else n = XLookupString(&ev.xkey, buf, sizeof buf - 1, &ks, nullptr);
                // With an input context, text counts only if the status says so. On overflow the
                // returned length is the size needed, which may exceed buf, and copying that many
                // bytes would read past it. XLookupString sets no status, hence the two null
                // tests.
                if (n > 0 && (st == XLookupChars || st == XLookupBoth || !s || !s->ic)) {
                    bool printable = static_cast<unsigned char>(buf[0]) >= 0x20 && buf[0] != 0x7F;
                    // Control characters such as Backspace and Delete, and combinations with Ctrl
                    // or Alt, are passed on as key codes without text.
                    if (printable && !(ie.mods & (kMkControl | kMkAlt))) ie.text.assign(buf, size_t(n));
                }
            }
            if (ie.vk) PushInput(std::move(ie));
            break;
        }
        case ClientMessage:
            client_message(ev.xclient);
            break;
        case MappingNotify:
            XRefreshKeyboardMapping(&ev.xmapping);
            break;
        case SelectionRequest:
            selection_request(ev.xselectionrequest);
            break;
        case SelectionNotify:
            // Answers for the clipboard are picked up inside Clipboard itself. One that comes
            // after its timeout ends here and is ignored.
            if (ev.xselection.selection == atoms_[kXdndSelection]) xdnd_data(ev.xselection);
            break;
        default:
            break;
        }
    }

    // Handles the close request and the target side of XDND: Enter records the source and its
    // types, Position answers whether a drop is welcome, Leave forgets the drag and Drop asks for
    // the data, which arrives later in xdnd_data.
    void client_message(const XClientMessageEvent& cm) {
        Hwnd h = hwnd_of(cm.window);
        if (cm.message_type == atoms_[kWmProtocols] && Atom(cm.data.l[0]) == atoms_[kWmDeleteWindow]) {
            // This just tells the core; the X window stays until the core calls SurfaceDestroyed.
            InputEvent ie{InputEvent::kClose};
            ie.top = h;
            PushInput(std::move(ie));
            return;
        }
        if (!h) return;
        if (cm.message_type == atoms_[kXdndEnter]) {
            // Starts from a clean state, so nothing is left over from a drag that ended without a
            // Leave or Drop.
            dnd_ = Dnd{};
            dnd_.source = ::Window(cm.data.l[0]);
            dnd_.target = h;
            // The message has room for three types. Bit 0 set means there are more, and the full
            // list is then read from a property on the source window.
            if (cm.data.l[1] & 1) {
                std::string list = read_property(dnd_.source, atoms_[kXdndTypeList], 4096);
                const long* types = reinterpret_cast<const long*>(list.data());
                for (size_t i = 0; i < list.size() / sizeof(long); ++i) dnd_.uri |= Atom(types[i]) == atoms_[kUriList];
            } else {
                for (int i = 2; i < 5; ++i) dnd_.uri |= Atom(cm.data.l[i]) == atoms_[kUriList];
            }
            return;
        }
        if (cm.message_type == atoms_[kXdndPosition]) {
            // Messages from any window other than the one that sent the Enter are ignored.
            if (!dnd_.source || ::Window(cm.data.l[0]) != dnd_.source) return;
            // The root position is packed into one value with x in the upper 16 bits: 0x012C00C8
            // is x 300, y 200. It is kept because the Drop message carries no position.
            dnd_.screen = Point{int32_t((cm.data.l[2] >> 16) & 0xFFFF), int32_t(cm.data.l[2] & 0xFFFF)};
            Window* w = Find(h);
            bool accept = dnd_.uri && w && w->drop && w->enabled;
            // Each position message gets an answer, also a refusal, since the source waits for it
            // before it sends the next one.
            xdnd_send(dnd_.source, atoms_[kXdndStatus], accept ? 1 : 0, accept ? long(atoms_[kXdndActionCopy]) : 0, cm.window);
            return;
        }
        if (cm.message_type == atoms_[kXdndLeave]) {
            dnd_ = Dnd{};
            return;
        }
        if (cm.message_type == atoms_[kXdndDrop]) {
            if (!dnd_.source || ::Window(cm.data.l[0]) != dnd_.source) return;
            // Lets xdnd_data tell an expected answer from a stray one.
            dnd_.dropping = true;
            dnd_.window = cm.window;
            if (!dnd_.uri) {
                xdnd_finish(false);
                return;
            }
            // Asynchronous: the data comes as a SelectionNotify, which handle passes to xdnd_data.
            // The time is the one given in the Drop message, so the source can match the request
            // to this drop.
            XConvertSelection(dpy_, atoms_[kXdndSelection], atoms_[kUriList], atoms_[kXdndSelection], cm.window,
                              Time(cm.data.l[2]));
        }
    }

    // Sends a status or finished message. Values 2 and 3 stay zero, which in a status message is
    // an empty rectangle, so the source goes on reporting each movement.
    void xdnd_send(::Window to, Atom type, long l1, long l4, ::Window from) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = to;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(from);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[4] = l4;
        XSendEvent(dpy_, to, False, NoEventMask, &e);
    }

    // Ends the drag on both sides. The source is told even when the drop failed, as it may hold
    // its data until then; clearing dnd_ afterwards makes a late answer harmless to the next drag.
    void xdnd_finish(bool accepted) {
        if (dnd_.source)
            xdnd_send(dnd_.source, atoms_[kXdndFinished], accepted ? 1 : 0, accepted ? long(atoms_[kXdndActionCopy]) : 0,
                      dnd_.window);
        dnd_ = Dnd{};
    }

    // Dropped files from another program: outside input, parsed with the caps of ParseUriList.
    void xdnd_data(const XSelectionEvent& se) {
        if (!dnd_.dropping) return;
        bool accepted = false;
        // None means the source could not deliver the list; the drop is then finished as refused.
        if (se.property != None) {
            std::string data = read_property(se.requestor, se.property, kMaxDropBytes);
            // Deleting the property tells the source that its data has been read, and frees it on
            // the server.
            XDeleteProperty(dpy_, se.requestor, se.property);
            DragPayload payload;
            payload.files = ParseUriList(data.data(), data.size());
            Window* w = Find(dnd_.target);
            if (w && w->drop && !payload.files.empty()) {
                Point client = ScreenToClient(dnd_.target, dnd_.screen);
                uint32_t keys = 0;
                Effect e = kEffectCopy;
                DropTarget* target = w->drop;
                // The target is first called here, not during the movement before. Enter is
                // therefore followed at once by either Drop or Leave.
                if (target->Enter(payload, keys, client, e)) {
                    // Set again because Enter may have changed it; copying is the one action
                    // offered to the source.
                    e = kEffectCopy;
                    accepted = target->Drop(payload, keys, client, e);
                } else {
                    target->Leave(payload);
                }
            }
        }
        xdnd_finish(accepted);
    }

    // Answers another program that wants our clipboard text: the data is written to a property on
    // its window, then a SelectionNotify says where it is.
    void selection_request(const XSelectionRequestEvent& rq) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = rq.requestor;
        reply.xselection.selection = rq.selection;
        reply.xselection.target = rq.target;
        reply.xselection.time = rq.time;
        // Stays None unless a branch below stores data, which tells the requestor that it was
        // refused. A reply goes out in either case, so it does not wait in vain.
        reply.xselection.property = None;
        if (rq.selection == atoms_[kClipboard]) {
            // Older clients may leave the property empty; the convention is then to use the target
            // atom as its name.
            Atom prop = rq.property ? rq.property : rq.target;
            if (rq.target == atoms_[kTargets]) {
                // The list of formats offered must agree with those the next branch serves.
                Atom targets[] = {atoms_[kTargets], atoms_[kUtf8String], XA_STRING};
                XChangeProperty(dpy_, rq.requestor, prop, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(targets), 3);
                reply.xselection.property = prop;
            } else if (rq.target == atoms_[kUtf8String] || rq.target == XA_STRING) {
                XChangeProperty(dpy_, rq.requestor, prop, rq.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(clipboard_.data()), int(clipboard_.size()));
                reply.xselection.property = prop;
            }
        }
        XSendEvent(dpy_, rq.requestor, False, NoEventMask, &reply);
    }

    // The state of one incoming drag, from the Enter message to xdnd_finish. A target of 0 means
    // none; screen is the last reported position in root coordinates.
    struct Dnd {
        ::Window source = 0, window = 0;
        Hwnd target = 0;
        bool uri = false, dropping = false;
        Point screen;
    };

    Display* dpy_ = nullptr;
    int screen_ = 0;
    ::Window root_ = 0, leader_ = 0;
    Visual* visual_ = nullptr;
    Colormap colormap_ = 0;
    // shm_ can go from true to false while running, when put finds that segments cannot be
    // attached.
    bool shm_ = false, randr_ = false, wm_ = false;
    int shm_event_ = -1, rr_event_ = 0;
    XIM im_ = nullptr;
    Atom atoms_[kAtomCount] = {};
    // Owns the X windows and images: entries are made in SurfaceCreated and must pass through
    // drop_surface before they are erased.
    std::unordered_map<Hwnd, Surface> surfaces_;
    // The reverse of surfaces_, used to find the window an event belongs to.
    std::unordered_map<::Window, Hwnd> by_xid_;
    std::mutex monitors_lock_;   // leaf: Monitors is asked from any thread
    std::vector<MonitorInfo> monitors_;
    // Indexed by the kind passed to SetCursor; 0 means not made yet.
    Cursor cursors_[6] = {};
    Cursor blank_ = 0;
    std::string clipboard_;
    // The window that is to get the focus at its MapNotify, or 0. Used only when no window manager
    // runs.
    Hwnd focus_when_mapped_ = 0;
    unsigned long focus_asked_ = 0;   // serial of our last request that gives the focus
    Dnd dnd_;
};

}  // namespace

// Returns null with the reason in error when the display cannot be used; whatever Open had set up
// by then is released by the destructor.
std::unique_ptr<Backend> MakeX11(std::string& error) {
    auto x = std::make_unique<X11>();
    if (!x->Open(error)) return nullptr;
    return x;
}

}  // namespace nws
