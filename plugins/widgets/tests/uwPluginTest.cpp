// The plug-in as the framework loads it: its tags, what it answers, and what it refuses.
#include <cstring>

#include "WidgetTestSupport.h"
#include "jigXIPluginInfo.h"
#include "uUrv.h"
#include "uwMedia.h"
#include "uwPlugin.h"
#include "uwGrids.h"
#include "uwPopup_XI.h"
#include "uwViews.h"

// Builds a view for each tag the plug-in lists, through the framework's own NewView, and checks
// its kind, the interfaces it answers and its reference counts. The last test skips the framework
// and calls the plug-in's entry points directly, from Startup through QueryInterface to Shutdown,
// with good and bad arguments. The fixture adds nothing to the shared one, which supplies app and
// Purse().
class uwPluginTest : public uwtest::Fixture {};

TEST_F(uwPluginTest, EveryTagIsRegisteredAndTheFrameworksViewsWin) {
    long count = 0;
    const char* const* tags = uwPlugin::Tags(&count);
    // The list's Count() in the last test is held to the same 20, so a new tag changes both
    // numbers.
    ASSERT_EQ(count, 20);
    for (long i = 0; i < count; ++i) {
        SCOPED_TRACE(tags[i]);
        std::unique_ptr<uView> v(app->Phoenix().NewView(Purse(), yRecord(tags[i])));
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->TypeName(), tags[i]);
        // Every kind but the inert ones has a native part.
        const bool inert = dynamic_cast<uwMenuItem*>(v.get()) || dynamic_cast<uwInertView*>(v.get());
        EXPECT_TRUE(inert || dynamic_cast<uwWidget*>(v.get()) || dynamic_cast<uHWND*>(v.get()) ||
                    dynamic_cast<uwScrollView*>(v.get()));
    }
    // These tags must still give views that are not uwWidget, which shows that loading the plug-in
    // did not replace them.
    for (const char* framework : {"uView", "uFlow", "uSplitter"}) {
        std::unique_ptr<uView> v(app->Phoenix().NewView(Purse(), yRecord(framework)));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(dynamic_cast<uwWidget*>(v.get()), nullptr) << framework;
    }
}

TEST_F(uwPluginTest, TagByInterfaceTableAndReferencesBalance) {
    const char* interfaces[] = {"uwPopup_XI", "uwGridFlow_XI", "uwGridList_XI", "uwAudioMeter_XI", "uwTabView_XI",
                                "neXIDisplay"};
    long count = 0;
    const char* const* tags = uwPlugin::Tags(&count);
    for (long i = 0; i < count; ++i) {
        std::unique_ptr<uView> v(app->Phoenix().NewView(Purse(), yRecord(tags[i])));
        ASSERT_NE(v, nullptr);
        for (const char* name : interfaces) {
            SCOPED_TRACE(std::string(tags[i]) + " " + name);
            const std::string pair = std::string(tags[i]) + " " + name;
            // Each interface belongs to exactly one tag; every other pairing must be refused, so
            // "uPopup uwGridFlow_XI" expects -1.
            const bool answers = pair == "uPopup uwPopup_XI" || pair == "uGridFlow uwGridFlow_XI" ||
                                 pair == "uGridList uwGridList_XI" || pair == "uTabView uwTabView_XI" ||
                                 pair == "uAudioMeter uwAudioMeter_XI" || pair == "uVideoView neXIDisplay";
            // Starts non-null so that a refusal has to clear it: a QueryInterface that returned -1
            // and left out alone would fail the second check.
            void* out = reinterpret_cast<void*>(1);
            EXPECT_EQ(v->QueryInterface(name, &out), answers ? 0 : -1);
            EXPECT_EQ(out != nullptr, answers);
            if (answers && pair == "uVideoView neXIDisplay") {
                // The display object is apart from the view: the view keeps one reference.
                auto* display = static_cast<neXIDisplay*>(out);
                // Three counts the view's own reference, the one from QueryInterface and this
                // AddRef; the two releases bring it back to one.
                EXPECT_EQ(display->AddRef(), 3);
                display->Release();
                display->Release();
            } else if (answers) {
                auto references = [&] {
                    if (auto* p = dynamic_cast<uwPopup*>(v.get())) return p->References();
                    if (auto* g = dynamic_cast<uwGridFlow*>(v.get())) return g->References();
                    if (auto* g = dynamic_cast<uwGridList*>(v.get())) return g->References();
                    if (auto* t = dynamic_cast<uwTabView*>(v.get())) return t->References();
                    if (auto* m = dynamic_cast<uwAudioMeter*>(v.get())) return m->References();
                    // Matches neither the 1 nor the 0 expected below, so a view kind without a
                    // branch here fails.
                    return -1L;
                };
                EXPECT_EQ(references(), 1);
                // The cast starts from void*, so it relies on xIUnknown lying at the very address
                // QueryInterface stored.
                static_cast<xIUnknown*>(out)->Release();
                EXPECT_EQ(references(), 0);
            }
        }
    }
}

TEST_F(uwPluginTest, AnotherInterfaceNumberIsRefusedAndBadQuestionsAnswerFailure) {
    void* context = reinterpret_cast<void*>(1);
    EXPECT_EQ(uwPlugin::Startup(&context, kUrvoInterfaceNumber + 1), -1);
    // A refused Startup must overwrite the 1 set above with null.
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(uwPlugin::Startup(nullptr, kUrvoInterfaceNumber), -1);
    ASSERT_EQ(uwPlugin::Startup(&context, kUrvoInterfaceNumber), 0);
    void* out = nullptr;
    ASSERT_EQ(uwPlugin::QueryInterface(context, jigXIPluginInfo::XID(), &out), 0);
    auto* info = static_cast<jigXIPluginInfo*>(out);
    const char* name = nullptr;
    EXPECT_EQ(info->GetInfo(&name, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "urvo widgets");
    // Dropped before out is reused for the list, or the reference would be lost.
    info->Release();
    ASSERT_EQ(uwPlugin::QueryInterface(context, uXIPluginList::XID(), &out), 0);
    auto* list = static_cast<uXIPluginList*>(out);
    EXPECT_EQ(list->Count(), 20);
    // Valid indexes run from 0 to Count() - 1, so -1 and 20 both give null.
    EXPECT_EQ(list->Entry(-1), nullptr);
    EXPECT_EQ(list->Entry(list->Count()), nullptr);
    uXIPlugin* first = list->Entry(0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->Name(), "uStaticText");
    // Entry hands its caller a reference, released here before the list's own.
    first->Release();
    list->Release();
    // "uXIPlugin" is refused although the list's entries are of that type: they are reached
    // through the list.
    for (const char* other : {"uXIPlugin", "nothing", ""}) {
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(uwPlugin::QueryInterface(context, other, &out), -1) << other;
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(uwPlugin::QueryInterface(nullptr, uXIPluginList::XID(), &out), -1);
    // Comes after info and list are released; the null call passes simply by returning.
    uwPlugin::Shutdown(context);
    uwPlugin::Shutdown(nullptr);
}
