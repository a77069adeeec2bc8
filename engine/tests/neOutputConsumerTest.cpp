#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "foClock.h"
#include "foClockWatcher.h"
#include "foStreamBuffer.h"
#include "foTimeSource.h"
#include "neAllocCounter.h"
#include "neAudioStage.h"
#include "neOutputConsumer.h"
#include "neOutputDevice.h"
#include "neRawWriteStream.h"
#include "neRenderFixture.h"
#include "QTTestKit.h"
#include "QTWriteMovie.h"
#include "observer_probe.h"

namespace {

// A write stream that keeps the times it was given (no allocation per write), and can be slow,
// hang, fail or drop samples itself (answering 0, as an encoder with no room does) on purpose.
class TestStream : public foStream {
public:
    explicit TestStream(int32_t type, int64_t timescale) : timescale_(timescale) {
        track_.SetType(type);
        times_.resize(100000);
    }
    int64_t Timescale() override { return timescale_; }
    long SetFormat(const foMediaRecord& f) override {
        output_.Copy(f, false, false);
        ++formats;
        return 0;
    }
    long WriteSample(const void* data, int32_t size, int64_t time, int32_t samples, int64_t) override {
        if (delay_us) std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        while (hang.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int64_t n = calls.fetch_add(1);
        for (const auto& e : errors)
            if (n >= e.from && n < e.to) return e.code;
        if (n % 3 == 2 && n < refuse_before) {
            refused.fetch_add(1);
            return 0;
        }
        const int64_t k = count.load();
        if (k < int64_t(times_.size())) times_[size_t(k)] = time;
        sample_total += samples;
        bytes += size;
        if (data && size > 0) last_byte = static_cast<const uint8_t*>(data)[0];
        first_word = data && size >= 4 ? *static_cast<const int32_t*>(data) : 0;
        count.store(k + 1);
        return 0;
    }
    using foStream::WriteSample;
    long GetLastStatistics(fo_perf_stats& out) override {
        out.samples_written = count.load();
        out.samples_dropped = refused.load();
        return 0;
    }
    foMediaRecord* OutputFormat() override { return &output_; }
    foMediaRecord* TrackFormat() override { return &track_; }
    std::vector<int64_t> Times() const { return std::vector<int64_t>(times_.begin(), times_.begin() + count.load()); }

    struct Error {
        int64_t from, to;
        long code;
    };
    std::vector<Error> errors;
    int64_t refuse_before = 0;   // every third call before this one is dropped by the stream
    std::atomic<int64_t> refused{0};
    int64_t delay_us = 0;
    std::atomic<bool> hang{false};
    std::atomic<int64_t> calls{0}, count{0};
    std::atomic<int64_t> sample_total{0}, bytes{0};
    std::atomic<int32_t> first_word{0};
    uint8_t last_byte = 0;
    int formats = 0;
    foMediaRecord output_;

private:
    int64_t timescale_;
    foMediaRecord track_;
    std::vector<int64_t> times_;
};

// The render ticker's pass (render session, device, consumer pacing), as the application runs it.
class TestWatcher : public foClockWatcher {
public:
    TestWatcher(neRenderSession* session, int32_t event) : session_(session), event_(event) {}
    ~TestWatcher() override { Stop(); }
    void SetConsumer(neOutputConsumer* c) { consumer_ = c; }
    void Tick(const fo_time_rec& rec) override {
        session_->SetTime(rec.media_time);
        int32_t flags = 0;
        bool pacing = consumer_ && (rec.kind & 2) && rec.warped_time >= 0;
        int64_t out = 0;
        if (pacing) {
            if (base_ < 0) base_ = rec.media_time;
            out = rec.media_time - base_;
            if (out < 0) pacing = false;
            else if (consumer_->FrameRequest(out, rec)) flags |= kneRenderConsumer;
        }
        if ((rec.kind & 2) && session_->PrepareRender(flags, event_) == 0) session_->Render();
        if (pacing) consumer_->FrameDone(out, rec);
        last.store(rec.tick_count);
    }
    std::atomic<int64_t> last{0};

private:
    neRenderSession* session_;
    int32_t event_;
    neOutputConsumer* consumer_ = nullptr;
    int64_t base_ = -1;
};

// A 30-tick clock on virtual time driving a video and an audio ticker.
struct Recording {
    RenderStage video;
    AudioStage audio;
    foManualTimeSource time{0};
    foSystemClock clock{30.0};
    TestWatcher vw{video.session, video.stage};
    TestWatcher aw{audio.session, audio.stage};
    neVideoOutputConsumer vc{video.device};
    neOutputConsumer ac{audio.device};

    Recording() {
        video.source(video.stage, video.colour(kRed));
        audio.source(audio.stage, audio.install(new neToneRenderer(1000.0, 0.5)));
        clock.SetTimeSource(&time);
        vw.SetConsumer(&vc);
        aw.SetConsumer(&ac);
    }
    ~Recording() {
        clock.StopTicking();
        clock.RemoveWatcher(&vw);
        clock.RemoveWatcher(&aw);
        vw.Stop();
        aw.Stop();
    }
    void start() {
        foMediaRecord vf(*video.device), af(*audio.device);
        ASSERT_EQ(0, vc.Start(vf, neUtils::CalculateBufferSize(vf, 1), 1, vc.GetInFlightBufferCount()));
        ASSERT_EQ(0, ac.Start(af, neUtils::CalculateBufferSize(af, kneAudioBlockFrames), kneAudioBlockFrames, 10));
        ASSERT_EQ(0, vw.Start(0, "video ticker", false));
        ASSERT_EQ(0, aw.Start(0, "audio ticker", true));
        clock.AddWatcher(&vw);
        clock.AddWatcher(&aw);
        ASSERT_EQ(0, clock.StartTicking(0, "master clock"));
    }
    // Runs virtual time tick by tick until media time reaches `until`; `at` runs before each tick.
    template <class At>
    void run(int64_t until, At at) {
        for (int k = 0;; ++k) {
            const int64_t deadline = time.WaitForSleeper();
            ASSERT_NE(deadline, -1);
            fo_time_rec now;
            clock.GetTime(now);
            const int64_t produced = now.tick_count - 1;
            for (int i = 0; i < 20000 && (vw.last.load() < produced || aw.last.load() < produced); ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            ASSERT_GE(vw.last.load(), produced);
            ASSERT_GE(aw.last.load(), produced);
            if (deadline >= until) break;
            at(k);
            time.AdvanceTo(deadline);
        }
    }
};

TEST(neOutputConsumerTest, RecordsThreeSecondsOfVirtualTime) {
    Recording r;
    auto* v30 = new TestStream(kfoVideo, 3000);
    auto* v15 = new TestStream(kfoVideo, 1500);
    auto* a48 = new TestStream(kfoAudio, kneAudioRate);
    ASSERT_EQ(0, r.vc.RegisterOutput(v30, 100, 1000000, 3000));
    ASSERT_EQ(0, r.vc.RegisterOutput(v15, 100, 1000000, 1500));
    ASSERT_EQ(0, r.ac.RegisterOutput(a48, kneAudioBlockFrames, 1000000, kneAudioRate));
    EXPECT_EQ(-1, r.ac.RegisterOutput(a48, kneAudioBlockFrames, 1000000, kneAudioRate));
    EXPECT_EQ(-22, r.ac.RegisterOutput(a48, 0, 1000000, kneAudioRate));
    r.start();
    EXPECT_TRUE(r.vc.HasBeenStarted());
    // Write formats: what is really written.
    EXPECT_EQ(RenderStage::W, v30->output_.Width());
    EXPECT_EQ(int32_t('rgb '), v30->output_.ColourSpace());
    EXPECT_EQ(kneAudioRate, a48->output_.SampleRate());
    long allocations = -1;
    // Virtual time runs faster than real time: let the writers keep up, as they do at 30 frames
    // a second.
    auto caught_up = [](neOutputConsumer& c, foStream* s) {
        neStreamStatistics st;
        for (int i = 0; i < 20000; ++i) {
            c.GetStreamStatistics(s, &st);
            if (st.written + st.errors >= st.taken) return;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    r.run(3000000, [&](int k) {
        caught_up(r.vc, v30);
        caught_up(r.vc, v15);
        caught_up(r.ac, a48);
        if (k == 15) neAllocCounter::Start();
        if (k == 75) allocations = neAllocCounter::Stop();
    });
    EXPECT_EQ(0, allocations);
    ASSERT_EQ(0, r.vc.Stop(true));
    ASSERT_EQ(0, r.ac.Stop(true));

    const auto t30 = v30->Times();
    EXPECT_NEAR(double(t30.size()), 90, 2);
    for (size_t i = 1; i < t30.size(); ++i) ASSERT_GT(t30[i], t30[i - 1]);
    EXPECT_EQ(t30.size() > 1 ? t30[1] - t30[0] : 100, 100);
    EXPECT_NEAR(double(v15->Times().size()), double(t30.size()) / 2, 1);
    EXPECT_NEAR(double(a48->sample_total.load()), 144000, 1600);
    const auto ta = a48->Times();
    for (size_t i = 1; i < ta.size(); ++i) ASSERT_EQ(ta[i], ta[i - 1] + kneAudioBlockFrames);
    EXPECT_EQ(0xFF000000u | 0xFF0000u, uint32_t(v30->first_word.load()));   // the composite, BGRA words

    neStreamStatistics st;
    ASSERT_EQ(0, r.vc.GetStreamStatistics(v30, &st));
    EXPECT_EQ(0, st.dropped);
    EXPECT_EQ(0, st.lagged);
    EXPECT_EQ(int64_t(t30.size()), r.vc.SamplesWrittenForStream(v30));
    // Bit rate measured over the stream time: the raw frame rate.
    EXPECT_EQ(int64_t(RenderStage::W) * RenderStage::H * 4 * 8 * 30, st.bit_rate);
    neTotalStreamStatistics total;
    ASSERT_EQ(0, r.ac.GetTotalStreamStatistics(&total));
    EXPECT_TRUE(total.flags & kneStatsBitRate);
    EXPECT_EQ(kneAudioRate * 4 * 8, total.bit_rate);
    for (TestStream* s : {v30, v15, a48}) s->Release();
}

TEST(neOutputConsumerTest, SlowStreamDropsAloneAndHungStreamCannotHangStop) {
    Recording r;
    auto* fast = new TestStream(kfoVideo, 3000);
    auto* slow = new TestStream(kfoVideo, 3000);
    auto* hung = new TestStream(kfoAudio, kneAudioRate);
    slow->delay_us = 100000;
    hung->hang = true;
    ASSERT_EQ(0, r.vc.RegisterOutput(fast, 100, 1000000, 3000));
    ASSERT_EQ(0, r.vc.RegisterOutput(slow, 100, 1000000, 3000));
    ASSERT_EQ(0, r.ac.RegisterOutput(hung, kneAudioBlockFrames, 1000000, kneAudioRate));
    r.start();
    // Real time between ticks so that the slow stream writes a few.
    r.run(1000000, [&](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    ASSERT_EQ(0, r.vc.Stop(true));
    ASSERT_EQ(0, r.ac.Stop(true));   // returns within the bound
    neStreamStatistics f, s, h;
    r.vc.GetStreamStatistics(fast, &f);
    r.vc.GetStreamStatistics(slow, &s);
    r.ac.GetStreamStatistics(hung, &h);
    // The slow stream drops; the fast one keeps up (a starved writer thread on a loaded machine
    // may cost it a frame or two, never as many as the slow one loses).
    EXPECT_GT(s.dropped, 0);
    EXPECT_LT(f.dropped, s.dropped);
    EXPECT_EQ(f.taken, f.written);
    EXPECT_EQ(s.taken + s.dropped, f.taken + f.dropped);
    EXPECT_EQ(0, h.written);
    EXPECT_GT(h.dropped, 0);
    hung->hang = false;   // the left-behind writer finishes on its own
    for (TestStream* t : {fast, slow, hung}) t->Release();
}

// The tick path by hand, without a clock: output times in microseconds.
struct HandPacer {
    AudioStage audio;
    neOutputConsumer c{audio.device};
    fo_time_rec rec;
    // Registers an audio stream and starts the consumer with ten blocks.
    void start(foStream* s) {
        ASSERT_EQ(0, c.RegisterOutput(s, kneAudioBlockFrames, 1000000, kneAudioRate));
        foMediaRecord f(*audio.device);
        ASSERT_EQ(0, c.Start(f, kneAudioBlockBytes, kneAudioBlockFrames, 10));
    }
    void tick(int64_t out) {
        const bool yes = c.FrameRequest(out, rec);
        if (yes) {
            neBuffer* b = audio.device->BorrowFrame();
            auto* p = reinterpret_cast<int16_t*>(b->MutablePixels());
            for (int i = 0; i < kneAudioBlockFrames * 2; ++i) p[i] = 77;
            audio.device->FeedConsumers(*b);
        }
        c.FrameDone(out, rec);
    }
};

TEST(neOutputConsumerTest, LostAudioTickBecomesASilentBlock) {
    HandPacer h;
    auto* s = new TestStream(kfoAudio, kneAudioRate);
    h.start(s);
    h.tick(0);
    h.tick(33333);
    h.tick(100000);   // 66,667 never ticked
    h.tick(133333);
    ASSERT_EQ(0, h.c.Stop(true));
    EXPECT_EQ((std::vector<int64_t>{0, 1600, 3200, 4800, 6400}), s->Times());
    neStreamStatistics st;
    h.c.GetStreamStatistics(s, &st);
    EXPECT_EQ(1, st.lagged);
    EXPECT_EQ(1, st.silent);
    EXPECT_EQ(5, st.written);
    s->Release();
}

// Samples a stream answers 0 for but drops itself (its encoder had no room) are counted as
// refused, never as written.
TEST(neOutputConsumerTest, SamplesTheStreamDropsItselfAreRefusedNotWritten) {
    HandPacer h;
    auto* s = new TestStream(kfoAudio, kneAudioRate);
    s->refuse_before = 6;   // calls 2 and 5
    h.start(s);
    for (int k = 0; k < 9; ++k) h.tick(k * 33333);
    ASSERT_EQ(0, h.c.Stop(true));
    neStreamStatistics st;
    ASSERT_EQ(0, h.c.GetStreamStatistics(s, &st));
    EXPECT_EQ(9, st.taken);
    EXPECT_EQ(7, st.written);
    EXPECT_EQ(2, st.refused);
    EXPECT_EQ(s->count.load(), h.c.SamplesWrittenForStream(s));
    EXPECT_EQ(st.taken, st.written + st.refused + st.errors);   // none is left pending
    s->Release();
}

// Minor page faults of the calling thread so far.
long ThreadPageFaults() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_minflt;
}

// The first frames of a 1080p recording meet no fresh pool pages on the ticker thread (each
// would take thousands of page faults), and the first frame written is the start's.
TEST(neOutputConsumerTest, FirstFramesAreTakenIntoTouchedBuffersFromTheStart) {
    foMediaRecord f;
    ASSERT_EQ(0, neUtils::MakeVideoFormat(1920, 1080, 0, f));
    auto* device = new neOffscreenVideoDevice(f, false);
    ASSERT_TRUE(device->IsUsable());
    auto* stream = new TestStream(kfoVideo, 3000);
    {
        neVideoOutputConsumer c(device);
        ASSERT_EQ(0, c.RegisterOutput(stream, 100, 1000000, 3000));
        foMediaRecord format(*device);
        ASSERT_EQ(0, c.Start(format, neUtils::CalculateBufferSize(format, 1), 1, c.GetInFlightBufferCount()));
        neBuffer* frame = device->BorrowFrame();
        ASSERT_NE(nullptr, frame);
        std::memset(frame->MutablePixels(), 0x40, size_t(frame->Capacity()));
        fo_time_rec rec;
        const long before = ThreadPageFaults();
        for (int k = 0; k < 8; ++k) {
            const int64_t out = (k * 1000000 + 15) / 30;
            if (c.FrameRequest(out, rec)) device->FeedConsumers(*frame);
            c.FrameDone(out, rec);
            // Each frame written before the next, so that every pool buffer is used in turn.
            for (int i = 0; i < 20000 && stream->count.load() < k + 1; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const long faults = ThreadPageFaults() - before;
        EXPECT_LT(faults, 64);
        ASSERT_EQ(0, c.Stop(true));
    }
    const auto times = stream->Times();
    ASSERT_EQ(8u, times.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(int64_t(i) * 100, times[i]);
    stream->Release();
    device->Release();
}

TEST(neOutputConsumerTest, StreamJoinsARunningConsumerAndStopWithoutDrainDrops) {
    HandPacer h;
    auto* first = new TestStream(kfoAudio, kneAudioRate);
    auto* joined = new TestStream(kfoAudio, kneAudioRate);
    h.start(first);
    h.tick(0);
    h.tick(33333);
    ASSERT_EQ(0, h.c.SetStreamFormatToTransform(joined, kneAudioRate));
    ASSERT_EQ(0, h.c.RegisterOutput(joined, kneAudioBlockFrames, 1000000, kneAudioRate));
    EXPECT_EQ(kneAudioRate, joined->output_.SampleRate());
    h.tick(66667);
    h.tick(100000);
    for (int i = 0; i < 20000 && joined->count.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    // It takes the samples due from its first tick on, at their own times.
    EXPECT_EQ((std::vector<int64_t>{3200, 4800}), joined->Times());
    // Without draining, what is still queued is dropped.
    joined->hang = true;
    h.tick(133333);
    h.tick(166667);
    ASSERT_EQ(0, h.c.Stop(false));
    joined->hang = false;
    first->Release();
    joined->Release();
}

TEST(neOutputConsumerTest, StreamErrorsReachTheObserverOncePerChange) {
    yObserverHandler::Startup();
    yObserverHandler handler("consumer test");
    ProbeObserver probe;
    std::vector<int32_t> codes;
    probe.on_message = [&](uint32_t, yRecord* m) { codes.push_back(m->AsInt32('errc', 0)); };
    ASSERT_EQ(0, handler.AddObserver(&probe));
    HandPacer h;
    auto* s = new TestStream(kfoAudio, kneAudioRate);
    s->errors = {{3, 8, -5}, {10, 12, -7}};
    h.c.SetStreamErrorObserver(probe.ObserverID());
    h.start(s);
    for (int k = 0; k < 16; ++k) {
        h.tick(int64_t(k) * 1000000 / 30);
        for (int i = 0; i < 2000 && s->calls.load() <= k; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_EQ(0, h.c.Stop(true));
    while (handler.ObserveOneMessage() != -1) {
    }
    // One message per change at most; a change not yet delivered is replaced by the next.
    ASSERT_FALSE(codes.empty());
    EXPECT_LE(codes.size(), 2u);
    EXPECT_EQ(-7, codes.back());
    neStreamStatistics st;
    h.c.GetStreamStatistics(s, &st);
    EXPECT_EQ(7, st.errors);
    EXPECT_EQ(9, st.written);
    probe.RemoveFromOwner();
    s->Release();
}

TEST(neOutputConsumerTest, RefusesBadStarts) {
    HandPacer h;
    foMediaRecord video;
    neUtils::MakeVideoFormat(64, 36, 0, video);
    EXPECT_EQ(-22, h.c.Start(video, 64 * 36 * 4, 1, 2));                  // not the device's kind
    foMediaRecord f(*h.audio.device);
    EXPECT_EQ(-22, h.c.Start(f, 10, kneAudioBlockFrames, 10));            // buffer below a block
    EXPECT_EQ(-22, h.c.Start(f, int64_t(1) << 40, kneAudioBlockFrames, 10));
    EXPECT_EQ(-22, h.c.Start(f, kneAudioBlockBytes, kneAudioBlockFrames, 100000));
    EXPECT_EQ(-1, h.c.Stop(true));
    ASSERT_EQ(0, h.c.Start(f, kneAudioBlockBytes, kneAudioBlockFrames, 10));
    EXPECT_EQ(-1, h.c.Start(f, kneAudioBlockBytes, kneAudioBlockFrames, 10));
}

TEST(neOutputConsumerTest, RawStreamsWriteWhatFfprobeReads) {
    HandPacer h;
    char dir[] = "/tmp/corvane_consumer_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string wav = std::string(dir) + "/program.wav";
    neRawWriteStream* s = neRawWriteStream::CreateAudio(wav.c_str(), kneAudioRate, 2);
    ASSERT_TRUE(s->IsOpen());
    h.start(s);
    for (int k = 0; k < 30; ++k) {
        h.tick(int64_t(k) * 1000000 / 30);
        for (int i = 0; i < 20000 && s->SamplesWritten() <= k; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_EQ(0, h.c.Stop(true));
    EXPECT_EQ(0, s->Finish());
    s->Release();
    const std::string cmd = "ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts -of csv=p=0 " + wav;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char line[256] = {};
    ASSERT_NE(nullptr, fgets(line, sizeof line, p));
    pclose(p);
    EXPECT_EQ(std::string("48000,2,48000\n"), line);
    std::remove(wav.c_str());
    rmdir(dir);
}

}  // namespace

namespace {

// A writer's stream that waits for room in the writer's queue instead of letting it drop the
// sample: virtual time runs faster than the encoders, which drop what they cannot take at once.
class WaitingStream : public foStream {
public:
    explicit WaitingStream(foStream* inner) : inner_(inner) {}
    ~WaitingStream() override { inner_->Release(); }
    int64_t Timescale() override { return inner_->Timescale(); }
    long SetFormat(const foMediaRecord& f) override { return inner_->SetFormat(f); }
    long WriteSample(const void* data, int32_t size, int64_t time, int32_t samples, int64_t duration) override {
        for (;;) {
            fo_perf_stats before, after;
            inner_->GetLastStatistics(before);
            const long result = inner_->WriteSample(data, size, time, samples, duration);
            inner_->GetLastStatistics(after);
            if (result != 0 || after.samples_dropped == before.samples_dropped) return result;
            // Written again below: not a sample this stream lost.
            retried_.fetch_add(after.samples_dropped - before.samples_dropped);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    using foStream::WriteSample;
    long GetInFlightWriteBufferCount(long* count, bool* exact) override {
        return inner_->GetInFlightWriteBufferCount(count, exact);
    }
    foMediaRecord* OutputFormat() override { return inner_->OutputFormat(); }
    foMediaRecord* TrackFormat() override { return inner_->TrackFormat(); }
    long CanOutputFormat(const foMediaRecord& f, bool exact) override { return inner_->CanOutputFormat(f, exact); }
    // The writer's drops less those written again: the consumer counts what is left as refused.
    long GetLastStatistics(fo_perf_stats& out) override {
        const long r = inner_->GetLastStatistics(out);
        out.samples_dropped -= retried_.load();
        return r;
    }

private:
    foStream* inner_;
    std::atomic<int64_t> retried_{0};
};

// The program recorded through the QuickTime writer: the consumers feed its streams in the
// engine's formats and the writer encodes on its own threads.
TEST(neOutputConsumerTest, RecordsAQuickTimeMovieThroughTheWriter) {
    char dir[] = "/tmp/corvane_consumer_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/program.mov";
    Recording r;
    QTWriteMovie* movie = new QTWriteMovie();
    yRecord settings, destination;
    QTRecordingTracks(settings, RenderStage::W, RenderStage::H, 30, true);
    destination.AddChild(QTFileOutput(path));
    ASSERT_EQ(0, movie->CreateStreams(settings));
    ASSERT_EQ(0, movie->BeginWritingFromDestination(destination, nullptr, nullptr));
    foStream* video = nullptr;
    foStream* audio = nullptr;
    ASSERT_EQ(0, movie->GetWriteStreamForType(kfoVideo, &video));
    ASSERT_EQ(0, movie->GetWriteStreamForType(kfoAudio, &audio));
    foStream* vs = new WaitingStream(video);
    foStream* as = new WaitingStream(audio);
    ASSERT_EQ(0, r.vc.RegisterOutput(vs, 100, 1000000, vs->Timescale()));
    ASSERT_EQ(0, r.ac.RegisterOutput(as, kneAudioBlockFrames, 1000000, kneAudioRate));
    ASSERT_EQ(0, movie->BeginWriting(nullptr));
    r.start();
    // Each tick's samples handed to the writer before the next.
    // Once a writer failed to catch up, the ticks after it do not wait again (the test ends in words,
    // not at ctest's time-out).
    bool stuck = false;
    auto caught_up = [&stuck](neOutputConsumer& c, foStream* s) {
        neStreamStatistics st;
        for (int i = 0; i < 200000 && !stuck; ++i) {
            c.GetStreamStatistics(s, &st);
            if (st.written + st.refused + st.errors >= st.taken) return;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (!stuck)
            ADD_FAILURE() << "the consumer's writer did not catch up: " << st.taken << " taken, " << st.written
                          << " written, " << st.refused << " refused, " << st.errors << " failed";
        stuck = true;
    };
    r.run(3000000, [&](int) {
        caught_up(r.vc, vs);
        caught_up(r.ac, as);
    });
    ASSERT_EQ(0, r.vc.Stop(true));
    ASSERT_EQ(0, r.ac.Stop(true));
    EXPECT_EQ(0, movie->FinishWriting());
    neStreamStatistics v, a;
    r.vc.GetStreamStatistics(vs, &v);
    r.ac.GetStreamStatistics(as, &a);
    EXPECT_EQ(0, v.errors);
    EXPECT_EQ(0, a.errors);
    EXPECT_EQ(0, v.dropped);
    EXPECT_EQ(0, a.dropped);
    EXPECT_EQ(0, v.refused);
    EXPECT_EQ(0, a.refused);
    vs->Release();
    as->Release();
    movie->Release();

    const std::string cmd = "ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames,duration "
                            "-of csv=p=0 " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char line[256];
    int frames = -1;
    double audio_seconds = -1;
    while (fgets(line, sizeof line, p)) {
        char kind[16] = {};
        double duration = 0;
        int n = 0;
        if (std::sscanf(line, "%15[a-z],%lf,%d", kind, &duration, &n) == 3) {
            if (!std::strcmp(kind, "video")) frames = n;
            if (!std::strcmp(kind, "audio")) audio_seconds = duration;
        }
    }
    pclose(p);
    EXPECT_NEAR(frames, 90, 2);
    EXPECT_NEAR(audio_seconds, 3.0, 0.1);
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace

TEST(neOutputConsumerTest, AudioStreamsAreGivenTheTimescaleTheirTimesCountIn) {
    // Started with the consumer, and joining it later: both write times in samples.
    HandPacer h;
    auto* first = new TestStream(kfoAudio, 0);
    auto* joined = new TestStream(kfoAudio, 0);
    h.start(first);
    EXPECT_EQ(kneAudioRate, first->output_.Timescale());
    ASSERT_EQ(0, h.c.SetStreamFormatToTransform(joined, kneAudioRate));
    EXPECT_EQ(kneAudioRate, joined->output_.Timescale());
    ASSERT_EQ(0, h.c.RegisterOutput(joined, kneAudioBlockFrames, 1000000, kneAudioRate));
    EXPECT_EQ(kneAudioRate, joined->output_.Timescale());
    ASSERT_EQ(0, h.c.Stop(true));
    first->Release();
    joined->Release();
}
