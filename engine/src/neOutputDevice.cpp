/*
 * Holds one offscreen frame for drawing, keeps a copy of the last one presented, and passes frames
 * to attached consumers. The owner sets a format, borrows frame_, fills it and gives the same
 * pointer to Present, which copies it into last_ for CopyLastFrame if keep_ is set. lock_ covers
 * last_ and presented_, while the consumer slots are atomics read without a lock.
 */
#include "neOutputDevice.h"

#include <cstring>
#include <thread>

#include "neOutputConsumer.h"

neOutputDevice::neOutputDevice() : foMediaRecord(kfoVideo) {}

long neOutputDevice::Begin() {
    if (begun_) return -1;
    begun_ = true;
    return 0;
}

neOffscreenVideoDevice::neOffscreenVideoDevice(const foMediaRecord& format, bool keep_frames) : keep_(keep_frames) {
    SetFormat(format);
}

// frame_ takes its new format before lock_ is held, so nobody may be drawing into a borrowed frame
// during this call.
long neOffscreenVideoDevice::SetFormat(const foMediaRecord& format) {
    foMediaRecord f(format);
    f.SetColourSpace(knePremultipliedARGB);
    if (frame_.SetFormat(f) != 0) return -22;
    std::lock_guard<std::mutex> g(lock_);
    Copy(frame_, false, false);
    if (keep_) last_.SetFormat(frame_);
    // With the count back at zero, CopyLastFrame fails until a frame of the new format is
    // presented.
    presented_ = 0;
    return 0;
}

neBuffer* neOffscreenVideoDevice::BorrowFrame() {
    if (detached_ || frame_.Capacity() == 0) return nullptr;
    return &frame_;
}

long neOffscreenVideoDevice::Present(neBuffer* frame) {
    if (frame != &frame_) return -22;
    // A detached or suspended device accepts the frame but neither copies nor counts it.
    if (detached_ || suspended_) return 0;
    std::lock_guard<std::mutex> g(lock_);
    if (keep_ && last_.Capacity() == frame_.Capacity()) {
        void* p = nullptr;
        last_.LockPixels(&p);
        std::memcpy(p, frame_.Pixels(), static_cast<size_t>(frame_.Capacity()));
    }
    ++presented_;
    return 0;
}

int64_t neOffscreenVideoDevice::PresentedCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return presented_;
}

long neOffscreenVideoDevice::CopyLastFrame(uint32_t* out, int32_t width, int32_t height) const {
    std::lock_guard<std::mutex> g(lock_);
    if (!out || presented_ == 0 || !keep_ || width != last_.Width() || height != last_.Height()) return -1;
    // Rows are stepped in 32-bit pixels, since last_ may pad them; out is packed, so its row y
    // starts at y * width.
    const int32_t row = last_.BytesPerRow() / 4;
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(out + int64_t(y) * width, last_.Pixels() + int64_t(y) * row, size_t(width) * 4);
    return 0;
}

long neOutputDevice::AddConsumer(neOutputConsumer* consumer) {
    if (!consumer) return -22;
    for (auto& c : consumers_)
        if (c.load() == consumer) return 0;
    // Claiming an empty slot by compare-and-swap keeps two threads from taking the same one; with
    // every slot taken the result is -1.
    for (auto& c : consumers_) {
        neOutputConsumer* expected = nullptr;
        if (c.compare_exchange_strong(expected, consumer)) return 0;
    }
    return -1;
}

// Must not be called from inside TakeFrame: that pass still counts in feeding_, so the wait would
// never end.
void neOutputDevice::RemoveConsumer(neOutputConsumer* consumer) {
    for (auto& c : consumers_) {
        neOutputConsumer* expected = consumer;
        c.compare_exchange_strong(expected, nullptr);
    }
    // A pass that picked the consumer up before it left finishes first.
    while (feeding_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void neOutputDevice::FeedConsumers(const neBuffer& frame) {
    feeding_.fetch_add(1, std::memory_order_acq_rel);
    for (auto& c : consumers_) {
        neOutputConsumer* consumer = c.load(std::memory_order_acquire);
        if (consumer && consumer->WantsFrame()) consumer->TakeFrame(frame);
    }
    feeding_.fetch_sub(1, std::memory_order_acq_rel);
}

neOffscreenVideoDevice* neOffscreenVideoDevice::Make(neBufferGroup* group, int32_t width, int32_t height) {
    foMediaRecord f;
    if (!group || neUtils::MakeVideoFormat(width, height, 0, f) != 0) return nullptr;
    neOutputDevice* d = nullptr;
    if (group->MakeVideoOutputDevice(nullptr, f, 0, &d) != 0) return nullptr;
    // The cast is unchecked, so for a null first argument the group has to supply a
    // neOffscreenVideoDevice.
    return static_cast<neOffscreenVideoDevice*>(d);
}
