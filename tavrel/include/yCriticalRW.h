// Readers-writer lock, re-entrant for readers and for the writer.
//
// Policy: a new reader queues behind a waiting writer (writers are not starved); a thread that
// already reads passes at once; the last reader hands the lock to one waiting writer; a releasing
// writer lets every queued reader in first, else one writer.
// The writer may take read and write levels inside its write lock; every unlock of either kind
// by the writer lowers its depth, and the last one frees the lock.
// A thread that is the only reader may raise its read lock to write (its read levels then count
// as write depth); any other raise is refused with -1 and a trace line instead of deadlocking.
// Counters never wrap: a thread that would overflow one waits a moment and tries again.
#pragma once
#include <atomic>
#include <cstdint>

class ySignal;

class yCriticalRW {
public:
    // Start the lock numbers and the read-count slot; safe to call more than once and made on
    // demand by the first lock. Shutdown keeps both (locks may outlive the foundation's stop).
    static void Startup();
    static void Shutdown();

    yCriticalRW();
    ~yCriticalRW();
    yCriticalRW(const yCriticalRW&) = delete;
    yCriticalRW& operator=(const yCriticalRW&) = delete;

    // 0 when taken; -1 with try_only when it would wait, or for a refused raise to write.
    long LockRead(bool try_only = false);
    long LockWrite(bool try_only = false);
    void UnlockRead();
    void UnlockWrite();

    // Threads holding a shared lock (0 .. 32767), and 1 while a writer holds it.
    long ReaderCount() const;
    long WriterCount() const;
    // Read levels the calling thread holds as a reader (0 when none, or when it is the writer).
    long ThreadReadDepth();

    void DebugThisLocker(bool) {}
    void DebugPrintState() {}

    // State word layout.
    static constexpr uint32_t kReaderMask = 0x7FFF;
    static constexpr uint32_t kWaitingWriterOne = 1u << 15;
    static constexpr uint32_t kWaitingReaderOne = 1u << 23;
    static constexpr uint32_t kWriterBit = 1u << 31;
    static constexpr uint32_t kWaitingMax = 255;
    // The raw state word, for tests and diagnostics.
    uint32_t State() const { return state_.load(); }

private:
    int32_t* read_count();
    void release_write();

    ySignal* readers_ = nullptr;
    ySignal* writers_ = nullptr;
    std::atomic<uint32_t> state_{0};
    // The lock-order class of debug builds (yLockOrder.h), set before the lock is shared.
    std::atomic<uint8_t> order_class_{0};
    friend struct yLockOrderAccess;
    std::atomic<long> owner_{0};
    int32_t extra_depth_ = 0;
    int32_t number_ = -1;
};

// Scope guards: lock in the constructor, unlock in the destructor only what was taken.
class yAutoCriticalRead {
public:
    explicit yAutoCriticalRead(yCriticalRW* lock) : lock_(lock && lock->LockRead(false) == 0 ? lock : nullptr) {}
    ~yAutoCriticalRead() {
        if (lock_) lock_->UnlockRead();
    }
    yAutoCriticalRead(const yAutoCriticalRead&) = delete;
    yAutoCriticalRead& operator=(const yAutoCriticalRead&) = delete;

    // False for a null lock or a refused one (a raise to write while other threads read).
    bool Locked() const { return lock_ != nullptr; }

private:
    yCriticalRW* lock_;  // null when nothing is held
};

class yAutoCriticalWrite {
public:
    explicit yAutoCriticalWrite(yCriticalRW* lock) : lock_(lock && lock->LockWrite(false) == 0 ? lock : nullptr) {}
    ~yAutoCriticalWrite() {
        if (lock_) lock_->UnlockWrite();
    }
    yAutoCriticalWrite(const yAutoCriticalWrite&) = delete;
    yAutoCriticalWrite& operator=(const yAutoCriticalWrite&) = delete;

    // False for a null lock or a refused one (a raise to write while other threads read).
    bool Locked() const { return lock_ != nullptr; }

private:
    yCriticalRW* lock_;  // null when nothing is held
};
