/*
 * Runs audio capture sessions against scripted PCMs and checks the size, rate, time and flags of
 * the blocks that reach a client. A test describes a device, opens it by its display name, which
 * also attaches the client, then starts the session and waits for enough ticks before stopping.
 * The last test uses the system's alsa-lib instead of a script.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CaptureClient.h"
#include "FakeAlsa.h"
#include "caDevices.h"
#include "caSession.h"
#include "yRecord.h"

namespace {

struct AlsaFixture : ::testing::Test {
    FakeAlsa fake;
    // Declared after fake, so it is destroyed first and the layer is reset while the fake still
    // exists. TearDown runs before either goes, so the session is released with its devices in
    // place.
    ScopedAlsa use{&fake};
    CaptureClient* client = new CaptureClient;
    caSession* session = nullptr;
    void SetUp() override { caDevices::CreateSession(&session, nullptr); }
    void TearDown() override {
        session->Release();
        client->Release();
    }
    void add(const std::string& path, unsigned rate, const std::string& script, int open_error = 0) {
        FakePcm pcm;
        pcm.info = {path, "Mic " + path, "Card"};
        pcm.rate = rate;
        pcm.script = script;
        pcm.open_error = open_error;
        fake.pcms[path] = pcm;
    }
    long open(const std::string& name, long* index) {
        yRecord settings;
        settings.SetCString("format", "audio");
        long r = session->Initialize(&settings, name.c_str(), nullptr, index);
        // The index is used only after success; a failed open attaches nothing.
        if (r == 0) session->SetTickAction(client, *index, 0);
        return r;
    }
    void run_until_blocks(size_t blocks) {
        ASSERT_EQ(session->PrepareToStart(), 0);
        ASSERT_EQ(session->Start(), 0);
        // An EXPECT, so that a timeout still reaches Stop. More blocks than asked for may arrive
        // before the stop.
        EXPECT_TRUE(wait_until([&] { return client->Ticks(2).size() >= blocks; }));
        session->Stop();
    }
};

}  // namespace

using caAlsaSourceTest = AlsaFixture;

TEST_F(caAlsaSourceTest, BlocksOfAThirtiethOfASecondAtTheGrantedRate) {
    struct Case {
        // A thirtieth of a second: 44100 / 30 = 1470 and 48000 / 30 = 1600.
        unsigned rate;
        long frames;
    } cases[] = {{44100, 1470}, {48000, 1600}};
    for (const Case& c : cases) {
        caSession* s = nullptr;
        caDevices::CreateSession(&s, nullptr);
        FakeAlsa local;
        // Takes the place of the fixture's fake for this round. Its end resets the layer to null
        // and does not bring the fixture's fake back.
        ScopedAlsa use_local(&local);
        FakePcm pcm;
        pcm.info = {"hw:CARD=A,DEV=0", "Mic", "Card"};
        pcm.rate = c.rate;
        local.pcms[pcm.info.path] = pcm;
        yRecord settings;
        settings.SetCString("format", "audio");
        long index = -1;
        ASSERT_EQ(s->Initialize(&settings, "Mic", nullptr, &index), 0);
        foMediaRecord format;
        ASSERT_EQ(s->StreamFormat(index, &format, 0), 0);
        EXPECT_EQ(format.SampleRate(), (int32_t)c.rate);  // no resampling: the device says its rate
        s->SetTickAction(client, index, 0);
        ASSERT_EQ(s->Start(), 0);
        EXPECT_TRUE(wait_until([&] { return client->Ticks(2).size() >= 4; }));
        s->Stop();
        const auto ticks = client->Ticks(2);
        ASSERT_GE(ticks.size(), 4u);
        for (size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_EQ(ticks[i].frames, c.frames);
            EXPECT_EQ(ticks[i].rate, (int32_t)c.rate);
            // Flag 4 marks a block that follows on from the one before, so the first block has
            // none.
            EXPECT_EQ(ticks[i].flags, i == 0 ? 0 : 4);
            if (i > 0) {
                // Media time counts in frames, so it grows by exactly one block's length.
                EXPECT_DOUBLE_EQ(ticks[i].media_time, ticks[i - 1].media_time + c.frames);
            }
        }
        // The client serves both rounds; old ticks would satisfy the next wait at once.
        client->Clear();
        s->Release();
    }
}

TEST_F(caAlsaSourceTest, OverrunRestartsAndFlagsADiscontinuity) {
    add("hw:CARD=A,DEV=0", 44100, "dddd" "x" "ddddaddd");  // two blocks, an overrun, more blocks
    long index = -1;
    ASSERT_EQ(open("Mic hw:CARD=A,DEV=0", &index), 0);
    run_until_blocks(5);
    EXPECT_EQ(fake.restarts.load(), 1);
    const auto ticks = client->Ticks(2);
    ASSERT_GE(ticks.size(), 5u);
    EXPECT_EQ(ticks[0].flags, 0);
    EXPECT_EQ(ticks[1].flags, 4);
    EXPECT_EQ(ticks[2].flags, 0);  // after the overrun
    EXPECT_EQ(ticks[3].flags, 4);
}

TEST_F(caAlsaSourceTest, VanishedDeviceEndsTheSource) {
    add("hw:CARD=A,DEV=0", 44100, "ddddn");
    long index = -1;
    ASSERT_EQ(open("Mic hw:CARD=A,DEV=0", &index), 0);
    ASSERT_EQ(session->Start(), 0);
    // The read that finds the device gone is the source's last.
    ASSERT_TRUE(wait_until([&] { return fake.gone() && client->Ticks(2).size() >= 2; }));
    // Taken once the device is known to be gone, so any further wait by the source would show as a
    // difference.
    const long waits = fake.waits;
    wait_ms(200);   // a window in which nothing may wait on the device
    EXPECT_EQ(fake.waits.load(), waits);
    EXPECT_EQ(client->Ticks(2).size(), 2u);
    session->Stop();
}

TEST_F(caAlsaSourceTest, OpenFailureAddsNoEntry) {
    add("hw:CARD=B,DEV=0", 44100, "", EBUSY);
    long index = -1;
    EXPECT_EQ(open("Mic hw:CARD=B,DEV=0", &index), -1);
    EXPECT_EQ(session->StreamCount(0), 0);
}

TEST_F(caAlsaSourceTest, AlsaLibNullPcmWhenItOpens) {
    // The system's alsa-lib, listed as a device by name.
    struct NullOnly : caAlsaIo {
        // Only the listing is replaced; opening and reading stay those of caAlsaIo.
        void ListCapturePcms(std::vector<caAlsaPcmInfo>& out) override { out.push_back({"null", "Null", "alsa-lib"}); }
    } null_io;
    ScopedAlsa use_null(&null_io);
    void* probe = nullptr;
    // Tries the device first, so a machine where it does not open skips the test; the probe is
    // closed before the session opens it.
    if (null_io.Open("null", &probe) < 0) GTEST_SKIP() << "alsa-lib's \"null\" PCM does not open here";
    null_io.Close(probe);
    long index = -1;
    ASSERT_EQ(open("Null", &index), 0);
    run_until_blocks(3);
    const auto ticks = client->Ticks(2);
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].frames, 1470);
    EXPECT_EQ(ticks[0].rate, 44100);
}
