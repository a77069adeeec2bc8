// Markers, transport and media lengths of live sources.
#include <gtest/gtest.h>

#include "AssetFixture.h"
#include "SwitchFixture.h"
#include "kaPlayerRendererList.h"
#include "neKeys.h"

namespace {

// A hand-made channel in the archive with one source per track id.
int32_t channel_with(SwitchStage& s, std::initializer_list<int32_t> tracks) {
    // The sources are added in the order of the list, so child 0 of the channel belongs to the
    // first track. Tests rely on this to find a source again.
    int32_t channel = 0;
    s.theater.AddEvent(kneTypeContainer, s.theater.ArchiveContainer(), &channel);
    for (int32_t t : tracks) {
        int32_t src = 0;
        s.theater.AddEvent(kneTypeSource, channel, &src, t);
    }
    return channel;
}

// Takes a shot live and gives its track a renderer with known markers. The tests then change and
// read the source of the live copy, not that of the shot it was made from.
struct MarkerStage : SwitchStage {
    int32_t source = 0;   // the live copy's source
    MarkerStage() {
        long asset = 0;
        EXPECT_EQ(0, take(2, typed_shot("markers", "test_markers", &asset), 0, 0, 0));
        // Three markers (ms): [0, 1000), [2000, 2500), [4000, 4500).
        const int32_t track = assets->TrackID(asset, 0);
        player->LiveRenderers().InstallRenderer(new neMarkerTestRenderer({{0, 1000}, {2000, 500}, {4000, 500}}), track,
                                                int32_t(asset));
        kaEventAccessor live;
        EXPECT_EQ(0, player->LiveShotOnLayer(live, 2));
        yAutoCriticalRead lock(&theater.Lock());
        yRecord* r = live.Record()->FindChildByInt32Variable(kneSourceID, track, false, 16);
        // Only the id is kept, as the record pointer may be used only under the lock. It stays 0
        // when no source is found, which the test checks first.
        source = r ? r->RecordID() : 0;
    }
    // No marker starts at 123, so a play head that still reads 123 afterwards shows that the jump
    // did nothing.
    void set(int32_t marker, int32_t defaults, int64_t head = 123) {
        yAutoCriticalWrite lock(&theater.Lock());
        yRecord* r = theater.GetEvent(source);
        r->SetInt32(kneMarkerIndex, marker);
        r->SetInt32(kneDefaultActionFlags, defaults);
        r->SetInt64(knePlayHead, head);
    }
    int64_t head() {
        yAutoCriticalRead lock(&theater.Lock());
        return theater.GetEvent(source)->AsInt64(knePlayHead, -1);
    }
};

TEST(kaTransportTest, MarkerStepsForwardWrapAndBack) {
    MarkerStage s;
    ASSERT_NE(0, s.source);
    // The take started marker 0, paused (default flags without 4).
    EXPECT_EQ(0, s.int_of(s.source, kneMarkerIndex));
    // Play heads are in microseconds and markers in milliseconds: marker 2 starts at 4000 ms,
    // hence 4000000. Going forward stores the marker after the one played, 2 + 1 = 3; going
    // backward stores the one played.
    struct Case {
        int32_t marker, defaults;
        bool forward;
        int32_t marker_after;
        int64_t head_after;
    } cases[] = {
        {2, 6, true, 3, 4000000},   // forward from 2 plays marker 2, stores 3
        {3, 2, true, 0, 0},         // past the end: wraps to 0 only with default flags 2
        {3, 6, true, 3, 123},       // other flags: nothing
        {0, 6, false, 0, 0},        // backward from 0 plays marker 0
        {2, 6, false, 1, 2000000},  // backward from 2 plays marker 1
    };
    for (const Case& c : cases) {
        s.set(c.marker, c.defaults);
        s.player->JumpToMarker(5 * SwitchStage::kSecond, c.forward);
        EXPECT_EQ(c.marker_after, s.int_of(s.source, kneMarkerIndex)) << c.marker << " " << c.forward;
        EXPECT_EQ(c.head_after, s.head()) << c.marker << " " << c.forward;
    }
}

TEST(kaTransportTest, PauseClampsToTheMediaAndPlayRuns) {
    SwitchStage s;
    // Made-up track ids. They only have to match between the installed renderers and the sources
    // of the channel.
    const int32_t video = 900001, audio = 900002;
    s.player->LiveRenderers().InstallRenderer(new TestRenderer(kfoVideo, 16, 16, 10000), video, 0);
    s.player->LiveRenderers().InstallRenderer(new TestRenderer(kfoAudio, 0, 0, 12000), audio, 0);
    const int32_t channel = channel_with(s, {video, audio});
    kaEventAccessor ch;
    ASSERT_EQ(0, ch.Set(channel, &s.theater));
    SetClock clock;
    // The last value is a mask of media kinds: 2 for video and 4 for audio, so 6 acts on both.
    kaTransportContext context{s.player, &clock, 6};
    int64_t length = 0;
    ASSERT_EQ(0, s.player->MediaDuration(context, ch, &length));
    // The longest source counts: 12 s of audio against 10 s of video.
    EXPECT_EQ(12 * SwitchStage::kSecond, length);

    const int32_t src = s.theater.GetEventChild(channel, 0);
    kaEventAccessor v;
    ASSERT_EQ(0, v.Set(src, &s.theater));
    ASSERT_EQ(0, v.SetAction(1, 0, 0));   // running since 1 µs (0 means no action)
    // The video has run for nearly 15 s by now but is only 10 s long, so pausing stores 10 s as
    // its play head.
    clock.now = 15 * SwitchStage::kSecond;
    s.player->PauseEvent(context, ch);
    EXPECT_EQ(10 * SwitchStage::kSecond, v.PlayHead());
    EXPECT_EQ(0x18, v.ActionFlags());
    EXPECT_EQ(clock.now, v.ActionTime());

    v.SetDefaultActionFlags(4);
    clock.now = 20 * SwitchStage::kSecond;
    s.player->PlayEvent(context, ch);
    EXPECT_EQ(clock.now, v.ActionTime());
    // The new action lasts as long as the media, 10 s, and starts at the clock's time.
    EXPECT_EQ(10 * SwitchStage::kSecond, v.ActionDuration());
    EXPECT_EQ(4, v.ActionFlags());

    // Audio only: the video source is left alone; a failing clock changes nothing.
    kaTransportContext audio_only{s.player, &clock, 4};
    clock.now = 30 * SwitchStage::kSecond;
    s.player->PauseEvent(audio_only, ch);
    EXPECT_EQ(20 * SwitchStage::kSecond, v.ActionTime());
    // This context includes video, so only the failing clock can explain why the action time stays
    // at 20 s.
    clock.fail = true;
    s.player->PauseEvent(context, ch);
    EXPECT_EQ(20 * SwitchStage::kSecond, v.ActionTime());

    s.player->SetPlayHead(ch);
    EXPECT_EQ(0, v.PlayHead());
}

// Play runs a source whatever its end action (stop 2, hide 4, loop 8, none): the engine reads the
// end action from the source, and as an action flag 8 would hold it paused.
TEST(kaTransportTest, PlayRunsASourceWhateverItsEndAction) {
    SwitchStage s;
    const int32_t video = 900001;
    s.player->LiveRenderers().InstallRenderer(new TestRenderer(kfoVideo, 16, 16, 10000), video, 0);
    const int32_t channel = channel_with(s, {video});
    kaEventAccessor ch, v;
    ASSERT_EQ(0, ch.Set(channel, &s.theater));
    ASSERT_EQ(0, v.Set(s.theater.GetEventChild(channel, 0), &s.theater));
    SetClock clock;
    kaTransportContext context{s.player, &clock, 6};
    // -1 stands for a source without the key. Each pass pauses and rewinds first, so nothing
    // carries over from the pass before.
    for (int32_t end_action : {-1, 2, 4, 8}) {
        if (end_action < 0) v.RemoveID(kneDefaultActionFlags);
        else v.SetDefaultActionFlags(end_action);
        clock.now = 20 * SwitchStage::kSecond;
        s.player->PauseEvent(context, ch);
        s.player->SetPlayHead(ch);
        s.player->PlayEvent(context, ch);
        EXPECT_EQ(0, v.ActionFlags() & 8) << end_action;
        // Played from 0 at 20 s, the source must be 2 s in at 22 s. A source held paused would
        // still be at 0.
        EXPECT_EQ(2 * SwitchStage::kSecond,
                  kaEventUtils::ActionLocalTime(v, 22 * SwitchStage::kSecond, 1000, 10000, false))
            << end_action;
    }
}

TEST(kaTransportTest, MediaContinuesAcrossATake) {
    SwitchStage s;
    yRecord d("asset");
    d.SetCString('name', "clip");
    d.SetCString('type', "test_time");
    long clip = 0;
    ASSERT_EQ(0, s.assets->AddAssetFromRecord(d, &clip, nullptr, s.assets->AssetRootID(), true));
    // Two shots of one clip: the second take copies the running action instead of restarting.
    kaEventAccessor a, b;
    ASSERT_EQ(0, kaShotUtils::NewShotEventWithSource(a, *s.player, clip, 0, 2));
    ASSERT_EQ(0, kaShotUtils::NewShotEventWithSource(b, *s.player, clip, 0, 2));
    const int32_t track = s.assets->TrackID(clip, 0);
    {
        yAutoCriticalWrite lock(&s.theater.Lock());
        // Flag 4 lets the clip run when it is taken; without it the take would start paused and
        // the decoded times would stand still.
        for (kaEventAccessor* shot : {&a, &b})
            shot->Record()->FindChildByInt32Variable(kneSourceID, track, false, 16)->SetInt32(kneDefaultActionFlags, 4);
    }
    ASSERT_EQ(0, s.take(2, a.EventID(), 0, SwitchStage::kSecond, 0));
    const auto decode = [&](int64_t t) { return neTimeEncodingRenderer::Decode(s.pixel(t)); };
    EXPECT_EQ(1000, decode(2 * SwitchStage::kSecond));   // 1 s into the clip (ms)
    ASSERT_EQ(0, s.take(2, b.EventID(), s.player->SmoothAsset(), 3 * SwitchStage::kSecond, SwitchStage::kSecond));
    // The clip started at 1 s, so at 3 s it must show 2000 ms. A restart by the second take would
    // show 0.
    EXPECT_EQ(2000, decode(3 * SwitchStage::kSecond));
    // Half a second after the transition ended: 4.5 s - 1 s gives 3500 ms, where a restarted clip
    // would show 1500.
    EXPECT_EQ(3500, decode(4 * SwitchStage::kSecond + SwitchStage::kSecond / 2));
    EXPECT_EQ(b.EventID(), s.player->LiveShotID(2));
}

}  // namespace
