#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "ckChromaKey.h"
#include "neAudioStage.h"
#include "neChromaKeyAccessor.h"
#include "neMovieMedia.h"
#include "neRenderFixture.h"
#include "yThread.h"

namespace {

TEST(neRenderSessionTest, ZOrderInvisibleAndOpacity) {
    RenderStage s;
    const int32_t r = s.source(s.stage, s.colour(kRed), 1);
    const int32_t g = s.source(s.stage, s.colour(kGreen), 110);
    const int32_t b = s.source(s.stage, s.colour(kBlue), -100);
    s.place(g, 0, 0, 1, 1, 0.5f);
    (void)r;
    auto px = s.frame();
    // Blue under opaque red is hidden; green at 50 % over red.
    EXPECT_TRUE(Near(RenderStage::at(px, 10, 10), Mix(kRed, kGreen, 0.5)));
    EXPECT_TRUE(Near(RenderStage::at(px, 63, 35), Mix(kRed, kGreen, 0.5)));
    // Red invisible: green at 50 % over blue.
    s.edit(r, [](yRecord& e) { e.SetBool(kneInvisible, true); });
    px = s.frame();
    EXPECT_TRUE(Near(RenderStage::at(px, 5, 5), Mix(kBlue, kGreen, 0.5)));
    // Nothing visible: opaque black.
    s.edit(g, [](yRecord& e) { e.SetBool(kneInvisible, true); });
    s.edit(b, [](yRecord& e) { e.SetBool(kneInvisible, true); });
    px = s.frame();
    EXPECT_EQ(kBlack, RenderStage::at(px, 30, 20));
}

TEST(neRenderSessionTest, PlaceholderDrawsItsLinkAndCyclesDrawNothing) {
    RenderStage s;
    const int32_t elsewhere = s.container(s.theater.ArchiveContainer());
    const int32_t red = s.source(elsewhere, s.colour(kRed));
    s.place(red, -0.25f, 0, 0.5f, 1);
    int32_t ph = 0;
    s.theater.AddEvent(kneTypePlaceholder, s.stage, &ph);
    s.edit(ph, [&](yRecord& e) { e.SetInt32(kneLinkedTo, red); });
    auto px = s.frame();
    EXPECT_EQ(kRed, RenderStage::at(px, 5, 18));
    EXPECT_EQ(kBlack, RenderStage::at(px, 60, 18));

    // A -> B -> A: nothing drawn, the pass ends.
    int32_t a = 0, b = 0;
    const int32_t other = s.theater.CreateAuxContainer();
    s.theater.AddEvent(kneTypePlaceholder, other, &a);
    s.theater.AddEvent(kneTypePlaceholder, other, &b);
    s.edit(a, [&](yRecord& e) { e.SetInt32(kneLinkedTo, b); });
    s.edit(b, [&](yRecord& e) { e.SetInt32(kneLinkedTo, a); });
    px = s.frame(1, other);
    EXPECT_EQ(kBlack, RenderStage::at(px, 30, 18));
}

TEST(neRenderSessionTest, LongPlaceholderChainAndDeepTreeDrawSafely) {
    RenderStage s;
    // 100,000 placeholders, each linking to the next, the last to a red source.
    const int32_t archive = s.theater.ArchiveContainer();
    const int32_t red = s.source(archive, s.colour(kRed));
    int32_t next = red;
    for (int i = 0; i < 100000; ++i) {
        int32_t ph = 0;
        ASSERT_EQ(0, s.theater.AddEvent(kneTypePlaceholder, archive, &ph));
        s.edit(ph, [&](yRecord& e) { e.SetInt32(kneLinkedTo, next); });
        next = ph;
    }
    auto px = s.frame(1, next);
    EXPECT_EQ(kBlack, RenderStage::at(px, 30, 18));   // beyond the link limit: nothing
    // A web: 40 levels of containers holding two placeholders to the next level (2^40 paths).
    int32_t level = s.container(archive);
    s.source(level, s.colour(kBlue));
    for (int i = 0; i < 40; ++i) {
        const int32_t up = s.container(archive);
        for (int k = 0; k < 2; ++k) {
            int32_t ph = 0;
            s.theater.AddEvent(kneTypePlaceholder, up, &ph);
            s.edit(ph, [&](yRecord& e) { e.SetInt32(kneLinkedTo, level); });
        }
        level = up;
    }
    px = s.frame(1, level);
    EXPECT_EQ(kBlue, RenderStage::at(px, 30, 18));
    // A tree as deep as the theater allows, red at the bottom, draws it.
    int32_t parent = s.stage;
    for (long d = 1; d < neTheater::kMaxEventDepth - 1; ++d) parent = s.container(parent);
    s.source(parent, s.colour(kGreen));
    px = s.frame();
    EXPECT_EQ(kGreen, RenderStage::at(px, 30, 18));
}

TEST(neRenderSessionTest, CropRotationAndPlacement) {
    RenderStage s;
    // 4 x 2 picture: left half red, right half blue.
    const uint32_t pic[8] = {kRed, kRed, kBlue, kBlue, kRed, kRed, kBlue, kBlue};
    const int32_t track = s.install(new nePictureRenderer(pic, 4, 2));
    const int32_t src = s.source(s.stage, track);
    s.place(src, 0, 0, 1, 1);
    auto px = s.frame();
    EXPECT_EQ(kRed, RenderStage::at(px, 4, 18));
    EXPECT_EQ(kBlue, RenderStage::at(px, 60, 18));
    // Crop the right two columns: red fills the frame.
    s.edit(src, [](yRecord& e) { e.SetRect(knePosCrop, yRect(0, 0, 2, 0)); });
    px = s.frame();
    EXPECT_EQ(kRed, RenderStage::at(px, 4, 18));
    EXPECT_EQ(kRed, RenderStage::at(px, 60, 18));
    // Uncropped, turned 180 degrees: blue on the left.
    s.edit(src, [](yRecord& e) {
        e.SetRect(knePosCrop, yRect(0, 0, 0, 0));
        e.SetFloat(knePosRotationZ, 180.0f);
    });
    px = s.frame();
    EXPECT_EQ(kBlue, RenderStage::at(px, 4, 18));
    EXPECT_EQ(kRed, RenderStage::at(px, 60, 18));
    // A quarter of the frame in the top left corner, 90 degrees: a square of 16 x 16 pixels
    // (the quad is 32 x 18 turned) centred at (16, 9).
    s.edit(src, [](yRecord& e) {
        e.SetFloat(knePosRotationZ, 90.0f);
        e.SetFloatPoint(knePosActualCentre, yFloatPoint(-0.25f, -0.25f));
        e.SetFloatPoint(knePosActualSize, yFloatPoint(0.5f, 0.5f));
    });
    px = s.frame();
    EXPECT_EQ(kBlack, RenderStage::at(px, 2, 9));     // outside the turned quad (it is 18 wide)
    EXPECT_NE(kBlack, RenderStage::at(px, 16, 2));    // inside (it is 32 tall)
    EXPECT_EQ(kBlack, RenderStage::at(px, 50, 30));
    // A tilted quad draws inside its box and leaves the far corner black.
    s.edit(src, [](yRecord& e) {
        e.SetFloat(knePosRotationZ, 0.0f);
        e.SetFloatPoint(knePosActualCentre, yFloatPoint(0, 0));
        e.SetFloatPoint(knePosActualSize, yFloatPoint(1, 1));
        e.SetFloatPoint(knePosRotation, yFloatPoint(0, 60));
    });
    px = s.frame();
    EXPECT_NE(kBlack, RenderStage::at(px, 32, 18));
    EXPECT_EQ(kBlack, RenderStage::at(px, 1, 18));
}

TEST(neRenderSessionTest, BadPlacementValuesAreClampedOrRefused) {
    RenderStage s;
    const int32_t src = s.source(s.stage, s.colour(kRed));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Each case draws a frame (no crash, no endless loop) whose corners and centre show how the
    // value was taken: a bad value falls back to its default, a huge one is clamped.
    struct Case {
        const char* what;
        float cx, cy, w, h, rot;
        uint32_t expect;
    } cases[] = {
        {"NaN centre: centred", nan, 0, 1, 1, 0, kRed},
        {"infinite size: refused", 0, 0, inf, inf, 0, kBlack},
        {"huge size: clamped, covers the frame", 0, 0, 1e30f, 1e30f, 0, kRed},
        {"huge centre: clamped far off the frame", 1e30f, 0, 1, 1, 0, kBlack},
        {"NaN rotation: upright", 0, 0, 1, 1, nan, kRed},
        {"negative width: refused", 0, 0, -1, 1, 0, kBlack},
        {"NaN size: refused", 0, 0, nan, nan, 0, kBlack},
    };
    for (const Case& c : cases) {
        s.edit(src, [&](yRecord& e) {
            e.SetFloatPoint(knePosActualCentre, yFloatPoint(c.cx, c.cy));
            e.SetFloatPoint(knePosActualSize, yFloatPoint(c.w, c.h));
            e.SetFloat(knePosRotationZ, c.rot);
        });
        auto px = s.frame();
        for (auto [x, y] : {std::pair{1, 1}, {RenderStage::W - 2, 1}, {RenderStage::W / 2, RenderStage::H / 2},
                            {1, RenderStage::H - 2}, {RenderStage::W - 2, RenderStage::H - 2}})
            EXPECT_EQ(c.expect, RenderStage::at(px, x, y)) << c.what << " at " << x << "," << y;
    }
}

// A layer container mid-transition: [wrapper(copy of R), incoming G, transition].
struct Fade {
    int32_t layer, wrapper, incoming, transition;
};
Fade make_fade(RenderStage& s, int32_t parent, uint32_t from, uint32_t to, int64_t start, int64_t duration) {
    Fade f{};
    f.layer = s.container(parent);
    f.wrapper = s.container(f.layer);
    s.source(f.wrapper, s.colour(from));
    f.incoming = s.container(f.layer);
    s.source(f.incoming, s.colour(to));
    f.transition = s.transition(f.layer, f.wrapper, f.incoming, start, duration);
    s.theater.StartAction(f.wrapper, start, duration, 4);
    return f;
}

TEST(neRenderSessionTest, CrossFadeIsLinearAndRetiresToOneChild) {
    RenderStage s;
    const int64_t T = 1000000, D = 1000000;
    const Fade f = make_fade(s, s.stage, kRed, kGreen, T, D);
    for (double p : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        auto px = s.frame(T + int64_t(p * D) - (p == 1.0 ? 1 : 0));
        EXPECT_TRUE(Near(RenderStage::at(px, 20, 20), Mix(kRed, kGreen, p), 2)) << "p " << p;
    }
    EXPECT_EQ(3, s.theater.CountEventChildren(f.layer));
    auto px = s.frame(T + D + 33333);
    EXPECT_EQ(kGreen, RenderStage::at(px, 20, 20));
    EXPECT_EQ(1, s.theater.CountEventChildren(f.layer));
    EXPECT_EQ(f.incoming, s.theater.GetEventChild(f.layer, 0));
    EXPECT_EQ(1, s.session->GetCounters().retired);
}

TEST(neRenderSessionTest, WrapperDrawsItsNewestChildOnly) {
    RenderStage s;
    const Fade f = make_fade(s, s.stage, kRed, kGreen, 1000, 1000000);
    // A retake puts the newer copy in front: blue at position 0 of the wrapper.
    const int32_t newer = s.container(f.wrapper);
    s.source(newer, s.colour(kBlue));
    s.edit(f.wrapper, [&](yRecord& w) {
        yRecord* moved = w.RemoveChildPtr(s.theater.GetEvent(newer));
        ASSERT_NE(nullptr, moved);
        w.AddChild(moved, 0);
    });
    auto px = s.frame(1000);   // p = 0: the outgoing side alone
    EXPECT_EQ(kBlue, RenderStage::at(px, 20, 20));
}

TEST(neRenderSessionTest, MatteWipeFollowsTheMatteWithASoftEdge) {
    RenderStage s;
    // Matte: left half black (goes first), right half white.
    std::vector<uint32_t> matte(64 * 36);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x) matte[size_t(y) * 64 + x] = x < 32 ? 0xFF000000u : 0xFFFFFFFFu;
    const int32_t asset = 77;
    s.install(new nePictureRenderer(matte.data(), 64, 36, kneRendererMatte), asset);
    const Fade f = make_fade(s, s.stage, kRed, kGreen, 1000, 1000000);
    s.edit(f.transition, [&](yRecord& e) { e.SetInt32(kneTransitionAsset, asset); });
    auto px = s.frame(1000 + 500000);
    EXPECT_EQ(kGreen, RenderStage::at(px, 5, 10));
    EXPECT_EQ(kRed, RenderStage::at(px, 60, 10));
    // The built-in wipe: left to right, half way.
    const int32_t wipe_asset = 78;
    s.install(new neTransitionRenderer(neTransitionRenderer::kWipe, 0.0f), wipe_asset);
    s.edit(f.transition, [&](yRecord& e) { e.SetInt32(kneTransitionAsset, wipe_asset); });
    px = s.frame(1000 + 500000);
    EXPECT_EQ(kGreen, RenderStage::at(px, 10, 10));
    EXPECT_EQ(kRed, RenderStage::at(px, 50, 10));
}

TEST(neRenderSessionTest, WholeScreenBlendsOutgoingAgainstIncomingSides) {
    RenderStage s;
    const int32_t live = s.theater.LiveContainer();
    // Layer 1: mid-fade red -> green (its own fade is not blended again); layer 2: blue quarter.
    const Fade f = make_fade(s, live, kRed, kGreen, 1000, 1000000);
    s.edit(f.layer, [](yRecord& e) { e.SetInt32(kneZOrder, 1); });
    const int32_t top = s.container(live, 100);
    const int32_t blue = s.source(top, s.colour(kBlue));
    s.place(blue, 0.25f, 0, 0.5f, 1);
    int32_t whole = 0;
    s.theater.AddEvent(kneTypeTransition, live, &whole, 1);
    const int32_t both[2] = {f.layer, top};
    s.theater.AssociateEvents(whole, 2, both);
    s.theater.StartAction(whole, 1000, 2000000, 4);
    // At p = 1/4 of the whole-screen fade: red (outgoing side) -> green (incoming side).
    auto px = s.frame(1000 + 500000, live);
    EXPECT_TRUE(Near(RenderStage::at(px, 5, 5), Mix(kRed, kGreen, 0.25), 2));
    EXPECT_EQ(kBlue, RenderStage::at(px, 60, 5));
    // Both retire when done; the live container keeps its layers.
    px = s.frame(1000 + 2000000 + 1, live);
    EXPECT_EQ(kGreen, RenderStage::at(px, 5, 5));
    EXPECT_EQ(0, s.theater.GetEventChildByEventType(live, kneTypeTransition));
    EXPECT_EQ(1, s.theater.CountEventChildren(f.layer));
}

TEST(neRenderSessionTest, SharedRendererRendersOncePerPass) {
    RenderStage s;
    auto* clock = new neTimeEncodingRenderer(1000);
    clock->AddRef();
    const int32_t track = s.install(clock);
    // The same clip on both sides of a fade.
    const int32_t layer = s.container(s.stage);
    const int32_t out = s.container(layer), in = s.container(layer);
    s.theater.StartAction(s.source(out, track), 1, 0, 0);
    s.theater.StartAction(s.source(in, track), 1, 0, 0);
    s.transition(layer, out, in, 1, 10000000);
    s.frame(2000000);
    s.frame(3000000);
    EXPECT_EQ(2, clock->Draws());
    clock->Release();
}

// A 16 x 16 red renderer that draws only while awake, as movie renderers do.
class SleepyRenderer : public neRenderer {
public:
    SleepyRenderer() { neUtils::MakeVideoFormat(16, 16, knePremultipliedARGB, format_); }
    void Wake() override {
        wakes.fetch_add(1);
        awake.store(true);
    }
    void Sleep() override { awake.store(false); }
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings&) override {
        neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
        void* p = nullptr;
        if (!awake.load() || !b || b->LockPixels(&p) != 0 || !p) return -1;
        for (int32_t y = 0; y < 16; ++y)
            std::fill_n(static_cast<uint32_t*>(p) + y * (b->BytesPerRow() / 4), 16, kRed);
        b->SetRendererID(RendererID());
        return 0;
    }
    std::atomic<bool> awake{false};
    std::atomic<int> wakes{0};
};

TEST(neRenderSessionTest, ARendererAsleepIsWokenBeforeItDraws) {
    RenderStage s;
    auto* r = new SleepyRenderer();
    r->AddRef();
    s.source(s.stage, s.install(r));
    EXPECT_EQ(kRed, RenderStage::at(s.frame(1), 30, 18));
    EXPECT_TRUE(r->awake.load());
    // Put to sleep between passes (a shot off air and back): the next pass wakes it again.
    r->Sleep();
    EXPECT_EQ(kRed, RenderStage::at(s.frame(2), 30, 18));
    EXPECT_GE(r->wakes.load(), 2);
    r->Release();
}

TEST(neRenderSessionTest, SampleNumberIsLocalTimeInTheRendererTimescale) {
    RenderStage s;
    const int32_t src = s.source(s.stage, s.install(new neTimeEncodingRenderer(1000)));
    s.theater.StartAction(src, 5000000, 0, 0);
    auto px = s.frame(5000000 + 1234000);
    EXPECT_EQ(1234, neTimeEncodingRenderer::Decode(RenderStage::at(px, 1, 1)));
}

// Tick times are whole microseconds (tick n of a 30 Hz clock at (n x 1,000,000 + 15) / 30): a
// 30 fps source started at a tick is asked for frame k at the k-th tick after, never frame k - 1.
TEST(neRenderSessionTest, SampleNumberAtTickTimesIsTheFrameOfThatTick) {
    RenderStage s;
    const auto tick = [](int64_t n) { return (n * 1000000 + 15) / 30; };
    const int32_t src = s.source(s.stage, s.install(new neTimeEncodingRenderer(30)));
    for (int64_t start : {1, 3, 7}) {
        s.theater.StartAction(src, tick(start), 0, 0);
        for (int64_t k = 0; k < 12; ++k)
            EXPECT_EQ(k, neTimeEncodingRenderer::Decode(RenderStage::at(s.frame(tick(start + k)), 1, 1)))
                << "started at tick " << start << ", " << k << " ticks later";
    }
}

// Runs a source over blue as a take runs it (from 1 s, for span) with what store puts in its
// event, a picture source and a tone source in turn, and checks them 0.5 s and 2.25 s past the take:
// the picture's sample (-1: the blue shows) and whether the tone sounds (twice late, a block apart,
// where the source runs on without a jump).
template <class Tone>
void ExpectSourceEnd(const std::function<void(yRecord&)>& store, int64_t span, int64_t shown_early,
                     int64_t shown_late, bool heard_late) {
    constexpr int64_t kStart = 1000000;
    RenderStage s;
    s.source(s.stage, s.colour(kBlue), -1);
    const int32_t clip = s.source(s.stage, s.install(new neTimeEncodingRenderer(1000)));
    s.edit(clip, store);
    s.theater.StartAction(clip, kStart, span, 6);
    EXPECT_EQ(shown_early, neTimeEncodingRenderer::Decode(RenderStage::at(s.frame(kStart + 500000), 1, 1)));
    const uint32_t late = RenderStage::at(s.frame(kStart + 2250000), 1, 1);
    if (shown_late < 0)
        EXPECT_EQ(kBlue, late);
    else
        EXPECT_EQ(shown_late, neTimeEncodingRenderer::Decode(late));

    AudioStage a;
    const int32_t tone = a.source(a.stage, a.install(new Tone(1000.0, 0.5)));
    a.edit(tone, store);
    a.theater.StartAction(tone, kStart, span, 6);
    EXPECT_GT(AudioStage::Peak(a.block(kStart + 500000), 0), 8000);
    EXPECT_EQ(heard_late, AudioStage::Peak(a.block(kStart + 2250000), 0) > 8000);
    EXPECT_EQ(heard_late, AudioStage::Peak(a.block(kStart + 2250000 + 33333), 0) > 8000);
}

// A source whose media plays 1 s (its action's span) over blue, with each end action: at 0.5 s
// all three show their time and sound; at 2.25 s stop holds the last unit before the end and is
// silent, hide shows the blue and is silent, loop plays from the in point again (0.25 s) and
// sounds. The end action decides even under play flags 6 (action flag 2).
TEST(neRenderSessionTest, SourcesEndAsTheirEndActionSays) {
    struct Case {
        const char* what;
        int32_t end_action;   // -1: none stored (a new shot)
        int64_t shown_late;   // sample at 2.25 s; -1: the blue
        bool heard_late;
    } cases[] = {
        {"none stored", -1, 999, false},
        {"stop", kneEndStop, 999, false},
        {"hide", kneEndHide, -1, false},
        {"loop", kneEndLoop, 250, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectSourceEnd<neToneRenderer>([&](yRecord& e) {
            if (c.end_action >= 0) e.SetInt32(kneDefaultActionFlags, c.end_action);
        }, 1000000, 500, c.shown_late, c.heard_late);
    }
}

// A tone whose length (an hour) is known, so that an out point can count back from its end.
class neTimedToneRenderer : public neToneRenderer {
public:
    using neToneRenderer::neToneRenderer;
    int64_t Timescale() override { return 1000000; }
};

// An hour of media over blue, with in point 0.25 s and out point 1.25 s (stored as the distance
// from the hour's end), run for its length as a take runs it: at 0.5 s it shows 0.75 s and
// sounds; at 2.25 s stop holds the last unit before 1.25 s in silence, hide shows the blue in
// silence, loop plays 0.5 s and sounds. Without an out point it plays on.
TEST(neRenderSessionTest, SourcesPlayFromTheirInPointToTheirOutPoint) {
    constexpr int64_t kHour = int64_t(3600) * 1000000, kOut = kHour - 1250000;
    struct Case {
        const char* what;
        int32_t end_action;
        int64_t out_offset;
        int64_t shown_late;   // sample at 2.25 s; -1: the blue
        bool heard_late;
    } cases[] = {
        {"no out point", kneEndStop, 0, 2500, true},
        {"stop", kneEndStop, kOut, 1249, false},
        {"hide", kneEndHide, kOut, -1, false},
        {"loop", kneEndLoop, kOut, 500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectSourceEnd<neTimedToneRenderer>([&](yRecord& e) {
            e.SetInt32(kneDefaultActionFlags, c.end_action);
            e.SetInt64(kneMediaIn, 250000);
            if (c.out_offset) e.SetInt64(kneMediaOut, c.out_offset);
        }, kHour, 750, c.shown_late, c.heard_late);
    }
}

TEST(neRenderSessionTest, KeyedGreenScreen) {
    RenderStage s;
    // Green screen with a red block in the middle.
    std::vector<uint32_t> pic(32 * 18, 0xFF00C000u);
    for (int y = 6; y < 12; ++y)
        for (int x = 12; x < 20; ++x) pic[size_t(y) * 32 + x] = 0xFFE02020u;
    const int32_t channel = s.container(s.stage);
    s.source(channel, s.install(new nePictureRenderer(pic.data(), 32, 18)));
    neChromaKeyAccessor key;
    ASSERT_EQ(0, key.Create(&s.theater, "asset-1"));
    ckParameters p;
    ckChromaKey::Param_Defaults(p);
    ASSERT_EQ(0, ckChromaKey::Param_AutoConfigure(p, pic.data(), 32, 18, 32 * 4, 'ARGB'));
    p.active = true;
    key.SetParameters(p);
    int32_t k = 0;
    s.theater.AddEvent(kneTypeChromaKey, channel, &k, 0, -10000000);
    s.edit(k, [&](yRecord& e) { e.SetInt32(kneChromaKeyID, key.ConfigID()); });
    // The chroma key filter: the panel's grab of the frame before keying.
    auto* filter = new neFilterRenderer("chroma key");
    filter->AddRef();
    s.edit(k, [&](yRecord& e) { e.SetInt32(kneSourceID, s.install(filter)); });
    filter->Frame().Request(0, key.ConfigID());
    // Behind the channel: blue.
    s.source(s.stage, s.colour(kBlue), -1);
    auto px = s.frame();
    EXPECT_EQ(kBlue, RenderStage::at(px, 3, 3));           // keyed out
    EXPECT_TRUE(Near(RenderStage::at(px, 32, 18), 0xFFE02020u, 2));   // kept
    ASSERT_TRUE(filter->Frame().WaitFilled(0));
    EXPECT_EQ(32, filter->Frame().Width());
    std::vector<uint32_t> grab;
    filter->Frame().CopyPixels(grab);
    EXPECT_EQ(0xFF00C000u, grab[0]);
    EXPECT_EQ(0xFFE02020u, grab[size_t(8) * 32 + 16]);
    // The picture did not change, yet a new request is filled by the next pass.
    filter->Frame().Request(0, key.ConfigID());
    s.frame(2);
    EXPECT_FALSE(filter->Frame().IsRequested());
    filter->Release();
}

namespace {
// Premultiplied frames drawn as they are, the one chosen by `shown` (a new frame each change).
class ChosenFrames : public neRenderer {
public:
    ChosenFrames(std::vector<std::vector<uint32_t>> frames, int32_t w, int32_t h)
        : neRenderer('tcfr'), frames_(std::move(frames)), w_(w), h_(h) {
        neUtils::MakeVideoFormat(w, h, knePremultipliedARGB, format_);
    }
    long RenderToBuffer(const neRenderPlug* plugs, long, const neRenderSettings&) override {
        neBuffer* b = plugs[0].buffer;
        const int64_t n = shown.load();
        if (b->RendererID() == RendererID() && b->SampleNumber() == n) return 0;
        void* p = nullptr;
        if (b->LockPixels(&p) != 0) return -1;
        for (int32_t y = 0; y < h_; ++y)
            std::memcpy(static_cast<uint8_t*>(p) + int64_t(y) * b->BytesPerRow(), frames_[size_t(n)].data() + size_t(y) * w_,
                        size_t(w_) * 4);
        b->SetStraightAlpha(false);
        b->SetRendererID(RendererID());
        b->SetSampleNumber(n);
        return 0;
    }
    std::atomic<int64_t> shown{0};

private:
    std::vector<std::vector<uint32_t>> frames_;
    int32_t w_, h_;
};
}  // namespace

// A keyed layer keys the rows its quad reaches as the rows are drawn (the whole picture first where
// it is tiled, tilted or reduced beyond 2x): every placement draws exactly what the picture keyed
// beforehand draws, frame after frame of a moving source, on render workers, and again when a later
// pass of the same frame reaches rows an earlier placement did not.
TEST(neRenderSessionTest, KeyedMovingLayersDrawAsTheirPicturesKeyedBeforehand) {
    constexpr int32_t w = 40, h = 24, kFrames = 3;
    // Green screens with a red block moving down and right, soft at its edge.
    std::vector<std::vector<uint32_t>> screens, keyed;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<uint32_t> pic(size_t(w) * h, 0xFF00C000u);
        for (int y = 2 + 5 * f; y < 10 + 5 * f; ++y)
            for (int x = 4 + 9 * f; x < 14 + 9 * f; ++x)
                pic[size_t(y) * w + x] = x == 4 + 9 * f || y == 2 + 5 * f ? 0xFF709020u : 0xFFE02020u;
        screens.push_back(pic);
    }
    ckParameters p;
    ckChromaKey::Param_Defaults(p);
    ASSERT_EQ(0, ckChromaKey::Param_AutoConfigure(p, screens[0].data(), w, h, w * 4, 'ARGB'));
    p.active = true;
    auto table = std::make_unique<ckKeyTable>();
    table->Build(p);
    for (const auto& pic : screens) {
        std::vector<uint32_t> k(pic.size());
        ckChromaKey::KeyRowsFrom(*table, k.data(), w, pic.data(), w, w, 0, h);
        keyed.push_back(k);
    }
    ASSERT_NE(keyed[0], keyed[1]);

    struct Case {
        const char* name;
        float cx, cy, sw, sh;
        float rot_z, tilt;
        yRect crop;
        int32_t mode;
    } cases[] = {
        {"scaled 0.98", 0, 0, 0.98f, 0.98f, 0, 0, yRect(0, 0, 0, 0), 0},
        {"picture in picture", 0.25f, -0.25f, 0.5f, 0.5f, 0, 0, yRect(0, 0, 0, 0), 0},
        {"one to one, moved", 0.1f, 0.05f, 40.0f / 64, 24.0f / 36, 0, 0, yRect(0, 0, 0, 0), 0},
        {"enlarged", 0, 0.1f, 1.7f, 1.7f, 0, 0, yRect(0, 0, 0, 0), 0},
        {"off the top", 0, -0.45f, 0.6f, 0.6f, 0, 0, yRect(0, 0, 0, 0), 0},
        {"rotated 30", 0, 0, 0.8f, 0.8f, 30, 0, yRect(0, 0, 0, 0), 0},
        {"rotated 90", 0, 0, 0.6f, 0.9f, 90, 0, yRect(0, 0, 0, 0), 0},
        {"cropped", 0, 0, 0.7f, 0.7f, 0, 0, yRect(3, 5, 2, 4), 0},
        {"top rows only", 0, 0, 0.9f, 0.9f, 0, 0, yRect(0, 0, 0, 16), 0},
        {"tilted", 0, 0, 0.8f, 0.8f, 0, 40, yRect(0, 0, 0, 0), 0},
        {"beyond 2x", 0.1f, 0.1f, 0.12f, 0.12f, 0, 0, yRect(0, 0, 0, 0), 0},
        {"tiled", 0, 0, 0.3f, 0.3f, 0, 0, yRect(0, 0, 0, 0), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderStage keying, reference;
        keying.session->CreateWorkerThreads(3);
        reference.session->CreateWorkerThreads(3);
        auto* screen = new ChosenFrames(screens, w, h);
        auto* beforehand = new ChosenFrames(keyed, w, h);
        // Behind each: blue; the keyed layer in a channel with the key.
        int32_t layers[2], channels[2];
        for (RenderStage* st : {&keying, &reference}) {
            const int i = st == &reference;
            st->source(st->stage, st->colour(kBlue), -1);
            channels[i] = st->container(st->stage);
            layers[i] = st->source(channels[i], st->install(i ? beforehand : screen));
        }
        neChromaKeyAccessor key;
        ASSERT_EQ(0, key.Create(&keying.theater, "asset-1"));
        key.SetParameters(p);
        int32_t k = 0;
        keying.theater.AddEvent(kneTypeChromaKey, channels[0], &k, 0, -10000000);
        keying.edit(k, [&](yRecord& e) { e.SetInt32(kneChromaKeyID, key.ConfigID()); });
        const auto place = [&](float cx, float cy, float sw, float sh, float rz, float tilt, const yRect& crop, int32_t mode) {
            for (int i = 0; i < 2; ++i) {
                RenderStage& st = i ? reference : keying;
                st.place(layers[i], cx, cy, sw, sh);
                st.edit(layers[i], [&](yRecord& e) {
                    e.SetFloat(knePosRotationZ, rz);
                    e.SetFloatPoint(knePosRotation, yFloatPoint(tilt, 0));
                    e.SetRect(knePosCrop, crop);
                    e.SetInt32(knePosDrawMode, mode);
                });
            }
        };
        place(c.cx, c.cy, c.sw, c.sh, c.rot_z, c.tilt, c.crop, c.mode);
        int64_t t = 1;
        for (int f = 0; f < kFrames; ++f, ++t) {
            screen->shown = f;
            beforehand->shown = f;
            ASSERT_EQ(reference.frame(t), keying.frame(t)) << "frame " << f;
        }
        // The same frame placed whole: rows the placement above did not reach are keyed now.
        place(0, 0, 0.98f, 0.98f, 0, 0, yRect(0, 0, 0, 0), 0);
        ASSERT_EQ(reference.frame(t), keying.frame(t)) << "placed whole";
    }
}

TEST(neRenderSessionTest, FlagEightDrawsIntoTheSessionScratch) {
    RenderStage s;
    s.source(s.stage, s.colour(kRed));
    s.session->SetTime(1);
    ASSERT_EQ(0, s.session->PrepareRender(kneRenderNoPresent, s.stage));
    ASSERT_EQ(0, s.session->Render());
    EXPECT_EQ(0, s.device->PresentedCount());
    const neBuffer* scratch = s.session->ScratchFrame();
    ASSERT_EQ(RenderStage::W, scratch->Width());
    EXPECT_EQ(kRed, scratch->Pixels()[0]);
}

TEST(neRenderSessionTest, DrawnEventChoice) {
    RenderStage s;
    const int32_t live = s.theater.LiveContainer();
    s.source(live, s.colour(kRed));
    const int32_t playing = s.theater.CreateAuxContainer();
    s.source(playing, s.colour(kGreen));
    // Neither given: the live container; the playing event next; the pass's id first of all.
    EXPECT_EQ(kRed, RenderStage::at(s.frame(1, 0), 1, 1));
    s.session->SetPlayingEvent(playing);
    EXPECT_EQ(kGreen, RenderStage::at(s.frame(1, 0), 1, 1));
    s.source(s.stage, s.colour(kBlue));
    EXPECT_EQ(kBlue, RenderStage::at(s.frame(1, s.stage), 1, 1));
}

TEST(neRenderSessionTest, WorkersDrawTheSameFrame) {
    RenderStage s;
    const Fade f = make_fade(s, s.stage, kRed, kGreen, 1000, 1000000);
    (void)f;
    const int32_t b = s.source(s.stage, s.colour(0x80FFFFFFu), 5);
    s.place(b, 0.1f, 0.1f, 0.6f, 0.3f);
    s.edit(b, [](yRecord& e) { e.SetFloat(knePosRotationZ, 30.0f); });
    const auto one = s.frame(400000);
    ASSERT_EQ(0, s.session->CreateWorkerThreads(3));
    const auto four = s.frame(400000);
    EXPECT_EQ(one, four);
}

TEST(neRenderSessionTest, ReadLockedPrepareSkipsRetirementAndDoesNotDeadlock) {
    RenderStage s;
    const Fade f = make_fade(s, s.stage, kRed, kGreen, 1000, 1000);
    s.session->SetTime(1000000);
    ASSERT_EQ(0, s.theater.LockRead());
    EXPECT_EQ(0, s.session->PrepareRender(0, s.stage));
    EXPECT_EQ(3, s.theater.CountEventChildren(f.layer));
    s.theater.UnlockRead();
    EXPECT_EQ(0, s.session->Render());
    EXPECT_EQ(0, s.session->PrepareRender(0, s.stage));
    EXPECT_EQ(1, s.theater.CountEventChildren(f.layer));
}

// A pass over a movie whose decode thread is held reading: a pass that waits for exact frames
// (flag 8: a take's warm-up) asking for a frame ahead of the ring, and a program pass finding the
// movie asleep (a shot cued or taken that nobody woke). Neither waits for the decoder holding the
// theater's lock: a writer never queues behind the pass and, as the lock lets writers go first,
// stops every other reader with it (the program's passes).
TEST(neRenderSessionTest, APassWaitsForNoDecoderUnderTheTheaterLock) {
    const struct {
        const char* what;
        bool awake;
        int32_t flags;
        int64_t time;
    } cases[] = {{"a flag-8 pass a second in", true, kneRenderNoPresent, 1 + 1000000}, {"a program pass, asleep", false, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StallGate gate;
        RenderStage s;
        ScriptedMovie* movie = ScriptedMovie::Video(RenderStage::W, RenderStage::H, &gate);
        auto* r = new neMovieVideoRenderer(movie, 0);
        movie->Release();
        r->AddRef();   // read after the list let it go
        const int32_t src = s.source(s.stage, s.install(r));
        s.theater.StartAction(src, 1, 0, 0);
        if (c.awake) {
            r->Wake();
            // The ring holds the first frames and the decode thread rests until a pass asks further on.
            for (int i = 0; i < 10000 && r->DecodedFrames() < neMovieVideoRenderer::kRingFrames; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(neMovieVideoRenderer::kRingFrames, r->DecodedFrames()) << "the ring was never filled";
        }
        gate.Close();
        std::thread pass([&] {
            s.session->SetTime(c.time);
            EXPECT_EQ(0, s.session->PrepareRender(c.flags, s.stage));
            EXPECT_EQ(0, s.session->Render());
        });
        const bool held = gate.AwaitHeld();
        const bool free = held && s.theater.Lock().LockWrite(true) == 0;
        if (free) s.theater.Lock().UnlockWrite();
        gate.Open();
        pass.join();
        EXPECT_TRUE(held) << "the decoder was never asked for a frame";
        EXPECT_TRUE(free) << "the pass held the theater's lock while it waited for the decoder";
        EXPECT_FALSE(gate.Overstayed());
        EXPECT_TRUE(r->IsAwake());
        s.list.RemoveAndDeleteAll();
        r->Release();
    }
}

// A movie whose decoder never catches up: its preroll gives up at once, and each render notes
// whether it was asked to wait for its exact frame (flag 8) while the theater's lock was held.
class LateMovie : public neMovieTrackRenderer {
public:
    explicit LateMovie(neTheater& theater) : neMovieTrackRenderer(kneRendererMovieVideo), theater_(theater) {
        neUtils::MakeVideoFormat(16, 16, knePremultipliedARGB, format_);
        woken_.store(true);
    }
    void WakeSoon() override {}
    long Preroll(int64_t) override {
        prerolls.fetch_add(1);
        return -1;
    }
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override {
        if ((settings.flags & 8) && theater_.Lock().ThreadReadDepth() > 0) waits_under_lock.fetch_add(1);
        neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
        void* p = nullptr;
        if (!b || b->LockPixels(&p) != 0 || !p) return -1;
        for (int32_t y = 0; y < 16; ++y) std::fill_n(static_cast<uint32_t*>(p) + y * (b->BytesPerRow() / 4), 16, kRed);
        b->SetRendererID(RendererID());
        return 0;
    }
    std::atomic<int> prerolls{0}, waits_under_lock{0};

private:
    neTheater& theater_;
};

// A pass waiting for exact frames prerolls its movies once and, when one is still not ready, draws
// it as it is rather than wait for it again under the lock; a live pass (no flag 8) prerolls
// nothing. Both draw the movie.
TEST(neRenderSessionTest, AMovieNotReadyAfterItsPrerollIsDrawnWithoutWaitingUnderTheLock) {
    const struct {
        int32_t flags;
        int prerolls;
    } cases[] = {{kneRenderNoPresent, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        RenderStage s;
        auto* movie = new LateMovie(s.theater);
        movie->AddRef();
        s.source(s.stage, s.install(movie));
        if (c.flags) {
            s.session->SetTime(1);
            ASSERT_EQ(0, s.session->PrepareRender(c.flags, s.stage));
            ASSERT_EQ(0, s.session->Render());
            const neBuffer* scratch = s.session->ScratchFrame();
            EXPECT_EQ(kRed, scratch->Pixels()[18 * (scratch->BytesPerRow() / 4) + 30]);
        } else {
            EXPECT_EQ(kRed, RenderStage::at(s.frame(1), 30, 18));
        }
        EXPECT_EQ(c.prerolls, movie->prerolls.load());
        EXPECT_EQ(0, movie->waits_under_lock.load());
        s.list.RemoveAndDeleteAll();
        movie->Release();
    }
}

TEST(neRenderSessionTest, TreeEditsWhileRendering) {
    RenderStage s;
    const int32_t red = s.colour(kRed), green = s.colour(kGreen);
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        for (int i = 0; i < 200; ++i) {
            const int32_t c = s.container(s.stage, i % 7);
            s.source(c, i % 2 ? red : green);
            if (i % 3 == 0) s.theater.DeleteEvent(c);
            if (i % 10 == 0) s.theater.StartAction(c, 1, 1000, 4);
        }
        stop = true;
    });
    ASSERT_EQ(0, s.session->CreateWorkerThreads(1));
    int64_t t = 1;
    while (!stop) {
        s.session->SetTime(t += 33333);
        ASSERT_EQ(0, s.session->PrepareRender(0, s.stage));
        ASSERT_EQ(0, s.session->Render());
    }
    editor.join();
}

}  // namespace

namespace {

TEST(neRenderSessionTest, ReductionBeyondTwiceIsBoxFilteredUnlessBilinearIsAsked) {
    RenderStage s;
    // One-pixel checks, 128 x 72, drawn at an eighth of the frame's size per axis (16x reduction).
    std::vector<uint32_t> checks(128 * 72);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 128; ++x) checks[size_t(y) * 128 + x] = ((x + y) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
    const int32_t src = s.source(s.stage, s.install(new nePictureRenderer(checks.data(), 128, 72)));
    s.place(src, 0, 0, 0.13f, 0.13f);
    auto spread = [&](int32_t flags) {
        auto px = s.frame(1, -1, flags);
        int lo = 255, hi = 0;
        for (int y = 16; y < 20; ++y)
            for (int x = 29; x < 35; ++x) {
                const int g = int(RenderStage::at(px, x, y) >> 8 & 255);
                lo = std::min(lo, g);
                hi = std::max(hi, g);
            }
        return std::make_pair(lo, hi);
    };
    const auto boxed = spread(0);
    EXPECT_NEAR(128, boxed.first, 3);
    EXPECT_NEAR(128, boxed.second, 3);
    const auto plain = spread(kneRenderBilinear);
    EXPECT_GT(plain.second - plain.first, 60);   // aliased
}

TEST(neRenderSessionTest, TilingBorderAndBuildIn) {
    RenderStage s;
    // A red/blue picture tiled at a quarter of the frame fills the frame with repeats.
    std::vector<uint32_t> pic(64);
    for (int i = 0; i < 64; ++i) pic[size_t(i)] = i % 8 < 4 ? kRed : kBlue;
    const int32_t src = s.source(s.stage, s.install(new nePictureRenderer(pic.data(), 8, 8)));
    s.place(src, 0, 0, 0.25f, 0.5f);
    s.edit(src, [](yRecord& e) { e.SetInt32(knePosDrawMode, 2); });
    auto px = s.frame();
    // Tiles are anchored at the placed quad (x 24..40): red then blue, every 16 pixels.
    EXPECT_EQ(kRed, RenderStage::at(px, 25, 18));
    EXPECT_EQ(kBlue, RenderStage::at(px, 33, 18));
    EXPECT_EQ(kRed, RenderStage::at(px, 9, 1));
    EXPECT_EQ(kBlue, RenderStage::at(px, 1, 34));
    EXPECT_EQ(kRed, RenderStage::at(px, 62, 34));
    // A border picture (asset 'nuBD') over the placed picture, same placement.
    std::vector<uint32_t> frame(16 * 16, 0);
    for (int i = 0; i < 16; ++i) frame[size_t(i)] = frame[size_t(15 * 16 + i)] = 0xFFFFFFFFu;
    s.install(new nePictureRenderer(frame.data(), 16, 16), 55);
    s.edit(src, [](yRecord& e) {
        e.SetInt32(knePosDrawMode, 3);
        e.SetInt32(kneBorder, 55);
    });
    s.place(src, 0, 0, 1, 1);
    px = s.frame();
    EXPECT_EQ(0xFFFFFFFFu, RenderStage::at(px, 30, 0));
    EXPECT_EQ(kRed, RenderStage::at(px, 8, 18));
    // Build in by fading over half a second from the action's start.
    s.edit(src, [](yRecord& e) {
        e.RemoveID(kneBorder);
        e.SetRect(kneBuildInOut, yRect(0, 0, 2, 0));
    });
    s.theater.StartAction(src, 1000000, 0, 0);
    px = s.frame(1000000 + 250000);
    EXPECT_TRUE(Near(RenderStage::at(px, 8, 18), Mix(kBlack, kRed, 0.5), 2));
    px = s.frame(1000000 + 600000);
    EXPECT_EQ(kRed, RenderStage::at(px, 8, 18));
}

}  // namespace

namespace {

// Full-frame pictures at scale 1 are blended in place (no scratch frame), and a first layer that
// covers the frame with opaque pixels replaces the black fill: both must give the same pixels.
TEST(neRenderSessionTest, FullFramePicturesFadeInPlace) {
    RenderStage s;
    std::vector<uint32_t> red(size_t(RenderStage::W) * RenderStage::H, kRed);
    std::vector<uint32_t> green(red.size(), kGreen), half_green(red.size(), 0x8000FF00u);
    auto fade_between = [&](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int32_t parent) {
        const int32_t layer = s.container(parent, 1);
        const int32_t out = s.container(layer), in = s.container(layer);
        s.source(out, s.install(new nePictureRenderer(a.data(), RenderStage::W, RenderStage::H)));
        s.source(in, s.install(new nePictureRenderer(b.data(), RenderStage::W, RenderStage::H)));
        s.transition(layer, out, in, 1000, 1000000);
    };
    // Opaque on both sides, nothing under: the frame is the mix alone.
    const int32_t first = s.theater.CreateAuxContainer();
    s.source(first, s.colour(kBlue));
    s.frame(1, first);   // something else in the frame before
    const int32_t solo = s.theater.CreateAuxContainer();
    fade_between(red, green, solo);
    auto px = s.frame(1000 + 250000, solo);
    EXPECT_TRUE(Near(RenderStage::at(px, 0, 0), Mix(kRed, kGreen, 0.25)));
    EXPECT_TRUE(Near(RenderStage::at(px, 63, 35), Mix(kRed, kGreen, 0.25)));
    // A half-transparent incoming side over blue.
    s.source(s.stage, s.colour(kBlue), -1);
    fade_between(red, half_green, s.stage);
    px = s.frame(1000 + 500000);
    // lerp(red, green at 50 % premultiplied) = (191.5, 127.5, 64, 0), then over blue.
    EXPECT_TRUE(Near(RenderStage::at(px, 10, 10), 0xFF804040u, 1)) << std::hex << RenderStage::at(px, 10, 10);
}

}  // namespace

namespace {

TEST(neRenderSessionTest, PushAndWholeScreenWipeFromTheTransitionRecord) {
    RenderStage s;
    const Fade f = make_fade(s, s.stage, kRed, kGreen, 1000, 1000000);
    s.install(new neTransitionRenderer(neTransitionRenderer::kPush), 81);
    s.edit(f.transition, [](yRecord& e) { e.SetInt32(kneTransitionAsset, 81); });
    auto px = s.frame(1000 + 500000);
    EXPECT_EQ(kRed, RenderStage::at(px, 10, 10));     // the outgoing side pushed half out
    EXPECT_EQ(kGreen, RenderStage::at(px, 50, 10));   // the incoming side half in
    // A whole-screen transition whose record asks for a hard wipe: a layer mid-fade gives its
    // outgoing side (red) and its incoming side (green).
    const int32_t live = s.theater.LiveContainer();
    const Fade g = make_fade(s, live, kRed, kGreen, 1000, 10000000);
    int32_t whole = 0;
    s.theater.AddEvent(kneTypeTransition, live, &whole, 1);
    s.theater.AssociateEvents(whole, 1, &g.layer);
    s.theater.StartAction(whole, 1000, 1000000, 4);
    neEventAccessor t;
    t.Set(whole, &s.theater);
    yRecord rec("transition");
    rec.SetCString('trty', "wipe");
    rec.SetFloat('soft', 0.0f);
    ASSERT_EQ(0, t.SetTransitionRecord(&rec));
    px = s.frame(1000 + 500000, live);
    EXPECT_EQ(kGreen, RenderStage::at(px, 10, 10));   // wiped in from the left
    EXPECT_EQ(kRed, RenderStage::at(px, 50, 10));
}

}  // namespace

namespace {

TEST(neRenderSessionTest, InvisibleSourcesKeepTheirRenderersAndEndedChannelActionsStillDraw) {
    RenderStage s;
    const int32_t hidden_track = s.colour(kBlue), unused_track = s.colour(kBlue);
    const int32_t hidden = s.source(s.stage, hidden_track);
    s.edit(hidden, [](yRecord& e) { e.SetBool(kneInvisible, true); });
    // A channel whose action (timing for motion and build-in only) ended long ago.
    const int32_t channel = s.container(s.stage, 5);
    s.source(channel, s.colour(kRed));
    s.theater.StartAction(channel, 1, 1000, 0);
    yThread::MicroSleep(50000);
    // The pass touches what it keeps; an idle bound past the pass's own length (slow under a
    // sanitizer) and short of the sleep before it separates the two.
    const auto before = std::chrono::steady_clock::now();
    auto px = s.frame(5000000);
    const int64_t pass =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count();
    EXPECT_EQ(kRed, RenderStage::at(px, 30, 18));
    EXPECT_EQ(1, s.list.Recycle(pass + 25000));   // only the renderer no event uses
    std::vector<int32_t> ids;
    s.list.TrackIDs(ids);
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), hidden_track));
    EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), unused_track));
}

TEST(neRenderSessionTest, BuildOutPlaysOnTheOutgoingSide) {
    RenderStage s;
    const Fade f = make_fade(s, s.stage, kRed, kGreen, 1000, 1000000);
    // The outgoing source fades out with the transition ('nuBl' bottom: out effects, 2 = fade).
    const int32_t out_source = s.theater.GetEventChild(f.wrapper, 0);
    s.place(out_source, 0, 0, 1, 1);
    s.edit(out_source, [](yRecord& e) { e.SetRect(kneBuildInOut, yRect(0, 0, 0, 2)); });
    auto px = s.frame(1000 + 500000);
    // lerp(red at 50 %, green, 0.5) over black = (64, 128, 0).
    EXPECT_TRUE(Near(RenderStage::at(px, 20, 20), 0xFF408000u, 2)) << std::hex << RenderStage::at(px, 20, 20);
}

}  // namespace

namespace {

TEST(neRenderSessionTest, DeviceResizedBetweenHalvesDrawsNothingThenFollows) {
    RenderStage s;
    s.source(s.stage, s.colour(kRed));
    s.session->SetTime(1);
    ASSERT_EQ(0, s.session->PrepareRender(0, s.stage));
    foMediaRecord f;
    neUtils::MakeVideoFormat(32, 18, 0, f);
    ASSERT_EQ(0, s.device->SetFormat(f));
    EXPECT_EQ(-1, s.session->Render());   // the list was made for 64 x 36
    ASSERT_EQ(0, s.session->PrepareRender(0, s.stage));
    ASSERT_EQ(0, s.session->Render());
    std::vector<uint32_t> px(32 * 18);
    ASSERT_EQ(0, s.device->CopyLastFrame(px.data(), 32, 18));
    EXPECT_EQ(kRed, px[32 * 18 - 1]);
}

TEST(neRenderSessionTest, WholeScreenTransitionTakesItsTrackRenderer) {
    RenderStage s;
    const int32_t live = s.theater.LiveContainer();
    const Fade g = make_fade(s, live, kRed, kGreen, 1000, 10000000);
    int32_t whole = 0;
    // 'rsid' names the track of a hard push renderer.
    s.theater.AddEvent(kneTypeTransition, live, &whole, s.install(new neTransitionRenderer(neTransitionRenderer::kPush)));
    s.theater.AssociateEvents(whole, 1, &g.layer);
    s.theater.StartAction(whole, 1000, 1000000, 4);
    auto px = s.frame(1000 + 250000, live);
    EXPECT_EQ(kRed, RenderStage::at(px, 40, 10));     // the outgoing side, pushed a quarter out
    EXPECT_EQ(kGreen, RenderStage::at(px, 60, 10));   // the incoming quarter
}

}  // namespace

namespace {

TEST(neRenderSessionTest, TransitionsNestedBeyondTheScratchStackStillDraw) {
    RenderStage s;
    // Six fades, each incoming side holding the next: twelve sides, more than the scratch stack.
    int32_t parent = s.stage;
    for (int level = 0; level < 6; ++level) {
        const int32_t layer = s.container(parent);
        const int32_t out = s.container(layer), in = s.container(layer);
        s.source(out, s.colour(kRed));
        s.transition(layer, out, in, 1000, 1000000);
        parent = in;
    }
    s.source(parent, s.colour(kGreen));
    EXPECT_EQ(kRed, RenderStage::at(s.frame(1000), 5, 5));                      // all outgoing
    EXPECT_TRUE(Near(RenderStage::at(s.frame(1000 + 999999), 5, 5), kGreen));   // all incoming
}

}  // namespace

namespace {

TEST(neRenderSessionTest, BuildInEffectsHalfWay) {
    // A full-frame picture, left half red and right half blue, building in over half a second.
    std::vector<uint32_t> pic(size_t(RenderStage::W) * RenderStage::H);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = int32_t(i % RenderStage::W) < RenderStage::W / 2 ? kRed : kBlue;
    struct Case {
        const char* name;
        int32_t dir, effects;
        int64_t at;   // since the action's start
        int32_t x;
        uint32_t expect;
    } cases[] = {
        {"in place", 0, 0, 250000, 5, kRed},
        {"fade", 0, 2, 250000, 5, Mix(kBlack, kRed, 0.5)},
        {"eased fade", 0, 2 | 16, 125000, 5, Mix(kBlack, kRed, 0.15625)},
        {"slide from the left: right half shows on the left", kneNudgeLeft, 0, 250000, 10, kBlue},
        {"slide from the left: the right half of the frame is empty", kneNudgeLeft, 0, 250000, 50, kBlack},
        {"slide from the right", kneNudgeRight, 0, 250000, 50, kRed},
        {"scale: half size", 0, 8, 250000, 2, kBlack},
        {"scale: the picture's left quarter", 0, 8, 250000, 20, kRed},
        {"spin: half a turn", 0, 4, 250000, 5, kBlue},
        {"after the build", kneNudgeLeft, 2 | 4 | 8, 600000, 5, kRed},
    };
    for (const Case& c : cases) {
        RenderStage s;
        const int32_t src = s.source(s.stage, s.install(new nePictureRenderer(pic.data(), RenderStage::W, RenderStage::H)));
        s.place(src, 0, 0, 1, 1);
        s.edit(src, [&](yRecord& e) { e.SetRect(kneBuildInOut, yRect(c.dir, 0, c.effects, 0)); });
        s.theater.StartAction(src, 1000000, 0, 0);
        const auto px = s.frame(1000000 + c.at);
        EXPECT_TRUE(Near(RenderStage::at(px, c.x, 18), c.expect, 2)) << c.name << ": " << std::hex << RenderStage::at(px, c.x, 18);
    }
}

// A source that lends its frames: Arrive puts a new frame into a free pooled frame (any thread),
// a pass borrows the newest.
class LendingRenderer : public neRenderer {
public:
    LendingRenderer(int32_t w, int32_t h) : neRenderer('lend'), w_(w), h_(h) {
        neUtils::MakeVideoFormat(w, h, knePremultipliedARGB, format_);
    }
    // Pixels (premultiplied, w x h).
    void Arrive(const std::vector<uint32_t>& px) {
        std::lock_guard<std::mutex> g(mutex_);
        neSharedFrame* f = pool_.Take(w_, h_);
        ASSERT_NE(nullptr, f);
        ASSERT_FALSE(f->Shared());
        bool opaque = true;
        for (int32_t y = 0; y < h_; ++y)
            for (int32_t x = 0; x < w_; ++x) {
                const uint32_t c = px[size_t(y) * w_ + x];
                f->MutablePixels()[size_t(y) * f->RowWords() + x] = c;
                opaque = opaque && c >> 24 == 255;
            }
        f->SetOpaque(opaque);
        f->AddRef();
        if (newest_) newest_->Release();
        newest_ = f;
        ++serial_;
    }
    // One colour with a marker pixel at (0, 0), so that it is never taken for a solid colour.
    void Arrive(uint32_t colour) {
        std::vector<uint32_t> px(size_t(w_) * h_, colour);
        px[0] = 0xFF010203u;
        Arrive(px);
    }
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings&) override {
        neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
        std::lock_guard<std::mutex> g(mutex_);
        if (!b || !newest_) return -1;
        if (b->RendererID() == RendererID() && b->SampleNumber() == serial_) return 0;
        if (b->Borrow(newest_) != 0) return -1;
        b->SetRendererID(RendererID());
        b->SetSampleNumber(serial_);
        return 0;
    }
    long Frames() {
        std::lock_guard<std::mutex> g(mutex_);
        return pool_.Count();
    }

protected:
    ~LendingRenderer() override {
        if (newest_) newest_->Release();
    }

private:
    std::mutex mutex_;
    const int32_t w_, h_;
    neFramePool pool_;
    neSharedFrame* newest_ = nullptr;
    int64_t serial_ = 0;
};

TEST(neRenderSessionTest, LentFrameReplacedBetweenPrepareAndRenderIsDrawnAsPrepared) {
    // New frames arrive after PrepareRender borrowed one: the pass still draws the borrowed one,
    // whole, and the next pass the newest.
    enum Use { kFullFrame, kScaledAndTurned, kFadeSides };
    const struct {
        const char* name;
        Use use;
    } cases[] = {{"full frame", kFullFrame}, {"scaled and turned", kScaledAndTurned}, {"fade sides", kFadeSides}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderStage s;
        auto* a = new LendingRenderer(RenderStage::W, RenderStage::H);
        auto* b = new LendingRenderer(RenderStage::W, RenderStage::H);
        a->AddRef();
        b->AddRef();
        const int32_t ta = s.install(a), tb = s.install(b);
        if (c.use == kFadeSides) {
            const int32_t layer = s.container(s.stage);
            const int32_t out = s.container(layer), in = s.container(layer);
            s.source(out, ta);
            s.source(in, tb);
            s.transition(layer, out, in, 1000000, 1000000);
            s.theater.StartAction(out, 1000000, 1000000, 4);
        } else {
            const int32_t src = s.source(s.stage, ta);
            if (c.use == kScaledAndTurned) {
                s.place(src, 0, 0, 0.5f, 0.5f);
                s.edit(src, [](yRecord& e) { e.SetFloat(knePosRotationZ, 30.0f); });
            }
        }
        const int64_t t = 1500000;
        const uint32_t expect = c.use == kFadeSides ? Mix(kBlue, kRed, 0.5) : kBlue;
        a->Arrive(kGreen);
        b->Arrive(kGreen);
        s.frame(t);
        a->Arrive(kBlue);
        b->Arrive(kRed);
        s.session->SetTime(t);
        ASSERT_EQ(0, s.session->PrepareRender(0, s.stage));
        for (uint32_t later : {kGreen, 0xFF808080u, 0xFFFFFFFFu, kGreen}) {
            a->Arrive(later);
            b->Arrive(later);
        }
        ASSERT_EQ(0, s.session->Render());
        std::vector<uint32_t> px(size_t(RenderStage::W) * RenderStage::H);
        ASSERT_EQ(0, s.device->CopyLastFrame(px.data(), RenderStage::W, RenderStage::H));
        for (int32_t y = 14; y < 22; ++y)
            for (int32_t x = 28; x < 36; ++x) ASSERT_TRUE(Near(RenderStage::at(px, x, y), expect, 1)) << x << "," << y;
        const uint32_t next = c.use == kFadeSides ? Mix(kGreen, kGreen, 0.5) : kGreen;
        EXPECT_TRUE(Near(RenderStage::at(s.frame(t), 32, 18), next, 1));
        // Frames are reused once nobody holds them: one newest, one lent, one being written.
        EXPECT_LE(a->Frames(), 3);
        a->Release();
        b->Release();
    }
}

TEST(neRenderSessionTest, LentFramesArrivingDuringPassesNeverTear) {
    // A camera thread delivers frames as fast as it can while passes with workers draw them: each
    // presented frame is one delivered frame, whole.
    RenderStage s;
    auto* r = new LendingRenderer(RenderStage::W, RenderStage::H);
    r->AddRef();
    s.source(s.stage, s.install(r));
    ASSERT_EQ(0, s.session->CreateWorkerThreads(3));
    auto colour_of = [](uint32_t n) { return 0xFF000000u | ((n * 2654435761u) >> 8 & 0xFFFFFFu) | 0x010101u; };
    r->Arrive(colour_of(0));
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        for (uint32_t n = 1; !stop.load(); ++n) r->Arrive(colour_of(n));
    });
    int torn = 0;
    for (int pass = 0; pass < 150 && !torn; ++pass) {
        const auto px = s.frame(1 + pass);
        const uint32_t c = px[1];
        for (size_t i = 1; i < px.size(); ++i) torn += px[i] != c;
        torn += (c & 0x010101u) != 0x010101u;
    }
    stop.store(true);
    camera.join();
    EXPECT_EQ(0, torn);
    EXPECT_LE(r->Frames(), 3);
    r->Release();
}

TEST(neRenderSessionTest, LentFramesDrawLikeCopiedOnes) {
    const int32_t w = 96, h = 54;
    std::vector<uint32_t> px(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 4) << 8 | uint32_t(x ^ y);
    const struct {
        const char* name;
        float cx, cy, sw, sh, rot, opacity;
    } cases[] = {
        {"full frame", 0, 0, 1, 1, 0, 1},
        {"scaled, turned, half opacity", 0.1f, -0.05f, 0.7f, 0.6f, 10, 0.5f},
        {"reduced beyond 2x", 0.2f, 0.2f, 0.2f, 0.2f, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> frames[2];
        for (int lend = 0; lend < 2; ++lend) {
            RenderStage s;
            neRenderer* r = nullptr;
            if (lend) {
                auto* l = new LendingRenderer(w, h);
                l->Arrive(px);
                r = l;
            } else {
                r = new nePictureRenderer(px.data(), w, h);
            }
            const int32_t src = s.source(s.stage, s.install(r));
            s.place(src, c.cx, c.cy, c.sw, c.sh, c.opacity);
            s.edit(src, [&](yRecord& e) { e.SetFloat(knePosRotationZ, c.rot); });
            frames[lend] = s.frame(1);
        }
        EXPECT_EQ(frames[0], frames[1]);
    }
}

}  // namespace
