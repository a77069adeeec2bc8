// Entry points of movie_ffmpeg.so: the context is the plug-in object.
#include "QTMovieFile.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT long jigPlugin_Startup(void** context_out) {
    *context_out = static_cast<jigXIPluginInfo*>(new QTMovieFile());
    return 0;
}

EXPORT long jigPlugin_QueryInterface(void* context, const char* name, void** out) {
    return static_cast<jigXIPluginInfo*>(context)->QueryInterface(name, out);
}

EXPORT void jigPlugin_Shutdown(void* context) { static_cast<jigXIPluginInfo*>(context)->Release(); }
