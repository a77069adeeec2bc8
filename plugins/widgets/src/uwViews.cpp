// Lock order: the view table's lock, then the theme's font lock (a leaf).
#include "uwViews.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "uPatois.h"
#include "uwTheme.h"

namespace uwNativeHelp {

nws::Rect Intersect(const nws::Rect& a, const nws::Rect& b) {
    const int32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return nws::Rect{x0, y0, 0, 0};
    return nws::Rect{x0, y0, x1 - x0, y1 - y0};
}

nws::Rect VisibleClient(nws::Hwnd hwnd) {
    nws::Rect r = nws::GetClientRect(hwnd);
    for (nws::Hwnd p = nws::GetParent(hwnd); p; p = nws::GetParent(p)) {
        const nws::Point o = nws::MapWindowPoint(p, hwnd, nws::Point{0, 0});
        nws::Rect pr = nws::GetClientRect(p);
        pr.x = o.x;
        pr.y = o.y;
        r = Intersect(r, pr);
        if (r.Empty()) break;
    }
    return r;
}

}  // namespace uwNativeHelp

namespace {
constexpr int32_t kStrip = 24;
constexpr int32_t kTabPad = 10;
constexpr int32_t kMinTab = 24;
}  // namespace

// ---- tab view ----

uwTabView::~uwTabView() = default;

long uwTabView::QueryInterface(const char* name, void** out) {
    return uwAnswerInterface<uwTabView_XI>(this, name, out);
}

long uwTabView::SelectTab(long index) {
    SetCurrentTab(index);
    return 0;
}

long uwTabView::ShowTab(long index, bool shown) {
    if (index < 0 || index >= long(ChildCount())) return -1;
    SetUserCanSeeTab(index, shown);
    return 0;
}

bool uwTabView::South() const { return GetTabDirection() == kSouth; }

yRect uwTabView::TabContentRect(const yRect& frame) {
    yRect r = frame;
    if (South()) r.bottom -= kStrip;
    else r.top += kStrip;
    // The content area's 1-pixel border.
    r.left += 1;
    r.top += 1;
    r.right -= 1;
    r.bottom -= 1;
    if (r.right < r.left) r.right = r.left - 1;
    if (r.bottom < r.top) r.bottom = r.top - 1;
    return r;
}

void uwTabView::update_tabs() { Invalidate(); }

void uwTabView::variable_changing(uint32_t id, bool before, bool changed) {
    uwNative::variable_changing(id, before, changed);
    if (!before && (id == 'cTab' || id == 'dir.')) Invalidate();
}

const char* uwTabView::tab_title(long index) {
    uView* c = Child(static_cast<unsigned long>(index));
    if (!c) return "";
    const char* key = c->AsCString('titl', "");
    if (!*key) return c->AsCString('name', "");
    uPatois* patois = uPatois::Default();
    const char* text = patois ? patois->Lookup(key) : nullptr;
    return text ? text : key;
}

std::vector<uwTabView::Tab> uwTabView::Tabs() {
    std::vector<Tab> tabs;
    const long count = long(ChildCount());
    std::vector<int32_t> widths;
    const PangoFontDescription* font = uwTheme::Font(Purse(), FindFontID());
    for (long i = 0; i < count; ++i) {
        if (!UserCanSeeTab(i)) continue;
        int32_t w = 0;
        uwText::Measure(tab_title(i), font, 0, &w, nullptr);
        tabs.push_back(Tab{i, {}});
        widths.push_back(std::max(kMinTab, w + 2 * kTabPad));
    }
    if (tabs.empty()) return tabs;
    // Tabs too wide for the strip share it equally (their titles end in an ellipsis).
    const int32_t room = std::max<int32_t>(0, int32_t(Width()) - 2);
    int64_t total = 0;
    for (int32_t w : widths) total += w;
    if (total > room) {
        const int32_t each = std::max<int32_t>(1, room / int32_t(tabs.size()));
        for (int32_t& w : widths) w = each;
    }
    const int32_t y = South() ? int32_t(Height()) - kStrip : 0;
    int32_t x = 1;
    for (size_t i = 0; i < tabs.size(); ++i) {
        tabs[i].rect = nws::Rect{x, y, widths[i], kStrip};
        x += widths[i];
    }
    return tabs;
}

long uwTabView::next_shown(bool forward) {
    const long count = long(ChildCount());
    const long current = CurrentTab();
    for (long step = 1; step <= count; ++step) {
        const long i = ((forward ? current + step : current - step) % count + count) % count;
        if (UserCanSeeTab(i)) return i;
    }
    return -1;
}

void uwTabView::MouseDown(nws::Point pt, uint32_t, bool) {
    Gesture([&] {
        const std::vector<Tab> tabs = Tabs();
        for (size_t k = 0; k < tabs.size(); ++k) {
            if (!tabs[k].rect.Contains(pt)) continue;
            if (tabs[k].index != CurrentTab()) set_current_tab_by_os_idx(long(k));
            return;
        }
    });
}

bool uwTabView::KeyDown(uint32_t vk, uint32_t mods) {
    if (vk != nws::kVkTab || !(mods & nws::kMkControl)) return false;
    Gesture([&] {
        const long next = next_shown(!(mods & nws::kMkShift));
        if (next >= 0 && next != CurrentTab()) SetCurrentTab(next);
    });
    return true;
}

void uwTabView::Paint(nws::DC& dc, const nws::Rect&) {
    const nws::Rect client = ClientRect();
    const bool ghosted = IsGhosted(true);
    const bool south = South();
    dc.FillRect(client, uwTheme::WindowBack());
    // The content area's border.
    nws::Rect content{0, south ? 0 : kStrip, client.w, std::max(0, client.h - kStrip)};
    dc.FrameRect(content, ghosted ? uwTheme::kDisabledBorder : uwTheme::kBorder);
    const std::vector<Tab> tabs = Tabs();
    if (texts_.size() < tabs.size()) texts_ = std::vector<uwText>(tabs.size());
    const long current = CurrentTab();
    const PangoFontDescription* font = uwTheme::Font(Purse(), FindFontID());
    for (size_t k = 0; k < tabs.size(); ++k) {
        const Tab& t = tabs[k];
        const bool on = t.index == current;
        nws::Rect r = t.rect;
        if (!on) {
            // Others stand back by two pixels from the outer edge.
            if (south) r.h -= 2;
            else {
                r.y += 2;
                r.h -= 2;
            }
        }
        dc.FillRect(r, on ? uwTheme::WindowBack() : ghosted ? uwTheme::kDisabledFace : uwTheme::kFace);
        dc.FrameRect(r, ghosted ? uwTheme::kDisabledBorder : uwTheme::kBorder);
        if (on) {
            // Joined to the content: no line between them; an accent line on the outer edge.
            const int32_t join = south ? r.y : r.y + r.h - 1;
            dc.Line(nws::Point{r.x + 1, join}, nws::Point{r.x + r.w - 2, join}, uwTheme::WindowBack());
            const int32_t edge = south ? r.y + r.h - 2 : r.y;
            dc.FillRect(nws::Rect{r.x, edge, r.w, 2}, ghosted ? uwTheme::kDisabledBorder : uwTheme::kAccent);
        }
        uwText& text = texts_[k];
        text.Ensure(tab_title(t.index), font, std::max(1, r.w - 2 * 4), false);
        const int32_t tx = r.x + std::max(4, (r.w - text.Width()) / 2);
        const int32_t ty = r.y + (r.h - text.Height()) / 2;
        text.Draw(dc, tx, ty, ghosted ? uwTheme::kDisabledText : uwTheme::kText);
    }
}

// ---- scroll view ----

uwScrollView::uwScrollView(uPurse& purse, const yRecord& element) : uScrollView_pi(purse, element) {}

uwScrollView::~uwScrollView() {
    vbar_.DoDestroyWindow();
    hbar_.DoDestroyWindow();
    clip_.DoDestroyWindow();
    master_.DoDestroyWindow();
}

long uwScrollView::GetOSData_Parent(uOSData& out) {
    const long r = uScrollView_pi::GetOSData_Parent(out);
    if (nws::Hwnd clip = clip_.GetHWND()) {
        out.window = clip;
        return 0;
    }
    return r;
}

void uwScrollView::ClipToVisible(yRect& rect) {
    const yRect v = VisibleContentRect();
    rect.left = std::max(rect.left, v.left);
    rect.top = std::max(rect.top, v.top);
    rect.right = std::min(rect.right, v.right);
    rect.bottom = std::min(rect.bottom, v.bottom);
    uScrollView_pi::ClipToVisible(rect);
}

yRect uwScrollView::VisibleContentRect() {
    yRect r = adjust_for_border(Frame());
    if (HasVScroll()) r.right -= kBar;
    if (HasHScroll()) r.bottom -= kBar;
    if (r.right < r.left) r.right = r.left - 1;
    if (r.bottom < r.top) r.bottom = r.top - 1;
    return r;
}

void uwScrollView::AttachToWindow() {
    uOSData parent;
    if (!master_.GetHWND() && uScrollView_pi::GetOSData_Parent(parent) == 0 && parent.window) {
        if (nws::IsMainThread()) uHWND::EnsureWidgetClass();
        else nws::RunOnMainThread([] { uHWND::EnsureWidgetClass(); });
        const uint32_t style = IsVisible(true) ? uint32_t(nws::kWsVisible) : 0u;
        if (master_.DoCreateWindow("urvo::widget:std", 0, style, parent.window, Frame(), "") == 0) {
            clip_.DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, master_.GetHWND(), VisibleContentRect(), "");
            const yRect f = Frame();
            const yRect v = VisibleContentRect();
            if (HasVScroll())
                vbar_.MakeWindow(master_.GetHWND(), yRect(v.right + 1, v.top, f.right, v.bottom));
            if (HasHScroll())
                hbar_.MakeWindow(master_.GetHWND(), yRect(v.left, v.bottom + 1, v.right, f.bottom));
        }
    }
    uScrollView_pi::AttachToWindow();
    update_bars();
}

void uwScrollView::DetachFromWindow() {
    uScrollView_pi::DetachFromWindow();
    vbar_.DoDestroyWindow();
    hbar_.DoDestroyWindow();
    clip_.DoDestroyWindow();
    master_.DoDestroyWindow();
}

void uwScrollView::VisibilityChanged() {
    uScrollView_pi::VisibilityChanged();
    master_.HWND_SetVisible(IsVisible(true));
}

void uwScrollView::place_windows() {
    if (!master_.GetHWND()) return;
    const yRect f = Frame();
    const yRect v = VisibleContentRect();
    master_.DoMoveWindow(f, true);
    clip_.DoMoveWindow(v, true);
    if (vbar_.GetHWND()) vbar_.DoMoveWindow(yRect(v.right + 1, v.top, f.right, v.bottom), true);
    if (hbar_.GetHWND()) hbar_.DoMoveWindow(yRect(v.left, v.bottom + 1, v.right, f.bottom), true);
}

void uwScrollView::update_bars() {
    uView* child = Child(0);
    const yRect v = VisibleContentRect();
    const long content_h = child ? child->Height() : 0, content_w = child ? child->Width() : 0;
    const nws::Hwnd vbar = vbar_.GetHWND(), hbar = hbar_.GetHWND();
    const long page_h = v.Height(), page_w = v.Width(), pos_y = -OffsetY(), pos_x = -OffsetX();
    // The bars are the main thread's (a layout may run on a window thread); by their ids, so a bar
    // gone meanwhile is left alone.
    auto apply = [=] {
        for (auto [bar, total, page, pos] : {std::tuple{vbar, content_h, page_h, pos_y}, {hbar, content_w, page_w, pos_x}}) {
            if (!bar || !nws::IsWindow(bar)) continue;
            nws::ScrollInfo info = nws::GetScrollInfo(bar);
            info.min = 0;
            info.max = int32_t(std::max<long>(total - 1, 0));
            info.page = int32_t(std::max<long>(page, 0));
            info.pos = int32_t(pos);
            nws::SetScrollInfo(bar, info, true);
        }
    };
    if (nws::IsMainThread()) apply();
    else nws::RunOnMainThread(apply);
}

void uwScrollView::Layout(const yRect&) {
    place_windows();
    uView* child = Child(0);
    if (!child) return;
    const yRect inner = VisibleContentRect();
    yRect r = child->Frame();
    char buffer[64];
    const char* expand = AsCString('xpnd', nullptr, &buffer);
    if (expand && std::strchr(expand, 'h') && r.Width() < inner.Width()) r.SetWidth(inner.Width());
    if (expand && std::strchr(expand, 'v') && r.Height() < inner.Height()) r.SetHeight(inner.Height());
    r.MoveTo(int64_t(inner.left) + OffsetX(), int64_t(inner.top) + OffsetY());
    child->SetFrame(r);
    if (pin_offsets(child->Frame())) {
        r = child->Frame();
        r.MoveTo(int64_t(inner.left) + OffsetX(), int64_t(inner.top) + OffsetY());
        child->SetFrame(r);
    }
    update_bars();
}

void uwScrollView::ScrollBy(long dx, long dy) {
    uView* child = Child(0);
    if (!child) return;
    const yRect v = VisibleContentRect();
    const long most_x = std::max<long>(0, child->Width() - v.Width());
    const long most_y = std::max<long>(0, child->Height() - v.Height());
    const long x = std::clamp<long>(OffsetX() + dx, -most_x, 0);
    const long y = std::clamp<long>(OffsetY() + dy, -most_y, 0);
    if (x == OffsetX() && y == OffsetY()) return;
    uScrollView_pi::ScrollBy(x - OffsetX(), y - OffsetY());
    update_bars();
}

void uwScrollView::ShowRect(const yRect& rect) {
    const yRect v = VisibleContentRect();
    long dx = 0, dy = 0;
    if (rect.top < v.top) dy = long(v.top) - rect.top;
    else if (rect.bottom > v.bottom) dy = std::max<long>(long(v.bottom) - rect.bottom, long(v.top) - rect.top);
    if (rect.left < v.left) dx = long(v.left) - rect.left;
    else if (rect.right > v.right) dx = std::max<long>(long(v.right) - rect.right, long(v.left) - rect.left);
    if (dx || dy) ScrollBy(dx, dy);
}

void uwScrollView::Wheel(int32_t delta) {
    const long step = long(delta) / 120 * 3 * kLine;
    if (HasVScroll() || !HasHScroll()) ScrollBy(0, step);
    else ScrollBy(step, 0);
}

intptr_t uwScrollView::Clip::WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == nws::kMsgMouseWheel) {
        uwViewLock lock(owner_, true);
        if (!owner_.IsGhosted(true)) owner_.Wheel(nws::WheelDelta(w));
        return 0;
    }
    return uHWND::WindowProc(previous, hwnd, msg, w, l);
}

void uwScrollView::Bars::Scrolled(long, long) {
    // Both bars' positions give the offsets (the master reports any bar as a vertical change).
    uwViewLock lock(owner_, true);
    const long y = owner_.vbar_.GetHWND() ? nws::GetScrollInfo(owner_.vbar_.GetHWND()).pos : -owner_.OffsetY();
    const long x = owner_.hbar_.GetHWND() ? nws::GetScrollInfo(owner_.hbar_.GetHWND()).pos : -owner_.OffsetX();
    owner_.ScrollBy(-x - owner_.OffsetX(), -y - owner_.OffsetY());
}
