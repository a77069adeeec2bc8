// One lock: the presenter's recursive lock guards the pool, the flags, the device and the receiver.
// The receiver is called with it held.
#include "caFramePresenter.h"

#include <cstdlib>
#include <cstring>

#include "yCritical.h"
#include "yTrace.h"

caFrameBuffer::caFrameBuffer(int32_t width, int32_t height) : width_(width), height_(height) {}

caFrameBuffer::~caFrameBuffer() {
    // A buffer has one owner for its pixels: when memory_ is set, data_ points into it and goes
    // with it, so free() is only for the block make_buffer took from aligned_alloc.
    if (memory_) delete memory_;
    else std::free(data_);
}

caFrameMemory::~caFrameMemory() = default;

caFrameMemory* caSurfaceReceiver::MakeFrameMemory(int32_t, int32_t) { return nullptr; }

long caFrameBuffer::AddRef() { return count_.fetch_add(1) + 1; }

long caFrameBuffer::Release() {
    // The result is kept in a local because the object may be gone after the delete.
    const long n = count_.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return n;
}

caSurfaceReceiver::~caSurfaceReceiver() = default;

caFramePresenter::caFramePresenter() : count_(1), lock_(yCritical::Factory('p')) {}

caFramePresenter::~caFramePresenter() {
    free_buffers();
    delete lock_;
}

long caFramePresenter::AddRef() { return count_.Increment(); }

long caFramePresenter::Release() {
    const long n = count_.Decrement();
    if (n == 0) delete this;
    return n;
}

// Empties the pool without waiting for its users. Each buffer is marked released before the pool's
// reference goes, so one still out with the capture thread stays valid, is skipped by
// PresentImage, and is deleted by its last Release.
void caFramePresenter::free_buffers() {
    for (long i = 0; i < buffer_count_; ++i) {
        buffers_[i]->released_.store(true, std::memory_order_release);
        buffers_[i]->Release();
        buffers_[i] = nullptr;
    }
    buffer_count_ = 0;
}

long caFramePresenter::InitializeDevice(int32_t width, int32_t height, long count) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || count < 2 || count > kMaxBuffers) return -22;
    yAutoCritical guard(lock_);
    want_width_ = width;
    want_height_ = height;
    want_count_ = count;
    return allocate();
}

caFrameBuffer* caFramePresenter::make_buffer() {
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up to 64: 10 x 10 pixels need 400 bytes and get 448. The cast makes the product size_t
    // before it can overflow an int.
    const size_t bytes = ((size_t)want_width_ * want_height_ * 4 + 63) & ~(size_t)63;
    caFrameBuffer* b = new (std::nothrow) caFrameBuffer(want_width_, want_height_);
    if (!b) return nullptr;
    // The receiver is asked first. A null answer, which the base class gives, falls through to the
    // presenter's own zeroed block.
    if (receiver_ && (b->memory_ = receiver_->MakeFrameMemory(want_width_, want_height_))) {
        b->data_ = b->memory_->Data();
    } else if ((b->data_ = static_cast<uint8_t*>(std::aligned_alloc(64, bytes)))) {
        std::memset(b->data_, 0, bytes);
    }
    if (!b->data_) {
        b->Release();
        return nullptr;
    }
    return b;
}

// Needs the lock held. The pool ends up whole or empty: a failure part way frees what was made,
// and width_ and height_ change only on success. The wanted size stays, so AcquireFrame can try
// again later.
long caFramePresenter::allocate() {
    free_buffers();
    for (long i = 0; i < want_count_; ++i) {
        caFrameBuffer* b = make_buffer();
        if (!b) {
            free_buffers();
            yTraceNote("caFramePresenter -- no memory for %ld buffers of %d x %d\n", want_count_, want_width_,
                       want_height_);
            return -1;
        }
        buffers_[buffer_count_++] = b;
    }
    width_.store(want_width_, std::memory_order_relaxed);
    height_.store(want_height_, std::memory_order_relaxed);
    return 0;
}

long caFramePresenter::GetSurface(long index, caFrameBuffer** out) {
    if (!out) return -22;
    yAutoCritical guard(lock_);
    *out = nullptr;
    if (index < 0 || index >= buffer_count_ || !buffers_[index]) return -1;
    // The reference is the caller's to release. Until then the count is above 1 and AcquireFrame
    // passes this buffer over.
    buffers_[index]->AddRef();
    *out = buffers_[index];
    return 0;
}

long caFramePresenter::SurfaceCount() {
    yAutoCritical guard(lock_);
    return buffer_count_;
}

// Capture thread, once a frame: no allocation.
caFrameBuffer* caFramePresenter::AcquireFrame() {
    yAutoCritical guard(lock_);
    if (!presenting_) return nullptr;
    // After ReleaseSurfaces and ChangeDevice the pool is made again at the last size.
    if (buffer_count_ == 0 && (want_count_ == 0 || allocate() != 0)) return nullptr;
    for (long i = 0; i < buffer_count_; ++i) {
        caFrameBuffer* b = buffers_[i];
        // The count first: a reference given up after lending the memory shows the memory in use.
        if (b->count_.load(std::memory_order_acquire) == 1 && !(b->memory_ && b->memory_->InUse())) {
            // A count of 1 means only the pool holds the buffer. Raising it to 2 under the lock
            // keeps the next call from handing out the same one; PresentImage gives the reference
            // back.
            b->AddRef();
            return b;
        }
    }
    // Lent memory is held as long as the receiver's passes show it: one more buffer.
    if (buffer_count_ < kMaxBuffers && buffers_[0]->memory_) {
        if (caFrameBuffer* b = make_buffer()) {
            // The extra buffer joins the pool for good, until free_buffers, so the pool grows by
            // at most one a call and stops at kMaxBuffers.
            buffers_[buffer_count_++] = b;
            b->AddRef();
            return b;
        }
    }
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

// Takes over the reference from AcquireFrame, whether or not the frame is delivered: a frame that
// is not wanted also returns 0, and the caller must not touch the buffer afterwards. The receiver
// gets the time divided by 100, so 33366700 arrives as 333667.
long caFramePresenter::PresentImage(caFrameBuffer* buffer, int64_t start_time, int64_t sequence) {
    if (!buffer) return -22;
    {
        yAutoCritical guard(lock_);
        buffer->sequence_ = sequence;
        if (receiver_ && presenting_ && !buffer->IsReleased()) {
            receiver_->ReceiveSurface(buffer, start_time / 100);
            presented_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Done after the lock is given up. If the pool was freed meanwhile, this may be the last
    // reference and delete the buffer.
    buffer->Release();
    return 0;
}

// Keeps a bare pointer and takes no reference, so the receiver must be replaced, or set to null,
// before it dies. As ReceiveSurface runs under this lock, no other thread is still inside the old
// receiver's call when this returns.
void caFramePresenter::SetSurfaceReceiver(caSurfaceReceiver* receiver) {
    yAutoCritical guard(lock_);
    if (receiver == receiver_) return;
    receiver_ = receiver;
    // Buffers in another receiver's memory (or in none) are not lent: the pool is made again.
    if (buffer_count_ > 0) allocate();
}

void caFramePresenter::ReleaseSurfaces() {
    yAutoCritical guard(lock_);
    // A second call in a row must stop here: it would save the false set below over the true saved
    // by the first, and ChangeDevice would then leave presenting off.
    if (buffer_count_ == 0) return;
    saved_presenting_ = presenting_;
    saved_ = true;
    presenting_ = false;
    free_buffers();
}

void caFramePresenter::ChangeDevice(void* device) {
    yAutoCritical guard(lock_);
    if (device != device_) device_ = device;
    if (saved_) presenting_ = saved_presenting_;  // only a flag ReleaseSurfaces saved
    saved_ = false;
}

void* caFramePresenter::Device() {
    yAutoCritical guard(lock_);
    return device_;
}

void caFramePresenter::SetPresenting(bool presenting) {
    yAutoCritical guard(lock_);
    presenting_ = presenting;
}

bool caFramePresenter::IsPresenting() {
    yAutoCritical guard(lock_);
    return presenting_;
}
