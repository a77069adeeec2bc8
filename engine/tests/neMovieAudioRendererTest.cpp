#include "neMovieRenderers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "neAllocCounter.h"
#include "neMovieMedia.h"

namespace {
class neMovieAudioRendererTest : public MovieSuite {
protected:
    // 12 s of a 1 kHz tone at half scale, as WAV at rate (channels), made by ffmpeg.
    static std::string Tone(const char* name, int rate, int channels) {
        std::string path = media_->File(name);
        if (std::filesystem::exists(path)) return path;
        // One expression per channel (no up-mix, which would lower the level).
        std::string source = "aevalsrc=0.5*sin(2*PI*1000*t)";
        for (int c = 1; c < channels; ++c) source += "|0.5*sin(2*PI*1000*t)";
        source += ":s=" + std::to_string(rate) + ":d=12";
        return FFmpegFixture(*media_, name, 0, 0, 0, 0, {"-f", "lavfi", "-i", source, "-c:a", "pcm_s16le"});
    }
};

std::unique_ptr<neBuffer> AudioBlock() {
    foMediaRecord f;
    neAudioMixer::MakeFormat(f);
    auto b = std::make_unique<neBuffer>();
    b->SetFormat(f);
    return b;
}

const int16_t* RenderBlock(neRenderer* r, neBuffer* b, int64_t n, int32_t flags = 8) {
    neRenderPlug plug{b, b, nullptr};
    neRenderSettings s;
    s.sample_number = n;
    s.flags = flags;
    if (r->RenderToBuffer(&plug, 1, s) != 0) return nullptr;
    return reinterpret_cast<const int16_t*>(b->Pixels());
}

// Largest difference of a block's left channel from the tone at 48 kHz frame n (in full scale).
double ToneError(const int16_t* block, int64_t n, double amplitude = 0.5) {
    double worst = 0;
    for (int i = 0; i < kneAudioBlockFrames; ++i) {
        const double want = amplitude * std::sin(2 * M_PI * 1000.0 * double(n + i) / 48000.0);
        worst = std::max(worst, std::fabs(block[2 * i] / 32767.0 - want));
    }
    return worst;
}

// Frames of a block that sound (any non-zero sample within each 24-frame half period).
int SoundingFrames(const int16_t* block) {
    int sounding = 0;
    for (int i = 0; i < kneAudioBlockFrames; i += 24) {
        const int last = std::min(i + 24, kneAudioBlockFrames);
        bool any = false;
        for (int k = i; k < last; ++k) any |= block[2 * k] != 0;
        sounding += any ? last - i : 0;
    }
    return sounding;
}
}  // namespace

TEST_F(neMovieAudioRendererTest, AToneFileGivesThreeSecondsOfTone) {
    // 44.1 kHz mono: the read stream converts it (a mono source sits in the centre, 3 dB down on
    // each side); 48 kHz stereo: as it is.
    const struct {
        const char* name;
        int rate, channels;
        double amplitude, tolerance;
    } cases[] = {{"tone44.wav", 44100, 1, 0.5 * M_SQRT1_2, 0.01}, {"tone48.wav", 48000, 2, 0.5, 0.001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Tone(c.name, c.rate, c.channels);
        ASSERT_FALSE(path.empty());
        yRecord copy;
        auto* r = KeepRenderer<neMovieAudioRenderer>(MakeMediaRenderers(path, &copy), kneRendererMovieAudio);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(copy.AsInt32('maut'), 1);
        EXPECT_TRUE(r->HasAudio());
        EXPECT_NEAR(double(r->Duration()), 12.0 * 48000, 48.0);
        r->Wake();
        auto b = AudioBlock();
        int64_t sounding = 0;
        double worst = 0;
        for (int64_t n = 0; n < 3 * 48000; n += kneAudioBlockFrames) {
            const int16_t* block = RenderBlock(r, b.get(), n);
            ASSERT_NE(block, nullptr);
            sounding += SoundingFrames(block);
            if (n > 0) worst = std::max(worst, ToneError(block, n, c.amplitude));
        }
        EXPECT_NEAR(double(sounding), 144000.0, 1600.0);
        EXPECT_LT(worst, c.tolerance);
        EXPECT_EQ(r->SilentFrames(), 0);
        r->Release();
    }
}

TEST_F(neMovieAudioRendererTest, BlocksFollowJumpsAndEndInUncountedSilence) {
    const std::string path = Tone("tone48.wav", 48000, 2);
    auto* r = KeepRenderer<neMovieAudioRenderer>(MakeMediaRenderers(path), kneRendererMovieAudio);
    ASSERT_NE(r, nullptr);
    r->Wake();
    auto b = AudioBlock();
    // In order, backwards, a 10 s jump, then forward again: each block is the tone at its time.
    const int64_t at[] = {0, 1600, 3200, 1600, 800, 10 * 48000 + 77, 10 * 48000 + 1677, 48000};
    for (int64_t n : at) {
        const int16_t* block = RenderBlock(r, b.get(), n);
        ASSERT_NE(block, nullptr);
        EXPECT_LT(ToneError(block, n), 0.001) << "at " << n;
    }
    const int16_t* end = RenderBlock(r, b.get(), 13 * 48000);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(SoundingFrames(end), 0);
    EXPECT_EQ(r->SilentFrames(), 0);   // past the end is the media's own silence
    r->Release();
}

TEST_F(neMovieAudioRendererTest, AStreamOfAnotherRateIsResampledWithoutSeams) {
    // The scripted stream keeps 44.1 kHz mono whatever it is asked (as the Windows Media reader).
    ScriptedMovie* movie = ScriptedMovie::Audio(44100, 1);
    auto* r = new neMovieAudioRenderer(movie, 0);
    movie->Release();
    r->Wake();
    auto b = AudioBlock();
    double worst = 0;
    for (int64_t n = 0; n < 48000; n += kneAudioBlockFrames) {
        const int16_t* block = RenderBlock(r, b.get(), n);
        ASSERT_NE(block, nullptr);
        worst = std::max(worst, ToneError(block, n));
        for (int i = 0; i < kneAudioBlockFrames; ++i) ASSERT_EQ(block[2 * i], block[2 * i + 1]);
    }
    EXPECT_LT(worst, 0.01);
    r->Release();
}

// An in point half a second to two seconds into the sound, asked for once the renderer is awake
// and its decode thread rests with the ring filled half a second from the start: a flag-8 render
// there (a take's warm-up), or a preroll there and then a tick's render, gives the sound of that
// point, not a block of silence after the whole wait. The ticks after it, asking for the same
// block again (the program's pass after the warm-up's) or for the next block a frame early
// (another pass's rounding), are served from the ring, with no further seek.
TEST_F(neMovieAudioRendererTest, AnInPointAheadOfTheRestingDecoderIsReachedNotWaitedOut) {
    const int64_t in_points[] = {24000, 36000, 48000, 72000, 95000};
    for (const bool preroll : {false, true}) {
        for (const int64_t in : in_points) {
            SCOPED_TRACE(testing::Message() << (preroll ? "preroll" : "flag-8 render") << " to " << in);
            ScriptedMovie* movie = ScriptedMovie::Audio(48000, 2);
            auto* r = new neMovieAudioRenderer(movie, 0);
            movie->Release();
            r->Wake();
            auto b = AudioBlock();
            if (preroll) {
                EXPECT_EQ(0, r->Preroll(in));
            }
            const int16_t* block = RenderBlock(r, b.get(), in, preroll ? 0 : 8);
            ASSERT_NE(block, nullptr);
            EXPECT_LT(ToneError(block, in), 0.001);
            EXPECT_EQ(0, r->SilentFrames()) << "the block at the in point was not decoded in time";
            const int seeks = movie->seeks.load();
            for (const int64_t n : {in, in + kneAudioBlockFrames - 1}) {
                block = RenderBlock(r, b.get(), n);
                ASSERT_NE(block, nullptr);
                EXPECT_LT(ToneError(block, n), 0.001) << "at " << n;
            }
            EXPECT_EQ(seeks, movie->seeks.load()) << "a block the ring held was sought again";
            EXPECT_EQ(0, r->SilentFrames());
            r->Release();
        }
    }
}

TEST_F(neMovieAudioRendererTest, AStalledDecoderGivesCountedSilenceWithoutHoldingATick) {
    StallGate gate;
    ScriptedMovie* movie = ScriptedMovie::Audio(48000, 2, &gate);
    GatedRenderer r(gate, new neMovieAudioRenderer(movie, 0));
    movie->Release();
    r->Wake();
    auto b = AudioBlock();
    ASSERT_NE(RenderBlock(r.get(), b.get(), 0), nullptr);
    // The ring may already be filled half a second ahead and the decoder rest. The next tick moves
    // that mark a block (more than one read) on, so the decoder reads again and stops at the gate.
    gate.Close();
    int64_t n = kneAudioBlockFrames;
    ASSERT_NE(RenderBlock(r.get(), b.get(), n, 0), nullptr);
    ASSERT_TRUE(gate.AwaitHeld()) << "the decoder never reached the closed gate";
    // The ring holds at most half a second ahead; ticks past it are silence, counted.
    for (n += kneAudioBlockFrames; n < 48000; n += kneAudioBlockFrames)
        ASSERT_NE(RenderBlock(r.get(), b.get(), n, 0), nullptr);
    EXPECT_GT(r->SilentFrames(), 0);
    EXPECT_FALSE(gate.Overstayed()) << "a tick waited for the held decoder";
    gate.Open();
    EXPECT_LT(ToneError(RenderBlock(r.get(), b.get(), n), n), 0.001);
}

TEST_F(neMovieAudioRendererTest, SleepFreesAndTicksAllocateNothing) {
    ScriptedMovie* movie = ScriptedMovie::Audio(48000, 2);
    auto* r = new neMovieAudioRenderer(movie, 0);
    movie->Release();
    auto b = AudioBlock();
    EXPECT_EQ(RenderBlock(r, b.get(), 0), nullptr);   // asleep
    r->Wake();
    ASSERT_NE(RenderBlock(r, b.get(), 0), nullptr);
    neAllocCounter::Start();
    for (int64_t n = kneAudioBlockFrames; n < 5 * 48000; n += kneAudioBlockFrames) RenderBlock(r, b.get(), n, 0);
    RenderBlock(r, b.get(), 1600, 8);   // backwards: a seek
    EXPECT_EQ(neAllocCounter::Stop(), 0);
    r->Sleep();
    EXPECT_FALSE(r->IsAwake());
    EXPECT_EQ(RenderBlock(r, b.get(), 0), nullptr);
    r->Release();
}
