/*
 * Pushes generated DV frames through a caDVDemux and checks the picture size, the frame rate and
 * the sound that come out. Frames() writes a DV file into the fixture's folder and reads it back
 * split into frames. The tests push these in order, since formatChanged depends on what the
 * demuxer was given before, and join the stereo samples of successive frames so that tone_hz() can
 * measure their pitch. The last test takes one such frame the long way round, through a fake V4L2
 * node and a session, where the sound arrives as ticks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "CaptureClient.h"
#include "FakeV4L2.h"
#include "TestFolder.h"
#include "caDVDemux.h"
#include "caDevices.h"
#include "caSession.h"
#include "dv_fixtures.h"
#include "yRecord.h"

namespace {

// Tone frequency from upward zero crossings of the left channel.
double tone_hz(const std::vector<int16_t>& stereo, int rate) {
    // Positions are counted in stereo frames from the start; -1 means no crossing has been seen
    // yet.
    long crossings = 0, first = -1, last = -1;
    for (size_t i = 2; i < stereo.size(); i += 2)
        if (stereo[i - 2] < 0 && stereo[i] >= 0) {
            if (first < 0) first = (long)(i / 2);
            last = (long)(i / 2);
            ++crossings;
        }
    // N crossings enclose N - 1 periods: at 48000 a 1000 Hz tone crosses every 48 frames, so 11
    // crossings span 480 frames and give 10 * 48000 / 480 = 1000. With fewer than two there is no
    // span to divide by, so the result is 0.
    return crossings > 1 ? (double)(crossings - 1) * rate / (double)(last - first) : 0;
}

struct Fixtures : ::testing::Test {
    TestFolder folder;
    std::vector<std::vector<uint8_t>> Frames(DVSystem system, double seconds, int tone = 1000) {
        const std::string path = folder.File("f.dv");
        // EXPECT, not ASSERT: the ASSERT macros return void and cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(MakeDVFixture(path, system, seconds, tone));
        return ReadDVFrames(path);
    }
};
using caDVDemuxTest = Fixtures;

}  // namespace

TEST_F(caDVDemuxTest, SplitsEachSystemIntoPictureAndSoundAtItsOwnRate) {
    struct Case {
        DVSystem system;
        size_t bytes;
        int height;
        int fps_num;
        int fps_den;
    };
    for (const Case& c : {Case{DVSystem::kNTSC, 120000, 480, 30000, 1001}, Case{DVSystem::kPAL, 144000, 576, 25, 1},
                          Case{DVSystem::kWide, 120000, 480, 30000, 1001}}) {
        const auto frames = Frames(c.system, 1.0);
        // A second holds about 30 NTSC or 25 PAL frames, so 20 leaves some slack for both.
        ASSERT_GE(frames.size(), 20u);
        caDVDemux demux;
        std::vector<int16_t> sound;
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].size(), c.bytes);
            caDVFrame f;
            ASSERT_EQ(demux.Push(frames[i].data(), frames[i].size(), f), 0) << i;
            EXPECT_EQ(f.formatChanged, i == 0);
            EXPECT_EQ(f.videoBytes, (long)c.bytes);
            EXPECT_EQ(f.width, 720);
            EXPECT_EQ(f.height, c.height);
            EXPECT_EQ(f.fpsNum, c.fps_num);
            EXPECT_EQ(f.fpsDen, c.fps_den);
            EXPECT_EQ(f.rate, 48000);
            // One NTSC frame lasts 48000 * 1001 / 30000, about 1602 sample frames, and one PAL
            // frame 1920; 1500 is below both.
            EXPECT_GT(f.audioFrames, 1500);
            sound.insert(sound.end(), f.audio, f.audio + f.audioFrames * 2);
        }
        // Every frame's sound, in order: one second of tone at 48 kHz.
        EXPECT_NEAR(tone_hz(sound, 48000), 1000.0, 10.0);
        // For 30 NTSC frames this expects 48000 * 30 * 1001 / 30000 = 48048. The tolerance is a
        // little more than the sound of one frame.
        EXPECT_NEAR((double)sound.size() / 2, 48000.0 * (double)frames.size() * c.fps_den / c.fps_num, 2000.0);
    }
}

TEST_F(caDVDemuxTest, ToneOf440HzReadsBackWithinOnePercent) {
    const auto frames = Frames(DVSystem::kNTSC, 1.0, 440);
    caDVDemux demux;
    std::vector<int16_t> sound;
    for (const auto& frame : frames) {
        caDVFrame f;
        ASSERT_EQ(demux.Push(frame.data(), frame.size(), f), 0);
        sound.insert(sound.end(), f.audio, f.audio + f.audioFrames * 2);
    }
    EXPECT_NEAR(tone_hz(sound, 48000), 440.0, 4.4);
}

TEST_F(caDVDemuxTest, AnotherSystemMidTapeIsANewFormat) {
    auto ntsc = Frames(DVSystem::kNTSC, 0.2);
    auto pal = Frames(DVSystem::kPAL, 0.2);
    caDVDemux demux;
    caDVFrame f;
    ASSERT_EQ(demux.Push(ntsc[0].data(), ntsc[0].size(), f), 0);
    EXPECT_TRUE(f.formatChanged);
    ASSERT_EQ(demux.Push(ntsc[1].data(), ntsc[1].size(), f), 0);
    EXPECT_FALSE(f.formatChanged);
    ASSERT_EQ(demux.Push(pal[0].data(), pal[0].size(), f), 0);
    EXPECT_TRUE(f.formatChanged);
    EXPECT_EQ(f.height, 576);
    // 48000 / 25 is 1920 for a PAL frame; the bound would fail for sound still cut at the NTSC
    // length of about 1602.
    EXPECT_GT(f.audioFrames, 1900);
    ASSERT_EQ(demux.Push(pal[1].data(), pal[1].size(), f), 0);
    EXPECT_FALSE(f.formatChanged);
    // Going back to a system seen earlier counts as a change too: the comparison is with the frame
    // before.
    ASSERT_EQ(demux.Push(ntsc[2].data(), ntsc[2].size(), f), 0);
    EXPECT_TRUE(f.formatChanged);
    EXPECT_EQ(f.height, 480);
}

TEST_F(caDVDemuxTest, RefusesCutOversizedAndForeignFramesAndGoesOn) {
    const auto frames = Frames(DVSystem::kNTSC, 0.3);
    caDVDemux demux;
    caDVFrame f;
    const std::vector<uint8_t>& good = frames[0];
    std::vector<uint8_t> cut(good.begin(), good.begin() + 60000);
    std::vector<uint8_t> over = good;
    over.resize(good.size() + 4000, 0);
    std::vector<uint8_t> zeros(good.size(), 0);
    std::vector<uint8_t> huge(caDVDemux::kMaxFrameBytes + 1, 0x1f);
    std::vector<uint8_t> garbage = good;
    // The first 480 bytes, six DIF blocks of 80, stay intact and every third byte after them is
    // overwritten. Such a frame must still be taken, as damaged content is not a reason to refuse
    // it.
    for (size_t i = 80 * 6; i < garbage.size(); i += 3) garbage[i] = (uint8_t)(i * 7919);
    struct Case {
        const std::vector<uint8_t>* data;
        long result;
    };
    for (const Case& c : {Case{&cut, -1}, Case{&over, -1}, Case{&zeros, -1}, Case{&huge, -1}, Case{&good, 0},
                          Case{&garbage, 0}, Case{&cut, -1}, Case{&good, 0}}) {
        EXPECT_EQ(demux.Push(c.data->data(), c.data->size(), f), c.result);
        if (c.result != 0) {
            // f is reused, so the second cut frame, which follows accepted ones, also shows that a
            // refusal clears the old picture pointer.
            EXPECT_EQ(f.video, nullptr);
        }
    }
    EXPECT_EQ(demux.Push(nullptr, 0, f), -1);
    // Five refused cases in the table plus the null push.
    EXPECT_EQ(demux.Refused(), 6u);
    // The stream goes on after the refusals.
    ASSERT_EQ(demux.Push(frames[1].data(), frames[1].size(), f), 0);
    EXPECT_EQ(f.rate, 48000);
}

// A V4L2 DV node ('dvsd') gives its sound on stream 1.
TEST_F(caDVDemuxTest, DVNodeOverV4L2HasSound) {
    const auto frames = Frames(DVSystem::kNTSC, 0.2);
    // A folder apart from the fixture's own, so f.dv does not lie among the device nodes.
    TestFolder root;
    FakeV4L2 v4l2;
    ScopedV4L2 scoped(&v4l2);
    caDevices::SetDeviceRoot(root.Path().c_str());
    FakeNode dv;
    dv.card = "DV Node";
    dv.formats = {V4L2_PIX_FMT_DV};
    dv.width = 720;
    dv.height = 480;
    dv.payload = frames[0];
    AddFakeNode(v4l2, root.Path(), "video0", dv);
    caSession* session = nullptr;
    caDevices::CreateSession(&session, nullptr);
    auto* client = new CaptureClient;
    client->read_numbers = false;
    yRecord settings;
    settings.SetCString("format", "video");
    long index = -1;
    ASSERT_EQ(session->Initialize(&settings, "DV Node", client, &index), 0);
    EXPECT_EQ(session->StreamCount(index), 2);
    void* raw = nullptr;
    ASSERT_EQ(session->QueryInterface(caXIDirect3DSession::XID(), &raw), 0);
    auto* d3d = static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw));
    d3d->SetSurfaceReceiver(client, index);
    d3d->Release();
    session->SetTickAction(client, index, 1);
    ASSERT_EQ(session->PrepareToStart(), 0);
    ASSERT_EQ(session->Start(), 0);
    // Picture and sound may arrive in either order, so both are awaited before the session is
    // stopped.
    EXPECT_TRUE(wait_until([&] { return !client->Ticks(2).empty() && !client->Frames().empty(); }));
    session->Stop();
    const auto ticks = client->Ticks(2);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks[0].rate, 48000);
    EXPECT_FALSE(client->Frames().empty());
    session->Release();
    client->Release();
    // The device root is set through a static call and would otherwise stay in force for later
    // tests.
    caDevices::SetDeviceRoot(nullptr);
}
