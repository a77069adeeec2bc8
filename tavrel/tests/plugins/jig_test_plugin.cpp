// A test plug-in; its behaviour is chosen at build time:
//   PLUGIN_NAME           the name GetInfo and Who give
//   PLUGIN_START_RESULT   what jigPlugin_Startup returns (0 starts)
//   PLUGIN_NO_SHUTDOWN    leaves out the jigPlugin_Shutdown export
//   PLUGIN_NO_INFO        does not answer "jigXIPluginInfo"
//   PLUGIN_EXTRA_XID      one more interface name it answers (besides "tstXIAnswer")
#include <dlfcn.h>

#include <string>

#include "jigXIPluginInfo.h"
#include "tstXIAnswer.h"

#ifndef PLUGIN_START_RESULT
#define PLUGIN_START_RESULT 0
#endif

// C linkage keeps the plain name that a lookup by string needs, and default visibility keeps the
// symbol exported even in a build that hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Sends the event and the plug-in's name as one text, such as "start a_good". If the host program
// doesn't export the function, the event is dropped.
void event(const char* what) {
    using Proc = void (*)(const char*);
    auto proc = reinterpret_cast<Proc>(dlsym(RTLD_DEFAULT, "jig_test_event"));
    if (proc) proc((std::string(what) + " " + PLUGIN_NAME).c_str());
}

class TestPlugin final : public jigXIPluginInfo, public tstXIAnswer, public xCUnknown {
public:
    TestPlugin() { event("create"); }
    ~TestPlugin() override { event("delete"); }

    XCUNKNOWN_FORWARD

    long Concrete_QueryInterface(const char* name, void** out) override {
#ifndef PLUGIN_NO_INFO
        if (CompareInterfaceName(name, jigXIPluginInfo::XID()))
            return GetInterface(static_cast<jigXIPluginInfo*>(this), out);
#endif
        // The cast matters: the bases lie at different addresses, and the caller turns the void
        // pointer straight back into the interface it asked for.
        if (CompareInterfaceName(name, tstXIAnswer::XID())) return GetInterface(static_cast<tstXIAnswer*>(this), out);
#ifdef PLUGIN_EXTRA_XID
        // The extra name leads to the same tstXIAnswer base, so callers must cast the result to
        // that type.
        if (CompareInterfaceName(name, PLUGIN_EXTRA_XID)) return GetInterface(static_cast<tstXIAnswer*>(this), out);
#endif
        return xCUnknown::Concrete_QueryInterface(name, out);
    }

    long GetInfo(const char** name, const char** author, const char** copyright) override {
        if (name) *name = PLUGIN_NAME;
        if (author) *author = "corvane tests";
        if (copyright) *copyright = "none";
        return 0;
    }
    long GetVersion(const char** text, long* major, long* minor, long* build) override {
        if (text) *text = "1.2.3";
        if (major) *major = 1;
        if (minor) *minor = 2;
        if (build) *build = 3;
        return 0;
    }
    const char* Who() override { return PLUGIN_NAME; }
};

}  // namespace

// The event goes out before the result is checked, so a failed start is counted too; context_out
// is then left unwritten. On success the context is stored as a jigXIPluginInfo pointer, the exact
// type the other two exports cast it back to.
EXPORT long jigPlugin_Startup(void** context_out) {
    event("start");
    if (PLUGIN_START_RESULT != 0) return PLUGIN_START_RESULT;
    *context_out = static_cast<jigXIPluginInfo*>(new TestPlugin());
    return 0;
}

EXPORT long jigPlugin_QueryInterface(void* context, const char* name, void** out) {
    return static_cast<jigXIPluginInfo*>(context)->QueryInterface(name, out);
}

#ifndef PLUGIN_NO_SHUTDOWN
// Drops the reference made at startup. The object is deleted here only if no queried interface is
// still held, and "stop" is then reported before "delete".
EXPORT void jigPlugin_Shutdown(void* context) {
    event("stop");
    static_cast<jigXIPluginInfo*>(context)->Release();
}
#endif
