// Output devices: where a render session's finished frames go. A device is a media description
// (width, height, type, sample rate) and a reference-counted xIUnknown.
//
// The session borrows the device's frame (BorrowFrame), composites into it, and Presents it.
// neOffscreenVideoDevice keeps the last presented frame in memory: headless runs, tests,
// snapshots. Displays and audio devices come from other makers and answer the same base.
//
// Consumers (neOutputConsumer) made over a device are fed the frames of passes that carry render
// flag 0x200: the session hands the finished frame (video) or block (audio) to FeedConsumers
// before presenting it.
//
// Threads: Begin, Detach and the mode calls come from the owner's thread; BorrowFrame, Present and
// ReturnFrame come from one render thread at a time. Reading the last frame (CopyLastFrame) may
// happen on any thread: it takes the device's own lock, the only lock here, which is never held
// while calling out.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "foMediaRecord.h"
#include "neBuffer.h"
#include "xIUnknown.h"

class neOutputConsumer;

class neOutputDevice : public foMediaRecord, public xIUnknown, public xCUnknown {
public:
    neOutputDevice();
    XCUNKNOWN_FORWARD

    // Once, before the first frame. 0, or -1 when already begun.
    virtual long Begin();
    // The frame to draw into (its size is the device's); null after Detach or before Begin.
    virtual neBuffer* BorrowFrame() = 0;
    // Shows (or keeps) the borrowed frame and gives it back.
    virtual long Present(neBuffer* frame) = 0;
    // Gives the frame back without showing it.
    virtual void ReturnFrame(neBuffer* frame) {}
    // The device stops taking frames (its display went away).
    virtual void Detach() { detached_ = true; }
    bool IsDetached() const { return detached_; }
    virtual void Suspend() { suspended_ = true; }
    virtual void Resume() { suspended_ = false; }
    bool IsSuspended() const { return suspended_; }
    // Mode bits (bit 2: full-screen / exclusive where the device has it).
    virtual void SetMode(int32_t bits) { mode_ |= bits; }
    virtual void ClearMode(int32_t bits) { mode_ &= ~bits; }
    int32_t Mode() const { return mode_; }
    // Changes the frame format. 0, -22 for a bad one.
    virtual long SetFormat(const foMediaRecord& format) = 0;
    // Whether the device needs at least three frames in flight to keep pace.
    virtual bool NeedsThreeInFlight() const { return false; }

    // Consumers taking this device's frames (at most kMaxConsumers). Add: 0, -1 when full.
    // Remove returns once no pass is handing it a frame any more.
    long AddConsumer(neOutputConsumer* consumer);
    void RemoveConsumer(neOutputConsumer* consumer);
    // From the render thread of a 0x200 pass: each consumer that asked for this frame copies it.
    // Takes no lock and allocates nothing.
    void FeedConsumers(const neBuffer& frame);
    static constexpr int kMaxConsumers = 4;

protected:
    ~neOutputDevice() override = default;
    bool begun_ = false;
    std::atomic<bool> detached_{false};
    std::atomic<bool> suspended_{false};
    int32_t mode_ = 0;

private:
    std::atomic<neOutputConsumer*> consumers_[kMaxConsumers] = {};
    std::atomic<int32_t> feeding_{0};
};

class neOffscreenVideoDevice : public neOutputDevice {
public:
    // A checked video format (see neUtils::MakeVideoFormat); use IsUsable() after making.
    // keep_frames false: presented frames are only counted (no copy).
    explicit neOffscreenVideoDevice(const foMediaRecord& format, bool keep_frames = true);
    // The group's offscreen device for a frame size (premultiplied ARGB), one reference for the
    // caller; null for a bad size or a group that makes none.
    static neOffscreenVideoDevice* Make(neBufferGroup* group, int32_t width, int32_t height);
    bool IsUsable() const { return frame_.Capacity() > 0; }

    neBuffer* BorrowFrame() override;
    long Present(neBuffer* frame) override;
    long SetFormat(const foMediaRecord& format) override;

    // Frames presented so far.
    int64_t PresentedCount() const;
    // The last presented frame as premultiplied ARGB words, rows of width words. -1 when none yet.
    long CopyLastFrame(uint32_t* out, int32_t width, int32_t height) const;

protected:
    ~neOffscreenVideoDevice() override = default;

private:
    neBuffer frame_;
    mutable std::mutex lock_;
    neBuffer last_;
    int64_t presented_ = 0;
    bool keep_ = true;
};
