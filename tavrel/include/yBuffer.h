// yBuffer: a block of bytes with a size, owned (freed by the buffer) or borrowed.
// Not locked: one thread uses a buffer at a time. Owned blocks come from malloc and go to free.
#pragma once
#include <cstdint>

class yBuffer {
public:
    enum : unsigned long {
        kKeepContents = 1,  // ResizeTo: keep min(old, new) bytes
        kAligned = 2,       // data starts on a 32-byte boundary (32 bytes more are allocated)
    };

    // An owned buffer of size bytes (contents undefined); empty when size is 0 or memory is short.
    explicit yBuffer(unsigned long size = 0, unsigned long flags = 0);
    // Wraps data; with owned the buffer frees it (it must come from malloc).
    yBuffer(void* data, unsigned long size, bool owned);
    yBuffer(yBuffer&& other) noexcept;
    yBuffer& operator=(yBuffer&& other) noexcept;
    yBuffer(const yBuffer&) = delete;
    yBuffer& operator=(const yBuffer&) = delete;
    ~yBuffer();

    void* Data() const { return data_; }
    unsigned long Size() const { return size_; }
    bool IsOwned() const { return allocation_ != nullptr; }

    // 0, or -1 when memory is short (the buffer is then unchanged). A shrink by less than
    // 64 bytes without kAligned only lowers the size.
    long ResizeTo(unsigned long size, unsigned long flags = 0);
    // Resizes (contents not kept) and copies size bytes from data; nothing is copied when the
    // resize fails. data may point into this buffer.
    long SetAndCopyData(const void* data, unsigned long size, unsigned long flags = 0);
    // Frees the current allocation and wraps data.
    void SetData(void* data, unsigned long size, bool owned);
    void MakeEmpty();
    // Takes other's allocation, data and size; other keeps pointing at the bytes without owning
    // them. This buffer's previous allocation is freed.
    const yBuffer& CopyAndOwn(yBuffer& other);
    // XOR of the little-endian 16-bit words over the size rounded down to even.
    uint16_t Checksum() const;

private:
    void* allocation_ = nullptr;
    void* data_ = nullptr;
    unsigned long size_ = 0;
};
