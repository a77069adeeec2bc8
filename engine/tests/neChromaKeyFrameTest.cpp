#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

#include "ckChromaKey.h"
#include "neBuiltinRenderers.h"
#include "neChromaKeyAccessor.h"
#include "neNerva.h"
#include "neRenderFixture.h"
#include "observer_probe.h"

namespace {

constexpr uint32_t kGreenScreen = 0xFF00C000u;
constexpr uint32_t kBlueScreen = 0xFF2020E0u;

// Keyed channels of the stage: each is a channel with a picture and a chroma key child naming a
// configuration and the filter track. The filter's track is installed in every list given.
struct KeyedStage {
    RenderStage s;
    int32_t filter_track = 0;
    neFilterRenderer* filter = nullptr;   // the stage list's copy

    KeyedStage() {
        filter = new neFilterRenderer("chroma key");
        filter->AddRef();
        filter_track = s.install(filter);
    }
    ~KeyedStage() { filter->Release(); }

    // A configuration keying green, active; its record id.
    int32_t configuration(const char* asset_name) {
        neChromaKeyAccessor key;
        EXPECT_EQ(0, key.Create(&s.theater, asset_name));
        ckParameters p;
        ckChromaKey::Param_Defaults(p);
        p.active = true;
        key.SetParameters(p);
        return key.ConfigID();
    }
    // A channel of parent with a solid picture keyed by config; the channel id.
    int32_t keyed_channel(int32_t parent, uint32_t colour, int32_t config, int32_t z = 0) {
        const int32_t channel = s.container(parent, z);
        s.source(channel, s.colour(colour));
        int32_t k = 0;
        s.theater.AddEvent(kneTypeChromaKey, channel, &k, 0, -10000000);
        s.edit(k, [&](yRecord& e) {
            e.SetInt32(kneChromaKeyID, config);
            e.SetInt32(kneSourceID, filter_track);
        });
        return channel;
    }
};

uint32_t FirstPixel(neChromaKeyFrame& frame) {
    std::vector<uint32_t> px;
    frame.CopyPixels(px);
    return px.empty() ? 0 : px[0];
}

// One filter renderer serves every keyed channel of a pass: only the channel of the asked
// configuration answers, whichever is drawn first.
TEST(neChromaKeyFrameTest, PassAnswersOnlyForTheRequestedConfiguration) {
    struct Case {
        const char* name;
        int z_green, z_blue;   // draw order of the two channels
        bool ask_green;
        uint32_t expected;
    };
    const Case cases[] = {
        {"green asked, drawn first", 0, 1, true, kGreenScreen},
        {"green asked, drawn last", 1, 0, true, kGreenScreen},
        {"blue asked, drawn first", 1, 0, false, kBlueScreen},
        {"blue asked, drawn last", 0, 1, false, kBlueScreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedStage k;
        const int32_t green_config = k.configuration("green-asset");
        const int32_t blue_config = k.configuration("blue-asset");
        ASSERT_NE(green_config, blue_config);
        k.keyed_channel(k.s.stage, kGreenScreen, green_config, c.z_green);
        k.keyed_channel(k.s.stage, kBlueScreen, blue_config, c.z_blue);
        const int32_t asked = c.ask_green ? green_config : blue_config;
        ASSERT_TRUE(k.filter->Frame().Request(0, asked));
        EXPECT_EQ(asked, k.filter->Frame().RequestedConfiguration());
        k.s.frame();
        ASSERT_TRUE(k.filter->Frame().WaitFilled(0));
        EXPECT_EQ(c.expected, FirstPixel(k.filter->Frame()));
        EXPECT_FALSE(k.filter->Frame().IsRequested());
    }
}

// A configuration that no channel of the pass keys leaves the request pending.
TEST(neChromaKeyFrameTest, PassWithoutTheConfigurationLeavesTheRequestPending) {
    KeyedStage k;
    const int32_t drawn = k.configuration("drawn");
    const int32_t other = k.configuration("other");
    k.keyed_channel(k.s.stage, kGreenScreen, drawn);
    ASSERT_TRUE(k.filter->Frame().Request(0, other));
    k.s.frame(1);
    k.s.frame(2);
    EXPECT_FALSE(k.filter->Frame().WaitFilled(0));
    EXPECT_TRUE(k.filter->Frame().IsPending());
}

// The editor's preview draws through its own list, whose filter is a copy of its own; a live
// session keying the same configuration over another list never answers the editor's request.
TEST(neChromaKeyFrameTest, OnlyTheListHoldingTheAskedCopyAnswers) {
    KeyedStage k;
    const int32_t config = k.configuration("shared-source");
    k.keyed_channel(k.s.stage, kGreenScreen, config);
    // The editor: a second list over the same theater with its own copies under the same tracks.
    neRendererList editor_list;
    std::vector<int32_t> tracks;
    k.s.list.TrackIDs(tracks);
    auto* editor_filter = new neFilterRenderer("chroma key");
    editor_filter->AddRef();
    for (int32_t t : tracks)
        if (t == k.filter_track) editor_list.InstallRenderer(editor_filter, t, 0);
        else editor_list.InstallRenderer(new neSolidColourRenderer(kGreenScreen), t, 0);
    neOffscreenVideoDevice* editor_device = neOffscreenVideoDevice::Make(k.s.group, RenderStage::W, RenderStage::H);
    auto* editor = new neRenderSession(k.s.group, editor_device, &k.s.theater, &editor_list, &k.s.scenes, 0);

    ASSERT_TRUE(editor_filter->Frame().Request(0, config));
    // Live passes meanwhile: the request stays with the editor's copy.
    for (int64_t t = 1; t <= 3; ++t) k.s.frame(t);
    EXPECT_TRUE(editor_filter->Frame().IsPending());
    EXPECT_FALSE(k.filter->Frame().WaitFilled(0));
    // The editor's next pass answers.
    editor->SetTime(4);
    ASSERT_EQ(0, editor->PrepareRender(0, k.s.stage));
    ASSERT_EQ(0, editor->Render());
    ASSERT_TRUE(editor_filter->Frame().WaitFilled(0));
    EXPECT_EQ(kGreenScreen, FirstPixel(editor_filter->Frame()));

    delete editor;
    editor_list.RemoveAndDeleteAll();
    editor_device->Release();
    editor_filter->Release();
}

// A list's copy of the filter has requests of its own.
TEST(neChromaKeyFrameTest, DuplicatesHaveFramesOfTheirOwn) {
    auto* filter = new neFilterRenderer("chroma key");
    auto* copy = dynamic_cast<neFilterRenderer*>(filter->Duplicate());
    ASSERT_NE(nullptr, copy);
    EXPECT_TRUE(copy->IsChromaKey());
    ASSERT_TRUE(copy->Frame().Request(0, 4));
    EXPECT_FALSE(filter->Frame().IsRequested());
    EXPECT_TRUE(filter->Frame().Request(0, 4)) << "the original takes its own request";
    copy->Release();
    filter->Release();
}

TEST(neChromaKeyFrameTest, PendingRequestIgnoresASecondAndEndsByCancelAnswerOrAge) {
    const uint32_t px = 0xFF102030u;
    const int64_t t0 = 1000000000;
    neChromaKeyFrame frame;
    // A second request while one is pending is ignored: the first configuration stays.
    EXPECT_TRUE(frame.Request(0, 5, t0));
    EXPECT_FALSE(frame.Request(0, 6, t0 + 10));
    EXPECT_EQ(5, frame.RequestedConfiguration());
    EXPECT_FALSE(frame.Fill(&px, 1, 1, 1, 6, t0 + 20));
    // Cancel withdraws it; a new one is made.
    frame.Cancel();
    EXPECT_FALSE(frame.IsPending(t0 + 30));
    EXPECT_FALSE(frame.Fill(&px, 1, 1, 1, 5, t0 + 30));
    EXPECT_TRUE(frame.Request(0, 6, t0 + 40));
    // Answered: a new one is made.
    EXPECT_TRUE(frame.Fill(&px, 1, 1, 1, 6, t0 + 50));
    EXPECT_TRUE(frame.Request(0, 7, t0 + 60));
    // Unanswered for 2 s: dropped, so requests work again.
    const int64_t asked = t0 + 60;
    EXPECT_TRUE(frame.IsPending(asked + neChromaKeyFrame::kRequestLifetime - 1));
    EXPECT_FALSE(frame.IsPending(asked + neChromaKeyFrame::kRequestLifetime));
    EXPECT_TRUE(frame.Request(0, 8, asked + neChromaKeyFrame::kRequestLifetime));
    // A pass arriving after the age drops it instead of answering.
    EXPECT_FALSE(frame.Fill(&px, 1, 1, 1, 8, asked + 3 * neChromaKeyFrame::kRequestLifetime));
    EXPECT_FALSE(frame.IsRequested());
    EXPECT_EQ(0, frame.RequestedConfiguration());
}

TEST(neChromaKeyFrameTest, AnswerIsPostedWithItsConfiguration) {
    yObserverHandler::Startup();
    yObserverHandler handler("chroma key frame");
    ProbeObserver panel;
    std::atomic<int32_t> rcid{0}, width{0};
    panel.on_message = [&](uint32_t, yRecord* m) {
        rcid = m->AsInt32('rcid', 0);
        width = m->AsInt32('wdth', 0);
    };
    handler.AddObserver(&panel);
    neChromaKeyFrame frame;
    const uint32_t px[2] = {0xFF000000u, 0xFFFFFFFFu};
    ASSERT_TRUE(frame.Request(panel.ObserverID(), 42));
    ASSERT_TRUE(frame.Fill(px, 2, 1, 2, 42));
    while (handler.ObserveOneMessage() == 0) {
    }
    ASSERT_EQ(1u, panel.Count());
    EXPECT_EQ(uint32_t('ckFr'), panel.Received()[0].what);
    EXPECT_EQ(42, rcid.load());
    EXPECT_EQ(2, width.load());
    panel.RemoveFromOwner();
}

// The pass hands over its premultiplied rows as they are (padding left out); the copy is
// straight colour, whatever the reader's buffer held before.
TEST(neChromaKeyFrameTest, CopiesAreStraightColourOfTheFilledRows) {
    const struct {
        uint32_t premultiplied, straight;
    } cases[] = {
        {0xFF102030u, 0xFF102030u},   // opaque: as it is
        {0x00000000u, 0x00000000u},   // transparent
        {0x00102030u, 0x00000000u},   // transparent with stray colour bits
        {0x80400000u, 0x80800000u},   // half
        {0x40402010u, 0x40FF8040u},
        {0x01010101u, 0x01FFFFFFu},   // the least alpha
        {0x10FF0000u, 0x10FF0000u},   // colour above its alpha is clamped
    };
    constexpr int32_t kWidth = 4, kWords = 6;   // two words of padding a row
    const int32_t height = int32_t((std::size(cases) + kWidth - 1) / kWidth);
    std::vector<uint32_t> rows(size_t(kWords) * size_t(height), 0xDEADBEEFu);
    for (size_t i = 0; i < std::size(cases); ++i) rows[i / kWidth * kWords + i % kWidth] = cases[i].premultiplied;
    neChromaKeyFrame frame;
    ASSERT_TRUE(frame.Request(0, 3));
    ASSERT_TRUE(frame.Fill(rows.data(), kWidth, height, kWords, 3));
    EXPECT_EQ(kWidth, frame.Width());
    EXPECT_EQ(height, frame.Height());
    std::vector<uint32_t> out(100, 0x12345678u);
    frame.CopyPixels(out);
    ASSERT_EQ(size_t(kWidth) * size_t(height), out.size());
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].straight, out[i]) << std::hex << cases[i].premultiplied;
}

// The window thread asks, cancels and reads while a render thread keys passes.
TEST(neChromaKeyFrameTest, RequestsAndPassesOnTwoThreads) {
    neChromaKeyFrame frame;
    std::vector<uint32_t> pic(64 * 36, kGreenScreen);
    std::atomic<bool> stop{false};
    std::atomic<long> filled{0};
    std::thread render([&] {
        while (!stop.load()) {
            if (frame.IsRequested() && frame.Fill(pic.data(), 64, 36, 64, 3)) ++filled;
            std::this_thread::yield();
        }
    });
    long made = 0;
    for (int i = 0; i < 2000 && filled.load() < 50; ++i) {
        if (frame.Request(0, i % 4 == 0 ? 9 : 3)) ++made;
        if (i % 7 == 0) frame.Cancel();
        if (frame.WaitFilled(1)) {
            std::vector<uint32_t> px;
            frame.CopyPixels(px);
            EXPECT_EQ(pic.size(), px.size());
        }
    }
    stop = true;
    render.join();
    EXPECT_GT(made, 0);
    EXPECT_GT(filled.load(), 0);
}

}  // namespace
