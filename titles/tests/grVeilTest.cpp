/*
 * Renders overlays from yRecord descriptions into a pixel buffer and checks flow layout, layer
 * masks, crawling, images and use from two threads. A description is a "title" record with a size,
 * whose children are texts, groups, images and colour boxes; the helpers put such trees together.
 * build() renders one through an engine that measures text by its byte count and logs each fill,
 * which makes text positions exact numbers. Backgrounds, boxes and images are checked in the
 * buffer itself.
 */
#include "grFontManager.h"
#include "grPicture.h"
#include "grPictureProvider.h"
#include "grTextEngine.h"
#include "grVeil.h"
#include "yRecord.h"
#include "yStringID.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every text measures 10 pixels a byte wide and 10 + 2 a byte high; fills are recorded with their text.
class VeilRecordingEngine : public grTextEngine {
public:
    struct Fill {
        std::string text;
        double x, y;
        uint32_t argb;
    };
    std::vector<Fill> fills;

    // "bbb" measures 30 x 16. Because the height depends on the length, a stack of different texts
    // shows whether each one's own height was used.
    static grTextBounds bounds_of(long bytes) { return grTextBounds{0, 0, 10.0 * bytes, 10.0 + 2 * bytes}; }

    class Layout_ : public grTextLayout {
    public:
        Layout_(VeilRecordingEngine& e, std::string text) : e_(e), text_(std::move(text)) {}
        void Bounds(grTextBounds& l, grTextBounds& ink) override { l = ink = bounds_of(long(text_.size())); }
        void Fill(double x, double y, uint32_t argb) override { e_.fills.push_back({text_, x, y, argb}); }
        // Path calls leave no trace, so only text drawn with a plain fill can be found in the log.
        void PathAdd(double, double) override {}
        void PathFill(uint32_t) override {}
        void PathStroke(uint32_t, double) override {}
        void PathReset() override {}

    private:
        VeilRecordingEngine& e_;
        std::string text_;
    };

    std::unique_ptr<grTextLayout> Layout(cairo_t*, const char* text, long bytes, const grTextSpec&, double) override
    {
        // Keeps its own copy of the text, so the log doesn't depend on the caller's pointer. A
        // negative length means the text ends at its NUL.
        return std::make_unique<Layout_>(*this, bytes < 0 ? std::string(text) : std::string(text, static_cast<size_t>(bytes)));
    }

    // Returns the first match, or null when the text wasn't drawn. The pointer goes into the list
    // and is invalid after the next build, which clears it.
    const Fill* find(const std::string& text) const
    {
        for (const Fill& f : fills)
            if (f.text == text)
                return &f;
        return nullptr;
    }
};

yRecord* text(const char* s, const char* just = "lt", const char* layer = nullptr)
{
    yRecord* r = new yRecord("text");
    r->SetCString('text', s);
    r->SetCString('just', just);
    r->SetColor('colr', yColor(255, 255, 255, 255));
    if (layer)
        r->SetCString(uint32_t(yStringID::ID("layer")), layer);
    return r;
}

yRecord* group(const char* flow, int32_t gap, std::initializer_list<yRecord*> children)
{
    yRecord* g = new yRecord("group");
    if (flow)
        g->SetCString('flow', flow);
    g->SetInt32('gap.', gap);
    for (yRecord* c : children)
        g->AddChild(c);
    return g;
}

yRecord title(long w, long h)
{
    yRecord r("title");
    r.SetInt32('wdth', int32_t(w));
    r.SetInt32('hght', int32_t(h));
    return r;
}

class grVeilTest : public ::testing::Test {
protected:
    static constexpr long kW = 720, kH = 200;

    // Builds the description into the buffer (cleared first) with the recording engine.
    long build(const yRecord& d, uint32_t mask = 3, int64_t time = 0, grPictureProvider* provider = nullptr)
    {
        // A new overlay for each build, so nothing is carried over from the one before.
        grVeil veil(fonts, d);
        veil.SetTextEngine(&engine);
        engine.fills.clear();
        // Filling with ARGB 0 wipes the pixels of an earlier build; with no fill colour they would
        // stay in the buffer.
        const yColor clear(0, 0, 0, 0);
        return veil.BuildToBuffer(buffer.data(), yRect(kW, kH), kW * 4, provider, mask, time, &clear);
    }
    uint32_t at(long x, long y) const { return buffer[size_t(y * kW + x)]; }

    grFontManager fonts;
    VeilRecordingEngine engine;
    // The starting value makes pixels that were never written recognisable.
    std::vector<uint32_t> buffer = std::vector<uint32_t>(size_t(kW * kH), 0x5a5a5a5a);
};

}  // namespace

TEST_F(grVeilTest, WithoutWidthNothingIsDrawn)
{
    yRecord d("title");
    d.SetInt32('hght', 10);
    d.SetColor('colr', yColor(1, 2, 3, 255));
    d.AddChild(text("x"));
    grVeil veil(fonts, d);
    yRect r(5, 5, 5, 5);
    int64_t scale = 7, dura = 7;
    EXPECT_EQ(veil.LayerInfo(&r, 3, &scale, &dura), -1);
    // The missing width has to be noticed before the background is painted: the title has a
    // colour, yet no pixel may change.
    EXPECT_EQ(veil.BuildToBuffer(buffer.data(), yRect(kW, kH), kW * 4, nullptr, 3, 0, nullptr), -1);
    for (uint32_t v : buffer)
        ASSERT_EQ(v, 0x5a5a5a5au);
}

TEST_F(grVeilTest, BackgroundComesFromDescriptionThenFill)
{
    struct Case { const char* name; bool colr; const yColor* fill; uint32_t expect; };
    const yColor zero(0, 0, 0, 0), blue(0, 0, 255, 128);
    const Case cases[] = {
        {"description colour wins", true, &blue, 0xff102030},
        {"fill colour", false, &blue, 0x800000ff},
        {"fill of ARGB 0 clears", false, &zero, 0},
        {"neither keeps the buffer", false, nullptr, 0x5a5a5a5a},
    };
    // A colour in the description comes before the fill argument. The half-transparent blue ends
    // up as 0x800000ff, so it replaces the old pixels instead of blending with them.
    for (const Case& c : cases) {
        yRecord d = title(kW, kH);
        if (c.colr)
            d.SetColor('colr', yColor(0x10, 0x20, 0x30, 0xff));
        std::fill(buffer.begin(), buffer.end(), 0x5a5a5a5au);
        grVeil veil(fonts, d);
        ASSERT_EQ(veil.BuildToBuffer(buffer.data(), yRect(kW, kH), kW * 4, nullptr, 3, 0, c.fill), 0) << c.name;
        EXPECT_EQ(at(0, 0), c.expect) << c.name;
        EXPECT_EQ(at(kW - 1, kH - 1), c.expect) << c.name;
    }
}

TEST_F(grVeilTest, BufferMustHoldThePicture)
{
    yRecord d = title(kW, kH);
    grVeil veil(fonts, d);
    EXPECT_EQ(veil.BuildToBuffer(nullptr, yRect(kW, kH), kW * 4, nullptr, 3, 0, nullptr), -22);
    // One pixel short of a full row.
    EXPECT_EQ(veil.BuildToBuffer(buffer.data(), yRect(kW, kH), kW * 4 - 4, nullptr, 3, 0, nullptr), -22);
    // Right and bottom are smaller than left and top, so the rectangle is empty and must be
    // refused.
    EXPECT_NE(veil.BuildToBuffer(buffer.data(), yRect(10, 10, 9, 9), kW * 4, nullptr, 3, 0, nullptr), 0);
    // A smaller area over the same rows is fine, and a later full one too.
    EXPECT_EQ(veil.BuildToBuffer(buffer.data(), yRect(0, 0, 99, 49), kW * 4, nullptr, 3, 0, nullptr), 0);
    // The same overlay is used on purpose: whatever it keeps from the smaller build must not limit
    // this one.
    EXPECT_EQ(veil.BuildToBuffer(buffer.data(), yRect(kW, kH), kW * 4, nullptr, 3, 0, nullptr), 0);
}

TEST_F(grVeilTest, VerticalFlowStacksMeasuredHeightsWithGap)
{
    yRecord d = title(kW, kH);
    yRecord* g = group("vertical", 4, {text("a"), text("bbb"), text("cc")});
    // Together with the border this puts the first child at 10 + 5 = 15 across and 10 + 6 = 16
    // down.
    g->SetRect('rect', yRect(10, 10, 700, 190));
    g->SetRect('bord', yRect(5, 6, 0, 0));
    d.AddChild(g);
    ASSERT_EQ(build(d), 0);
    ASSERT_EQ(engine.fills.size(), 3u);
    // Heights 12, 16, 14: tops 16, 16 + 12 + 4, 32 + 16 + 4.
    const double tops[] = {16, 32, 52};
    const char* names[] = {"a", "bbb", "cc"};
    for (int i = 0; i < 3; ++i) {
        const VeilRecordingEngine::Fill* f = engine.find(names[i]);
        ASSERT_NE(f, nullptr) << names[i];
        EXPECT_EQ(f->x, 15) << names[i];
        EXPECT_EQ(f->y, tops[i]) << names[i];
    }
}

TEST_F(grVeilTest, HorizontalFlowOfColourBoxes)
{
    yRecord d = title(kW, kH);
    auto box = [](uint8_t r, uint8_t g, uint8_t b) {
        yRecord* c = new yRecord("colorbox");
        c->SetInt32('wdth', 10);
        c->SetInt32('hght', 5);
        c->SetColor('colr', yColor(r, g, b, 255));
        return c;
    };
    // The boxes are 10 wide with a gap of 2, so they start at 0, 12 and 24 and the last one ends
    // at column 33. With no rectangle the group begins at the picture's corner.
    yRecord* g = group("h", 2, {box(255, 0, 0), box(0, 255, 0), box(0, 0, 255)});
    d.AddChild(g);
    ASSERT_EQ(build(d), 0);
    EXPECT_EQ(at(0, 0), 0xffff0000u);
    EXPECT_EQ(at(9, 4), 0xffff0000u);
    EXPECT_EQ(at(10, 0), 0u);    // the gap
    EXPECT_EQ(at(11, 0), 0u);
    EXPECT_EQ(at(12, 0), 0xff00ff00u);
    EXPECT_EQ(at(24, 0), 0xff0000ffu);
    EXPECT_EQ(at(33, 4), 0xff0000ffu);
    EXPECT_EQ(at(34, 0), 0u);
    EXPECT_EQ(at(0, 5), 0u);     // height 5
}

TEST_F(grVeilTest, CrawlMovesLeftByTimeModuloDuration)
{
    // The text moves left by time modulo duration: 1250 % 500 = 250, so it starts at 300 - 250 =
    // 50. A zero, negative or missing duration leaves it in place. INT64_MAX % 1000 is 807, so
    // very large times must not overflow.
    struct Case { int64_t time; int64_t dura; bool hasDura; double x; };
    const Case cases[] = {
        {1250, 500, true, 50},   {0, 500, true, 300},     {750, 500, true, 50},  {499, 500, true, -199},
        {1250, 0, true, 300},    {1250, -500, true, 300}, {1250, 0, false, 300},
        {INT64_MAX, 1000, true, 300 - 807},
    };
    for (const Case& c : cases) {
        yRecord d = title(kW, kH);
        yRecord* t = text("crawl me", "t", "d");
        t->SetRect('rect', yRect(300, 10, 700, 60));
        if (c.hasDura)
            t->SetInt64('dura', c.dura);
        t->SetInt64('tmsc', 1000);
        d.AddChild(t);
        ASSERT_EQ(build(d, 3, c.time), 0);
        const VeilRecordingEngine::Fill* f = engine.find("crawl me");
        // "crawl me" has 8 bytes and is 80 wide. At -199 it ends at -119, and a text wholly
        // outside the picture isn't drawn at all.
        if (c.x + 80 <= 0) {
            EXPECT_EQ(f, nullptr);   // wholly left of the picture
            continue;
        }
        ASSERT_NE(f, nullptr) << c.time << " " << c.dura;
        EXPECT_EQ(f->x, c.x) << c.time << " " << c.dura;
        EXPECT_EQ(f->y, 10) << c.time << " " << c.dura;
    }
    // A static text never crawls.
    yRecord d = title(kW, kH);
    yRecord* t = text("still", "t");
    // Without a layer key a text is static, so its duration has no effect.
    t->SetRect('rect', yRect(300, 10, 700, 60));
    t->SetInt64('dura', 500);
    d.AddChild(t);
    ASSERT_EQ(build(d, 3, 1250), 0);
    ASSERT_NE(engine.find("still"), nullptr);
    EXPECT_EQ(engine.find("still")->x, 300);
}

TEST_F(grVeilTest, MaskSelectsLayersButChildrenAreAlwaysVisited)
{
    yRecord d = title(kW, kH);
    d.AddChild(text("static"));
    yRecord* crawl = text("crawling", "lt", "dynamic");
    crawl->AddChild(text("inner static"));
    d.AddChild(crawl);
    // Bit 1 selects static and bit 2 dynamic elements. With mask 1 the static child is still drawn
    // although its dynamic parent is skipped.
    struct Case { uint32_t mask; std::vector<std::string> drawn; } cases[] = {
        {1, {"static", "inner static"}},
        {2, {"crawling"}},
        {3, {"static", "crawling", "inner static"}},
        {0, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(build(d, c.mask), 0);
        std::vector<std::string> drawn;
        for (const auto& f : engine.fills)
            drawn.push_back(f.text);
        // Compares the order as well: a parent is drawn before its children.
        EXPECT_EQ(drawn, c.drawn) << c.mask;
    }
}

TEST_F(grVeilTest, ImagesComeFromTheProviderScaledIntoTheirRectangle)
{
    namespace fs = std::filesystem;
    // The process id in the name keeps parallel runs apart, which matters because the directory is
    // deleted at the end.
    const fs::path dir = fs::path(::testing::TempDir()) / ("grVeilTest_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        grPicture p;
        ASSERT_EQ(p.Create(2, 2, 0, nullptr), 0);
        p.DrawColor(yColor(0, 200, 0, 255), yRect(2, 2));
        ASSERT_EQ(p.WriteToFile((dir / "logo.png").c_str()), 0);
    }
    grPathPictureProvider provider(dir.c_str());

    yRecord d = title(kW, kH);
    yRecord* image = new yRecord("image");
    image->SetCString('url.', "logo.png");
    // 40 x 40 pixels with inclusive edges, so the 2 x 2 image is enlarged 20 times; the checks
    // below probe just inside and just outside.
    image->SetRect('rect', yRect(100, 20, 139, 59));
    d.AddChild(image);
    // A missing image moves a flow by 1 + gap.
    yRecord* missing = new yRecord("image");
    missing->SetCString('url.', "none.png");
    yRecord* g = group("v", 4, {missing, text("after")});
    g->SetRect('rect', yRect(300, 50, 700, 190));
    d.AddChild(g);

    ASSERT_EQ(build(d, 3, 0, &provider), 0);
    // The green value 200 is 0xc8.
    EXPECT_EQ(at(100, 20), 0xff00c800u);
    EXPECT_EQ(at(139, 59), 0xff00c800u);
    EXPECT_EQ(at(99, 20), 0u);
    EXPECT_EQ(at(140, 59), 0u);
    EXPECT_EQ(at(100, 60), 0u);
    EXPECT_EQ(provider.ReferenceCount("logo.png"), 0);   // given back after drawing
    ASSERT_NE(engine.find("after"), nullptr);
    EXPECT_EQ(engine.find("after")->y, 50 + 1 + 4);

    // Without a provider images draw nothing.
    ASSERT_EQ(build(d, 3, 0, nullptr), 0);
    // build() clears the buffer first, so 0 here means the image was left out and isn't a leftover
    // of the earlier build.
    EXPECT_EQ(at(100, 20), 0u);
    fs::remove_all(dir);
}

TEST_F(grVeilTest, LayerInfoWidensByChildrenOfTheMask)
{
    yRecord d = title(720, 486);
    // This overlay copies the description while it has no children. With nothing to select, the
    // rectangle stays empty despite the title's size.
    grVeil empty(fonts, d);
    yRect r;
    int64_t scale = -1, dura = -1;
    ASSERT_EQ(empty.LayerInfo(&r, 3, &scale, &dura), 0);
    EXPECT_EQ(r, yRect(0, 0, 0, 0));
    EXPECT_EQ(scale, 0);
    EXPECT_EQ(dura, 0);

    yRecord* s = text("s");
    s->SetRect('rect', yRect(-10, 400, 100, 500));
    d.AddChild(s);
    yRecord* c1 = text("c1", "t", "d");
    c1->SetRect('rect', yRect(0, 0, 2000, 20));
    c1->SetInt64('tmsc', 1000);
    c1->SetInt64('dura', 5000);
    d.AddChild(c1);
    yRecord* c2 = text("c2", "t", "d");
    c2->SetInt64('tmsc', 600);
    c2->SetInt64('dura', 9000);
    d.AddChild(c2);
    grVeil veil(fonts, d);
    ASSERT_EQ(veil.LayerInfo(&r, 1, &scale, &dura), 0);
    // The result is the union of the title's 0, 0, 719, 485 with the child's rectangle, so it may
    // start at a negative position and reach below the picture.
    EXPECT_EQ(r, yRect(-10, 0, 719, 500));
    EXPECT_EQ(scale, 0);
    EXPECT_EQ(dura, 0);
    ASSERT_EQ(veil.LayerInfo(&r, 2, &scale, &dura), 0);
    EXPECT_EQ(r, yRect(0, 0, 2000, 485));
    // Each value is the largest among the selected children, taken separately: the scale comes
    // from c1 and the duration from c2.
    EXPECT_EQ(scale, 1000);
    EXPECT_EQ(dura, 9000);
    // Callers may pass null for results they don't need.
    EXPECT_EQ(veil.LayerInfo(nullptr, 3, nullptr, nullptr), 0);
}

TEST_F(grVeilTest, DescriptionIsCopiedInAndOut)
{
    yRecord d = title(kW, kH);
    d.AddChild(text("one"));
    grVeil veil(fonts, d);
    EXPECT_TRUE(veil.CompareDescription(d));
    d.SetInt32('wdth', 100);   // the overlay kept its own copy
    EXPECT_FALSE(veil.CompareDescription(d));
    // Starts with another tag and a foreign key to show that the target is replaced as a whole,
    // not merged into.
    yRecord out("stale");
    out.SetInt32('zzzz', 1);
    ASSERT_EQ(veil.GetDescription(out), 0);
    EXPECT_EQ(out.AsInt32('wdth'), kW);
    EXPECT_FALSE(out.ExistsID('zzzz'));
    ASSERT_EQ(out.ChildCount(), 1u);
    ASSERT_EQ(veil.SetDescription(d), 0);
    EXPECT_TRUE(veil.CompareDescription(d));
}

TEST_F(grVeilTest, EditorReplacesDescriptionWhileRenderThreadBuilds)
{
    yRecord a = title(160, 60), b = title(160, 60);
    yRecord* ta = text("Live", "c");
    ta->SetCString('FFam', "DejaVu Sans");
    ta->SetInt32('FSiz', 12);
    a.AddChild(ta);
    b.SetColor('colr', yColor(0, 0, 64, 255));
    yRecord* tb = text("Breaking", "lt", "d");
    tb->SetInt64('dura', 200);
    b.AddChild(tb);
    grVeil veil(fonts, a);
    // The render thread reports through atomics, and failures is read for the check only after the
    // join.
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread render([&] {
        // Only the render thread touches this frame, so the overlay is what the two threads
        // contend for.
        std::vector<uint32_t> frame(160 * 60);
        for (int i = 0; i < 40; ++i)
            if (veil.BuildToBuffer(frame.data(), yRect(160, 60), 160 * 4, nullptr, 3, i * 7, nullptr) != 0)
                ++failures;
        done = true;
    });
    // Stops once rendering is done, and after 1000 rounds at the latest.
    for (int i = 0; !done && i < 1000; ++i) {
        veil.SetDescription(i % 2 ? a : b);
        yRecord out;
        veil.GetDescription(out);
        // Both descriptions have a width, so a copy without one would have been taken in the
        // middle of a replacement.
        if (!out.ExistsID('wdth'))
            ++failures;
    }
    render.join();
    EXPECT_EQ(failures.load(), 0);
}
