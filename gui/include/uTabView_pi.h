// uTabView_pi: shows one child at a time under tabs. The current tab is 'cTab'; a child with 'noTb'
// has no tab. The native part (a widget plug-in) supplies the content rectangle inside the tabs
// (slot 43) and the update of its tabs (slot 44). Threads and locks as for every view.
#pragma once
#include "uView.h"

class uTabView_pi : public uView {
public:
    enum TabDirection : long { kNorth = 16, kSouth = 32, kEast = 64, kWest = 128 };

    uTabView_pi(uPurse& purse, const yRecord& element) : uView(purse, element) {}

    // 43: the content rectangle inside the tabs for a frame.
    virtual yRect TabContentRect(const yRect& frame) = 0;
    // 44: brings the native tabs in line with the children, 'noTb' and 'cTab'.
    virtual void update_tabs() = 0;

    // Child i visible exactly when it is the current tab, then the base.
    void VisibilityChanged() override;
    // Each child pinned into the content rectangle minus the border.
    void Layout(const yRect& rect) override;
    // The old current child is hidden before 'cTab' changes and the new one shown after.
    void variable_changing(uint32_t variable_id, bool before, bool changed) override;

    // 'dir.' "north" 16 (default), "south" 32, "east" 64, "west" 128, other 16.
    long GetTabDirection() const;
    long CurrentTab() const;
    // n limited to the children and to 0 at least; the previous tab.
    long SetCurrentTab(long n);
    bool UserCanSeeTab(long i) const;
    // Sets the child's 'noTb'; hiding the current tab makes the first shown one current. Then the
    // native tabs are updated.
    void SetUserCanSeeTab(long i, bool visible);
    // Shown tabs before the current one (its position among the native tabs); -1 beyond the
    // children.
    long get_current_os_idx() const;
    // Makes the n-th shown tab current; nothing when there is none.
    void set_current_tab_by_os_idx(long n);

protected:
    // The largest child minimum plus the tab insets, the smallest child maximum.
    void compute_children_min_max(yRect* out) override;
};
