#include "neMovieRenderers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "neAllocCounter.h"
#include "neBuiltinRenderers.h"
#include "neMovieMedia.h"

namespace {
struct Clip {
    const char* name;
    double fps;
    int frames;
};

class neMovieVideoRendererTest : public MovieSuite {
protected:
    // A fixture made once per suite.
    static std::string Fixture(const Clip& c) {
        std::string path = media_->File(c.name);
        if (std::filesystem::exists(path)) return path;
        const std::string name = c.name;
        if (name.ends_with(".mov"))
            return RecordWithWriter(path, 160, 120, static_cast<float>(c.fps), c.frames, 0) == 0 ? path : "";
        if (name.ends_with(".mp4"))
            return FFmpegFixture(*media_, c.name, 160, 120, c.fps, c.frames,
                                 {"-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p"});
        return FFmpegFixture(*media_, c.name, 160, 120, c.fps, c.frames,
                             {"-c:v", "mpeg2video", "-q:v", "2", "-g", "15", "-f", "mpegts"});
    }
};

// Renders the frame at `seconds` with the given flags; the number shown.
int RenderAt(neMovieVideoRenderer* r, neBuffer* b, double seconds, int32_t flags = 8) {
    neRenderPlug plug{b, b, nullptr};
    neRenderSettings s;
    s.sample_number = static_cast<int64_t>(std::llround(seconds * double(r->Timescale())));
    s.flags = flags;
    if (r->RenderToBuffer(&plug, 1, s) != 0) return -100;
    return ShownFrame(*b);
}
}  // namespace

TEST_F(neMovieVideoRendererTest, FlagEightRendersGiveTheExactFrameInEveryOrder) {
    const Clip clips[] = {{"writer.mov", 30, 360}, {"ffmpeg.mp4", 25, 300}, {"ffmpeg.ts", 25, 300}};
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.name);
        const std::string path = Fixture(c);
        ASSERT_FALSE(path.empty());
        yRecord copy;
        auto* r = KeepRenderer<neMovieVideoRenderer>(MakeMediaRenderers(path, &copy), kneRendererMovieVideo);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(copy.AsInt32('mvid'), 1);
        r->Wake();
        auto b = BufferFor(r);
        const int last = c.frames - 1;
        const double half = 0.5 / c.fps;   // mid-frame times
        // In order, the 17th, backwards, a 10 s jump, past the end, back to the start.
        const int order[] = {0, 1, 2, 3, 16, 15, 5, 6, 7, 250, 251, 40, last, last, 0};
        for (int n : order) EXPECT_EQ(RenderAt(r, b.get(), n / c.fps + half), n) << "frame " << n;
        EXPECT_EQ(RenderAt(r, b.get(), c.frames / c.fps + 3.0), last);
        EXPECT_EQ(RenderAt(r, b.get(), 0.0), 0);
        EXPECT_EQ(r->LateFrames(), 0);
        r->Sleep();
        r->Release();
    }
}

TEST_F(neMovieVideoRendererTest, TicksNeverShowALaterFrameAndCatchUp) {
    const std::string path = Fixture({"writer.mov", 30, 360});
    auto* r = KeepRenderer<neMovieVideoRenderer>(MakeMediaRenderers(path), kneRendererMovieVideo);
    ASSERT_NE(r, nullptr);
    r->Wake();
    auto b = BufferFor(r);
    ASSERT_EQ(RenderAt(r, b.get(), 0.0), 0);
    long exact = 0;
    for (int n = 1; n < 90; ++n) {
        const int shown = RenderAt(r, b.get(), (n + 0.5) / 30.0, 0);
        ASSERT_GE(shown, 0);
        EXPECT_LE(shown, n);
        exact += shown == n;
    }
    EXPECT_EQ(exact + r->LateFrames(), 89);
    // A duplicate has a ring of its own and continues where it is asked.
    auto* d = static_cast<neMovieVideoRenderer*>(r->Duplicate());
    d->Wake();
    auto db = BufferFor(d);
    EXPECT_EQ(RenderAt(d, db.get(), 200.5 / 30.0), 200);
    EXPECT_EQ(RenderAt(r, b.get(), 91.5 / 30.0), 91);
    d->Release();
    r->Release();
}

TEST_F(neMovieVideoRendererTest, AStalledDecoderNeverHoldsATick) {
    StallGate gate;
    ScriptedMovie* movie = ScriptedMovie::Video(64, 48, &gate);
    GatedRenderer r(gate, new neMovieVideoRenderer(movie, 0));
    movie->Release();
    r->Wake();
    auto b = BufferFor(r.get());
    ASSERT_EQ(RenderAt(r.get(), b.get(), 0.0), 0);
    ASSERT_EQ(RenderAt(r.get(), b.get(), 1.5 / 30.0), 1);
    // The ring may already hold frames 1 to 4 and the decoder rest. A tick on frame 2 frees the
    // slot of frame 1, so the decoder reads again (frame 5 at the latest) and stops at the gate.
    gate.Close();
    const int first = RenderAt(r.get(), b.get(), 2.5 / 30.0, 0);
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 2);
    ASSERT_TRUE(gate.AwaitHeld()) << "the decoder never reached the closed gate";
    const long late = r->LateFrames();
    // The decoder is held: ticks go on with the newest earlier frame and count it late.
    for (int n = 3; n < 40; ++n) {
        const int shown = RenderAt(r.get(), b.get(), (n + 0.5) / 30.0, 0);
        EXPECT_GE(shown, 1);
        EXPECT_LE(shown, n);
    }
    EXPECT_GT(r->LateFrames(), late);
    EXPECT_FALSE(gate.Overstayed()) << "a tick waited for the held decoder";
    gate.Open();
    EXPECT_EQ(RenderAt(r.get(), b.get(), 40.5 / 30.0), 40);
}

TEST_F(neMovieVideoRendererTest, SleepFreesTheRingAndWakeStartsAgain) {
    ScriptedMovie* movie = ScriptedMovie::Video(64, 48);
    auto* r = new neMovieVideoRenderer(movie, 0);
    movie->Release();
    auto b = BufferFor(r);
    EXPECT_EQ(RenderAt(r, b.get(), 0.0), -100);   // asleep
    EXPECT_EQ(r->RingBytes(), 0);
    r->Wake();
    EXPECT_EQ(r->RingBytes(), int64_t(neMovieVideoRenderer::kRingFrames) * 64 * 48 * 4);
    EXPECT_EQ(RenderAt(r, b.get(), 5.5 / 30.0), 5);
    r->Sleep();
    EXPECT_FALSE(r->IsAwake());
    EXPECT_EQ(r->RingBytes(), 0);
    r->Wake();
    EXPECT_EQ(RenderAt(r, b.get(), 7.5 / 30.0), 7);
    r->Release();
}

TEST_F(neMovieVideoRendererTest, StraightFramesArePremultipliedInTheirCopyOnce) {
    foMediaRecord t(kfoVideo);
    t.SetWidth(64);
    t.SetHeight(48);
    t.SetTimescale(3000);
    t.SetFPS(30);
    t.SetDuration(300 * 100);
    t.SetColourSpace('rgba');
    auto* movie = new ScriptedMovie(t);
    auto* r = new neMovieVideoRenderer(movie, 0);
    movie->Release();
    r->Wake();
    auto b = BufferFor(r);
    neRenderPlug plug{b.get(), b.get(), nullptr};
    neRenderSettings s;
    s.sample_number = 5 * 100 + 50;
    s.flags = 8;
    ASSERT_EQ(0, r->RenderToBuffer(&plug, 1, s));
    EXPECT_FALSE(b->IsStraightAlpha());
    EXPECT_FALSE(b->IsOpaque());
    std::vector<uint32_t> want(64 * 48);
    QTDrawFrameNumber(reinterpret_cast<uint8_t*>(want.data()), 64, 48, 64 * 4, 5, 0x80);
    for (uint32_t& c : want) {
        const uint32_t a = c >> 24;
        auto m = [a](uint32_t v) { return (v * a + 127) / 255; };
        c = a << 24 | m(c >> 16 & 255) << 16 | m(c >> 8 & 255) << 8 | m(c & 255);
    }
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_EQ(want[size_t(y) * 64 + x], b->Pixels()[int64_t(y) * (b->BytesPerRow() / 4) + x]) << x << "," << y;
    // The same frame again: the stamp matches, nothing is copied or converted.
    const uint64_t writes = b->WriteCount();
    ASSERT_EQ(0, r->RenderToBuffer(&plug, 1, s));
    EXPECT_EQ(writes, b->WriteCount());
    r->Release();
}

TEST_F(neMovieVideoRendererTest, ALentFrameStaysWholeWhileTheRingMovesOnAndAfterSleep) {
    // A buffer keeps the frame it was lent while later renders (another session) refill the ring,
    // seek, and the renderer goes to sleep; a buffer of another row size gets a copy.
    ScriptedMovie* movie = ScriptedMovie::Video(64, 48);
    auto* r = new neMovieVideoRenderer(movie, 0);
    movie->Release();
    r->Wake();
    auto held = BufferFor(r), other = BufferFor(r);
    ASSERT_EQ(RenderAt(r, held.get(), 3.5 / 30.0), 3);
    EXPECT_TRUE(held->IsBorrowing());
    const std::vector<uint32_t> was(held->Pixels(), held->Pixels() + 64 * 48);
    for (int n : {4, 5, 6, 7, 8, 9, 10, 11, 12, 90, 91, 2, 1})
        ASSERT_EQ(RenderAt(r, other.get(), (n + 0.5) / 30.0), n) << "frame " << n;
    EXPECT_EQ(3, ShownFrame(*held));
    EXPECT_TRUE(std::equal(was.begin(), was.end(), held->Pixels()));
    r->Sleep();
    EXPECT_EQ(r->RingBytes(), 0);
    EXPECT_TRUE(std::equal(was.begin(), was.end(), held->Pixels()));
    r->Wake();
    foMediaRecord padded;
    neUtils::MakeVideoFormat(64, 48, 0, padded);
    padded.SetBytesPerRow(80 * 4);
    neBuffer copy;
    ASSERT_EQ(0, copy.SetFormat(padded));
    ASSERT_EQ(RenderAt(r, &copy, 7.5 / 30.0), 7);
    EXPECT_FALSE(copy.IsBorrowing());
    EXPECT_EQ(RenderAt(r, held.get(), 7.5 / 30.0), 7);
    for (int32_t y = 0; y < 48; ++y)
        ASSERT_TRUE(std::equal(held->Pixels() + y * 64, held->Pixels() + y * 64 + 64, copy.Pixels() + y * 80)) << y;
    r->Release();
}

TEST_F(neMovieVideoRendererTest, TicksAllocateNothing) {
    ScriptedMovie* movie = ScriptedMovie::Video(64, 48);
    auto* r = new neMovieVideoRenderer(movie, 0);
    movie->Release();
    r->Wake();
    auto b = BufferFor(r);
    ASSERT_EQ(RenderAt(r, b.get(), 0.0), 0);
    neAllocCounter::Start();
    for (int n = 1; n < 120; ++n) RenderAt(r, b.get(), (n + 0.5) / 30.0, n % 10 == 0 ? 8 : 0);
    RenderAt(r, b.get(), 2.5 / 30.0, 8);   // backwards: a seek
    EXPECT_EQ(neAllocCounter::Stop(), 0);
    r->Release();
}

// Files nothing can play make no renderer and no track counts: the asset manager keeps such an
// asset unlinked (it used to get the missing-media picture counted as a still image, so a sound
// file the plug-ins could not read came back as "still image, no audio").
TEST_F(neMovieVideoRendererTest, TheMoldSendsPicturesMoviesAndUnknownFilesTheirWay) {
    const std::string mov = Fixture({"writer.mov", 30, 360});
    const std::string sound = media_->File("tone.mov");
    ASSERT_EQ(RecordWithWriter(sound, 64, 48, 30, 30, 1.0), 0);
    const std::string png = FFmpegFixture(*media_, "still.png", 64, 48, 30, 1, {"-frames:v", "1"});
    ASSERT_FALSE(png.empty());
    const std::string wav = media_->File("tone.wav");
    ASSERT_EQ(0, std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 " + wav).c_str()));
    media_->WriteFile("notes.txt", "not a movie at all");
    media_->WriteFile("empty.mov", "");
    const std::string whole = media_->ReadFile("writer.mov");
    ASSERT_GT(whole.size(), 4096u);
    media_->WriteFile("cut.mov", whole.substr(0, 64));   // a movie cut short inside its header
    struct Case {
        std::string path;
        std::vector<uint32_t> codes;
        int mvid, maut, mvit;
        bool made;
    };
    const Case cases[] = {
        {sound, {kneRendererMovieVideo, kneRendererMovieAudio}, 1, 1, 0, true},
        {png, {kneRendererPicture}, 0, 0, 1, true},
        {wav, {kneRendererMovieAudio}, 0, 1, 0, true},
        {media_->File("notes.txt"), {}, 0, 0, 0, false},
        {media_->File("empty.mov"), {}, 0, 0, 0, false},
        {media_->File("cut.mov"), {}, 0, 0, 0, false},
        {media_->File("absent.mov"), {}, 0, 0, 0, false},
        {media_->Path(), {}, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        yRecord copy;
        std::vector<neRenderer*> made = MakeMediaRenderers(c.path, &copy);
        std::vector<uint32_t> codes;
        for (neRenderer* r : made) {
            codes.push_back(r->TypeCode());
            r->Release();
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(copy.ExistsID('mvit'), c.made) << "counts only for what opened";
        EXPECT_EQ(copy.AsInt32('mvid'), c.mvid);
        EXPECT_EQ(copy.AsInt32('maut'), c.maut);
        EXPECT_EQ(copy.AsInt32('mvit'), c.mvit);
    }
}
