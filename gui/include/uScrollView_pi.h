// uScrollView_pi: shows its first child through a scrolled area. The native part (a widget
// plug-in) derives from it and supplies the visible content rectangle (slot 46) and the scrolling
// of its window (slot 44). Offsets are added to the child's position (negative when scrolled down
// or right). Threads and locks as for every view: under the view table's write lock.
#pragma once
#include "uView.h"

class uScrollView_pi : public uView {
public:
    uScrollView_pi(uPurse& purse, const yRecord& element) : uView(purse, element) {}

    // 43: adds to the offsets, scroll_container, then scroll_children.
    virtual void ScrollBy(long dx, long dy);
    // 44: empty; the native part scrolls its window.
    virtual void scroll_container(long dx, long dy);
    // 45: moves every child's frame by (dx, dy).
    virtual void scroll_children(long dx, long dy);
    // 46: the visible content rectangle.
    virtual yRect VisibleContentRect() = 0;

    void ScrollTo(long x, long y);
    long OffsetX() const { return offset_x_; }
    long OffsetY() const { return offset_y_; }
    // 'scrl' holds "v" / "h".
    bool HasVScroll() const;
    bool HasHScroll() const;

    // The first child only: placed at the inner top-left plus the offsets, the offsets corrected
    // (pin_offsets), widened or heightened to the inner rectangle by 'xpnd' "h"/"v".
    void Layout(const yRect& rect) override;

protected:
    // Imposes no minimum from the content: (0, 0, kViewMaxSize, kViewMaxSize).
    void compute_children_min_max(yRect* out) override;
    // Against the visible content rectangle: a child shorter than it scrolls back to 0; a child whose
    // bottom (right) is above (left of) the visible one is brought down to meet it. True when the
    // offsets changed.
    bool pin_offsets(const yRect& child);

private:
    int32_t offset_x_ = 0;
    int32_t offset_y_ = 0;
};
