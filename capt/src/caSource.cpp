/*
 * Runs a capture source on a thread of its own and hands its output to the presenter and pins.
 * Start creates the thread and waits on a condition variable for the result of StreamOn;
 * thread_main then goes through Loop and StreamOff, and Stop raises the flag and joins. mutex_
 * guards only the start handshake, while stop_ and running_ are atomics. The Deliver functions
 * turn the loop's blocks and frames into timed samples.
 */
#include "caSource.h"

#include <chrono>

#include "caDVDemux.h"
#include "caFramePresenter.h"
#include "caReceiver.h"
#include "yThread.h"
#include "yTrace.h"

struct caSource::Body : yThreadMain {
    caSource* source;
    explicit Body(caSource* s) : source(s) {}
    long Main(long, const char**) override {
        source->thread_main();
        return 0;
    }
};

caSource::~caSource() = default;

long caSource::Start(int64_t start_micro, const caSourceSinks& sinks) {
    if (thread_) return 0;
    start_micro_ = start_micro;
    sinks_ = sinks;
    stop_.store(false);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        started_ = false;
        start_result_ = 0;
    }
    // Set before the thread exists, so it cannot overwrite the false that thread_main stores at
    // its end.
    running_.store(true, std::memory_order_release);
    thread_ = yThread::Factory(("ca " + name_).substr(0, 15).c_str(), new Body(this), yThread::kDeleteMain, 2);
    if (!thread_) {
        running_.store(false);
        yTraceNote("caSource::Start() - no thread for %s\n", name_.c_str());
        return -1;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return started_; })) {
        // Stop joins a thread that may still need mutex_ to post its result; holding the lock here
        // would deadlock.
        lock.unlock();
        yTraceNote("caSource::Start() - %s did not start within 5 s\n", name_.c_str());
        Stop();
        return -1;
    }
    const long result = start_result_;
    lock.unlock();
    if (result != 0) Stop();
    return result;
}

void caSource::Stop() {
    // A loop that ended by itself leaves thread_ set, so Stop is still needed before Start makes a
    // new thread.
    if (!thread_) return;
    stop_.store(true, std::memory_order_release);
    WakeLoop();
    thread_->WaitForExit();
    delete thread_;
    thread_ = nullptr;
}

void caSource::thread_main() {
    const long result = StreamOn();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        start_result_ = result;
        started_ = true;
    }
    started_cv_.notify_all();
    // StreamOff pairs only with a StreamOn that succeeded; one that fails has to undo its own
    // work.
    if (result == 0) {
        Loop();
        StreamOff();
    }
    running_.store(false, std::memory_order_release);
}

caFrameBuffer* caSource::AcquireFrame() { return sinks_.presenter ? sinks_.presenter->AcquireFrame() : nullptr; }

void caSource::PresentFrame(caFrameBuffer* frame, int64_t time, int64_t sequence) {
    sinks_.presenter->PresentImage(frame, time, sequence);
}

void caSource::DeliverAudio(const void* data, long length, int64_t start, int64_t stop, bool discontinuity,
                            const caMediaType* new_type) {
    if (!sinks_.audioPin) return;
    caSample s;
    s.data = static_cast<const uint8_t*>(data);
    s.length = length;
    s.hasTime = true;
    s.start = start;
    s.stop = stop;
    s.discontinuity = discontinuity;
    s.newType = new_type;
    sinks_.audioPin->Receive(s);
}

void caSource::DeliverDVAudio(const caDVFrame& frame, int64_t time, bool discontinuity, int32_t& rate) {
    if (frame.audioFrames <= 0) return;
    caMediaType type;
    const bool changed = frame.rate != rate || frame.formatChanged;  // another system is a new format too
    if (changed) type = caMediaType::Audio(2, rate = frame.rate, 16);
    // A sound frame is 4 bytes (two 16-bit channels); 1600 of them at 48000 Hz last 333333 units.
    // type is a local, so its pointer holds only during the call.
    DeliverAudio(frame.audio, frame.audioFrames * 4, time, time + frame.audioFrames * 10000000LL / frame.rate, discontinuity,
                 changed ? &type : nullptr);
}

void caSource::DeliverVideoSample(const void* data, long length, int64_t start, int64_t sequence) {
    if (!sinks_.videoPin) return;
    caSample s;
    s.data = static_cast<const uint8_t*>(data);
    s.length = length;
    s.hasTime = true;
    s.start = start;
    s.stop = start + 333333;
    s.hasMediaTime = true;
    s.mediaStart = sequence;
    s.mediaStop = sequence + 1;
    sinks_.videoPin->Receive(s);
}
