// Process-wide ids (one counter for every library) and pools of small reusable ids.
#pragma once
#include <cstdint>

class yCritical;

class yIDGenerator {
public:
    // The next id of the process: 1, 2, ... up to 0xFFFFFFFD; lock-free, any thread.
    // Running past that writes a trace line and exits the process with code 1.
    // The kind is not used.
    static unsigned long Generate(char kind);
    // A kind of another type (a four-character code is an int) would be cut to its last byte.
    template <typename T>
    static unsigned long Generate(T kind) = delete;
};

// Dense ids 0, 1, 2 ... that are borrowed and given back; the lowest free one is handed out.
// Thread-safe (the pool's own recursive lock).
class yPackedUniqueID {
public:
    explicit yPackedUniqueID(long initial_size = 256);
    ~yPackedUniqueID();
    yPackedUniqueID(const yPackedUniqueID&) = delete;
    yPackedUniqueID& operator=(const yPackedUniqueID&) = delete;

    // The lowest free id, now in use; the pool grows by its initial size when full.
    // -1 only when memory is short.
    long BorrowID();
    // Frees the id; an id out of range or not in use changes nothing.
    void ReturnID(long id);

    long Size() const { return size_; }

private:
    uint8_t* in_use_ = nullptr;
    int32_t size_ = 0;
    int32_t grow_by_ = 0;
    int32_t used_ = 0;
    yCritical* lock_ = nullptr;
};
