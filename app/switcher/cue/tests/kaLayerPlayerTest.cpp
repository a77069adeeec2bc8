/*
 * Cues shots on a preview player that shares the live stage's theater, then compares what the
 * preview draws with what a take puts live. The tests cover the order of the slots, when new cues
 * and edited titles show up, takes built from the preview's links, and the clean-up on
 * destruction. Preview frames are often drawn in pairs, because the session syncs its renderers on
 * every other prepare.
 */
#include "kaLayerPlayer.h"

#include <gtest/gtest.h>

#include <memory>

#include "SwitchFixture.h"
#include "kaPlayerRendererList.h"
#include "neKeys.h"

namespace {

// The live stage plus a preview player and its session on a second 64 x 36 device.
struct PreviewStage : SwitchStage {
    kaLayerPlayer* preview;
    neOffscreenVideoDevice* preview_device = nullptr;
    neRenderSession* preview_session = nullptr;
    PreviewStage() {
        preview = new kaLayerPlayer(*assets, theater, nullptr, 16.0f / 9.0f);
        preview_device = neOffscreenVideoDevice::Make(group, W, H);
        preview_session = preview->CreateRenderSession(*group, *preview_device, nullptr, 0);
    }
    ~PreviewStage() {
        // The session refers to the player and its renderer list, so it is deleted first. The
        // device it draws to is released last.
        delete preview_session;
        delete preview;
        preview_device->Release();
    }
    // Returns the result of LinkLayer unchecked, so that tests can also expect -1 for a bad layer.
    long cue(int32_t shot_id, int32_t layer) {
        kaEventAccessor s;
        EXPECT_EQ(0, s.Set(shot_id, &theater));
        return preview->LinkLayer(s, layer);
    }
    // Does exactly one prepare and one render, so two calls in a row are sure to include a sync.
    // Event id 0 leaves the choice to the session, which was given the preview container.
    uint32_t preview_pixel(int64_t t) {
        preview_session->SetTime(t);
        EXPECT_EQ(0, preview_session->PrepareRender(0, 0));
        EXPECT_EQ(0, preview_session->Render());
        std::vector<uint32_t> px(size_t(W) * H);
        EXPECT_EQ(0, preview_device->CopyLastFrame(px.data(), W, H));
        return px[size_t(18) * W + 32];
    }
};

TEST(kaLayerPlayerTest, SlotsFollowTheLayerTable) {
    PreviewStage s;
    const int32_t container = s.preview->PreviewContainer();
    ASSERT_EQ(5, s.theater.CountEventChildren(container));
    const int32_t z_of_layer[5] = {3, 2, 1, 0, 4};
    for (int32_t layer = 1; layer <= 5; ++layer) {
        kaEventAccessor ph;
        ASSERT_EQ(0, s.preview->LayerEvent(ph, layer));
        EXPECT_EQ(kneTypePlaceholder, ph.EventType());
        // The placeholder's parent is the slot, and the slot carries the z-order.
        const yRecord* slot = s.theater.GetEvent(ph.EventID())->Parent();
        EXPECT_EQ(z_of_layer[layer - 1], slot->AsInt32(kneZOrder, -1)) << layer;
    }
    const int32_t shot = s.shot(kRed);
    kaEventAccessor out;
    EXPECT_EQ(-1, s.preview->LinkedEvent(out, 3));   // never cued
    ASSERT_EQ(0, s.cue(shot, 3));
    int32_t layer = 0;
    ASSERT_EQ(0, s.preview->FindLinkedLayer(shot, &layer));
    EXPECT_EQ(3, layer);
    ASSERT_EQ(0, s.preview->LinkedEvent(out, 3));
    EXPECT_EQ(shot, out.EventID());
    EXPECT_EQ(-1, s.cue(shot, 0));
    EXPECT_EQ(-1, s.cue(shot, 6));
    EXPECT_EQ(-1, s.preview->FindLinkedLayer(12345, nullptr));
    const int32_t playing = s.preview->PlayingEvent();
    EXPECT_NE(0, playing);
    EXPECT_EQ(playing, s.preview->PlayingEvent());
    // Five slots and the one playing event. A second event made by the repeated PlayingEvent call
    // would give 7.
    EXPECT_EQ(6, s.theater.CountEventChildren(container));
}

TEST(kaLayerPlayerTest, PreviewDrawsSlotsInZOrderAndShowsNewCues) {
    PreviewStage s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen), blue = s.shot(kBlue);
    // The lower layer is cued first and shares the picture with layer 2, so red on top shows that
    // the z-order is respected.
    ASSERT_EQ(0, s.cue(green, 3));   // 'undr'
    ASSERT_EQ(0, s.cue(red, 2));     // 'norm' over 'undr'
    EXPECT_EQ(kRed, s.preview_pixel(1000));
    EXPECT_EQ(kRed, s.preview_pixel(2000));
    // A cue while the preview runs shows by the second prepare.
    ASSERT_EQ(0, s.cue(blue, 5));
    // The two frames above were prepares 0 and 1. This one is prepare 2, which syncs, so the next
    // frame must show blue.
    s.preview_pixel(3000);
    EXPECT_EQ(kBlue, s.preview_pixel(4000));
    // The live output is untouched by cues.
    EXPECT_EQ(kBlack, s.pixel(4000));
}

// A title edited after it was cued (and cued again): the preview draws what a take puts live.
TEST(kaLayerPlayerTest, AnEditedTitleShowsInThePreviewAsItGoesLive) {
    struct Case {
        const char* name;
        bool cue_again;
    };
    // The linked event id is the same before and after the edit in both cases, so the links alone
    // cannot reveal it. The sync has to come from the theater's change count.
    for (const Case c : {Case{"edited while cued", false}, Case{"edited, then cued again", true}}) {
        SCOPED_TRACE(c.name);
        PreviewStage s;
        const int32_t title = s.title_shot(kRed);
        ASSERT_EQ(0, s.cue(title, 5));
        s.preview_pixel(1000);
        EXPECT_EQ(kRed, s.preview_pixel(2000));
        s.set_title(title, kGreen);
        if (c.cue_again) {
            ASSERT_EQ(0, s.cue(title, 5));
        }
        s.preview_pixel(3000);
        // The extra frame at 5000 is drawn just when the comparison fails, to show in the message
        // whether the colour arrived late.
        EXPECT_EQ(kGreen, s.preview_pixel(4000)) << std::hex << s.preview_pixel(5000);
        kaEventAccessor shot;
        ASSERT_EQ(0, s.preview->LinkedEvent(shot, 5));
        kaTakeItem items[5];
        // The take gets an item for all five layers, in layer order, even though layer 5 is the
        // one with a shot.
        for (int32_t layer = 1; layer <= 5; ++layer) items[layer - 1].layer = layer;
        items[4].shot = &shot;
        ASSERT_EQ(0, s.player->TakeLive(items, 5000, 0, 0, nullptr));
        EXPECT_EQ(kGreen, s.pixel(6000));
    }
}

TEST(kaLayerPlayerTest, TakeBuiltFromTheLinksPutsThemLive) {
    PreviewStage s;
    const int32_t red = s.shot(kRed), green = s.shot(kGreen);
    ASSERT_EQ(0, s.cue(red, 2));
    ASSERT_EQ(0, s.cue(green, 5));
    // The items hold pointers into this array, so it needs one accessor per layer and must last
    // until the take is done.
    kaEventAccessor shots[5];
    kaTakeItem items[5];
    for (int32_t layer = 1; layer <= 5; ++layer) {
        items[layer - 1].layer = layer;
        // Layers 1, 3 and 4 have no link, so LinkedEvent returns -1 and their items carry no shot.
        // Layer 1 then reports live shot 0 below.
        if (s.preview->LinkedEvent(shots[layer - 1], layer) == 0) items[layer - 1].shot = &shots[layer - 1];
    }
    ASSERT_EQ(0, s.player->TakeLive(items, 1000, 0, 0, nullptr));
    EXPECT_EQ(red, s.player->LiveShotID(2));
    EXPECT_EQ(green, s.player->LiveShotID(5));
    EXPECT_EQ(0, s.player->LiveShotID(1));
    // Both shots are live, and layer 5 lies above layer 2, so green is what shows.
    EXPECT_EQ(kGreen, s.pixel(2000));
}

TEST(kaLayerPlayerTest, DestroyingPlayersRestoresRecordsAndLists) {
    SwitchStage s;
    const int32_t red = s.shot(kRed);
    // Counted after the shot is made, since red outlives the preview player and belongs in both
    // totals.
    const unsigned long records = s.theater.Table().TotalRecordCount();
    const long live_renderers = s.player->RendererList()->Count();
    {
        kaLayerPlayer preview(*s.assets, s.theater, nullptr, 0.0f);
        kaEventAccessor shot;
        ASSERT_EQ(0, shot.Set(red, &s.theater));
        ASSERT_EQ(0, preview.LinkLayer(shot, 2));
        // Together with the link, the sync and the aux cue below, this makes the player create
        // further events and renderers that its destructor has to remove.
        preview.PlayingEvent();
        preview.SyncLinkedRenderers();
        EXPECT_NE(records, s.theater.Table().TotalRecordCount());
        kaEventAccessor aux;
        ASSERT_EQ(0, preview.CueInAux(aux, 1000, shot));
    }
    EXPECT_EQ(records, s.theater.Table().TotalRecordCount());
    // The preview's renderers live in its own list, so the live player's count must not have
    // moved.
    EXPECT_EQ(live_renderers, s.player->RendererList()->Count());
}

}  // namespace
