#include "uFlow.h"

#include <algorithm>
#include <cmath>

namespace {

uView::Direction container_direction(const uView& view) {
    char buffer[64];
    const char* d = view.AsCString('dir.', nullptr, &buffer);
    return d && (d[0] == 'v' || d[0] == 'V') ? uView::kVertical : uView::kHorizontal;
}

// Along / across extents of a rectangle.
int64_t along_start(const yRect& r, uView::Direction d) { return d == uView::kVertical ? r.top : r.left; }
int64_t along_end(const yRect& r, uView::Direction d) { return d == uView::kVertical ? r.bottom : r.right; }
int64_t along_length(const yRect& r, uView::Direction d) { return d == uView::kVertical ? r.Height() : r.Width(); }
void set_along(yRect& r, uView::Direction d, int64_t start, int64_t end) {
    if (d == uView::kVertical) {
        r.top = int32_t(start);
        r.bottom = int32_t(end);
    } else {
        r.left = int32_t(start);
        r.right = int32_t(end);
    }
}
void copy_across(yRect& r, const yRect& from, uView::Direction d) {
    if (d == uView::kVertical) {
        r.left = from.left;
        r.right = from.right;
    } else {
        r.top = from.top;
        r.bottom = from.bottom;
    }
}
int64_t min_along(const uView& v, uView::Direction d) { return d == uView::kVertical ? v.MinHeight() : v.MinWidth(); }
int64_t max_along(const uView& v, uView::Direction d) { return d == uView::kVertical ? v.MaxHeight() : v.MaxWidth(); }

}  // namespace

// ---- uFlow ----

uView* uFlow::Factory(uPurse& purse, const char*, const yRecord& element) { return new uFlow(purse, element); }

uView::Direction uFlow::FlowDirection() const { return container_direction(*this); }

void uFlow::compute_children_min_max(yRect* out) { compute_children_min_max_by_direction(out, FlowDirection()); }


// Entry: every resize of the window. Allocates nothing once scratch_ holds the children.
void uFlow::Layout(const yRect& rect) {
    const yRect inner = adjust_for_border(rect);
    const Direction dir = FlowDirection();
    const int64_t gap = Gap();
    const int64_t available = along_length(inner, dir);

    scratch_.clear();
    {
        uViewIterator it(*this);
        for (it.Init(); !it.Done(); it.Next()) {
            uView* c = it();
            if (!c->AsBool('visi', true)) continue;
            Slot s{};
            s.view = c;
            s.min = min_along(*c, dir);
            // A view is never made smaller than its minimum (pin_minmax): nor is its slot.
            s.max = std::max(max_along(*c, dir), s.min);
            s.weight = c->AsUInt16('wght', 1);
            s.fixed = s.weight == 0;
            s.length = s.fixed ? s.min : 0;
            scratch_.push_back(s);
        }
    }
    if (scratch_.empty()) return;

    // Signed 64-bit: a remainder below the minimums and gaps is clamped at 0, never wrapped.
    int64_t R = available - int64_t(scratch_.size() - 1) * gap;
    int64_t T = 0;
    for (const Slot& s : scratch_) {
        if (s.fixed) R -= s.min;
        T += s.weight;
    }
    if (R < 0) R = 0;

    bool again = true;
    while (again) {
        again = false;
        for (Slot& s : scratch_) {
            if (s.fixed || T <= 0 || s.weight == T) continue;
            const int64_t u = s.weight, v = s.min;
            if (u * (R - v) / (T - u) < v) {
                s.fixed = true;
                s.length = v;
                R = std::max<int64_t>(R - v, 0);
                T -= u;
            } else if (u * R / T >= s.max) {
                s.fixed = true;
                s.length = s.max;
                R = std::max<int64_t>(R - s.max, 0);
                T -= u;
                again = true;
            }
        }
    }

    double carried = 0.0;
    for (Slot& s : scratch_) {
        if (s.fixed) continue;
        double d = T > 0 ? double(int64_t(s.weight) * R) / double(T) : 0.0;
        if (d < double(s.min)) d = double(s.min);
        s.length = int64_t(d);
        carried += d - double(s.length);
        int64_t h = int64_t(carried + 0.5);
        if (h > 0) {
            s.length += h;
            carried -= double(h);
        }
    }

    const float proportional_none = 0.0f;
    const bool align = AsBool('algn', false);
    const bool center = AsBool('cntr', false);
    int64_t pos = along_start(inner, dir);
    const yRect* previous = nullptr;
    for (Slot& s : scratch_) {
        yRect r;
        s.view->PinView(&r, inner);
        int64_t length = s.length;
        float p = s.view->AsFloat('prp%', proportional_none);
        if (p != 0.0f && std::isfinite(p)) {
            // Across extent and the length it allows, in the flow's own terms.
            if (dir == kVertical) {
                int64_t by_width = int64_t(double(r.Width()) / p);
                if (by_width < length) length = by_width;
                else {
                    int64_t w = int64_t(double(length) * p);
                    r.left = int32_t(inner.left + (inner.Width() - w) / 2);
                    r.SetWidth(w);
                }
            } else {
                int64_t by_height = int64_t(double(r.Height()) * p);
                if (by_height < length) length = by_height;
                else {
                    int64_t h = int64_t(double(length) / p);
                    r.top = int32_t(inner.top + (inner.Height() - h) / 2);
                    r.SetHeight(h);
                }
            }
        }
        if (align && previous) copy_across(r, *previous, dir);
        set_along(r, dir, pos, pos + length - 1);
        pos += length + gap;
        s.frame = r;
        previous = &s.frame;
        if (!center) s.view->SetFrame(r);
    }
    if (center) {
        int64_t shift = (along_end(inner, dir) - pos) / 2;
        for (Slot& s : scratch_) {
            yRect r = s.frame;
            if (dir == kVertical) r.MoveBy(0, shift);
            else r.MoveBy(shift, 0);
            s.view->SetFrame(r);
        }
    }
}

// ---- uSplitter ----

uView* uSplitter::Factory(uPurse& purse, const char*, const yRecord& element) { return new uSplitter(purse, element); }

uView::Direction uSplitter::FlowDirection() const { return container_direction(*this); }

void uSplitter::compute_children_min_max(yRect* out) { compute_children_min_max_by_direction(out, FlowDirection()); }


void uSplitter::Layout(const yRect& rect) {
    const yRect inner = adjust_for_border(rect);
    const Direction dir = FlowDirection();
    const int64_t gap = Gap();
    const int64_t start = along_start(inner, dir);
    const int64_t L = along_length(inner, dir);
    const yRect& b = Border();
    const int64_t own_min = dir == kVertical ? MinHeight() - b.top - b.bottom : MinWidth() - b.left - b.right;
    int64_t S = L - own_min;
    int64_t m = start;
    const bool write_back = AsBool('SpBr', false);

    uView* pane = nullptr;
    yRect pane_rect;
    unsigned long index = 0;
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next(), ++index) {
        uView* c = it();
        if (index % 2 == 0) {
            c->PinView(&pane_rect, inner);
            pane = c;
            continue;
        }
        // A bar.
        const bool toggle = c->AsBool('tggl', false);
        const bool closable = toggle || c->AsBool('clok', false);
        double value = c->AsFloat('valu', 0.0f);
        if (!(value >= 0.0)) value = 0.0;   // NaN and negatives
        if (value > 1.0) value = 1.0;
        int64_t F = start + int64_t(value * double(L));
        if (toggle) {
            int64_t open = c->AsInt32('osiz', 0);
            F = m + open / 2 < F ? m + open : m;
        }
        const int64_t G = pane ? min_along(*pane, dir) : 0;
        if (F - G - m > S) F = closable ? m : m + G + S;
        if (F < m + G) F = closable ? m : m + G;
        if (write_back && L > 0) c->SetFloat('valu', float(double(F - start) / double(L)), 0);
        const int64_t I = min_along(*c, dir);

        yRect bar = pane ? pane_rect : inner;
        set_along(bar, dir, F, F + I - 1);
        if (pane) {
            yRect r = pane_rect;
            set_along(r, dir, m, F - 1);
            pane->SetVisibility(F != m);
            pane->SetFrame(r);
        }
        c->SetFrame(bar);
        S = S - (F - m) - I - gap;
        m = F + I + gap;
        pane = nullptr;
    }
    if (pane) {
        yRect r = pane_rect;
        set_along(r, dir, m, along_end(inner, dir));
        pane->SetFrame(r);
    }
}
