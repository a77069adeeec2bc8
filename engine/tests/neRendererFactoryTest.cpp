/*
 * Checks how a renderer factory turns a yRecord description into renderers, how installed molds
 * get ahead of the one it starts with, and how plug-ins supply molds at startup. Most tests build
 * a small record, pass it to CreateRenderer and read back type codes, or the counts written to the
 * copy record. ProbeMold serves both as a directly installed mold and as what MoldPlugin hands
 * out. Created renderers carry a reference that the test has to release. The last test turns to
 * marker times and format limits.
 */
#include <cstring>

#include "jigManager.h"
#include "neRenderFixture.h"
#include "neRendererFactory.h"

namespace {

// A mold that takes "veil"-like kinds of its own ("probe") and counts its type enumeration.
class ProbeMold : public neXIFactoryMold, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long CreateRenderer(const yRecord& source, std::vector<neRenderer*>* list, neBufferGroup*, const yRecord*,
                        bool* taken, void*) override {
        const char* type = source.AsCString('type', "");
        // Declining leaves taken and the list untouched. "color" is accepted besides "probe" so
        // that a test can see this mold win over the built-in colour kind.
        if (std::strcmp(type, "probe") != 0 && std::strcmp(type, "color") != 0) return -1;
        *taken = true;
        // One description yields two tracks here, which is why the tests expect 2 renderers and
        // not 1.
        list->push_back(new nePictureRenderer(&pixel_, 1, 1));
        list->push_back(new neSolidColourRenderer(kBlue));
        return 0;
    }
    void ResetTypeEnumeration() override { next_ = 0; }
    // The post-increment lets only the first call through; later calls get -1 until
    // ResetTypeEnumeration sets next_ back to 0.
    long NextRendererType(yRecord& out) override {
        if (next_++) return -1;
        out.SetCString('type', "probe");
        return 0;
    }

private:
    uint32_t pixel_ = 0x80FF0000u;   // half transparent: a track with alpha
    long next_ = 0;
};

// Leaves 'medt' out when it is 0, so such a case tests a record without the field, not one holding
// a zero.
yRecord description(const char* type, int32_t medt = 0) {
    yRecord r;
    r.SetCString('type', type);
    if (medt) r.SetInt32('medt', medt);
    return r;
}

TEST(neRendererFactoryTest, BuiltInKindsAndTrackCounts) {
    neRendererFactory factory;
    // A picture description with nothing but its type falls back to the missing renderer, as does
    // 'medt' 6, whereas 12 selects a transition.
    struct Case {
        const char* type;
        int32_t medt;
        uint32_t code;
    } cases[] = {{"color", 0, kneRendererColour},        {"missing", 0, kneRendererMissing},
                 {"picture", 0, kneRendererMissing},     {"", 12, kneRendererTransition},
                 {"filter", 13, kneRendererFilter},      {"test_time", 0, kneRendererTestTime},
                 {"", 6, kneRendererMissing}};
    for (const Case& c : cases) {
        std::vector<neRenderer*> made;
        yRecord copy;
        ASSERT_EQ(0, factory.CreateRenderer(description(c.type, c.medt), nullptr, nullptr, &copy, made)) << c.type;
        ASSERT_EQ(1u, made.size());
        EXPECT_EQ(c.code, made[0]->TypeCode()) << c.type;
        EXPECT_TRUE(copy.ExistsID('mvid') && copy.ExistsID('maut') && copy.ExistsID('mvit'));
        made[0]->Release();
    }
    std::vector<neRenderer*> made;
    // An unknown type is an error and gets no missing renderer as a substitute: the result is -1
    // and nothing is appended.
    EXPECT_EQ(-1, factory.CreateRenderer(description("nothing known"), nullptr, nullptr, nullptr, made));
    EXPECT_TRUE(made.empty());
}

TEST(neRendererFactoryTest, InstalledMoldsComeFirstAndCountAlphaTracks) {
    neRendererFactory factory;
    auto* mold = new ProbeMold();
    ASSERT_EQ(0, factory.InstallRenderer(mold));
    // Gives up the test's own reference. The factory has to hold one of its own, since the mold is
    // still called below.
    mold->Release();
    // A new factory already has one mold, so one installation makes 2.
    EXPECT_EQ(2, factory.MoldCount());
    std::vector<neRenderer*> made;
    yRecord copy;
    ASSERT_EQ(0, factory.CreateRenderer(description("color"), nullptr, nullptr, &copy, made));
    ASSERT_EQ(2u, made.size());   // the installed mold took "color" over
    EXPECT_EQ(kneRendererPicture, made[0]->TypeCode());
    EXPECT_EQ(1, copy.AsInt32('hatc'));   // the picture with transparency is straight 'rgba', the colour not
    EXPECT_EQ(2, copy.AsInt32('mvit'));
    EXPECT_STREQ("color", copy.AsCString('type'));
    for (auto* r : made) r->Release();
    yRecord types;
    EXPECT_EQ(7, factory.ListRendererTypes(types));   // the probe's, five built-in kinds and "capture"
}

TEST(neRendererFactoryTest, BuiltInDescriptionsMakeTheirRenderers) {
    neRendererFactory factory;
    yRecord transitions, filters;
    neRendererFactory::BuiltInTransitionDescriptions(transitions);
    neRendererFactory::BuiltInFilterDescriptions(filters);
    ASSERT_EQ(3u, transitions.ChildCount());
    ASSERT_EQ(1u, filters.ChildCount());
    std::vector<neRenderer*> made;
    ASSERT_EQ(0, factory.CreateRenderer(*transitions.Child(2), nullptr, nullptr, nullptr, made));
    auto* push = dynamic_cast<neTransitionRenderer*>(made[0]);
    ASSERT_NE(nullptr, push);
    EXPECT_EQ(neTransitionRenderer::kPush, push->TransitionKind());
    // CreateRenderer appends without clearing the vector, so the transition stays at made[0] and
    // the filter lands at made[1].
    ASSERT_EQ(0, factory.CreateRenderer(*filters.Child(0), nullptr, nullptr, nullptr, made));
    void* iface = nullptr;
    ASSERT_EQ(0, made[1]->QueryInterface("neXIChromaKey", &iface));
    static_cast<xIUnknown*>(iface)->Release();
    EXPECT_EQ(-1, made[0]->QueryInterface("neXIChromaKey", &iface));
    for (auto* r : made) r->Release();
}

// A plug-in that answers "neXIFactoryMold" (and nothing else), without a library behind it.
class MoldPlugin : public jigPlugin {
public:
    long QueryInterface(const char* name, void** out) override {
        if (!xCUnknown::CompareInterfaceName(name, neXIFactoryMold::XID())) {
            if (out) *out = nullptr;
            return -1;
        }
        // The cast must come before the conversion to void*: ProbeMold has two bases, and a
        // receiver casting back to neXIFactoryMold needs the address of exactly that part. The new
        // object's first reference passes to the caller; with a null out nothing is created.
        if (out) *out = static_cast<neXIFactoryMold*>(new ProbeMold());
        return 0;
    }
};

class SilentPlugin : public jigPlugin {
public:
    long QueryInterface(const char*, void** out) override {
        if (out) *out = nullptr;
        return -1;
    }
};

TEST(neRendererFactoryTest, StartupInstallsThePluginsMolds) {
    neRendererFactory factory;
    jigManager plugins;
    plugins.Add(new SilentPlugin());
    plugins.Add(new MoldPlugin());
    // SilentPlugin declines and is passed over, so one mold is installed and joins the one already
    // there.
    EXPECT_EQ(1, neRendererStartup::Startup(&plugins, &factory, false));
    EXPECT_EQ(2, factory.MoldCount());
    std::vector<neRenderer*> made;
    ASSERT_EQ(0, factory.CreateRenderer(description("probe"), nullptr, nullptr, nullptr, made));
    EXPECT_EQ(2u, made.size());
    for (auto* r : made) r->Release();
    EXPECT_EQ(0, neRendererStartup::Startup(nullptr, &factory, false));
}

TEST(neRendererFactoryTest, MarkersAndPlatform) {
    auto* r = new neMarkerTestRenderer({{100, 50}, {400, 25}});
    void* iface = nullptr;
    ASSERT_EQ(0, r->QueryInterface("foXIStreamMarkers", &iface));
    auto* markers = static_cast<foXIStreamMarkers*>(iface);
    int64_t start = 0, length = 0;
    EXPECT_EQ(2, markers->MarkerCount());
    EXPECT_EQ(0, markers->Marker(1, &start, &length));
    EXPECT_EQ(400, start);
    EXPECT_EQ(-1, markers->Marker(2, &start, &length));
    // The last marker's start plus its length: 400 + 25 = 425.
    EXPECT_EQ(425, r->LastTime(1));
    markers->Release();
    r->Release();
    EXPECT_EQ(0, nePlatform::HasMinimum3DSystem());
    foMediaRecord f;
    // A width of 16384 is still accepted, and one more gives -22.
    EXPECT_EQ(-22, neUtils::MakeVideoFormat(16385, 10, 0, f));
    EXPECT_EQ(0, neUtils::MakeVideoFormat(16384, 1, 0, f));
    // One row of 16384 pixels at 4 bytes each is 65536 bytes; times 3 that makes 196608.
    EXPECT_EQ(16384 * 4 * 3, neUtils::CalculateBufferSize(f, 3));
    neBuffer b;
    f.SetWidth(0);
    EXPECT_EQ(-22, b.SetFormat(f));
}

}  // namespace
