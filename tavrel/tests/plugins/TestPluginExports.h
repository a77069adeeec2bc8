// The three exports of a test plug-in whose context is a new `Type` (a jigXIPluginInfo) that the
// plug-in releases when it shuts down. Written once, at namespace scope, in the plug-in's source.
#pragma once
#include "jigXIPluginInfo.h"

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

#define TEST_PLUGIN_EXPORTS(Type)                                                                  \
    TEST_PLUGIN_EXPORT long jigPlugin_Startup(void** context_out) {                                \
        *context_out = static_cast<jigXIPluginInfo*>(new Type());                                  \
        return 0;                                                                                  \
    }                                                                                              \
    TEST_PLUGIN_EXPORT long jigPlugin_QueryInterface(void* context, const char* name, void** out) { \
        return static_cast<jigXIPluginInfo*>(context)->QueryInterface(name, out);                  \
    }                                                                                              \
    TEST_PLUGIN_EXPORT void jigPlugin_Shutdown(void* context) { static_cast<jigXIPluginInfo*>(context)->Release(); }
