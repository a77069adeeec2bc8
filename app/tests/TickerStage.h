// Render ticker tests: a test player over an engine theater and renderer list, 64 x 36 offscreen
// devices, a stream that keeps the times it is given, and stepping of clocks on virtual time.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foClock.h"
#include "foMovie.h"
#include "foTimeSource.h"
#include "StagePlayer.h"
#include "kaRenderTickers.h"
#include "neBuiltinRenderers.h"
#include "neKeys.h"
#include "neOutputConsumer.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererList.h"
#include "neTheater.h"

using TestPlayer = StagePlayer;

// A video group and a 64 x 36 offscreen device of it.
struct OffscreenVideo {
    static constexpr int32_t W = 64, H = 36;
    neBufferGroup* group = nullptr;
    neOffscreenVideoDevice* device = nullptr;
    OffscreenVideo() {
        nePlatform::CreateVideoBufferGroup(&group, 0);
        device = neOffscreenVideoDevice::Make(group, W, H);
    }
    ~OffscreenVideo() {
        device->Release();
        group->Release();
    }
};

// A write stream that keeps the times it is given; hang blocks its writer.
class TimesStream : public foStream {
public:
    TimesStream() {
        track_.SetType(kfoVideo);
        times_.resize(4096);
    }
    int64_t Timescale() override { return 3000; }
    long SetFormat(const foMediaRecord& f) override {
        output_.Copy(f, false, false);
        return 0;
    }
    long WriteSample(const void*, int32_t, int64_t time, int32_t, int64_t) override {
        while (hang.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t k = count.load();
        if (k < int64_t(times_.size())) times_[size_t(k)] = time;
        count.store(k + 1);
        return 0;
    }
    using foStream::WriteSample;
    foMediaRecord* OutputFormat() override { return &output_; }
    foMediaRecord* TrackFormat() override { return &track_; }
    std::vector<int64_t> Times() const { return {times_.begin(), times_.begin() + count.load()}; }
    std::atomic<bool> hang{false};
    std::atomic<int64_t> count{0};

private:
    foMediaRecord output_, track_;
    std::vector<int64_t> times_;
};

// A 30 fps video consumer over a device writing one TimesStream, paced by the watcher (base -1)
// until the recorder goes.
struct Recorder {
    neVideoOutputConsumer consumer;
    TimesStream* stream = new TimesStream;
    kaTickerWatcher* paced;
    Recorder(neOutputDevice* device, kaTickerWatcher* watcher) : consumer(device), paced(watcher) {
        EXPECT_EQ(0, consumer.RegisterOutput(stream, 100, 1000000, 3000));
        foMediaRecord f(*device);
        EXPECT_EQ(0, consumer.Start(f, neUtils::CalculateBufferSize(f, 1), 1, consumer.GetInFlightBufferCount()));
        paced->SetConsumer(&consumer, -1);
    }
    ~Recorder() {
        paced->SetConsumer(nullptr, 0);
        stream->hang.store(false);
        consumer.Stop(false);
        stream->Release();
    }
    neStreamStatistics stats() {
        neStreamStatistics s;
        consumer.GetStreamStatistics(stream, &s);
        return s;
    }
};

// One clock on a manual time source and the watcher it drives.
struct Paced {
    foSystemClock* clock;
    foManualTimeSource* time;
    kaTickerWatcher* watcher;
    int64_t deadline = -1;

    // Waits until the clock sleeps and the watcher has taken every tick the clock made.
    void settle() {
        deadline = time->WaitForSleeper();
        ASSERT_NE(-1, deadline);
        fo_time_rec now;
        ASSERT_EQ(0, clock->GetTime(now));
        const int64_t produced = now.tick_count - 1;
        for (int i = 0; i < 50000 && watcher->Counters().last_tick < produced; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_EQ(produced, watcher->Counters().last_tick);
    }
};

// Steps every clock tick by tick through virtual time until each has reached `until`; `each`
// runs before every step.
template <class Each>
inline void StepUntil(std::vector<Paced*> clocks, int64_t until, Each each) {
    for (Paced* p : clocks) {
        p->settle();
        if (::testing::Test::HasFatalFailure()) return;
    }
    for (;;) {
        Paced* next = nullptr;
        for (Paced* p : clocks)
            if (p->deadline < until && (!next || p->deadline < next->deadline)) next = p;
        if (!next) return;
        each();
        next->time->AdvanceTo(next->deadline);
        next->settle();
        if (::testing::Test::HasFatalFailure()) return;
    }
}
inline void StepUntil(std::vector<Paced*> clocks, int64_t until) {
    StepUntil(std::move(clocks), until, [] {});
}
