/*
 * Implements the lock and the signal interfaces with the standard library. The lock is recursive,
 * so its holder may take it again and must unlock once per level. The signal is a counting
 * semaphore: a Signal sent before anyone waits is kept in the count for a later Wait. Both
 * factories return null when memory runs out.
 */
#include "yCritical.h"
#include "ySignal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

class yCriticalPosix final : public yCritical {
public:
    explicit yCriticalPosix(char kind) : yCritical(kind) {}
    void Lock() override { mutex_.lock(); }
    void Unlock() override { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

class ySignalPosix final : public ySignal {
public:
    long WaitTimeout(int64_t microseconds) override {
        // Fractions of a millisecond are cut off, so 999 microseconds becomes 0 and merely polls
        // the count.
        const int64_t ms = microseconds / 1000;
        std::unique_lock<std::mutex> hold(mutex_);
        if (count_ == 0) {
            if (ms <= 0) return -1;
            if (!wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return count_ > 0; }))
                return -1;
        }
        --count_;
        return 0;
    }

    long Wait() override {
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [this] { return count_ > 0; });
        --count_;
        return 0;
    }

    void Signal() override {
        // Notified under the lock: a woken waiter may destroy the semaphore right away.
        std::lock_guard<std::mutex> hold(mutex_);
        // At the limit a further signal adds nothing to the count.
        if (count_ < kMaxCount) ++count_;
        wake_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    int32_t count_ = 0;
};

}  // namespace

yCritical* yCritical::Factory(char kind) { return new (std::nothrow) yCriticalPosix(kind); }

ySignal* ySignal::Factory() { return new (std::nothrow) ySignalPosix(); }
