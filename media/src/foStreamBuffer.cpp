/*
 * Hands out reusable media buffers of one size and takes each back when its last writing reference
 * goes. GetBuffer marks a free entry as handed out and gives the producer one reference; streams
 * add theirs with AddWritingRef and drop them with ReleaseWriting, while the producer drops its
 * own with ReturnToGroupIfWritingRefCountIsZero. Whoever brings the count to zero calls back into
 * the group, which marks the entry free again. The counts are atomic; the entry states change only
 * under the group's lock.
 */
#include "foStreamBuffer.h"

#include <climits>
#include <cstdlib>
#include <new>

#include "foColourSpace.h"
#include "foMediaRecord.h"
#include "yCritical.h"
#include "yTrace.h"

// ---- foStreamBuffer

foStreamBuffer::foStreamBuffer() = default;

// raw_ is what malloc returned; data_ may point up to 31 bytes further on and must not be freed.
foStreamBuffer::~foStreamBuffer() { std::free(raw_); }

long foStreamBuffer::Create(int32_t data_size, foStreamBufferGroup* group) {
    if (data_size < 0) return -22;
    void* raw = std::malloc(size_t(data_size) + 32);
    if (!raw) return -1;
    // The old memory goes only once the new block exists, so a failed call leaves the buffer as it
    // was.
    std::free(raw_);
    raw_ = raw;
    // Rounds up to the next multiple of 32: a block at 0x1010 gives 0x1020. This skips at most 31
    // bytes, which the 32 extra bytes above cover.
    data_ = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(raw) + 31) & ~uintptr_t(31));
    size_ = data_size;
    group_ = group;
    return 0;
}

void foStreamBuffer::AddWritingRef() { writing_.fetch_add(1, std::memory_order_acq_rel); }

// Takes one reference and returns true only to the caller that moved the count from 1 to 0, so one
// thread alone gives the buffer back. A failed exchange reloads count, and the loop ends at zero,
// so the count is not taken below it.
bool foStreamBuffer::drop_reference() {
    int32_t count = writing_.load(std::memory_order_acquire);
    while (count > 0) {
        if (writing_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) return count == 1;
    }
    return false;
}

void foStreamBuffer::give_back() {
    if (group_) group_->buffer_returned(this);
}

void foStreamBuffer::ReleaseWriting() {
    if (writing_.load(std::memory_order_acquire) <= 0) {
        yTraceNote("foStreamBuffer::ReleaseWriting -- no writing reference held\n");
        return;
    }
    if (drop_reference()) give_back();
}

void foStreamBuffer::ReturnToGroupIfWritingRefCountIsZero() {
    // Only the producer's own reference is dropped here: an increment and decrement of the count
    // (as it once was) would free a buffer that the streams already gave back and that another
    // producer may hold by now.
    if (!producer_held_.exchange(false, std::memory_order_acq_rel)) return;
    if (drop_reference()) give_back();
}

// ---- foStreamBufferGroup

foStreamBufferGroup::foStreamBufferGroup() : entries_(nullptr, 7), lock_(yCritical::Factory(1)) {}

foStreamBufferGroup::~foStreamBufferGroup() {
    {
        yAutoCritical hold(lock_);
        // Buffers still handed out are deleted too, so the group must outlive every use of them.
        for (long i = 0; i < entries_.Count(); ++i) delete entries_[i]->buffer;
        entries_.RemoveAndDeleteAll();
    }
    delete lock_;
}

foStreamBufferGroup* foStreamBufferGroup::CreateForFormat(const foMediaRecord& format, int32_t count,
                                                          bool page_align) {
    if (count < 0) return nullptr;
    int64_t size = 0;
    switch (format.Type()) {
        case kfoVideo: {
            int64_t row = format.BytesPerRow();
            // Without a stated row size, rows are padded to 32 bytes: 100 pixels at 24 bits are
            // 300 bytes, rounded up to 320.
            if (row == 0) row = (int64_t(format.Width()) * foColourSpace::BitsPerPixel(format.ColourSpace()) / 8 + 31) & ~int64_t(31);
            size = row * format.Height();
            break;
        }
        case kfoAudio:
            // One second of sound: 16 bits and 2 channels at 44100 give 176400 bytes.
            size = int64_t(format.BitsPerSample() / 8) * format.Channels() * format.SampleRate();
            break;
        default:
            break;
    }
    if (page_align) size = (size + 4095) / 4096 * 4096;
    if (size < 0 || size > INT32_MAX - 32) {
        yTraceNote("foStreamBufferGroup::CreateForFormat -- buffer size out of range\n");
        return nullptr;
    }
    auto* group = new (std::nothrow) foStreamBufferGroup;
    if (!group) return nullptr;
    if (!group->lock_ || group->CreateBuffers(count, int32_t(size)) != 0) {
        delete group;
        return nullptr;
    }
    return group;
}

long foStreamBufferGroup::CreateBuffers(int32_t count, int32_t buffer_size) {
    if (count < 0 || buffer_size < 0) return -22;
    // Kept for later, since GetBuffer grows the group with buffers of this same size.
    buffer_size_ = buffer_size;
    for (int32_t i = 0; i < count; ++i)
        if (add_buffer() != 0) return -1;
    return 0;
}

long foStreamBufferGroup::add_buffer() {
    // The buffer and its memory are made outside the lock.
    auto* buffer = new (std::nothrow) foStreamBuffer;
    if (!buffer) return -1;
    if (buffer->Create(buffer_size_, this) != 0) {
        delete buffer;
        return -1;
    }
    auto* entry = new (std::nothrow) Entry{buffer, kFree};
    if (!entry) {
        delete buffer;
        return -1;
    }
    yAutoCritical hold(lock_);
    entries_.Add(entry);
    return 0;
}

long foStreamBufferGroup::GetBuffer(foStreamBuffer** out, bool grow) {
    if (!out) return -1;
    *out = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            yAutoCritical hold(lock_);
            for (long i = 0, n = entries_.Count(); i < n; ++i) {
                Entry* entry = entries_[i];
                if (entry->state != kFree) continue;
                entry->state = kHandedOut;
                // Every reference of its previous use is gone (that is what made it free), so
                // the producer's reference is the only one.
                entry->buffer->writing_.store(1, std::memory_order_release);
                entry->buffer->producer_held_.store(true, std::memory_order_release);
                *out = entry->buffer;
                return 0;
            }
        }
        // One call adds at most one buffer, then searches the list again. The lock is released by
        // now, as add_buffer takes it itself.
        if (!grow || attempt > 0 || add_buffer() != 0) break;
    }
    return -1;
}

long foStreamBufferGroup::BufferCount() const { return entries_.Count(); }

foStreamBuffer* foStreamBufferGroup::PeekBufferAt(long index) const {
    Entry* entry = entries_[index];
    return entry ? entry->buffer : nullptr;
}

long foStreamBufferGroup::HandedOutCount() const {
    yAutoCritical hold(lock_);
    long n = 0;
    for (long i = 0; i < entries_.Count(); ++i)
        if (entries_[i]->state == kHandedOut) ++n;
    return n;
}

void foStreamBufferGroup::buffer_returned(foStreamBuffer* buffer) {
    yAutoCritical hold(lock_);
    for (long i = 0, n = entries_.Count(); i < n; ++i) {
        Entry* entry = entries_[i];
        // The state test makes the return of an already free buffer do nothing.
        if (entry->buffer == buffer && entry->state == kHandedOut) {
            entry->state = kFree;
            return;
        }
    }
}
