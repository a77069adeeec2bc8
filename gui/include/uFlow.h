// Layout containers: uFlow lays its visible children along one direction and shares the free length
// by weight within each child's limits; uSplitter alternates panes and bars whose positions come
// from the bars' values. Both read 'dir.' with horizontal as the default ('v'/'V' first letter is
// vertical) and 'gap.'. Threads and locks as for every view (uView.h): Layout and compute_min_max
// under the view table's write lock. Layout allocates nothing once each container's scratch array
// has grown to its child count.
#pragma once
#include <vector>

#include "uView.h"

class uFlow : public uView {
public:
    uFlow(uPurse& purse, const yRecord& element) : uView(purse, element) {}
    // Registered as "uFlow".
    static uView* Factory(uPurse& purse, const char* tag, const yRecord& element);

    // Children's 'wght' (unsigned 16-bit, default 1; 0 keeps the minimum), 'prp%'; own 'algn'
    // (each child after the first takes the previous one's extent across) and 'cntr' (the run is
    // centred along the flow).
    void Layout(const yRect& rect) override;
    // 'dir.' beginning with 'v'/'V' is vertical, anything else or none horizontal.
    Direction FlowDirection() const;

protected:
    // By direction (visible children, gaps). As for every view, only the minimum bounds the
    // container: its maximum stays its own, so 'cntr' has room to centre.
    void compute_children_min_max(yRect* out) override;

private:
    struct Slot {
        uView* view;
        int64_t min, max, length;
        uint32_t weight;
        bool fixed;
        yRect frame;
    };
    std::vector<Slot> scratch_;
};

class uSplitter : public uView {
public:
    uSplitter(uPurse& purse, const yRecord& element) : uView(purse, element) {}
    // Registered as "uSplitter".
    static uView* Factory(uPurse& purse, const char* tag, const yRecord& element);

    // Children alternate pane, bar, pane, ... A bar's 'valu' (a fraction of the length, clamped to
    // [0, 1], 0 when not a number) gives its position; 'tggl' (with 'osiz') or 'clok' makes it
    // closable; 'SpBr' on the splitter writes the position back into 'valu'.
    void Layout(const yRect& rect) override;
    Direction FlowDirection() const;

protected:
    void compute_children_min_max(yRect* out) override;
};
