/*
 * Drives a level watch list with fake sources and with a real mixer and output device, and checks
 * what its meters are given. A source reports levels in decibels; a poll turns them into one minus
 * the linear amplitude, so full scale reads 0 and silence 1. The reference-counted objects start
 * with one reference, held by the test, and the list adds its own for as long as an entry exists.
 */
#include "kaLevelWatchList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "neAudioDevice.h"
#include "neAudioMixer.h"
#include "uwAudioMeter_XI.h"

namespace {

// Counts its references; remembers the last value set.
class FakeMeter : public uwAudioMeter_XI, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    void Reset() override { value = 1.0; }
    void SetValue(double v) override { value = v; }
    // Release returns the count that is left, so a paired AddRef and Release reads the count
    // without changing it.
    long Refs() {
        AddRef();
        return Release();
    }
    // Starts outside the 0 to 1 the tests expect, so a meter that was not written fails its check.
    // It is atomic because a polling thread may write it.
    std::atomic<double> value{-1.0};
};

class FakeLevels : public neXIAudioLevels, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long Levels(float* l, float* r, long flags) override {
        last_flags = flags;
        *l = left;
        *r = right;
        return 0;
    }
    float left = 0, right = 0;
    long last_flags = 0;
};

class FakeProvider : public neXIVolume, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long SetVolume(float) override { return 0; }
    float Volume() override { return 1; }
    long SetMute(bool) override { return 0; }
    bool IsMuted() override { return false; }
    // Fails for an id other than the known one and leaves both outputs unwritten, so the caller
    // has no level to use.
    long SourceLevels(int32_t id, float* l, float* r) override {
        if (id != known)
            return -1;
        *l = left;
        *r = right;
        return 0;
    }
    int32_t known = 5;
    float left = 0, right = 0;
};

template <class T>
long refs(T* o) {
    o->AddRef();
    return o->Release();
}

}  // namespace

TEST(kaLevelWatchListTest, LevelsBecomeMeterValues) {
    // The expected value is 1 - 10^(db/20): -20 dB is an amplitude of 0.1 and gives 0.9, while
    // -144 dB is about 6e-8, within the tolerance of 1.
    struct Case {
        float db;
        double value;
    } cases[] = {{0.0f, 0.0}, {-6.0f, 1.0 - std::pow(10.0, -6.0 / 20.0)}, {-20.0f, 0.9}, {-144.0f, 1.0}};
    for (const Case& c : cases) {
        auto* levels = new FakeLevels;
        auto* l = new FakeMeter;
        auto* r = new FakeMeter;
        levels->left = c.db;
        // The right channel stays silent while the left varies, so swapped channels would show.
        levels->right = -144.0f;
        {
            kaLevelWatchList list;
            list.AddLevelSource(levels, l, r);
            list.Poll();
            EXPECT_EQ(2, levels->last_flags);
        }
        // Read after the list is gone: the test's references keep the meters alive, and the list's
        // destructor must leave the last value in place.
        EXPECT_NEAR(c.value, l->value.load(), 1e-6) << c.db;
        EXPECT_NEAR(1.0, r->value.load(), 1e-6);
        levels->Release();
        l->Release();
        r->Release();
    }
}

TEST(kaLevelWatchListTest, ProvidersAreReadBySourceId) {
    auto* provider = new FakeProvider;
    auto* known = new FakeMeter;
    auto* unknown = new FakeMeter;
    provider->left = provider->right = 0.0f;
    kaLevelWatchList list;
    list.AddProviderSource(provider, 5, known, nullptr);
    list.AddProviderSource(provider, 6, unknown, nullptr);  // not heard by the provider
    list.Poll();
    EXPECT_NEAR(0.0, known->value.load(), 1e-6);
    // A source that cannot be read shows as silence, not as the meter's old value.
    EXPECT_NEAR(1.0, unknown->value.load(), 1e-6);
    list.RemoveAll();
    provider->Release();
    known->Release();
    unknown->Release();
}

TEST(kaLevelWatchListTest, EntriesHoldAndReleaseTheirObjects) {
    auto* provider = new FakeProvider;
    auto* meter = new FakeMeter;
    {
        kaLevelWatchList list;
        list.AddProviderSource(provider, 5, meter, meter);
        list.AddProviderSource(provider, 9, nullptr, nullptr);
        // One reference from the test and one from each of the two entries; the meter below also
        // has three, since one entry holds it for both left and right.
        EXPECT_EQ(3, refs(provider));
        EXPECT_EQ(3, meter->Refs());
        EXPECT_EQ(-1, list.RemoveSource(77));
        EXPECT_EQ(0, list.RemoveSource(5));
        EXPECT_EQ(1, list.Count());
        EXPECT_EQ(1, meter->Refs());
        EXPECT_EQ(2, refs(provider));
    }
    EXPECT_EQ(1, refs(provider)) << "the destructor removes the rest";
    provider->Release();
    meter->Release();
}

TEST(kaLevelWatchListTest, MixerLevelsOfAFullScaleSineAndOfSilence) {
    // No card: the device mixes, takes levels and feeds consumers only.
    auto* device = new neAudioOutputDevice(nullptr);
    auto* meter = new FakeMeter;
    auto* source_meter = new FakeMeter;
    kaLevelWatchList list;
    list.AddLevelSource(device, meter, nullptr);
    list.AddProviderSource(device, 11, source_meter, nullptr);

    std::vector<int16_t> sine(kneAudioBlockFrames * 2);
    for (int i = 0; i < kneAudioBlockFrames; ++i)
        sine[2 * i] = sine[2 * i + 1] = int16_t(std::lround(32767.0 * std::sin(2 * M_PI * 1000.0 * i / kneAudioRate)));
    neAudioMixer mix;
    mix.Begin();
    float pl = 0, pr = 0;
    mix.Add(sine.data(), neAudioGain{}, neAudioGain{}, &pl, &pr);
    device->SetSourceLevel(11, pl, pr);
    device->PresentMix(mix, false);
    list.Poll();
    // The tolerance is wider than for silence because a sampled 16-bit peak may fall just short of
    // full scale.
    EXPECT_NEAR(0.0, meter->value.load(), 1e-3);
    EXPECT_NEAR(0.0, source_meter->value.load(), 1e-3);

    // Nothing is set for source 11 this time, and its meter must fall to silence: a source level
    // lasts for one presented mix.
    mix.Begin();
    device->PresentMix(mix, false);
    list.Poll();
    EXPECT_NEAR(1.0, meter->value.load(), 1e-6);
    EXPECT_NEAR(1.0, source_meter->value.load(), 1e-6);

    list.RemoveAll();
    device->Release();
    meter->Release();
    source_meter->Release();
}

TEST(kaLevelWatchListTest, PollRacesWithAddsAndRemovals) {
    auto* levels = new FakeLevels;
    auto* meter = new FakeMeter;
    kaLevelWatchList list;
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop.load())
            list.Poll();
    });
    // Provider ids start at 1 because entries made by AddLevelSource are removed under id 0. The
    // null provider also makes the poll cope with an entry that has nothing to read.
    for (int i = 0; i < 2000; ++i) {
        list.AddProviderSource(nullptr, i + 1, meter, nullptr);
        list.AddLevelSource(levels, meter, meter);
        EXPECT_EQ(0, list.RemoveSource(i + 1));
        EXPECT_EQ(0, list.RemoveSource(0));
    }
    // The thread is joined first, so no poll is running when the entries and references are
    // counted.
    stop = true;
    ticker.join();
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(1, meter->Refs());
    levels->Release();
    meter->Release();
}
