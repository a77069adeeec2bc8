// "uwGridList_XI": what a list grid widget answers. The widget plug-in implements it; windows call
// it under the view table's lock without linking the plug-in.
#pragma once
#include "xIUnknown.h"

class uGridDataSource;
class uPurse;

inline constexpr char kuwGridList_XI[] = "uwGridList_XI";

class uwGridList_XI : public xIUnknown {
public:
    static const char* XID() { return kuwGridList_XI; }
    // 4: the drawers from the purse, the source (borrowed). 0 or -1.
    virtual long Attach(uPurse* purse, uGridDataSource* source) = 0;
    // 5: not used; -1.
    virtual long Reserved() = 0;
    // 6: the column drawers loaded again, then a repaint that scrolls the first selected row into
    // view (a row the glass added or selected is shown).
    virtual long Redraw() = 0;
};
