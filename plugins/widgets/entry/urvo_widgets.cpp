// Entry points of urvo_widgets.so: the context is the plug-in object.
#include "uPhoenix.h"
#include "uUrv.h"
#include "uwPlugin.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT long jigPlugin_Startup(void** context_out) { return uwPlugin::Startup(context_out, uUrvo_InterfaceNumber()); }

EXPORT long jigPlugin_QueryInterface(void* context, const char* name, void** out) {
    return uwPlugin::QueryInterface(context, name, out);
}

EXPORT void jigPlugin_Shutdown(void* context) { uwPlugin::Shutdown(context); }
