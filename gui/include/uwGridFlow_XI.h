// "uwGridFlow_XI": what a flow grid widget answers. The widget plug-in implements it; windows call
// it under the view table's lock without linking the plug-in.
#pragma once
#include "xIUnknown.h"
#include "yRect.h"

class uGridDataSource;
class uPurse;

inline constexpr char kuwGridFlow_XI[] = "uwGridFlow_XI";

class uwGridFlow_XI : public xIUnknown {
public:
    static const char* XID() { return kuwGridFlow_XI; }
    // 4: the drawers from the purse, the source (borrowed), then a reload. 0 or -1.
    virtual long Attach(uPurse* purse, uGridDataSource* source) = 0;
    // 5: grows the frame when the cells need it and repaints.
    virtual long Reload() = 0;
    // 6: repaints that row's cell only.
    virtual long RefreshRow(long row, long reserved) = 0;
    // 7: the cell under a point relative to the view's frame: 0 with its index and rectangle, else -1.
    virtual long CellAtPoint(const yPoint& point, long* cell, yRect* rect) = 0;
};
