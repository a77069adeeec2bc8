// The interface the test plug-ins answer besides "jigXIPluginInfo".
#pragma once
#include "xIUnknown.h"

class tstXIAnswer : public xIUnknown {
public:
    // The answering plug-in's name.
    virtual const char* Who() = 0;
    static const char* XID() { return "tstXIAnswer"; }
};

// Events of the test plug-ins reach the test program through this function, which the program
// exports (looked up at run time, so a plug-in also loads without it).
extern "C" void jig_test_event(const char* text);
