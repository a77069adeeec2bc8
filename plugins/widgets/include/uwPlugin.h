// The plug-in object of urvo_widgets.so: "jigXIPluginInfo" and a "uXIPluginList" of one "uXIPlugin"
// factory per tag. No exception leaves an entry point or a factory.
#pragma once
#include "jigXIPluginInfo.h"

class uPhoenix;

namespace uwPlugin {

// The tags, in the list's order.
const char* const* Tags(long* count);
// Starts the plug-in: refuses (-1, trace line) when the framework's interface number differs from
// the one the plug-in was built with; else the plug-in object in *context and 0.
long Startup(void** context, long framework_interface_number);
long QueryInterface(void* context, const char* name, void** out);
void Shutdown(void* context);
// Registers every tag's factory directly (tools without the loader).
void RegisterAll(uPhoenix& phoenix);

}  // namespace uwPlugin
