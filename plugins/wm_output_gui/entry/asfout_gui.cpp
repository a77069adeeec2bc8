// The three entry points of asfout_gui.so: the context is the plug-in object.
#include "WMediaExportGUI.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT long jigPlugin_Startup(void** context_out) { return WMediaExportGUIStartup(context_out); }

EXPORT long jigPlugin_QueryInterface(void* context, const char* name, void** out) {
    if (!context) return -1;
    return static_cast<jigXIPluginInfo*>(context)->QueryInterface(name, out);
}

EXPORT void jigPlugin_Shutdown(void* context) {
    if (context) static_cast<jigXIPluginInfo*>(context)->Release();
}
