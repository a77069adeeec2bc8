/*
 * Holds a block of bytes that is either owned or merely pointed at. The pointer to free and the
 * pointer to the bytes are kept apart: they differ for aligned blocks, and the first is null for
 * borrowed data. Sizing and copying go through ResizeTo, which gets its memory from allocate,
 * while SetData and CopyAndOwn take over pointers without copying. Owned memory is released with
 * free, so a block handed in as owned must come from malloc.
 */
#include "yBuffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "yChecksum16.h"

namespace {
// Allocates size bytes (size + 32 with kAligned); returns the allocation and sets data.
void* allocate(unsigned long size, unsigned long flags, void** data) {
    bool aligned = (flags & yBuffer::kAligned) != 0;
    unsigned long total = aligned ? size + 32 : size;
    // Near the top of the range size + 32 wraps to a small number, which this refuses.
    if (total < size) return nullptr;
    void* block = std::malloc(total ? total : 1);
    if (!block) return nullptr;
    if (aligned) {
        // Rounding up to a multiple of 32 moves the start by at most 31 bytes, so the 32 extra
        // bytes cover it: an address ending in 0x10 becomes one ending in 0x20.
        uintptr_t p = reinterpret_cast<uintptr_t>(block);
        *data = reinterpret_cast<void*>((p + 31) & ~uintptr_t(31));
    } else {
        *data = block;
    }
    return block;
}
}  // namespace

// A failed allocation leaves the buffer empty, so callers compare Size() with what they asked for,
// as SetAndCopyData does.
yBuffer::yBuffer(unsigned long size, unsigned long flags) {
    if (size == 0) return;
    void* data = nullptr;
    void* block = allocate(size, flags, &data);
    if (!block) return;
    allocation_ = block;
    data_ = data;
    size_ = size;
}

yBuffer::yBuffer(void* data, unsigned long size, bool owned)
    : allocation_(owned ? data : nullptr), data_(data), size_(data ? size : 0) {}

yBuffer::yBuffer(yBuffer&& other) noexcept
    : allocation_(std::exchange(other.allocation_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

yBuffer& yBuffer::operator=(yBuffer&& other) noexcept {
    if (this != &other) {
        std::free(allocation_);
        allocation_ = std::exchange(other.allocation_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

yBuffer::~yBuffer() { std::free(allocation_); }

long yBuffer::ResizeTo(unsigned long size, unsigned long flags) {
    if (size == 0) {
        MakeEmpty();
        return 0;
    }
    // Small cuts keep the block: 100 to 40 bytes saves 60 and stays in place, 100 to 36 saves 64
    // and reallocates.
    if (!(flags & kAligned) && size < size_ && size_ - size < 64) {
        size_ = size;
        return 0;
    }
    void* data = nullptr;
    void* block = allocate(size, flags, &data);
    // Nothing has changed yet, so after a failure the old contents and size still hold.
    if (!block) return -1;
    if ((flags & kKeepContents) && data_ && size_)
        std::memcpy(data, data_, size_ < size ? size_ : size);
    std::free(allocation_);
    allocation_ = block;
    data_ = data;
    size_ = size;
    return 0;
}

long yBuffer::SetAndCopyData(const void* data, unsigned long size, unsigned long flags) {
    const char* src = static_cast<const char*>(data);
    const char* mine = static_cast<const char*>(data_);
    if (src && size && mine && src < mine + size_ && mine < src + size) {
        // The source lies in our own bytes: copy from a private block.
        yBuffer copy(size, 0);
        if (copy.Size() != size) return -1;
        std::memcpy(copy.Data(), src, size);
        // The old bytes are about to be overwritten, so keeping them would be a wasted copy.
        long err = ResizeTo(size, flags & ~kKeepContents);
        if (err == 0) std::memcpy(data_, copy.Data(), size);
        return err;
    }
    long err = ResizeTo(size, flags & ~kKeepContents);
    if (err == 0 && size && src) std::memcpy(data_, src, size);
    return err;
}

void yBuffer::SetData(void* data, unsigned long size, bool owned) {
    // Passing the buffer its own block again must not free it; that call just changes who owns it.
    if (allocation_ != data) std::free(allocation_);
    allocation_ = owned ? data : nullptr;
    data_ = data;
    size_ = data ? size : 0;
}

void yBuffer::MakeEmpty() {
    std::free(allocation_);
    allocation_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

// Ownership moves, but other keeps its pointer and size as a borrowed view, valid while this
// buffer keeps the block.
const yBuffer& yBuffer::CopyAndOwn(yBuffer& other) {
    if (this == &other) return *this;
    if (allocation_ != other.allocation_) std::free(allocation_);
    allocation_ = other.allocation_;
    data_ = other.data_;
    size_ = other.size_;
    other.allocation_ = nullptr;
    return *this;
}

uint16_t yBuffer::Checksum() const { return data_ ? yChecksum16(data_, size_) : 0; }
