// The three entry points of asfout.so.
#include "WMediaMovieFile.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT long jigPlugin_Startup(void** context_out) { return WMediaStartup(context_out); }

EXPORT long jigPlugin_QueryInterface(void* context, const char* name, void** out) {
    return static_cast<jigXIPluginInfo*>(context)->QueryInterface(name, out);
}

// Releases the context rather than deleting it, so other references may keep it alive; the host
// must not use its pointer afterwards.
EXPORT void jigPlugin_Shutdown(void* context) { static_cast<jigXIPluginInfo*>(context)->Release(); }
