// The native scroll pieces of scrolling views: uScrollMaster_nws receives the scroll messages of
// its bars and keeps the position in line units; uScrollBar_nws is a "SCROLLBAR" control.
// Main thread (creation and moving may run on any thread, through uHWND).
#pragma once
#include "uHWND.h"

#include <cstdint>

class uScrollMasterLiveCallback_nws {
public:
    virtual ~uScrollMasterLiveCallback_nws() = default;
    virtual void Scrolled(long dx, long dy) = 0;
};

class uScrollMaster_nws : public uHWND {
public:
    uScrollMaster_nws(uScrollMasterLiveCallback_nws* callback, long line_height);
    // A "urvo::widget:std" child of parent (top-window coordinates).
    long MakeWindow(nws::Hwnd parent, const yRect& rect);
    // From the bar's position (negative taken as 0): 'line' adds n lines, 'page' n pages, 'whel'
    // (n / 120) x 3 lines (n a wheel delta), 'valu' sets n; limited to [min, max - page] (at
    // least 0), set on the bar, and the callback gets (0, old - new).
    void SetPosition(nws::Hwnd bar, long n, uint32_t kind);
    long LineHeight() const { return line_height_; }

    intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override;
    long HWND_redirect_flags() override { return 2; }

private:
    uScrollMasterLiveCallback_nws* callback_;
    long line_height_;
};

class uScrollBar_nws : public uHWND {
public:
    explicit uScrollBar_nws(unsigned long style) : style_(style) {}
    long MakeWindow(nws::Hwnd parent, const yRect& rect);
    long ScrolledBy();
    // Range 0 to total - 1 and the page; a bar that cannot scroll stays visible, disabled.
    void SetMaxPage(long total, long page);
private:
    unsigned long style_;
};
