// "uwTabView_XI": what a tab view widget answers. The widget plug-in implements it; windows call it
// under the view table's lock without linking the plug-in.
#pragma once
#include "xIUnknown.h"

inline constexpr char kuwTabView_XI[] = "uwTabView_XI";

class uwTabView_XI : public xIUnknown {
public:
    static const char* XID() { return kuwTabView_XI; }
    // 4: the current tab's index ('cTab').
    virtual long CurrentTab() = 0;
    // 5: makes the tab current.
    virtual long SelectTab(long index) = 0;
    // 6: shows or hides a tab; hiding the current one selects the first shown.
    virtual long ShowTab(long index, bool shown) = 0;
    // 7
    virtual bool IsTabShown(long index) = 0;
};
