#include "caIpp.h"

#include "yTrace.h"

#include <dlfcn.h>

#include <string>

namespace {

constexpr const char* kLibraryName = "libintel_ipp.so";

// By name first: the standard search, which includes this library's own RUNPATH. Then the folder
// this library was loaded from, where the build and the installed layout put it too.
void* open_library()
{
    if (void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL))
        return handle;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&caIppLoad), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            path.resize(slash + 1);
            path += kLibraryName;
            if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
                return handle;
        }
    }
    const char* why = dlerror();
    yTraceNote("caIppLoad -- dlopen %s failed: %s\n", kLibraryName, why ? why : "?");
    return nullptr;
}

template <typename Fn>
bool bind(void* handle, const char* name, Fn& out)
{
    out = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!out)
        yTraceNote("caIppLoad -- dlsym %s failed\n", name);
    return out != nullptr;
}

const caIppApi* load()
{
    static caIppApi api{};
    void* handle = open_library();
    if (!handle)
        return nullptr;
    bool ok = bind(handle, "my_ippsResamplePolyphaseFixedInitAlloc_16s", api.resampleInitAlloc);
    ok = bind(handle, "my_ippsResamplePolyphaseFixedFree_16s", api.resampleFree) && ok;
    ok = bind(handle, "my_ippsResamplePolyphaseFixed_16s", api.resample) && ok;
    if (!ok) {
        dlclose(handle);
        return nullptr;
    }
    return &api; // the library stays loaded for the life of the process
}

} // namespace

const caIppApi* caIppLoad()
{
    static const caIppApi* api = load();
    return api;
}
