// Binding of the runtime library (libwmrt.so). It lives in the library folder, never in the
// plug-in folder: the plug-in opens it by full path, two levels above its own folder + "/lib",
// on first use (never through the library search path), and resolves its entries there.
#pragma once
#include <string>

#include "wmrt.h"

struct wmRuntimeEntries {
    WMCreateProfileManagerProc CreateProfileManager;
    WMCreateWriterProc CreateWriter;
    WMCreateWriterFileSinkProc CreateWriterFileSink;
    WMCreateWriterNetworkSinkProc CreateWriterNetworkSink;
    WMCreateWriterPushSinkProc CreateWriterPushSink;
    WMCreateSyncReaderProc CreateSyncReader;
};

// The entries, loading the library on the first call; null when it cannot be loaded (a later
// call tries again).
const wmRuntimeEntries* wmRuntime();
// The folder of the object file holding this code (asfout.so, or a program linking it).
std::string wmOwnFolder();
// For programs that link the plug-in's code: the runtime's full path, used instead of the
// plug-in's own rule. Call before the first use.
void wmRuntimeSetPath(const char* path);

// Releases a runtime object when it goes out of scope.
template <class T>
struct wmHold {
    T* p = nullptr;
    ~wmHold() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    T** operator&() { return &p; }
    explicit operator bool() const { return p != nullptr; }
};
