#include "wmRuntime.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdlib>

#include <mutex>

#include "yTrace.h"

namespace {

// Function-local, so that a program may set the path from its own static initialisers.
struct State {
    std::mutex mutex;
    std::string path;
    wmRuntimeEntries entries{};
    bool loaded = false;
};
State& state() {
    static State s;
    return s;
}

}  // namespace

std::string wmOwnFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&wmOwnFolder), &info) || !info.dli_fname) return {};
    // The loader may hold a relative name (a program started as ./bin/x, a plug-in opened from a
    // relative folder): resolve it, so that the runtime and the settings plug-in are found by a
    // full path.
    char* real = realpath(info.dli_fname, nullptr);
    if (!real) return {};
    std::string path = real;
    std::free(real);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void wmRuntimeSetPath(const char* path) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.path = path ? path : "";
}

const wmRuntimeEntries* wmRuntime() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.loaded) return &s.entries;
    std::string path = s.path.empty() ? wmOwnFolder() + "/../../lib/libwmrt.so" : s.path;
    if (path.empty() || path[0] != '/') return nullptr;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    wmRuntimeEntries entries{reinterpret_cast<WMCreateProfileManagerProc>(dlsym(library, "WMCreateProfileManager")),
                             reinterpret_cast<WMCreateWriterProc>(dlsym(library, "WMCreateWriter")),
                             reinterpret_cast<WMCreateWriterFileSinkProc>(dlsym(library, "WMCreateWriterFileSink")),
                             reinterpret_cast<WMCreateWriterNetworkSinkProc>(dlsym(library, "WMCreateWriterNetworkSink")),
                             reinterpret_cast<WMCreateWriterPushSinkProc>(dlsym(library, "WMCreateWriterPushSink")),
                             reinterpret_cast<WMCreateSyncReaderProc>(dlsym(library, "WMCreateSyncReader"))};
    if (!entries.CreateProfileManager || !entries.CreateWriter || !entries.CreateWriterFileSink ||
        !entries.CreateWriterNetworkSink || !entries.CreateWriterPushSink || !entries.CreateSyncReader) {
        yTraceNote("wmRuntime() -- %s lacks an entry\n", path.c_str());
        dlclose(library);
        return nullptr;
    }
    // Kept loaded for the life of the process: runtime objects may outlive any one movie.
    s.entries = entries;
    s.loaded = true;
    return &s.entries;
}
