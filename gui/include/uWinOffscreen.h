// uWinOffscreen: off-screen drawing into a bitmap of the rectangle, copied to the target on
// DoBitBlt. The system is always unthemed, so with flag bit 0 drawing goes straight to the target
// and DoBitBlt does nothing. Main thread.
#pragma once
#include "nws.h"

class uWinOffscreen {
public:
    uWinOffscreen(nws::DC* target, const nws::Rect& rect, long flags);
    ~uWinOffscreen();
    uWinOffscreen(const uWinOffscreen&) = delete;
    uWinOffscreen& operator=(const uWinOffscreen&) = delete;
    // The context to draw into, in the target's coordinates.
    nws::DC* MemoryDC();
    void DoBitBlt();
    bool IsDirect() const { return direct_; }

private:
    nws::DC* target_;
    nws::Rect rect_;
    bool direct_;
    nws::Bitmap bitmap_;
    nws::DC memory_;
    bool drawing_ = false;
};
