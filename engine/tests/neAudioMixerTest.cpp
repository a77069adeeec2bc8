/*
 * Tests the audio mixer through a whole stage: tones of known amplitude are placed under
 * containers and transitions with volumes, pans and mutes, and the mixed blocks are compared with
 * expected peaks or single samples. Tone and Transition build the events, and s.block(t) yields
 * the block for time t. Gain changes ramp across a block, so a test of a settled level mixes one
 * block first and measures a later one. Where samples are compared, the tone renderer's own
 * SampleAt is the reference.
 */
#include <cmath>
#include <functional>
#include <random>

#include "neAudioStage.h"
#include "neTheater.h"

namespace {

// Microseconds: about a thirtieth of a second, the time from one block to the next.
constexpr int64_t kTick = 33333;

struct MixCase {
    const char* name;
    std::function<void(AudioStage&)> build;
    double left, right;   // expected peaks, full scale 1.0
    int64_t at = 10 * 33333 + 1;   // the block measured (the one before it sets the ramp's start)
};

// A tone source at amplitude a under the stage.
int32_t Tone(AudioStage& s, double a, int32_t parent = 0) {
    // Parent 0 stands for the stage itself. The result is the ID of the source event, which s.edit
    // takes, not that of the installed renderer.
    return s.source(parent ? parent : s.stage, s.install(new neToneRenderer(1000.0, a)));
}

int32_t Transition(AudioStage& s, int32_t layer, int32_t out, int32_t in, int64_t start, int64_t duration) {
    int32_t t = 0;
    s.theater.AddEvent(kneTypeTransition, layer, &t);
    // The outgoing event comes first in the pair, the incoming one second.
    const int32_t pair[2] = {out, in};
    s.theater.AssociateEvents(t, 2, pair);
    s.theater.StartAction(t, start, duration, 4);
    return t;
}

TEST(neAudioMixerTest, GainsByTable) {
    // Pan lowers only the far side: +0.5 leaves the right at 0.5 and halves the left to 0.25. In
    // the clipping row three tones of 0.5 add up to 1.5, which has to stop at 32767.
    const MixCase cases[] = {
        {"unity", [](AudioStage& s) { Tone(s, 0.5); }, 0.5, 0.5},
        {"volume", [](AudioStage& s) { s.edit(Tone(s, 0.5), [](yRecord& e) { e.SetFloat(kneAudioVolume, 0.5f); }); }, 0.25, 0.25},
        {"mute", [](AudioStage& s) { s.edit(Tone(s, 0.5), [](yRecord& e) { e.SetBool(kneAudioMute, true); }); }, 0, 0},
        {"pan left", [](AudioStage& s) { s.edit(Tone(s, 0.5), [](yRecord& e) { e.SetFloat(kneAudioPan, -1.0f); }); }, 0.5, 0},
        {"pan half right", [](AudioStage& s) { s.edit(Tone(s, 0.5), [](yRecord& e) { e.SetFloat(kneAudioPan, 0.5f); }); }, 0.25, 0.5},
        {"volume on the path", [](AudioStage& s) {
             // Volumes multiply down the path: the tone's 0.5, times 0.5 on the container, times
             // 0.5 on the source, gives 0.125.
             const int32_t c = s.container(s.stage);
             s.edit(c, [](yRecord& e) { e.SetFloat(kneAudioVolume, 0.5f); });
             s.edit(Tone(s, 0.5, c), [](yRecord& e) { e.SetFloat(kneAudioVolume, 0.5f); });
         }, 0.125, 0.125},
        {"non-finite volume", [](AudioStage& s) { s.edit(Tone(s, 0.5), [](yRecord& e) { e.SetFloat(kneAudioVolume, NAN); }); }, 0, 0},
        {"sum", [](AudioStage& s) { Tone(s, 0.25); Tone(s, 0.5); }, 0.75, 0.75},
        {"clipping", [](AudioStage& s) { Tone(s, 0.5); Tone(s, 0.5); Tone(s, 0.5); }, 32767.0 / 32768, 32767.0 / 32768},
        {"invisible", [](AudioStage& s) { s.edit(Tone(s, 0.5), [](yRecord& e) { e.SetBool(kneInvisible, true); }); }, 0, 0},
        {"fade at a quarter", [](AudioStage& s) {
             // Only the outgoing side sounds. A quarter of the way through, its gain is 1 - 0.25,
             // so the peak is 0.5 * 0.75 = 0.375.
             const int32_t layer = s.container(s.stage);
             const int32_t out = s.container(layer), in = s.container(layer);
             Tone(s, 0.5, out);
             Transition(s, layer, out, in, 1, 4000000000);   // p = 0.25 at t = 1e9 + 1
         }, 0.375, 0.375, 1000000001},
        {"shared renderer", [](AudioStage& s) {
             // Both sides play the same renderer, so their gains of 0.75 and 0.25 add up to 1 and
             // the tone keeps its 0.5.
             const int32_t layer = s.container(s.stage);
             const int32_t out = s.container(layer), in = s.container(layer);
             const int32_t track = s.install(new neToneRenderer(1000.0, 0.5));
             s.source(out, track);
             s.source(in, track);
             Transition(s, layer, out, in, 1, 4000000000);
         }, 0.5, 0.5, 1000000001},
    };
    for (const MixCase& c : cases) {
        AudioStage s;
        c.build(s);
        s.block(c.at - kTick);
        const auto b = s.block(c.at);
        // Allows two steps of a 16-bit sample for rounding.
        EXPECT_NEAR(AudioStage::Peak(b, 0) / 32768.0, c.left, 2.0 / 32768) << c.name;
        EXPECT_NEAR(AudioStage::Peak(b, 1) / 32768.0, c.right, 2.0 / 32768) << c.name;
        if (std::string(c.name) == "clipping") {
            // Clipped, never wrapped: the sign follows the tone.
            neToneRenderer probe(1000.0, 0.5);
            // The number of the block's first sample, which lets the probe be read at the same
            // positions. Samples of 100 or less are passed over below, as rounding near zero says
            // nothing about a wrap.
            const int64_t n0 = SampleAtTime(c.at);
            for (int i = 0; i < kneAudioBlockFrames; ++i)
                if (probe.SampleAt(n0 + i) > 100) {
                    ASSERT_GT(b[size_t(i) * 2], 0) << i;
                }
        }
    }
}

TEST(neAudioMixerTest, SharedRendererRendersOnceABlock) {
    AudioStage s;
    const int32_t layer = s.container(s.stage);
    const int32_t out = s.container(layer), in = s.container(layer);
    auto* tone = new neToneRenderer(1000.0, 0.5);
    const int32_t track = s.install(tone);
    s.source(out, track);
    s.source(in, track);
    // The transition lasts 100 ticks, so both sources are active in all five blocks; rendering
    // once per source would count 10.
    Transition(s, layer, out, in, 1, 100 * kTick);
    for (int k = 1; k <= 5; ++k) s.block(k * kTick + 1);
    EXPECT_EQ(5, tone->Blocks());
}

TEST(neAudioMixerTest, GainChangesRampOverTheBlock) {
    AudioStage s;
    const int32_t id = Tone(s, 1.0);
    s.block(kTick + 1);
    s.edit(id, [](yRecord& e) { e.SetFloat(kneAudioVolume, 0.0f); });
    const auto b = s.block(2 * kTick + 1);
    neToneRenderer probe(1000.0, 1.0);
    const int64_t n0 = SampleAtTime(2 * kTick + 1);
    // Follows the straight line from 1 to 0: no step anywhere.
    for (int i = 0; i < kneAudioBlockFrames; ++i) {
        // The ramp reaches its target on the last frame: i + 1 equals the block length there and
        // the gain is exactly 0.
        const double g = 1.0 - double(i + 1) / kneAudioBlockFrames;
        ASSERT_NEAR(b[size_t(i) * 2], probe.SampleAt(n0 + i) * g, 2.0) << i;
    }
    EXPECT_EQ(0, AudioStage::Peak(s.block(3 * kTick + 1), 0));
    // The device volume ramps the same way.
    s.edit(id, [](yRecord& e) { e.SetFloat(kneAudioVolume, 1.0f); });
    // This block ramps the source back up to 1, so the next one shows the device's ramp alone.
    s.block(4 * kTick + 1);
    s.device->SetVolume(0.5f);
    const auto d = s.block(5 * kTick + 1);
    // The block starts near full volume and only ends at one half, so its peak lies above 16384.
    // The block after it is settled at 0.5 * 32768.
    EXPECT_GT(AudioStage::Peak(d, 0), 16384 + 100);
    EXPECT_NEAR(AudioStage::Peak(s.block(6 * kTick + 1), 0), 16384, 2);
}

TEST(neAudioMixerTest, SineOverJitteredTicksStaysContinuous) {
    AudioStage s;
    auto* tone = new neToneRenderer(997.0, 0.8);
    // Adds nothing to the sum, but is a second source in the resync count below.
    Tone(s, 0.0);   // silent company
    const int32_t src = s.source(s.stage, s.install(tone));
    (void)src;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int64_t> jitter(-6000, 6000);
    const int64_t first = SampleAtTime(kTick + 1);
    for (int k = 1; k <= 100; ++k) {
        // The first tick has no jitter, so first is the true start of the stream. Later ones are
        // off by up to 6000 of the 33333 microseconds.
        const int64_t t = k * kTick + 1 + (k > 1 ? jitter(rng) : 0);
        const auto b = s.block(t);
        // Blocks must follow each other sample by sample whatever the jittered time says: block k
        // starts k - 1 whole blocks after the first.
        const int64_t n0 = first + int64_t(k - 1) * kneAudioBlockFrames;
        for (int i = 0; i < kneAudioBlockFrames; ++i) {
            ASSERT_EQ(b[size_t(i) * 2], tone->SampleAt(n0 + i)) << "tick " << k << " sample " << i;
            ASSERT_EQ(b[size_t(i) * 2 + 1], tone->SampleAt(n0 + i));
        }
    }
    EXPECT_EQ(0, s.session->GetCounters().audio_resyncs);
    // A jump of the local time (a seek) resynchronises once.
    const auto b = s.block(500 * kTick + 1);
    // A jump of 400 ticks is far beyond the jitter, so the stream starts again at the sample that
    // belongs to the new time.
    EXPECT_EQ(b[0], tone->SampleAt(SampleAtTime(500 * kTick + 1)));
    EXPECT_EQ(2, s.session->GetCounters().audio_resyncs);   // both sources
}

TEST(neAudioMixerTest, PausedSourceIsSilent) {
    AudioStage s;
    const int32_t id = Tone(s, 0.5);
    s.block(kTick + 1);
    s.edit(id, [](yRecord& e) { e.SetInt32(kneActionFlags, 8); });
    // The block in which the hold takes effect is not checked; silence is required from the next
    // one on.
    s.block(2 * kTick + 1);
    // A held play head: local time stands still.
    EXPECT_EQ(0, AudioStage::Peak(s.block(3 * kTick + 1), 0));
}

TEST(neAudioMixerTest, LevelsInDBFS) {
    // Half amplitude is 20 * log10(0.5), about -6.02 dB. Zero has no finite logarithm, so silence
    // reads as the floor of -144.
    struct Case {
        const char* name;
        double amplitude;
        bool mute;
        float expect;
    } cases[] = {
        {"full scale", 1.0, false, 0.0f},
        {"-6 dB", 0.5, false, -6.02f},
        {"silence", 0.0, false, -144.0f},
        {"mute", 1.0, true, -144.0f},
    };
    for (const Case& c : cases) {
        AudioStage s;
        Tone(s, c.amplitude);
        s.device->SetMute(c.mute);
        s.block(kTick + 1);
        s.block(2 * kTick + 1);
        neXIAudioLevels* levels = nullptr;
        ASSERT_EQ(0, s.device->QueryInterface(kneXIAudioLevels, reinterpret_cast<void**>(&levels)));
        float l = 0, r = 0;
        ASSERT_EQ(0, levels->Levels(&l, &r, 2));
        EXPECT_NEAR(l, c.expect, 0.1) << c.name;
        EXPECT_NEAR(r, c.expect, 0.1) << c.name;
        levels->Release();
    }
}

TEST(neAudioMixerTest, LevelsBySourceID) {
    AudioStage s;
    // Levels are asked for by the ID that install returns, not by the event ID from s.source.
    const int32_t loud = s.install(new neToneRenderer(1000.0, 1.0));
    const int32_t quiet = s.install(new neToneRenderer(1000.0, 1.0));
    const int32_t muted = s.install(new neToneRenderer(1000.0, 1.0));
    s.source(s.stage, loud);
    s.edit(s.source(s.stage, quiet), [](yRecord& e) { e.SetFloat(kneAudioVolume, 0.5f); });
    s.edit(s.source(s.stage, muted), [](yRecord& e) { e.SetBool(kneAudioMute, true); });
    s.block(kTick + 1);
    s.block(2 * kTick + 1);
    neXIVolume* v = nullptr;
    ASSERT_EQ(0, s.device->QueryInterface(kneXIVolume, reinterpret_cast<void**>(&v)));
    float l = 0, r = 0;
    ASSERT_EQ(0, v->SourceLevels(loud, &l, &r));
    // Each source is measured by itself after its own volume: the loud one reads 0 dB though
    // others play, and the one at volume 0.5 reads -6.02.
    EXPECT_NEAR(l, 0.0, 0.1);
    ASSERT_EQ(0, v->SourceLevels(quiet, &l, &r));
    EXPECT_NEAR(r, -6.02, 0.1);
    ASSERT_EQ(0, v->SourceLevels(muted, &l, &r));
    EXPECT_EQ(l, -144.0f);
    // An ID without a source is reported as -1, unlike a muted source, which succeeds with the
    // floor value.
    EXPECT_EQ(-1, v->SourceLevels(99999, &l, &r));
    v->Release();
}

TEST(neAudioMixerTest, VolumeIsClamped) {
    // NaN compares false with everything and could slip through a plain pair of comparisons, so it
    // is pinned to silence. Infinity goes to the upper limit, the second argument.
    EXPECT_EQ(0.0f, neAudioMixer::ClampVolume(NAN, 1.0f));
    EXPECT_EQ(1.0f, neAudioMixer::ClampVolume(INFINITY, 1.0f));
    EXPECT_EQ(0.0f, neAudioMixer::ClampVolume(-3.0f, 1.0f));
    AudioStage s;
    s.device->SetVolume(7.0f);
    // The device clamps when the volume is set, so Volume gives back 1 and not 7.
    EXPECT_EQ(1.0f, s.device->Volume());
    s.device->SetVolume(NAN);
    EXPECT_EQ(0.0f, s.device->Volume());
}

}  // namespace
