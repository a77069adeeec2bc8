// A fixture named like the settings GUI plug-in: answers "jigXIPluginInfo" and "foXIExportGUI".
#include "TestPluginExports.h"

namespace {

class Fixture final : public jigXIPluginInfo, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        // Both names lead to the same jigXIPluginInfo pointer, so a caller that asks for
        // "foXIExportGUI" can learn that it is answered but may call only the plug-in info methods
        // on it.
        if (CompareInterfaceName(name, jigXIPluginInfo::XID()) || CompareInterfaceName(name, "foXIExportGUI"))
            return GetInterface(static_cast<jigXIPluginInfo*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    long GetInfo(const char** name, const char** author, const char** copyright) override {
        // Callers may pass null for a text they do not want. The texts are literals, so they stay
        // valid and are not to be freed.
        if (name) *name = "asfout_gui fixture";
        if (author) *author = "corvane tests";
        if (copyright) *copyright = "none";
        return 0;
    }
    long GetVersion(const char** text, long* major, long* minor, long* build) override { return 0; }
};

}  // namespace

TEST_PLUGIN_EXPORTS(Fixture)
