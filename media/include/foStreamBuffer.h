// Pooled, 32-byte aligned sample buffers and the groups that own them.
//
// Life of a buffer: a producer takes a free one with foStreamBufferGroup::GetBuffer, which gives
// the producer a writing reference of its own; it fills the buffer, calls AddWritingRef once for
// each stream that will write it and hands it to the streams; each stream calls ReleaseWriting
// when done. The producer then calls ReturnToGroupIfWritingRefCountIsZero, which drops its own
// reference. The buffer is back in the pool once every reference is gone, whichever thread drops
// the last one. Because the producer holds a reference until it is done with the buffer, streams
// that finish early can never free a buffer the producer still holds.
//
// Threads: any thread may take and give back buffers and drop references. Locks: the group's own
// recursive lock (a leaf: nothing else is taken inside it). GetBuffer without grow and every
// reference operation allocate nothing.
#pragma once
#include <atomic>
#include <cstdint>

#include "yHeap.h"

class foMediaRecord;
class foStreamBufferGroup;
class yCritical;

class foStreamBuffer {
public:
    foStreamBuffer();
    ~foStreamBuffer();
    foStreamBuffer(const foStreamBuffer&) = delete;
    foStreamBuffer& operator=(const foStreamBuffer&) = delete;

    // Allocates size + 32 bytes and aligns the data pointer to 32. 0, or -1 (-22 for a negative
    // size) with nothing changed.
    long Create(int32_t data_size, foStreamBufferGroup* group);

    void* GetPointer() const { return data_; }
    int32_t GetDataSize() const { return size_; }
    void SetNumberOfSamples(int32_t count) { samples_ = count; }
    int32_t GetNumberOfSamples() const { return samples_; }
    void SetDurationForData(int64_t duration) { duration_ = duration; }
    int64_t GetDurationForData() const { return duration_; }

    // One more writer (a stream that will write this buffer).
    void AddWritingRef();
    // A writer is done; the one that drops the last reference gives the buffer back to its
    // group. A release with no reference held is refused (trace line), never driving the count
    // below 0.
    void ReleaseWriting();
    // The producer is done handing the buffer out: drops the producer's reference taken by
    // GetBuffer and gives the buffer back when no writing reference is left, so a buffer that no
    // stream took (or that every stream has already written) becomes free here. A repeated call,
    // or a call by a thread that did not take the buffer with GetBuffer, drops nothing.
    void ReturnToGroupIfWritingRefCountIsZero();

    // Writing references held now (the producer's included); for inspection and tests.
    int32_t WritingRefCount() const { return writing_.load(std::memory_order_acquire); }

private:
    friend class foStreamBufferGroup;
    // Drops one reference; true when it was the last.
    bool drop_reference();
    void give_back();

    foStreamBufferGroup* group_ = nullptr;
    std::atomic<int32_t> writing_{0};
    void* raw_ = nullptr;
    void* data_ = nullptr;
    int32_t size_ = 0;
    int32_t samples_ = 1;
    int64_t duration_ = 0;
    std::atomic<bool> producer_held_{false};
};

class foStreamBufferGroup {
public:
    enum : int32_t { kFree = 2, kHandedOut = 4 };

    foStreamBufferGroup();
    // Frees every buffer and its memory: no buffer may be in use any more.
    ~foStreamBufferGroup();
    foStreamBufferGroup(const foStreamBufferGroup&) = delete;
    foStreamBufferGroup& operator=(const foStreamBufferGroup&) = delete;

    // A group of count buffers sized from the description: video bytes per row * height, audio
    // one second (bits / 8 * channels * rate), anything else 0 bytes; rounded up to 4096 with
    // page_align. All or nothing: null when any buffer cannot be made (or count or the size is
    // out of range).
    static foStreamBufferGroup* CreateForFormat(const foMediaRecord& format, int32_t count, bool page_align);

    // Sets the group's buffer size and adds count buffers; -1 at the first that cannot be made
    // (those already added stay), -22 for a negative count or size; else 0.
    long CreateBuffers(int32_t count, int32_t buffer_size);

    // The first free buffer, now handed out with the producer's writing reference; with grow, a
    // new buffer when none is free. 0, or -1 with *out null (-1 when out is null).
    long GetBuffer(foStreamBuffer** out, bool grow);

    // Inspection without the lock, for set-up and tests.
    long BufferCount() const;
    foStreamBuffer* PeekBufferAt(long index) const;
    int32_t BufferSize() const { return buffer_size_; }
    // Buffers handed out now (takes the lock).
    long HandedOutCount() const;

    // The buffer is free again: the first entry holding it that is handed out is marked free;
    // a buffer that is not handed out is left as it is. Used by the buffer and by the streams.
    void buffer_returned(foStreamBuffer* buffer);

private:
    struct Entry {
        foStreamBuffer* buffer;
        int32_t state;
    };
    long add_buffer();

    yHeap<Entry*> entries_;
    yCritical* lock_ = nullptr;
    int32_t buffer_size_ = 0;
};
