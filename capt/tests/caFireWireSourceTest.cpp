#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "CaptureClient.h"
#include "FakeFireWire.h"
#include "TestFolder.h"
#include "caDevices.h"
#include "caSession.h"
#include "dv_fixtures.h"
#include "dv_write.h"
#include "yRecord.h"
#include "yTime.h"

namespace {

constexpr uint64_t kGuid = 0x0080880002a4b0c1ULL;

// Keeps the sound it is handed as well.
class SoundClient : public CaptureClient {
public:
    long Tick(long kind, int64_t arrival, const void* data, long length, long frames, long timescale, double media_time,
              long flags, const foMediaRecord& record) override {
        if (kind == 2) {
            std::lock_guard<std::mutex> guard(sound_lock_);
            const auto* s = static_cast<const int16_t*>(data);
            sound_.insert(sound_.end(), s, s + length / 2);
        }
        return CaptureClient::Tick(kind, arrival, data, length, frames, timescale, media_time, flags, record);
    }
    std::vector<int16_t> Sound() {
        std::lock_guard<std::mutex> guard(sound_lock_);
        return sound_;
    }

private:
    std::mutex sound_lock_;
    std::vector<int16_t> sound_;
};

struct caFireWireSourceTest : ::testing::Test {
    TestFolder folder;
    FakeFireWire bus;
    ScopedFireWire scoped{&bus};
    caSession* session = nullptr;
    SoundClient* client = new SoundClient;
    FakeCamera& camera = bus.cameras[kGuid];

    void SetUp() override {
        camera.info.guid = kGuid;
        camera.info.node = "fw1";
        camera.info.vendor = "Sony";
        camera.info.model = "DCR-TRV900";
        caDevices::CreateSession(&session, nullptr);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        if (session) session->Release();
        client->Release();
    }
    void numbered_frames(int count) {
        ASSERT_TRUE(WriteDVFile(folder.File("n.dv"), count));
        camera.frames = ReadDVFrames(folder.File("n.dv"));
        ASSERT_EQ(camera.frames.size(), (size_t)count);
    }
    long init(int quality = -1) {
        yRecord settings;
        settings.SetCString("format", "video");
        if (quality >= 0) settings.SetInt32('caQU', quality);
        long index = -1;
        const long r = session->Initialize(&settings, "DCR-TRV900", client, &index);
        if (r != 0) return r;
        void* raw = nullptr;
        EXPECT_EQ(session->QueryInterface(caXIDirect3DSession::XID(), &raw), 0);
        auto* d3d = static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw));
        d3d->SetSurfaceReceiver(client, index);
        d3d->Release();
        for (long s = 0; s < session->StreamCount(index); ++s) session->SetTickAction(client, index, s);
        EXPECT_EQ(session->PrepareToStart(), 0);
        return 0;
    }
};

}  // namespace

TEST_F(caFireWireSourceTest, FramesArriveAtTheirRateWithTheirNumbersAndSoundAt48kHz) {
    numbered_frames(12);
    ASSERT_EQ(init(2), 0);  // full size, where the frame numbers can be read
    const int64_t start = yTime::MicroNow();
    ASSERT_EQ(session->Start(), 0);
    wait_ms(1000);
    const auto frames = client->Frames();
    const double seconds = (double)(yTime::MicroNow() - start) / 1e6;
    session->Stop();
    EXPECT_NEAR((double)frames.size(), seconds * 30000 / 1001, 5.0);
    ASSERT_GT(frames.size(), 20u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].number, (int64_t)(i % 12)) << i;
        EXPECT_EQ(frames[i].width, 720);
        EXPECT_EQ(frames[i].height, 480);
    }
    const auto ticks = client->Ticks(2);
    ASSERT_FALSE(ticks.empty());
    for (const TickRecord& t : ticks) EXPECT_EQ(t.rate, 48000);  // the stream's own rate, not resampled
}

TEST_F(caFireWireSourceTest, QualityPicksTheDecodedSize) {
    numbered_frames(4);
    struct Case {
        int quality;
        int width;
        int height;
    };
    for (const Case& c : {Case{0, 180, 120}, Case{1, 360, 240}, Case{2, 720, 480}}) {
        session->Release();
        caDevices::CreateSession(&session, nullptr);
        client->Clear();
        ASSERT_EQ(init(c.quality), 0);
        ASSERT_EQ(session->Start(), 0);
        wait_ms(250);
        session->Stop();
        const auto frames = client->Frames();
        ASSERT_FALSE(frames.empty()) << c.quality;
        EXPECT_EQ(frames.back().width, c.width);
        EXPECT_EQ(frames.back().height, c.height);
        if (c.quality == 2) {
            EXPECT_GE(frames.back().number, 0);  // numbers read at full size
        }
    }
}

TEST_F(caFireWireSourceTest, ToneAndPictureStayInStepOverTenSeconds) {
    ASSERT_TRUE(MakeDVFixture(folder.File("t.dv"), DVSystem::kNTSC, 2.0, 1000));
    camera.frames = ReadDVFrames(folder.File("t.dv"));
    client->read_numbers = false;
    ASSERT_EQ(init(0), 0);
    ASSERT_EQ(session->Start(), 0);
    wait_ms(10000);
    session->Stop();
    const auto frames = client->Frames();
    const auto ticks = client->Ticks(2);
    ASSERT_GT(frames.size(), 280u);
    ASSERT_FALSE(ticks.empty());
    // One block of sound per picture. After ten seconds the sound's own clock (its samples counted
    // at 48 kHz) is still within a frame of the picture's times.
    EXPECT_NEAR((double)ticks.size(), (double)frames.size(), 1.0);
    const double picture_us = (double)(frames.back().time - frames.front().time) * 10;
    const double sound_us = (ticks.back().media_time - ticks.front().media_time) * 1e6 / 48000;
    EXPECT_NEAR(picture_us, sound_us, 33367.0);
    const auto pcm = client->Sound();
    // Count crossings in the first second's worth of the last part (the fixture loops every 2 s).
    std::vector<int16_t> part(pcm.begin(), pcm.begin() + std::min<size_t>(pcm.size(), 48000 * 2));
    long crossings = 0;
    for (size_t i = 2; i < part.size(); i += 2) crossings += part[i - 2] < 0 && part[i] >= 0;
    EXPECT_NEAR((double)crossings, 1000.0 * (double)part.size() / 2 / 48000, 10.0);
}

TEST_F(caFireWireSourceTest, NTSCThenPALIsANewFormatWithADiscontinuity) {
    ASSERT_TRUE(MakeDVFixture(folder.File("n.dv"), DVSystem::kNTSC, 0.2));
    ASSERT_TRUE(MakeDVFixture(folder.File("p.dv"), DVSystem::kPAL, 0.2));
    const auto ntsc = ReadDVFrames(folder.File("n.dv"));
    const auto pal = ReadDVFrames(folder.File("p.dv"));
    camera.frames = {ntsc[0], ntsc[1], ntsc[2], pal[0], pal[1], pal[2]};
    camera.script = "ffffff";
    client->read_numbers = false;
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(session->Start(), 0);
    wait_ms(400);
    session->Stop();
    const auto ticks = client->Ticks(2);
    ASSERT_GE(ticks.size(), 7u);
    // Flag 4 marks sound that continues the previous block: the first block and the first PAL one lack it.
    EXPECT_EQ(ticks[0].flags & 4, 0);
    EXPECT_EQ(ticks[1].flags & 4, 4);
    EXPECT_EQ(ticks[2].flags & 4, 4);
    EXPECT_EQ(ticks[3].flags & 4, 0);
    EXPECT_EQ(ticks[4].flags & 4, 4);
    EXPECT_EQ(ticks[5].flags & 4, 4);
    EXPECT_EQ(ticks[6].flags & 4, 0);  // back to NTSC
}

TEST_F(caFireWireSourceTest, HostileFramesBusResetsAndAPausedTapeNeitherEndNorHang) {
    numbered_frames(6);
    camera.script = "fcfofgfrffffi";
    client->read_numbers = false;
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(session->Start(), 0);
    wait_ms(1500);
    EXPECT_TRUE(session->IsRunning());
    const auto frames = client->Frames();
    EXPECT_GE(frames.size(), 9u);  // the good and the garbled frames; the cut and oversized ones dropped
    EXPECT_LE(frames.size(), 10u);
    const int64_t before = yTime::MicroNow();
    session->Stop();
    EXPECT_LT(yTime::MicroNow() - before, 1000000);
    EXPECT_FALSE(session->IsRunning());
}

TEST_F(caFireWireSourceTest, UnpluggingEndsTheSource) {
    numbered_frames(3);
    camera.script = "fffn";
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(session->Start(), 0);
    wait_ms(400);
    const long reads = bus.reads.load();
    wait_ms(200);
    EXPECT_EQ(bus.reads.load(), reads);  // nothing reads the camera any more
    EXPECT_EQ(client->Frames().size(), 3u);
    session->Stop();
}

TEST_F(caFireWireSourceTest, OpenAndStartFailuresGiveTheirCodes) {
    numbered_frames(2);
    struct Case {
        long open_result;
        long start_result;
        long init;
        long start;
    };
    for (const Case& c : {Case{-2001, 0, -2001, 0}, Case{-2003, 0, -2003, 0}, Case{0, -2002, 0, -2002},
                          Case{0, -1, 0, -1}}) {
        camera.open_result = c.open_result;
        camera.start_result = c.start_result;
        session->Release();
        caDevices::CreateSession(&session, nullptr);
        ASSERT_EQ(init(), c.init);
        if (c.init != 0) continue;
        EXPECT_EQ(session->Start(), c.start);
        EXPECT_FALSE(session->IsRunning());
    }
    camera.open_result = 0;
    camera.start_result = 0;
    camera.mode = caFireWireMode::kHDV;
    session->Release();
    caDevices::CreateSession(&session, nullptr);
    EXPECT_EQ(init(), -2003);  // HDV is not decoded here
}

TEST_F(caFireWireSourceTest, TestDVIsACameraOverItsFile) {
    ASSERT_TRUE(WriteDVFile(folder.File("loop.dv"), 5));
    setenv("CORVANE_TEST_CAPTURE", "1", 1);
    setenv("CORVANE_TEST_DV", folder.File("loop.dv").c_str(), 1);
    yRecord settings;
    settings.SetCString("format", "video");
    long index = -1;
    settings.SetInt32('caQU', 2);
    ASSERT_EQ(session->Initialize(&settings, "Test DV", client, &index), 0);
    void* raw = nullptr;
    ASSERT_EQ(session->QueryInterface(caXIDirect3DSession::XID(), &raw), 0);
    auto* d3d = static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw));
    d3d->SetSurfaceReceiver(client, index);
    d3d->Release();
    session->SetTickAction(client, index, 1);
    ASSERT_EQ(session->PrepareToStart(), 0);
    ASSERT_EQ(session->Start(), 0);
    for (int i = 0; i < 300 && client->Frames().size() < 9; ++i) wait_ms(10);
    session->Stop();
    const auto frames = client->Frames();
    ASSERT_GE(frames.size(), 9u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].number, (int64_t)(i % 5));  // the file, looped
    ASSERT_FALSE(client->Ticks(2).empty());
    EXPECT_EQ(client->Ticks(2)[0].rate, 48000);
    unsetenv("CORVANE_TEST_CAPTURE");
    unsetenv("CORVANE_TEST_DV");
}
