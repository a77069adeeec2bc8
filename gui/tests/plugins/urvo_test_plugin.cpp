// A GUI plug-in for the application tests: it answers "uXIPlugin" as a factory named "uView" (which
// must lose to the framework's) and "uXIPluginList" with factories of "uTestDial" and "uTestKnob".
// Its views carry "made_by" = "plugin".
#include "TestPluginExports.h"
#include "uPhoenix.h"
#include "uView.h"
#include "yRecord.h"

namespace {

// Builds a plain uView from whatever element it is given and does not look at the name asked for.
class Factory final : public uXIPlugin, public xCUnknown {
public:
    // Keeps the pointer, not a copy, so the tag must outlive the factory; the callers here pass
    // string literals.
    explicit Factory(const char* tag) : tag_(tag) {}
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, uXIPlugin::XID())) return GetInterface(static_cast<uXIPlugin*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    const char* Name() override { return tag_; }
    uView* MakeView(uPurse& purse, const char*, const yRecord& element) override {
        // Anything thrown while the view is built becomes a null result, so no exception leaves
        // the plug-in.
        try {
            auto* v = new uView(purse, element);
            v->SetCString("made_by", "plugin");
            return v;
        } catch (...) {
            return nullptr;
        }
    }

private:
    const char* tag_;
};

class List final : public uXIPluginList, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, uXIPluginList::XID())) return GetInterface(static_cast<uXIPluginList*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    // Counts the null entry at index 1 too: a caller that stopped at the first null would miss
    // "uTestKnob" at index 2.
    long Count() override { return 3; }
    uXIPlugin* Entry(long index) override {
        if (index == 1) return nullptr;   // a null entry is skipped
        if (index != 0 && index != 2) return nullptr;
        // A new factory on each call; the list keeps no pointer to it.
        return new Factory(index == 0 ? "uTestDial" : "uTestKnob");
    }
};

// Answers for its own information itself, but hands out a new, separate object for each query for
// a factory or a factory list.
class Plugin final : public jigXIPluginInfo, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, jigXIPluginInfo::XID())) return GetInterface(static_cast<jigXIPluginInfo*>(this), out);
        if (CompareInterfaceName(name, uXIPlugin::XID())) {
            // With a null out the interface is still reported as present and nothing is created.
            // The cast matters: out is untyped, so it must hold the address of the uXIPlugin base,
            // which may differ from that of the Factory.
            if (out) *out = static_cast<uXIPlugin*>(new Factory("uView"));
            return 0;
        }
        if (CompareInterfaceName(name, uXIPluginList::XID())) {
            if (out) *out = static_cast<uXIPluginList*>(new List());
            return 0;
        }
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    long GetInfo(const char** name, const char** author, const char** copyright) override {
        // Each output is optional. The strings are literals, so the caller must not free them.
        if (name) *name = "urvo test plugin";
        if (author) *author = "corvane tests";
        if (copyright) *copyright = "none";
        return 0;
    }
    long GetVersion(const char** text, long* major, long* minor, long* build) override {
        if (text) *text = "1.0";
        if (major) *major = 1;
        if (minor) *minor = 0;
        if (build) *build = 0;
        return 0;
    }
};

}  // namespace

TEST_PLUGIN_EXPORTS(Plugin)
