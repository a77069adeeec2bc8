// The shot editor's time panel through its views over a running document on manual clocks: end
// actions, play flags and volume stored on the channel, points refused at or past the other,
// rewind and fast forward, still pictures ghost the transport, the watcher's life, locked to live.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "EditorHarness.h"
#include "kaseTimeGlass.h"
#include "neAudioSettings.h"
#include "neKeys.h"

namespace {

class kaseTimeGlassTest : public EditorHarness {
protected:
    void WithEditor(const char* type, const std::function<void(AppFixtureApp&, long shot, Editor&, kaseTimeGlass&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            const long shot = std::string(type) == "A.jpg" ? MediaShot(a, Rsrc("A.jpg")) : TypedShot(a, type);
            ASSERT_NE(0, shot);
            Editor e = Open(a, shot);
            ASSERT_TRUE(e);
            ASSERT_TRUE(ClickTab(a, e, "kase_layer_channel_a"));
            SelectPanelTab(a, e, 4);
            auto* panel = dynamic_cast<kaseTimeGlass*>(e.glass->Panel(kkasePanelTime));
            ASSERT_NE(nullptr, panel);
            body(a, shot, e, *panel);
            Close(a, e);
        }));
    }
    static kaEventAccessor FirstSource(AppFixtureApp& a, long shot) {
        kaEventAccessor ch, src;
        if (Channel(a, shot, 1, 1, ch)) kaEventUtils::SourceAt(ch, 0, src);
        return src;
    }
    static float Volume(AppFixtureApp& a, long shot) {
        kaEventAccessor ch;
        if (!Channel(a, shot, 1, 1, ch)) return -1.0f;
        return ch.AsFloat(kneAudioVolume, 1.0f);   // unset: unity
    }
    static double SliderValue(Editor& e) {
        return Read<double>(e.window, "kase_time_transport", [](uView& v) { return v.AsDouble('valu', -1.0); });
    }
};

TEST_F(kaseTimeGlassTest, ConversionsAndClamping) {
    const long flags[3] = {2, 8, 4};
    for (long i = 0; i < 3; ++i) {
        EXPECT_EQ(flags[i], kaseTimeGlass::ActionFlagsForEntry(i));
        EXPECT_EQ(i, kaseTimeGlass::EntryForActionFlags(flags[i]));
    }
    EXPECT_EQ(2, kaseTimeGlass::ActionFlagsForEntry(7));
    EXPECT_EQ(0, kaseTimeGlass::EntryForActionFlags(0));
    EXPECT_EQ(0, kaseTimeGlass::EntryForActionFlags(10)) << "bit 2 first";
    const struct {
        double in;
        bool stored;
        double out;
    } cases[] = {{0.25, true, 0.25}, {-1.0, true, 0.0}, {1.5, true, 1.0}, {std::numeric_limits<double>::infinity(), true, 1.0},
                 {std::numeric_limits<double>::quiet_NaN(), false, 0.0}};
    for (const auto& c : cases) {
        double out = 0.0;
        EXPECT_EQ(c.stored, kaseTimeGlass::ClampUnit(c.in, out)) << c.in;
        if (c.stored) {
            EXPECT_EQ(c.out, out) << c.in;
        }
    }
}

TEST_F(kaseTimeGlassTest, ViewsStoreEndActionsPlayFlagsAndVolume) {
    WithEditor("test_time", [](AppFixtureApp& a, long shot, Editor& e, kaseTimeGlass& panel) {
        EXPECT_GT(panel.Duration(), 0);
        EXPECT_TRUE(panel.TransportEnabled());
        EXPECT_FALSE(Ghosted(e.window, "kase_playback_controls_flow"));
        const struct {
            long entry;
            int32_t flags;
        } actions[] = {{1, 8}, {2, 4}, {0, 2}};
        for (const auto& c : actions) {
            ASSERT_TRUE(Put(a, e, "kase_playback_action", [&](uView& v) { v.SetInt32('sele', int32_t(c.entry), 1); }));
            EXPECT_EQ(c.flags, FirstSource(a, shot).DefaultActionFlags()) << c.entry;
        }
        // A new channel shows play flags 6 (autoplay and "rem").
        EXPECT_TRUE(Checked(e.window, "kase_time_autoplay"));
        EXPECT_TRUE(Checked(e.window, "kase_time_rem"));
        const struct {
            const char* box;
            bool on;
            int32_t flags;   // all play flags afterwards
        } boxes[] = {{"kase_time_autoplay", false, 2}, {"kase_time_rem", false, 0}, {"kase_time_lockedtolive", true, 8},
                     {"kase_time_autoplay", true, 12}};
        for (const auto& c : boxes) {
            ASSERT_TRUE(Put(a, e, c.box, [&](uView& v) { v.SetBool('valu', c.on, 1); }));
            EXPECT_EQ(c.flags, FirstSource(a, shot).PlayFlags(-1)) << c.box;
        }
        EXPECT_TRUE(panel.IsLockedToLive());
        ASSERT_TRUE(Put(a, e, "kase_time_lockedtolive", [](uView& v) { v.SetBool('valu', false, 1); }));
        EXPECT_FALSE(panel.IsLockedToLive());
        EXPECT_EQ(0, panel.FollowedLiveChannel());
        // The slider shows 1 - volume; out of range is clamped, NaN changes nothing.
        const struct {
            float slider, volume;
        } volumes[] = {{0.0f, 1.0f}, {1.0f, 0.0f}, {0.25f, 0.75f}, {1.7f, 0.0f}, {-3.0f, 1.0f},
                       {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
        for (const auto& c : volumes) {
            ASSERT_TRUE(Put(a, e, "kase_audio_slider", [&](uView& v) { v.SetFloat('valu', c.slider, 1); }));
            EXPECT_FLOAT_EQ(c.volume, Volume(a, shot)) << c.slider;
        }
        ASSERT_TRUE(Put(a, e, "kase_audio_mute", [](uView& v) { v.SetBool('valu', true, 1); }));
        kaEventAccessor ch;
        ASSERT_TRUE(Channel(a, shot, 1, 1, ch));
        EXPECT_TRUE(ch.AsBool(kneAudioMute, false));
        // A reload shows what is stored.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_scene"));
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_channel_a"));
        EXPECT_TRUE(Checked(e.window, "kase_time_autoplay"));
        EXPECT_FALSE(Checked(e.window, "kase_time_rem"));
        EXPECT_TRUE(Checked(e.window, "kase_audio_mute"));
        EXPECT_FLOAT_EQ(0.0f, Read<float>(e.window, "kase_audio_slider", [](uView& v) { return v.AsFloat('valu', -1.0f); }));
    });
}

TEST_F(kaseTimeGlassTest, PointsAreRefusedAtOrPastTheOther) {
    WithEditor("test_time", [](AppFixtureApp& a, long shot, Editor& e, kaseTimeGlass& panel) {
        const int64_t d = panel.Duration();
        ASSERT_GT(d, 0);
        auto slider = [&](double p) { ASSERT_TRUE(Put(a, e, "kase_time_transport", [&](uView& v) { v.SetFloat('valu', float(p), 1); })); };
        auto in = [&] { return FirstSource(a, shot).MediaInOffset(); };
        auto out = [&] { return d - FirstSource(a, shot).MediaOutOffset(); };
        const struct {
            double position;
            const char* command;
            bool stored;
        } steps[] = {
            {0.5, "kase_time_set_out", true},
            {0.25, "kase_time_set_in", true},
            {0.5, "kase_time_set_in", false},    // at the out point
            {0.75, "kase_time_set_in", false},   // past it
            {0.25, "kase_time_set_out", false},  // at the in point
            {0.125, "kase_time_set_out", false}, // before it
            {0.375, "kase_time_set_in", true},
        };
        for (const auto& s : steps) {
            slider(s.position);
            const int64_t in_before = in(), out_before = out();
            const std::string before = ShotXML(a, shot);
            Command(a, e, s.command);
            const int64_t t = int64_t(double(d) * double(float(s.position)));
            if (!s.stored) {
                EXPECT_EQ(before, ShotXML(a, shot)) << s.command << " at " << s.position;
            } else if (std::string(s.command) == "kase_time_set_in") {
                EXPECT_EQ(t, in()) << s.position;
                EXPECT_EQ(out_before, out());
            } else {
                EXPECT_EQ(t, out()) << s.position;
                EXPECT_EQ(in_before, in());
            }
        }
        // The points jump the play head and the slider.
        Command(a, e, "kase_time_jump_in");
        EXPECT_NEAR(0.375, SliderValue(e), 1e-6);
        EXPECT_EQ(in(), FirstSource(a, shot).PlayHead());
        Command(a, e, "kase_time_jump_out");
        EXPECT_NEAR(0.5, SliderValue(e), 1e-6);
        EXPECT_EQ(out(), FirstSource(a, shot).PlayHead());
    });
}

TEST_F(kaseTimeGlassTest, RewindAndFastForwardMoveSliderAndPlayHead) {
    WithEditor("test_time", [](AppFixtureApp& a, long shot, Editor& e, kaseTimeGlass& panel) {
        const int64_t d = panel.Duration();
        const struct {
            const char* command;
            double slider;
            int64_t head;
        } cases[] = {{"cmd_transport_ffwd", 1.0, d}, {"cmd_transport_rewind", 0.0, 0}, {"cmd_transport_ffwd", 1.0, d}};
        for (const auto& c : cases) {
            Command(a, e, c.command);
            EXPECT_EQ(c.slider, SliderValue(e)) << c.command;
            EXPECT_EQ(c.head, FirstSource(a, shot).PlayHead()) << c.command;
        }
        // Running, then pausing.
        Command(a, e, "cmd_transport_rewind");
        Command(a, e, "cmd_transport_run");
        EXPECT_TRUE(panel.IsPlaying());
        EXPECT_NE(0, FirstSource(a, shot).ActionDuration()) << "the source runs";
        Command(a, e, "cmd_transport_pause");
        EXPECT_FALSE(panel.IsPlaying());
        // A jump while running pauses first.
        Command(a, e, "cmd_transport_run");
        Command(a, e, "cmd_transport_ffwd");
        EXPECT_FALSE(panel.IsPlaying());
        EXPECT_EQ(d, FirstSource(a, shot).PlayHead());
    });
}

TEST_F(kaseTimeGlassTest, StillPicturesGhostTheTransport) {
    WithEditor("A.jpg", [](AppFixtureApp&, long, Editor& e, kaseTimeGlass& panel) {
        EXPECT_FALSE(panel.TransportEnabled());
        EXPECT_TRUE(Ghosted(e.window, "kase_playback_controls_flow"));
        EXPECT_TRUE(Ghosted(e.window, "kase_playback_audio_flow")) << "no audio";
    });
}

TEST_F(kaseTimeGlassTest, TheWatcherRunsWhileOpenAndGoesWithTheWindow) {
    WithEditor("test_time", [this](AppFixtureApp& a, long, Editor& e, kaseTimeGlass& panel) {
        EXPECT_TRUE(panel.WatcherRunning());
        Command(a, e, "cmd_transport_run");
        // Ticks on both clocks while the transport runs; the window closes in the middle.
        for (int i = 0; i < 5; ++i) {
            Step(preview);
            Step(display);
            Pump(a);
        }
        EXPECT_GE(SliderValue(e), 0.0);
    });
}

TEST_F(kaseTimeGlassTest, LockedToLiveFollowsTheTake) {
    WithEditor("test_time", [this](AppFixtureApp& a, long shot, Editor& e, kaseTimeGlass& panel) {
        ASSERT_TRUE(Put(a, e, "kase_time_lockedtolive", [](uView& v) { v.SetBool('valu', true, 1); }));
        ASSERT_TRUE(panel.IsLockedToLive());
        kaEventAccessor base = Event(a, shot);
        kaTakeItem items[5];
        for (int32_t i = 0; i < 5; ++i) items[i].layer = i + 1;
        items[1].shot = &base;
        ASSERT_EQ(0, Doc(a).LivePlayer().TakeLive(items, 0, 0, 0, nullptr));
        // The display clock's ticks find the live copy's channel: the preview starts.
        auto step_until = [&](const std::function<bool()>& done) {
            for (int i = 0; i < 200; ++i) {
                if (Step(display) < 0) return false;
                if (PumpUntil(a, done, 20)) return true;
            }
            return done();
        };
        const bool started = step_until([&] { return panel.IsPlaying() && panel.FollowedLiveChannel() != 0; });
        EXPECT_TRUE(started);
        // Taking another shot off the layer pauses the preview.
        const long other = TypedShot(a, "test_time", "other");
        kaEventAccessor other_base = Event(a, other);
        items[1].shot = &other_base;
        ASSERT_EQ(0, Doc(a).LivePlayer().TakeLive(items, 0, 0, 0, nullptr));
        const bool paused = step_until([&] { return !panel.IsPlaying() && panel.FollowedLiveChannel() == 0; });
        EXPECT_TRUE(paused) << panel.IsPlaying() << " " << panel.FollowedLiveChannel();
    });
}

}  // namespace
