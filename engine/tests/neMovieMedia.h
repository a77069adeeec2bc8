// Movie material for the movie renderer tests: the "QuickTime" plug-in loaded from a private plug-in
// folder into foFiles (as the application does), renderers made by the factory over a file, and a
// scripted movie (no FFmpeg) whose read stream can be stalled and allocates nothing.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PluginFolder.h"
#include "QTTestMedia.h"
#include "foFiles.h"
#include "foMovie.h"
#include "jigManager.h"
#include "neAudioMixer.h"
#include "neBuffer.h"
#include "neMovieRenderers.h"
#include "neRendererFactory.h"

// The plug-in folder and manager, for a whole suite.
struct MoviePlugins {
    PluginFolder folder;
    std::unique_ptr<jigManager> manager;
    MoviePlugins() {
        folder.Copy("movie_ffmpeg.so");
        manager = std::make_unique<jigManager>();
        if (manager->LoadFromPath(folder.Path().c_str()) == 0) foFiles::LoadAddons(*manager);
    }
    ~MoviePlugins() { foFiles::LoadAddons(nullptr); }
};

// A suite's plug-ins and media folder, made once for the suite.
class MovieSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        plugins_ = new MoviePlugins();
        media_ = new TestFolder();
    }
    static void TearDownTestSuite() {
        delete media_;
        delete plugins_;
    }
    static inline MoviePlugins* plugins_ = nullptr;
    static inline TestFolder* media_ = nullptr;
};

// The renderers the factory makes for a media file (the caller releases them).
inline std::vector<neRenderer*> MakeMediaRenderers(const std::string& path, yRecord* copy = nullptr) {
    neRendererFactory factory;
    yRecord d;
    d.SetInt32('medt', 1);
    d.SetCString('url.', path.c_str());
    std::vector<neRenderer*> made;
    factory.CreateRenderer(d, nullptr, nullptr, copy, made);
    return made;
}

// The first renderer of a type code among made; the others are released.
template <class T>
T* KeepRenderer(std::vector<neRenderer*> made, uint32_t code) {
    T* kept = nullptr;
    for (neRenderer* r : made) {
        if (!kept && r->TypeCode() == code) kept = static_cast<T*>(r);
        else r->Release();
    }
    return kept;
}

// A buffer of the renderer's format.
inline std::unique_ptr<neBuffer> BufferFor(neRenderer* r) {
    foMediaRecord f;
    r->GetFormat(f);
    auto b = std::make_unique<neBuffer>();
    b->SetFormat(f);
    return b;
}

// The frame number a video buffer shows.
inline int ShownFrame(const neBuffer& b) {
    return QTReadFrameNumber(reinterpret_cast<const uint8_t*>(b.Pixels()), b.Width(), b.Height(), b.BytesPerRow());
}

// A gate a scripted stream waits at while it is closed. A stream held longer than kHoldLimit
// means something waits for it: the gate then opens for good and marks it overstayed, so such a
// fault fails the test instead of hanging it.
struct StallGate {
    static constexpr std::chrono::seconds kHoldLimit{10};
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    bool overstayed = false;
    int waiting = 0;
    void Close() {
        std::lock_guard<std::mutex> g(m);
        closed = true;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> g(m);
            closed = false;
        }
        cv.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lk(m);
        ++waiting;
        cv.notify_all();
        if (!cv.wait_for(lk, kHoldLimit, [this] { return !closed; })) {
            overstayed = true;
            closed = false;
        }
        --waiting;
    }
    bool Overstayed() {
        std::lock_guard<std::mutex> g(m);
        return overstayed;
    }
    // Waits (at most limit) until the stream is held at the gate; whether it is.
    bool AwaitHeld(std::chrono::milliseconds limit = kHoldLimit) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, limit, [this] { return waiting > 0; });
    }
};

// A renderer over a gated movie. At scope exit the gate opens before the renderer is released, so
// its decode thread is never left at the gate, whatever the test's outcome.
template <class R>
class GatedRenderer {
public:
    GatedRenderer(StallGate& gate, R* r) : gate_(gate), r_(r) {}
    GatedRenderer(const GatedRenderer&) = delete;
    GatedRenderer& operator=(const GatedRenderer&) = delete;
    ~GatedRenderer() {
        gate_.Open();
        r_->Release();
    }
    R* get() const { return r_; }
    R* operator->() const { return r_; }

private:
    StallGate& gate_;
    R* r_;
};

// Video: numbered frames, timescale 3000, 30 fps (half alpha when the track's colour space is
// 'rgba'). Audio: a 1 kHz tone at `rate`, `channels`.
class ScriptedStream : public foStream {
public:
    ScriptedStream(const foMediaRecord& track, StallGate* gate, std::atomic<int>* seeks = nullptr)
        : track_(track), output_(track), gate_(gate), seeks_(seeks) {}
    int64_t Timescale() override { return track_.Timescale(); }
    int64_t CurrentTime() override { return time_; }
    long SetFormat(const foMediaRecord&) override { return 0; }  // keeps its own format
    long SeekToTime(int64_t t) override {
        if (seeks_) seeks_->fetch_add(1);
        next_ = t;
        return 0;
    }
    long ReadSample(void* buffer, unsigned long capacity, unsigned long* out_size, long) override {
        if (gate_) gate_->Pass();
        const int64_t step = track_.Timescale() / 30;
        if (track_.Type() == kfoVideo) {
            const int64_t frame = next_ / step;
            if (frame >= 300) return -12;
            // A straight-alpha stream ('rgba') gives frames at half alpha.
            QTDrawFrameNumber(static_cast<uint8_t*>(buffer), track_.Width(), track_.Height(), track_.Width() * 4,
                              static_cast<int>(frame), output_.ColourSpace() == 'rgba' ? 0x80 : 0xFF);
            time_ = frame * step;
            next_ = time_ + step;
            *out_size = static_cast<unsigned long>(track_.Width()) * track_.Height() * 4;
            return 0;
        }
        const int channels = track_.Channels();
        const int frames = static_cast<int>(std::min<unsigned long>(capacity / (2u * channels), 512));
        QTDrawTone(static_cast<int16_t*>(buffer), frames, channels, track_.SampleRate(), 1000.0, next_);
        time_ = next_;
        next_ += frames;
        *out_size = static_cast<unsigned long>(frames) * channels * 2;
        return 0;
    }
    foMediaRecord* OutputFormat() override { return &output_; }
    foMediaRecord* TrackFormat() override { return &track_; }

private:
    foMediaRecord track_, output_;
    StallGate* gate_;
    std::atomic<int>* seeks_;
    int64_t next_ = 0, time_ = 0;
};

class ScriptedMovie : public foMovie {
public:
    explicit ScriptedMovie(const foMediaRecord& track, StallGate* gate = nullptr) : track_(track), gate_(gate) {}
    static ScriptedMovie* Video(int w, int h, StallGate* gate = nullptr) {
        foMediaRecord t(kfoVideo);
        t.SetWidth(w);
        t.SetHeight(h);
        t.SetTimescale(3000);
        t.SetFPS(30);
        t.SetDuration(300 * 100);
        return new ScriptedMovie(t, gate);
    }
    static ScriptedMovie* Audio(int rate, int channels, StallGate* gate = nullptr) {
        foMediaRecord t(kfoAudio);
        t.SetSampleRate(rate);
        t.SetChannels(channels);
        t.SetTimescale(rate);
        t.SetDuration(static_cast<uint64_t>(rate) * 3600);
        return new ScriptedMovie(t, gate);
    }
    long CreateReadStream(long, foStream** out) override {
        *out = new ScriptedStream(track_, gate_, &seeks);
        return 0;
    }
    long TrackCount() override { return 1; }
    long TrackFormat(long, foMediaRecord& out) override {
        out = track_;
        return 0;
    }
    uint32_t FormatID() override { return 'test'; }
    const char* FormatName() override { return "scripted"; }
    bool GetInfoRecord(yRecord&) override { return true; }
    bool ExtensionAt(long, yString&) override { return false; }
    // Seeks of its read streams.
    std::atomic<int> seeks{0};

private:
    foMediaRecord track_;
    StallGate* gate_;
};
