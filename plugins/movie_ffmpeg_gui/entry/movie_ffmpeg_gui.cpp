// The three entry points of movie_ffmpeg_gui.so: the context is the plug-in object.
#include <new>

#include "QTPanels.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT long jigPlugin_Startup(void** context_out) {
    if (!context_out) return 0;
    // The context must hold a jigXIPluginInfo pointer, because the other two entry points cast the
    // void pointer straight back to that type. A failed allocation leaves it null, which both of
    // them check for.
    auto* gui = new (std::nothrow) QTExportGUIPanels();
    *context_out = gui ? static_cast<jigXIPluginInfo*>(gui) : nullptr;
    return 0;
}

EXPORT long jigPlugin_QueryInterface(void* context, const char* name, void** out) {
    if (!context) return -1;
    return static_cast<jigXIPluginInfo*>(context)->QueryInterface(name, out);
}

EXPORT void jigPlugin_Shutdown(void* context) {
    if (context) static_cast<jigXIPluginInfo*>(context)->Release();
}
