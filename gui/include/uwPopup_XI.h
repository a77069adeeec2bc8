// "uwPopup_XI": what a popup widget answers. The widget plug-in implements it; windows call it
// without linking the plug-in. Callers hold the view table's lock, except for PopUp, which may be
// called from any thread (off the main thread it opens on the main thread later).
#pragma once
#include "xIUnknown.h"

class yRecord;

inline constexpr char kuwPopup_XI[] = "uwPopup_XI";

class uwPopup_XI : public xIUnknown {
public:
    static const char* XID() { return kuwPopup_XI; }
    // 4: the items before the description's fixed tail become copies of menu's children; 'sele'
    // is left alone. 0.
    virtual long SetMenu(const yRecord& menu) = 0;
    // 5: items in the menu, the tail included.
    virtual long ItemCount() = 0;
    // 6: the item at 'sele', owned by the widget and valid until the next SetMenu; null when
    // 'sele' is out of range.
    virtual const yRecord* CurrentItem() = 0;
    // 7: opens the menu under the view as a click would. 0.
    virtual long PopUp() = 0;
    // 8: "sub_command" selects the first item with that command ('sele' and 'sbcm' written quietly),
    // -1 when none has it; any other name is set quietly as a text attribute of the view.
    virtual long SetStringAttribute(const char* name, const char* text) = 0;
    // 9: the first item whose 'name', title or command equals name (or second, when given): 0 and
    // its index, else -1.
    virtual long FindItem(long* index, const char* name, const char* second) = 0;
};
