// Hands captured video frames to the engine as 32-bit BGRA buffers (memory order B, G, R, A: the
// engine's 32-bit ARGB). The presenter owns a pool of reference-counted buffers; the capture thread
// takes a free one (AcquireFrame), converts into it and presents it; while presenting, under the
// presenter's recursive lock, the surface receiver gets the buffer and its time in 10-us units,
// keeps a reference when it wants the frame and returns at once. With every buffer held the frame
// is dropped and counted.
//
// A receiver may make the buffers' memory itself (MakeFrameMemory) to lend presented frames on
// without copying them: a buffer is then written again only once its memory is no longer in use
// (caFrameMemory::InUse), and while every buffer is held the pool grows by one, up to kMaxBuffers,
// instead of dropping the frame.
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

// Pixel memory of one buffer made by the surface receiver (rows of width x 4 bytes, zeroed). The
// buffer owns it and deletes it on any thread when the buffer goes.
class caFrameMemory {
public:
    virtual ~caFrameMemory();
    virtual uint8_t* Data() = 0;
    // Whether what was presented in it is still lent out (it must not be written then).
    virtual bool InUse() const = 0;
};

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
    // The receiver's memory behind Data(), or null when the presenter allocated it.
    caFrameMemory* Memory() const { return memory_; }

private:
    friend class caFramePresenter;
    caFrameBuffer(int32_t width, int32_t height);
    ~caFrameBuffer();
    std::atomic<int32_t> count_{1};
    uint8_t* data_ = nullptr;
    caFrameMemory* memory_ = nullptr;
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
    // Memory for a new buffer of width x height, or null to let the presenter allocate it. Called
    // with the presenter's lock held.
    virtual caFrameMemory* MakeFrameMemory(int32_t width, int32_t height);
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

    // Capture thread: a buffer no one else holds (nor its memory), with a reference for the caller;
    // null when presenting is off or no size was given, null and the frame counted as dropped when
    // all are held and the pool cannot grow. Allocates only to remake the pool after
    // ReleaseSurfaces and to grow a pool of lent memory.
    caFrameBuffer* AcquireFrame();
    // Capture thread: presents a buffer from AcquireFrame (time in 100-ns units) and drops the
    // caller's reference. 0; -22 for a null buffer.
    long PresentImage(caFrameBuffer* buffer, int64_t start_time, int64_t sequence);

    // A different receiver lets go of the buffers and makes the pool again, in its memory.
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
    caFrameBuffer* make_buffer();   // lock held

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
