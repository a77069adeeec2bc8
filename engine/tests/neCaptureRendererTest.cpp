// Capture renderers on the capture library's test devices: the offered descriptions, one session
// per asset and a renderer per stream, the newest frame, the 48 kHz audio blocks two blocks behind,
// quality changes through slot 23, sleeping and waking, and the factory's error codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "caConvert.h"
#include "caDevices.h"
#include "neAllocCounter.h"
#include "neAudioMixer.h"
#include "neBuffer.h"
#include "neCaptureRenderers.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererFactory.h"
#include "neRendererList.h"
#include "neSceneList.h"
#include "neTheater.h"
#include "yRecord.h"
#include "../../capt/tests/dv_write.h"

namespace {

using namespace std::chrono_literals;

struct Made {
    std::vector<neRenderer*> list;
    ~Made() {
        for (auto* r : list) r->Destroy();
    }
};

struct BufferHolder {
    neBuffer* b = nullptr;
    ~BufferHolder() { delete b; }
};

class neCaptureRendererTest : public ::testing::Test {
protected:
    neRendererFactory factory;
    void SetUp() override { setenv("CORVANE_TEST_CAPTURE", "1", 1); }
    void TearDown() override {
        unsetenv("CORVANE_TEST_CAPTURE");
        unsetenv("CORVANE_TEST_DV");
    }
    // The offered description named name (a copy), or an empty record.
    yRecord offered(const char* name) {
        yRecord all, out;
        factory.RefreshDescriptions();
        factory.OfferedDescriptions(all);
        for (unsigned long i = 0; i < all.ChildCount(); ++i)
            if (std::string(all.Child(i)->AsCString('name', "")) == name) out.Copy(*all.Child(i), true, false);
        return out;
    }
    static neBuffer* buffer_for(neRenderer* r) {
        neBuffer* b = nullptr;
        EXPECT_EQ(0, r->AllocateBuffer(nullptr, &b));
        return b;
    }
    static long draw(neRenderer* r, neBuffer* b, int64_t sample = 0) {
        neRenderPlug plug{b, b, nullptr};
        neRenderSettings s;
        s.sample_number = sample;
        return r->RenderToBuffer(&plug, 1, s);
    }
    // The test pattern number a buffer shows (read without writing: it may be a lent frame).
    static int64_t number_in(const neBuffer* b) {
        return caReadTestPatternNumber(reinterpret_cast<const uint8_t*>(b->Pixels()), b->BytesPerRow(), b->Width(), b->Height());
    }
    // Renders until the picture shows a test pattern number (at most ~2 s); the number or -1.
    static int64_t wait_number(neRenderer* r, neBuffer* b) {
        for (int i = 0; i < 200; ++i) {
            if (draw(r, b) == 0 && b->SampleNumber() >= 0) {
                const int64_t n = number_in(b);
                if (n >= 0) return n;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
};

TEST_F(neCaptureRendererTest, OffersOneDescriptionPerDevice) {
    struct Case {
        const char* name;
        int32_t medt;
        const char* path;
        const char* format;
    } cases[] = {{"Test Pattern", 4, "test:pattern", "video"}, {"Test Tone", 3, "test:tone", "audio"}};
    yRecord all;
    factory.OfferedDescriptions(all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yRecord d = offered(c.name);
        ASSERT_NE(d.AsCString('name', nullptr), nullptr);
        EXPECT_STREQ("capture", d.AsCString('type', ""));
        EXPECT_EQ(c.medt, d.AsInt32('medt', 0));
        EXPECT_STREQ(c.path, d.AsCString("guid", ""));
        EXPECT_STREQ(c.format, d.AsCString("format", ""));
        // url and unique name: the device's unique id "name:description:path".
        const std::string url = d.AsCString('url.', "");
        EXPECT_EQ(url, d.AsCString('runi', ""));
        EXPECT_EQ(0u, url.find(std::string(c.name) + ":"));
        EXPECT_EQ(url.size() - std::string(c.path).size(), url.rfind(c.path));
    }
    // Without the test switch there are no test devices to offer.
    unsetenv("CORVANE_TEST_CAPTURE");
    EXPECT_EQ(nullptr, offered("Test Pattern").AsCString('name', nullptr));
}

TEST_F(neCaptureRendererTest, CameraWithSoundGivesPictureAndSound) {
    yRecord d = offered("Test Pattern"), copy;
    Made made;
    ASSERT_EQ(0, factory.CreateRenderer(d, nullptr, nullptr, &copy, made.list));
    ASSERT_EQ(2u, made.list.size());
    EXPECT_EQ(1, copy.AsInt32('mvid', 0));
    EXPECT_EQ(1, copy.AsInt32('maut', 0));
    neRenderer* video = made.list[0];
    neRenderer* audio = made.list[1];
    EXPECT_EQ(uint32_t(kneRendererCaptureVideo), video->TypeCode());
    EXPECT_FALSE(video->HasAudio());
    EXPECT_TRUE(audio->HasAudio());
    foMediaRecord f;
    ASSERT_EQ(0, video->GetFormat(f));
    EXPECT_EQ(720, f.Width());
    EXPECT_EQ(480, f.Height());
    ASSERT_EQ(0, audio->GetFormat(f));
    EXPECT_EQ(kfoAudio, f.Type());
    EXPECT_EQ(kneAudioRate, f.SampleRate());

    // The picture follows the capture: rising frame numbers, never waiting for one.
    BufferHolder b{buffer_for(video)};
    const int64_t first = wait_number(video, b.b);
    ASSERT_GE(first, 0);
    std::this_thread::sleep_for(200ms);
    const int64_t later = wait_number(video, b.b);
    EXPECT_GT(later, first);
    // Picture and sound share the one session of the asset.
    EXPECT_EQ(&static_cast<neCaptureVideoRenderer*>(video)->Device(), &static_cast<neCaptureAudioRenderer*>(audio)->Device());
    EXPECT_GE(static_cast<neCaptureVideoRenderer*>(video)->Device().Frames(), uint64_t(later - first));
}

TEST_F(neCaptureRendererTest, PictureIsBlackBeforeTheFirstFrame) {
    yRecord d = offered("Test Pattern");
    Made made;
    ASSERT_EQ(0, factory.CreateRenderer(d, nullptr, nullptr, nullptr, made.list));
    // Asleep at once: no frames arrive, the renderer still draws without waiting.
    for (auto* r : made.list) r->Sleep();
    auto& dev = static_cast<neCaptureVideoRenderer*>(made.list[0])->Device();
    EXPECT_FALSE(dev.IsRunning());
    if (dev.Frames() == 0) {
        BufferHolder b{buffer_for(made.list[0])};
        EXPECT_EQ(0, draw(made.list[0], b.b));
        void* p = nullptr;
        b.b->LockPixels(&p);
        EXPECT_EQ(0xFF000000u, static_cast<uint32_t*>(p)[0]);
        EXPECT_EQ(-1, b.b->SampleNumber());
    }
}

// Zero crossings of the left channel of a block.
int crossings(const int16_t* s, int frames) {
    int n = 0;
    for (int i = 1; i < frames; ++i)
        if ((s[2 * (i - 1)] < 0) != (s[2 * i] < 0)) ++n;
    return n;
}

// Read at the audio ticker's pace, but nothing here depends on the machine keeping it: a stalled
// capture gives silent blocks, a stalled reader skips ahead. What holds on any machine: a block of
// sound is the tone, a silent block is silence, and the reader stays within its bound of the
// capture (plus what the capture wrote while the block was read).
TEST_F(neCaptureRendererTest, SoundArrivesAsEngineBlocksTwoBlocksBehind) {
    yRecord d = offered("Test Tone");
    Made made;
    ASSERT_EQ(0, factory.CreateRenderer(d, nullptr, nullptr, nullptr, made.list));
    ASSERT_EQ(1u, made.list.size());
    auto* audio = static_cast<neCaptureAudioRenderer*>(made.list[0]);
    const neCaptureAudioRing& ring = audio->Device().Audio();
    BufferHolder b{buffer_for(audio)};
    ASSERT_GE(b.b->Capacity(), kneAudioBlockBytes);
    constexpr int kWanted = 25, kMostBlocks = 1000;   // ~33 s at pace: only a capture that never runs
    auto next = std::chrono::steady_clock::now();
    int tone_blocks = 0, sound_seen = 0;
    for (int i = 0; i < kMostBlocks && tone_blocks < kWanted; ++i) {
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
        const uint64_t sound_before = audio->SoundBlocks();
        const int64_t written_before = ring.WritePosition();
        ASSERT_EQ(0, draw(audio, b.b, int64_t(i) * kneAudioBlockFrames));
        const int64_t written_during = ring.WritePosition() - written_before;
        ASSERT_EQ(kneAudioBlockBytes, b.b->DataSize());
        EXPECT_LE(audio->Latency(), (neCaptureAudioRenderer::kLatencyBlocks + 2) * kneAudioBlockFrames + written_during) << i;
        void* p = nullptr;
        b.b->LockPixels(&p);
        const auto* s = static_cast<const int16_t*>(p);
        if (audio->SoundBlocks() == sound_before) {
            EXPECT_TRUE(std::all_of(s, s + 2 * kneAudioBlockFrames, [](int16_t v) { return v == 0; })) << i;
            continue;
        }
        // The first blocks may carry the converter's lead-in; from the third on, 1 kHz at 48 kHz
        // gives about 67 crossings a block, both channels alike.
        if (++sound_seen <= 2) continue;
        const int c = crossings(s, kneAudioBlockFrames);
        EXPECT_TRUE(c >= 60 && c <= 74 && s[0] == s[1]) << i << ": " << c << " crossings";
        ++tone_blocks;
    }
    EXPECT_EQ(kWanted, tone_blocks);
    EXPECT_GE(audio->Device().AudioBlocks(), audio->SoundBlocks());
    EXPECT_EQ(0u, audio->Device().AudioDropped());
}

TEST_F(neCaptureRendererTest, RenderingAllocatesNothingAfterWarmUp) {
    yRecord d = offered("Test Pattern");
    Made made;
    ASSERT_EQ(0, factory.CreateRenderer(d, nullptr, nullptr, nullptr, made.list));
    BufferHolder v{buffer_for(made.list[0])}, a{buffer_for(made.list[1])};
    ASSERT_GE(wait_number(made.list[0], v.b), 0);
    for (int i = 0; i < 10; ++i) {
        draw(made.list[1], a.b);
        std::this_thread::sleep_for(33ms);
    }
    neAllocCounter::Start();
    for (int i = 0; i < 15; ++i) {
        draw(made.list[0], v.b);
        draw(made.list[1], a.b);
        std::this_thread::sleep_for(33ms);
    }
    EXPECT_EQ(0, neAllocCounter::Stop());
}

TEST_F(neCaptureRendererTest, AFrameIsLentAsCopiedAndNotWrittenAgainWhileABufferHoldsIt) {
    yRecord d = offered("Test Pattern");
    Made made;
    ASSERT_EQ(0, factory.CreateRenderer(d, nullptr, nullptr, nullptr, made.list));
    neRenderer* video = made.list[0];
    auto& dev = static_cast<neCaptureVideoRenderer*>(video)->Device();
    BufferHolder lent{buffer_for(video)}, other{buffer_for(video)}, padded{new neBuffer};
    foMediaRecord f;
    ASSERT_EQ(0, video->GetFormat(f));
    f.SetBytesPerRow(f.Width() * 4 + 64);
    ASSERT_EQ(0, padded.b->SetFormat(f));
    const int64_t first = wait_number(video, lent.b);
    ASSERT_GE(first, 0);

    // Lent, premultiplied and opaque; a buffer with other rows gets a copy of the same frame.
    // Two buffers drawn from the same frame show the same memory.
    bool same_frame = false;
    for (int i = 0; i < 50 && !same_frame; ++i) {
        draw(video, lent.b);
        draw(video, other.b);
        draw(video, padded.b);
        same_frame = lent.b->SampleNumber() == other.b->SampleNumber() && lent.b->SampleNumber() == padded.b->SampleNumber();
    }
    ASSERT_TRUE(same_frame);
    EXPECT_TRUE(lent.b->IsBorrowing());
    EXPECT_FALSE(lent.b->IsStraightAlpha());
    EXPECT_TRUE(lent.b->IsOpaque());
    EXPECT_EQ(lent.b->Pixels(), other.b->Pixels());
    EXPECT_FALSE(padded.b->IsBorrowing());
    EXPECT_TRUE(padded.b->IsOpaque());
    const int32_t w = lent.b->Width(), h = lent.b->Height();
    for (int32_t y = 0; y < h; ++y)
        ASSERT_EQ(0, std::memcmp(lent.b->Pixels() + int64_t(y) * w, padded.b->Pixels() + int64_t(y) * (w + 16), size_t(w) * 4)) << y;

    // The same frame is not lent again: nothing written.
    const int64_t seq = lent.b->SampleNumber();
    const uint64_t writes = lent.b->WriteCount();
    draw(video, lent.b);
    if (lent.b->SampleNumber() == seq) {
        EXPECT_EQ(writes, lent.b->WriteCount());
    }

    // While a buffer holds it, the frame stays as it was though the camera delivers on.
    const std::vector<uint32_t> held(lent.b->Pixels(), lent.b->Pixels() + size_t(w) * h);
    const uint64_t frames = dev.Frames();
    other.b->Clear();   // one holder left
    for (int i = 0; i < 100 && dev.Frames() < frames + 12; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(dev.Frames(), frames + 12);
    EXPECT_EQ(0, std::memcmp(held.data(), lent.b->Pixels(), held.size() * 4));
    // And the next draw shows a later frame.
    const int64_t before = number_in(lent.b);
    ASSERT_EQ(0, draw(video, lent.b));
    EXPECT_GT(number_in(lent.b), before);
}

// Whole frames only: passes on render workers draw the camera while it delivers into the frames
// they read (a frame written during a pass would show as a torn or unreadable number).
TEST_F(neCaptureRendererTest, PassesWithWorkersDrawWholeFramesWhileTheCameraDelivers) {
    yRecord d = offered("Test Pattern");
    Made made;
    ASSERT_EQ(0, factory.CreateRenderer(d, nullptr, nullptr, nullptr, made.list));
    foMediaRecord f;
    ASSERT_EQ(0, made.list[0]->GetFormat(f));
    const int32_t w = f.Width(), h = f.Height();
    neTheater theater;
    neRendererList list;
    neSceneList scenes;
    neBufferGroup* group = nullptr;
    nePlatform::CreateVideoBufferGroup(&group, 0);
    neOffscreenVideoDevice* device = neOffscreenVideoDevice::Make(group, w, h);
    // Two sessions (a program and a preview) share the renderer, each on two workers.
    std::vector<neRenderSession*> sessions;
    for (int i = 0; i < 2; ++i) {
        sessions.push_back(new neRenderSession(group, device, &theater, &list, &scenes, kneSessionLive));
        sessions.back()->CreateWorkerThreads(2);
    }
    const int32_t stage = theater.CreateAuxContainer();
    neRenderer* copy = made.list[0]->Duplicate();
    list.InstallRenderer(copy, 1, 0);
    int32_t id = 0;
    theater.AddEvent(kneTypeSource, stage, &id, 1, 0);

    auto& dev = static_cast<neCaptureVideoRenderer*>(made.list[0])->Device();
    for (int i = 0; i < 200 && dev.Frames() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(dev.Frames(), 0u);
    std::vector<uint32_t> px(size_t(w) * h);
    int64_t last = -1;
    long read = 0, rising = 0;
    for (int i = 0; i < 60; ++i) {
        for (neRenderSession* s : sessions) {
            s->SetTime(1 + i);
            ASSERT_EQ(0, s->PrepareRender(kneRenderNoPresent, stage));
            ASSERT_EQ(0, s->Render());
        }
        sessions[0]->SetTime(1000 + i);
        ASSERT_EQ(0, sessions[0]->PrepareRender(0, stage));
        ASSERT_EQ(0, sessions[0]->Render());
        ASSERT_EQ(0, device->CopyLastFrame(px.data(), w, h));
        const int64_t n = caReadTestPatternNumber(reinterpret_cast<const uint8_t*>(px.data()), long(w) * 4, w, h);
        EXPECT_GE(n, 0) << i;
        if (n >= 0) {
            ++read;
            if (n > last) ++rising;
            EXPECT_GE(n, last) << i;
            last = n;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(60, read);
    EXPECT_GE(rising, 5);
    for (neRenderSession* s : sessions) delete s;
    list.RemoveAndDeleteAll();
    device->Release();
    group->Release();
}

TEST_F(neCaptureRendererTest, DuplicatesShareTheSessionWhichRunsWhileOneIsAwake) {
    yRecord d = offered("Test Tone");
    Made made;
    ASSERT_EQ(0, factory.CreateRenderer(d, nullptr, nullptr, nullptr, made.list));
    neRenderer* r = made.list[0];
    auto& dev = static_cast<neCaptureAudioRenderer*>(r)->Device();
    EXPECT_TRUE(dev.IsRunning());
    // The settings pattern of the application: a copy takes the quality, sleeps and goes.
    neRenderer* copy = r->Duplicate();
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(&dev, &static_cast<neCaptureAudioRenderer*>(copy)->Device());
    yRecord q;
    q.SetInt32('caQU', 2);
    EXPECT_EQ(0, copy->ChangeQuality(q));
    copy->Sleep();
    copy->Destroy();
    EXPECT_TRUE(dev.IsRunning());
    EXPECT_EQ(2, dev.Quality());
    yRecord exported;
    EXPECT_EQ(0, r->ExportSettings(exported));
    EXPECT_EQ(2, exported.AsInt32('caQU', -1));
    // The last awake renderer's sleep stops it; a wake starts it again; sleeping twice counts once.
    r->Sleep();
    r->Sleep();
    EXPECT_FALSE(dev.IsRunning());
    r->Wake();
    EXPECT_TRUE(dev.IsRunning());
}

TEST_F(neCaptureRendererTest, RenderThreadsRunWhileTheSessionStopsAndStarts) {
    yRecord d = offered("Test Pattern");
    Made made;
    ASSERT_EQ(0, factory.CreateRenderer(d, nullptr, nullptr, nullptr, made.list));
    // Two players' copies of the picture and one of the sound, each drawn on its own thread.
    Made copies;
    copies.list = {made.list[0]->Duplicate(), made.list[0]->Duplicate(), made.list[1]->Duplicate()};
    std::atomic<bool> stop{false};
    std::atomic<long> bad{0};
    std::vector<std::thread> threads;
    for (neRenderer* r : copies.list)
        threads.emplace_back([&, r] {
            BufferHolder b{buffer_for(r)};
            while (!stop.load()) {
                if (draw(r, b.b) == 0 && r->HasAudio() == false && b.b->SampleNumber() >= 0 && number_in(b.b) < 0)
                    bad.fetch_add(1);
                std::this_thread::sleep_for(5ms);
            }
        });
    // Meanwhile the application's threads put the asset to sleep, wake it and change its quality.
    std::vector<neRenderer*> all = made.list;
    all.insert(all.end(), copies.list.begin(), copies.list.end());
    auto& dev = static_cast<neCaptureVideoRenderer*>(made.list[0])->Device();
    yRecord q;
    for (int i = 0; i < 20; ++i) {
        for (neRenderer* r : all) r->Sleep();
        EXPECT_FALSE(dev.IsRunning());
        q.SetInt32('caQU', i % 3);
        made.list[0]->ChangeQuality(q);
        for (neRenderer* r : all) r->Wake();
        EXPECT_TRUE(dev.IsRunning());
        std::this_thread::sleep_for(20ms);
    }
    stop.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_TRUE(static_cast<neCaptureVideoRenderer*>(made.list[0])->Device().IsRunning());
}

TEST_F(neCaptureRendererTest, QualityReachesTheDVSessionThroughSlot23) {
    TestFolder folder;
    ASSERT_TRUE(WriteDVFile(folder.File("loop.dv"), 30));
    setenv("CORVANE_TEST_DV", folder.File("loop.dv").c_str(), 1);
    yRecord d = offered("Test DV");
    ASSERT_NE(nullptr, d.AsCString('name', nullptr));
    yRecord info;
    info.SetInt32('caQU', 1);   // half: 360 x 240
    Made made;
    ASSERT_EQ(0, factory.CreateRenderer(d, nullptr, &info, nullptr, made.list));
    ASSERT_FALSE(made.list.empty());
    neRenderer* video = made.list[0];
    auto frame_size = [&](int32_t* w, int32_t* h) {
        // Draw until a frame of the renderer's format lands (a new size updates the format first).
        for (int i = 0; i < 300; ++i) {
            BufferHolder b{buffer_for(video)};
            if (draw(video, b.b) == 0 && b.b->SampleNumber() >= 0) {
                *w = b.b->Width();
                *h = b.b->Height();
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    int32_t w = 0, h = 0;
    ASSERT_TRUE(frame_size(&w, &h));
    EXPECT_EQ(360, w);
    EXPECT_EQ(240, h);
    yRecord q;
    q.SetInt32('caQU', 0);   // quarter
    EXPECT_EQ(0, video->ChangeQuality(q));
    auto& dev = static_cast<neCaptureVideoRenderer*>(video)->Device();
    EXPECT_TRUE(dev.IsRunning());
    // The session runs at the new size when the call returns, but the newest frame stays a
    // half-size one until the first quarter-size frame lands: draw until it does (at most ~10 s).
    bool quarter = false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!quarter && std::chrono::steady_clock::now() < until) {
        quarter = frame_size(&w, &h) && w == 180 && h == 120;
        if (!quarter) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(quarter) << w << "x" << h;
    // The same quality again changes nothing.
    EXPECT_EQ(0, video->ChangeQuality(q));
    EXPECT_TRUE(dev.IsRunning());
}

TEST_F(neCaptureRendererTest, StartFailuresReachTheCaller) {
    // An unknown device: taken by the capture mold, no renderer, -1.
    yRecord d;
    d.SetCString('type', "capture");
    d.SetInt32('medt', 2);
    d.SetCString('name', "No Such Camera");
    d.SetCString("guid", "/dev/video99");
    Made made;
    EXPECT_EQ(-1, factory.CreateRenderer(d, nullptr, nullptr, nullptr, made.list));
    EXPECT_TRUE(made.list.empty());

    // A taker's own code (a DV bus that is full) is passed on, not flattened to -1.
    class BusFull : public neXIFactoryMold, public xCUnknown {
    public:
        XCUNKNOWN_FORWARD
        long CreateRenderer(const yRecord&, std::vector<neRenderer*>*, neBufferGroup*, const yRecord*, bool* taken,
                            void*) override {
            *taken = true;
            return -2002;
        }
        void ResetTypeEnumeration() override {}
        long NextRendererType(yRecord&) override { return -1; }
    };
    auto* mold = new BusFull();
    factory.InstallRenderer(mold);
    mold->Release();
    EXPECT_EQ(-2002, factory.CreateRenderer(d, nullptr, nullptr, nullptr, made.list));
}

TEST(neCaptureAudioRingTest, ReadsWhatWasWrittenAndRefusesWhatWasOverwritten) {
    auto ring = std::make_unique<neCaptureAudioRing>();
    std::vector<int16_t> mono(1000), out(2000);
    for (int i = 0; i < 1000; ++i) mono[size_t(i)] = int16_t(i);
    ring->Write(mono.data(), 1000, 1);   // mono: both sides alike
    ASSERT_TRUE(ring->Read(0, out.data(), 1000));
    EXPECT_EQ(999, out[2 * 999]);
    EXPECT_EQ(999, out[2 * 999 + 1]);
    EXPECT_FALSE(ring->Read(500, out.data(), 1000));   // past the writer
    // Wrap around until position 0 is overwritten.
    std::vector<int16_t> stereo(2 * 1600, 7);
    for (int64_t w = 1000; w < neCaptureAudioRing::kFrames + 1000; w += 1600) ring->Write(stereo.data(), 1600, 2);
    EXPECT_FALSE(ring->Read(0, out.data(), 10));
    const int64_t end = ring->WritePosition();
    ASSERT_TRUE(ring->Read(end - 1000, out.data(), 1000));
    EXPECT_EQ(7, out[0]);
}

// A reader as far behind as the ring allows while the capture thread keeps writing: what Read
// accepts must be the frames asked for, not those of the next lap written over them meanwhile.
TEST(neCaptureAudioRingTest, RefusesFramesOverwrittenDuringTheCopy) {
    constexpr long kBlock = 1600;
    auto ring = std::make_unique<neCaptureAudioRing>();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<int16_t> block(2 * kBlock);
        for (int64_t f = 0; !stop.load(std::memory_order_relaxed); f += kBlock) {
            for (long i = 0; i < kBlock; ++i) {   // L, R: the low and high half of the frame number
                block[size_t(2 * i)] = int16_t(uint16_t(f + i));
                block[size_t(2 * i + 1)] = int16_t(uint16_t((f + i) >> 16));
            }
            ring->Write(block.data(), kBlock, 2);
        }
    });
    while (ring->WritePosition() < neCaptureAudioRing::kFrames) std::this_thread::yield();
    std::vector<int16_t> out(2 * kBlock);
    long accepted = 0, wrong = 0;
    for (int attempt = 0; attempt < 4000 && wrong == 0; ++attempt) {
        const int64_t w = ring->WritePosition();
        const int64_t position = w - neCaptureAudioRing::kFrames + (attempt % 5) * kBlock;
        if (!ring->Read(position, out.data(), kBlock)) continue;
        ++accepted;
        for (long i = 0; i < kBlock; ++i) {
            const int64_t f = position + i;
            if (uint16_t(out[size_t(2 * i)]) != uint16_t(f) || uint16_t(out[size_t(2 * i + 1)]) != uint16_t(f >> 16)) {
                ++wrong;
                break;
            }
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(0, wrong);
    EXPECT_GT(accepted, 0);
}

}  // namespace
