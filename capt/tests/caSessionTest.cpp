#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "CaptureClient.h"
#include "FakeV4L2.h"
#include "TestFolder.h"
#include "caDevices.h"
#include "caSession.h"
#include "dv_write.h"
#include "yRecord.h"
#include "yTime.h"

namespace {

struct SessionFixture : ::testing::Test {
    caSession* session = nullptr;
    CaptureClient* client = new CaptureClient;
    void SetUp() override {
        setenv("CORVANE_TEST_CAPTURE", "1", 1);
        caDevices::CreateSession(&session, nullptr);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        if (session) session->Release();
        client->Release();
        unsetenv("CORVANE_TEST_CAPTURE");
        unsetenv("CORVANE_TEST_DV");
    }
    long init(const char* format, const char* name, long* index, const char* guid = nullptr, int quality = -1,
              bool with_client = true) {
        yRecord settings;
        settings.SetCString("format", format);
        if (guid) settings.SetCString("guid", guid);
        if (quality >= 0) settings.SetInt32('caQU', quality);
        return session->Initialize(&settings, name, with_client ? client : nullptr, index);
    }
    caXIDirect3DSession* d3d() {
        void* raw = nullptr;
        EXPECT_EQ(session->QueryInterface(caXIDirect3DSession::XID(), &raw), 0);
        auto* part = static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw));
        part->Release();  // the session holds it
        return part;
    }
    // Writes a DV file of frames and names it as the "Test DV" device's file.
    void use_dv_file(const TestFolder& folder, int frames) {
        ASSERT_TRUE(WriteDVFile(folder.File("loop.dv"), frames));
        setenv("CORVANE_TEST_DV", folder.File("loop.dv").c_str(), 1);
    }
    void wire(long index) {
        d3d()->SetSurfaceReceiver(client, index);
        for (long s = 0; s < session->StreamCount(index); ++s) session->SetTickAction(client, index, s);
    }
};

}  // namespace

using caSessionTest = SessionFixture;

TEST_F(caSessionTest, InitializeRefusesBadArgumentsAndUnknownDevices) {
    long index = -1;
    yRecord settings;
    settings.SetCString("format", "video");
    EXPECT_EQ(session->Initialize(&settings, nullptr, client, &index), -22);
    EXPECT_EQ(session->Initialize(&settings, "Test Pattern", client, nullptr), -22);
    EXPECT_EQ(init("still", "Test Pattern", &index), -1);
    yRecord none;
    EXPECT_EQ(session->Initialize(&none, "Test Pattern", client, &index), -1);
    EXPECT_EQ(init("video", "No Such Camera", &index), -1);
    EXPECT_EQ(init("video", "Test Pattern", &index, nullptr, -1, false), -1);  // a camera needs the client
    EXPECT_EQ(init("video", "Test Tone", &index), -1);  // an audio device is not a video device
    EXPECT_EQ(session->StreamCount(0), 0);
    ASSERT_EQ(init("video", "Test Pattern", &index), 0);
    EXPECT_EQ(index, 0);  // the failures left no entry
}

TEST_F(caSessionTest, GuidIsLookedForFirstAndASecondDeviceGetsIndexOne) {
    long first = -1, second = -1;
    ASSERT_EQ(init("video", "Some Other Name", &first, "test:pattern"), 0);
    ASSERT_EQ(init("audio", "Test Tone", &second), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    yRecord source;
    ASSERT_EQ(session->FillSourceRecord(&source), 0);
    EXPECT_STREQ(source.AsCString("name"), "Test Pattern");
    EXPECT_STREQ(source.AsCString("url"), "Test Pattern");
    EXPECT_TRUE(session->HasPropertyPages());  // the test devices have controls
    EXPECT_EQ(session->ShowPropertyPages(), -1);  // no host in this process
}

TEST_F(caSessionTest, FillSourceRecordWithoutDevicesLeavesTheRecord) {
    yRecord source;
    source.SetCString("name", "kept");
    EXPECT_EQ(session->FillSourceRecord(&source), -1);
    EXPECT_STREQ(source.AsCString("name"), "kept");
    EXPECT_EQ(source.VariableCount(), 1u);
}

TEST_F(caSessionTest, FailingOpenLeavesNoEntry) {
    TestFolder root;
    FakeV4L2 v4l2;
    ScopedV4L2 use(&v4l2);
    FakeNode h264;
    h264.card = "Odd Camera";
    h264.formats = {V4L2_PIX_FMT_H264};
    AddFakeNode(v4l2, root.Path(), "video0", h264);
    caDevices::SetDeviceRoot(root.Path().c_str());
    long index = -1;
    EXPECT_EQ(init("video", "Odd Camera", &index), -1);
    ASSERT_EQ(init("video", "Test Pattern", &index), 0);
    EXPECT_EQ(index, 0);
    caDevices::SetDeviceRoot(nullptr);
}

TEST_F(caSessionTest, CameraStreamsArePresenterThenInterleavedAudio) {
    long index = -1;
    ASSERT_EQ(init("video", "Test Pattern", &index), 0);
    EXPECT_EQ(session->StreamCount(index), 2);
    foMediaRecord video, audio;
    ASSERT_EQ(session->StreamFormat(index, &video, 0), 0);
    EXPECT_EQ(video.Type(), kfoVideo);
    EXPECT_EQ(video.Width(), 0);  // not connected before PrepareToStart
    ASSERT_EQ(session->StreamFormat(index, &audio, 1), 0);
    EXPECT_EQ(audio.Type(), kfoAudio);
    EXPECT_EQ(audio.SampleRate(), 44100);
    EXPECT_EQ(audio.Channels(), 2);

    session->SetTickAction(client, index, 0);  // no effect: stream 0 is the presenter's
    ASSERT_EQ(session->PrepareToStart(), 0);
    ASSERT_EQ(session->StreamFormat(index, &video, 0), 0);
    EXPECT_EQ(video.Width(), 720);
    EXPECT_EQ(video.Height(), 480);
    EXPECT_EQ(video.ColourSpace(), 'rgb ');
    ASSERT_EQ(session->Start(), 0);
    wait_ms(300);   // a window in which nothing may arrive
    session->Stop();
    EXPECT_TRUE(client->Ticks(2).empty());
    EXPECT_TRUE(client->Frames().empty());  // no surface receiver was set
    session->SetTickAction(client, index, 1);
    d3d()->SetSurfaceReceiver(client, index);
    ASSERT_EQ(session->Start(), 0);
    EXPECT_TRUE(wait_until([&] { return !client->Ticks(2).empty() && !client->Frames().empty(); }));
    session->Stop();
}

TEST_F(caSessionTest, TwoSecondsOnTheTestDevices) {
    long camera = -1, tone = -1;
    ASSERT_EQ(init("video", "Test Pattern", &camera), 0);
    ASSERT_EQ(init("audio", "Test Tone", &tone), 0);
    wire(camera);
    wire(tone);
    ASSERT_EQ(session->PrepareToStart(), 0);
    // The devices deliver by the clock: the run lasts until two seconds of pictures and of both
    // tones came (however long a loaded machine takes), and never gives more than the time that
    // passed from calling Start until Stop returned.
    using clock = std::chrono::steady_clock;
    auto before_start = clock::now();
    const int64_t start_micro = yTime::MicroNow();
    ASSERT_EQ(session->Start(), 0);
    EXPECT_TRUE(session->IsRunning());
    EXPECT_TRUE(wait_until(
        [&] {
            long sound = 0;
            for (const TickRecord& t : client->Ticks(2)) sound += t.frames;
            return client->Frames().size() >= 60 && sound >= 2 * 88200;
        },
        120000));
    ASSERT_EQ(session->Stop(), 0);
    const double most = std::chrono::duration<double>(clock::now() - before_start).count();
    EXPECT_FALSE(session->IsRunning());

    const auto frames = client->Frames();
    EXPECT_GE(frames.size(), 60u);
    EXPECT_LE((double)frames.size(), 30.0 * most + 3.0);
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GT(frames[i].number, frames[i - 1].number);
        EXPECT_GT(frames[i].time, frames[i - 1].time);
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].number, 0);
    // Audio of both devices: 1470-frame blocks, continuous after the first, 2 s of frames each.
    const auto ticks = client->Ticks(2);
    long total = 0, firsts = 0;
    for (const TickRecord& t : ticks) {
        EXPECT_EQ(t.frames, 1470);
        EXPECT_EQ(t.length, 5880);
        total += t.frames;
        firsts += t.flags == 0;
        if (t.flags != 0) {
            EXPECT_EQ(t.flags, 4);
        }
    }
    EXPECT_EQ(firsts, 2);  // one stream start per device
    EXPECT_GE(total, 2 * 88200);
    EXPECT_LE((double)total / 2, 44100.0 * most + 1470.0);

    // The media against the devices' rate, whatever the machine's speed. A picture is stamped
    // with the time it began on the 30 fps grid of its number (10 us units); the camera hands
    // on each picture's 1470 frames of sound with it, so the sound that came spans at least the
    // pictures' media time; and no sound arrives before the time it ends (its media time after
    // the start), so neither stream runs faster than its rate.
    size_t off_grid = 0;
    while (off_grid < frames.size() &&
           std::abs((double)frames[off_grid].time - (double)frames[off_grid].number * 100000.0 / 30) <= 1.0)
        ++off_grid;
    if (off_grid < frames.size()) {
        ADD_FAILURE() << "picture " << frames[off_grid].number << " stamped " << frames[off_grid].time
                      << " (10 us), off the 30 fps grid";
    }
    double sound_end = 0;     // seconds of sound of the device furthest on
    double least_late = 1e9;  // of the blocks that end in the second second, the least late
    for (const TickRecord& t : ticks) {
        const double end = (t.media_time + (double)t.frames) / 44100.0;
        const double late = (double)(t.arrival + 1000 - start_micro) / 1e6 - end;  // arrival: 1 ms early
        sound_end = std::max(sound_end, end);
        EXPECT_GE(late, -0.001) << "sound arrived before its time";
        if (end >= 1.0) least_late = std::min(least_late, late);
    }
    // Lateness through the devices' own schedule: a device is due to hand on a block when its
    // 1/30 s has passed, and one that a busy machine delayed hands on the blocks it owes at once
    // when it runs again, the last of them less than a block after its time. So among the blocks
    // of the second second (both devices) the least late one lies within a few blocks of its
    // time on any machine, where a device that runs at half its rate hands every block of the
    // second second on a second or more after its time.
    EXPECT_LT(least_late, 10.0 / 30) << "every block of the second second came at least " << least_late
                                     << " s after its time";
    const double picture_end = (double)frames.back().time / 1e5 + 1.0 / 30;
    EXPECT_GE(sound_end + 1e-6, picture_end) << "pictures span " << picture_end << " s, their sound " << sound_end
                                             << " s";
}

TEST_F(caSessionTest, DisabledStreamsDeliverNothing) {
    long index = -1;
    ASSERT_EQ(init("video", "Test Pattern", &index), 0);
    wire(index);
    EXPECT_EQ(session->SetStreamEnabled(index, 0, false), -1);  // no presenter yet; kept for it
    EXPECT_FALSE(session->StreamEnabled(index, 0));
    ASSERT_EQ(session->SetStreamEnabled(index, 1, false), 0);
    EXPECT_FALSE(session->StreamEnabled(index, 1));
    EXPECT_EQ(session->SetStreamEnabled(index + 1, 0, false), -22);
    ASSERT_EQ(session->PrepareToStart(), 0);
    ASSERT_EQ(session->Start(), 0);
    wait_ms(300);   // a window in which nothing may arrive
    session->Stop();
    EXPECT_TRUE(client->Frames().empty());
    EXPECT_TRUE(client->Ticks(2).empty());
    ASSERT_EQ(session->SetStreamEnabled(index, 0, true), 0);
    EXPECT_TRUE(session->StreamEnabled(index, 0));
}

TEST_F(caSessionTest, DVQualityRestartsOnceAtQuarterSize) {
    TestFolder folder;
    use_dv_file(folder, 10);
    long index = -1;
    ASSERT_EQ(init("video", "Test DV", &index), 0);
    wire(index);
    ASSERT_EQ(session->PrepareToStart(), 0);
    ASSERT_EQ(session->Start(), 0);
    ASSERT_TRUE(wait_until([&] { return !client->Frames().empty() && !client->Ticks(2).empty(); }));
    auto frames = client->Frames();
    EXPECT_EQ(frames.back().width, 360);  // half size by default
    EXPECT_EQ(frames.back().height, 240);
    EXPECT_FALSE(client->Ticks(2).empty());
    EXPECT_EQ(client->Ticks(2)[0].rate, 48000);

    yRecord quality;
    quality.SetInt32('caQU', 0);
    ASSERT_EQ(session->SetQuality(index, &quality, 0), 0);
    EXPECT_TRUE(session->IsRunning());
    client->Clear();
    ASSERT_TRUE(wait_until([&] { return client->Frames().size() >= 2; }));
    frames = client->Frames();
    for (const FrameRecord& f : frames) {
        EXPECT_EQ(f.width, 180);
        EXPECT_EQ(f.height, 120);
    }
    // The same value again: no restart, so frame times keep rising.
    const int64_t last = frames.back().time;
    ASSERT_EQ(session->SetQuality(index, &quality, 0), 0);
    client->Clear();
    ASSERT_TRUE(wait_until([&] { return !client->Frames().empty(); }));
    frames = client->Frames();
    EXPECT_GT(frames.front().time, last);
    EXPECT_EQ(session->SetQuality(index + 1, &quality, 0), -22);
}

TEST_F(caSessionTest, DVTakenAsSamplesGivesTopDownVideoAndAudioPins) {
    TestFolder folder;
    use_dv_file(folder, 4);
    long index = -1;
    ASSERT_EQ(init("audio", "Test DV", &index), 0);
    EXPECT_EQ(session->StreamCount(index), 2);
    foMediaRecord video;
    ASSERT_EQ(session->StreamFormat(index, &video, 0), 0);
    EXPECT_EQ(video.Height(), 240);  // made positive outside the receiver
    wire(index);
    ASSERT_EQ(session->PrepareToStart(), 0);
    ASSERT_EQ(session->Start(), 0);
    EXPECT_TRUE(wait_until([&] { return client->Ticks(1).size() >= 3 && !client->Ticks(2).empty(); }));
    session->Stop();
    const auto v = client->Ticks(1);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].height, -240);  // the receiver keeps top-down
    EXPECT_EQ(v[0].length, 360 * 240 * 4);
    for (size_t i = 1; i < v.size(); ++i) EXPECT_EQ(v[i].media_time, v[i - 1].media_time + 1);
    EXPECT_FALSE(client->Ticks(2).empty());
}

TEST_F(caSessionTest, BusFullAtDVStreamStartGivesMinus2002) {
    TestFolder root;
    FakeV4L2 v4l2;
    ScopedV4L2 use(&v4l2);
    FakeNode dv, plain;
    dv.card = "DV Camera";
    dv.formats = {V4L2_PIX_FMT_DV};
    dv.width = 720;
    dv.height = 480;
    dv.streamon_errno = ENOSPC;
    plain.card = "Plain Camera";
    plain.streamon_errno = ENOSPC;
    AddFakeNode(v4l2, root.Path(), "video0", dv);
    AddFakeNode(v4l2, root.Path(), "video1", plain);
    caDevices::SetDeviceRoot(root.Path().c_str());
    for (auto [name, expected] : {std::pair{"DV Camera", -2002L}, std::pair{"Plain Camera", -1L}}) {
        caSession* s = nullptr;
        caDevices::CreateSession(&s, nullptr);
        yRecord settings;
        settings.SetCString("format", "video");
        long index = -1;
        ASSERT_EQ(s->Initialize(&settings, name, client, &index), 0) << name;
        ASSERT_EQ(s->PrepareToStart(), 0);
        EXPECT_EQ(s->Start(), expected) << name;
        EXPECT_FALSE(s->IsRunning());
        s->Release();
    }
    caDevices::SetDeviceRoot(nullptr);
}
