#include <gtest/gtest.h>

#include <algorithm>

#include "grFontManager.h"
#include "kaVeilRenderer.h"
#include "neBuffer.h"
#include "neEventAccessor.h"
#include "neKeys.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererFactory.h"
#include "neRendererList.h"
#include "neSceneList.h"
#include "neTheater.h"
#include "yRecord.h"
#include "yStringID.h"

namespace {

yRecord* colour_box(const yRect& rect, uint32_t argb, const char* layer = nullptr) {
    auto* c = new yRecord("colorbox");
    c->SetRect('rect', rect);
    yColor colour;
    colour.SetARGB(argb);
    c->SetColor('colr', colour);
    if (layer) c->SetCString(uint32_t(yStringID::ID("layer")), layer);
    return c;
}

// A source record of type "veil" whose first child is the title ("veil_graphic").
yRecord source(long w, long h, std::initializer_list<yRecord*> elements, const char* type = "veil") {
    yRecord s;
    s.SetCString('type', type);
    auto* g = new yRecord("veil_graphic");
    g->SetInt32('wdth', int32_t(w));
    g->SetInt32('hght', int32_t(h));
    for (yRecord* e : elements) g->AddChild(e);
    s.AddChild(g);
    return s;
}

class kaVeilRendererTest : public ::testing::Test {
protected:
    grFontManager fonts;
    yList<const char*> folders;

    kaVeilRenderer* make(const yRecord& src) { return new kaVeilRenderer(src, nullptr, &fonts); }

    // A buffer of the renderer's format.
    static neBuffer* buffer_for(neRenderer* r) {
        neBuffer* b = nullptr;
        EXPECT_EQ(0, r->AllocateBuffer(nullptr, &b));
        b->SetRendererID(r->RendererID());
        return b;
    }
};

TEST_F(kaVeilRendererTest, MoldOffersOneTypeAndTakesVeilKindsOnly) {
    auto* mold = new kaVeilRendererFactory(folders, &fonts);
    yRecord t;
    EXPECT_EQ(0, mold->NextRendererType(t));
    EXPECT_STREQ("veil", t.AsCString('type'));
    EXPECT_STREQ("veil renderer", t.AsCString('name'));
    EXPECT_EQ(-1, mold->NextRendererType(t));
    mold->ResetTypeEnumeration();
    EXPECT_EQ(0, mold->NextRendererType(t));
    struct Case {
        const char* type;
        bool taken;
    } cases[] = {{"veil", true}, {"veil_template", true}, {"veil_", false}, {"veilx", false}, {"", false}};
    for (const Case& c : cases) {
        std::vector<neRenderer*> list;
        bool taken = false;
        const long err = mold->CreateRenderer(source(10, 10, {}, c.type), &list, nullptr, nullptr, &taken, nullptr);
        EXPECT_EQ(c.taken ? 0 : -1, err) << c.type;
        EXPECT_EQ(c.taken, taken) << c.type;
        EXPECT_EQ(c.taken ? 1u : 0u, list.size());
        for (auto* r : list) {
            EXPECT_EQ(kkaVeilRendererType, r->TypeCode());
            r->Release();
        }
    }
    yRecord missing;
    std::vector<neRenderer*> list;
    bool taken = false;
    EXPECT_EQ(-1, mold->CreateRenderer(missing, &list, nullptr, nullptr, &taken, nullptr));
    // Through the engine's factory.
    neRendererFactory factory;
    factory.InstallRenderer(mold);
    yRecord copy;
    ASSERT_EQ(0, factory.CreateRenderer(source(30, 20, {colour_box(yRect(0, 0, 9, 9), 0xFFFF0000u)}), nullptr,
                                        nullptr, &copy, list));
    EXPECT_EQ(1, copy.AsInt32('hatc'));
    EXPECT_EQ(1, copy.AsInt32('mvit'));
    list[0]->Release();
    mold->Release();
}

TEST_F(kaVeilRendererTest, WithoutOverlayDrawsNothing) {
    yRecord bare;
    bare.SetCString('type', "veil");
    kaVeilRenderer* r = make(bare);
    EXPECT_FALSE(r->HasOverlay());
    neBuffer b;
    EXPECT_EQ(-1, r->Render(&b, 0));
    yRecord out;
    EXPECT_FALSE(r->GetDescription(out, false));
    EXPECT_EQ(nullptr, r->Duplicate());
    r->Release();
}

TEST_F(kaVeilRendererTest, FormatFollowsLayoutAndEmptyTitleIsOnePixel) {
    kaVeilRenderer* r = make(source(720, 480, {colour_box(yRect(100, 50, 299, 149), 0xFF00FF00u)}));
    foMediaRecord f;
    ASSERT_EQ(0, r->GetFormat(f));
    EXPECT_EQ(720, f.Width());
    EXPECT_EQ(480, f.Height());
    EXPECT_EQ(720 * 4, f.BytesPerRow());
    EXPECT_EQ(kneStraightARGB, f.ColourSpace());
    r->Release();
    kaVeilRenderer* empty = make(source(720, 480, {}));
    ASSERT_EQ(0, empty->GetFormat(f));
    EXPECT_EQ(1, f.Width());
    EXPECT_EQ(1, f.Height());
    empty->Release();
}

TEST_F(kaVeilRendererTest, SameDescriptionLaysOutOnceAndSameSampleDrawsOnce) {
    const yRecord src = source(64, 32, {colour_box(yRect(0, 0, 15, 15), 0xFFFF0000u)});
    kaVeilRenderer* r = make(src);
    EXPECT_EQ(1, r->LayoutCount());
    EXPECT_TRUE(r->SetDescription(*src.Child(0)));
    EXPECT_TRUE(r->SetDescription(*src.Child(0)));
    EXPECT_EQ(1, r->LayoutCount());
    neBuffer* b = buffer_for(r);
    EXPECT_EQ(0, r->Render(b, 7));
    EXPECT_EQ(0, r->Render(b, 7));
    EXPECT_EQ(1, r->DrawCount());
    // A still title ignores the time: sample 0, no redraw.
    EXPECT_EQ(0, r->Render(b, 99));
    EXPECT_EQ(1, r->DrawCount());
    EXPECT_EQ(0xFFFF0000u, b->Pixels()[0]);
    EXPECT_EQ(0u, b->Pixels()[20]);
    // A new description draws again.
    yRecord changed(*src.Child(0));
    changed.Child(0)->SetRect('rect', yRect(0, 0, 31, 15));
    EXPECT_TRUE(r->SetDescription(changed));
    EXPECT_EQ(0, r->Render(b, 99));
    EXPECT_EQ(2, r->DrawCount());
    EXPECT_EQ(0xFFFF0000u, b->Pixels()[20]);
    delete b;
    r->Release();
}

TEST_F(kaVeilRendererTest, WrongSizeBufferIsNotDrawnButKeepsTheChangePending) {
    kaVeilRenderer* r = make(source(64, 32, {colour_box(yRect(0, 0, 15, 15), 0xFFFF0000u)}));
    neBuffer small;
    foMediaRecord f;
    neUtils::MakeVideoFormat(10, 10, 0, f);
    small.SetFormat(f);
    EXPECT_EQ(0, r->Render(&small, 3));
    EXPECT_EQ(0, r->DrawCount());
    EXPECT_EQ(3 * 0, small.SampleNumber());   // stamped (a still title: sample 0)
    neBuffer* b = buffer_for(r);
    EXPECT_EQ(0, r->Render(b, 3));
    EXPECT_EQ(1, r->DrawCount());
    delete b;
    r->Release();
}

TEST_F(kaVeilRendererTest, CrawlRunsInItsLayersTimescale) {
    yRecord* crawl = colour_box(yRect(0, 0, 9, 9), 0xFF0000FFu, "d");
    crawl->SetInt64('tmsc', 600);
    crawl->SetInt64('dura', 6000);
    kaVeilRenderer* r = make(source(64, 32, {crawl}));
    EXPECT_EQ(600, r->Timescale());
    neBuffer* b = buffer_for(r);
    r->Render(b, 10);
    r->Render(b, 11);
    EXPECT_EQ(2, r->DrawCount());
    delete b;
    r->Release();
}

TEST_F(kaVeilRendererTest, DuplicateAndDescriptionCopies) {
    kaVeilRenderer* r = make(source(64, 32, {colour_box(yRect(0, 0, 15, 15), 0xFFFF0000u),
                                             colour_box(yRect(20, 0, 25, 5), 0xFF00FF00u)}));
    yRecord children;
    ASSERT_TRUE(r->GetDescription(children, true));
    EXPECT_EQ(2u, children.ChildCount());
    neRenderer* copy = r->Duplicate();
    ASSERT_NE(nullptr, copy);
    yRecord whole;
    ASSERT_TRUE(copy->GetDescription(whole, false));
    EXPECT_EQ(64, whole.AsInt32('wdth'));
    EXPECT_EQ(2u, whole.ChildCount());
    copy->Release();
    r->Release();
}

TEST_F(kaVeilRendererTest, TitleInASessionRedrawsOnTimestampAndInksItsLayout) {
    neTheater theater;
    neRendererList list;
    neSceneList scenes;
    neBufferGroup* group = nullptr;
    nePlatform::CreateVideoBufferGroup(&group, 0);
    foMediaRecord f;
    neUtils::MakeVideoFormat(720, 480, 0, f);
    neOutputDevice* device = nullptr;
    ASSERT_EQ(0, group->MakeVideoOutputDevice(nullptr, f, 0, &device));
    kaVeilRenderer* r = make(source(720, 480, {colour_box(yRect(100, 50, 299, 149), 0x80FFFFFFu)}));
    r->AddRef();
    list.InstallRenderer(r, 9, 90);
    int32_t stage = theater.CreateAuxContainer(), src = 0;
    theater.AddEvent(kneTypeSource, stage, &src, 9);
    {
        neRenderSession session(group, device, &theater, &list, &scenes, kneSessionLive);
        for (int64_t t : {1000, 2000, 3000}) {
            session.SetTime(t);
            ASSERT_EQ(0, session.PrepareRender(0, stage));
            ASSERT_EQ(0, session.Render());
        }
        EXPECT_EQ(1, r->DrawCount());
        std::vector<uint32_t> px(720 * 480);
        ASSERT_EQ(0, static_cast<neOffscreenVideoDevice*>(device)->CopyLastFrame(px.data(), 720, 480));
        long l = 720, t = 480, rr = -1, b = -1;
        for (long y = 0; y < 480; ++y)
            for (long x = 0; x < 720; ++x)
                if (px[size_t(y * 720 + x)] != 0xFF000000u) {
                    l = std::min(l, x);
                    t = std::min(t, y);
                    rr = std::max(rr, x);
                    b = std::max(b, y);
                }
        EXPECT_EQ(yRect(100, 50, 299, 149), yRect(l, t, rr, b));
        // Half-transparent white over black, premultiplied once.
        const uint32_t c = px[size_t(60 * 720 + 120)];
        EXPECT_NEAR(0x80, int(c & 255), 1);
        // A new title record and timestamp on the event: redrawn with it.
        neEventAccessor ev;
        ev.Set(src, &theater);
        yRecord veil(*source(720, 480, {colour_box(yRect(0, 0, 9, 9), 0xFFFF0000u)}).Child(0));
        ev.SetVeilRecord(&veil);
        ev.IncrementTimestamp();
        session.SetTime(4000);
        ASSERT_EQ(0, session.PrepareRender(0, stage));
        ASSERT_EQ(0, session.Render());
        EXPECT_EQ(2, r->DrawCount());
        static_cast<neOffscreenVideoDevice*>(device)->CopyLastFrame(px.data(), 720, 480);
        EXPECT_EQ(0xFFFF0000u, px[0]);
        EXPECT_EQ(0xFF000000u, px[size_t(60 * 720 + 120)]);
    }
    list.RemoveAndDeleteAll();
    r->Release();
    device->Release();
    group->Release();
}

}  // namespace

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "grPicture.h"

namespace {

TEST_F(kaVeilRendererTest, RenderToolWritesTheCrossFadeFrames) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("nerva_render_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    // A 32 x 18 pure red picture and a title with a green box in its top-left corner.
    std::vector<uint32_t> red(32 * 18, 0xFFFF0000u);
    grPicture pic;
    ASSERT_EQ(0, pic.Create(32, 18, 32 * 4, red.data()));
    ASSERT_EQ(0, pic.WriteToFile((dir / "p.png").c_str()));
    FILE* f = std::fopen((dir / "t.xml").c_str(), "w");
    ASSERT_NE(nullptr, f);
    // A full-frame title (1280 x 720 title pixels) with a green box in its top-left corner.
    std::fputs("<title width=\"1280\" height=\"720\"><colorbox rect=\"0,0,127,71\" color=\"#00FF00\"/></title>\n", f);
    std::fclose(f);
    const std::string cmd = std::string(NERVA_RENDER_PATH) + " --size 160x90 --at 0,0.5,1 --picture " +
                            (dir / "p.png").string() + " --title " + (dir / "t.xml").string() + " --out " +
                            (dir / "out" / "f").string();
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    // Centre of the frame: the cross-fade layer (picture red -> teal) under nothing else.
    const uint32_t teal = 0xFF1F8A8Au;
    const double ps[3] = {0, 0.5, 1};
    for (int i = 0; i < 3; ++i) {
        grPicture frame;
        ASSERT_EQ(0, frame.ReadFromFile((dir / "out" / ("f-" + std::to_string(i) + ".png")).c_str())) << i;
        long w = 0, h = 0;
        frame.GetBounds(&w, &h);
        ASSERT_EQ(160, w);
        ASSERT_EQ(90, h);
        void* px = nullptr;
        long stride = 0;
        ASSERT_EQ(0, frame.LockPixels(&px, &stride));
        auto at = [&](long x, long y) { return static_cast<const uint32_t*>(px)[y * stride / 4 + x]; };
        const uint32_t c = at(60, 40);
        for (int s = 0; s < 24; s += 8) {
            const double e = (0xFFFF0000u >> s & 255) * (1 - ps[i]) + (teal >> s & 255) * ps[i];
            EXPECT_NEAR(e, double(c >> s & 255), 2.0) << "frame " << i << " shift " << s;
        }
        // The title's box, scaled from 1280 x 720 onto 160 x 90: top-left green.
        EXPECT_EQ(0xFF00FF00u, at(2, 2));
        frame.UnlockPixels();
    }
    fs::remove_all(dir);
}

// The title pass places a lower third where its record puts it (900 x 120 title pixels of a
// 720-line frame, bottom left), with its text box in place, at every output size.
TEST_F(kaVeilRendererTest, RenderToolPlacesALowerThirdAtEverySize) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("nerva_render_lower_third_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    FILE* f = std::fopen((dir / "t.xml").c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs("<title width=\"900\" height=\"120\" default_position=\"bl\">"
               "<colorbox rect=\"0,0,899,119\" color=\"16,32,64,255\"/>"
               "<colorbox rect=\"32,10,880,70\" color=\"#00FF00\"/></title>\n",
               f);
    std::fclose(f);
    for (const auto& [w, h] : {std::pair{640, 360}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const std::string cmd = std::string(NERVA_RENDER_PATH) + " --size " + size + " --at 1 --title " +
                                (dir / "t.xml").string() + " --out " + (dir / size).string() + " > /dev/null";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
        grPicture frame;
        ASSERT_EQ(0, frame.ReadFromFile((dir / (size + "-0.png")).c_str())) << size;
        void* px = nullptr;
        long stride = 0;
        ASSERT_EQ(0, frame.LockPixels(&px, &stride));
        long left = w, top = h, right = -1, bottom = -1;
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; ++x)
                if (static_cast<const uint32_t*>(px)[y * stride / 4 + x] == 0xFF00FF00u) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                    right = std::max(right, x);
                    bottom = std::max(bottom, y);
                }
        frame.UnlockPixels();
        // The text box in output pixels: title pixels times h / 720, the title's top at h - 120 of them.
        const double s = h / 720.0, title_top = h - 120 * s;
        EXPECT_NEAR(32 * s, double(left), 1.5) << size;
        EXPECT_NEAR(881 * s - 1, double(right), 1.5) << size;
        EXPECT_NEAR(title_top + 10 * s, double(top), 1.5) << size;
        EXPECT_NEAR(title_top + 71 * s - 1, double(bottom), 1.5) << size;
    }
    fs::remove_all(dir);
}

}  // namespace
