// Sliders and splitter bars.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "uFlow.h"
#include "uwKinds.h"
#include "uwTheme.h"

namespace {

// 'valu' as drawn: NaN as 0, clamped to [0, 1]; never written back.
double clamp_drawn(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

}  // namespace

// ---- slider ----

void uwSlider::calculate_os_widget_min_max(yRect* out) {
    out->left = std::max<int32_t>(out->left, uwTheme::kThumbLong);
    out->top = std::max<int32_t>(out->top, uwTheme::kThumbLong);
}

// During a drag the pointer's value wins over 'valu', so a change from elsewhere does not pull the
// thumb away.
double uwSlider::ShownValue() const { return dragging_ ? drag_value_.load() : clamp_drawn(AsDouble('valu', 0.0)); }

// Maps a value to the pixel of the thumb's centre, keeping half a thumb free at both ends. With a
// width of 121 and a thumb of 10, half is 5 and length 110, so 0 gives 5, 0.5 gives 60 and 1 gives
// 115.
int32_t uwSlider::ThumbCentre(double value) const {
    const int32_t half = uwTheme::kThumbShort / 2;
    const int32_t length = int32_t(IsHorizontal() ? Width() : Height()) - 2 * half - 1;
    return half + int32_t(std::lround(clamp_drawn(value) * std::max(0, length)));
}

// The inverse of ThumbCentre, with snapping: in the same example x = 60 gives (60 - 5) / 110 =
// 0.5. A slider too short to have any travel returns 0 instead of dividing by zero.
double uwSlider::fraction_at(nws::Point p) const {
    const int32_t half = uwTheme::kThumbShort / 2;
    const int32_t length = int32_t(IsHorizontal() ? Width() : Height()) - 2 * half - 1;
    if (length <= 0) return 0.0;
    const int32_t along = IsHorizontal() ? p.x : p.y;
    return snap(clamp_drawn(double(along - half) / length));
}

// Rounds to the nearest of evenly spaced ticks: with 5 ticks, 0.6 becomes round(2.4) / 4 = 0.5.
// One tick or fewer means no snapping, which also avoids a zero divisor. The count comes from
// ticks_, a cached copy of 'rTks', so that MouseMove need not read the record.
double uwSlider::snap(double v) const {
    const int32_t ticks = ticks_;
    if (ticks <= 1) return v;
    return std::round(v * (ticks - 1)) / (ticks - 1);
}

void uwSlider::MouseDown(nws::Point p, uint32_t, bool) {
    const int32_t along = IsHorizontal() ? p.x : p.y;
    double value = 0.0;
    {
        uwViewLock lock(*this, false);
        value = clamp_drawn(AsDouble('valu', 0.0));
        ticks_ = AsInt32('rTks', 0);
    }
    // A press on the thumb only grabs it. Elsewhere the value jumps to the pointer at once, and
    // the drag goes on from there.
    const bool on_thumb = std::abs(along - ThumbCentre(value)) <= uwTheme::kThumbShort / 2;
    // 'trkB' is set before the first change of 'valu' and 'trkE' after the last, so listeners see
    // each adjustment enclosed by the pair. step() keeps the same order.
    Gesture([&] { SetBool('trkB', true, 1); });
    dragging_ = true;
    drag_value_ = value;
    if (!on_thumb) {
        const double v = fraction_at(p);
        drag_value_ = v;
        Gesture([&] { SetDouble('valu', v, 0); });
    }
    Invalidate();
}

void uwSlider::MouseMove(nws::Point p, uint32_t) {
    if (!dragging_) return;
    const double v = fraction_at(p);
    // Several pixels can snap to one tick; moves among them send nothing.
    if (v == drag_value_.load()) return;
    drag_value_ = v;
    Gesture([&] { SetDouble('valu', v, 0); });
    Invalidate();
}

// The release point is not used: the value stays as the last press or move left it.
void uwSlider::MouseUp(nws::Point, uint32_t) {
    if (!dragging_) return;
    dragging_ = false;
    Gesture([&] { SetBool('trkE', true, 1); });
    Invalidate();
}

// Changes the value by delta, or sets it to delta when absolute is true. The clamp comes before
// snapping, so 0.995 + 0.01 ends at 1. Each call is a complete adjustment with its own 'trkB' and
// 'trkE'.
void uwSlider::step(double delta, bool absolute) {
    double now = 0.0;
    {
        uwViewLock lock(*this, false);
        now = clamp_drawn(AsDouble('valu', 0.0));
        ticks_ = AsInt32('rTks', 0);
    }
    const double v = snap(clamp_drawn(absolute ? delta : now + delta));
    Gesture([&] { SetBool('trkB', true, 1); });
    Gesture([&] { SetDouble('valu', v, 0); });
    Gesture([&] { SetBool('trkE', true, 1); });
}

bool uwSlider::KeyDown(uint32_t vk, uint32_t) {
    // Vertical sliders have 0 at the top: Down moves towards 1.
    switch (vk) {
    case nws::kVkRight: case nws::kVkDown: step(0.01, false); return true;
    case nws::kVkLeft: case nws::kVkUp: step(-0.01, false); return true;
    case nws::kVkNext: step(0.1, false); return true;
    case nws::kVkPrior: step(-0.1, false); return true;
    case nws::kVkHome: step(0.0, true); return true;
    case nws::kVkEnd: step(1.0, true); return true;
    default: return false;
    }
}

// One wheel notch is 120, and a positive delta lowers the value: 240 gives -0.02.
void uwSlider::Wheel(int32_t delta) { step(-0.01 * (delta / 120), false); }

void uwSlider::Draw(nws::DC& dc, const nws::Rect& client) {
    dc.FillRect(client, uwTheme::WindowBack());
    const bool ghost = IsGhosted(true);
    const bool across = IsHorizontal();
    const double value = ShownValue();
    const int32_t centre = ThumbCentre(value);
    const int32_t half = uwTheme::kThumbShort / 2;
    const int32_t thick = across ? client.h : client.w;
    const int32_t mid = (thick - uwTheme::kSliderTrack) / 2;
    // One pixel more than the travel in ThumbCentre, so the track includes both end positions: at
    // 121 wide with a thumb of 10 it covers pixels 5 to 115.
    const int32_t length = (across ? client.w : client.h) - 2 * half;
    // Takes positions along and across the slider and swaps them for a vertical one, so the
    // drawing below serves both directions.
    auto rect = [across](int32_t along, int32_t cross, int32_t len, int32_t width) {
        return across ? nws::Rect{along, cross, len, width} : nws::Rect{cross, along, width, len};
    };
    dc.FillRect(rect(half, mid, std::max(0, length), uwTheme::kSliderTrack), ghost ? uwTheme::kDisabledBorder : uwTheme::kBorder);
    dc.FillRect(rect(half, mid, std::max(0, centre - half), uwTheme::kSliderTrack), ghost ? uwTheme::kDisabledText : uwTheme::kAccent);
    // Also refreshes the cached count that snap() uses.
    const int32_t ticks = ticks_ = AsInt32('rTks', 0);
    if (ticks > 1) {
        for (int32_t i = 0; i < ticks; ++i) {
            // Marks are placed through ThumbCentre, so a snapped thumb is centred exactly on its
            // mark.
            const int32_t at = ThumbCentre(double(i) / (ticks - 1));
            dc.FillRect(rect(at, thick - 3, 1, 3), uwTheme::kFieldBorder);
        }
    }
    const int32_t cross = std::min(uwTheme::kThumbLong, thick);
    nws::Rect thumb = rect(centre - half, (thick - cross) / 2, uwTheme::kThumbShort, cross);
    // The first matching state wins: disabled, then dragging, then hover.
    nws::Colour face = ghost ? uwTheme::kDisabledFace : dragging_ ? uwTheme::kPressedFace : IsHover() ? uwTheme::kHoverFace : uwTheme::kFace;
    nws::Colour border = ghost ? uwTheme::kDisabledBorder : HasFocus() ? uwTheme::kAccent : uwTheme::kFieldBorder;
    dc.FillRect(thumb, face);
    dc.FrameRect(thumb, border);
    // Painting the four corner pixels in the background colour makes the thumb look rounded.
    for (nws::Point c : {nws::Point{thumb.x, thumb.y}, nws::Point{thumb.x + thumb.w - 1, thumb.y},
                         nws::Point{thumb.x, thumb.y + thumb.h - 1}, nws::Point{thumb.x + thumb.w - 1, thumb.y + thumb.h - 1}})
        dc.FillRect(nws::Rect{c.x, c.y, 1, 1}, uwTheme::WindowBack());
    if (HasFocus()) dc.FrameRect(client, uwTheme::kAccent);
}

// ---- splitter bar ----

bool uwSplitterBar::Across() const {
    // True when the bar separates panes side by side and so moves left and right. Without a
    // uSplitter as parent the shape decides: a bar no wider than it is tall counts as across.
    auto* splitter = dynamic_cast<uSplitter*>(Parent());
    return splitter ? splitter->FlowDirection() == kHorizontal : Width() <= Height();
}

// Here left and top are minimums, right and bottom maximums. Only the thickness is limited; the
// bar's length is left to the layout.
void uwSplitterBar::calculate_os_widget_min_max(yRect* out) {
    if (Across()) {
        out->left = std::max<int32_t>(out->left, uwTheme::kSplitterBar);
        out->right = uwTheme::kSplitterBar;
    } else {
        out->top = std::max<int32_t>(out->top, uwTheme::kSplitterBar);
        out->bottom = uwTheme::kSplitterBar;
    }
}

void uwSplitterBar::MouseDown(nws::Point, uint32_t, bool double_click) {
    uwViewLock lock(*this, true);
    nws::SetCursor(Across() ? nws::kCursorSizeWE : nws::kCursorSizeNS);
    // Toggles between closed and the last open position: at 0.3 the first double click stores 0.3
    // and sets 0, the next restores 0.3. Returning early keeps dragging_ unset, so the following
    // MouseUp does nothing.
    if (double_click && (AsBool('tggl') || AsBool('clok'))) {
        const double now = AsDouble('valu', 0.0);
        if (now > 0.0) {
            reopen_ = now;
            SetDouble('valu', 0.0, 0);
        } else {
            SetDouble('valu', reopen_, 0);
        }
        if (uView* s = Parent()) s->ForceReLayout(0, 0);
        return;
    }
    dragging_ = true;
}

void uwSplitterBar::MouseMove(nws::Point p, uint32_t) {
    if (!dragging_) return;
    uView* splitter = Parent();
    if (!splitter) return;
    uwViewLock lock(*this, true);
    const yRect& f = splitter->Frame();
    const yRect& b = splitter->Border();
    const bool across = Across();
    const long start = across ? f.left + b.left : f.top + b.top;
    const long length = across ? f.Width() - b.left - b.right : f.Height() - b.top - b.bottom;
    if (length <= 0) return;
    // The pointer is relative to the bar, so the bar's own origin is added to compare it with the
    // splitter's frame. With the splitter at 10, borders of 2 and a width of 204, start is 12 and
    // length 200; a bar at 100 with p.x = 12 gives 112, hence 0.5.
    const long at = across ? Frame().left + p.x : Frame().top + p.y;
    const double v = std::clamp(double(at - start) / double(length), 0.0, 1.0);
    // Notifications are held back around the write, and the layout is updated directly through the
    // parent. 'cmd.' is touched once, in MouseUp.
    SuspendNotifications();
    SetDouble('valu', v, 0);
    ResumeNotifications();
    splitter->ForceReLayout(0, 0);
}

void uwSplitterBar::MouseUp(nws::Point, uint32_t) {
    if (!dragging_) return;
    dragging_ = false;
    Gesture([&] { Touch('cmd.'); });
}

void uwSplitterBar::Draw(nws::DC& dc, const nws::Rect& client) {
    dc.FillRect(client, uwTheme::kFace);
    const bool across = Across();
    const int32_t cx = client.w / 2, cy = client.h / 2;
    // Three grip dots, 4 pixels apart, lined up along the length of the bar.
    for (int i = -1; i <= 1; ++i) {
        const int32_t x = across ? cx - 1 : cx + i * 4 - 1, y = across ? cy + i * 4 - 1 : cy - 1;
        dc.FillRect(nws::Rect{x, y, 2, 2}, uwTheme::kFieldBorder);
    }
}
