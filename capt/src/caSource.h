// A capture source: one device delivering on its own thread into the session's presenter and
// receiver pins. Internal to the library.
//
// Threads: Open, Start, Stop and SetDVQuality on the session's thread; StreamOn, Loop and
// StreamOff on the source's own thread. The stop flag is atomic.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "caMediaType.h"

class caFramePresenter;
class caFrameBuffer;
struct caDVFrame;
class caReceiverPin;
class yThread;

struct caSourceSinks {
    caFramePresenter* presenter = nullptr;  // video frames as BGRA buffers
    caReceiverPin* videoPin = nullptr;      // video as top-down RGB32 samples (no presenter)
    caReceiverPin* audioPin = nullptr;
};

class caSource {
public:
    explicit caSource(std::string name) : name_(std::move(name)) {}
    virtual ~caSource();
    caSource(const caSource&) = delete;
    caSource& operator=(const caSource&) = delete;

    // Opens the device and settles its formats. 0, or a negative code (traced).
    virtual long Open() = 0;
    virtual bool HasVideo() const = 0;
    virtual bool HasAudio() const = 0;
    virtual bool IsDV() const { return false; }
    // The BGRA frame size delivered (after DV scaling).
    virtual void VideoSize(int32_t& width, int32_t& height) const { width = width_; height = height_; }
    virtual caMediaType AudioType() const { return caMediaType::Audio(2, 44100, 16); }
    // DV decoding resolution: 0 full, 1 half, 2 quarter (libavcodec's lowres). Only while stopped.
    virtual void SetLowres(int lowres) {}

    // Starts the source's thread with times counted from start_micro (yTime::MicroNow). Waits at
    // most 5 s for the stream to start: 0, -1, or -2002 (ENOSPC at stream start of a DV source).
    long Start(int64_t start_micro, const caSourceSinks& sinks);
    // Stops and joins the thread. Nothing when not started.
    void Stop();
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    const std::string& Name() const { return name_; }

protected:
    // On the source's thread: 0 or a negative code to report to Start.
    virtual long StreamOn() = 0;
    // Delivers until Stopping() (or the device ends).
    virtual void Loop() = 0;
    virtual void StreamOff() = 0;
    // Called by Stop before it joins the thread, to wake a loop that waits on a descriptor.
    virtual void WakeLoop() {}

    bool Stopping() const { return stop_.load(std::memory_order_acquire); }
    // 100-ns units since the session's start.
    int64_t SinceStart(int64_t micro) const { return (micro - start_micro_) * 10; }
    // Takes a free presenter buffer (null: no presenter or none free).
    caFrameBuffer* AcquireFrame();
    void PresentFrame(caFrameBuffer* frame, int64_t time, int64_t sequence);
    // One audio block to the audio pin (times in 100-ns units).
    void DeliverAudio(const void* data, long length, int64_t start, int64_t stop, bool discontinuity,
                      const caMediaType* new_type = nullptr);
    // A DV frame's sound stamped from time; a rate other than *rate (the last one announced) or a
    // new format announces the type. Nothing when the frame carries no sound.
    void DeliverDVAudio(const caDVFrame& frame, int64_t time, bool discontinuity, int32_t& rate);
    // One top-down RGB32 frame to the video pin.
    void DeliverVideoSample(const void* data, long length, int64_t start, int64_t sequence);

    std::string name_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int64_t start_micro_ = 0;
    caSourceSinks sinks_;

private:
    struct Body;
    void thread_main();
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    yThread* thread_ = nullptr;
    std::mutex mutex_;
    std::condition_variable started_cv_;
    bool started_ = false;
    long start_result_ = 0;
};

// Makers for the kinds of source (one file each).
caSource* caMakeTestSource(const std::string& path, const std::string& name);  // "test:pattern", "test:tone"
// A FireWire camera by guid, or the "Test DV" / "Test HDV" camera over a DV / MPEG-2 transport file.
caSource* caMakeFireWireSource(uint64_t guid, const std::string& name);
caSource* caMakeDVFileSource(const std::string& file, const std::string& name);
caSource* caMakeHDVFileSource(const std::string& file, const std::string& name);
caSource* caMakeV4L2Source(const std::string& node, const std::string& name);
caSource* caMakeAlsaSource(const std::string& pcm, const std::string& name);
