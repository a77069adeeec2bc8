#include "wmRuntime.h"

#include <dlfcn.h>

#include <mutex>

#include "yTrace.h"

namespace {

std::mutex g_mutex;
std::string g_path;
void* g_library = nullptr;
wmRuntimeEntries g_entries{};
bool g_loaded = false;

}  // namespace

std::string wmOwnFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&wmOwnFolder), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void wmRuntimeSetPath(const char* path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_path = path ? path : "";
}

const wmRuntimeEntries* wmRuntime() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_loaded) return &g_entries;
    std::string path = g_path.empty() ? wmOwnFolder() + "/../../lib/libwmrt.so" : g_path;
    if (path.empty() || path[0] != '/') return nullptr;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    wmRuntimeEntries entries{reinterpret_cast<WMCreateProfileManagerProc>(dlsym(library, "WMCreateProfileManager")),
                             reinterpret_cast<WMCreateWriterProc>(dlsym(library, "WMCreateWriter")),
                             reinterpret_cast<WMCreateWriterFileSinkProc>(dlsym(library, "WMCreateWriterFileSink"))};
    if (!entries.CreateProfileManager || !entries.CreateWriter || !entries.CreateWriterFileSink) {
        yTraceNote("wmRuntime() -- %s lacks an entry\n", path.c_str());
        dlclose(library);
        return nullptr;
    }
    // Kept loaded for the life of the process: runtime objects may outlive any one movie.
    g_library = library;
    g_entries = entries;
    g_loaded = true;
    return &g_entries;
}
