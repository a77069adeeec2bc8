/*
 * Scrolls by keeping an offset and moving child frames with it; scrolling down makes the vertical
 * offset negative. ScrollBy applies any distance unchecked, and Layout later pins the offsets to
 * the child's size and places the first child.
 */
#include "uScrollView_pi.h"

#include <cstring>

void uScrollView_pi::ScrollBy(long dx, long dy) {
    offset_x_ = int32_t(offset_x_ + dx);
    offset_y_ = int32_t(offset_y_ + dy);
    scroll_container(dx, dy);
    scroll_children(dx, dy);
}

void uScrollView_pi::scroll_container(long, long) {}

void uScrollView_pi::scroll_children(long dx, long dy) {
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next()) {
        yRect r = it()->Frame();
        r.MoveBy(dx, dy);
        it()->SetFrame(r);
    }
}

void uScrollView_pi::ScrollTo(long x, long y) { ScrollBy(x - offset_x_, y - offset_y_); }

bool uScrollView_pi::HasVScroll() const {
    char buffer[64];
    const char* s = AsCString('scrl', nullptr, &buffer);
    return s && std::strchr(s, 'v');
}

bool uScrollView_pi::HasHScroll() const {
    char buffer[64];
    const char* s = AsCString('scrl', nullptr, &buffer);
    return s && std::strchr(s, 'h');
}

// Reports the full range whatever the children need, so large content does not force the view
// itself to grow.
void uScrollView_pi::compute_children_min_max(yRect* out) { out->Set(0, 0, kViewMaxSize, kViewMaxSize); }

// Expects a frame that already includes the current offsets. A child smaller than the view goes
// back to 0; one whose end has come too far in is set flush. With a view of 0 to 100 and a child
// from -250 to 50, the offset becomes -250 + 100 - 0 - 50 = -200.
bool uScrollView_pi::pin_offsets(const yRect& child) {
    const yRect visible = VisibleContentRect();
    const int32_t old_x = offset_x_, old_y = offset_y_;
    if (child.Height() < visible.Height()) offset_y_ = 0;
    else if (child.bottom < visible.bottom)
        offset_y_ = int32_t(int64_t(child.top) + visible.bottom - visible.top - child.bottom);
    if (child.Width() < visible.Width()) offset_x_ = 0;
    else if (child.right < visible.right)
        offset_x_ = int32_t(int64_t(child.left) + visible.right - visible.left - child.right);
    return old_x != offset_x_ || old_y != offset_y_;
}

void uScrollView_pi::Layout(const yRect& rect) {
    uView* child = Child(0);
    if (!child) return;
    const yRect inner = adjust_for_border(rect);
    yRect r = child->Frame();
    r.MoveTo(int64_t(inner.left) + offset_x_, int64_t(inner.top) + offset_y_);
    pin_offsets(r);
    // Pinning may have changed the offsets, so the position is worked out again.
    r.MoveTo(int64_t(inner.left) + offset_x_, int64_t(inner.top) + offset_y_);
    char buffer[64];
    const char* expand = AsCString('xpnd', nullptr, &buffer);
    if (expand && std::strchr(expand, 'h') && r.Width() < inner.Width()) r.SetWidth(inner.Width());
    if (expand && std::strchr(expand, 'v') && r.Height() < inner.Height()) r.SetHeight(inner.Height());
    child->SetFrame(r);
    // Expansion may have changed the size, so the offsets are checked against the frame the child
    // now has.
    if (pin_offsets(child->Frame())) {
        r = child->Frame();
        r.MoveTo(int64_t(inner.left) + offset_x_, int64_t(inner.top) + offset_y_);
        child->SetFrame(r);
    }
}
