// Hands captured video frames to the engine as 32-bit BGRA buffers (memory order B, G, R, A: the
// engine's 32-bit ARGB). The presenter owns a pool of reference-counted buffers; the capture thread
// takes a free one (AcquireFrame), converts into it and presents it; while presenting, under the
// presenter's recursive lock, the surface receiver gets the buffer and its time in 10-us units,
// keeps a reference when it wants the frame and returns at once. With every buffer held the frame
// is dropped and counted.
//
// Threads: the capture thread calls InitializeDevice, AcquireFrame and PresentImage; the engine's
// threads SetSurfaceReceiver, ReleaseSurfaces, ChangeDevice and SetPresenting. All of them take the
// presenter's lock, so the receiver never gets a buffer that ReleaseSurfaces has let go of.
// Reference counts change atomically; a buffer's last Release frees it on any thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "yAtomic.h"

class yCritical;

class caFrameBuffer {
public:
    long AddRef();
    long Release();
    uint8_t* Data() const { return data_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t BytesPerRow() const { return width_ * 4; }
    // Set when the presenter let go of the buffer (ReleaseSurfaces, a new allocation).
    bool IsReleased() const { return released_.load(std::memory_order_acquire); }
    // The capture sequence number of the frame last presented in it.
    int64_t Sequence() const { return sequence_; }

private:
    friend class caFramePresenter;
    caFrameBuffer(int32_t width, int32_t height);
    ~caFrameBuffer();
    std::atomic<int32_t> count_{1};
    uint8_t* data_ = nullptr;
    int32_t width_;
    int32_t height_;
    std::atomic<bool> released_{false};
    int64_t sequence_ = 0;
};

class caSurfaceReceiver {
public:
    virtual ~caSurfaceReceiver();
    // A presented frame; time in 10-us units from the session's start. AddRef the buffer to keep it.
    virtual void ReceiveSurface(caFrameBuffer* buffer, int64_t time) = 0;
};

class caFramePresenter {
public:
    caFramePresenter();
    caFramePresenter(const caFramePresenter&) = delete;
    caFramePresenter& operator=(const caFramePresenter&) = delete;

    long AddRef();
    long Release();

    // Lets go of the previous buffers and allocates count buffers of width x height (count 2..16).
    // 0, -22 for a bad size, -1 when memory runs out (no buffers then).
    long InitializeDevice(int32_t width, int32_t height, long count);
    long TerminateDevice() { return 0; }
    // The buffer at index with a reference added (0), or -1 (index not below the count, or none).
    long GetSurface(long index, caFrameBuffer** out);
    long SurfaceCount();
    int32_t Width() const { return width_.load(std::memory_order_relaxed); }
    int32_t Height() const { return height_.load(std::memory_order_relaxed); }

    // Capture thread: a buffer no one else holds, with a reference for the caller; null when
    // presenting is off or no size was given, null and the frame counted as dropped when all are
    // held. Allocates only to remake the pool after ReleaseSurfaces.
    caFrameBuffer* AcquireFrame();
    // Capture thread: presents a buffer from AcquireFrame (time in 100-ns units) and drops the
    // caller's reference. 0; -22 for a null buffer.
    long PresentImage(caFrameBuffer* buffer, int64_t start_time, int64_t sequence);

    void SetSurfaceReceiver(caSurfaceReceiver* receiver);
    // Saves and clears the presenting flag and lets go of every buffer (count 0).
    void ReleaseSurfaces();
    // Keeps a new device (opaque; buffers are CPU memory) and restores the saved presenting flag.
    void ChangeDevice(void* device);
    void* Device();
    void SetPresenting(bool presenting);
    bool IsPresenting();

    uint64_t PresentedFrames() const { return presented_.load(std::memory_order_relaxed); }
    uint64_t DroppedFrames() const { return dropped_.load(std::memory_order_relaxed); }

    static constexpr long kMaxBuffers = 16;

private:
    ~caFramePresenter();
    void free_buffers();   // lock held
    long allocate();       // lock held

    yAtomic count_;
    yCritical* lock_;
    bool presenting_ = true;
    bool saved_presenting_ = false;
    bool saved_ = false;
    int32_t want_width_ = 0;
    int32_t want_height_ = 0;
    long want_count_ = 0;
    void* device_ = nullptr;
    caFrameBuffer* buffers_[kMaxBuffers] = {};
    long buffer_count_ = 0;
    caSurfaceReceiver* receiver_ = nullptr;
    std::atomic<int32_t> width_{0};
    std::atomic<int32_t> height_{0};
    std::atomic<uint64_t> presented_{0};
    std::atomic<uint64_t> dropped_{0};
};
