// Platform data of a window or view: its native window, the device context while it draws, and
// the tooltip control of its top-level window.
#pragma once
#include "nws.h"

struct uOSData {
    nws::Hwnd window = 0;
    nws::DC* dc = nullptr;      // set only while a view draws
    nws::Hwnd tooltip = 0;
};

// Gives an object's platform data (windows, dialogs' owners).
class uOSData_Provider {
public:
    virtual ~uOSData_Provider() = default;
    virtual uOSData* OSData() = 0;
};
