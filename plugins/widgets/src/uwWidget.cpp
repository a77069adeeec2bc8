/*
 * Gives a view a native child window of its own and keeps the two in step. Attaching creates the
 * window, detaching or destruction destroys it, and changes of frame, visibility and ghosting are
 * passed on to it. WindowProc turns window messages into calls such as MouseDown, Wheel and Draw
 * and keeps the hover and focus flags current. Painting, the ghosted test and the tab walk read
 * the view under uwViewLock, while state changes ask for a repaint through Invalidate.
 */
#include "uwWidget.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <vector>

#include "uIconGroups.h"
#include "uPatois.h"
#include "uWinUtils.h"
#include "uPurse.h"
#include "uwTheme.h"

uwWidget::uwWidget(uPurse& purse, const yRecord& element) : uView(purse, element) { HWND_SetOptions(kNoErase); }

uwWidget::~uwWidget() { DoDestroyWindow(); }

void uwWidget::AttachToWindow() {
    uView::AttachToWindow();
    uOSData parent;
    // A second attach finds the window already there and stops, so a widget does not get two.
    if (GetHWND() || GetOSData_Parent(parent) != 0 || !parent.window) return;
    // The class is registered on the main thread; a creation queued from a window thread follows
    // the queued registration.
    if (nws::IsMainThread()) EnsureWidgetClass();
    else nws::RunOnMainThread([] { uHWND::EnsureWidgetClass(); });
    uint32_t style = IsVisible(true) ? uint32_t(nws::kWsVisible) : 0u;
    if (DoCreateWindow("urvo::widget:std", 0, style, parent.window, Frame(), "") != 0) return;
    HWND_SetVisible(IsVisible(true));
    // GhostedChanged handles later changes; a widget ghosted before its window existed gets the
    // state here.
    if (IsGhosted(true)) HWND_SetGhosted(true);
}

void uwWidget::DetachFromWindow() {
    DoDestroyWindow();
    uView::DetachFromWindow();
}

void uwWidget::SetFrame(const yRect& frame) {
    // Taken before the base class stores the new frame. Going from 100 to 120 pixels wide
    // invalidates; a move at the same width does not.
    const long old_width = Width();
    uView::SetFrame(frame);
    if (GetHWND()) DoMoveWindow(Frame(), true);
    if (old_width != Width()) Invalidate();
}

void uwWidget::VisibilityChanged() {
    uView::VisibilityChanged();
    HWND_SetVisible(IsVisible(true));
}

void uwWidget::GhostedChanged() {
    uView::GhostedChanged();
    HWND_SetGhosted(IsGhosted(true));
    Invalidate();
}

bool uwWidget::TakeFocus(long) {
    if (!Focusable() || !GetHWND()) return false;
    // Off the main thread the request is posted to the window, so true means it was made, and the
    // focus may arrive later.
    if (nws::IsMainThread()) nws::SetFocus(GetHWND());
    else nws::PostMessage(GetHWND(), kMsgTakeFocus, 0, 0);
    return true;
}

void uwWidget::Invalidate() {
    if (nws::Hwnd h = GetHWND()) nws::InvalidateRect(h, nullptr, false);
}

const PangoFontDescription* uwWidget::WidgetFont() {
    const char* id = AsCString('fnID', nullptr);
    if (!id || !*id) {
        // A size class other than regular picks its own font; else the inherited one.
        const long size = SizeClass();
        id = size == 3 ? FindFontID() : uwTheme::FontIDForSize(size);
    }
    return uwTheme::Font(Purse(), id);
}

bool uwWidget::TitleCut() const {
    PangoLayout* layout = text_.Layout();
    if (!layout) return false;
    // Cut either way: ellipsized in width, or taller than the widget. Text 24 pixels high in a
    // 20-pixel widget counts; exactly 20 does not.
    return pango_layout_is_ellipsized(layout) || text_.Height() > int32_t(Height());
}

const char* uwWidget::Title() const {
    const char* key = AsCString('titl', "");
    if (!*key) return key;
    uPatois* patois = uPatois::Default();
    const char* text = patois ? patois->Lookup(key) : nullptr;
    return text ? text : key;
}

void uwWidget::Touch(uint32_t id) {
    if (ExistsID(id)) TouchVariable(id, false);
}

// variable_changing repaints for the ids listed here; a new variable that affects drawing must be
// added, or its change asks for no repaint there.
bool uwWidget::Draws(uint32_t id) const {
    switch (id) {
    case 'titl': case 'valu': case 'ghst': case 'icon': case 'dBtn': case 'sele': case 'colr': case 'text':
    case 'size': case 'fnID': case 'just': case 'look': case 'pass':
        return true;
    default:
        return false;
    }
}

void uwWidget::variable_changing(uint32_t id, bool before, bool changed) {
    // Only the call after the change counts, because measuring earlier would still see the old
    // value.
    if (before) return;
    // A new title or font gives the widget a new size of its own; RecomputeMinMax takes it from
    // there up to the root (it starts at the parent).
    if (changed && (id == 'titl' || id == 'size' || id == 'fnID') && GetHWND()) compute_min_max();
    if (Draws(id)) Invalidate();
}

// The bitmap is held by icons_, so callers must not keep it past a change of 'icon', which empties
// that cache. alpha, if given, is 1.0 unless a disabled look has to be made by fading.
const nws::Bitmap* uwWidget::Icon(uint32_t state, double* alpha) {
    const char* icon = AsCString('icon', "");
    if (alpha) *alpha = 1.0;
    if (!*icon) return nullptr;
    if (icon_ != icon) {
        icon_ = icon;
        icons_.clear();
    }
    std::string name = icon;
    uIconGroups* groups = Purse().IconGroups();
    const char* group_norm = groups ? groups->GetIconName(icon, 'norm', nullptr) : nullptr;
    // A group counts if it has a picture for 'norm' or for the asked state. With only 'norm'
    // present, 'dsbl' gives that picture at the group's disabled alpha, and another state gives it
    // at 1.0.
    if (group_norm || (groups && groups->GetIconName(icon, state, nullptr))) {
        const char* n = groups->GetIconName(icon, state, nullptr);
        if (!n && state == 'dsbl') {
            n = group_norm;
            if (alpha) *alpha = groups->GetDisabledAlpha(icon, 0.4f);
        }
        if (!n) n = group_norm;
        if (!n) return nullptr;
        name = n;
    } else if (state == 'dsbl' && alpha) {
        *alpha = 0.4;
    }
    auto it = icons_.find(name);
    // The result is stored even when loading fails, so a missing picture is not loaded again on
    // the next call.
    if (it == icons_.end()) it = icons_.emplace(name, uWinUtils::PNGFromResources(Purse(), name.c_str())).first;
    return it->second && it->second->Valid() ? it->second.get() : nullptr;
}

// Right and bottom edges are exclusive: a width of 100 accepts x from 0 to 99.
bool uwWidget::Inside(nws::Point p) const { return p.x >= 0 && p.y >= 0 && p.x < Width() && p.y < Height(); }

nws::Rect uwWidget::Client() const { return nws::Rect{0, 0, int32_t(Width()), int32_t(Height())}; }

int32_t uwWidget::natural_width() {
    int32_t w = 0;
    uwText::Measure(Title(), WidgetFont(), 0, &w, nullptr);
    return w + 2 * uwTheme::kTextPad;
}

void uwWidget::calculate_os_widget_min_max(yRect* out) {
    const int32_t h = uwTheme::HeightForSize(SizeClass());
    // The rect carries limits, not a position: left is the least width, top the least height,
    // bottom the greatest height. A larger minimum already in out is kept.
    out->left = std::max<int32_t>(out->left, natural_width());
    out->top = std::max<int32_t>(out->top, h);
    if (!ExistsID('hght') && !ExistsID('maxH')) out->bottom = h;
}

// The lock ends with this call, so the handlers WindowProc runs next are not called under it.
bool uwWidget::ghosted_now() {
    uwViewLock lock(*this, false);
    return IsGhosted(true);
}

void uwWidget::paint(nws::Hwnd hwnd) {
    uwViewLock lock(*this, false);
    nws::PaintStruct ps;
    nws::DC& dc = nws::BeginPaint(hwnd, ps);
    nws::Rect client = nws::GetClientRect(hwnd);
    Draw(dc, client);
    nws::EndPaint(hwnd, ps);
}

void uwWidget::tab(bool forward) {
    // In tree order over the focusable widgets unless the window's description gives 'tOrd'.
    std::vector<uwWidget*> order;
    bool ordered = false;
    {
        uwViewLock lock(*this, false);
        std::vector<uView*> stack{Root()};
        while (!stack.empty()) {
            uView* v = stack.back();
            stack.pop_back();
            if (v->ExistsID('tOrd')) ordered = true;
            auto* w = dynamic_cast<uwWidget*>(v);
            if (w && w->Focusable() && w->GetHWND() && w->IsVisible(true) && !w->IsGhosted(true)) order.push_back(w);
            // Children are pushed last to first, so the first is popped first and its whole
            // subtree is visited before its next sibling.
            for (unsigned long i = v->ChildCount(); i-- > 0;)
                if (uView* c = v->Child(i)) stack.push_back(c);
        }
    }
    if (ordered) {
        AdvanceFocus(forward);
        return;
    }
    if (order.empty()) return;
    auto it = std::find(order.begin(), order.end(), this);
    size_t i = it == order.end() ? 0 : size_t(it - order.begin());
    size_t n = order.size();
    // Wraps at both ends: with three widgets, forward from 2 gives 0 and backward from 0 gives (0
    // + 3 - 1) % 3 = 2. Adding n first keeps the unsigned index from going below zero. A widget
    // not in the list starts at the first or last.
    size_t next = it == order.end() ? (forward ? 0 : n - 1) : (forward ? (i + 1) % n : (i + n - 1) % n);
    nws::SetFocus(order[next]->GetHWND());
}

uint32_t uwWidgetMessages::KeyMods() {
    uint32_t mods = 0;
    if (nws::GetKeyState(nws::kVkShift) < 0) mods |= nws::kMkShift;
    if (nws::GetKeyState(nws::kVkControl) < 0) mods |= nws::kMkControl;
    if (nws::GetKeyState(nws::kVkAlt) < 0) mods |= nws::kMkAlt;
    return mods;
}

intptr_t uwWidget::WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) {
    const nws::Point pt = nws::PointFromParam(l);
    switch (msg) {
    case nws::kMsgPaint:
        paint(hwnd);
        return 0;
    case nws::kMsgLButtonDown:
    case nws::kMsgLButtonDblClk:
        if (ghosted_now()) return 0;
        if (FocusOnClick()) nws::SetFocus(hwnd);
        // Capture comes before MouseDown so that moves and the release still arrive when the
        // pointer leaves the window.
        nws::SetCapture(hwnd);
        MouseDown(pt, uint32_t(w), msg == nws::kMsgLButtonDblClk);
        return 0;
    case nws::kMsgMouseMove: {
        const bool inside = Inside(pt);
        if (inside != hover_.load()) {
            hover_ = inside;
            // Leave tracking reports once, so it is requested again on each entry.
            if (inside) nws::TrackMouseLeave(hwnd);
            Invalidate();
        }
        if (!ghosted_now()) MouseMove(pt, uint32_t(w));
        return 0;
    }
    case nws::kMsgLButtonUp:
        // The gesture first: releasing the capture tells the widget its tracking ended.
        if (!ghosted_now()) MouseUp(pt, uint32_t(w));
        // Runs for a ghosted widget too, so one ghosted during a press does not keep the capture.
        if (nws::GetCapture() == hwnd) nws::ReleaseCapture();
        return 0;
    case nws::kMsgMouseLeave:
        if (hover_.exchange(false)) Invalidate();
        return 0;
    case nws::kMsgCaptureChanged:
        // Capture can also be lost to another window; a press still being tracked is then dropped.
        if (tracking_) {
            tracking_ = false;
            pressed_ = false;
            Invalidate();
        }
        return 0;
    case nws::kMsgSetFocus:
        focused_ = true;
        FocusChanged(true);
        Invalidate();
        return 0;
    case nws::kMsgKillFocus:
        focused_ = false;
        FocusChanged(false);
        Invalidate();
        return 0;
    case nws::kMsgChar:
        if (!ghosted_now()) Char(char32_t(w));
        return 0;
    case nws::kMsgTimer:
        Timer(w);
        return 0;
    case nws::kMsgMouseWheel:
        if (!ghosted_now() && Wheels()) {
            Wheel(nws::WheelDelta(w));
            return 0;
        }
        // An unused wheel message goes on to the handlers below instead of being swallowed.
        break;
    default:
        break;
    }
    if (uwWidgetMessages::Answer(*this, hwnd, msg, w, l, [this](bool forward) { tab(forward); })) return 0;
    return uHWND::WindowProc(previous, hwnd, msg, w, l);
}
