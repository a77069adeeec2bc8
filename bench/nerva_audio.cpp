// Audio and output benchmarks.
//  - Mixing: 16 stereo 48 kHz sources into one block (float mix, ramped gains, written back to
//    16 bits), on one core. Counter rt_factor: real time of a block / time to mix it (goal 500).
//  - Consumer hand-off per frame (FrameRequest, the frame copied into a pooled buffer, FrameDone
//    queueing it for a stream that writes nothing) beside memcpy of the same frame.
//  - Ticker lateness: a 30 Hz clock on real time renders a 640 x 360 stage with a tone for two
//    seconds; lateness = end of the pass - the tick's deadline, p50 and p99 in microseconds, with
//    no output, with a fast stream, and with a stream that sleeps 100 ms a write.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "foClock.h"
#include "foClockWatcher.h"
#include "foMovie.h"
#include "neAudioDevice.h"
#include "neAudioMixer.h"
#include "neBuiltinRenderers.h"
#include "neKeys.h"
#include "neOutputConsumer.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererList.h"
#include "neSceneList.h"
#include "neTheater.h"
#include "yThread.h"

namespace {

void BM_Mix16Sources(benchmark::State& state) {
    // Two samples per frame, left and right interleaved, for each of the 16 sources.
    std::vector<std::vector<int16_t>> blocks(16, std::vector<int16_t>(size_t(kneAudioBlockFrames) * 2));
    // Gives each source a different ramp between -2000 and 1999: sample 0 of source 1 is 101 -
    // 2000 = -1899. The unsigned subtraction wraps, and the narrowing to 16 bits restores the
    // negative value.
    for (size_t s = 0; s < blocks.size(); ++s)
        for (size_t i = 0; i < blocks[s].size(); ++i) blocks[s][i] = int16_t((i * 37 + s * 101) % 4000 - 2000);
    std::vector<int16_t> out(size_t(kneAudioBlockFrames) * 2);
    neAudioMixer mix;
    float g = 0.5f;
    for (auto _ : state) {
        mix.Begin();
        for (size_t s = 0; s < blocks.size(); ++s) {
            float l, r;
            // The end gains differ from the start gains, down 1 percent on one side and up 1
            // percent on the other, so each source needs a real ramp and not a constant factor.
            mix.Add(blocks[s].data(), {g, g}, {g * 0.99f, g * 1.01f}, &l, &r);
        }
        mix.Finish(out.data(), 1.0f, 0.98f, nullptr, nullptr);
        benchmark::DoNotOptimize(out.data());
        // Moves the gain from 0.5 to just over 0.9 in about 400 passes and then starts over, so
        // the mixer does not see one constant gain.
        g = g > 0.9f ? 0.5f : g + 0.001f;
    }
    // Each pass mixes one thirtieth of a second of sound, and the rate counter divides the sum by
    // the measured time. At 100 microseconds a pass the factor is about 333.
    state.counters["rt_factor"] =
        benchmark::Counter(double(state.iterations()) / 30.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mix16Sources);

// A stream that takes every sample and writes nothing.
class NullStream : public foStream {
public:
    long SetFormat(const foMediaRecord&) override { return 0; }
    long WriteSample(const void*, int32_t, int64_t, int32_t, int64_t) override { return 0; }
    using foStream::WriteSample;
    foMediaRecord* OutputFormat() override { return &f_; }
    foMediaRecord* TrackFormat() override { return &f_; }

private:
    foMediaRecord f_;
};

void BM_ConsumerHandOff(benchmark::State& state) {
    foMediaRecord f;
    neUtils::MakeVideoFormat(int32_t(state.range(0)), int32_t(state.range(1)), 0, f);
    auto* device = new neOffscreenVideoDevice(f, false);
    auto* stream = new NullStream();
    {
        // The inner scope ends the consumer's life before the stream and the device it uses are
        // released.
        neVideoOutputConsumer c(device);
        c.RegisterOutput(stream, 100, 1000000, 3000);
        c.Start(f, neUtils::CalculateBufferSize(f, 1), 1, 2);
        neBuffer* frame = device->BorrowFrame();
        fo_time_rec rec;
        int64_t t = 0;
        for (auto _ : state) {
            // The frame is copied only when the consumer asks for it, while FrameDone follows each
            // request whatever the answer was.
            if (c.FrameRequest(t, rec)) device->FeedConsumers(*frame);
            c.FrameDone(t, rec);
            t += 33334;
        }
        // Stopping comes after the timed loop, so the cost of shutting the consumer down is not
        // part of the hand-off figure.
        c.Stop(true);
        state.SetBytesProcessed(int64_t(state.iterations()) * frame->Capacity());
    }
    stream->Release();
    device->Release();
}
BENCHMARK(BM_ConsumerHandOff)->Args({1280, 720})->Args({1920, 1080});

void BM_FrameMemcpy(benchmark::State& state) {
    // Four bytes per pixel: 3,686,400 bytes at 1280 x 720 and 8,294,400 at 1920 x 1080.
    const size_t n = size_t(state.range(0)) * size_t(state.range(1)) * 4;
    // Both vectors are initialised here, so first-touch page faults fall outside the timing.
    std::vector<uint8_t> a(n, 1), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_FrameMemcpy)->Args({1280, 720})->Args({1920, 1080});

class SleepyStream : public NullStream {
public:
    explicit SleepyStream(long ms) : ms_(ms) {}
    long WriteSample(const void* d, int32_t s, int64_t t, int32_t n, int64_t du) override {
        // A zero delay skips the sleep call altogether, since even a sleep of zero could cost a
        // trip to the scheduler.
        if (ms_) std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
        return NullStream::WriteSample(d, s, t, n, du);
    }
    using foStream::WriteSample;

private:
    long ms_;
};

class LatenessTicker : public foClockWatcher {
public:
    // A two-second run at 30 Hz yields about 60 entries, far below the reserve, and Tick stops
    // storing at capacity, so recording does not reallocate. The session and the consumer are
    // borrowed and must outlive the ticker's thread.
    LatenessTicker(neRenderSession* s, int32_t e, neOutputConsumer* c) : s_(s), e_(e), c_(c) { late.reserve(1000); }
    // Tick uses this class's members, so the thread has to stop before they are destroyed.
    ~LatenessTicker() override { Stop(); }
    // The consumer is asked first because its answer sets a flag for PrepareRender. Render runs
    // only if preparation returned 0, but FrameDone is called either way, so each request is
    // matched. The delay is taken last and therefore includes the consumer's hand-off as well as
    // the pass.
    void Tick(const fo_time_rec& rec) override {
        s_->SetTime(rec.media_time);
        int32_t flags = 0;
        if (c_ && c_->FrameRequest(rec.media_time - base(rec), rec)) flags |= kneRenderConsumer;
        if (s_->PrepareRender(flags, e_) == 0) s_->Render();
        if (c_) c_->FrameDone(rec.media_time - base(rec), rec);
        std::lock_guard<std::mutex> g(lock);
        if (late.size() < late.capacity()) late.push_back(yThread::MicroClock() - rec.scheduled_us);
    }
    std::mutex lock;
    std::vector<int64_t> late;

private:
    // Turns media time into time since the first tick: if the first tick is at 5,000, it maps to 0
    // and one at 38,333 maps to 33,333. The negative start value marks the base as not yet set,
    // which relies on media times not being negative.
    int64_t base(const fo_time_rec& rec) {
        if (base_ < 0) base_ = rec.media_time;
        return base_;
    }
    neRenderSession* s_;
    int32_t e_;
    neOutputConsumer* c_;
    int64_t base_ = -1;
};

// Arg: 0 no output, 1 a fast stream, 100 a stream sleeping 100 ms a write.
void BM_TickerLateness(benchmark::State& state) {
    yThread::Startup();
    neTheater theater;
    neRendererList list;
    neSceneList scenes;
    const int32_t stage = theater.CreateAuxContainer();
    // The list is given the new renderer, and RemoveAndDeleteAll at the end disposes of it.
    list.InstallRenderer(new neToneRenderer(1000.0, 0.5, 640, 360), 1, 0);
    int32_t src = 0;
    theater.AddEvent(kneTypeSource, stage, &src, 1, 0);
    theater.StartAction(src, 1, 0, 0);
    neBufferGroup* group = nullptr;
    nePlatform::CreateVideoBufferGroup(&group, 0);
    foMediaRecord f;
    neUtils::MakeVideoFormat(640, 360, 0, f);
    neOutputDevice* device = nullptr;
    group->MakeVideoOutputDevice(nullptr, f, 0, &device);
    neRenderSession session(group, device, &theater, &list, &scenes, kneSessionLive);
    // Lives outside the loop and gathers the samples of all passes, so the percentiles are taken
    // over the whole run.
    std::vector<int64_t> late;
    for (auto _ : state) {
        // The argument doubles as the delay, except that 1 means a stream without any sleep; 0
        // leaves out the stream and, with it, the consumer.
        NullStream* stream = state.range(0) == 0 ? nullptr : new SleepyStream(state.range(0) == 1 ? 0 : state.range(0));
        std::unique_ptr<neVideoOutputConsumer> c;
        if (stream) {
            c = std::make_unique<neVideoOutputConsumer>(device);
            c->RegisterOutput(stream, 100, 1000000, 3000);
            c->Start(f, neUtils::CalculateBufferSize(f, 1), 1, 2);
        }
        foSystemClock clock(30.0);
        LatenessTicker t(&session, stage, c.get());
        // The ticker's thread is started and registered before the clock starts, so it is in place
        // for the first tick.
        t.Start(3, "lateness ticker", false);
        clock.AddWatcher(&t);
        clock.StartTicking(0, "bench clock", 1);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Teardown follows the data: the clock stops sending ticks, the watcher is detached and
        // its thread stopped, and only then is the consumer stopped, because Tick calls it through
        // a raw pointer.
        clock.StopTicking();
        clock.RemoveWatcher(&t);
        t.Stop();
        if (c) c->Stop(false);
        // The consumer holds the registered stream, so it is destroyed before the stream is
        // released.
        c.reset();
        if (stream) stream->Release();
        // Read without the lock because the ticker has been stopped by now.
        late.insert(late.end(), t.late.begin(), t.late.end());
    }
    std::sort(late.begin(), late.end());
    if (!late.empty()) {
        state.counters["p50_us"] = double(late[late.size() / 2]);
        // With 60 samples, 60 * 99 / 100 is index 59, the largest value, so p99 equals the maximum
        // in short runs. The min keeps the index within the vector.
        state.counters["p99_us"] = double(late[std::min(late.size() - 1, late.size() * 99 / 100)]);
    }
    list.RemoveAndDeleteAll();
    device->Release();
    group->Release();
}
BENCHMARK(BM_TickerLateness)->Arg(0)->Arg(1)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
