// Counting semaphore: count 0 at creation, at most 999 pending wake-ups.
// A Signal that finds 999 pending adds none; since a waiter only sleeps while the count is 0,
// a saturated semaphore never leaves a waiter asleep.
#pragma once
#include <cstdint>

class ySignal {
public:
    static constexpr int32_t kMaxCount = 999;

    // A new semaphore with count 0; null when out of memory.
    static ySignal* Factory();
    virtual ~ySignal() = default;
    // Takes one within microseconds / 1000 milliseconds (truncated; below 1000 only tries).
    // 0 when taken, -1 on time-out.
    virtual long WaitTimeout(int64_t microseconds) = 0;
    // Takes one, waiting without limit; 0.
    virtual long Wait() = 0;
    // Adds one (up to 999) and wakes one waiter.
    virtual void Signal() = 0;

protected:
    ySignal() = default;
};
