// Built-in classes: "STATIC", "SCROLLBAR", the tooltip control and the message box; menus.
#include "nws_internal.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>

namespace nws {

// ---- triangles ----

void DrawTriangle(DC& dc, const Rect& r, int n, char direction, Colour c) {
    // With n = 4 the rows are 7, 5, 3 and 1 pixels long; zero or a negative n draws nothing.
    if (n <= 0) return;
    int32_t longside = 2 * n - 1;
    bool vertical = direction == 'v' || direction == '^';
    // An up or down triangle is longside wide and n high, a sideways one the reverse. In a 17 x 17
    // box with n = 4, 'v' starts 5 pixels in and 6 down.
    int32_t x0 = r.x + (r.w - (vertical ? longside : n)) / 2;
    int32_t y0 = r.y + (r.h - (vertical ? n : longside)) / 2;
    for (int i = 0; i < n; ++i) {
        int32_t len = longside - 2 * i;
        switch (direction) {
        case 'v': dc.FillRect(Rect{x0 + i, y0 + i, len, 1}, c); break;
        case '^': dc.FillRect(Rect{x0 + i, y0 + n - 1 - i, len, 1}, c); break;
        case '<': dc.FillRect(Rect{x0 + n - 1 - i, y0 + i, 1, len}, c); break;
        default: dc.FillRect(Rect{x0 + i, y0 + i, 1, len}, c); break;
        }
    }
}

// ---- "STATIC" ----

static intptr_t static_proc(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    Window* win = Find(h);
    if (!win) return 0;
    switch (msg) {
    case kMsgSetFont:
        // Only the pointer is kept, so the font description must outlive its use by this window.
        win->font = reinterpret_cast<const PangoFontDescription*>(w);
        InvalidateRect(h, nullptr, true);
        return 0;
    case kMsgSetImage: {
        const Bitmap* b = reinterpret_cast<const Bitmap*>(w);
        // The bitmap is copied, so the sender keeps its own; a null or invalid one removes the
        // image.
        win->image = b && b->Valid() ? std::make_shared<Bitmap>(*b) : nullptr;
        InvalidateRect(h, nullptr, true);
        return 0;
    }
    case kMsgEraseBkgnd:
        return 1;   // painted whole in kMsgPaint
    case kMsgPaint: {
        PaintStruct ps;
        DC& dc = BeginPaint(h, ps);
        Rect cr = GetClientRect(h);
        dc.SetTextColor(SysColor(kColorWindowText));
        dc.SetBkColor(win->background);
        dc.SetBkMode(false);
        dc.SelectFont(win->font ? win->font : DefaultFont());
        Colour bg = win->background;
        intptr_t brush = 0;
        // The parent gets the DC's address in w and this window's handle in l. It may change the
        // DC's colours and background mode, and returns the address of a Colour to fill with, or
        // 0.
        if (win->parent) brush = SendMessage(win->parent, kMsgCtlColorStatic, uintptr_t(&dc), h);
        else brush = 0;
        // The parent's handler may have destroyed this window, which would leave win dangling.
        if (!Find(h)) return 0;
        if (brush) bg = *reinterpret_cast<const Colour*>(brush);
        // A transparent window is not filled. Others are filled when the parent returned a colour
        // or left the DC opaque; with no returned colour the fill is the window's own background.
        if (!(win->ex_style & kWsExTransparent) && (brush || !dc.BkTransparent())) dc.FillRect(cr, bg);
        dc.SetBkMode(true);
        if (win->image) {
            dc.DrawBitmap(*win->image, Rect{0, 0, win->image->Width(), win->image->Height()},
                          Rect{0, 0, win->image->Width(), win->image->Height()}, 1.0, false);
        }
        if (!win->text.empty()) {
            // Set after the parent's turn, so a disabled control is grey whatever text colour the
            // parent chose.
            if (!win->enabled) dc.SetTextColor(SysColor(kColorGrayText));
            Rect tr = cr;
            dc.DrawText(win->text.c_str(), tr, kDtLeft | kDtTop);
        }
        EndPaint(h, ps);
        return 0;
    }
    default:
        return DefWindowProc(h, msg, w, l);
    }
}

// ---- "SCROLLBAR" ----

namespace {
// Parts run from the low end of the bar to the high end. scroll.part holds the one pressed, and
// kPartNone means that no press is under way.
constexpr int kPartNone = 0, kPartArrowLow = 1, kPartPageLow = 2, kPartThumb = 3, kPartPageHigh = 4, kPartArrowHigh = 5;

// Pixels along the bar's long axis, except thick. thumb_at counts from the start of the bar, the
// low arrow included; both thumb fields stay 0 when the bar is not enabled.
struct BarGeometry { int32_t length, thick, arrow, thumb_at, thumb_len; bool enabled; };

// Example: length 200, thick 17, min 0, max 99, page 10, pos 45. The arrows take 17 each and leave
// a trough of 166; the thumb is 166 * 10 / 100 = 16 long and starts at 17 + 150 * 45 / 90 = 92.
BarGeometry geometry(Window* w) {
    bool vert = w->style & kSbsVert;
    BarGeometry g{};
    g.length = vert ? w->rect.h : w->rect.w;
    g.thick = vert ? w->rect.w : w->rect.h;
    // Arrows are square until the bar is too short for two, then each takes half: length 20 and
    // thick 17 give 10 each and no trough, so the bar counts as disabled.
    g.arrow = std::min(g.thick, g.length / 2);
    const ScrollInfo& s = w->scroll.info;
    // max is inclusive, hence the + 1; 64 bits keep extreme min and max values from overflowing.
    int64_t range = int64_t(s.max) - s.min + 1;
    int32_t trough = g.length - 2 * g.arrow;
    // A page that covers the whole range leaves nothing to scroll, so the bar shows no thumb.
    g.enabled = w->enabled && range > 0 && s.page < range && trough > 0;
    if (!g.enabled) return g;
    int64_t page = std::max<int64_t>(s.page, 1);
    // The thumb is in proportion to the page but at least 8 pixels, so that it can be grabbed; the
    // next line cuts it back when the trough itself is shorter.
    g.thumb_len = int32_t(std::max<int64_t>(std::min<int64_t>(trough, trough * page / range), 8));
    if (g.thumb_len > trough) g.thumb_len = trough;
    int64_t span = range - page;
    // During a drag the thumb follows track_pos, while pos stays as the owner last set it.
    int32_t pos = w->scroll.tracking ? s.track_pos : s.pos;
    // An out-of-range position is only clamped for display: with min 0 and a span of 90, position
    // 95 is drawn as 90.
    int64_t rel = std::clamp<int64_t>(int64_t(pos) - s.min, 0, std::max<int64_t>(span, 0));
    g.thumb_at = g.arrow + (span > 0 ? int32_t((trough - g.thumb_len) * rel / span) : 0);
    return g;
}

// Arrows are tested first because they exist even when there is no thumb. The enabled test must
// come before the thumb tests, whose fields would be 0.
int hit(Window* w, Point p) {
    bool vert = w->style & kSbsVert;
    int32_t at = vert ? p.y : p.x;
    BarGeometry g = geometry(w);
    if (at < g.arrow) return kPartArrowLow;
    if (at >= g.length - g.arrow) return kPartArrowHigh;
    if (!g.enabled) return kPartNone;
    if (at < g.thumb_at) return kPartPageLow;
    if (at < g.thumb_at + g.thumb_len) return kPartThumb;
    return kPartPageHigh;
}

// The low 16 bits of w are the code and the next 16 the position: kSbThumbTrack at 45 is
// 0x002D0005. Larger positions are cut, so an owner with a long range reads GetScrollInfo instead.
// The handler may destroy the bar, so callers must look it up again before using w.
void notify_parent(Window* w, uint32_t code) {
    uint32_t msg = (w->style & kSbsVert) ? kMsgVScroll : kMsgHScroll;
    int32_t pos = w->scroll.tracking ? w->scroll.info.track_pos : w->scroll.info.pos;
    uintptr_t word = uintptr_t(code) | (uintptr_t(uint16_t(pos)) << 16);
    if (w->parent) SendMessage(w->parent, msg, word, intptr_t(w->id));
}

// Callers sort out kPartThumb and kPartNone beforehand, as the thumb has notification codes of its
// own.
uint32_t code_for(int part) {
    switch (part) {
    case kPartArrowLow: return kSbLineUp;
    case kPartArrowHigh: return kSbLineDown;
    case kPartPageLow: return kSbPageUp;
    case kPartPageHigh: return kSbPageDown;
    default: return kSbEndScroll;
    }
}
}  // namespace

// A press stores the part and captures the mouse. Arrows and page areas then step at once and
// repeat by timer, while the thumb reports positions as the mouse moves. Button release and loss
// of capture share one ending, which sends kSbEndScroll last.
static intptr_t scrollbar_proc(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    Window* win = Find(h);
    if (!win) return 0;
    bool vert = win->style & kSbsVert;
    switch (msg) {
    case kMsgEraseBkgnd:
        return 1;
    case kMsgPaint: {
        PaintStruct ps;
        DC& dc = BeginPaint(h, ps);
        BarGeometry g = geometry(win);
        Rect all{0, 0, win->rect.w, win->rect.h};
        dc.FillRect(all, Colour{232, 232, 232, 255});
        Colour arrow = g.enabled ? Colour{96, 96, 96, 255} : Colour{191, 191, 191, 255};
        Rect low = vert ? Rect{0, 0, g.thick, g.arrow} : Rect{0, 0, g.arrow, g.thick};
        Rect high = vert ? Rect{0, g.length - g.arrow, g.thick, g.arrow} : Rect{g.length - g.arrow, 0, g.arrow, g.thick};
        dc.FillRect(low, SysColor(kColorBtnFace));
        dc.FillRect(high, SysColor(kColorBtnFace));
        DrawTriangle(dc, low, 4, vert ? '^' : '<', arrow);
        DrawTriangle(dc, high, 4, vert ? 'v' : '>', arrow);
        if (g.enabled) {
            Rect thumb = vert ? Rect{2, g.thumb_at, g.thick - 4, g.thumb_len} : Rect{g.thumb_at, 2, g.thumb_len, g.thick - 4};
            dc.FillRect(thumb, Colour{194, 194, 194, 255});
        }
        EndPaint(h, ps);
        return 0;
    }
    case kMsgLButtonDown:
    case kMsgLButtonDblClk: {
        Point p = PointFromParam(l);
        int part = hit(win, p);
        if (part == kPartNone) return 0;
        win->scroll.part = part;
        SetCapture(h);
        // Taking the capture can run other handlers, so the window is looked up afresh.
        if (!(win = Find(h))) return 0;
        if (part == kPartThumb) {
            BarGeometry g = geometry(win);
            win->scroll.tracking = true;
            win->scroll.info.track_pos = win->scroll.info.pos;
            // The distance from the thumb's start to the pointer keeps the grabbed spot under the
            // mouse: pressing at 98 on a thumb at 92 stores 6.
            win->scroll.drag_offset = (vert ? p.y : p.x) - g.thumb_at;
            return 0;
        }
        // The first step goes out at once, and the repeat starts after 400 ms. The parent may have
        // destroyed the bar by then, so only the handle is used afterwards.
        notify_parent(win, code_for(part));
        SetTimer(h, 1, 400);
        return 0;
    }
    case kMsgMouseMove: {
        if (!win->scroll.tracking) return 0;
        Point p = PointFromParam(l);
        BarGeometry g = geometry(win);
        const ScrollInfo& s = win->scroll.info;
        int64_t range = int64_t(s.max) - s.min + 1, page = std::max(s.page, 1);
        // The thumb's free travel. This is geometry() run backwards: in its example room is 150,
        // and a pointer at 98 with offset 6 gives at = 98 - 6 - 17 = 75, so pos = 75 * 90 / 150 =
        // 45.
        int32_t room = g.length - 2 * g.arrow - g.thumb_len;
        int32_t at = std::clamp((vert ? p.y : p.x) - win->scroll.drag_offset - g.arrow, 0, std::max(room, 0));
        int32_t pos = s.min + (room > 0 ? int32_t(at * (range - page) / room) : 0);
        // Several pixels can map to one position, so the parent hears only of real changes.
        if (pos != win->scroll.info.track_pos) {
            // Stored before the parent is told, so that GetScrollInfo inside its handler already
            // gives the new track_pos. pos itself is left for the owner to change.
            win->scroll.info.track_pos = pos;
            InvalidateRect(h, nullptr, false);
            notify_parent(win, kSbThumbTrack);
        }
        return 0;
    }
    case kMsgTimer: {
        // A tick that arrives after release, or during a thumb drag, must not scroll.
        if (w != 1 || win->scroll.part == kPartNone || win->scroll.part == kPartThumb) return 0;
        // Setting the same timer id again turns the first 400 ms wait into a 50 ms repeat. It
        // comes before the notification, since the parent may destroy the bar there.
        SetTimer(h, 1, 50);
        notify_parent(win, code_for(win->scroll.part));
        return 0;
    }
    case kMsgLButtonUp:
    case kMsgCaptureChanged: {
        // Makes the ending run once: a kMsgCaptureChanged caused by the release further down finds
        // the part already cleared.
        if (win->scroll.part == kPartNone) return 0;
        int part = win->scroll.part;
        win->scroll.part = kPartNone;
        KillTimer(h, 1);
        if (part == kPartThumb) {
            // Sent while tracking is still on, so that it carries the dropped position from
            // track_pos. Once tracking is off the thumb is drawn at pos again, so the owner must
            // store the new position with SetScrollInfo to keep it there.
            notify_parent(win, kSbThumbPosition);
            if (!(win = Find(h))) return 0;
            win->scroll.tracking = false;
        }
        if ((win = Find(h))) notify_parent(win, kSbEndScroll);
        // A handler may have moved the capture to another window, which must not lose it here.
        if (msg == kMsgLButtonUp && GetCapture() == h) ReleaseCapture();
        InvalidateRect(h, nullptr, false);
        return 0;
    }
    default:
        return DefWindowProc(h, msg, w, l);
    }
}

long SetScrollInfo(Hwnd bar, const ScrollInfo& info, bool redraw) {
    NWS_MAIN_ONLY("SetScrollInfo", -1);
    // Runs the operations queued by other threads first, so that a bar created off the main thread
    // can be found.
    ApplyOps();
    Window* w = Find(bar);
    if (!w || w->cls != "SCROLLBAR") return -1;
    // An owner often calls this in answer to kSbThumbTrack; keeping the drag position stops the
    // thumb from jumping away from the mouse.
    int32_t track = w->scroll.info.track_pos;
    w->scroll.info = info;
    w->scroll.info.track_pos = w->scroll.tracking ? track : info.pos;
    if (redraw) InvalidateRect(bar, nullptr, false);
    return 0;
}

ScrollInfo GetScrollInfo(Hwnd bar) {
    NWS_MAIN_ONLY("GetScrollInfo", ScrollInfo());
    ApplyOps();
    Window* w = Find(bar);
    if (!w || w->cls != "SCROLLBAR") return ScrollInfo();
    ScrollInfo s = w->scroll.info;
    if (!w->scroll.tracking) s.track_pos = s.pos;
    return s;
}

// ---- tooltips ----

static intptr_t tooltip_proc(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    // This window only carries the TooltipState and draws nothing; the visible tip is a separate
    // "nws::tipwin" popup made by show_tip_window.
    return DefWindowProc(h, msg, w, l);
}

// The shown tip: a popup window of its own (X11: override-redirect), never activated.
static intptr_t tipwin_proc(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    Window* win = Find(h);
    if (!win) return 0;
    if (msg == kMsgEraseBkgnd) return 1;
    if (msg != kMsgPaint) return DefWindowProc(h, msg, w, l);
    PaintStruct ps;
    DC& dc = BeginPaint(h, ps);
    Rect cr = GetClientRect(h);
    dc.FillRect(cr, SysColor(kColorInfoBk));
    dc.FrameRect(cr, Colour{118, 118, 118, 255});
    dc.SetBkMode(true);
    dc.SetTextColor(SysColor(kColorInfoText));
    // The margins of 4 and 3 a side match the 8 and 6 that show_tip_window adds to the measured
    // text.
    Rect tr{4, 3, cr.w - 8, cr.h - 6};
    dc.DrawText(win->text.c_str(), tr, kDtLeft);
    EndPaint(h, ps);
    return 0;
}

static void show_tip_window(TooltipState* s, Point cursor) {
    Window* top = Find(s->top);
    if (!top) return;
    DC measure;
    // max_width is for the whole tip, so its margins come off before measuring; 8 or less passes
    // 0.
    Rect m = measure.MeasureText(s->text.c_str(), s->max_width > 8 ? s->max_width - 8 : 0);
    Rect r{cursor.x + 12, cursor.y + 20, m.w + 8, m.h + 6};
    MonitorInfo mi = MonitorFromWindow(top->id, kNearest);
    // Past the right edge the tip slides left. Past the bottom it flips above the pointer instead,
    // as sliding up could put it under the pointer. The left and top limits are applied last and
    // so win on a small monitor.
    if (r.x + r.w > mi.work.x + mi.work.w) r.x = mi.work.x + mi.work.w - r.w;
    if (r.y + r.h > mi.work.y + mi.work.h) r.y = cursor.y - r.h - 4;
    r.x = std::max(r.x, mi.work.x);
    r.y = std::max(r.y, mi.work.y);
    // The popup is made on first use and then only hidden and shown again; if it has been
    // destroyed, the handle is no longer found and a new one is made.
    if (!Find(s->window)) {
        CreateParams p;
        p.class_name = "nws::tipwin";
        p.style = kWsPopup;
        p.ex_style = kWsExNoActivate | kWsExTopmost | kWsExToolWindow | kWsExTransparent;
        p.rect = r;
        p.parent_or_owner = top->id;
        s->window = CreateWindow(p);
    }
    SetWindowText(s->window, s->text.c_str());
    SetWindowPos(s->window, r, kSwpNoActivate);
    ShowWindow(s->window, kShowNoActivate);
    InvalidateRect(s->window, nullptr, true);
    s->shown_rect = r;
}

Hwnd CreateTooltip(Hwnd top) {
    NWS_MAIN_ONLY("CreateTooltip", 0);
    ApplyOps();
    Window* t = TopOf(Find(top));
    if (!t) return 0;
    CreateParams p;
    p.class_name = "nws::tooltip";
    p.parent_or_owner = kHwndMessage;
    Hwnd tip = CreateWindow(p);
    Window* tw = Find(tip);
    if (!tw) return 0;
    tw->tip = std::make_unique<TooltipState>();
    // The two are linked both ways: the state names its top-level window, and the window names its
    // tooltip. Input finds the tooltip through the window, so a second CreateTooltip for the same
    // window takes the first one's place.
    tw->tip->top = t->id;
    t->tooltip = tip;
    return tip;
}

// Gives null for a dead handle or a window that is no tooltip. The pointer belongs to the window
// and must not be kept beyond its life.
static TooltipState* tip_of(Hwnd tip) {
    Window* w = Find(tip);
    return w && w->tip ? w->tip.get() : nullptr;
}

long TooltipAddTool(Hwnd tip, Hwnd tool, bool whole_client, bool by_handle) {
    NWS_MAIN_ONLY("TooltipAddTool", -1);
    ApplyOps();
    TooltipState* s = tip_of(tip);
    if (!s || !Find(tool)) return -1;
    // Adding a tool again updates its entry, so each window appears at most once.
    for (Tool& t : s->tools)
        if (t.hwnd == tool) {
            t = Tool{tool, whole_client, by_handle};
            return 0;
        }
    s->tools.push_back(Tool{tool, whole_client, by_handle});
    return 0;
}

long TooltipRemoveTool(Hwnd tip, Hwnd tool) {
    NWS_MAIN_ONLY("TooltipRemoveTool", -1);
    TooltipState* s = tip_of(tip);
    if (!s) return -1;
    auto it = std::remove_if(s->tools.begin(), s->tools.end(), [&](const Tool& t) { return t.hwnd == tool; });
    if (it == s->tools.end()) return -1;
    s->tools.erase(it, s->tools.end());
    if (s->shown_for == tool) {
        s->text.clear();
        s->shown_for = 0;
    }
    return 0;
}

long TooltipResizeTool(Hwnd tip, Hwnd tool) {
    NWS_MAIN_ONLY("TooltipResizeTool", -1);
    TooltipState* s = tip_of(tip);
    if (!s) return -1;
    // Tools always cover their window's current client area.
    for (Tool& t : s->tools) if (t.hwnd == tool) return 0;
    return -1;
}

void TooltipSetDelays(Hwnd tip, int initial_ms, int autopop_ms, int reshow_ms) {
    NWS_MAIN_ONLY("TooltipSetDelays", );
    if (TooltipState* s = tip_of(tip)) {
        // A negative value leaves that delay as it is.
        if (initial_ms >= 0) s->initial = initial_ms;
        if (autopop_ms >= 0) s->autopop = autopop_ms;
        if (reshow_ms >= 0) s->reshow = reshow_ms;
    }
}

void TooltipSetMaxWidth(Hwnd tip, int px) {
    NWS_MAIN_ONLY("TooltipSetMaxWidth", );
    if (TooltipState* s = tip_of(tip)) s->max_width = px;
}

// Tooltips refer to windows by handle, so this clears h wherever it is a tool, the tool of the
// shown tip, the top-level window or the one waited for.
void ForgetTooltipsOf(Hwnd h) {
    Core& c = core();
    for (auto& [id, w] : c.windows) {
        if (!w->tip) continue;
        auto& tools = w->tip->tools;
        tools.erase(std::remove_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.hwnd == h; }), tools.end());
        if (w->tip->shown_for == h) {
            w->tip->shown_for = 0;
            w->tip->text.clear();
        }
        if (w->tip->top == h) w->tip->top = 0;
    }
    if (c.tip_pending_top == h) c.tip_pending_top = 0;
}

static TooltipState* tip_for_top(Window* top) {
    if (!top) return nullptr;
    return tip_of(top->tooltip);
}

// An empty text is what marks a tip as not shown, so it is cleared along with the window being
// hidden. The hide time is shared by all tooltips.
static void hide_tip(TooltipState* s) {
    s->text.clear();
    s->shown_for = 0;
    core().tip_hide_due = 0;
    if (Find(s->window)) ShowWindow(s->window, kShowHide);
}

// A move starts or restarts the wait for a tip, and TooltipRound shows it once the time has come.
// While one is shown, moves only check whether the pointer has left its valid area.
void TooltipInput(const InputEvent& ev, Window* under) {
    Core& c = core();
    Window* top = under ? TopOf(under) : Find(ev.top);
    TooltipState* s = tip_for_top(top);
    switch (ev.kind) {
    case InputEvent::kMove: {
        if (!s) {
            c.tip_pending_top = 0;
            return;
        }
        if (!s->text.empty()) {
            // valid is in screen coordinates. Leaving it hides the tip and waits for the reshow
            // delay instead of the initial one.
            if (!s->valid.Contains(ev.screen)) {
                hide_tip(s);
                c.tip_pending_top = top->id;
                c.tip_due = ev.time + s->reshow;
            }
            return;
        }
        // Each move restarts the wait, so the pointer must rest: with an initial delay of 500,
        // moves at 1000 and 1300 make the tip due at 1800.
        c.tip_pending_top = top->id;
        c.tip_due = ev.time + s->initial;
        return;
    }
    case InputEvent::kPress:
    case InputEvent::kKeyDown:
    case InputEvent::kLeave:
        if (s) hide_tip(s);
        if (ev.kind == InputEvent::kLeave || ev.kind == InputEvent::kPress || ev.kind == InputEvent::kKeyDown) {
            // The tip on show may belong to a different top-level window from the one this event
            // concerns, so every tooltip is checked.
            for (auto& [id, w] : c.windows)
                if (w->tip && !w->tip->text.empty()) hide_tip(w->tip.get());
            c.tip_pending_top = 0;
        }
        return;
    default:
        return;
    }
}

// The earliest time at which TooltipRound has something to do, or INT64_MAX when no tip is waiting
// or due to be hidden.
int64_t TooltipDeadline() {
    Core& c = core();
    int64_t d = INT64_MAX;
    if (c.tip_pending_top) d = c.tip_due;
    if (c.tip_hide_due) d = std::min(d, c.tip_hide_due);
    return d;
}

static bool is_descendant_or_self(Window* w, Hwnd ancestor) {
    for (; w; w = Find(w->parent)) {
        if (w->id == ancestor) return true;
        if (!w->parent) break;
    }
    return false;
}

// Hides tips whose time is up, then shows the pending one if it is due. After such a timeout a
// resting pointer brings no new tip; that takes another move.
void TooltipRound(int64_t now) {
    Core& c = core();
    if (c.tip_hide_due && now >= c.tip_hide_due) {
        for (auto& [id, w] : c.windows)
            if (w->tip) hide_tip(w->tip.get());
        c.tip_hide_due = 0;
    }
    if (!c.tip_pending_top || now < c.tip_due) return;
    Window* top = Find(c.tip_pending_top);
    // Cleared before the checks that follow, so one wait leads to at most one request whatever
    // their outcome.
    c.tip_pending_top = 0;
    TooltipState* s = tip_for_top(top);
    if (!s) return;
    Window* tt = nullptr;
    Window* under = WindowAtScreen(c.cursor, &tt);
    // The pointer may by now be over another top-level window or none, and then no tip is shown.
    if (!under || tt != top) return;
    // The deepest tool that holds the pointer: controls added as tools win inside their own area.
    Window* tool = nullptr;
    for (Window* w = under; w; w = w->parent ? Find(w->parent) : nullptr) {
        for (const Tool& t : s->tools)
            if (t.hwnd == w->id) { tool = w; break; }
        if (tool || !w->parent) break;
    }
    if (!tool || !is_descendant_or_self(under, tool->id)) return;
    // The tool answers by filling this structure in place: it sets text and may narrow valid,
    // which starts as its whole client area. Leaving text empty means no tip.
    TooltipText req{};
    req.hdr = NotifyHeader{tool->id, kNotifyTooltipText};
    req.client_pt = ScreenToClient(tool->id, c.cursor);
    Rect cr = GetClientRect(tool->id);
    req.valid = cr;
    req.max_width = s->max_width;
    SendMessage(tool->id, kMsgNotify, 0, intptr_t(&req));
    if (!Find(tool->id) || req.text.empty()) return;
    Point o = ClientToScreen(tool->id, Point{req.valid.x, req.valid.y});
    // Turned into screen coordinates, in which TooltipInput compares the pointer.
    s->valid = Rect{o.x, o.y, req.valid.w, req.valid.h};
    // If the tool's area misses the pointer, one pixel under it is used, so the next move to
    // another pixel hides the tip.
    if (!s->valid.Contains(c.cursor)) s->valid = Rect{c.cursor.x, c.cursor.y, 1, 1};
    s->text = req.text;
    s->shown_for = tool->id;
    show_tip_window(s, c.cursor);
    c.tip_hide_due = now + s->autopop;
}

// ---- menus ----

Menu CreateMenu() {
    NWS_MAIN_ONLY("CreateMenu", 0);
    Menu id = NewId();
    core().menus[id].bar = true;
    return id;
}

Menu CreatePopupMenu() {
    NWS_MAIN_ONLY("CreatePopupMenu", 0);
    Menu id = NewId();
    // Looking up a new key in the map is what creates the entry.
    core().menus[id];
    return id;
}

// Submenus go with their parent. Their handles are copied out first because erasing m frees its
// items, and m is gone before the recursion, so menus that contain each other still come to an
// end.
long DestroyMenu(Menu m) {
    NWS_MAIN_ONLY("DestroyMenu", -1);
    MenuData* d = menu_of(m);
    if (!d) return -1;
    std::vector<Menu> subs;
    for (auto& item : d->items) if (item.sub) subs.push_back(item.sub);
    core().menus.erase(m);
    for (Menu s : subs) DestroyMenu(s);
    // No window may go on naming the destroyed menu as its bar.
    for (auto& [h, w] : core().windows)
        if (w->menu == m) w->menu = 0;
    return 0;
}

long AppendMenu(Menu m, uint32_t flags, uint32_t id_or_sub, const char* text) {
    NWS_MAIN_ONLY("AppendMenu", -1);
    MenuData* d = menu_of(m);
    if (!d) return -1;
    MenuItem item;
    item.flags = flags;
    item.text = text ? text : "";
    // With kMfPopup the number is a submenu handle, which must already exist and differ from m;
    // otherwise it is a command id.
    if (flags & kMfPopup) {
        if (!menu_of(id_or_sub) || id_or_sub == m) return -1;
        item.sub = id_or_sub;
    } else {
        item.id = id_or_sub;
    }
    d->items.push_back(std::move(item));
    return 0;
}

long SetMenuItem(Menu m, int pos, const char* text, uint32_t state) {
    NWS_MAIN_ONLY("SetMenuItem", -1);
    MenuData* d = menu_of(m);
    if (!d || pos < 0 || pos >= int(d->items.size())) return -1;
    MenuItem& item = d->items[size_t(pos)];
    if (text) item.text = text;
    // The item's kind is kept, and state replaces both the grey and the check mark. A checked item
    // given only kMfGrayed therefore loses its check.
    item.flags = (item.flags & (kMfPopup | kMfSeparator)) | (state & (kMfGrayed | kMfChecked));
    return 0;
}

// Searches the whole menu tree and changes every item with this id, not just the first; the result
// is 0 if at least one was found. The depth limit ends the search when submenus form a loop.
static long set_flag_by_id(Menu m, uint32_t id, uint32_t flag, bool on, int depth) {
    MenuData* d = menu_of(m);
    if (!d || depth > 8) return -1;
    long found = -1;
    for (auto& item : d->items) {
        if (item.sub) {
            if (set_flag_by_id(item.sub, id, flag, on, depth + 1) == 0) found = 0;
        } else if (item.id == id && !(item.flags & kMfSeparator)) {
            item.flags = on ? (item.flags | flag) : (item.flags & ~flag);
            found = 0;
        }
    }
    return found;
}

long EnableMenuItem(Menu m, uint32_t id, bool enabled) {
    NWS_MAIN_ONLY("EnableMenuItem", -1);
    return set_flag_by_id(m, id, kMfGrayed, !enabled, 0);
}

long CheckMenuItem(Menu m, uint32_t id, bool checked) {
    NWS_MAIN_ONLY("CheckMenuItem", -1);
    return set_flag_by_id(m, id, kMfChecked, checked, 0);
}

long RemoveMenuItem(Menu m, int pos) {
    NWS_MAIN_ONLY("RemoveMenuItem", -1);
    MenuData* d = menu_of(m);
    if (!d || pos < 0 || pos >= int(d->items.size())) return -1;
    d->items.erase(d->items.begin() + pos);   // a submenu is detached, not destroyed
    return 0;
}

int GetMenuItemCount(Menu m) {
    NWS_MAIN_ONLY("GetMenuItemCount", -1);
    MenuData* d = menu_of(m);
    return d ? int(d->items.size()) : -1;
}

uint32_t GetMenuItemID(Menu m, int pos) {
    NWS_MAIN_ONLY("GetMenuItemID", 0);
    MenuData* d = menu_of(m);
    if (!d || pos < 0 || pos >= int(d->items.size())) return 0;
    // A submenu has no command id and gives the all-ones value, as in Win32, which tells it apart
    // from the 0 for a bad position.
    return d->items[size_t(pos)].sub ? 0xFFFFFFFFu : d->items[size_t(pos)].id;
}

Menu GetSubMenu(Menu m, int pos) {
    NWS_MAIN_ONLY("GetSubMenu", 0);
    MenuData* d = menu_of(m);
    if (!d || pos < 0 || pos >= int(d->items.size())) return 0;
    return d->items[size_t(pos)].sub;
}

uint32_t GetMenuItemState(Menu m, int pos) {
    NWS_MAIN_ONLY("GetMenuItemState", 0);
    MenuData* d = menu_of(m);
    if (!d || pos < 0 || pos >= int(d->items.size())) return 0;
    return d->items[size_t(pos)].flags;
}

std::string GetMenuItemText(Menu m, int pos) {
    NWS_MAIN_ONLY("GetMenuItemText", std::string());
    MenuData* d = menu_of(m);
    if (!d || pos < 0 || pos >= int(d->items.size())) return std::string();
    return d->items[size_t(pos)].text;
}

void SetMenuData(Menu m, uintptr_t data) {
    NWS_MAIN_ONLY("SetMenuData", );
    if (MenuData* d = menu_of(m)) d->data = data;
}

uintptr_t GetMenuData(Menu m) {
    NWS_MAIN_ONLY("GetMenuData", 0);
    MenuData* d = menu_of(m);
    return d ? d->data : 0;
}

void SetMenuNotifyByPos(Menu m, bool on) {
    NWS_MAIN_ONLY("SetMenuNotifyByPos", );
    // Asks for kMsgMenuCommand with the position and menu handle in place of kMsgCommand with an
    // id. The flag counts on the menu that holds the chosen item, not on the root.
    if (MenuData* d = menu_of(m)) d->by_pos = on;
}

long SetMenu(Hwnd top, Menu bar) {
    NWS_MAIN_ONLY("SetMenu", -1);
    ApplyOps();
    Window* w = Find(top);
    // Only top-level windows carry a bar. Passing 0 removes it; the previous menu is not destroyed
    // and stays the caller's.
    if (!w || w->parent || (bar && !menu_of(bar))) return -1;
    w->menu = bar;
    InvalidateAll(top);
    w->menu_dirty = true;
    return 0;
}

Menu GetMenu(Hwnd top) {
    NWS_MAIN_ONLY("GetMenu", 0);
    Window* w = Find(top);
    return w ? w->menu : 0;
}

long DrawMenuBar(Hwnd top) {
    NWS_MAIN_ONLY("DrawMenuBar", -1);
    Window* w = Find(top);
    if (!w || w->parent) return -1;
    // Only marks the strip; DrawMenuStrip does the drawing and clears the mark.
    w->menu_dirty = true;
    return 0;
}

// The text as shown, without mnemonic marks and anything after a tab: "&Open\tCtrl+O" becomes
// "Open" and "R&&D" becomes "R&D".
std::string MenuLabel(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\t') break;
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
        out += text[i];
    }
    return out;
}

// at and length are bytes in the label that MenuLabel returns, not in the marked text: "Save &As"
// gives key 'a', at 5, length 1. key is left unset when there is no mnemonic.
MenuMnemonicInfo MenuMnemonic(const std::string& text) {
    MenuMnemonicInfo info;
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\t') break;
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') {
            const unsigned char c = static_cast<unsigned char>(text[i + 1]);
            if (c == '\t') break;
            // Counts the UTF-8 continuation bytes too, so that length covers a whole character and
            // the label is never cut inside one.
            size_t n = 1;
            while (i + 1 + n < text.size() && (static_cast<unsigned char>(text[i + 1 + n]) & 0xC0) == 0x80) ++n;
            info.key = c < 0x80 ? char32_t(std::tolower(c)) : char32_t(c);
            info.at = out;
            info.length = n;
            return info;
        }
        ++out;
    }
    return info;
}

// Lower case, to compare with the key from MenuMnemonic. Letter and digit keys equal their
// upper-case ASCII codes; other printable keys are 0x100 plus the character, so 0x13B gives ';'.
char32_t MnemonicOfKey(uint32_t vk) {
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return char32_t(std::tolower(int(vk)));
    if (vk > 0x100 && vk < kVkCount) return char32_t(std::tolower(int(vk - 0x100)));
    return 0;
}

void UnderlineMnemonic(DC& dc, const std::string& text, const Rect& box, bool centred, Colour colour) {
    const MenuMnemonicInfo m = MenuMnemonic(text);
    if (!m.key) return;
    const std::string label = MenuLabel(text);
    if (m.at + m.length > label.size()) return;
    const Rect whole = dc.MeasureText(label.c_str(), 0);
    const Rect before = dc.MeasureText(label.substr(0, m.at).c_str(), 0);
    const Rect letter = dc.MeasureText(label.substr(m.at, m.length).c_str(), 0);
    // The line starts where the text does, moved on by the width of what precedes the letter.
    // centred must match the way the caller drew the label.
    const int32_t x = (centred ? box.x + (box.w - whole.w) / 2 : box.x) + (m.at ? before.w : 0);
    const int32_t y = box.y + (box.h + whole.h) / 2;
    // At least 2 wide, so that a very thin letter still gets a line and not a single point.
    dc.Line(Point{x, y}, Point{x + std::max<int32_t>(letter.w, 2) - 1, y}, colour);
}

// One start and width for each item, in menu order. Each gets 14 pixels beyond its label, so
// labels 20 and 30 wide give {6, 34} and {40, 44}.
std::vector<std::pair<int32_t, int32_t>> MenuStripItems(Window* top) {
    std::vector<std::pair<int32_t, int32_t>> out;
    MenuData* d = menu_of(top->menu);
    if (!d) return out;
    DC measure;
    measure.SelectFont(DefaultFont());
    int32_t x = 6;
    for (auto& item : d->items) {
        std::string label = MenuLabel(item.text);
        Rect m = measure.MeasureText(label.c_str(), 0);
        out.push_back({x, m.w + 14});
        x += m.w + 14;
    }
    return out;
}

void DrawMenuStrip(Window* top) {
    top->menu_dirty = false;
    int32_t strip = MenuStrip(top);
    if (!strip || !top->surface) return;
    cairo_t* cr = cairo_create(top->surface);
    cairo_rectangle(cr, 0, 0, top->rect.w, strip);
    cairo_clip(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    DC dc(cr, top->id);
    // The DC holds its own reference, so the context lives on until dc goes.
    cairo_destroy(cr);
    dc.FillRect(Rect{0, 0, top->rect.w, strip}, SysColor(kColorMenu));
    dc.SetBkMode(true);
    dc.SelectFont(DefaultFont());
    MenuData* d = menu_of(top->menu);
    auto places = MenuStripItems(top);
    for (size_t i = 0; d && i < d->items.size() && i < places.size(); ++i) {
        auto& item = d->items[i];
        Rect r{places[i].first, 0, places[i].second, strip};
        // An open item is drawn highlighted even if it is grey; the underline below repeats the
        // same choice of colours.
        if (int(i) == top->menu_open) {
            dc.FillRect(r, SysColor(kColorHighlight));
            dc.SetTextColor(SysColor(kColorHighlightText));
        } else {
            dc.SetTextColor((item.flags & kMfGrayed) ? SysColor(kColorGrayText) : SysColor(kColorMenuText));
        }
        std::string label = MenuLabel(item.text);
        dc.DrawText(label.c_str(), r, kDtSingleLine | kDtVCenter | kDtCenter);
        UnderlineMnemonic(dc, item.text, r, true, int(i) == top->menu_open ? SysColor(kColorHighlightText)
                                                  : (item.flags & kMfGrayed) ? SysColor(kColorGrayText)
                                                                             : SysColor(kColorMenuText));
    }
    // This drawing goes straight to the surface and not through BeginPaint, so the strip is added
    // to the damage by hand.
    cairo_rectangle_int_t s{0, 0, top->rect.w, strip};
    if (top->damage) cairo_region_union_rectangle(top->damage, &s);
}

uint32_t TrackPopupMenu(Menu menu, uint32_t flags, Point screen, Hwnd owner) {
    NWS_MAIN_ONLY("TrackPopupMenu", 0);
    Core& c = core();
    if (!menu_of(menu)) return 0;
    // The menu takes the pointer, as a menu loop does.
    ReleaseCapture();
    std::optional<std::vector<int>> path;
    if (!c.popup_answers.empty()) {
        // Queued answers come first, even on an interactive back-end. Each is used up by one call,
        // and an empty one means that the menu was dismissed.
        path = c.popup_answers.front();
        c.popup_answers.pop_front();
    } else if (c.backend->Interactive()) {
        MenuChoice choice;
        if (!RunMenuLoop(menu, screen, owner, flags, 0, nullptr, choice) || !choice.id) return 0;
        if (!(flags & kTpmNoNotify) && Find(owner)) {
            MenuData* d = menu_of(choice.menu);
            if (d && d->by_pos) PostMessage(owner, kMsgMenuCommand, uintptr_t(choice.pos), intptr_t(choice.menu));
            else PostMessage(owner, kMsgCommand, choice.id & 0xFFFF, 0);
        }
        return (flags & kTpmReturnCmd) ? choice.id : 1;
    }
    // Without a queued answer (or an interactive menu window) nothing is chosen.
    if (!path || path->empty()) return 0;
    Menu cur = menu;
    int parent_pos = 0;
    uint32_t chosen = 0;
    Menu chosen_menu = 0;
    int chosen_pos = 0;
    // Each number in the path is a position one level down: {2, 0} opens the submenu at position 2
    // and chooses its first item. Every step but the last must be a submenu, and the last must not
    // be.
    for (size_t level = 0; level < path->size(); ++level) {
        // Sent before the items are read, because the owner may fill or change the menu in its
        // handler; the menu is therefore looked up after the call.
        if (Find(owner)) SendMessage(owner, kMsgInitMenuPopup, cur, parent_pos);
        MenuData* d = menu_of(cur);
        int pos = (*path)[level];
        if (!d || pos < 0 || pos >= int(d->items.size())) return 0;
        MenuItem& item = d->items[size_t(pos)];
        if (item.flags & (kMfGrayed | kMfSeparator)) return 0;
        if (level + 1 == path->size()) {
            if (item.sub) return 0;
            chosen = item.id;
            chosen_menu = cur;
            chosen_pos = pos;
        } else {
            if (!item.sub) return 0;
            cur = item.sub;
            parent_pos = pos;
        }
    }
    // Posted, not sent, so the owner handles it after this call has returned. It goes out even
    // with kTpmReturnCmd unless kTpmNoNotify is given too. The message carries only the low 16
    // bits of the id, while the return value has it whole.
    if (!(flags & kTpmNoNotify) && Find(owner)) {
        MenuData* d = menu_of(chosen_menu);
        if (d && d->by_pos) PostMessage(owner, kMsgMenuCommand, uintptr_t(chosen_pos), intptr_t(chosen_menu));
        else PostMessage(owner, kMsgCommand, chosen & 0xFFFF, 0);
    }
    return (flags & kTpmReturnCmd) ? chosen : (chosen ? 1 : 0);
}

// ---- the message box ----

namespace {
// Belongs to the box's window through its user pointer and is deleted in kMsgNcDestroy. A result
// of 0 means not answered yet.
struct BoxState { int buttons; long result = 0; };

intptr_t box_proc(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    Window* win = Find(h);
    BoxState* s = win ? static_cast<BoxState*>(win->user) : nullptr;
    if (!s) return DefWindowProc(h, msg, w, l);
    Rect cr = GetClientRect(h);
    // Painting and hit testing share this, so they cannot disagree. In a client area 360 wide, two
    // buttons take 170 and start at 95 and 185.
    auto button_rect = [&](int i) {
        int32_t bw = 80, gap = 10;
        int32_t total = s->buttons * bw + (s->buttons - 1) * gap;
        return Rect{(cr.w - total) / 2 + i * (bw + gap), cr.h - 36, bw, 24};
    };
    switch (msg) {
    case kMsgPaint: {
        PaintStruct ps;
        DC& dc = BeginPaint(h, ps);
        dc.FillRect(cr, SysColor(kColorBtnFace));
        dc.FrameRect(cr, SysColor(kColorBtnShadow));
        dc.SetBkMode(true);
        Rect tr{16, 16, cr.w - 32, cr.h - 64};
        dc.DrawText(win->text.c_str(), tr, kDtLeft);
        static const char* labels[] = {"OK", "Cancel"};
        for (int i = 0; i < s->buttons; ++i) {
            Rect b = button_rect(i);
            dc.FillRect(b, SysColor(kColorWindow));
            dc.FrameRect(b, SysColor(kColorBtnShadow));
            dc.DrawText(labels[i], b, kDtCenter | kDtVCenter | kDtSingleLine);
        }
        EndPaint(h, ps);
        return 0;
    }
    case kMsgLButtonUp: {
        Point p = PointFromParam(l);
        for (int i = 0; i < s->buttons; ++i)
            if (button_rect(i).Contains(p)) s->result = i + 1;
        // A release outside the buttons leaves the result as it was, so an unanswered box stays at
        // 0 and MessageBox goes on waiting.
        if (win->box_result) *win->box_result = s->result;
        return 0;
    }
    case kMsgKeyDown:
        if (w == kVkReturn) s->result = 1;
        if (w == kVkEscape) s->result = s->buttons == 1 ? 1 : 2;
        if (win->box_result) *win->box_result = s->result;
        return 0;
    case kMsgClose:
        // Closing counts as Cancel, or as OK when that is the only button. The window is not
        // destroyed here; the wait in MessageBox ends and destroys it.
        s->result = s->buttons == 1 ? 1 : 2;
        if (win->box_result) *win->box_result = s->result;
        return 0;
    case kMsgNcDestroy:
        // Cleared first, so that any later message finds no state and gets the default handling.
        win->user = nullptr;
        delete s;
        return 0;
    default:
        return DefWindowProc(h, msg, w, l);
    }
}
}  // namespace

Hwnd CreateMessageBoxWindow(Hwnd owner, const char* text, const char* caption, int buttons, long* result) {
    NWS_MAIN_ONLY("CreateMessageBoxWindow", 0);
    auto* state = new BoxState{buttons == 2 ? 2 : 1};
    CreateParams p;
    p.class_name = "nws::msgbox";
    p.title = caption ? caption : "";
    p.style = kWsCaption;
    MonitorInfo mi = MonitorFromWindow(owner, owner ? kNearest : kPrimary);
    Rect mr{0, 0, 360, 150};
    {
        DC dc;
        // 328 is the width of 360 less the margin of 16 on both sides. Text 200 high makes the box
        // 280 high, and short text leaves it at 150.
        Rect m = dc.MeasureText(text ? text : "", 328);
        mr.h = std::max(150, m.h + 80);
    }
    p.rect = Rect{mi.work.x + (mi.work.w - mr.w) / 2, mi.work.y + (mi.work.h - mr.h) / 2, mr.w, mr.h};
    p.parent_or_owner = owner;
    p.user_data = state;
    Hwnd box = CreateWindow(p);
    if (!box) {
        delete state;
        return 0;
    }
    SetWindowText(box, caption ? caption : "");
    if (Window* bw = Find(box)) {
        // The body replaces the window's text directly, because box_proc paints that field. It
        // must follow SetWindowText, which would otherwise put the caption there.
        bw->text = text ? text : "";
        // Written whenever the box handles an answer, so the variable must live as long as the
        // window.
        bw->box_result = result;
    }
    return box;
}

// Asks the answer source first, and only without an answer opens a box and waits. Where waiting is
// not allowed, or off the main thread, it returns the escape result at once.
long MessageBox(Hwnd owner, const char* text, const char* caption, int buttons, const char* key) {
    buttons = buttons == 2 ? 2 : 1;
    long escape = buttons == 1 ? 1 : 2;
    bool no_wait = false;
    if (auto a = AskAnswer("alert", key ? key : (text ? text : ""), &no_wait)) return a->button ? a->button : escape;
    if (no_wait || !IsMainThread()) return escape;
    long result = 0;
    Hwnd box = CreateMessageBoxWindow(owner, text, caption, buttons, &result);
    if (!box) return escape;
    // An owner that was already disabled, for instance by an outer box, must stay so afterwards.
    bool owner_enabled = owner && IsWindowEnabled(owner);
    if (owner_enabled) EnableWindow(owner, false);
    ShowWindow(box, kShowNormal);
    Msg m;
    // The box can also go without an answer, for instance when its window is destroyed by other
    // code; the escape result is then returned.
    while (!result && Find(box)) {
        int r = GetMessage(m);
        if (r <= 0) {
            // This loop has swallowed the quit message, so it is posted again with its code for
            // the outer loop to end as well.
            if (r == 0) PostQuitMessage(int(m.w));
            break;
        }
        TranslateMessage(m);
        DispatchMessage(m);
    }
    // The owner is enabled before the box is destroyed, the usual Win32 order, since a disabled
    // window could not become active in its place.
    if (owner_enabled) EnableWindow(owner, true);
    if (Find(box)) DestroyWindow(box);
    return result ? result : escape;
}

static intptr_t plain_proc(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) { return DefWindowProc(h, msg, w, l); }
intptr_t FullscreenProc(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l);

// Must run before a tooltip or message box is created, as these name their classes by the strings
// registered here.
void InitControls() {
    RegisterClass(ClassInfo{"STATIC", static_proc, 0, SysColor(kColorBtnFace), kCursorArrow, ""});
    // With double clicks on, the second of two quick presses arrives as kMsgLButtonDblClk, which
    // scrollbar_proc treats as another press so that fast clicking loses no steps.
    RegisterClass(ClassInfo{"SCROLLBAR", scrollbar_proc, kCsDoubleClicks, Colour{232, 232, 232, 255}, kCursorArrow, ""});
    RegisterClass(ClassInfo{"nws::tooltip", tooltip_proc, 0, SysColor(kColorInfoBk), kCursorArrow, ""});
    RegisterClass(ClassInfo{"nws::tipwin", tipwin_proc, 0, SysColor(kColorInfoBk), kCursorArrow, ""});
    RegisterClass(ClassInfo{"nws::msgbox", box_proc, 0, SysColor(kColorBtnFace), kCursorArrow, ""});
    RegisterClass(ClassInfo{"nws::fullscreen", FullscreenProc, 0, Colour{0, 0, 0, 255}, kCursorArrow, ""});
    RegisterClass(ClassInfo{"nws::plain", plain_proc, 0, SysColor(kColorBtnFace), kCursorArrow, ""});
}

}  // namespace nws
