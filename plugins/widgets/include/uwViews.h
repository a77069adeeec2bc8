// The container widgets: "uTabView" (one child at a time under a 24-pixel strip of tabs) and
// "uScrollView" (its first child through a clip window with scroll bars).
//
// Threads and locks as for every widget: attaching, moving and showing on any thread; input and
// painting on the main thread, input under the view table's write lock, painting under the read lock.
#pragma once
#include <atomic>
#include <vector>

#include "uScrollMaster_nws.h"
#include "uScrollView_pi.h"
#include "uTabView_pi.h"
#include "uwNative.h"
#include "uwTabView_XI.h"
#include "uwText.h"

// "uTabView": answers "uwTabView_XI"; 'cTab' is the current tab, 'dir.' "south" puts the strip at
// the bottom (anything else at the top); a child with 'noTb' has no tab.
class uwTabView : public uwNative<uTabView_pi>, public uwTabView_XI {
public:
    const char* TypeName() override { return "uTabView"; }
    using uwNative::uwNative;
    ~uwTabView() override;

    long QueryInterface(const char* name, void** out) override;
    long AddRef() override { return ++refs_; }
    long Release() override { return --refs_; }
    long References() const { return refs_.load(); }

    long CurrentTab() override { return uTabView_pi::CurrentTab(); }
    long SelectTab(long index) override;
    long ShowTab(long index, bool shown) override;
    bool IsTabShown(long index) override { return UserCanSeeTab(index); }

    yRect TabContentRect(const yRect& frame) override;
    void update_tabs() override;

    struct Tab {
        long index;      // the child
        nws::Rect rect;  // in the window's coordinates
    };
    // The shown tabs and their places along the strip; read under the view table's lock.
    std::vector<Tab> Tabs();
    bool South() const;

protected:
    void Paint(nws::DC& dc, const nws::Rect& clip) override;
    void MouseDown(nws::Point, uint32_t keys, bool double_click) override;
    bool KeyDown(uint32_t vk, uint32_t mods) override;
    void variable_changing(uint32_t id, bool before, bool changed) override;

private:
    const char* tab_title(long index);
    // The shown tab after (or before) the current one, wrapping; -1 when none.
    long next_shown(bool forward);

    std::atomic<long> refs_{0};
    std::vector<uwText> texts_;   // one layout per tab, main thread
};

// "uScrollView": 'scrl' names the bars ("v", "h", both); 'xpnd' "h"/"v" widens or heightens the
// child to the visible area. A clip window is the native parent of the content's widgets.
class uwScrollView : public uScrollView_pi {
public:
    const char* TypeName() override { return "uScrollView"; }
    uwScrollView(uPurse& purse, const yRecord& element);
    ~uwScrollView() override;

    void AttachToWindow() override;
    void DetachFromWindow() override;
    void VisibilityChanged() override;
    long GetOSData_Parent(uOSData& out) override;
    void ClipToVisible(yRect& rect) override;

    // Limited to the child's extent, then the bars follow.
    void ScrollBy(long dx, long dy) override;
    // The frame less the shown bars.
    yRect VisibleContentRect() override;
    void Layout(const yRect& rect) override;

    // Scrolls the least that brings rect (the top window's coordinates) into the visible area.
    void ShowRect(const yRect& rect);
    // The wheel over the content: three lines of 20 pixels a notch.
    void Wheel(int32_t delta);
    static constexpr int32_t kBar = 15;
    static constexpr int32_t kLine = 20;
    nws::Hwnd ClipWindow() const { return clip_.GetHWND(); }
    nws::Hwnd BarWindow(bool vertical) const { return vertical ? vbar_.GetHWND() : hbar_.GetHWND(); }

private:
    class Clip : public uHWND {
    public:
        explicit Clip(uwScrollView& owner) : owner_(owner) {}
        intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override;

    private:
        uwScrollView& owner_;
    };
    class Bars : public uScrollMasterLiveCallback_nws {
    public:
        explicit Bars(uwScrollView& owner) : owner_(owner) {}
        void Scrolled(long dx, long dy) override;

    private:
        uwScrollView& owner_;
    };
    void place_windows();
    void update_bars();

    Bars callback_{*this};
    uScrollMaster_nws master_{&callback_, kLine};
    Clip clip_{*this};
    uScrollBar_nws vbar_{nws::kSbsVert};
    uScrollBar_nws hbar_{nws::kSbsHorz};
};
