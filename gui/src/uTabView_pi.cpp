/*
 * Shows one child at a time as the current tab, whose index is held in 'cTab'. SetCurrentTab
 * stores the index, and variable_changing swaps the visible child around that change. Tabs flagged
 * 'noTb' stay children but are left out of the separate numbering used by the two os_idx methods.
 */
#include "uTabView_pi.h"

#include <algorithm>
#include <cstring>

void uTabView_pi::VisibilityChanged() {
    const long current = CurrentTab();
    long i = 0;
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next(), ++i) it()->SetVisibility(i == current);
    uView::VisibilityChanged();
}

void uTabView_pi::variable_changing(uint32_t variable_id, bool before, bool changed) {
    if (variable_id != 'cTab') return;
    // CurrentTab is read afresh on both calls, so the old child is hidden before the change and
    // the new one shown after it. A negative index counts as 0.
    if (uView* c = Child(static_cast<unsigned long>(std::max<long>(CurrentTab(), 0)))) {
        if (before) c->SetVisibility(false);
        else c->SetVisibility(true);
    }
    (void)changed;
}

void uTabView_pi::compute_children_min_max(yRect* out) {
    // The tab frame's insets: what the content rectangle takes from a frame.
    const yRect probe(0, 0, 9999, 9999);
    const yRect content = TabContentRect(probe);
    const int64_t inset_w = int64_t(probe.Width()) - content.Width();
    const int64_t inset_h = int64_t(probe.Height()) - content.Height();
    int64_t min_w = 0, min_h = 0, max_w = kViewMaxSize, max_h = kViewMaxSize;
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next()) {
        const yRect& m = it()->MinMax();
        // The largest minimum and the smallest maximum win, so the limits suit every tab. Minimum
        // widths of 100 and 140 with an inset of 8 give 148.
        min_w = std::max<int64_t>(min_w, m.left);
        min_h = std::max<int64_t>(min_h, m.top);
        max_w = std::min<int64_t>(max_w, m.right);
        max_h = std::min<int64_t>(max_h, m.bottom);
    }
    min_w = std::min<int64_t>(min_w + std::max<int64_t>(inset_w, 0), kViewMaxSize);
    min_h = std::min<int64_t>(min_h + std::max<int64_t>(inset_h, 0), kViewMaxSize);
    out->Set(min_w, min_h, max_w, max_h);
}

void uTabView_pi::Layout(const yRect& rect) {
    const yRect inner = adjust_for_border(TabContentRect(rect));
    uViewIterator it(*this);
    // Hidden tabs are laid out too, so switching needs only a visibility change.
    for (it.Init(); !it.Done(); it.Next()) {
        yRect r;
        it()->PinView(&r, inner);
        it()->SetFrame(r);
    }
}

long uTabView_pi::GetTabDirection() const {
    char buffer[64];
    const char* d = AsCString('dir.', "north", &buffer);
    if (std::strcmp(d, "south") == 0) return kSouth;
    if (std::strcmp(d, "east") == 0) return kEast;
    if (std::strcmp(d, "west") == 0) return kWest;
    // Any unrecognised direction falls back to north.
    return kNorth;
}

long uTabView_pi::CurrentTab() const { return AsInt32('cTab', 0); }

long uTabView_pi::SetCurrentTab(long n) {
    const long previous = CurrentTab();
    const long count = static_cast<long>(ChildCount());
    if (n > count - 1) n = count - 1;
    // This check comes second so that an empty view, where the first one yields -1, ends at 0.
    if (n < 0) n = 0;
    SetInt32('cTab', int32_t(n), 0);
    return previous;
}

bool uTabView_pi::UserCanSeeTab(long i) const {
    if (i < 0) return false;
    uView* c = Child(static_cast<unsigned long>(i));
    return c && !c->AsBool('noTb', false);
}

void uTabView_pi::SetUserCanSeeTab(long i, bool visible) {
    uView* c = i < 0 ? nullptr : Child(static_cast<unsigned long>(i));
    if (!c) return;
    // Set before the search below, so that a tab being hidden cannot be chosen as its own
    // replacement. If no tab is left showing, index 0 is used.
    c->SetBool('noTb', !visible, 0);
    if (!visible && i == CurrentTab()) {
        long first = 0, index = 0;
        uViewIterator it(*this);
        for (it.Init(); !it.Done(); it.Next(), ++index) {
            if (!it()->AsBool('noTb', false)) {
                first = index;
                break;
            }
        }
        SetCurrentTab(first);
    } else {
        SetCurrentTab(CurrentTab());
    }
    update_tabs();
}

// Counts the unflagged tabs before the current one: with three tabs and the second flagged,
// current index 2 gives 1.
long uTabView_pi::get_current_os_idx() const {
    const long current = CurrentTab();
    if (current < 0 || current >= static_cast<long>(ChildCount())) return -1;
    long shown = 0, index = 0;
    uViewIterator it(*this);
    for (it.Init(); !it.Done() && index < current; it.Next(), ++index)
        if (!it()->AsBool('noTb', false)) ++shown;
    return shown;
}

void uTabView_pi::set_current_tab_by_os_idx(long n) {
    long shown = 0, index = 0;
    uViewIterator it(*this);
    for (it.Init(); !it.Done(); it.Next(), ++index) {
        if (it()->AsBool('noTb', false)) continue;
        // The reverse mapping: in that same case n = 1 selects index 2. An n that matches no shown
        // tab leaves the selection alone.
        if (shown++ == n) {
            SetCurrentTab(index);
            return;
        }
    }
}
