// One contract table over every answer of "foXIExportGUI": the Windows Media and QuickTime settings
// plug-ins and the base answer of a format without panels.
#include <gtest/gtest.h>

#include <functional>

#include "UrvoTestEnv.h"
#include "WMGuiTestKit.h"
#include "foXIExportGUI.h"
#include "jigManager.h"
#include "wmRuntime.h"

using wmguitest::Host;
using wmguitest::ListenerSpy;

namespace {

// Adds just the two methods that the contract test never calls; every answer the test checks comes
// from foBaseExportGUI itself.
class BaseAnswer final : public foBaseExportGUI {
public:
    long SetDefaultOutput(yRecord&, int32_t) override { return -1; }
    long SettingsSummary(const yRecord&, yString&, fo_localizer) override { return -1; }
};

// `panels` is the expected answer, and the whole test branches on it. `name` becomes the last part
// of the test's name.
struct Subject {
    const char* name;
    const char* library;   // null: the base answer
    bool panels;
};

class foXIExportGUITest : public ::testing::TestWithParam<Subject> {
protected:
    // Set once for the suite, before the first plug-in is opened.
    static void SetUpTestSuite() { wmRuntimeSetPath(WMRT_PATH); }
    void SetUp() override {
        if (GetParam().library) {
            ASSERT_EQ(plugin.Open(GetParam().library), 0);
            void* out = nullptr;
            ASSERT_EQ(plugin.QueryInterface(foXIExportGUI::XID(), &out), 0);
            gui = static_cast<foXIExportGUI*>(out);
        } else {
            gui = new BaseAnswer();
        }
    }
    // `gui` is null when opening the plug-in failed, since TearDown runs even then. It is released
    // here, while the `plugin` member still exists, because the object's code lives in that
    // library.
    void TearDown() override {
        if (gui) gui->Release();
    }
    TestHome home;
    jigPlugin plugin;
    foXIExportGUI* gui = nullptr;
};

}  // namespace

// Follows one interface through its life: no panel yet, panels made, values stored and loaded,
// panels deleted. The store calls must answer -1 at both ends, so the interface may not keep a
// pointer to a deleted glass.
TEST_P(foXIExportGUITest, PanelsStoreAndLoadFollowTheContract) {
    const bool panels = GetParam().panels;
    EXPECT_EQ(gui->HasDestinationPanel(), panels);
    EXPECT_EQ(gui->HasSettingsPanel(), panels);
    gui->Idle();
    yRecord r;
    // Before any panel: -1, the record untouched.
    EXPECT_EQ(gui->StoreDestination(r), -1);
    EXPECT_EQ(gui->LoadDestination(r), -1);
    EXPECT_EQ(gui->StoreSettings(r), -1);
    EXPECT_EQ(gui->LoadSettings(r), -1);
    EXPECT_TRUE(r.IsEmpty());
    Host host(CORVANE_PLUGIN_DIR);
    ListenerSpy listener;
    uGlass* dest = nullptr;
    const long made = gui->CreateDestinationPanel(&host.phoenix, &host.purse, host.host, &listener, 1, &dest);
    // Only success is compared with `panels`; the value of a refusal is left open.
    EXPECT_EQ(made == 0, panels);
    EXPECT_EQ(dest != nullptr, panels);
    // The destination panel adds its view to the host by itself, whereas the settings panel hands
    // its view back and leaves the placing to the caller. That is why `view` is deleted below.
    EXPECT_EQ(host.host->ChildCount(), panels ? 1u : 0u);
    uView* view = nullptr;
    uGlass* settings = nullptr;
    yRecord preset("movie");
    EXPECT_EQ(gui->CreateSettingsPanel(preset, &host.phoenix, &host.purse, &view, &settings) == 0, panels);
    EXPECT_EQ(settings != nullptr, panels);
    if (panels) {
        // The glass is embedded and the pending messages are handled before the first store, so
        // the panel is connected to its views by then.
        host.sash->EmbedGlass(dest);
        host.Drain();
        yRecord output;
        EXPECT_EQ(gui->StoreDestination(output), 0);
        EXPECT_FALSE(output.IsEmpty());
        EXPECT_EQ(gui->LoadDestination(output), 0);
        EXPECT_EQ(gui->StoreSettings(r), 0);
        EXPECT_EQ(gui->LoadSettings(r), 0);
        // The caller owns what it was given; the interface forgets it once deleted.
        delete dest;
        delete settings;
        delete view;
        EXPECT_EQ(gui->StoreDestination(output), -1);
        EXPECT_EQ(gui->StoreSettings(r), -1);
    }
}

// The last argument names each case after its subject, as in ".../QuickTime". Names added here
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Answers, foXIExportGUITest,
                         ::testing::Values(Subject{"WindowsMedia", ASFOUT_GUI_PATH, true},
                                           Subject{"QuickTime", QT_GUI_PATH, true},
                                           Subject{"Base", nullptr, false}),
                         [](const ::testing::TestParamInfo<Subject>& info) { return info.param.name; });
