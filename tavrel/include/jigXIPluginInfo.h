// The plug-in ABI. Every plug-in library exports three plain C functions by name:
//
//   long jigPlugin_Startup(void** context_out);   0 = started; the context is stored in *context_out
//   long jigPlugin_QueryInterface(void* context, const char* interface_name, void** out);
//        0 = the name is answered; with a non-null out the interface is stored there with a
//        reference added (out may be null to ask only whether the name is answered)
//   void jigPlugin_Shutdown(void* context);
//
// and answers "jigXIPluginInfo".
#pragma once
#include "xIUnknown.h"

class jigXIPluginInfo : public xIUnknown {
public:
    // The plug-in's name, author and copyright texts (each output may be null); 0.
    virtual long GetInfo(const char** name, const char** author, const char** copyright) = 0;
    // A version text and three version numbers (each output may be null); 0.
    virtual long GetVersion(const char** text, long* major, long* minor, long* build) = 0;

    static const char* XID() { return "jigXIPluginInfo"; }
};

extern "C" {
typedef long (*jigPlugin_StartupProc)(void** context_out);
typedef long (*jigPlugin_QueryInterfaceProc)(void* context, const char* interface_name, void** out);
typedef void (*jigPlugin_ShutdownProc)(void* context);
}
