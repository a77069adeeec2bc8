/*
 * Drives a receiver pin as an upstream source would: connect a type, push samples through Receive,
 * then read back the ticks that reached the CaptureClient. The fixture starts the filter and
 * installs the client as tick action, so a test has only to connect a type before samples flow.
 * Ticks are read by kind, 1 for video and 2 for audio. Receive returns 0 when a sample is taken,
 * including one dropped on purpose, and -1 when it is refused.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CaptureClient.h"
#include "caReceiver.h"
#include "yTime.h"

namespace {

// The sample only points at the vector's bytes, so the vector must outlive the Receive call. The
// start time is in units of 100 ns.
caSample audio_sample(const std::vector<uint8_t>& data, int64_t start, bool discontinuity = false) {
    caSample s;
    s.data = data.data();
    s.length = (long)data.size();
    s.hasTime = true;
    s.start = start;
    s.discontinuity = discontinuity;
    return s;
}

struct ReceiverFixture : ::testing::Test {
    caReceiverFilter filter;
    // Declared after the filter because members are initialised in order and the pin is fetched
    // from it.
    caReceiverPin* pin = filter.GetPin(0);
    CaptureClient* client = new CaptureClient;
    void SetUp() override {
        filter.SetRunning(true);
        pin->SetTickAction(client);
    }
    void TearDown() override { client->Release(); }
};

}  // namespace

using caReceiverPinTest = ReceiverFixture;

TEST_F(caReceiverPinTest, FilterStartsWithOneInputPin) {
    EXPECT_EQ(filter.GetPinCount(), 1);
    EXPECT_STREQ(pin->Name(), "Input");
    EXPECT_EQ(filter.GetPin(1), nullptr);
    EXPECT_EQ(filter.GetPin(-1), nullptr);
    // The value returned equals the index at which the new pin is then found.
    EXPECT_EQ(filter.AddPin(), 1);
    EXPECT_NE(filter.GetPin(1), nullptr);
    EXPECT_STREQ(caReceiverFilter::DebugName(), "Receive");
}

TEST_F(caReceiverPinTest, TypeCheckAndOfferFollowThePreferredType) {
    const caMediaType pcm = caMediaType::Audio(2, 44100, 16);
    const caMediaType rgb = caMediaType::Video(kcaSubRGB32, 4, 4);
    caMediaType out;
    EXPECT_EQ(pin->CheckMediaType(nullptr), -22);
    EXPECT_EQ(pin->CheckMediaType(&rgb), 0);  // anything while none is preferred
    EXPECT_EQ(pin->GetMediaType(0, &out), -22);
    pin->SetPreferredType(&pcm);
    // With a preferred type set, another major is turned down with 1, which is distinct from the
    // -22 given for a null argument.
    EXPECT_EQ(pin->CheckMediaType(&rgb), 1);
    caMediaType pcm48 = caMediaType::Audio(2, 48000, 16);
    EXPECT_EQ(pin->CheckMediaType(&pcm48), 0);  // major and subtype decide
    EXPECT_EQ(pin->GetMediaType(-1, &out), -22);
    EXPECT_EQ(pin->GetMediaType(0, &out), 0);
    EXPECT_EQ(out.wave.samplesPerSec, 44100u);
    // The preferred type is the only one offered, so index 1 is past the end and gives 1, while a
    // negative index is an error.
    EXPECT_EQ(pin->GetMediaType(1, &out), 1);
}

TEST_F(caReceiverPinTest, AudioFramesAndMediaTimeFollowPositionAndDiscontinuities) {
    const caMediaType pcm = caMediaType::Audio(2, 44100, 16);
    ASSERT_EQ(pin->Connect(&pcm), 0);
    // 5880 bytes at 4 bytes a frame are 1470 frames.
    const std::vector<uint8_t> block(5880);
    const int64_t second = 10000000;
    ASSERT_EQ(pin->Receive(audio_sample(block, second)), 0);       // first: position from the start time
    ASSERT_EQ(pin->Receive(audio_sample(block, 0)), 0);            // continues, start time ignored
    ASSERT_EQ(pin->Receive(audio_sample(block, 2 * second, true)), 0);  // jumps
    const std::vector<TickRecord> t = client->Ticks(2);
    ASSERT_EQ(t.size(), 3u);
    for (const TickRecord& r : t) {
        EXPECT_EQ(r.frames, 1470);
        EXPECT_EQ(r.timescale, 1000000);
        EXPECT_EQ(r.rate, 44100);
    }
    // Media time counts sample frames: one second of start time at 44100 Hz is position 44100. The
    // next block adds 1470 to that and carries flag 4 as a continuation; the discontinuity takes
    // its position from its own start, 2 s or 88200, and clears the flag.
    EXPECT_DOUBLE_EQ(t[0].media_time, 44100.0);
    EXPECT_EQ(t[0].flags, 0);
    EXPECT_DOUBLE_EQ(t[1].media_time, 44100.0 + 1470);
    EXPECT_EQ(t[1].flags, 4);
    EXPECT_DOUBLE_EQ(t[2].media_time, 88200.0);
    EXPECT_EQ(t[2].flags, 0);
    EXPECT_EQ(pin->LastStart(), 2 * second);
}

TEST_F(caReceiverPinTest, UnusableAudioTypesAreRefusedNotDividedBy) {
    // No channels or no bits would give a frame of zero bytes. 4 bits is refused too, although two
    // such channels fill one whole byte.
    for (auto [channels, bits] : {std::pair{0, 16}, std::pair{2, 0}, std::pair{2, 4}}) {
        const caMediaType bad = caMediaType::Audio(channels, 44100, bits);
        EXPECT_EQ(pin->Connect(&bad), -1);
        const caMediaType good = caMediaType::Audio(2, 44100, 16);
        ASSERT_EQ(pin->Connect(&good), 0);
        const std::vector<uint8_t> block(64);
        caSample s = audio_sample(block, 0);
        // The same bad type must also be refused when it arrives with a sample on a pin already
        // connected with a good one.
        s.newType = &bad;
        EXPECT_EQ(pin->Receive(s), -1);
    }
    EXPECT_TRUE(client->Ticks(2).empty());
}

TEST_F(caReceiverPinTest, VideoSamplesCarryFrameNumberAndKeepTopDownHeight) {
    const caMediaType rgb = caMediaType::Video(kcaSubRGB32, 360, -240);
    ASSERT_EQ(pin->Connect(&rgb), 0);
    std::vector<uint8_t> frame(360 * 240 * 4);
    caSample s;
    s.data = frame.data();
    s.length = (long)frame.size();
    s.hasMediaTime = true;
    s.mediaStart = 17;
    const int64_t before = yTime::MicroNow();
    ASSERT_EQ(pin->Receive(s), 0);
    // mediaStart still holds 17, so the 0.0 expected for the second tick shows that the flag
    // decides, not the value.
    s.hasMediaTime = false;
    ASSERT_EQ(pin->Receive(s), 0);
    const std::vector<TickRecord> t = client->Ticks(1);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].frames, 1);
    EXPECT_DOUBLE_EQ(t[0].media_time, 17.0);
    EXPECT_DOUBLE_EQ(t[1].media_time, 0.0);
    EXPECT_EQ(t[0].height, -240);
    EXPECT_LE(t[0].arrival, before);  // arrival is a millisecond early
    EXPECT_GT(t[0].arrival, before - 1000000);
}

TEST_F(caReceiverPinTest, PassFlagOffDropsSamplesButFollowsTypeChanges) {
    const caMediaType pcm = caMediaType::Audio(2, 44100, 16);
    ASSERT_EQ(pin->Connect(&pcm), 0);
    pin->SetPassSamples(false);
    const std::vector<uint8_t> block(5880);
    const caMediaType pcm48 = caMediaType::Audio(2, 48000, 16);
    caSample s = audio_sample(block, 0);
    // The new type is adopted although this sample is dropped; otherwise the next one, which
    // carries no type, would be reported at 44100.
    s.newType = &pcm48;
    EXPECT_EQ(pin->Receive(s), 0);
    EXPECT_TRUE(client->Ticks(2).empty());
    EXPECT_EQ(pin->StreamRecord().SampleRate(), 48000);
    pin->SetPassSamples(true);
    EXPECT_EQ(pin->Receive(audio_sample(block, 0)), 0);
    ASSERT_EQ(client->Ticks(2).size(), 1u);
    EXPECT_EQ(client->Ticks(2)[0].rate, 48000);
}

TEST_F(caReceiverPinTest, RefusedTicksAndStoppedFiltersReturnMinusOne) {
    const caMediaType pcm = caMediaType::Audio(2, 44100, 16);
    ASSERT_EQ(pin->Connect(&pcm), 0);
    const std::vector<uint8_t> block(5880);
    client->refuse = 1;
    EXPECT_EQ(pin->Receive(audio_sample(block, 0)), -1);
    // Accept ticks again, so that the next -1 can only come from the stopped filter.
    client->refuse = 0;
    filter.SetRunning(false);
    EXPECT_EQ(pin->Receive(audio_sample(block, 0)), -1);
    // Running alone is not enough: this pin has no connected type.
    caReceiverFilter unconnected;
    unconnected.SetRunning(true);
    EXPECT_EQ(unconnected.GetPin(0)->Receive(audio_sample(block, 0)), -1);
}

// One thread feeds samples while this one toggles the pass flag and swaps the tick action between
// the client and null. How many ticks arrive depends on timing, so only their content is checked:
// each one delivered must be a whole block of 1470 frames.
TEST_F(caReceiverPinTest, TickActionAndPassFlagMayChangeWhileSamplesFlow) {
    const caMediaType pcm = caMediaType::Audio(2, 44100, 16);
    ASSERT_EQ(pin->Connect(&pcm), 0);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const std::vector<uint8_t> block(5880);
        for (int i = 0; i < 2000; ++i) pin->Receive(audio_sample(block, 0));
        done = true;
    });
    for (int i = 0; !done; ++i) {
        pin->SetPassSamples(i % 2 == 0);
        pin->SetTickAction(i % 3 ? client : nullptr);
        std::this_thread::yield();
    }
    // Joined before the ticks are read, so no sample is still in flight.
    feeder.join();
    for (const TickRecord& t : client->Ticks(2)) EXPECT_EQ(t.frames, 1470);
}
