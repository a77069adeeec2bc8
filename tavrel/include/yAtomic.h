// 32-bit value with interlocked, full-barrier operations (reference counts, ids).
#pragma once
#include <atomic>
#include <cstdint>

class yAtomic {
public:
    yAtomic() : value_(0) {}
    explicit yAtomic(long value) : value_(static_cast<int32_t>(value)) {}
    yAtomic(const yAtomic&) = delete;
    yAtomic& operator=(const yAtomic&) = delete;

    // Adds n; returns the new value.
    long Add(long n) { return value_.fetch_add(static_cast<int32_t>(n)) + static_cast<int32_t>(n); }
    long Increment() { return Add(1); }
    long Decrement() { return Add(-1); }
    // 0 when the value was expected and is now replacement; -1 (value unchanged) otherwise.
    long CompareAndSet(long expected, long replacement) {
        int32_t e = static_cast<int32_t>(expected);
        return value_.compare_exchange_strong(e, static_cast<int32_t>(replacement)) ? 0 : -1;
    }
    // The same on any pointer-sized location.
    static long CompareAndSetPointer(long expected, long replacement, long* where) {
        return __atomic_compare_exchange_n(where, &expected, replacement, false, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST)
                   ? 0
                   : -1;
    }
    // Interlocked exchange.
    void Set(long value) { value_.exchange(static_cast<int32_t>(value)); }

private:
    std::atomic<int32_t> value_;
};
