// Geometry, visibility, stacking, activation, focus and capture.
#include "nws_internal.h"

#include <cairo.h>

#include <algorithm>

namespace nws {

// Height of the menu strip at the top of a top-level window; 0 for a child, an unknown menu or an
// empty one. The strip lies inside the window's rect and surface, so the client area starts below
// it and the coordinate conversions have to account for it.
int32_t MenuStrip(Window* top) {
    if (!top || top->parent || !top->menu) return 0;
    auto it = core().menus.find(top->menu);
    return it != core().menus.end() && !it->second.items.empty() ? kMenuBarHeight : 0;
}

// Adds up the offsets on the way to the top-level window, then its menu strip. A window at (10,
// 20) in a child at (5, 5) gives (15, 25 plus the strip) in surface coordinates.
Point OriginInStore(Window* w) {
    Point p;
    while (w && w->parent) {
        p.x += w->rect.x;
        p.y += w->rect.y;
        w = Find(w->parent);
    }
    if (w) p.y += MenuStrip(w);
    return p;
}

// Needs every window up to the top-level one to be shown; null or a parent that cannot be found
// counts as hidden.
bool Visible(Window* w) {
    while (w) {
        if (!w->shown) return false;
        if (!w->parent) return true;
        w = Find(w->parent);
    }
    return false;
}

static Rect client_rect_of(Window* w) {
    if (w->parent) return Rect{0, 0, w->rect.w, w->rect.h};
    return Rect{0, 0, w->rect.w, std::max(0, w->rect.h - MenuStrip(w))};
}

// The part of w's client area that it may paint, in surface coordinates. The caller owns the
// region and has to destroy it.
cairo_region_t* VisibleRegion(Window* w) {
    Point o = OriginInStore(w);
    Rect cr = client_rect_of(w);
    cairo_rectangle_int_t r{o.x, o.y, cr.w, cr.h};
    cairo_region_t* region = cairo_region_create_rectangle(&r);
    // Children clip to their parents; siblings above clip those below.
    Window* cur = w;
    while (cur && cur->parent) {
        Window* parent = Find(cur->parent);
        if (!parent) break;
        Point po = OriginInStore(parent);
        Rect pr = client_rect_of(parent);
        cairo_rectangle_int_t p{po.x, po.y, pr.w, pr.h};
        cairo_region_intersect_rectangle(region, &p);
        auto it = std::find(parent->children.begin(), parent->children.end(), cur->id);
        const Rect& mine = cur->rect;
        // Later children lie above earlier ones, so only those after cur cover it. As cur climbs,
        // the siblings of each ancestor are cut out as well.
        for (++it; it != parent->children.end(); ++it) {
            Window* sib = Find(*it);
            if (!sib || !sib->shown || (sib->ex_style & kWsExTransparent)) continue;
            const Rect& r = sib->rect;
            if (r.x >= mine.x + mine.w || r.y >= mine.y + mine.h || r.x + r.w <= mine.x || r.y + r.h <= mine.y) continue;
            cairo_rectangle_int_t s{po.x + r.x, po.y + r.y, r.w, r.h};
            cairo_region_subtract_rectangle(region, &s);
        }
        cur = parent;
    }
    // Children paint themselves, so w keeps off the area of its shown ones. A transparent child is
    // not cut out, so w paints beneath it.
    for (Hwnd ch : w->children) {
        Window* cw = Find(ch);
        if (!cw || !cw->shown || (cw->ex_style & kWsExTransparent)) continue;
        cairo_rectangle_int_t s{o.x + cw->rect.x, o.y + cw->rect.y, cw->rect.w, cw->rect.h};
        cairo_region_subtract_rectangle(region, &s);
    }
    return region;
}

Rect GetWindowRect(Hwnd h) {
    NWS_MAIN_ONLY("GetWindowRect", Rect());
    ApplyOps();
    Window* w = Find(h);
    if (!w) return Rect();
    // The rect of a top-level window is already in screen coordinates; a child's is relative to
    // its parent's client area.
    if (!w->parent) return w->rect;
    Point p = ClientToScreen(w->parent, Point{w->rect.x, w->rect.y});
    return Rect{p.x, p.y, w->rect.w, w->rect.h};
}

Rect GetClientRect(Hwnd h) {
    NWS_MAIN_ONLY("GetClientRect", Rect());
    ApplyOps();
    Window* w = Find(h);
    return w ? client_rect_of(w) : Rect();
}

Rect GetChildRect(Hwnd h) {
    NWS_MAIN_ONLY("GetChildRect", Rect());
    ApplyOps();
    Window* w = Find(h);
    return w ? w->rect : Rect();
}

Point ClientToScreen(Hwnd h, Point p) {
    NWS_MAIN_ONLY("ClientToScreen", p);
    Window* w = Find(h);
    if (!w) return p;
    Point o = OriginInStore(w);
    Window* top = TopOf(w);
    // top->rect is on the screen and OriginInStore already holds the menu strip, so the two simply
    // add up.
    return Point{p.x + o.x + top->rect.x, p.y + o.y + top->rect.y};
}

Point ScreenToClient(Hwnd h, Point p) {
    NWS_MAIN_ONLY("ScreenToClient", p);
    Window* w = Find(h);
    if (!w) return p;
    Point o = OriginInStore(w);
    Window* top = TopOf(w);
    return Point{p.x - o.x - top->rect.x, p.y - o.y - top->rect.y};
}

Point MapWindowPoint(Hwnd from, Hwnd to, Point p) {
    Point s = from ? ClientToScreen(from, p) : p;
    return to ? ScreenToClient(to, s) : s;
}

Insets GetFrameInsets(uint32_t, uint32_t, bool has_menu) {
    return Insets{0, has_menu ? kMenuBarHeight : 0, 0, 0};
}

void ResizeSurface(Window* top) {
    int32_t w = std::max(1, top->rect.w), h = std::max(1, top->rect.h);
    if (top->surface && cairo_image_surface_get_width(top->surface) == w &&
        cairo_image_surface_get_height(top->surface) == h)
        return;
    cairo_surface_t* fresh = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (top->surface) {
        // Keeps the old picture at the top left, so the window has content until it is repainted;
        // a newly gained area starts black.
        cairo_t* cr = cairo_create(fresh);
        cairo_set_source_surface(cr, top->surface, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(top->surface);
    }
    top->surface = fresh;
}

// A child's old place, in its parent's client coordinates, is uncovered: the parent repaints it,
// and so does every sibling it lay over (the parent's paint skips its children, and a sibling
// below was clipped by the child where they overlapped).
static void invalidate_uncovered(Window* w, const Rect& old) {
    InvalidateRect(w->parent, &old, true);
    Window* parent = Find(w->parent);
    if (!parent) return;
    for (Hwnd sh : std::vector<Hwnd>(parent->children)) {
        Window* s = Find(sh);
        if (!s || sh == w->id || !s->shown) continue;
        const Rect& sr = s->rect;
        // The comparison is strict, so siblings that only touch do not count: an old place from 0
        // to 10 and a sibling from 10 give 10 < 10, which is false.
        if (std::max(sr.x, old.x) < std::min(sr.x + sr.w, old.x + old.w) &&
            std::max(sr.y, old.y) < std::min(sr.y + sr.h, old.y + old.h))
            InvalidateAll(sh);
    }
}

// Off the main thread the change is only queued, and 0 then says nothing about whether the window
// exists.
long SetWindowPos(Hwnd h, const Rect& r, uint32_t flags) {
    if (!IsRunning()) return -1;
    if (!IsMainThread()) {
        Op op{Op::kPos};
        op.hwnd = h;
        op.rect = r;
        op.flags = flags;
        QueueOp(std::move(op));
        return 0;
    }
    ApplyOps();
    Window* w = Find(h);
    if (!w) return -1;
    Rect old = w->rect;
    Rect nr = old;
    Point shift;
    if ((flags & kSwpTopCoords) && w->parent) {
        Window* parent = Find(w->parent);
        Point o = OriginInStore(parent);
        // Turns coordinates of the top-level client area into the parent's. The strip is in
        // OriginInStore but not in r, so it is taken off: with the parent at (30, 40), r at (50,
        // 60) lands at (20, 20).
        shift = Point{o.x, o.y - MenuStrip(TopOf(parent))};
    }
    if (!(flags & kSwpNoMove)) { nr.x = r.x - shift.x; nr.y = r.y - shift.y; }
    if (!(flags & kSwpNoSize)) { nr.w = std::max(0, r.w); nr.h = std::max(0, r.h); }
    // No change means no repaint and no kMsgSize.
    if (nr == old) return 0;
    bool visible = Visible(w);
    if (w->parent) {
        if (visible) invalidate_uncovered(w, old);
        w->rect = nr;
        if (visible) InvalidateAll(h);
    } else {
        w->rect = nr;
        ResizeSurface(w);
        core().backend->SurfaceMoved(h);
        if (old.w != nr.w || old.h != nr.h) InvalidateAll(h);
    }
    if (old.w != nr.w || old.h != nr.h) {
        // The message goes out after the new rect is stored, so its handler sees the new geometry.
        // It carries the client size, without the menu strip; a plain move sends none.
        Rect cr = client_rect_of(w);
        DispatchTo(w, kMsgSize, uintptr_t(w->show_state), ParamFromPoint(Point{cr.w, cr.h}));
        if (w->menu) DrawMenuBar(h);
    }
    return 0;
}

static void raise_in_z(Hwnd h) {
    Core& c = core();
    auto it = std::find(c.z_order.begin(), c.z_order.end(), h);
    if (it != c.z_order.end()) c.z_order.erase(it);
    Window* w = Find(h);
    // Topmost windows stay in front of the others; owned windows above their owner.
    size_t pos = 0;
    // z_order runs front to back, so a normal window goes in after the leading topmost ones: with
    // T topmost, raising B in [T, A, B] gives [T, B, A].
    if (w && !(w->ex_style & kWsExTopmost)) {
        while (pos < c.z_order.size()) {
            Window* o = Find(c.z_order[pos]);
            if (!o || !(o->ex_style & kWsExTopmost)) break;
            ++pos;
        }
    }
    c.z_order.insert(c.z_order.begin() + long(pos), h);
    // Bring owned windows above.
    std::vector<Hwnd> owned;
    // Ids are gathered first because the moves below change z_order. Only shown windows owned
    // directly by h are taken.
    for (Hwnd z : c.z_order) {
        Window* o = Find(z);
        if (o && o->owner == h && o->shown) owned.push_back(z);
    }
    for (auto oi = owned.rbegin(); oi != owned.rend(); ++oi) {
        auto at = std::find(c.z_order.begin(), c.z_order.end(), *oi);
        c.z_order.erase(at);
        auto hp = std::find(c.z_order.begin(), c.z_order.end(), h);
        c.z_order.insert(hp, *oi);
    }
}

// The back-end's surfaces follow: the window, then its owned windows above it, back to front
// (without a window manager nothing else keeps a dialog above the window it belongs to).
static void raise_surfaces(Hwnd h, bool activate) {
    // Reads the order that raise_in_z left, so it has to run after it. Only h itself may be
    // activated.
    Core& c = core();
    c.backend->SurfaceRaised(h, activate);
    std::vector<Hwnd> owned;
    for (auto it = c.z_order.rbegin(); it != c.z_order.rend(); ++it) {
        Window* o = Find(*it);
        if (o && o->owner == h && o->shown) owned.push_back(*it);
    }
    for (Hwnd o : owned)
        if (Find(o)) c.backend->SurfaceRaised(o, false);
}

long BringWindowToTop(Hwnd h) {
    NWS_MAIN_ONLY("BringWindowToTop", -1);
    ApplyOps();
    Window* w = TopOf(Find(h));
    if (!w || w->message_only) return -1;
    raise_in_z(w->id);
    raise_surfaces(w->id, false);
    return 0;
}

// Returns early for the window that is already active, without raising it. how goes to the
// handler: 1 from code, 2 from a click; 0 is kept for the loss of activation.
static void activate(Window* top, uintptr_t how) {
    Core& c = core();
    if (c.active == top->id) return;
    Hwnd old = c.active;
    // Changed before the messages go out, so handlers already see the new state and SetFocus below
    // accepts a child of top.
    c.active = top->id;
    raise_in_z(top->id);
    raise_surfaces(top->id, true);
    if (Window* ow = Find(old)) DispatchTo(ow, kMsgActivate, 0, top->id);
    if (Window* nw = Find(top->id)) {
        DispatchTo(nw, kMsgActivate, how, old);
        // The keyboard follows the activation: the focus goes back to the child the window last had
        // it on, else nowhere (keys then go to the active window, the wheel under the pointer). Left
        // where it was, it stays on a child of the window active before, and a window just shown
        // would hand its keys (its Close on Ctrl+W among them) to that other window's key map.
        if (c.active == top->id && (nw = Find(top->id))) {
            const Hwnd child = nw->focus_child && Find(nw->focus_child) ? nw->focus_child : 0;
            // SetFocus refuses a child that has been disabled meanwhile; the focus is then
            // cleared.
            if (!(child && SetFocus(child) == 0)) SetFocus(0);
        }
    }
}

long SetForegroundWindow(Hwnd h) {
    NWS_MAIN_ONLY("SetForegroundWindow", -1);
    ApplyOps();
    Window* w = TopOf(Find(h));
    if (!w || w->message_only || (w->ex_style & kWsExNoActivate)) return -1;
    activate(w, 1);
    return 0;
}

void ActivateByClick(Window* top) {
    if (!(top->ex_style & kWsExNoActivate)) activate(top, 2);
}

Hwnd GetForegroundWindow() {
    NWS_MAIN_ONLY("GetForegroundWindow", 0);
    return core().active;
}

std::vector<Hwnd> TopLevelWindowsInZOrder() {
    NWS_MAIN_ONLY("TopLevelWindowsInZOrder", {});
    ApplyOps();
    std::vector<Hwnd> out;
    for (Hwnd h : core().z_order)
        if (Window* w = Find(h); w && w->shown) out.push_back(h);
    return out;
}

long ShowWindow(Hwnd h, ShowCmd cmd) {
    if (!IsRunning()) return -1;
    if (!IsMainThread()) {
        Op op{Op::kShow};
        op.hwnd = h;
        op.value = cmd;
        QueueOp(std::move(op));
        return 0;
    }
    ApplyOps();
    Core& c = core();
    Window* w = Find(h);
    if (!w || w->message_only) return -1;
    bool show = cmd != kShowHide;
    bool was = w->shown;
    // For a child only hidden or not matters; the other commands all just show it.
    if (w->parent) {
        if (was == show) return 0;
        if (!show) {
            Rect r = w->rect;
            w->shown = false;
            if (c.focus == h) SetFocus(w->parent);
            if (c.capture == h) ReleaseCapture();
            invalidate_uncovered(w, r);
        } else {
            w->shown = true;
            InvalidateAll(h);
        }
        return 0;
    }
    int state = cmd == kShowMinimized ? 1 : cmd == kShowMaximized ? 2 : 0;
    w->shown = show;
    c.backend->SurfaceShown(h, show);
    if (show) {
        if (!was) InvalidateAll(h);
        if (state != w->show_state) {
            // Stored before SetWindowPos, so the size message for a maximised window already
            // carries state 2.
            w->show_state = state;
            if (state == 2) {
                MonitorInfo mi = MonitorFromWindow(h, kNearest);
                SetWindowPos(h, mi.work, 0);
            }
        }
        // Shown without activation, a window keeps its place in z_order and is raised only if it
        // has none yet.
        if (cmd != kShowNoActivate && cmd != kShowMinimized && !(w->ex_style & kWsExNoActivate))
            activate(w, 1);
        else if (std::find(c.z_order.begin(), c.z_order.end(), h) == c.z_order.end())
            raise_in_z(h);
    } else {
        if (c.active == h) {
            // Cleared first, so the activate call below finds no old window and sends this one no
            // second loss message.
            c.active = 0;
            DispatchTo(w, kMsgActivate, 0, 0);
            for (Hwnd t : c.z_order) {
                Window* tw = Find(t);
                if (tw && tw != w && tw->shown && !(tw->ex_style & kWsExNoActivate)) {
                    // activate reorders z_order, so the loop has to end here.
                    activate(tw, 1);
                    break;
                }
            }
        }
    }
    // A window still without a place, such as one hidden before it was ever shown, goes to the
    // back.
    if (std::find(c.z_order.begin(), c.z_order.end(), h) == c.z_order.end()) c.z_order.push_back(h);
    return 0;
}

bool IsWindowVisible(Hwnd h) {
    NWS_MAIN_ONLY("IsWindowVisible", false);
    ApplyOps();
    return Visible(Find(h));
}

long EnableWindow(Hwnd h, bool enable) {
    if (!IsRunning()) return -1;
    if (!IsMainThread()) {
        Op op{Op::kEnable};
        op.hwnd = h;
        op.value = enable;
        QueueOp(std::move(op));
        return 0;
    }
    ApplyOps();
    Core& c = core();
    Window* w = Find(h);
    if (!w) return -1;
    if (w->enabled == enable) return 0;
    w->enabled = enable;
    if (!enable) {
        if (c.capture == h) ReleaseCapture();
        // Cleared directly, so no kMsgKillFocus is sent from here, while ReleaseCapture does send
        // its message.
        if (c.focus == h) c.focus = 0;
    }
    if (w->parent) InvalidateRect(h, nullptr, true);
    return 0;
}

bool IsWindowEnabled(Hwnd h) {
    NWS_MAIN_ONLY("IsWindowEnabled", false);
    ApplyOps();
    Window* w = Find(h);
    return w && w->enabled;
}

static Window* deepest_at(Window* w, Point client) {
    // Goes from the last child to the first, since later ones lie on top. The point is shifted
    // into each child's own coordinates on the way down: (50, 60) in a child at (30, 40) becomes
    // (20, 20).
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Window* ch = Find(*it);
        if (!ch || !ch->shown) continue;
        if (ch->rect.Contains(client)) return deepest_at(ch, Point{client.x - ch->rect.x, client.y - ch->rect.y});
    }
    return w;
}

// Null means the window cannot be hit: hidden, minimised, transparent or not under the point.
// top_out is written only on a hit.
Window* WindowAtScreenIn(Window* top, Point screen, Window** top_out) {
    if (!top || top->parent || !top->shown || top->show_state == 1 || (top->ex_style & kWsExTransparent)) return nullptr;
    if (!top->rect.Contains(screen)) return nullptr;
    if (top_out) *top_out = top;
    Point cl{screen.x - top->rect.x, screen.y - top->rect.y - MenuStrip(top)};
    // A negative y lies in the menu strip, which belongs to the top-level window itself.
    if (cl.y < 0) return top;
    return deepest_at(top, cl);
}

Window* WindowAtScreen(Point screen, Window** top_out) {
    Core& c = core();
    for (Hwnd h : c.z_order)
        if (Window* under = WindowAtScreenIn(Find(h), screen, top_out)) return under;
    if (top_out) *top_out = nullptr;
    return nullptr;
}

Hwnd WindowFromPoint(Point screen) {
    NWS_MAIN_ONLY("WindowFromPoint", 0);
    ApplyOps();
    Window* w = WindowAtScreen(screen, nullptr);
    return w ? w->id : 0;
}

std::vector<MonitorInfo> EnumMonitors() {
    if (!IsRunning()) return {};
    return core().backend->Monitors();   // the back-ends copy under their own leaf lock
}

MonitorInfo MonitorFromWindow(Hwnd h, MonitorDefault def) {
    NWS_MAIN_ONLY("MonitorFromWindow", MonitorInfo());
    std::vector<MonitorInfo> mons = core().backend->Monitors();
    if (mons.empty()) return MonitorInfo{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080}, true, ""};
    MonitorInfo primary = mons[0];
    for (auto& m : mons) if (m.primary) primary = m;
    Window* w = TopOf(Find(h));
    if (!w || def == kPrimary) return primary;
    // The monitor sharing the largest area, else the one nearest the window's centre.
    const MonitorInfo* best = nullptr;
    int64_t best_area = 0;
    for (auto& m : mons) {
        int32_t x0 = std::max(m.full.x, w->rect.x), y0 = std::max(m.full.y, w->rect.y);
        int32_t x1 = std::min(m.full.x + m.full.w, w->rect.x + w->rect.w);
        int32_t y1 = std::min(m.full.y + m.full.h, w->rect.y + w->rect.h);
        int64_t a = x1 > x0 && y1 > y0 ? int64_t(x1 - x0) * (y1 - y0) : 0;
        // Strictly larger, so the first monitor wins a tie.
        if (a > best_area) { best_area = a; best = &m; }
    }
    if (best) return *best;
    Point c{w->rect.x + w->rect.w / 2, w->rect.y + w->rect.h / 2};
    int64_t best_d = INT64_MAX;
    for (auto& m : mons) {
        // Distance outside the monitor along x, 0 inside: for a monitor from 0 to 1920, a centre
        // at 2000 gives max(0, -2000, 80) = 80. Squares are compared, so no root is needed.
        int64_t dx = std::max<int64_t>({0, m.full.x - c.x, c.x - (m.full.x + m.full.w)});
        int64_t dy = std::max<int64_t>({0, m.full.y - c.y, c.y - (m.full.y + m.full.h)});
        if (dx * dx + dy * dy < best_d) { best_d = dx * dx + dy * dy; best = &m; }
    }
    return best ? *best : primary;
}

// Zero clears the focus; a missing or disabled window gives -1.
long SetFocus(Hwnd h) {
    NWS_MAIN_ONLY("SetFocus", -1);
    ApplyOps();
    Core& c = core();
    Window* w = Find(h);
    if (h && (!w || !w->enabled)) return -1;
    if (c.focus == h) return 0;
    if (w) {
        // A child of a top-level window other than the active one (a late focus request of a
        // window behind) is remembered for when its window is activated; the keyboard stays with
        // the active window.
        Window* top = TopOf(w);
        // The 0 returned here means remembered, not focused. activate sets c.active before it
        // calls SetFocus, so its own request gets past this test.
        if (top && top->id != c.active && Find(c.active)) {
            if (top != w) top->focus_child = h;
            return 0;
        }
    }
    Hwnd old = c.focus;
    c.focus = h;
    if (w) {
        Window* top = TopOf(w);
        if (top && top != w) top->focus_child = h;
    }
    if (Window* ow = Find(old)) DispatchTo(ow, kMsgKillFocus, h, 0);
    // Looked up after the first message, whose handler may have destroyed the window.
    if (Window* nw = Find(h)) DispatchTo(nw, kMsgSetFocus, old, 0);
    return 0;
}

Hwnd GetFocus() {
    NWS_MAIN_ONLY("GetFocus", 0);
    return core().focus;
}

long SetCapture(Hwnd h) {
    NWS_MAIN_ONLY("SetCapture", -1);
    ApplyOps();
    Core& c = core();
    if (!Find(h)) return -1;
    Hwnd old = c.capture;
    if (old == h) return 0;
    // Set before the message, so the old holder already sees the new state. It gets the new handle
    // with kMsgCaptureChanged, where ReleaseCapture passes 0.
    c.capture = h;
    if (Window* ow = Find(old)) DispatchTo(ow, kMsgCaptureChanged, 0, h);
    return 0;
}

long ReleaseCapture() {
    NWS_MAIN_ONLY("ReleaseCapture", -1);
    Core& c = core();
    Hwnd old = c.capture;
    c.capture = 0;
    if (Window* ow = Find(old)) DispatchTo(ow, kMsgCaptureChanged, 0, 0);
    return 0;
}

Hwnd GetCapture() {
    NWS_MAIN_ONLY("GetCapture", 0);
    return core().capture;
}

void TrackMouseLeave(Hwnd h) {
    NWS_MAIN_ONLY("TrackMouseLeave", );
    // One window is tracked at a time; a later call replaces the earlier one.
    if (Find(h)) core().leave_tracked = h;
}

void SetCursor(int kind) {
    NWS_MAIN_ONLY("SetCursor", );
    core().backend->SetCursor(kind);
}

Point GetCursorPos() {
    NWS_MAIN_ONLY("GetCursorPos", Point());
    // The position last stored in the core; the back-end is not asked.
    return core().cursor;
}

}  // namespace nws
