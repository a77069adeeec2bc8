// The shot editor's time panel through its views over a running document on manual clocks: end
// actions, play flags and volume stored on the channel, points refused at or past the other,
// rewind and fast forward, still pictures ghost the transport, the watcher's life, locked to live.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "EditorHarness.h"
#include "kaRenderTickers.h"
#include "kaseTimeGlass.h"
#include "kamWindowGlass.h"
#include "neBuiltinRenderers.h"
#include "neAudioSettings.h"
#include "neKeys.h"
#include "neOutputDevice.h"
#include "nws.h"
#include "ToneWav.h"
#include "uWindow.h"

namespace {

// Works the time panel's views in a running editor and reads the outcome back from the shot's
// first channel and source, from the panel, or from pictures of the window. WithEditor makes the
// shot, selects channel A and the time tab, runs the test body and closes the editor; two tests
// set up their own run instead. Time moves by hand: tests step the preview, display or master
// clock and then pump messages until the panel has caught up. The live tests compare the panel
// with the copy on air.
class kaseTimeGlassTest : public EditorHarness {
protected:
    // The type is either "A.jpg", which makes a still picture shot from the resources, or a name
    // passed on to TypedShot, such as "test_time". A failed ASSERT_ in the body returns only from
    // the body, so the editor is still closed.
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
    // Looks the source up anew on each call, so a test that calls it after an edit reads the
    // stored state. If the channel is not found, the accessor comes back as it was constructed.
    static kaEventAccessor FirstSource(AppFixtureApp& a, long shot) {
        kaEventAccessor ch, src;
        if (Channel(a, shot, 1, 1, ch)) kaEventUtils::SourceAt(ch, 0, src);
        return src;
    }
    static float Volume(AppFixtureApp& a, long shot) {
        kaEventAccessor ch;
        // -1 lies outside the range 0 to 1 of a volume, so a missing channel cannot pass for an
        // expected value.
        if (!Channel(a, shot, 1, 1, ch)) return -1.0f;
        return ch.AsFloat(kneAudioVolume, 1.0f);   // unset: unity
    }
    // A view without a value reads as -1, which no slider position equals; the watcher test relies
    // on this when it asks for at least 0.
    static double SliderValue(Editor& e) {
        return Read<double>(e.window, "kase_time_transport", [](uView& v) { return v.AsDouble('valu', -1.0); });
    }
    // A meter between two pictures of it: the pixels that changed, and whether its over lamp lit (a
    // dark red turned bright red), which it does only for a level within 0.1 dB of full scale.
    struct MeterChange {
        long changed = 0;
        bool over = false;
    };
    // Compares the two pictures pixel by pixel inside r, whose right and bottom edges belong to
    // it. Both pictures must be of the same window at the same size, since r is applied to both.
    static MeterChange MeterSeen(const nws::Bitmap& quiet, const nws::Bitmap& now, const yRect& r) {
        auto rgb = [](uint32_t p, int shift) { return int((p >> shift) & 0xFF); };
        MeterChange m;
        for (int32_t y = r.top; y <= r.bottom; ++y)
            for (int32_t x = r.left; x <= r.right; ++x) {
                const uint32_t q = quiet.Pixel(x, y), n = now.Pixel(x, y);
                if (q == n) continue;
                ++m.changed;
                // The old pixel decides whether this is the unlit lamp: red 80 with green and blue
                // 0 turning into red 255 counts, while a pixel that was bright in the quiet
                // picture does not. One such pixel is enough to set over.
                const bool dark_red = rgb(q, 16) > 50 && rgb(q, 16) < 110 && rgb(q, 8) < 40 && rgb(q, 0) < 40;
                const bool bright_red = rgb(n, 16) > 200 && rgb(n, 8) < 80 && rgb(n, 0) < 80;
                m.over |= dark_red && bright_red;
            }
        return m;
    }
    // The program's audio output: its render tickers' audio device.
    static neOutputDevice* ProgramAudio(AppFixtureApp& a) {
        // Null when there are no tickers or no audio ticker, so callers check before using the
        // device.
        kaRenderTickers* t = Doc(a).RenderTickers();
        return t && t->audio_ticker ? t->audio_ticker->Device() : nullptr;
    }
    // Despite the view's name, on = true means that the shot is heard: the sound test expects
    // ShotAudioState() to be 0 after true and 1 after false. Sync lets the editor catch up before
    // the caller reads that state.
    static void AudioOut(AppFixtureApp& a, Editor& e, bool on) {
        Input(a, e.window, "kase_audio_out_mute", [&](uView& v) {
            v.SetBool('valu', on);
            v.SetCString('cmd.', "cmd_kase_audio_out_mute", 1);
        });
        Sync(a, e);
    }
};

TEST_F(kaseTimeGlassTest, ConversionsAndClamping) {
    // The index is the popup entry. The flags do not rise with it (entry 1 is 8, entry 2 is 4), so
    // the mapping is checked in both directions.
    const long flags[3] = {2, 8, 4};
    for (long i = 0; i < 3; ++i) {
        EXPECT_EQ(flags[i], kaseTimeGlass::ActionFlagsForEntry(i));
        EXPECT_EQ(i, kaseTimeGlass::EntryForActionFlags(flags[i]));
    }
    // An entry outside the table falls back to the flag of entry 0, and flags without a known bit
    // fall back to entry 0. 10 is 8 + 2, which matches entries 1 and 0; the bit 2 wins.
    EXPECT_EQ(2, kaseTimeGlass::ActionFlagsForEntry(7));
    EXPECT_EQ(0, kaseTimeGlass::EntryForActionFlags(0));
    EXPECT_EQ(0, kaseTimeGlass::EntryForActionFlags(10)) << "bit 2 first";
    // ClampUnit returns whether there is a value to store. Infinity still has a nearest end, 1.0,
    // but NaN has none and is refused; the 0.0 in its row is not compared.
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
        // Entry 0 comes last, after two other entries, so reading 2 at the end shows a real store
        // and not a value the source had from the start.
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
        // Each box must change its own bit and leave the others. From 6, autoplay off takes away 4
        // and leaves 2, "rem" off leaves 0, locked to live adds 8, and autoplay on makes 8 + 4 =
        // 12. The rows depend on their order.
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
        // 0 means that no live channel is followed.
        EXPECT_EQ(0, panel.FollowedLiveChannel());
        // The slider shows 1 - volume; out of range is clamped, NaN changes nothing.
        const struct {
            // A slider at 1.7 counts as 1 and gives volume 0; one at -3 counts as 0 and gives
            // volume 1. The NaN row comes right after that one, so its expected 1.0 is the volume
            // left by the row before.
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
        // The play flags were 12, and unticking locked to live took away 8. The remaining 4 is
        // autoplay alone, so "rem" must show as off.
        EXPECT_TRUE(Checked(e.window, "kase_time_autoplay"));
        EXPECT_FALSE(Checked(e.window, "kase_time_rem"));
        EXPECT_TRUE(Checked(e.window, "kase_audio_mute"));
        // The stored volume is 1.0, so the slider shows 1 - 1.0 = 0. Muting is stored apart from
        // the volume and does not move the slider.
        EXPECT_FLOAT_EQ(0.0f, Read<float>(e.window, "kase_audio_slider", [](uView& v) { return v.AsFloat('valu', -1.0f); }));
    });
}

// Each edit in one editor's time panel reloads another editor of the shot, which then shows it; the
// writer reloads nothing.
TEST_F(kaseTimeGlassTest, EachEditReloadsAnotherEditorOfTheShot) {
    NoLastDocument();
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        const long shot = TypedShot(a, "test_time");
        ASSERT_NE(0, shot);
        Editor one = Open(a, shot), two = Open(a, shot);
        ASSERT_TRUE(one);
        ASSERT_TRUE(two);
        for (Editor* e : {&one, &two}) {
            ASSERT_TRUE(ClickTab(a, *e, "kase_layer_channel_a"));
            SelectPanelTab(a, *e, 4);
        }
        // Values are compared as double so that one table can hold sliders, boxes and the popup.
        // For the boxes and the popup the fallback in shown differs from the expected value, and
        // the sliders fall back to -1, so a view without a value fails its row.
        const struct {
            const char* view;
            std::function<void(uView&)> set;
            std::function<double(uView&)> shown;
            double expected;
        } edits[] = {
            {"kase_audio_slider", [](uView& v) { v.SetFloat('valu', 0.25f, 1); }, [](uView& v) { return v.AsDouble('valu', -1); }, 0.25},
            {"kase_audio_slider", [](uView& v) { v.SetFloat('valu', 0.75f, 1); }, [](uView& v) { return v.AsDouble('valu', -1); }, 0.75},
            {"kase_audio_mute", [](uView& v) { v.SetBool('valu', true, 1); }, [](uView& v) { return double(v.AsBool('valu', false)); }, 1},
            {"kase_time_autoplay", [](uView& v) { v.SetBool('valu', false, 1); }, [](uView& v) { return double(v.AsBool('valu', true)); }, 0},
            {"kase_playback_action", [](uView& v) { v.SetInt32('sele', 1, 1); }, [](uView& v) { return double(v.AsInt32('sele', -1)); }, 1},
        };
        for (const auto& c : edits) {
            // Both counts are taken before the edit, because earlier rows have already reloaded
            // the second editor.
            const long mine = one.glass->ReloadCount(), other = two.glass->ReloadCount();
            ASSERT_TRUE(Put(a, one, c.view, c.set));
            EXPECT_TRUE(PumpUntil(a, [&] { return two.glass->ReloadCount() > other; }, 5000)) << c.view;
            Sync(a, two);
            EXPECT_DOUBLE_EQ(c.expected, Read<double>(two.window, c.view, c.shown)) << c.view;
            // Checked after the second editor has reloaded and synced, which gives an unwanted
            // reload of the writer time to show up in its count.
            EXPECT_EQ(mine, one.glass->ReloadCount()) << c.view;
        }
        Close(a, one);
        Close(a, two);
    }));
}

TEST_F(kaseTimeGlassTest, PointsAreRefusedAtOrPastTheOther) {
    WithEditor("test_time", [](AppFixtureApp& a, long shot, Editor& e, kaseTimeGlass& panel) {
        const int64_t d = panel.Duration();
        ASSERT_GT(d, 0);
        // The position passes through a float, as in the view. The fractions used below are exact
        // in binary, so the cast loses nothing.
        auto slider = [&](double p) { ASSERT_TRUE(Put(a, e, "kase_time_transport", [&](uView& v) { v.SetFloat('valu', float(p), 1); })); };
        auto in = [&] { return FirstSource(a, shot).MediaInOffset(); };
        // The stored out offset counts back from the end, so it is taken from the duration to be
        // comparable with the in point. With a duration of 1000 and an offset of 500, the out
        // point is at 500.
        auto out = [&] { return d - FirstSource(a, shot).MediaOutOffset(); };
        // The rows build on one another: out goes to 0.5 and in to 0.25, then four attempts at or
        // beyond the other point must be refused, and the last row moves in to 0.375, which is
        // still before out. Reordering them changes which ones are valid.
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
            // Taken after the slider has moved, so the comparison covers the command alone and not
            // a change that the move itself may make.
            const std::string before = ShotXML(a, shot);
            Command(a, e, s.command);
            // The expected point is the slider's fraction of the duration, cut to a whole number:
            // with a duration of 1000, 0.375 gives 375.
            const int64_t t = int64_t(double(d) * double(float(s.position)));
            if (!s.stored) {
                // A refused command must leave the whole shot as it was, not just the point it
                // aimed at.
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
        // The rows above leave in at 0.375 and out at 0.5. Stored points are whole numbers, so the
        // fraction computed back from them may be slightly off, hence the tolerance.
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
        // Fast forward stands on both sides of rewind, so the last two rows each start from the
        // opposite end and cannot pass without moving.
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
        // The head is at the end even though the source was running, so the jump wins over the
        // position reached by playing.
        EXPECT_EQ(d, FirstSource(a, shot).PlayHead());
    });
}

TEST_F(kaseTimeGlassTest, StillPicturesGhostTheTransport) {
    // The counterpart of the "test_time" shot, whose transport is enabled: here both the panel's
    // own answer and the ghosted views must say that there is nothing to play.
    WithEditor("A.jpg", [](AppFixtureApp&, long, Editor& e, kaseTimeGlass& panel) {
        EXPECT_FALSE(panel.TransportEnabled());
        EXPECT_TRUE(Ghosted(e.window, "kase_playback_controls_flow"));
        EXPECT_TRUE(Ghosted(e.window, "kase_playback_audio_flow")) << "no audio";
    });
}

TEST_F(kaseTimeGlassTest, TheWatcherRunsWhileOpenAndGoesWithTheWindow) {
    WithEditor("test_time", [this](AppFixtureApp& a, long, Editor& e, kaseTimeGlass& panel) {
        EXPECT_TRUE(panel.WatcherRunning());
        // Nothing pauses the transport before the body returns, so WithEditor closes the window
        // while it is still running. The run must then end with 0.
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

// The live program plays a copy of the shot made at the take: while "Locked to live" is ticked the
// panel's volume and mute reach that copy in the same step (the air hears them at once); unticked
// they change the shot only, and the copy keeps what it was taken with.
TEST_F(kaseTimeGlassTest, LockedToLiveCopiesVolumeAndMuteIntoTheLiveCopy) {
    WithEditor("test_time", [](AppFixtureApp& a, long shot, Editor& e, kaseTimeGlass& panel) {
        kaEventAccessor channel;
        // Fills channel with the accessor of the copy on air, which is read directly from here on;
        // the shot itself is read through Volume.
        ASSERT_TRUE(TakeLiveOnNormal(a, shot, channel));
        auto live_volume = [&] { return channel.ExistsID(kneAudioVolume) ? channel.AsFloat(kneAudioVolume, 1.0f) : 1.0f; };
        // Read before the first edit, as the value the copy must keep while the lock is off.
        const float taken = live_volume();
        // The unlocked step comes first because a locked one overwrites the copy, after which
        // taken would no longer hold. The second step repeats mute = true, which the shot already
        // has from the first, so the copy must receive it although the shot's own mute does not
        // change.
        const struct {
            bool locked;
            float slider;
            bool mute;
        } steps[] = {{false, 0.25f, true}, {true, 0.5f, true}, {true, 0.1f, false}};
        for (const auto& c : steps) {
            SCOPED_TRACE(c.locked ? "locked" : "not locked");
            // The lock is set before the slider and the mute, since it decides where those two
            // edits go.
            ASSERT_TRUE(Put(a, e, "kase_time_lockedtolive", [&](uView& v) { v.SetBool('valu', c.locked, 1); }));
            ASSERT_EQ(c.locked, panel.IsLockedToLive());
            ASSERT_TRUE(Put(a, e, "kase_audio_slider", [&](uView& v) { v.SetFloat('valu', c.slider, 1); }));
            ASSERT_TRUE(Put(a, e, "kase_audio_mute", [&](uView& v) { v.SetBool('valu', c.mute, 1); }));
            EXPECT_FLOAT_EQ(1.0f - c.slider, Volume(a, shot)) << "the shot itself always changes";
            if (c.locked) {
                EXPECT_FLOAT_EQ(1.0f - c.slider, live_volume());
                EXPECT_EQ(c.mute, channel.AsBool(kneAudioMute, false));
            } else {
                EXPECT_FLOAT_EQ(taken, live_volume()) << "the live copy keeps what it was taken with";
                EXPECT_FALSE(channel.AsBool(kneAudioMute, false));
            }
        }
    });
}

TEST_F(kaseTimeGlassTest, LockedToLiveFollowsTheTake) {
    WithEditor("test_time", [this](AppFixtureApp& a, long shot, Editor& e, kaseTimeGlass& panel) {
        ASSERT_TRUE(Put(a, e, "kase_time_lockedtolive", [](uView& v) { v.SetBool('valu', true, 1); }));
        ASSERT_TRUE(panel.IsLockedToLive());
        kaEventAccessor base = Event(a, shot);
        // One item for each of the layers 1 to 5. Only items[1], layer 2, is given a shot, by
        // pointer, so base has to live until TakeLive returns.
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
        // The same items are used again with only layer 2 pointing elsewhere, so the second take
        // replaces exactly the shot that the panel follows.
        items[1].shot = &other_base;
        ASSERT_EQ(0, Doc(a).LivePlayer().TakeLive(items, 0, 0, 0, nullptr));
        const bool paused = step_until([&] { return !panel.IsPlaying() && panel.FollowedLiveChannel() == 0; });
        EXPECT_TRUE(paused) << panel.IsPlaying() << " " << panel.FollowedLiveChannel();
    });
}

// Locked to live on a time-encoding medium: once the take is followed, every display tick places the
// preview where the live copy is, so the preview shows the sample the live view shows.
TEST_F(kaseTimeGlassTest, LockedToLiveShowsTheLiveSampleInThePreview) {
    WithEditor("test_time", [this](AppFixtureApp& a, long shot, Editor& e, kaseTimeGlass& panel) {
        ASSERT_TRUE(Put(a, e, "kase_time_lockedtolive", [](uView& v) { v.SetBool('valu', true, 1); }));
        uWindow* main = Window(a, Doc(a).MainWindowID());
        ASSERT_NE(nullptr, main);
        ASSERT_GE(Step(display, 3), 0) << "the take starts at a running clock";
        kaEventAccessor base = Event(a, shot);
        kaTakeItem items[5];
        for (int32_t i = 0; i < 5; ++i) items[i].layer = i + 1;
        items[1].shot = &base;
        // The take starts at the display clock's present media time, not at 0, because the clock
        // has already been stepped.
        fo_time_rec now;
        ASSERT_EQ(0, Doc(a).Clocks()->DisplayClock()->GetTime(now));
        ASSERT_EQ(0, Doc(a).LivePlayer().TakeLive(items, now.media_time, 0, 0, nullptr));
        bool followed = false;
        for (int i = 0; i < 200 && !followed; ++i) {
            ASSERT_GE(Step(display), 0);
            followed = PumpUntil(a, [&] { return panel.IsPlaying() && panel.FollowedLiveChannel() != 0; }, 20);
        }
        ASSERT_TRUE(followed);
        const yRect live = FrameOf(main, "kam_live_videoview"), edited = FrameOf(e.window, "preview_video_view");
        // The sample is the middle pixel of each view, so both must be wide enough for that pixel
        // to lie within the picture.
        ASSERT_GT(live.Width(), 8);
        ASSERT_GT(edited.Width(), 8);
        auto sample = [](uWindow* w, const yRect& r) {
            // The medium draws its time as a colour, and Decode turns the middle pixel back into
            // that time. Equal results therefore mean that both views show the same moment.
            return neTimeEncodingRenderer::Decode(Picture(w).Pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        };
        int64_t first = -1, last = -1;
        for (int round = 0; round < 5; ++round) {
            // The display clock moves on: the live view is drawn anew and the watcher places the
            // preview; the preview's ticks draw it where it was placed.
            // The preview's ticks wait until the watcher took the display tick (it moves the slider):
            // the watcher's mailbox keeps the newest ticks only.
            const double slider_before = SliderValue(e);
            ASSERT_GE(Step(display, 3), 0);
            EXPECT_TRUE(PumpUntil(a, [&] { return SliderValue(e) != slider_before; }, 5000)) << "round " << round;
            // The two start out different, so a round cannot pass before both pictures have been
            // sampled.
            int64_t l = -1, p = -2;
            bool same = false;
            for (int i = 0; i < 20 && !same; ++i) {
                ASSERT_GE(Step(preview), 0);
                same = PumpUntil(a, [&] {
                    l = sample(main, live);
                    p = sample(e.window, edited);
                    // The live sample must also differ from the previous round's. Otherwise two
                    // pictures that had not been redrawn would still agree and pass.
                    return l == p && l != last;
                }, 100);
            }
            EXPECT_TRUE(same) << "round " << round << ": live " << l << ", preview " << p;
            if (first < 0) first = l;
            last = l;
        }
        EXPECT_GT(last, first) << "the live copy runs";
    });
}

// Hearing the shot: the shot audio ticker renders the channel on the master clock into its own
// one-frame buffer; the meters show its levels; the program audio runs again whenever the editor
// stops hearing the shot (pause, another shot, close).
TEST_F(kaseTimeGlassTest, HearingTheShotMovesTheMetersAndGivesTheProgramAudioBack) {
    // Set before Run, so the app already finds this setting when it starts.
    Home().env.Set("CORVANE_AUDIO_DEVICE", "null");
    const std::string tone = Home().folder.File("tone.wav"), silence = Home().folder.File("silence.wav");
    // 32767 is the largest 16-bit sample, loud enough to light the over lamps; the second file
    // holds nothing but zeros.
    WriteToneWav(tone, 32767);
    WriteToneWav(silence, 0);
    NoLastDocument();
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        // Fetched once and used for the whole run, also after an editor has closed, since the
        // device belongs to the program and not to the editor.
        neOutputDevice* program = ProgramAudio(a);
        ASSERT_NE(nullptr, program);
        const struct {
            const std::string* file;
            bool heard;   // the meters light their over lamps; else they never move
        } cases[] = {{&tone, true}, {&silence, false}};
        for (const auto& c : cases) {
            const long shot = MediaShot(a, *c.file);
            ASSERT_NE(0, shot);
            Editor e = Open(a, shot);
            ASSERT_TRUE(e);
            ASSERT_TRUE(ClickTab(a, e, "kase_layer_audio"));
            SelectPanelTab(a, e, 4);
            auto* panel = dynamic_cast<kaseTimeGlass*>(e.glass->Panel(kkasePanelTime));
            ASSERT_NE(nullptr, panel);
            ASSERT_FALSE(Ghosted(e.window, "kase_playback_audio_flow")) << "the shot has sound";
            Pump(a);
            const yRect left = FrameOf(e.window, "kase_audio_left"), right = FrameOf(e.window, "kase_audio_right");
            // The larger side is checked, so a meter may lie or stand.
            ASSERT_GT(std::max(left.Width(), left.Height()), 20);
            // The baseline for MeterSeen, taken before the output is switched on and the transport
            // runs.
            const nws::Bitmap quiet = Picture(e.window);
            AudioOut(a, e, true);
            Command(a, e, "cmd_transport_run");
            ASSERT_TRUE(panel->IsPlaying());
            EXPECT_EQ(0, panel->ShotAudioState()) << "its box is on: the shot is heard";
            MeterChange seen_left, seen_right;
            for (int tick = 0; tick < 40; ++tick) {
                // Three things must happen in turn for the meters to move: the master clock lets
                // the shot's sound render, the window clock advances by one meter period, and
                // pumping handles what is then due before the picture is taken.
                ASSERT_GE(Step(master), 0) << "the shot audio ticker never waited on the master clock";
                nws::test::AdvanceClock(kaseTimeGlass::kMeterPeriod);
                Pump(a);
                const nws::Bitmap now = Picture(e.window);
                const MeterChange l = MeterSeen(quiet, now, left), r = MeterSeen(quiet, now, right);
                // The largest change of all passes is kept, and over stays set once seen, so a
                // meter that falls back later does not hide what it showed.
                seen_left.changed = std::max(seen_left.changed, l.changed);
                seen_right.changed = std::max(seen_right.changed, r.changed);
                seen_left.over |= l.over;
                seen_right.over |= r.over;
                // The tone stops as soon as both lamps have lit, and otherwise fails after 40
                // passes. Silence runs through ticks 0 to 10, eleven passes, so the meters have
                // had their chance to move.
                if (c.heard ? seen_left.over && seen_right.over : tick >= 10) break;
                // A short wait in real time lets work on other threads go on; stepping the manual
                // clocks does not give it that time.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(c.heard, seen_left.over) << *c.file;
            EXPECT_EQ(c.heard, seen_right.over) << *c.file;
            if (!c.heard) {
                EXPECT_EQ(0, seen_left.changed) << "silence leaves the meters at 1.0";
                EXPECT_EQ(0, seen_right.changed) << "silence leaves the meters at 1.0";
            }

            // The box off suspends the shot's device and gives the program its sound back.
            program->Suspend();
            AudioOut(a, e, false);
            EXPECT_EQ(1, panel->ShotAudioState());
            EXPECT_FALSE(program->IsSuspended());
            AudioOut(a, e, true);
            EXPECT_EQ(0, panel->ShotAudioState());
            // Pausing.
            program->Suspend();
            Command(a, e, "cmd_transport_pause");
            EXPECT_FALSE(panel->IsPlaying());
            EXPECT_FALSE(program->IsSuspended()) << "after pause";
            // Closing while the shot is heard.
            Command(a, e, "cmd_transport_run");
            EXPECT_EQ(0, panel->ShotAudioState());
            program->Suspend();
            // The panel goes with its editor, so after this only the program's device is looked
            // at.
            Close(a, e);
            EXPECT_FALSE(program->IsSuspended()) << "after close";
        }
        // The inspector following another shot stops hearing the one it showed.
        const long first = MediaShot(a, tone), second = MediaShot(a, silence);
        // With true, the editor follows the last clicked shot, which is how the change below
        // reaches it without a new window.
        Editor e = Open(a, first, true);
        ASSERT_TRUE(e);
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_audio"));
        SelectPanelTab(a, e, 4);
        auto* panel = dynamic_cast<kaseTimeGlass*>(e.glass->Panel(kkasePanelTime));
        ASSERT_NE(nullptr, panel);
        AudioOut(a, e, true);
        Command(a, e, "cmd_transport_run");
        ASSERT_EQ(0, panel->ShotAudioState());
        program->Suspend();
        kaDocument& d = *Doc(a).Document();
        {
            yTable& t = d.Table();
            // The write lock ends with this block, so it is released before PumpUntil runs the
            // code that reacts to the change.
            yAutoCriticalWrite lock(&t.Lock());
            if (yRecord* r = t.GetRecord(d.LastClickedShotRecord())) r->SetInt32(kkaLastClickedShot, int32_t(second), 0);
        }
        ASSERT_TRUE(PumpUntil(a, [&] { return e.glass->EditedShotID() == second; }));
        ASSERT_TRUE(Sync(a, e));
        // The panel is still the same object, now showing the second shot. Its state is -1, unlike
        // the 1 of a box switched off, and the transport has stopped as well.
        EXPECT_EQ(-1, panel->ShotAudioState()) << "the first shot is no longer heard";
        EXPECT_FALSE(panel->IsPlaying());
        EXPECT_FALSE(program->IsSuspended()) << "after a shot change";
        Close(a, e);
    }));
}

}  // namespace
