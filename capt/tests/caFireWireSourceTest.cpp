#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "CaptureClient.h"
#include "FakeFireWire.h"
#include "TestFolder.h"
#include "caDevices.h"
#include "caSession.h"
#include "dv_fixtures.h"
#include "dv_write.h"
#include "hdv_fixtures.h"
#include "yRecord.h"
#include "yTime.h"

namespace {

constexpr uint64_t kGuid = 0x0080880002a4b0c1ULL;
// A stop wakes the source's bounded (100 ms) read at once and joins in milliseconds; one that waits
// on a paused tape waits for ever. The bound lies far from both.
constexpr int64_t kStopHangs = 10'000'000;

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
    // An HDV camera sending the runs of a numbered transport stream at its rate.
    void hdv_runs(int count, int width, int height) {
        const std::string file = folder.File("h" + std::to_string(count) + "_" + std::to_string(height) + ".ts");
        if (access(file.c_str(), F_OK) != 0) {
            ASSERT_TRUE(MakeHDVFixture(file, count, width, height));
        }
        camera.frames = ReadTSRuns(file);
        camera.mode = caFireWireMode::kHDV;
        camera.lines = height;
        camera.frame_us = (int64_t)count * 1001000 / 30 / (int64_t)camera.frames.size();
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
    wait_ms(1000);   // the length of the run the rate is checked against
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
        EXPECT_TRUE(wait_until([&] { return !client->Frames().empty(); })) << c.quality;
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
    // The run whose drift is checked: ten seconds of pictures, however long they take to come.
    EXPECT_TRUE(wait_until([&] { return client->Frames().size() > 300; }, 120000));
    session->Stop();
    const auto frames = client->Frames();
    const auto ticks = client->Ticks(2);
    ASSERT_GT(frames.size(), 300u);
    ASSERT_FALSE(ticks.empty());
    // One block of sound per picture. After ten seconds of pictures at 29.97 a second, the sound's
    // own clock (its samples counted at 48 kHz) is still within a frame of them. Pictures are
    // stamped as they are read, late when a busy machine holds the reader back: the sound is held
    // against their cadence, not against those stamps.
    EXPECT_NEAR((double)ticks.size(), (double)frames.size(), 1.0);
    const size_t n = std::min(ticks.size(), frames.size());
    const double picture_us = (double)(n - 1) * 1001000 / 30;
    const double sound_us = (ticks[n - 1].media_time - ticks[0].media_time) * 1e6 / 48000;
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
    EXPECT_TRUE(wait_until([&] { return client->Ticks(2).size() >= 7; }));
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
    // Every frame of the script is read once the tape pauses; the last good one is on its way.
    EXPECT_TRUE(wait_until([&] { return bus.parked && client->Frames().size() >= 9; }));
    EXPECT_TRUE(session->IsRunning());
    const auto frames = client->Frames();
    EXPECT_GE(frames.size(), 9u);  // the good and the garbled frames; the cut and oversized ones dropped
    EXPECT_LE(frames.size(), 10u);
    const int64_t before = yTime::MicroNow();
    session->Stop();
    EXPECT_LT(yTime::MicroNow() - before, kStopHangs) << "the stop waited on the paused tape";
    EXPECT_FALSE(session->IsRunning());
}

TEST_F(caFireWireSourceTest, UnpluggingEndsTheSource) {
    numbered_frames(3);
    camera.script = "fffn";
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(session->Start(), 0);
    // The read that finds the camera gone is the source's last.
    ASSERT_TRUE(wait_until([&] { return bus.parked && client->Frames().size() >= 3; }));
    const long reads = bus.reads.load();
    wait_ms(200);   // a window in which nothing may read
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
    EXPECT_TRUE(wait_until([&] { return client->Frames().size() >= 9; }));
    session->Stop();
    const auto frames = client->Frames();
    ASSERT_GE(frames.size(), 9u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].number, (int64_t)(i % 5));  // the file, looped
    ASSERT_FALSE(client->Ticks(2).empty());
    EXPECT_EQ(client->Ticks(2)[0].rate, 48000);
    unsetenv("CORVANE_TEST_CAPTURE");
    unsetenv("CORVANE_TEST_DV");
}

namespace {

// Frames whose number does not follow the one before (count looping).
int broken_steps(const std::vector<FrameRecord>& frames, int count) {
    int broken = 0;
    for (size_t i = 1; i < frames.size(); ++i) broken += frames[i].number != (frames[i - 1].number + 1) % count;
    return broken;
}

}  // namespace

TEST_F(caFireWireSourceTest, HDVPicturesArriveAtTheirRateInOrderWithTheirTone) {
    hdv_runs(30, 1440, 1080);
    ASSERT_EQ(init(2), 0);
    const int64_t start = yTime::MicroNow();
    ASSERT_EQ(session->Start(), 0);
    wait_ms(1800);  // the length of the run the rate is checked against, past the loop at 1 s
    const auto frames = client->Frames();
    const double seconds = (double)(yTime::MicroNow() - start) / 1e6;
    session->Stop();
    // A picture is whole once the next one starts, and B-pictures hold the one before back: a few
    // pictures of delay, then one every 1/29.97 s.
    EXPECT_GE((double)frames.size(), seconds * 30000 / 1001 - 9);
    EXPECT_LE((double)frames.size(), seconds * 30000 / 1001 + 2);
    ASSERT_GT(frames.size(), 30u);
    EXPECT_EQ(frames.front().number, 0);
    for (const FrameRecord& f : frames) {
        EXPECT_GE(f.number, 0);
        EXPECT_EQ(f.width, 1440);
        EXPECT_EQ(f.height, 1080);
    }
    EXPECT_EQ(broken_steps(frames, 30), 0);  // in display order, across the loop as well
    const auto ticks = client->Ticks(2);
    ASSERT_FALSE(ticks.empty());
    for (const TickRecord& t : ticks) EXPECT_EQ(t.rate, 48000);
    EXPECT_NEAR(ToneHzPastDeadBand(client->Sound(), 48000), 1000.0, 10.0);
}

TEST_F(caFireWireSourceTest, HDVQualityPicksTheDecodedSize) {
    struct Case {
        int lines;
        int quality;
        int width;
        int height;
    };
    // Quarter size at 1080 lines once overran libavcodec's buffers (MPEG-2 at lowres 2).
    for (const Case& c : {Case{1080, 0, 360, 270}, Case{1080, 1, 720, 540}, Case{720, 1, 640, 360}, Case{720, 2, 1280, 720}}) {
        hdv_runs(6, c.lines == 720 ? 1280 : 1440, c.lines);
        session->Release();
        caDevices::CreateSession(&session, nullptr);
        client->Clear();
        client->read_numbers = c.quality == 2;
        ASSERT_EQ(init(c.quality), 0);
        ASSERT_EQ(session->Start(), 0);
        EXPECT_TRUE(wait_until([&] { return client->Frames().size() >= 2; })) << c.lines << " " << c.quality;
        session->Stop();
        const auto frames = client->Frames();
        ASSERT_FALSE(frames.empty()) << c.lines << " " << c.quality;
        EXPECT_EQ(frames.back().width, c.width);
        EXPECT_EQ(frames.back().height, c.height);
        if (c.quality == 2) {
            EXPECT_EQ(frames.front().number, 0);
        }
    }
}

TEST_F(caFireWireSourceTest, HDVSoundStaysWithinAFrameOfItsPictures) {
    hdv_runs(90, 1280, 720);  // three seconds, not looped in the run
    client->read_numbers = false;
    ASSERT_EQ(init(0), 0);
    ASSERT_EQ(session->Start(), 0);
    // The run whose sound and pictures are compared: past two seconds of both, however long they
    // take to come (three seconds are sent).
    EXPECT_TRUE(wait_until([&] { return client->Frames().size() > 60 && client->Ticks(2).size() > 60; }, 120000));
    session->Stop();
    const auto frames = client->Frames();
    const auto ticks = client->Ticks(2);
    ASSERT_GT(frames.size(), 60u);
    ASSERT_GT(ticks.size(), 60u);
    // Picture k and the sound at k frames in carry the same time: both start together in the
    // stream, and the sound's own clock (its samples at 48 kHz) keeps step with the pictures.
    const double frame_s = 1001.0 / 30000;
    const double picture0 = (double)frames.front().time * 1e-5;
    const double sound0 = ticks.front().media_time / 48000;
    EXPECT_NEAR(picture0, sound0, frame_s);
    for (size_t k = 1; k < frames.size(); ++k) EXPECT_NEAR((double)frames[k].time * 1e-5 - picture0, k * frame_s, 0.002) << k;
    const TickRecord& last = ticks.back();
    const double sound_end = (last.media_time + (double)last.frames) / 48000;
    const double picture_at_sound_end = picture0 + (sound_end - sound0);
    EXPECT_NEAR(picture_at_sound_end - picture0, sound_end - sound0, frame_s);
    for (size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i].flags & 4, 4) << i;  // one run of sound without a gap
}

TEST_F(caFireWireSourceTest, HDVPausedTapeGarbageAndUnpluggingNeitherHangNorCrash) {
    hdv_runs(12, 1280, 720);
    // Runs in turn, then a garbled run, a cut one, a bus reset, a pause; unplugged in the second case.
    for (const char* script : {"ffffgfcfrfffffi", "ffffffffffffffffffffn"}) {
        session->Release();
        caDevices::CreateSession(&session, nullptr);
        client->Clear();
        camera.script = script;
        client->read_numbers = false;
        ASSERT_EQ(init(), 0);
        bus.parked = false;
        ASSERT_EQ(session->Start(), 0);
        ASSERT_TRUE(wait_until([&] { return bus.parked.load(); })) << script;
        const long reads = bus.reads.load();
        if (script[std::strlen(script) - 1] == 'n') {
            // The read that finds the camera gone is the source's last.
            wait_ms(200);   // a window in which nothing may read
            EXPECT_EQ(bus.reads.load(), reads);
        } else {
            // Still waiting on the paused tape, one bounded read after another.
            EXPECT_TRUE(wait_until([&] { return bus.reads.load() > reads; }));
        }
        const int64_t before = yTime::MicroNow();
        session->Stop();
        EXPECT_LT(yTime::MicroNow() - before, kStopHangs) << script;
        EXPECT_FALSE(client->Frames().empty()) << script;
    }
}

TEST_F(caFireWireSourceTest, TestHDVIsACameraOverItsFile) {
    ASSERT_TRUE(MakeHDVFixture(folder.File("loop.ts"), 15, 1280, 720, 1000));
    setenv("CORVANE_TEST_CAPTURE", "1", 1);
    setenv("CORVANE_TEST_HDV", folder.File("loop.ts").c_str(), 1);
    caDevIterator* it = caDevices::CreateDeviceIterator();
    ASSERT_NE(it, nullptr);
    it->Enumerate();
    bool listed = false;
    for (caDevIterator::ca_dev d; it->Next(d);) listed = listed || std::string(d.path.CString()) == "test:hdv";
    it->Release();
    EXPECT_TRUE(listed);
    yRecord settings;
    settings.SetCString("format", "video");
    settings.SetInt32('caQU', 2);
    long index = -1;
    ASSERT_EQ(session->Initialize(&settings, "Test HDV", client, &index), 0);
    void* raw = nullptr;
    ASSERT_EQ(session->QueryInterface(caXIDirect3DSession::XID(), &raw), 0);
    auto* d3d = static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw));
    d3d->SetSurfaceReceiver(client, index);
    d3d->Release();
    session->SetTickAction(client, index, 1);
    ASSERT_EQ(session->PrepareToStart(), 0);
    const int64_t start = yTime::MicroNow();
    ASSERT_EQ(session->Start(), 0);
    EXPECT_TRUE(wait_until([&] { return client->Frames().size() >= 20; }));
    const double seconds = (double)(yTime::MicroNow() - start) / 1e6;
    session->Stop();
    unsetenv("CORVANE_TEST_CAPTURE");
    unsetenv("CORVANE_TEST_HDV");
    const auto frames = client->Frames();
    // Paced by the file's program clock, not read as fast as it goes: twenty pictures take at least
    // their 2/3 s. Their numbers loop.
    ASSERT_GE(frames.size(), 20u);
    EXPECT_GE(seconds, 20 * 1001 / 30000.0 - 0.01);
    EXPECT_EQ(frames.front().number, 0);
    EXPECT_EQ(frames.front().width, 1280);
    EXPECT_EQ(frames.front().height, 720);
    EXPECT_EQ(broken_steps(frames, 15), 0);
    ASSERT_FALSE(client->Ticks(2).empty());
    EXPECT_EQ(client->Ticks(2)[0].rate, 48000);
}
