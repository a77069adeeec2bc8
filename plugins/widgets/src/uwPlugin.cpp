/*
 * Publishes the widget views to the framework from one table that pairs tag names with factory
 * functions. RegisterAll hands the rows straight to a uPhoenix. The other route goes through
 * objects: Startup creates a Plugin, QueryInterface on it yields a List, and the List makes a
 * Factory for a given row. The context from Startup must be passed unchanged to QueryInterface and
 * finally to Shutdown, which releases it.
 */
#include "uwPlugin.h"

#include <cstring>

#include "uPhoenix.h"
#include "uUrv.h"
#include "uwGrids.h"
#include "uwKinds.h"
#include "uwMedia.h"
#include "uwViews.h"
#include "yTrace.h"

namespace {

// Gives a widget constructor the uViewFactory signature. The tag argument is dropped because the
// template argument already fixes the class.
template <class Kind>
uView* make(uPurse& purse, const char*, const yRecord& element) {
    return new Kind(purse, element);
}

// Tag has to be a named array with static storage, since a string literal cannot be a template
// argument; hence kColumns, kColumn and kCell below. Their text repeats the tags in kKinds, so
// change both together.
template <const char* Tag>
uView* make_inert(uPurse& purse, const char*, const yRecord& element) {
    return new uwInertView(purse, element, Tag);
}
constexpr char kColumns[] = "columns";
constexpr char kColumn[] = "column";
constexpr char kCell[] = "cell";

struct Kind {
    const char* tag;
    uViewFactory make;
};

// The row order is the index used by List::Entry and Tags. A row added here reaches both the
// plugin list and RegisterAll without further changes.
const Kind kKinds[] = {
    {"uStaticText", make<uwStaticText>}, {"uButton", make<uwButton>},       {"uCheckBox", make<uwCheckBox>},
    {"uRadioButton", make<uwRadioButton>}, {"uPartButton", make<uwPartButton>}, {"uPopup", make<uwPopup>},
    {"uMenuItem", make<uwMenuItem>},     {"uSlider", make<uwSlider>},       {"uTextField", make<uwTextField>},
    {"uPicture", make<uwPicture>},       {"uSplitterBar", make<uwSplitterBar>},
    {"uTabView", make<uwTabView>},       {"uScrollView", make<uwScrollView>},
    {"uGridFlow", uwGridFlow::Factory},  {"uGridList", uwGridList::Factory},
    {"columns", make_inert<kColumns>},   {"column", make_inert<kColumn>},
    {"cell", make_inert<kCell>},
    {"uAudioMeter", make<uwAudioMeter>}, {"uVideoView", make<uwVideoView>},
};
constexpr long kKindCount = long(sizeof kKinds / sizeof kKinds[0]);

class Factory final : public uXIPlugin, public xCUnknown {
public:
    explicit Factory(const Kind& kind) : kind_(kind) {}
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, uXIPlugin::XID())) return GetInterface(static_cast<uXIPlugin*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    const char* Name() override { return kind_.tag; }
    // The row held by this factory picks the class, not the tag passed in. An exception from a
    // widget constructor stops here and becomes a traced null, so callers must expect null.
    uView* MakeView(uPurse& purse, const char* tag, const yRecord& element) override {
        try {
            return kind_.make(purse, tag, element);
        } catch (...) {
            yTraceNote("urvo widgets - %s could not be made\n", kind_.tag);
            return nullptr;
        }
    }

private:
    // A reference into kKinds, which has static storage and so outlives the factories.
    const Kind& kind_;
};

class List final : public uXIPluginList, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, uXIPluginList::XID())) return GetInterface(static_cast<uXIPluginList*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    long Count() override { return kKindCount; }
    // Valid indexes run from 0 to kKindCount - 1; others give null, as does a failed allocation.
    // Each call creates a new Factory rather than returning a shared one.
    uXIPlugin* Entry(long index) override {
        if (index < 0 || index >= kKindCount) return nullptr;
        try {
            return new Factory(kKinds[index]);
        } catch (...) {
            return nullptr;
        }
    }
};

class Plugin final : public jigXIPluginInfo, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, jigXIPluginInfo::XID())) return GetInterface(static_cast<jigXIPluginInfo*>(this), out);
        // The list is a separate object, not another face of this one, so each query for it
        // allocates a new List.
        if (CompareInterfaceName(name, uXIPluginList::XID())) {
            if (out) *out = static_cast<uXIPluginList*>(new List());
            return 0;
        }
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    // Each out pointer is optional. The strings are literals, so the caller must not free them.
    long GetInfo(const char** name, const char** author, const char** copyright) override {
        if (name) *name = "urvo widgets";
        if (author) *author = "Ostrel Software";
        if (copyright) *copyright = "Copyright Ostrel Software";
        return 0;
    }
    long GetVersion(const char** text, long* major, long* minor, long* build) override {
        if (text) *text = "1.0.0";
        if (major) *major = 1;
        if (minor) *minor = 0;
        if (build) *build = 0;
        return 0;
    }
};

}  // namespace

namespace uwPlugin {

// The array is static and refilled with the same pointers on each call; it stays valid afterwards
// and is not the caller's to free.
const char* const* Tags(long* count) {
    static const char* tags[kKindCount];
    for (long i = 0; i < kKindCount; ++i) tags[i] = kKinds[i].tag;
    if (count) *count = kKindCount;
    return tags;
}

// The context is nulled before anything can fail, so a refused start leaves null behind. It is
// stored as a jigXIPluginInfo pointer because QueryInterface and Shutdown cast the void pointer
// back to exactly that base; with several bases, another type could mean another address.
long Startup(void** context, long framework_interface_number) {
    if (!context) return -1;
    *context = nullptr;
    try {
        // The match must be exact: a newer framework is refused just like an older one.
        if (framework_interface_number != kUrvoInterfaceNumber) {
            yTraceNote("urvo widgets - built for interface %ld, the framework has %ld; not loaded\n",
                       long(kUrvoInterfaceNumber), framework_interface_number);
            return -1;
        }
        *context = static_cast<jigXIPluginInfo*>(new Plugin());
        return 0;
    } catch (...) {
        return -1;
    }
}

long QueryInterface(void* context, const char* name, void** out) {
    if (out) *out = nullptr;
    if (!context) return -1;
    try {
        return static_cast<jigXIPluginInfo*>(context)->QueryInterface(name, out);
    } catch (...) {
        return -1;
    }
}

// A null context, as left by a failed Startup, is skipped.
void Shutdown(void* context) {
    if (context) static_cast<jigXIPluginInfo*>(context)->Release();
}

void RegisterAll(uPhoenix& phoenix) {
    for (const Kind& k : kKinds) phoenix.RegisterView(yString(k.tag), k.make);
}

}  // namespace uwPlugin
